/*
 * Runs a job on a new named thread with a chosen stack size and blocks until it ends. The Job
 * lives on the caller's frame and holds only pointers, which stay valid because run_on_thread
 * joins before returning.
 */
#include <pthread.h>

#include <cstring>

#include "shell.h"

namespace lumvane {
namespace {

struct Job {
  const char* name;
  const std::function<void()>* run;
};

void* thread_main(void* raw) {
  const auto* job = static_cast<Job*>(raw);
  pthread_setname_np(pthread_self(), job->name);  // best effort: at most 15 characters
  (*job->run)();
  return nullptr;
}

}  // namespace

std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return std::string(std::strerror(err));
  // A stack size that cannot be set skips pthread_create and is reported the same way a failed
  // create is.
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  Job context{name, &job};
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &context);
  pthread_attr_destroy(&attr);
  if (err) return std::string(std::strerror(err));
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace lumvane
