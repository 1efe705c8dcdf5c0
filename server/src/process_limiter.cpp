/*
 * Keeps a mutex-guarded window per key. acquire restarts an ended window, then refuses once
 * max_failures is reached or else counts the guess. release takes one back only while the window
 * is open.
 */
#include "process_limiter.h"

namespace lumvane {

std::optional<std::int64_t> ProcessLimiter::acquire(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Window& window = windows_[key];
  // A new key's zeroed window has already ended for any now_ms of at least window_ms_, so it
  // restarts at now.
  if (now_ms >= window.started_ms + window_ms_) window = Window{now_ms, 0};
  if (window.failures >= max_failures_) return (window.started_ms + window_ms_ - now_ms + 999) / 1000;
  ++window.failures;
  return std::nullopt;
}

void ProcessLimiter::release(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(key);
  // A window that ended meanwhile has forgotten the failure already.
  if (found == windows_.end() || now_ms >= found->second.started_ms + window_ms_) return;
  if (found->second.failures > 0) --found->second.failures;
}

void ProcessLimiter::prune(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& entry) { return now_ms >= entry.second.started_ms + window_ms_; });
}

}  // namespace lumvane
