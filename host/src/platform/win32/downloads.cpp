#include <windows.h>

#include <iterator>
#include <memory>
#include <optional>

#include "download_name.h"
#include "download_report.h"
#include "origin.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

bool path_exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The web view proposes a path in its download folder (the user's Downloads)
// named after the page's suggestion by the browser's own rules. The host keeps
// that folder and holds the name to the rules it has on Linux: no control or
// bidirectional characters, at most 255 bytes, never an existing file (the
// web view writes over a file at a path the host gives it).
void choose_path(wv2::ICoreWebView2DownloadStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_ResultFilePath(&raw))) return;
  const std::string proposed = narrow(take_co_string(raw));
  const auto cut = proposed.find_last_of("\\/");
  if (cut == std::string::npos) return;
  const std::string chosen =
      unique_path(proposed.substr(0, cut + 1), safe_file_name(proposed.substr(cut + 1)), path_exists);
  if (chosen != proposed) args->put_ResultFilePath(widen(chosen).c_str());
}

std::optional<std::string> failure(wv2::ICoreWebView2DownloadOperation* download, wv2::DownloadState state) {
  if (state == wv2::kDownloadCompleted) return std::nullopt;
  int reason = 0;
  download->get_InterruptReason(&reason);
  const bool known = reason >= 0 && reason < static_cast<int>(std::size(wv2::kDownloadInterruptReasons));
  return std::string("interrupted: ") + (known ? wv2::kDownloadInterruptReasons[reason] : std::to_string(reason));
}

// Tells the page how the download ended, once. Only the application's own
// page hears it.
HRESULT on_state_changed(App& app, bool& reported, wv2::ICoreWebView2DownloadOperation* download) {
  wv2::DownloadState state = wv2::kDownloadInProgress;
  if (reported || FAILED(download->get_State(&state)) || state == wv2::kDownloadInProgress) return S_OK;
  reported = true;
  LPWSTR raw = nullptr;
  const std::string path = SUCCEEDED(download->get_ResultFilePath(&raw)) ? narrow(take_co_string(raw)) : "";
  if (!app.webview || !uri_has_origin(current_source(app), kOrigin)) return S_OK;
  const std::string script = download_report_script(path, failure(download, state));
  app.webview->ExecuteScript(widen(script).c_str(), nullptr);
  return S_OK;
}

}  // namespace

void install_downloads(App& app) {
  // Runtimes before the download events save without reports.
  auto webview4 = app.webview.query<wv2::ICoreWebView2_4>();
  if (!webview4) return;
  wv2::EventToken token{};
  webview4->add_DownloadStarting(
      Handler<wv2::ICoreWebView2DownloadStartingEventHandler>::make(
          [&app](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs* args) {
            choose_path(args);
            ComPtr<wv2::ICoreWebView2DownloadOperation> download;
            if (FAILED(args->get_DownloadOperation(download.put())) || !download) return S_OK;
            wv2::EventToken state_token{};
            auto reported = std::make_shared<bool>(false);
            download->add_StateChanged(Handler<wv2::ICoreWebView2StateChangedEventHandler>::make(
                                           [&app, reported](wv2::ICoreWebView2DownloadOperation* sender, IUnknown*) {
                                             return on_state_changed(app, *reported, sender);
                                           })
                                           .get(),
                                       &state_token);
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace lumvane::win32
