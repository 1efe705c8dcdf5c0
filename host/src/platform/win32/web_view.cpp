#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include "origin.h"
#include "platform/win32/environment_options.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

constexpr wchar_t kBrowserArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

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
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

void fail_start(App& app, const std::string& what, HRESULT result) {
  if (!app.start_error) app.start_error = what + ": " + system_message(static_cast<DWORD>(result));
  if (app.window) DestroyWindow(app.window);
}

void apply_settings(wv2::ICoreWebView2* webview) {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // Older runtimes lack the later settings; their defaults then stay.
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

  ComPtr<IStream> stream =
      ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  if (stream && SUCCEEDED(app.environment->CreateWebResourceResponse(stream.get(), asset ? 200 : 404,
                                                                     asset ? L"OK" : L"Not Found", headers.c_str(),
                                                                     response.put()))) {
    args->put_Response(response.get());
  }
}

void install_handlers(App& app) {
  wv2::EventToken token{};
  auto* webview = app.webview.get();

  // The application origin is answered from the embedded assets: no socket
  // and no folder behind it.
  webview->AddWebResourceRequestedFilter(kOriginFilter, wv2::kAllResources);
  webview->add_WebResourceRequested(
      Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>::make(
          [&app](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve_request(app, args);
            return S_OK;
          })
          .get(),
      &token);

  // New windows are refused: handled, and nothing opens.
  webview->add_NewWindowRequested(Handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>::make(
                                      [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                                        args->put_Handled(TRUE);
                                        return S_OK;
                                      })
                                      .get(),
                                  &token);

  // The document's own window.close() destroys the window at once.
  webview->add_WindowCloseRequested(Handler<wv2::ICoreWebView2WindowCloseRequestedEventHandler>::make(
                                        [&app](wv2::ICoreWebView2*, IUnknown*) {
                                          if (app.window) DestroyWindow(app.window);
                                          return S_OK;
                                        })
                                        .get(),
                                    &token);
}

void install_bridge_scripts(App& app) {
  auto ignore_result = Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::make(
      [](HRESULT, LPCWSTR) { return S_OK; });
  for (const auto& script : app.config.bridge_scripts) {
    app.webview->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), ignore_result.get());
  }
  app.webview->AddScriptToExecuteOnDocumentCreated(widen(relay_script(app.config, embedded::win32_channel.text())).c_str(),
                                                   ignore_result.get());
}

void on_controller_created(App& app, HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (!app.window) return;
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
  install_handlers(app);
  install_bridge_message_handler(app);
  install_bridge_scripts(app);
  fit_web_view(app);
  app.controller->put_IsVisible(TRUE);
  app.controller->MoveFocus(0 /* programmatic */);

  const std::string address = std::string(kOrigin) + "/" + app.config.window.page;
  if (FAILED(result = webview->Navigate(widen(address).c_str()))) fail_start(app, "failed to load the page", result);
}

void on_environment_created(App& app, HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (!app.window) return;
  if (FAILED(result) || !environment) return fail_start(app, "failed to create the web view environment", result);
  app.environment = ComPtr<wv2::ICoreWebView2Environment>::adopt(environment);
  environment->AddRef();
  result = environment->CreateCoreWebView2Controller(
      app.window, Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
                      [&app](HRESULT done, wv2::ICoreWebView2Controller* controller) {
                        on_controller_created(app, done, controller);
                        return S_OK;
                      })
                      .get());
  if (FAILED(result)) fail_start(app, "failed to create the web view", result);
}

}  // namespace

void create_web_view(App& app, const Runtime& runtime) {
  const std::wstring data_folder = user_data_folder(app.config);
  auto options = EnvironmentOptions::make(kBrowserArguments);
  auto completed = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
      [&app](HRESULT result, wv2::ICoreWebView2Environment* environment) {
        on_environment_created(app, result, environment);
        return S_OK;
      });

  // A WebView2Loader.dll beside the program finds the runtime itself;
  // without it the installed runtime's own library creates the environment.
  HRESULT result = E_FAIL;
  const std::wstring loader_path = module_folder() + L"\\WebView2Loader.dll";
  if (HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    result = create ? create(nullptr, data_folder.c_str(), options.get(), completed.get())
                    : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  } else {
    const std::wstring client =
        runtime.folder + L"\\" + runtime.version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    HMODULE library = LoadLibraryExW(client.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
      result = HRESULT_FROM_WIN32(GetLastError());
    } else if (auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(reinterpret_cast<void*>(
                   GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")))) {
      constexpr int kInstalledRuntime = 0;
      result = create(true, kInstalledRuntime, data_folder.c_str(), options.get(), completed.get());
    } else {
      result = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
  }
  if (FAILED(result)) fail_start(app, "failed to create the web view environment", result);
}

void fit_web_view(App& app) {
  if (!app.controller || !app.window) return;
  RECT bounds{};
  GetClientRect(app.window, &bounds);
  app.controller->put_Bounds(bounds);
}

}  // namespace lumvane::win32
