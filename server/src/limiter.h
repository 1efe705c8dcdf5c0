#pragma once
// The guessing limiter's contract. Share codes are chosen by people and easy
// to guess, so failed lookups are limited per client key (an address, or an
// IPv6 /64). Checking and counting are one step: acquire() counts a failure
// in advance, and release() gives it back when the lookup found its share, so
// parallel guesses can never all pass a check made before any was counted.
// One implementation lives in the process; one shares the counts among
// service instances through the database.
#include <cstdint>
#include <optional>
#include <string>

namespace lumvane {

class Limiter {
 public:
  virtual ~Limiter() = default;

  // Counts one failure for key at now_ms unless key is refused. nullopt when
  // the request may go ahead; otherwise the seconds until it may try again.
  virtual std::optional<std::int64_t> acquire(const std::string& key, std::int64_t now_ms) = 0;
  // The request that acquire() let through succeeded: takes its failure back.
  virtual void release(const std::string& key, std::int64_t now_ms) = 0;
  // Forgets windows that have ended.
  virtual void prune(std::int64_t now_ms) = 0;
};

}  // namespace lumvane
