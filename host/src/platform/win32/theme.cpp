#include <windows.h>

#include <dwmapi.h>

#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

bool apps_use_dark_theme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

}  // namespace

void apply_system_theme(HWND window) {
  const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
  // The attribute is 20 from Windows 10 20H1 on and was 19 before; systems
  // without either keep the light title bar.
  constexpr DWORD kDarkMode = 20;
  constexpr DWORD kDarkModeBefore20H1 = 19;
  if (FAILED(DwmSetWindowAttribute(window, kDarkMode, &dark, sizeof(dark)))) {
    DwmSetWindowAttribute(window, kDarkModeBefore20H1, &dark, sizeof(dark));
  }
}

}  // namespace lumvane::win32
