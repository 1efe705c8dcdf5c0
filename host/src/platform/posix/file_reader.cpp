#include "file_reader.h"
#include "large_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace lumvane {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::vector<unsigned char>> read_whole_file(const std::string& path) {
  // A path with a NUL byte would be cut short by the system call and name
  // another file: it names no file at all.
  if (path.find('\0') != std::string::npos) return std::nullopt;

  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;

  try {
    std::vector<unsigned char> bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 64 * 1024;
    bytes.reserve(capacity);
    prefer_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(capacity);
    std::size_t used = 0;
    while (true) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace lumvane
