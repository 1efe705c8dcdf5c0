#pragma once
// What the route handlers share: settings, storage, the guessing limiter.
#include <filesystem>

#include "limiter.h"
#include "options.h"
#include "store.h"

namespace lumvane {

struct ServiceContext {
  const Options& options;
  Store& store;
  Limiter& limiter;         // failed code lookups
  Limiter& nearby_limiter;  // nearby searches
  std::filesystem::path incoming_dir;  // temporary files of uploads in progress
};

}  // namespace lumvane
