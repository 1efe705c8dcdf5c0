#include <glib/gstdio.h>

#include "download_name.h"
#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder) return folder;
  char* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string result(fallback);
  g_free(fallback);
  return result;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  const std::string folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string path = unique_path(folder, safe_file_name(suggested ? suggested : ""),
                                       [](const std::string& candidate) {
                                         return g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) ||
                                                g_file_test(candidate.c_str(), G_FILE_TEST_IS_SYMLINK);
                                       });
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void install_downloads(App& app) {
  g_signal_connect(app.context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace lumvane::gtk
