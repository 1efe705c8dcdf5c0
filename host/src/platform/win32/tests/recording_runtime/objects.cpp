/*
 * Gives the method bodies of the recording runtime's COM objects. Most methods record the call,
 * consult injected_failure so the script can make that method fail, then store what the host
 * passed. Handlers go into the object's Handlers lists, controller and script-completion handlers
 * are queued in engine(), and Navigate and Reload post a later call to navigate. Getters hand
 * values back through the give helpers, which reject a null out pointer with E_POINTER and add a
 * reference for every interface they return.
 */
#include "platform/win32/tests/recording_runtime/objects.h"

#include "platform/win32/tests/recording_runtime/engine.h"

namespace lumvane::recording {
namespace {

HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = win32::co_string(text);
  // A null result from win32::co_string is reported as E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Copies a plain value to the out pointer; used for BOOL, int, RECT and enum values, and for the
// always-null window of get_NewWindow.
template <class Out, class Value>
HRESULT give_value(Value value, Out* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// An interface the host then holds a reference of.
template <class Out, class Held>
HRESULT give_object(Held* object, Out** out) {
  // A null object is handed out as null with S_OK, for example get_Response before any
  // put_Response.
  if (!out) return E_POINTER;
  if (object) object->AddRef();
  *out = object;
  return S_OK;
}

// Shared by every add_* event method. It records the call, returns any injected failure, validates
// the pointers, then keeps its own reference to the handler.
template <class Handler>
HRESULT keep(const char* method, Handlers<Handler>& list, Handler* handler, wv2::EventToken* token) {
  record_call(method);
  // The injected failure is checked before the pointers, so a scripted failure is returned even
  // for null arguments, and the handler is not kept.
  if (const HRESULT failure = injected_failure(method); FAILED(failure)) return failure;
  if (!handler || !token) return E_POINTER;
  handler->AddRef();
  // AddRef before adopt gives the list its own reference while the caller keeps theirs.
  list.push_back(ComPtr<Handler>::adopt(handler));
  // The token is the list's new size: the first handler gets 1, the second 2. Tokens are unique
  // within one list only.
  token->value = static_cast<std::int64_t>(list.size());
  return S_OK;
}

}  // namespace

HRESULT injected_failure(const char* method) {
  const auto found = engine().failures.find(method);
  // A method with no entry in failures succeeds.
  return found == engine().failures.end() ? S_OK : found->second;
}

HRESULT Request::get_Uri(LPWSTR* uri) { return give(uri_, uri); }

// The new Request starts with one reference, and adopt hands that reference to request_ without
// adding another.
ResourceArgs::ResourceArgs(std::wstring uri)
    : request_(ComPtr<wv2::ICoreWebView2WebResourceRequest>::adopt(new Request(std::move(uri)))) {}

HRESULT ResourceArgs::get_Request(wv2::ICoreWebView2WebResourceRequest** request) {
  return give_object(request_.get(), request);
}

HRESULT ResourceArgs::get_Response(wv2::ICoreWebView2WebResourceResponse** out) {
  return give_object(response.get(), out);
}

// A null response clears the stored one. AddRef before adopt keeps the caller's reference valid.
HRESULT ResourceArgs::put_Response(wv2::ICoreWebView2WebResourceResponse* given) {
  if (given) given->AddRef();
  response = ComPtr<wv2::ICoreWebView2WebResourceResponse>::adopt(given);
  return S_OK;
}

HRESULT MessageArgs::get_Source(LPWSTR* source) { return give(source_, source); }
HRESULT MessageArgs::get_WebMessageAsJson(LPWSTR* json) {
  // The text is wrapped as a JSON string and serialized, so the host gets it quoted and escaped;
  // for example hi arrives as "hi" with the quotes.
  return give(wide(nlohmann::json(utf8(text_.c_str())).dump()), json);
}
HRESULT MessageArgs::TryGetWebMessageAsString(LPWSTR* text) { return give(text_, text); }

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) { return give(uri_, uri); }
// Only whether a window was given is recorded; the object itself is not kept.
HRESULT NewWindowArgs::put_NewWindow(wv2::ICoreWebView2* window) {
  new_window_given = window != nullptr;
  return S_OK;
}
HRESULT NewWindowArgs::get_NewWindow(wv2::ICoreWebView2** window) { return give_value(nullptr, window); }
HRESULT NewWindowArgs::put_Handled(BOOL value) {
  handled = value != FALSE;
  return S_OK;
}

HRESULT NavigationArgs::get_Uri(LPWSTR* uri) { return give(uri_, uri); }
HRESULT NavigationArgs::get_IsUserInitiated(BOOL* value) { return give_value(user_initiated_, value); }
// Navigations raised here are never redirects.
HRESULT NavigationArgs::get_IsRedirected(BOOL* value) { return give_value(FALSE, value); }
HRESULT NavigationArgs::get_Cancel(BOOL* value) { return give_value(cancelled, value); }
HRESULT NavigationArgs::put_Cancel(BOOL value) {
  cancelled = value != FALSE;
  return S_OK;
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(int* kind) { return give_value(kind_, kind); }

HRESULT Download::add_StateChanged(wv2::ICoreWebView2StateChangedEventHandler* handler, wv2::EventToken* token) {
  return keep("add_StateChanged", state_changed, handler, token);
}
HRESULT Download::get_ResultFilePath(LPWSTR* out) { return give(path, out); }
HRESULT Download::get_State(wv2::DownloadState* out) { return give_value(state, out); }
HRESULT Download::get_InterruptReason(int* out) { return give_value(interrupt_reason, out); }

HRESULT DownloadStartingArgs::get_DownloadOperation(wv2::ICoreWebView2DownloadOperation** out) {
  return give_object(download.get(), out);
}
HRESULT DownloadStartingArgs::get_Cancel(BOOL* out) { return give_value(cancelled, out); }
HRESULT DownloadStartingArgs::put_Cancel(BOOL value) {
  cancelled = value != FALSE;
  return S_OK;
}
HRESULT DownloadStartingArgs::get_ResultFilePath(LPWSTR* out) { return give(download->path, out); }
HRESULT DownloadStartingArgs::put_ResultFilePath(LPCWSTR path) {
  if (!path) return E_INVALIDARG;
  download->path = path;
  return S_OK;
}
HRESULT DownloadStartingArgs::get_Handled(BOOL* out) { return give_value(handled, out); }
HRESULT DownloadStartingArgs::put_Handled(BOOL value) {
  handled = value != FALSE;
  return S_OK;
}

bool Settings::answers(REFIID iid) const {
  return IsEqualIID(iid, wv2::ICoreWebView2Settings::iid) || IsEqualIID(iid, wv2::ICoreWebView2Settings3::iid) ||
         IsEqualIID(iid, wv2::ICoreWebView2Settings4::iid) || IsEqualIID(iid, wv2::ICoreWebView2Settings5::iid) ||
         IsEqualIID(iid, wv2::ICoreWebView2Settings6::iid);
}
HRESULT Settings::get(const char* name, BOOL* value) {
  if (!value) return E_POINTER;
  const auto found = values_.find(name);
  *value = found == values_.end() ? TRUE : found->second;
  return S_OK;
}
HRESULT Settings::put(const char* name, BOOL value) {
  // Every write is recorded with its name and value, even when it repeats the stored value.
  record_call("settings", {{"name", name}, {"value", value != FALSE}});
  values_[name] = value;
  return S_OK;
}

HRESULT WebView::get_Settings(wv2::ICoreWebView2Settings** out) { return give_object(settings.get(), out); }

HRESULT WebView::get_Source(LPWSTR* uri) { return give(source, uri); }

HRESULT WebView::Navigate(LPCWSTR uri) {
  record_call("Navigate", {{"uri", utf8(uri)}});
  if (const HRESULT failure = injected_failure("Navigate"); FAILED(failure)) return failure;
  // adopt takes no reference and AddRef adds one, so the task's copy of self keeps this WebView
  // alive until the navigation runs. The URI is copied because the host's string need not outlive
  // the call. Navigate returns before NavigationStarting is raised.
  ComPtr<WebView> self = ComPtr<WebView>::adopt(this);
  AddRef();
  post([self, target = std::wstring(uri)] { navigate(*self.get(), target, false); });
  return S_OK;
}

HRESULT WebView::add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                        wv2::EventToken* token) {
  return keep("add_NavigationStarting", navigation_starting, handler, token);
}
HRESULT WebView::add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                             wv2::EventToken* token) {
  return keep("add_FrameNavigationStarting", frame_navigation_starting, handler, token);
}
HRESULT WebView::add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler, wv2::EventToken* token) {
  return keep("add_ProcessFailed", process_failed, handler, token);
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  record_call("AddScriptToExecuteOnDocumentCreated", {{"script", utf8(script)}});
  if (const HRESULT failure = injected_failure("AddScriptToExecuteOnDocumentCreated"); FAILED(failure)) {
    return failure;
  }
  // Checked after the injected failure, so a scripted failure wins over a null handler.
  if (!handler) return E_POINTER;
  handler->AddRef();
  // The handler waits in engine().scripts_added for the script to complete it; the script text
  // itself is only recorded.
  engine().scripts_added.push_back(
      ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::adopt(handler));
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, IUnknown* handler) {
  // The current document count is recorded so tests can tell which document a script was meant
  // for. The completion handler is never called.
  record_call("ExecuteScript",
              {{"script", utf8(script)}, {"document", engine().documents}, {"with_handler", handler != nullptr}});
  return S_OK;
}

HRESULT WebView::Reload() {
  record_call("Reload");
  ComPtr<WebView> self = ComPtr<WebView>::adopt(this);
  AddRef();
  // Reload navigates again to the current source, as a navigation the user did not start.
  post([self] { navigate(*self.get(), self->source, false); });
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  // Messages are kept in the order posted and recorded with the document count at that moment.
  engine().posted.push_back(utf8(text));
  record_call("PostWebMessageAsString", {{"text", engine().posted.back()}, {"document", engine().documents}});
  return S_OK;
}

HRESULT WebView::add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        wv2::EventToken* token) {
  return keep("add_WebMessageReceived", web_message_received, handler, token);
}
HRESULT WebView::add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        wv2::EventToken* token) {
  return keep("add_NewWindowRequested", new_window_requested, handler, token);
}
HRESULT WebView::add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          wv2::EventToken* token) {
  return keep("add_WebResourceRequested", web_resource_requested, handler, token);
}
HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) {
  record_call("AddWebResourceRequestedFilter", {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
  if (const HRESULT failure = injected_failure("AddWebResourceRequestedFilter"); FAILED(failure)) return failure;
  // Filters are only stored, in order, for the script to inspect; the context is recorded as its
  // integer value.
  resource_filters.push_back(uri);
  return S_OK;
}
HRESULT WebView::add_DownloadStarting(wv2::ICoreWebView2DownloadStartingEventHandler* handler, wv2::EventToken* token) {
  return keep("add_DownloadStarting", download_starting, handler, token);
}
HRESULT WebView::add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                          wv2::EventToken* token) {
  return keep("add_WindowCloseRequested", window_close_requested, handler, token);
}

bool Controller::answers(REFIID iid) const {
  return IsEqualIID(iid, wv2::ICoreWebView2Controller::iid) || IsEqualIID(iid, wv2::ICoreWebView2Controller4::iid);
}
HRESULT Controller::get_IsVisible(BOOL* visible) { return give_value(visible_, visible); }
HRESULT Controller::put_IsVisible(BOOL visible) {
  record_call("put_IsVisible", {{"value", visible != FALSE}});
  visible_ = visible;
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) { return give_value(bounds_, bounds); }
HRESULT Controller::put_Bounds(RECT bounds) {
  RECT client{};
  // The parent's client rectangle is recorded next to the bounds, so a test can check the web view
  // fills it.
  GetClientRect(parent, &client);
  record_call("put_Bounds", {{"bounds", rect_json(bounds)}, {"client", rect_json(client)}});
  bounds_ = bounds;
  return S_OK;
}
HRESULT Controller::MoveFocus(int reason) {
  record_call("MoveFocus", {{"reason", reason}});
  return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
  RECT window{};
  // The parent's rectangle in screen coordinates is recorded each time the host reports a move.
  GetWindowRect(parent, &window);
  record_call("NotifyParentWindowPositionChanged", {{"window", rect_json(window)}});
  return S_OK;
}
HRESULT Controller::Close() {
  record_call("Close");
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(wv2::ICoreWebView2** out) { return give_object(webview.get(), out); }
HRESULT Controller::put_AllowExternalDrop(BOOL value) {
  record_call("put_AllowExternalDrop", {{"value", value != FALSE}});
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // No injected failure is checked here. The parent's client rectangle and whether it is a real
  // window are recorded, then the handler is queued with its parent for the script to answer
  // later.
  RECT client{};
  GetClientRect(parent, &client);
  record_call("CreateCoreWebView2Controller",
              {{"parent_is_window", IsWindow(parent) != FALSE}, {"client", rect_json(client)}});
  if (!handler) return E_POINTER;
  handler->AddRef();
  engine().controller_requested.push_back(
      {ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(handler), parent});
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason, LPCWSTR headers,
                                               wv2::ICoreWebView2WebResourceResponse** response) {
  record_call("CreateWebResourceResponse", {{"status", status_code}});
  // Response starts with one reference, which passes to the caller through the out pointer.
  if (!response) return E_POINTER;
  *response = new Response(content, status_code, utf8(reason), utf8(headers));
  return S_OK;
}

}  // namespace lumvane::recording
