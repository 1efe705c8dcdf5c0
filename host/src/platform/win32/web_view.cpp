#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "origin.h"
#include "platform/win32/environment_options.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

constexpr wchar_t kBrowserArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// A browser process that keeps failing is not restarted forever.
constexpr unsigned kMaxWebViewCreations = 4;

// The web view keeps its profile between runs under the user's local
// application data, in a folder named after the identifier.
std::wstring user_data_folder(const AppConfig& config) {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
    folder = std::wstring(base) + L"\\" + widen(config.identity.identifier);
  }
  CoTaskMemFree(base);
  return folder;
}

std::wstring module_folder() {
  const std::wstring path = module_path();
  return path.substr(0, path.find_last_of(L"\\/"));
}

void fail_start(App& app, const std::string& what, HRESULT result) {
  // A window the user is closing ends the process normally, whatever the
  // runtime reports about the creation it abandoned (E_ABORT among others).
  if (app.closing) return;
  if (!app.start_error) app.start_error = what + ": " + system_message(static_cast<DWORD>(result));
  if (app.window) DestroyWindow(app.window);
}

// Whether a completion still belongs to the live window and web view.
bool current(const App& app, unsigned generation) { return app.window && !app.closing && generation == app.generation; }

// As the Linux backend has them: no zoom, no developer tools (and so no
// "Inspect" in the default context menu), no browser keys such as reload,
// find or print.
void apply_settings(wv2::ICoreWebView2* webview) {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  // Older runtimes lack the later settings; their defaults then stay.
  if (auto settings3 = settings.query<wv2::ICoreWebView2Settings3>()) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (auto settings4 = settings.query<wv2::ICoreWebView2Settings4>()) settings4->put_IsGeneralAutofillEnabled(TRUE);
  if (auto settings5 = settings.query<wv2::ICoreWebView2Settings5>()) settings5->put_IsPinchZoomEnabled(FALSE);
  if (auto settings6 = settings.query<wv2::ICoreWebView2Settings6>()) settings6->put_IsSwipeNavigationEnabled(FALSE);
}

// The path of a request to the application origin, without query and fragment.
std::string request_path(const std::string& uri) {
  std::string rest = uri.substr(std::char_traits<char>::length(kOrigin));
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : rest;
}

void serve_request(App& app, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri))) return;
  const std::string uri = narrow(take_co_string(raw_uri));

  std::optional<ServedAsset> asset;
  if (uri_has_origin(uri, kOrigin)) {
    if (serve_offered_file(app, request_path(uri), args)) return;
    asset = app.config.assets.serve(request_path(uri));
  }
  const std::string body = asset ? asset->body : std::string("Not Found");
  const std::wstring headers = L"Content-Type: " + widen(asset ? asset->content_type : "text/plain");

  ComPtr<IStream> stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  if (stream && SUCCEEDED(app.environment->CreateWebResourceResponse(
                    stream.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found", headers.c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

// The scheme of `uri` in lower case; empty when it has none.
std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = uri.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

// Schemes the web view shows itself; any other navigation leaves it.
bool view_shows(const std::string& scheme) {
  static const char* const kShown[] = {"http", "https", "about", "data", "blob", "javascript"};
  return std::any_of(std::begin(kShown), std::end(kShown), [&](const char* shown) { return scheme == shown; });
}

// file: is never shown (a dropped file would navigate there). mailto:, tel:
// and the like go to the system's handler while the page stays; only the
// application's own top document hands them on, so remote content cannot
// start programs through the shell.
void on_navigation_starting(App& app, wv2::ICoreWebView2NavigationStartingEventArgs* args, bool top_frame) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) return;
  const std::string uri = narrow(take_co_string(raw_uri));
  const std::string scheme = scheme_of(uri);
  if (scheme.empty() || view_shows(scheme)) return;
  args->put_Cancel(TRUE);
  if (scheme == "file" || !top_frame || !uri_has_origin(current_source(app), kOrigin)) return;
  shell_open(app, widen(uri), [](std::optional<std::string>) {});
}

void recreate_web_view(App& app) {
  if (app.controller) app.controller->Close();
  app.webview.reset();
  app.controller.reset();
  app.environment.reset();
  if (app.generation < kMaxWebViewCreations) return create_web_view(app);
  if (app.closing) return;
  app.start_error = "the web view's browser process keeps ending";
  if (app.window) DestroyWindow(app.window);
}

// A renderer that ended or hangs is replaced by reloading the page; a browser
// process that ended took the web view with it, so it is made anew.
void on_process_failed(App& app, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = -1;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind == wv2::kBrowserProcessExited) return recreate_web_view(app);
  if (kind == wv2::kRenderProcessExited || kind == wv2::kRenderProcessUnresponsive) {
    if (FAILED(app.webview->Reload())) recreate_web_view(app);
  }
}

// Every handler is needed: without the resource filter, whatever listens on
// the origin's host would be taken for the application.
HRESULT install_handlers(App& app) {
  wv2::EventToken token{};
  auto* webview = app.webview.get();
  const unsigned generation = app.generation;

  // The application origin is answered from the embedded assets: no socket
  // and no folder behind it.
  HRESULT result = webview->AddWebResourceRequestedFilter(kOriginFilter, wv2::kAllResources);
  if (SUCCEEDED(result)) {
    result = webview->add_WebResourceRequested(
        Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>::make(
            [&app](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
              serve_request(app, args);
              return S_OK;
            })
            .get(),
        &token);
  }

  // New windows are refused: handled, and nothing opens.
  if (SUCCEEDED(result)) {
    result = webview->add_NewWindowRequested(
        Handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>::make(
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);
  }

  for (const bool top_frame : {true, false}) {
    if (FAILED(result)) break;
    auto handler = Handler<wv2::ICoreWebView2NavigationStartingEventHandler>::make(
        [&app, top_frame](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          on_navigation_starting(app, args, top_frame);
          return S_OK;
        });
    result = top_frame ? webview->add_NavigationStarting(handler.get(), &token)
                       : webview->add_FrameNavigationStarting(handler.get(), &token);
  }

  if (SUCCEEDED(result)) {
    result = webview->add_ProcessFailed(
        Handler<wv2::ICoreWebView2ProcessFailedEventHandler>::make([&app, generation](
                                                                       wv2::ICoreWebView2*,
                                                                       wv2::ICoreWebView2ProcessFailedEventArgs* args) {
          if (current(app, generation)) on_process_failed(app, args);
          return S_OK;
        }).get(),
        &token);
  }

  // The document's own window.close() destroys the window at once.
  if (SUCCEEDED(result)) {
    result = webview->add_WindowCloseRequested(
        Handler<wv2::ICoreWebView2WindowCloseRequestedEventHandler>::make([&app](wv2::ICoreWebView2*, IUnknown*) {
          if (app.window) DestroyWindow(app.window);
          return S_OK;
        }).get(),
        &token);
  }
  return result;
}

void navigate_to_page(App& app) {
  const std::string address = std::string(kOrigin) + "/" + app.config.window.page;
  const HRESULT result = app.webview->Navigate(widen(address).c_str());
  if (FAILED(result)) fail_start(app, "failed to load the page", result);
}

// Adds the bridge scripts, then the relay, and loads the page once the web
// view has confirmed every one of them: a document created earlier would
// run without the host bridge.
void install_bridge_scripts_then_navigate(App& app) {
  std::vector<std::string> scripts = app.config.bridge_scripts;
  scripts.push_back(relay_script(app.config, embedded::win32_channel.text()));
  auto waiting = std::make_shared<std::size_t>(scripts.size());
  const unsigned generation = app.generation;
  auto completed = Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::make(
      [&app, waiting, generation](HRESULT result, LPCWSTR) {
        if (!current(app, generation) || *waiting == 0) return S_OK;
        if (FAILED(result)) {
          *waiting = 0;
          fail_start(app, "failed to add the bridge scripts", result);
          return S_OK;
        }
        if (--*waiting == 0) navigate_to_page(app);
        return S_OK;
      });
  for (const auto& script : scripts) {
    const HRESULT result = app.webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), completed.get());
    if (FAILED(result)) {
      *waiting = 0;
      return fail_start(app, "failed to add the bridge scripts", result);
    }
  }
}

void on_controller_created(App& app, unsigned generation, HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (!current(app, generation)) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) return fail_start(app, "failed to create the web view", result);
  app.controller = ComPtr<wv2::ICoreWebView2Controller>::adopt(controller);
  controller->AddRef();
  ComPtr<wv2::ICoreWebView2> webview;
  if (FAILED(result = controller->get_CoreWebView2(webview.put())) || !webview) {
    return fail_start(app, "failed to create the web view", result);
  }
  app.webview = webview;

  // Dropped files reach neither the page nor the web view.
  if (auto controller4 = app.controller.query<wv2::ICoreWebView2Controller4>()) {
    controller4->put_AllowExternalDrop(FALSE);
  }
  apply_settings(webview.get());
  if (FAILED(result = install_handlers(app)) || FAILED(result = install_bridge_message_handler(app))) {
    return fail_start(app, "failed to set up the web view", result);
  }
  install_downloads(app);
  fit_web_view(app);
  app.controller->put_IsVisible(TRUE);
  app.controller->MoveFocus(0 /* programmatic */);
  install_bridge_scripts_then_navigate(app);
}

void on_environment_created(App& app, unsigned generation, HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (!current(app, generation)) return;
  if (FAILED(result) || !environment) return fail_start(app, "failed to create the web view environment", result);
  app.environment = ComPtr<wv2::ICoreWebView2Environment>::adopt(environment);
  environment->AddRef();
  result = environment->CreateCoreWebView2Controller(
      app.window, Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
                      [&app, generation](HRESULT done, wv2::ICoreWebView2Controller* controller) {
                        on_controller_created(app, generation, done, controller);
                        return S_OK;
                      })
                      .get());
  if (FAILED(result)) fail_start(app, "failed to create the web view", result);
}

}  // namespace

void create_web_view(App& app) {
  const unsigned generation = ++app.generation;
  const std::wstring data_folder = user_data_folder(app.config);
  auto options = EnvironmentOptions::make(kBrowserArguments);
  auto completed = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
      [&app, generation](HRESULT result, wv2::ICoreWebView2Environment* environment) {
        on_environment_created(app, generation, result, environment);
        return S_OK;
      });

  // A WebView2Loader.dll beside the program finds the runtime itself (given
  // the folder of a fixed one); without it the runtime's own library
  // creates the environment.
  HRESULT result = E_FAIL;
  const bool fixed = app.runtime.kind == RuntimeKind::fixed;
  const std::wstring loader_path = module_folder() + L"\\WebView2Loader.dll";
  if (HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    const std::wstring browser_folder = fixed ? widen(app.runtime.folder) : std::wstring();
    result = create
                 ? create(fixed ? browser_folder.c_str() : nullptr, data_folder.c_str(), options.get(), completed.get())
                 : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  } else {
    HMODULE library = LoadLibraryExW(widen(app.runtime.client_library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
      result = HRESULT_FROM_WIN32(GetLastError());
    } else if (auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
                   reinterpret_cast<void*>(GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")))) {
      // The runtime's own kinds: 0 installed (evergreen), 1 fixed version.
      result = create(true, fixed ? 1 : 0, data_folder.c_str(), options.get(), completed.get());
    } else {
      result = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
  }
  if (FAILED(result)) fail_start(app, "failed to create the web view environment", result);
}

std::string current_source(App& app) {
  LPWSTR raw = nullptr;
  if (!app.webview || FAILED(app.webview->get_Source(&raw))) return {};
  return narrow(take_co_string(raw));
}

void fit_web_view(App& app) {
  if (!app.controller || !app.window) return;
  RECT bounds{};
  GetClientRect(app.window, &bounds);
  app.controller->put_Bounds(bounds);
}

}  // namespace lumvane::win32
