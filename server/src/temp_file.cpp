#include "temp_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumvane {
namespace {

// A large upload is kept as a file and synced once whole. Starting the
// writeback of each such step as it arrives lets the disk work while the
// rest comes in, so that the final sync waits for the last step only.
constexpr std::uint64_t kWriteBackStep = 8 << 20;

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("opening folder");
  Closer closer{fd};
  if (::fsync(fd) != 0) throw_errno("syncing folder");
}

// Where the upload file cannot be linked (no O_TMPFILE, another file
// system): its bytes are copied under the new name.
void copy_into(int from, const std::filesystem::path& path) {
  int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (to < 0) throw_errno("creating stored file");
  Closer closer{to};
  off_t in = 0;
  while (true) {
    ssize_t n = ::sendfile(to, from, &in, 1 << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("copying upload");
    if (n == 0) break;
  }
  if (::fdatasync(to) != 0) throw_errno("syncing stored file");
}

}  // namespace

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
  std::uint64_t end = base_ + size_;
  if (end - file_->written_back >= kWriteBackStep) {
    // Only a head start: failures show in the sync that follows.
    ::sync_file_range(file_->fd, static_cast<off_t>(file_->written_back),
                      static_cast<off_t>(end - file_->written_back), SYNC_FILE_RANGE_WRITE);
    file_->written_back = end;
  }
}

void TempFile::keep_as(const std::filesystem::path& path) const {
  // An O_TMPFILE file gets a name through its /proc link: no byte is written again.
  std::string self = "/proc/self/fd/" + std::to_string(file_->fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::fdatasync(file_->fd) != 0) throw_errno("syncing upload");
  } else {
    if (errno == EEXIST || errno == ENOSPC || errno == EDQUOT) throw_errno("naming upload");
    copy_into(file_->fd, path);
  }
  sync_folder(path.parent_path());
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
