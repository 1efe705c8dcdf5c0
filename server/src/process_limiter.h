#pragma once
// The guessing limiter inside one process: a window per key that starts with
// its first failure; after max_failures within it the key is refused until
// the window ends.
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "limiter.h"

namespace lumvane {

class ProcessLimiter : public Limiter {
 public:
  ProcessLimiter(std::size_t max_failures, std::chrono::milliseconds window)
      : max_failures_(max_failures), window_ms_(window.count()) {}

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
