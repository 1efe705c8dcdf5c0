/*
 * A single writer thread drains a shared pending string into the FILE in batches. append adds a
 * line under the mutex and wakes the writer on the first line or once kBatchBytes wait; the writer
 * then waits up to kFlushInterval for more, swaps the text out and writes and flushes it outside
 * the lock. room_ holds appenders back while kMaxPending bytes wait, and the destructor sets
 * stopping_ and joins the writer, which drains what is left.
 */
#include "batched_log.h"

namespace lumvane {

// writer_ is the last member, so the thread starts only after the mutex, both conditions and
// pending_ exist.
BatchedLog::BatchedLog(std::FILE* out) : out_(out), writer_([this] { write_batches(); }) {}

BatchedLog::~BatchedLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  writer_.join();
}

void BatchedLog::append(std::string_view line) {
  std::unique_lock lock(mutex_);
  // Once stopping, appends no longer wait for room.
  room_.wait(lock, [this] { return pending_.size() < kMaxPending || stopping_; });
  const bool first = pending_.empty();
  pending_ += line;
  // The writer sleeps while nothing waits, then gives a batch its interval.
  if (first || pending_.size() >= kBatchBytes) wake_writer_.notify_one();
}

void BatchedLog::write_batches() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_writer_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Gives a batch up to 50 ms to grow, cut short once 64 KiB wait or the log is stopping.
    wake_writer_.wait_for(lock, kFlushInterval, [this] { return stopping_ || pending_.size() >= kBatchBytes; });
    batch.swap(pending_);
    const bool last = stopping_;
    lock.unlock();
    // The swap emptied pending_, so blocked appenders may go on.
    room_.notify_all();
    if (!batch.empty()) {
      std::fwrite(batch.data(), 1, batch.size(), out_);
      std::fflush(out_);
      batch.clear();
    }
    lock.lock();
    // Lines appended during the last write get another pass before the thread ends.
    if (last && pending_.empty()) return;
  }
}

}  // namespace lumvane
