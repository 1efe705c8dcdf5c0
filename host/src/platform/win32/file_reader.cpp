#include "file_reader.h"

#include <windows.h>

#include <new>
#include <stdexcept>

#include "platform/win32/text.h"

namespace lumvane {
namespace {

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

}  // namespace

std::optional<std::vector<unsigned char>> read_whole_file(const std::string& path) {
  // A NUL would cut the name short and name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;

  // Other processes may go on reading, writing, renaming and deleting the file.
  // Without backup semantics a folder does not open.
  Handle file{CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) return std::nullopt;

  try {
    std::vector<unsigned char> bytes;
    // The size is a hint only: the file may change while it is read.
    LARGE_INTEGER size{};
    std::size_t capacity = 64 * 1024;
    if (GetFileType(file.value) == FILE_TYPE_DISK && GetFileSizeEx(file.value, &size)) {
      capacity = static_cast<std::size_t>(size.QuadPart) + 1;
    }
    bytes.resize(capacity);
    std::size_t used = 0;
    while (true) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      const std::size_t room = bytes.size() - used;
      const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
      DWORD got = 0;
      if (!ReadFile(file.value, bytes.data() + used, chunk, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) break;
        return std::nullopt;
      }
      if (got == 0) break;
      used += got;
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
