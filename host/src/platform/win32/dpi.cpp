/*
 * Makes the process DPI-aware and converts a content size in DIPs into an outer window size in
 * physical pixels. Each step first tries a newer user32 or shcore export, looked up at run time
 * through system_function, and falls back to an older call when that export is absent or fails.
 * run_shell calls enable_dpi_awareness before it creates any window, and create_main_window then
 * feeds window_dpi's result into window_size_for_content.
 */
#include <windows.h>

#include <shellscalingapi.h>

#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

// Returns a null Function when the module cannot be found or loaded, or when it lacks the named
// export; the search for an unloaded module is limited to the System32 folder.
template <class Function>
Function system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!handle) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

}  // namespace

void enable_dpi_awareness() {
  // Windows 10 1703 and later.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // A false result falls through to the older per-monitor call.
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  }
  // Windows 8.1 and later.
  using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(PROCESS_PER_MONITOR_DPI_AWARE))) return;
  }
  // Last resort: system-wide DPI awareness, with no per-monitor scaling.
  SetProcessDPIAware();
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto get = system_function<GetDpi>(L"user32.dll", "GetDpiForWindow")) {
    // A result of 0 falls back to the screen's DPI below.
    if (UINT dpi = get(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ReleaseDC(nullptr, screen);
  // A failed or non-positive reading becomes the default of 96.
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

SIZE window_size_for_content(HWND window, int width, int height, UINT dpi) {
  // Scales the client area from DIPs to pixels with rounding; for example, 800 by 600 at 144 DPI
  // becomes 1200 by 900.
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    // FALSE: the window has no menu, so only the frame and caption are added, measured at the
    // given DPI.
    adjust(&rect, style, FALSE, ex_style, dpi);
  } else {
    // This older call uses the system DPI's frame metrics, which may differ from dpi on another
    // monitor.
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace lumvane::win32
