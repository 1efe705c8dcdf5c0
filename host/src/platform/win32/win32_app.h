#pragma once
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "bridge_dispatcher.h"
#include "embedded_blob.h"
#include "host_services.h"
#include "shell.h"
#include "webview_runtime.h"
#include "platform/win32/com.h"
#include "platform/win32/webview2.h"

namespace lumvane::embedded {
extern const EmbeddedBlob win32_channel;  // src/platform/win32/channel.js
}

namespace lumvane::win32 {

// The application origin: plain http under the reserved localhost domain,
// which web views treat as a secure context. Served by the host alone.
inline constexpr const char* kOrigin = "http://lumvane.localhost";
inline constexpr wchar_t kOriginFilter[] = L"http://lumvane.localhost/*";
// The executable's icon resource.
inline constexpr int kIconId = 32512;
// Posted to the window with a finished URL opening (lParam: OpenResult*).
inline constexpr UINT kOpenFinishedMessage = WM_APP + 1;

class Services;

// The running application: the window `main` and its web view.
struct App {
  const AppConfig& config;
  const BridgeDispatcher& dispatcher;
  HWND window = nullptr;
  ComPtr<wv2::ICoreWebView2Environment> environment{};
  ComPtr<wv2::ICoreWebView2Controller> controller{};
  ComPtr<wv2::ICoreWebView2> webview{};
  std::unique_ptr<Services> services{};
  // The runtime the web view is created from, again after its browser failed.
  WebViewRuntime runtime{};
  // Counts web view creations; completions of an earlier one are ignored.
  unsigned generation = 0;
  // Set once the window is asked to close: nothing then starts or fails the start.
  bool closing = false;
  // Why the web view could not be set up; the start then fails.
  std::optional<std::string> start_error{};
};

// Process-wide DPI awareness: per-monitor v2, else per-monitor, else system.
void enable_dpi_awareness();
UINT window_dpi(HWND window);
// The outer window size whose client area is `width` x `height` DIPs at `dpi`.
SIZE window_size_for_content(HWND window, int width, int height, UINT dpi);

// The title bar follows the system's light or dark app setting.
void apply_system_theme(HWND window);

// The WebView2 Runtime available to this user and program, found from the
// registry, the environment and the file system; nothing when there is none.
std::optional<WebViewRuntime> find_installed_webview_runtime();
// This program's own path.
std::wstring module_path();

// The modal "could not find the runtime" task dialog; returns when it closes.
void show_missing_runtime_dialog(HWND owner);

// Starts creating the environment from app.runtime, then the web view in the
// window (async, completed on this thread by the message loop); the page is
// loaded once the bridge scripts are in place. Failures end in app.start_error
// and the window's destruction.
void create_web_view(App& app);

// Carries the relay's messages to the dispatcher and its answers back; the
// registration's result.
HRESULT install_bridge_message_handler(App& app);

// Answers a request for a file read_file offered (a path under
// FileOffers::kPathPrefix), streamed from disk; false for any other path.
bool serve_offered_file(App& app, const std::string& path, wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

// Keeps the web view filling the window's client area.
void fit_web_view(App& app);

// The address of the document shown; empty without one.
std::string current_source(App& app);

// Picks where the page's downloads are saved and reports to the page how each
// ended. Runtimes without download events are left to save on their own.
void install_downloads(App& app);

// Hands a URL to the shell's default action on a worker thread; `done` runs on
// the window's thread with nothing on success or the system's error text.
void shell_open(App& app, std::wstring target, std::function<void(std::optional<std::string>)> done);
void finish_shell_open(LPARAM result);

class Services final : public HostServices {
 public:
  explicit Services(App& app) : app_(app) {}
  void open_url(const std::string& url, Respond done) override;
  void reveal_item_in_dir(const std::string& path, Respond done) override;
  void close_window(const std::string& label) override;

 private:
  App& app_;
};

}  // namespace lumvane::win32
