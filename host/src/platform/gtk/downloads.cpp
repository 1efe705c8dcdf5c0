/*
 * Saves each download of the web context into the user's download folder under a name no existing
 * entry holds. A Download record is attached to each WebKitDownload and freed with it. Choosing
 * the destination fills in its path, "failed" fills in its error, and "finished" reports both to
 * the page through a script, only while the view shows the application origin.
 */
#include <glib/gstdio.h>

#include "download_name.h"
#include "download_report.h"
#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

// One download the page started, from its start to its report.
struct Download {
  App* app;
  // Stays empty when no destination was chosen, and the report then names no file.
  std::string path;  // where it is saved, once chosen
  std::optional<std::string> error;
};

// Falls back to ~/Downloads when the system names no download folder.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder) return folder;
  char* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string result(fallback);
  g_free(fallback);
  return result;
}

std::string display_name(const std::string& path) {
  // Converts the path from filename encoding to UTF-8 so the page gets readable text.
  char* text = g_filename_display_name(path.c_str());
  std::string result(text);
  g_free(text);
  return result;
}

// Tells the page how its download ended. Only the application's own page hears it.
void report(const Download& download) {
  App& app = *download.app;
  const char* uri = app.view ? webkit_web_view_get_uri(app.view) : nullptr;
  // A download that ends after the view has moved to other content goes unreported.
  if (!uri || !uri_has_origin(uri, kOrigin)) return;
  const std::string script =
      download_report_script(download.path.empty() ? "" : display_name(download.path), download.error);
  webkit_web_view_evaluate_javascript(app.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& state = *static_cast<Download*>(data);
  const std::string folder = download_folder();
  // The mode 0700 applies only to folders this call creates; an existing folder keeps its mode.
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string path =
      unique_path(folder, safe_file_name(suggested ? suggested : ""), [](const std::string& candidate) {
        // A dangling symlink fails the exists test because that test follows links, so the second
        // test keeps such a name from being reused as well.
        return g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) ||
               g_file_test(candidate.c_str(), G_FILE_TEST_IS_SYMLINK);
      });
  state.path = path;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A path that cannot be turned into a URI cancels the download rather than letting it save
  // elsewhere.
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Never overwrite: a file that appears meanwhile makes the download fail.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  // A missing message still leaves an error set, so the report shows a failure.
  static_cast<Download*>(data)->error = error && error->message ? error->message : "the download failed";
}

// Comes after "failed" too.
void on_finished(WebKitDownload*, gpointer data) { report(*static_cast<Download*>(data)); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto* state = new Download{&app, {}, std::nullopt};
  // The record is deleted when the download object is finalized, so the handlers below never
  // outlive it.
  g_object_set_data_full(G_OBJECT(download), "lumvane-download", state,
                         [](gpointer state) { delete static_cast<Download*>(state); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  // Downloads of other views (none today) are saved, not reported.
  if (webkit_download_get_web_view(download) != app.view) return;
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void install_downloads(App& app) {
  g_signal_connect(app.context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace lumvane::gtk
