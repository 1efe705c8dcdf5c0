#include <windows.h>

#include <shlobj.h>

#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

// The runtime's client entry of Edge Update; "pv" holds the installed version.
constexpr wchar_t kClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring read_string(HKEY root, REGSAM view, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kClientKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return {};
  wchar_t buffer[MAX_PATH] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  const LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

bool usable_version(const std::wstring& version) { return !version.empty() && version != L"0.0.0.0"; }

}  // namespace

std::optional<Runtime> find_webview_runtime() {
  // Per machine: the 32-bit view of HKLM (WOW6432Node on 64-bit Windows).
  std::wstring version = read_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"pv");
  if (usable_version(version)) {
    std::wstring folder = read_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"location");
    if (folder.empty()) folder = known_folder(FOLDERID_ProgramFilesX86) + L"\\Microsoft\\EdgeWebView\\Application";
    return Runtime{version, folder};
  }
  // Per user.
  version = read_string(HKEY_CURRENT_USER, 0, L"pv");
  if (usable_version(version)) {
    std::wstring folder = read_string(HKEY_CURRENT_USER, 0, L"location");
    if (folder.empty()) folder = known_folder(FOLDERID_LocalAppData) + L"\\Microsoft\\EdgeWebView\\Application";
    return Runtime{version, folder};
  }
  return std::nullopt;
}

}  // namespace lumvane::win32
