#pragma once
// The request log, written in batches: one write per request had cost the
// service a system call per request. A line waits at most kFlushInterval; a
// large batch goes out at once, and whatever waits is written when the log is
// destroyed. While the output is stuck, appending waits once kMaxPending
// bytes wait, as a blocking write did.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumvane {

class BatchedLog {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval{50};
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  static constexpr std::size_t kMaxPending = 4 * 1024 * 1024;

  explicit BatchedLog(std::FILE* out);
  ~BatchedLog();
  BatchedLog(const BatchedLog&) = delete;
  BatchedLog& operator=(const BatchedLog&) = delete;

  void append(std::string_view line);

 private:
  void write_batches();

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable room_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace lumvane
