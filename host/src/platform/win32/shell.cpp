/*
 * Runs the Windows shell. run_shell makes the process DPI-aware, enters a single-threaded COM
 * apartment, builds the App and its services, and creates and shows the main window. It then finds
 * the WebView2 runtime (or shows a dialog and throws), starts the web view, and pumps messages
 * until WM_QUIT. window_procedure reaches the App through GWLP_USERDATA, which WM_NCCREATE sets
 * from CreateWindowExW's last argument. It forwards resizing, moving, focus, theme changes and the
 * worker-completion message to the rest of the host. A start error recorded in the App during the
 * loop is thrown once the loop ends.
 */
#include <windows.h>

#include <objbase.h>

#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane {
namespace win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"LumvaneWindow";

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // app is null for messages sent before WM_NCCREATE stores the pointer, which is why each case
  // checks it.
  auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // break lets DefWindowProcW finish WM_NCCREATE; returning 0 here would make window creation
      // fail.
      break;
    }
    case WM_SIZE:
      if (app) fit_web_view(*app);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The web view places its pop-ups (drop-downs, pickers, dialogs) by it.
      if (app && app->controller) app->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_CLOSE:
      // break passes on to DefWindowProcW, which destroys the window.
      if (app) app->closing = true;
      break;
    case WM_DPICHANGED: {
      // Keep the same DIP size on the new display, where the system suggests.
      const auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // lparam names the changed setting and may be null; "ImmersiveColorSet" accompanies a change
      // of colour scheme.
      if (lparam && lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0) {
        apply_system_theme(window);
      }
      break;
    case WM_SETFOCUS:
      if (app && app->controller) app->controller->MoveFocus(0 /* programmatic */);
      return 0;
    case kOpenFinishedMessage:
      // finish_shell_open takes ownership of the OpenResult the worker thread posted.
      finish_shell_open(lparam);
      return 0;
    case WM_DESTROY:
      if (app) {
        // The order is: mark closing, close the controller, drop the web view, then the
        // controller. Clearing window afterwards makes later worker requests see a closed window.
        app->closing = true;
        if (app->controller) app->controller->Close();
        app->webview.reset();
        app->controller.reset();
        app->window = nullptr;
      }
      // Ends the GetMessageW loop in run_shell.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HICON load_icon(HINSTANCE instance, int size) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

HWND create_main_window(App& app) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = load_icon(instance, GetSystemMetrics(SM_CXICON));
  window_class.hIconSm = load_icon(instance, GetSystemMetrics(SM_CXSMICON));
  window_class.lpszClassName = kWindowClass;
  // Registration fails if the class already exists in this process, so a second call returns
  // nullptr.
  if (!RegisterClassExW(&window_class)) return nullptr;

  // Without WS_THICKFRAME the border cannot be dragged to resize the window.
  const DWORD style = app.config.window.resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME);
  // Created hidden at a place the system picks, sized for its display, then shown.
  HWND window = CreateWindowExW(0, kWindowClass, widen(app.config.window.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, &app);
  if (!window) return nullptr;
  // Stored before sizing so that messages sent during SetWindowPos already reach a window the App
  // knows.
  app.window = window;
  apply_system_theme(window);
  // Uses the DPI of the monitor the system placed the window on.
  const SIZE size = window_size_for_content(window, app.config.window.content_width,
                                            app.config.window.content_height, window_dpi(window));
  // SWP_NOMOVE keeps the position the system picked and changes only the size.
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetForegroundWindow(window);
  return window;
}

struct ComApartment {
  // S_FALSE, which means already initialised, also counts as success and must be balanced by
  // CoUninitialize.
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
};

}  // namespace
}  // namespace win32

int run_shell(const AppConfig& config, const BridgeDispatcher& dispatcher, const ShellOptions&) {
  using namespace win32;
  enable_dpi_awareness();
  ComApartment apartment;
  if (FAILED(apartment.result)) throw ShellError("COM initialisation failed: " + system_message(apartment.result));

  // The window's GWLP_USERDATA points at this stack object, so it must outlive the window;
  // WM_DESTROY clears the window and posts WM_QUIT before the loop below returns.
  App app{config, dispatcher};
  app.services = std::make_unique<Services>(app);
  if (!create_main_window(app)) throw ShellError("failed to create the window: " + system_message(GetLastError()));

  const auto runtime = find_installed_webview_runtime();
  if (!runtime) {
    show_missing_runtime_dialog(app.window);
    // Destroying the window runs WM_DESTROY, which clears app.window before the error is thrown.
    DestroyWindow(app.window);
    throw ShellError("could not find the WebView2 Runtime");
  }
  app.runtime = *runtime;
  create_web_view(app);

  MSG message;
  // GetMessageW returns -1 on error and 0 on WM_QUIT; the > 0 test stops the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (app.start_error) throw ShellError(*app.start_error);
  return 0;
}

}  // namespace lumvane
