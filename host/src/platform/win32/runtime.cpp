/*
 * Collects what find_webview_runtime needs to locate an installed WebView2 runtime and packs it
 * into RuntimeSources. That includes a registry reader, two environment variables, file existence
 * and version probes, and the running program's name and folder. Paths and names pass between
 * UTF-8 std::string and UTF-16 through widen and narrow. Each probe reports absence as
 * std::nullopt or false rather than as an error.
 */
#include <windows.h>

#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

std::optional<std::string> read_registry(RegistryHive hive, const std::string& key, const std::string& name) {
  // Only RegistryHive::user maps to HKEY_CURRENT_USER; every other hive reads HKEY_LOCAL_MACHINE,
  // and only machine_32 selects the 32-bit registry view.
  HKEY root = hive == RegistryHive::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM view = hive == RegistryHive::machine_32 ? KEY_WOW64_32KEY : 0;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, widen(key).c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring wide_name = widen(name);
  std::optional<std::string> result;
  DWORD size = 0;
  // The first call passes no buffer and only learns the size in bytes; a missing value or a value
  // that is not REG_SZ yields std::nullopt.
  if (RegGetValueW(opened, nullptr, wide_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    // The buffer gets one character more than the reported size.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(opened, nullptr, wide_name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) ==
        ERROR_SUCCESS) {
      // Cuts at the first NUL, because the buffer is longer than the text.
      value.resize(wcsnlen(value.c_str(), value.size()));
      result = narrow(value);
    }
  }
  // The key is closed on every path once it has been opened.
  RegCloseKey(opened);
  return result;
}

std::optional<std::string> variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // Returns 0 when the variable is not set.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // With a large enough buffer, the second call returns the length without the terminator, so the
  // resize drops the trailing NUL.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return narrow(value);
}

bool file_exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  // A directory with the requested name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> file_version(const std::string& path) {
  const std::wstring wide = widen(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof(*info)) {
    return std::nullopt;
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated name comes back as the full buffer length, so the buffer doubles until the
    // returned length is shorter; for example, 260 becomes 520. A result of 0 returns an empty
    // path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<WebViewRuntime> find_installed_webview_runtime() {
  const std::string program = narrow(module_path());
  // When there is no separator, cut is npos, so npos + 1 wraps to 0: both the name and the folder
  // become the whole path.
  const auto cut = program.find_last_of("\\/");
  RuntimeSources sources;
  sources.registry = read_registry;
  sources.folder_variable = variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  sources.channel_preference = variable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  sources.file_exists = file_exists;
  sources.file_version = file_version;
  sources.program_name = program.substr(cut + 1);
  sources.program_folder = program.substr(0, cut);
  return find_webview_runtime(sources);
}

}  // namespace lumvane::win32
