#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace lumvane {

// A regular file open for reading, streamed to the page once. Closes itself
// unless its handle was released. Each platform backend provides the
// functions below; the handle is a file descriptor or a Win32 HANDLE.
class OpenedFile {
 public:
  OpenedFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  OpenedFile(OpenedFile&& other) noexcept : handle_(other.release()), size_(other.size_) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  std::uint64_t size() const { return size_; }
  std::intptr_t handle() const { return handle_; }
  // Hands the handle over to whoever streams it.
  std::intptr_t release();

 private:
  std::intptr_t handle_;
  std::uint64_t size_;
};

// Why a file was not opened: it cannot be read (missing, a folder, no
// access), or it is no regular file (a FIFO, a device, a socket), which is
// never read since it might block or never end.
enum class OpenFailure { unreadable, not_regular };

// Opens a regular file for reading only, letting other processes go on
// reading, writing and deleting it. Something else is never opened in a way
// that blocks.
std::variant<OpenedFile, OpenFailure> open_regular_file(const std::string& path);

}  // namespace lumvane
