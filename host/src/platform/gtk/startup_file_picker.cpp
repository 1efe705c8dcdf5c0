// Answers the page's request for the startup file through a file input, so
// WebKit uploads it from disk rather than from bytes handed over by read_file.
// The page asks with an input accepting kStartupFileType; every other file
// input gets the usual dialog.
#include <cstring>

#include "file_reader.h"
#include "gtk_app.h"
#include "origin.h"

namespace lumvane::embedded {
extern const EmbeddedBlob gtk_startup_file_picker;  // src/platform/gtk/startup_file_picker.js
}

namespace lumvane::gtk {
namespace {

constexpr const char* kStartupFileType = "application/x-lumvane-startup-file";

bool asks_for_startup_file(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  for (; types && *types; ++types) {
    if (std::strcmp(*types, kStartupFileType) == 0) return true;
  }
  return false;
}

bool shows_app_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  return uri && uri_has_origin(uri, kOrigin);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  const auto& app = *static_cast<App*>(data);
  if (!asks_for_startup_file(request)) return FALSE;
  const auto& path = app.options.startup_file;
  // Only the application's page gets the file, and only a regular one: the
  // page then falls back to read_file, whose refusal says why.
  if (!path || !shows_app_page(view) || !std::holds_alternative<OpenedFile>(open_regular_file(*path))) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const gchar* files[] = {path->c_str(), nullptr};
  webkit_file_chooser_request_select_files(request, files);
  return TRUE;
}

}  // namespace

void install_startup_file_picker(App& app) {
  // A WebDriver session answers every file input itself (with nothing unless
  // it was given files), so the page is not told to use one there.
  if (!app.options.startup_file || app.options.automation) return;
  const std::string source(embedded::gtk_startup_file_picker.text());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(app.view), script);
  webkit_user_script_unref(script);
  g_signal_connect(app.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &app);
}

}  // namespace lumvane::gtk
