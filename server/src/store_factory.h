#pragma once
// Picks the storage by the options: PostgreSQL for --database, else the
// SQLite file in the data folder. The limiters follow the store, so that
// instances sharing a database also share their limits.
#include <memory>

#include "limiter.h"
#include "options.h"
#include "store.h"

namespace lumvane {

struct Storage {
  std::unique_ptr<Store> store;
  std::unique_ptr<Limiter> lookup_limiter;  // failed code lookups
  std::unique_ptr<Limiter> nearby_limiter;  // nearby searches
};

// storage_threads: how many threads call the store at once.
Storage open_storage(const Options& options, std::size_t storage_threads);

}  // namespace lumvane
