#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumvane {

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.release();
    size_ = other.size_;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::intptr_t OpenedFile::release() {
  const auto handle = handle_;
  handle_ = -1;
  return handle;
}

std::variant<OpenedFile, OpenFailure> open_regular_file(const std::string& path) {
  // A path with a NUL byte would be cut short by the system call and name
  // another file: it names no file at all.
  if (path.find('\0') != std::string::npos) return OpenFailure::unreadable;

  // Looked at before opening, since opening a device may already act on it;
  // opened without blocking, since opening a FIFO waits for a writer.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return OpenFailure::unreadable;
  if (!S_ISREG(info.st_mode)) return OpenFailure::not_regular;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure::unreadable;
  OpenedFile file(fd, 0);
  // The path may name something else by now: what was opened decides.
  if (::fstat(fd, &info) != 0) return OpenFailure::unreadable;
  if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? OpenFailure::unreadable : OpenFailure::not_regular;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenedFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace lumvane
