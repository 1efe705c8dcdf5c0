#include "file_reader.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace lumvane {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
const std::intptr_t kNoHandle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

}  // namespace

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(as_handle(handle_));
    handle_ = other.release();
    size_ = other.size_;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (handle_ != kNoHandle) CloseHandle(as_handle(handle_));
}

std::intptr_t OpenedFile::release() {
  const auto handle = handle_;
  handle_ = kNoHandle;
  return handle;
}

std::variant<OpenedFile, OpenFailure> open_regular_file(const std::string& path) {
  // A NUL would cut the name short and name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return OpenFailure::unreadable;

  // Other processes may go on reading, writing, renaming and deleting the file.
  // Without backup semantics a folder does not open.
  HANDLE handle =
      CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpenFailure::unreadable;
  OpenedFile file(reinterpret_cast<std::intptr_t>(handle), 0);
  // Pipes, consoles and devices might block or never end.
  if (GetFileType(handle) != FILE_TYPE_DISK) return OpenFailure::not_regular;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return OpenFailure::unreadable;
  return OpenedFile(file.release(), static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace lumvane
