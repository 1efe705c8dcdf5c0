#pragma once
// One code lookup against the guessing limiter: counted as a failure in
// advance (so parallel guesses cannot all pass one check), and given back
// unless the lookup turns out to be a failed guess.
#include <cstdint>
#include <optional>
#include <string>

#include "limiter.h"

namespace lumvane {

class CountedLookup {
 public:
  CountedLookup(Limiter& limiter, std::string key, std::int64_t now)
      : limiter_(limiter), key_(std::move(key)), now_(now), retry_after_(limiter_.acquire(key_, now_)) {}
  ~CountedLookup() {
    if (retry_after_ || failed_) return;
    try {
      limiter_.release(key_, now_);
    } catch (const std::exception&) {
      // The count stays until its window ends: harmless.
    }
  }
  CountedLookup(const CountedLookup&) = delete;
  CountedLookup& operator=(const CountedLookup&) = delete;

  // Seconds to wait when the client is refused now.
  const std::optional<std::int64_t>& refused() const { return retry_after_; }
  // The lookup failed as a guess would: the count stays.
  void failed() { failed_ = true; }

 private:
  Limiter& limiter_;
  std::string key_;
  std::int64_t now_;
  std::optional<std::int64_t> retry_after_;
  bool failed_ = false;
};

}  // namespace lumvane
