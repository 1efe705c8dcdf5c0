#pragma once
// The recording runtime's COM objects, by the published WebView2 ABI (the
// host's own declarations). Each records the host's calls; the methods the
// host has no business calling record themselves as unexpected.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/com.h"
#include "platform/win32/tests/recording_runtime/recorder.h"
#include "platform/win32/webview2.h"

namespace lumvane::recording {

using win32::ComPtr;
namespace wv2 = lumvane::wv2;

// A failure the script asked for, by method name; S_OK otherwise.
HRESULT injected_failure(const char* method);

// Records the method name under "unexpected" and returns E_NOTIMPL, so the host sees a failing
// call and the recording shows it.
inline HRESULT unexpected(const char* method) {
  record({{"unexpected", method}});
  return E_NOTIMPL;
}
// Expands to an override taking the listed parameter types, unnamed, whose body reports the
// stringized method name. For example LUMVANE_UNUSED(Stop) gives an HRESULT Stop() that returns
// E_NOTIMPL.
#define LUMVANE_UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return unexpected(#name); }

// IUnknown for one interface chain, answering the listed interface ids.
template <class Interface>
class Object : public Interface {
 public:
  virtual ~Object() = default;
  // Every accepted id returns the same pointer cast to Interface. This holds because each id a
  // subclass accepts names Interface or one of its bases in a single inheritance chain.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || answers(iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    // On a refused id *out is set to null as well as returning E_NOINTERFACE.
    return E_NOINTERFACE;
  }
  // Plain, non-atomic increments and decrements.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The object deletes itself at zero; the virtual destructor lets the subclass's members, such
    // as its ComPtrs, be released.
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Event arguments and the like are only ever handed over, never asked for.
  virtual bool answers(REFIID) const { return false; }

 private:
  // Starts at 1 for whoever called new, which is why creators either adopt the pointer or hand it
  // straight out to the caller.
  ULONG references_ = 1;
};

// Handlers are kept in registration order, each with its own reference.
template <class Handler>
using Handlers = std::vector<ComPtr<Handler>>;

// Made by Environment::CreateWebResourceResponse. Its fields are public so tests can check what
// the host answered with.
class Response final : public Object<wv2::ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : status(status), reason(std::move(reason)), headers(std::move(headers)) {
    // AddRef before adopt makes the response hold its own reference to the stream; null content
    // stays null.
    if (content) content->AddRef();
    this->content = ComPtr<IStream>::adopt(content);
  }
  ComPtr<IStream> content;
  int status;
  std::string reason;
  std::string headers;
};

class Request final : public Object<wv2::ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;

 private:
  std::wstring uri_;
};

// The host reads the request and may put a response. response is public so the script can see the
// answer after raising the event.
class ResourceArgs final : public Object<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri);
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(wv2::ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* response) override;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;

 private:
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request_;
};

class MessageArgs final : public Object<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 private:
  std::wstring source_;
  std::wstring text_;
};

// handled and new_window_given are what the host decided, read by the script after raising the
// event.
class NewWindowArgs final : public Object<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2** window) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  bool handled = false;
  bool new_window_given = false;

 private:
  std::wstring uri_;
};

// The script raises the event, then reads cancelled to learn whether the host stopped the
// navigation.
class NavigationArgs final : public Object<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user_initiated) : uri_(std::move(uri)), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  LUMVANE_UNUSED(get_RequestHeaders, IUnknown**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  bool cancelled = false;

 private:
  std::wstring uri_;
  bool user_initiated_;
};

// kind_ is the failure kind the script chose, passed on unchanged.
class ProcessFailedArgs final : public Object<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override;

 private:
  int kind_;
};

// Every setting the host writes, by name.
class Settings final : public Object<wv2::ICoreWebView2Settings6> {
 public:
// Each setting's getter and setter forward to get and put with the stringized name, so values_ is
// keyed by the property name, for example "IsScriptEnabled".
#define LUMVANE_SETTING(name)                                                              \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { return get(#name, value); } \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { return put(#name, value); }
  LUMVANE_SETTING(IsScriptEnabled)
  LUMVANE_SETTING(IsWebMessageEnabled)
  LUMVANE_SETTING(AreDefaultScriptDialogsEnabled)
  LUMVANE_SETTING(IsStatusBarEnabled)
  LUMVANE_SETTING(AreDevToolsEnabled)
  LUMVANE_SETTING(AreDefaultContextMenusEnabled)
  LUMVANE_SETTING(AreHostObjectsAllowed)
  LUMVANE_SETTING(IsZoomControlEnabled)
  LUMVANE_SETTING(IsBuiltInErrorPageEnabled)
  LUMVANE_UNUSED(get_UserAgent, LPWSTR*)
  LUMVANE_UNUSED(put_UserAgent, LPCWSTR)
  LUMVANE_SETTING(AreBrowserAcceleratorKeysEnabled)
  LUMVANE_SETTING(IsPasswordAutosaveEnabled)
  LUMVANE_SETTING(IsGeneralAutofillEnabled)
  LUMVANE_SETTING(IsPinchZoomEnabled)
  LUMVANE_SETTING(IsSwipeNavigationEnabled)
#undef LUMVANE_SETTING

 protected:
  // Accepts ICoreWebView2Settings and Settings3 to Settings6; no Settings2 id is accepted.
  bool answers(REFIID iid) const override;

 private:
  HRESULT get(const char* name, BOOL* value);
  HRESULT put(const char* name, BOOL value);
  // Only names the host has written are present; get treats the rest as TRUE.
  std::map<std::string, BOOL> values_;
};

// A download the script started: the browser's own object, whose state the
// script ends.
class Download final : public Object<wv2::ICoreWebView2DownloadOperation> {
 public:
  // path is the file the download lands in; the host may replace it through
  // DownloadStartingArgs::put_ResultFilePath before the download goes on.
  explicit Download(std::wstring path) : path(std::move(path)) {}
  LUMVANE_UNUSED(add_BytesReceivedChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_BytesReceivedChanged, wv2::EventToken)
  LUMVANE_UNUSED(add_EstimatedEndTimeChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_EstimatedEndTimeChanged, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE add_StateChanged(wv2::ICoreWebView2StateChangedEventHandler* handler,
                                             wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_StateChanged, wv2::EventToken)
  LUMVANE_UNUSED(get_Uri, LPWSTR*)
  LUMVANE_UNUSED(get_ContentDisposition, LPWSTR*)
  LUMVANE_UNUSED(get_MimeType, LPWSTR*)
  LUMVANE_UNUSED(get_TotalBytesToReceive, std::int64_t*)
  LUMVANE_UNUSED(get_BytesReceived, std::int64_t*)
  LUMVANE_UNUSED(get_EstimatedEndTime, LPWSTR*)
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
  HRESULT STDMETHODCALLTYPE get_State(wv2::DownloadState* state) override;
  HRESULT STDMETHODCALLTYPE get_InterruptReason(int* reason) override;
  LUMVANE_UNUSED(Cancel)
  LUMVANE_UNUSED(Pause)
  LUMVANE_UNUSED(Resume)
  LUMVANE_UNUSED(get_CanResume, BOOL*)

  std::wstring path;
  // Starts in progress. The script sets state and interrupt_reason, then calls the handlers in
  // state_changed.
  wv2::DownloadState state = wv2::kDownloadInProgress;
  int interrupt_reason = 0;
  Handlers<wv2::ICoreWebView2StateChangedEventHandler> state_changed;
};

class DownloadStartingArgs final : public Object<wv2::ICoreWebView2DownloadStartingEventArgs> {
 public:
  // The args and the host's get_DownloadOperation hand out the same Download object, so a path the
  // host puts here is what the operation later reports.
  explicit DownloadStartingArgs(ComPtr<Download> download) : download(std::move(download)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(wv2::ICoreWebView2DownloadOperation** out) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  LUMVANE_UNUSED(GetDeferral, IUnknown**)

  ComPtr<Download> download;
  bool cancelled = false;
  bool handled = false;
};

// Accepts only ICoreWebView2 and ICoreWebView2_4 beyond IUnknown.
class WebView final : public Object<wv2::ICoreWebView2_4> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  LUMVANE_UNUSED(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_NavigationStarting, wv2::EventToken)
  LUMVANE_UNUSED(add_ContentLoading, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_ContentLoading, wv2::EventToken)
  LUMVANE_UNUSED(add_SourceChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_SourceChanged, wv2::EventToken)
  LUMVANE_UNUSED(add_HistoryChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_HistoryChanged, wv2::EventToken)
  LUMVANE_UNUSED(add_NavigationCompleted, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_NavigationCompleted, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                        wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_FrameNavigationStarting, wv2::EventToken)
  LUMVANE_UNUSED(add_FrameNavigationCompleted, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_FrameNavigationCompleted, wv2::EventToken)
  LUMVANE_UNUSED(add_ScriptDialogOpening, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_ScriptDialogOpening, wv2::EventToken)
  LUMVANE_UNUSED(add_PermissionRequested, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_PermissionRequested, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler,
                                              wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_ProcessFailed, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  LUMVANE_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) override;
  LUMVANE_UNUSED(CapturePreview, int, IStream*, IUnknown*)
  HRESULT STDMETHODCALLTYPE Reload() override;
  LUMVANE_UNUSED(PostWebMessageAsJson, LPCWSTR)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_WebMessageReceived, wv2::EventToken)
  LUMVANE_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  LUMVANE_UNUSED(get_BrowserProcessId, UINT32*)
  LUMVANE_UNUSED(get_CanGoBack, BOOL*)
  LUMVANE_UNUSED(get_CanGoForward, BOOL*)
  LUMVANE_UNUSED(GoBack)
  LUMVANE_UNUSED(GoForward)
  LUMVANE_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  LUMVANE_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_NewWindowRequested, wv2::EventToken)
  LUMVANE_UNUSED(add_DocumentTitleChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_DocumentTitleChanged, wv2::EventToken)
  LUMVANE_UNUSED(get_DocumentTitle, LPWSTR*)
  LUMVANE_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  LUMVANE_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  LUMVANE_UNUSED(OpenDevToolsWindow)
  LUMVANE_UNUSED(add_ContainsFullScreenElementChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_ContainsFullScreenElementChanged, wv2::EventToken)
  LUMVANE_UNUSED(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_WebResourceRequested, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override;
  LUMVANE_UNUSED(RemoveWebResourceRequestedFilter, LPCWSTR, wv2::WebResourceContext)
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_WindowCloseRequested, wv2::EventToken)
  LUMVANE_UNUSED(add_WebResourceResponseReceived, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_WebResourceResponseReceived, wv2::EventToken)
  LUMVANE_UNUSED(NavigateWithWebResourceRequest, IUnknown*)
  LUMVANE_UNUSED(add_DOMContentLoaded, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_DOMContentLoaded, wv2::EventToken)
  LUMVANE_UNUSED(get_CookieManager, IUnknown**)
  LUMVANE_UNUSED(get_Environment, wv2::ICoreWebView2Environment**)
  LUMVANE_UNUSED(TrySuspend, IUnknown*)
  LUMVANE_UNUSED(Resume)
  LUMVANE_UNUSED(get_IsSuspended, BOOL*)
  LUMVANE_UNUSED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
  LUMVANE_UNUSED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  LUMVANE_UNUSED(add_FrameCreated, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_FrameCreated, wv2::EventToken)
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(wv2::ICoreWebView2DownloadStartingEventHandler* handler,
                                                 wv2::EventToken* token) override;
  LUMVANE_UNUSED(remove_DownloadStarting, wv2::EventToken)

  // What the host registered.
  ComPtr<Settings> settings = ComPtr<Settings>::adopt(new Settings);
  // The add_* methods fill these lists through keep; the script raises an event by calling the
  // handlers of one list.
  Handlers<wv2::ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<wv2::ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<wv2::ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<wv2::ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  Handlers<wv2::ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<wv2::ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
  Handlers<wv2::ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested;
  Handlers<wv2::ICoreWebView2DownloadStartingEventHandler> download_starting;
  // The filters AddWebResourceRequestedFilter stored, in order.
  std::vector<std::wstring> resource_filters;
  // The address of the document shown.
  std::wstring source = L"about:blank";

 protected:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, wv2::ICoreWebView2::iid) || IsEqualIID(iid, wv2::ICoreWebView2_4::iid);
  }
};

// The script makes one for each queued controller request, with that request's parent window.
class Controller final : public Object<wv2::ICoreWebView2Controller4> {
 public:
  explicit Controller(HWND parent) : parent(parent) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  LUMVANE_UNUSED(get_ZoomFactor, double*)
  LUMVANE_UNUSED(put_ZoomFactor, double)
  LUMVANE_UNUSED(add_ZoomFactorChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_ZoomFactorChanged, wv2::EventToken)
  LUMVANE_UNUSED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override;
  LUMVANE_UNUSED(add_MoveFocusRequested, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_MoveFocusRequested, wv2::EventToken)
  LUMVANE_UNUSED(add_GotFocus, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_GotFocus, wv2::EventToken)
  LUMVANE_UNUSED(add_LostFocus, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_LostFocus, wv2::EventToken)
  LUMVANE_UNUSED(add_AcceleratorKeyPressed, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_AcceleratorKeyPressed, wv2::EventToken)
  LUMVANE_UNUSED(get_ParentWindow, HWND*)
  LUMVANE_UNUSED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** webview) override;
  LUMVANE_UNUSED(get_DefaultBackgroundColor, void*)
  LUMVANE_UNUSED(put_DefaultBackgroundColor, std::uint32_t)
  LUMVANE_UNUSED(get_RasterizationScale, double*)
  LUMVANE_UNUSED(put_RasterizationScale, double)
  LUMVANE_UNUSED(get_ShouldDetectMonitorScaleChanges, BOOL*)
  LUMVANE_UNUSED(put_ShouldDetectMonitorScaleChanges, BOOL)
  LUMVANE_UNUSED(add_RasterizationScaleChanged, IUnknown*, wv2::EventToken*)
  LUMVANE_UNUSED(remove_RasterizationScaleChanged, wv2::EventToken)
  LUMVANE_UNUSED(get_BoundsMode, int*)
  LUMVANE_UNUSED(put_BoundsMode, int)
  LUMVANE_UNUSED(get_AllowExternalDrop, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

  // The window whose client and screen rectangles put_Bounds and NotifyParentWindowPositionChanged
  // record.
  HWND parent;
  // Each controller starts its own WebView, so it shows about:blank with unset settings, which
  // read as TRUE.
  ComPtr<WebView> webview = ComPtr<WebView>::adopt(new WebView);

 protected:
  bool answers(REFIID iid) const override;

 private:
  // The controller reports empty bounds and hidden until the host sets them.
  RECT bounds_{};
  BOOL visible_ = FALSE;
};

// Accepts only ICoreWebView2Environment. Controller creation only queues the request; the script
// completes it later.
class Environment final : public Object<wv2::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** response) override;

 protected:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, wv2::ICoreWebView2Environment::iid); }
};

}  // namespace lumvane::recording
