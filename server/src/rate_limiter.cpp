/*
 * Offers two ways of counting per address over one mutex and map. retry_after checks without
 * counting and record_failure counts afterwards; acquire counts up front and release takes the
 * count back. A window starts at the first failure after the previous one ended.
 */
#include "rate_limiter.h"

namespace lumvane {

std::optional<std::int64_t> RateLimiter::retry_after(const std::string& address, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(address);
  if (found == windows_.end()) return std::nullopt;
  const Window& window = found->second;
  std::int64_t ends_ms = window.started_ms + window_ms_;
  // Refused only while the window is open and full. Example: 5 failures of 5 allowed, a window
  // ending at 90000 and now 88001 give (1999 + 999) / 1000 = 2 seconds.
  if (now_ms >= ends_ms || window.failures < max_failures_) return std::nullopt;
  return (ends_ms - now_ms + 999) / 1000;
}

void RateLimiter::record_failure(const std::string& address, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Window& window = windows_[address];
  if (now_ms >= window.started_ms + window_ms_) window = Window{now_ms, 0};
  ++window.failures;
}

std::optional<std::int64_t> RateLimiter::acquire(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Window& window = windows_[key];
  if (now_ms >= window.started_ms + window_ms_) window = Window{now_ms, 0};
  if (window.failures >= max_failures_) return (window.started_ms + window_ms_ - now_ms + 999) / 1000;
  ++window.failures;
  return std::nullopt;
}

void RateLimiter::release(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(key);
  if (found != windows_.end() && now_ms < found->second.started_ms + window_ms_ && found->second.failures > 0) {
    --found->second.failures;
  }
}

void RateLimiter::prune(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& entry) { return now_ms >= entry.second.started_ms + window_ms_; });
}

}  // namespace lumvane
