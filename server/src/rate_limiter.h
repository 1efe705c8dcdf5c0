#pragma once
// Limits failed code lookups per client address, since share codes are
// chosen by people and easy to guess: after max_failures within one window
// the address is refused until that window ends.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "limiter.h"

namespace lumvane {

class RateLimiter : public Limiter {
 public:
  RateLimiter(std::size_t max_failures, std::chrono::milliseconds window)
      : max_failures_(max_failures), window_ms_(window.count()) {}

  // Seconds to wait when the address is refused now, else nullopt.
  std::optional<std::int64_t> retry_after(const std::string& address, std::int64_t now_ms);
  void record_failure(const std::string& address, std::int64_t now_ms);

  std::optional<std::int64_t> acquire(const std::string& key, std::int64_t now_ms) override;
  void release(const std::string& key, std::int64_t now_ms) override;
  void prune(std::int64_t now_ms) override;

 private:
  struct Window {
    std::int64_t started_ms = 0;
    std::size_t failures = 0;
  };
  std::size_t max_failures_;
  std::int64_t window_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace lumvane
