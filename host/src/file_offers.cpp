// Some MinGW runtimes make std::random_device a generator with a fixed
// seed; the C runtime's rand_s draws from the system's generator.
#ifdef _WIN32
#define _CRT_RAND_S
#endif
#include <stdlib.h>

#include "file_offers.h"

#include <array>
#include <cstdio>
#include <random>

namespace lumvane {
namespace {

unsigned random_word() {
#ifdef _WIN32
  unsigned value = 0;
  if (rand_s(&value) != 0) std::abort();
  return value;
#else
  static thread_local std::random_device source;
  return static_cast<unsigned>(source());
#endif
}

// 128 random bits in hex: a path other content cannot guess.
std::string random_token() {
  std::array<char, 33> text{};
  for (int i = 0; i < 4; ++i) std::snprintf(text.data() + i * 8, 9, "%08x", random_word());
  return std::string(text.data(), 32);
}

}  // namespace

std::string FileOffers::offer(OpenedFile file) {
  std::string path = std::string(kPathPrefix) + random_token();
  offer_rest(path, std::move(file));
  return path;
}

void FileOffers::offer_rest(std::string path, OpenedFile file) {
  const std::lock_guard lock(mutex_);
  waiting_.emplace_back(std::move(path), std::move(file));
  while (waiting_.size() > kMaxWaiting) waiting_.pop_front();
}

std::optional<OpenedFile> FileOffers::take(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  const std::lock_guard lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->first != path) continue;
    OpenedFile file = std::move(it->second);
    waiting_.erase(it);
    return file;
  }
  return std::nullopt;
}

}  // namespace lumvane
