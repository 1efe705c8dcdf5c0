#pragma once
// An anonymous file for an upload in progress: unlinked at creation, so it
// vanishes with its descriptor even when the process dies.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace lumvane {

class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& dir);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // A new, empty file stored after this one's bytes in the same anonymous
  // file, so that all files of one upload hold a single descriptor. Nothing
  // may be appended to this one afterwards.
  std::unique_ptr<TempFile> next() const;

  void append(std::string_view bytes);  // throws std::system_error
  std::uint64_t size() const { return size_; }
  // Where this file's bytes start in the upload's anonymous file.
  std::uint64_t offset() const { return base_; }
  // Durably gives the upload's anonymous file (this file and all the others
  // next() made beside it) the name path, a new name in an existing folder:
  // the bytes and the folder entry are on disk when it returns. Throws
  // std::system_error; may leave the name behind when it does.
  void keep_as(const std::filesystem::path& path) const;
  // Reads exactly length bytes at offset; throws on failure.
  void read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

 private:
  struct Descriptor {
    int fd = -1;
    std::uint64_t written_back = 0;  // bytes whose writeback has been started
    ~Descriptor();
  };
  TempFile(std::shared_ptr<Descriptor> file, std::uint64_t base) : file_(std::move(file)), base_(base) {}

  std::shared_ptr<Descriptor> file_;
  std::uint64_t base_ = 0;  // where this file starts in the anonymous file
  std::uint64_t size_ = 0;
};

}  // namespace lumvane
