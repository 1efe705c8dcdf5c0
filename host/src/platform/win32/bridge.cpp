/*
 * Connects the Windows web view to the bridge dispatcher and serves files offered to the page.
 * Each string message is decoded as a call, marked local or remote by the origin of the document
 * that sent it, and dispatched. The answer is posted back as a string message echoing the call's
 * id and session. Requests under the offer path prefix take the file from the dispatcher's offers
 * and answer with a stream read from disk, or with a 404 text.
 */
#include <shlwapi.h>

#include "origin.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

void send_reply(App& app, const nlohmann::json& echo, const Answer& answer) {
  // The window and its web view may be gone by the time a slow call ends.
  if (!app.webview) return;
  app.webview->PostWebMessageAsString(widen(encode_reply(echo, answer)).c_str());
}

// A stream over the opened file, read from disk as the web view asks for
// more. The shell streams files by name, so the name comes from the handle.
ComPtr<IStream> stream_of(OpenedFile file) {
  // The handle is released from file, and every path closes it at CloseHandle once the name has
  // been read.
  const HANDLE handle = reinterpret_cast<HANDLE>(file.release());
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small the call returns the size it needs, terminator included. For
  // example, a 300-character path first returns 301, the buffer grows to 301, and the second call
  // returns 300.
  if (length >= path.size()) {
    path.resize(length);
    length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  // Zero means failure; a length still too large means the path changed between the two calls.
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  IStream* stream = nullptr;
  if (FAILED(SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                    nullptr, &stream))) {
    return {};
  }
  return ComPtr<IStream>::adopt(stream);
}

}  // namespace

HRESULT install_bridge_message_handler(App& app) {
  wv2::EventToken token{};
  return app.webview->add_WebMessageReceived(
      Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>::make(
          [&app](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR raw_text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;  // not a string: no relay sent it
            // A message that does not decode as a call gets no reply.
            const auto call = decode_call(narrow(take_co_string(raw_text)));
            if (!call) return S_OK;
            // The sending document's address decides whether the content is local.
            LPWSTR raw_source = nullptr;
            const std::string source =
                SUCCEEDED(args->get_Source(&raw_source)) ? narrow(take_co_string(raw_source)) : "";
            const Caller caller{app.config.window.label,
                                uri_has_origin(source, kOrigin) ? ContentKind::local : ContentKind::remote};
            // Only id and session are echoed back with the answer; a missing one is sent as null.
            const nlohmann::json echo{{"id", call->facts.value("id", nlohmann::json())},
                                      {"session", call->facts.value("session", nlohmann::json())}};
            app.dispatcher.dispatch(*call, caller, *app.services,
                                    [&app, echo](Answer answer) { send_reply(app, echo, answer); });
            return S_OK;
          })
          .get(),
      &token);
}

bool serve_offered_file(App& app, const std::string& path, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!std::string_view(path).starts_with(FileOffers::kPathPrefix)) return false;
  auto file = app.dispatcher.offers().take(path);
  ComPtr<IStream> stream = file ? stream_of(std::move(*file)) : ComPtr<IStream>{};
  const bool found = static_cast<bool>(stream);
  // 9 is the byte length of "Not Found", with no terminator.
  if (!found) stream = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>("Not Found"), 9));
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  const wchar_t* headers = found ? L"Content-Type: application/octet-stream" : L"Content-Type: text/plain";
  // If no response can be made, none is set, but true still tells the caller the request belonged
  // to the offer path.
  if (stream && SUCCEEDED(app.environment->CreateWebResourceResponse(
                    stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found", headers, response.put()))) {
    args->put_Response(response.get());
  }
  return true;
}

}  // namespace lumvane::win32
