#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

constexpr wchar_t kDownloadPage[] = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

HRESULT CALLBACK on_notify(HWND, UINT message, WPARAM, LPARAM lparam, LONG_PTR) {
  if (message == TDN_HYPERLINK_CLICKED) {
    // The link opens in the default browser; the dialog stays.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog(HWND owner) {
  const std::wstring content = std::wstring(L"Could not find the WebView2 Runtime.\n\n") +
                               L"Make sure it is installed or download it from <a href=\"" + kDownloadPage + L"\">" +
                               kDownloadPage + L"</a>\n\n" +
                               L"You may have it installed on another user account, but it is not available for "
                               L"this one.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ENABLE_HYPERLINKS;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_notify;

  // Only version 6 of the common controls, which the manifest asks for, has
  // task dialogs: looked up at run time so that the program still starts
  // without it.
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Loaded by name so that the manifest's side-by-side redirection applies.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  auto task_dialog = controls ? reinterpret_cast<TaskDialogIndirectFn>(
                                    reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                              : nullptr;
  if (!task_dialog || FAILED(task_dialog(&config, nullptr, nullptr, nullptr))) {
    const std::wstring plain = std::wstring(L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or "
                                            L"download it from ") +
                               kDownloadPage +
                               L"\n\nYou may have it installed on another user account, but it is not available "
                               L"for this one.";
    MessageBoxW(owner, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
  }
  if (controls) FreeLibrary(controls);
}

}  // namespace lumvane::win32
