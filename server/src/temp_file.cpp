#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumvane {

TempFile::TempFile(const std::filesystem::path& dir) : file_(std::make_shared<Descriptor>()) {
  file_->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file_->fd < 0) {
    // File systems without O_TMPFILE: create, then unlink at once.
    std::string pattern = (dir / "upload-XXXXXX").string();
    file_->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file_->fd < 0) throw std::system_error(errno, std::generic_category(), "temporary file");
    ::unlink(pattern.c_str());
  }
}

TempFile::Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<TempFile> TempFile::next() const { return std::unique_ptr<TempFile>(new TempFile(file_, base_ + size_)); }

void TempFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(file_->fd, bytes.data(), bytes.size(), static_cast<off_t>(base_ + size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "writing temporary file");
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TempFile::read_at(std::uint64_t offset, char* buffer, std::size_t length) const {
  offset += base_;
  while (length > 0) {
    ssize_t n = ::pread(file_->fd, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "reading temporary file");
    buffer += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace lumvane
