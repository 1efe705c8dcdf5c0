// A stand-in WebView2 Runtime for tests: EmbeddedBrowserWebView.dll with the
// entry the host calls. It records every call of the host and plays the
// browser's part from a script of steps, one JSON object a line:
//   {"step":"environment","result":0}   complete the environment creation
//   {"step":"controller","result":0}    complete the controller creation
//   {"step":"complete_scripts","result":0}  complete every script added so far
//   {"step":"await","call":"Navigate","count":1}  wait for the host's calls
//   {"step":"fail","call":"AddWebResourceRequestedFilter","result":-2147467259}
//   {"step":"request","uri":"http://lumvane.localhost/"}  a request of the page
//   {"step":"request_named","field":"bytes"}  a request of the page for the
//       address in that field of the latest web message the host posted with
//       one (a path resolved against the document's origin); waits for one
//   {"step":"message","source":"http://lumvane.localhost/index.html","text":"…"}
//   {"step":"navigate","uri":"mailto:a@b.example"}  the page navigates itself
//   {"step":"frame_navigate","uri":"…"}, {"step":"new_window","uri":"…"}
//   {"step":"close_requested"}, {"step":"process_failed","kind":1}
//   {"step":"move_window","x":40,"y":30}, {"step":"resize_window","width":900,"height":700}
//   {"step":"close_window"}             as the title bar's close button
//   {"step":"download","path":"C:\\…\\a.txt","content":"…"}  the page saves a file:
//       DownloadStarting with `path` as the browser's proposal, then the
//       download completes (`content` written where it ended up, over any
//       file there, as the browser does) or, with "interrupt_reason": N, is
//       interrupted
// Steps run from the host's message loop, never inside a call of the host.
#include <windows.h>

#include <deque>
#include <optional>

#include "platform/win32/tests/recording_runtime/engine.h"

namespace lumvane::recording {
namespace {

// wake posts this message to the pump window, so queued tasks and script steps run from the host's
// message loop.
constexpr UINT kRunTasks = WM_APP + 7;
// Browser work queued by post. It is drained completely before any script step runs.
std::deque<std::function<void()>> tasks;
// Message-only window created by start_engine. Until then wake does nothing.
HWND pump = nullptr;
// A host handler called from a step may pump messages and deliver kRunTasks again. This flag makes
// that nested run_steps return at once.
bool running_steps = false;

void run_steps();

LRESULT CALLBACK pump_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTasks) return DefWindowProcW(window, message, wparam, lparam);
  // Tasks posted by a running task are drained in the same pass.
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
  run_steps();
  return 0;
}

void wake() {
  if (pump) PostMessageW(pump, kRunTasks, 0, 0);
}

// Two lowercase hex digits per byte, high nibble first; the byte 0x1f becomes "1f".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

std::string read_stream(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  LARGE_INTEGER start{};
  // Rewinds first, so a stream the host has already read is still recorded whole.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

bool filtered(const WebView& webview, const std::wstring& uri) {
  for (const auto& filter : webview.resource_filters) {
    const bool prefix = !filter.empty() && filter.back() == L'*';
    if (prefix ? uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0 : uri == filter) return true;
  }
  return false;
}

std::wstring scheme_of(const std::wstring& uri) {
  // Everything before the first ':' in lowercase; a uri with no ':' is returned whole.
  std::wstring scheme = uri.substr(0, uri.find(L':'));
  for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
  return scheme;
}

// Null until a controller step has succeeded.
WebView* current_webview() { return engine().controller ? engine().controller->webview.get() : nullptr; }

// Asks the host for a resource as the browser does for a document or fetch.
void request(const std::wstring& uri) {
  WebView* webview = current_webview();
  nlohmann::json entry{{"event", "response"}, {"uri", utf8(uri.c_str())}};
  // The request is recorded as not intercepted when there is no web view, no matching filter, or
  // no handler.
  if (!webview || !filtered(*webview, uri) || webview->web_resource_requested.empty()) {
    entry["intercepted"] = false;
    return record(entry);
  }
  auto args = ComPtr<ResourceArgs>::adopt(new ResourceArgs(uri));
  // Every handler gets the same args object, and the response is read only after all of them have
  // run.
  for (auto& handler : webview->web_resource_requested) handler->Invoke(webview, args.get());
  entry["intercepted"] = true;
  if (auto* response = static_cast<Response*>(args->response.get())) {
    entry["status"] = response->status;
    entry["reason"] = response->reason;
    entry["headers"] = response->headers;
    entry["body_hex"] = hex(read_stream(response->content.get()));
  }
  record(entry);
}

// The address named by `field` in the latest of the host's messages that has it.
std::optional<std::string> named_address(const std::string& field) {
  const auto& posted = engine().posted;
  // Newest first. Messages that fail to parse or lack a string field of that name are skipped.
  for (auto message = posted.rbegin(); message != posted.rend(); ++message) {
    const auto parsed = nlohmann::json::parse(*message, nullptr, false);
    if (parsed.is_object() && parsed.contains(field) && parsed[field].is_string()) {
      return parsed[field].get<std::string>();
    }
  }
  return std::nullopt;
}

// A path taken relative to the current document's origin, as the page's fetch
// of window.location.origin + path does.
std::wstring resolved(const std::wstring& address) {
  const WebView* webview = current_webview();
  if (!webview || address.empty() || address[0] != L'/') return address;
  const std::wstring& document = webview->source;
  const auto authority = document.find(L"://");
  if (authority == std::wstring::npos) return address;
  return document.substr(0, document.find(L'/', authority + 3)) + address;
}

void send_message(const std::wstring& source, const std::wstring& text) {
  WebView* webview = current_webview();
  if (!webview) return;
  auto args = ComPtr<MessageArgs>::adopt(new MessageArgs(source, text));
  for (auto& handler : webview->web_message_received) handler->Invoke(webview, args.get());
}

void frame_navigate(const std::wstring& uri) {
  WebView* webview = current_webview();
  if (!webview) return;
  auto args = ComPtr<NavigationArgs>::adopt(new NavigationArgs(uri, true));
  for (auto& handler : webview->frame_navigation_starting) handler->Invoke(webview, args.get());
  record({{"event", "frame_navigation_starting"}, {"uri", utf8(uri.c_str())}, {"cancelled", args->cancelled}});
}

void request_new_window(const std::wstring& uri) {
  WebView* webview = current_webview();
  if (!webview) return;
  auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(uri));
  for (auto& handler : webview->new_window_requested) handler->Invoke(webview, args.get());
  record({{"event", "new_window_requested"},
          {"uri", utf8(uri.c_str())},
          {"handled", args->handled},
          {"new_window_given", args->new_window_given}});
}

void fail_process(int kind) {
  WebView* webview = current_webview();
  if (!webview) return;
  auto args = ComPtr<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
  // keep_alive holds the web view while the handlers run.
  auto handlers = webview->process_failed;  // the host may replace the web view meanwhile
  ComPtr<WebView> keep_alive = engine().controller->webview;
  for (auto& handler : handlers) handler->Invoke(webview, args.get());
}

constexpr int kUserCanceled = 26;

void end_download(const ComPtr<Download>& download, int interrupt_reason, const std::string& content) {
  nlohmann::json entry{{"event", "download_ended"}};
  if (interrupt_reason == 0) {
    // Checked before CREATE_ALWAYS, because that flag replaces any existing file.
    entry["overwrote"] = GetFileAttributesW(download->path.c_str()) != INVALID_FILE_ATTRIBUTES;
    HANDLE file =
        CreateFileW(download->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool saved = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // A failed open or write turns the download into an interrupted one.
    download->state = saved ? wv2::kDownloadCompleted : wv2::kDownloadInterrupted;
    if (!saved) download->interrupt_reason = 1;  // FILE_FAILED
  } else {
    download->state = wv2::kDownloadInterrupted;
    download->interrupt_reason = interrupt_reason;
  }
  entry["path"] = utf8(download->path.c_str());
  entry["state"] = static_cast<int>(download->state);
  record(entry);
  // The handlers are copied, so a handler that unsubscribes does not disturb the loop.
  auto handlers = download->state_changed;
  for (auto& handler : handlers) handler->Invoke(download.get(), nullptr);
}

void start_download(const nlohmann::json& step) {
  WebView* webview = current_webview();
  if (!webview) return;
  // Handlers may change download->path, so result_file_path is read after they have all run.
  auto download = ComPtr<Download>::adopt(new Download(wide(step.value("path", ""))));
  auto args = ComPtr<DownloadStartingArgs>::adopt(new DownloadStartingArgs(download));
  auto handlers = webview->download_starting;
  for (auto& handler : handlers) handler->Invoke(webview, args.get());
  record({{"event", "download_starting"},
          {"proposed", step.value("path", "")},
          {"result_file_path", utf8(download->path.c_str())},
          {"cancelled", args->cancelled},
          {"handled", args->handled}});
  // A cancelled download is interrupted with kUserCanceled; otherwise the step's interrupt_reason
  // applies, where 0 means it completes.
  const int reason = args->cancelled ? kUserCanceled : step.value("interrupt_reason", 0);
  // Ending is posted, so completion runs on a later pump pass after the host's DownloadStarting
  // handlers have returned.
  post([download, reason, content = step.value("content", "")] { end_download(download, reason, content); });
}

void complete_environment(HRESULT result) {
  // The request is cleared before Invoke, so ready sees no pending environment and the host may
  // request another one from inside the handler. On failure the handler gets a null environment.
  auto handler = engine().environment_requested;
  engine().environment_requested.reset();
  ComPtr<Environment> environment;
  if (SUCCEEDED(result)) environment = ComPtr<Environment>::adopt(new Environment);
  handler->Invoke(result, environment.get());
}

void complete_controller(HRESULT result) {
  // Requests complete oldest first. engine().controller is replaced only on success.
  auto request = engine().controller_requested.front();
  engine().controller_requested.erase(engine().controller_requested.begin());
  ComPtr<Controller> controller;
  if (SUCCEEDED(result)) {
    controller = ComPtr<Controller>::adopt(new Controller(request.parent));
    engine().controller = controller;
  }
  request.handler->Invoke(result, controller.get());
}

void complete_scripts(HRESULT result) {
  auto added = engine().scripts_added;
  engine().scripts_added.clear();
  int number = 0;
  for (auto& handler : added) {
    // IDs are numbered from 1 within each batch, so three pending scripts get script-1 to
    // script-3. On failure each handler gets a null id.
    const std::wstring id = L"script-" + std::to_wstring(++number);
    handler->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
  }
}

HWND parent_window() { return engine().controller ? engine().controller->parent : nullptr; }

HRESULT result_of(const nlohmann::json& step) { return static_cast<HRESULT>(step.value("result", 0)); }

// Whether the step can run now; the script waits at the first that cannot.
bool ready(const nlohmann::json& step) {
  const std::string kind = step.value("step", "");
  if (kind == "environment") return static_cast<bool>(engine().environment_requested);
  if (kind == "controller") return !engine().controller_requested.empty();
  if (kind == "complete_scripts") return !engine().scripts_added.empty();
  // operator[] inserts a zero count for a call never seen, so the step waits until that call has
  // been made count times.
  if (kind == "await") return engine().calls[step.value("call", "")] >= step.value("count", 1);
  if (kind == "request_named") return named_address(step.value("field", "")).has_value();
  return true;
}

void run(const nlohmann::json& step) {
  const std::string kind = step.value("step", "");
  const std::wstring uri = wide(step.value("uri", ""));
  // Each kind dispatches to its helper. A kind that is not listed is recorded as unknown_step
  // rather than rejected.
  if (kind == "environment") return complete_environment(result_of(step));
  if (kind == "controller") return complete_controller(result_of(step));
  if (kind == "complete_scripts") return complete_scripts(result_of(step));
  if (kind == "await") return;
  if (kind == "fail") {
    engine().failures[step.value("call", "")] = result_of(step);
    return;
  }
  if (kind == "request") return request(uri);
  // ready has just confirmed that a message with this field exists, so the optional holds a value.
  if (kind == "request_named") return request(resolved(wide(*named_address(step.value("field", "")))));
  if (kind == "message") return send_message(wide(step.value("source", "")), wide(step.value("text", "")));
  if (kind == "navigate") {
    if (WebView* webview = current_webview()) navigate(*webview, uri, true);
    return;
  }
  if (kind == "frame_navigate") return frame_navigate(uri);
  if (kind == "new_window") return request_new_window(uri);
  if (kind == "close_requested") {
    if (WebView* webview = current_webview()) {
      auto handlers = webview->window_close_requested;
      for (auto& handler : handlers) handler->Invoke(webview, nullptr);
    }
    return;
  }
  if (kind == "process_failed") return fail_process(step.value("kind", 1));
  if (kind == "download") return start_download(step);
  if (kind == "move_window" || kind == "resize_window") {
    const bool move = kind == "move_window";
    // A move uses x and y with SWP_NOSIZE, and a resize uses width and height with SWP_NOMOVE; the
    // unused pair defaults to 0 and is ignored.
    SetWindowPos(parent_window(), nullptr, step.value("x", 0), step.value("y", 0), step.value("width", 0),
                 step.value("height", 0), (move ? SWP_NOSIZE : SWP_NOMOVE) | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT window{};
    RECT client{};
    GetWindowRect(parent_window(), &window);
    GetClientRect(parent_window(), &client);
    // The rectangles are read back after SetWindowPos, so the log shows what the window actually
    // became.
    record({{"event", move ? "moved" : "resized"}, {"window", rect_json(window)}, {"client", rect_json(client)}});
    return;
  }
  if (kind == "close_window") {
    // The parent of a pending creation too: the close button works meanwhile.
    HWND window = parent_window();
    // Before any controller exists, the parent of the oldest pending creation receives the close.
    if (!window && !engine().controller_requested.empty()) window = engine().controller_requested.front().parent;
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  record({{"unknown_step", step}});
}

void run_steps() {
  if (running_steps) return;
  running_steps = true;
  auto& state = engine();
  // The browser's own work, queued by the host's calls, comes first.
  while (tasks.empty() && state.next_step < state.steps.size() && ready(state.steps[state.next_step])) {
    // next_step advances before run, so a step is never run twice even if its handlers wake the
    // pump.
    const nlohmann::json step = state.steps[state.next_step++];
    record({{"event", "step"}, {"step", step}});
    run(step);
  }
  running_steps = false;
}

void start_engine() {
  // Later calls neither reread the script nor create a second pump.
  if (pump) return;
  engine().steps = read_script();
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = pump_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"LumvaneRecordingRuntime";
  RegisterClassW(&window_class);
  pump = CreateWindowW(window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance,
                       nullptr);
}

std::string module_path() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&start_engine), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  return utf8(path);
}

std::string option(wv2::ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  // Options missing, lacking the interface, or with a failing getter all give "<unreadable>".
  if (!options || FAILED((options->*getter)(&value))) return "<unreadable>";
  return utf8(win32::take_co_string(value).c_str());
}

}  // namespace

Engine& engine() {
  // Never destroyed: at exit it would release the host's handlers after the
  // host's own teardown.
  static Engine& state = *new Engine;
  return state;
}

void record_call(const char* method, nlohmann::json details) {
  // The count is raised before waking the pump, so an await step for this call can become ready on
  // that pass.
  ++engine().calls[method];
  details["call"] = method;
  record(details);
  wake();
}

void post(std::function<void()> task) {
  tasks.push_back(std::move(task));
  wake();
}

void navigate(WebView& webview, const std::wstring& uri, bool user_initiated) {
  auto args = ComPtr<NavigationArgs>::adopt(new NavigationArgs(uri, user_initiated));
  // The handlers are copied before invoking, as elsewhere, so handlers that change the list do not
  // disturb the loop.
  auto handlers = webview.navigation_starting;
  for (auto& handler : handlers) handler->Invoke(&webview, args.get());
  record({{"event", "navigation_starting"},
          {"uri", utf8(uri.c_str())},
          {"user_initiated", user_initiated},
          {"cancelled", args->cancelled}});
  if (args->cancelled) return;
  const std::wstring scheme = scheme_of(uri);
  if (scheme != L"http" && scheme != L"https" && scheme != L"about") {
    // The browser would ask the user whether to open the scheme's program.
    record({{"event", "external_protocol_prompt"}, {"uri", utf8(uri.c_str())}});
    return;
  }
  webview.source = uri;
  // Documents are numbered across all web views from 1 upward.
  record({{"event", "document"}, {"number", ++engine().documents}, {"uri", utf8(uri.c_str())}});
}

}  // namespace lumvane::recording

using namespace lumvane;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The first call starts the pump and loads the script; every call is recorded.
  recording::start_engine();
  win32::ComPtr<wv2::ICoreWebView2EnvironmentOptions> read;
  if (options) options->QueryInterface(wv2::ICoreWebView2EnvironmentOptions::iid, reinterpret_cast<void**>(read.put()));
  using Options = wv2::ICoreWebView2EnvironmentOptions;
  recording::record_call(
      "CreateWebViewEnvironmentWithOptionsInternal",
      {{"module", recording::module_path()},
       {"check_running_instance", check_running_instance},
       {"runtime_type", runtime_type},
       {"user_data_folder", recording::utf8(user_data_folder)},
       {"browser_arguments", recording::option(read.get(), &Options::get_AdditionalBrowserArguments)},
       {"language", recording::option(read.get(), &Options::get_Language)},
       {"target_version", recording::option(read.get(), &Options::get_TargetCompatibleBrowserVersion)}});
  // A null handler is still recorded before E_POINTER is returned.
  if (!handler) return E_POINTER;
  // The AddRef taken here is the reference adopt takes over, so the engine holds the handler until
  // an environment step completes it.
  handler->AddRef();
  recording::engine().environment_requested =
      recording::ComPtr<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(handler);
  return S_OK;
}
