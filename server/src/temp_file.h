#pragma once
// An anonymous file for an upload in progress: unlinked at creation, so it
// vanishes with its descriptor even when the process dies.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumvane {

class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& dir);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void append(std::string_view bytes);  // throws std::system_error
  std::uint64_t size() const { return size_; }
  // Reads exactly length bytes at offset; throws on failure.
  void read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace lumvane
