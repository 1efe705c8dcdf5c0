#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

struct Launch {
  std::function<void(std::optional<std::string>)> done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    launch->done(std::nullopt);
    return;
  }
  std::string message = error ? error->message : "failed to open";
  g_clear_error(&error);
  launch->done(message);
}

}  // namespace

void launch_default_handler(const std::string& uri, std::function<void(std::optional<std::string>)> done) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          new Launch{std::move(done)});
  g_object_unref(context);
}

void Services::open_url(const std::string& url, Respond done) {
  launch_default_handler(url, [done = std::move(done)](std::optional<std::string> error) {
    done(error ? Answer::reject(*error) : Answer::resolve("null"));
  });
}

void Services::reveal_item_in_dir(const std::string& path, Respond done) {
  // The file manager opens the folder that holds the item.
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  char* uri = g_file_get_uri(parent ? parent : file);
  launch_default_handler(uri, [done = std::move(done)](std::optional<std::string> error) {
    done(error ? Answer::reject(*error) : Answer::resolve("null"));
  });
  g_free(uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
}

void Services::close_window(const std::string& label) {
  if (label != app_.config.window.label || !app_.window) return;
  // A modal question would hold the close request back: it goes unanswered,
  // as a denial, with the window.
  if (app_.location_dialog) gtk_dialog_response(GTK_DIALOG(app_.location_dialog), GTK_RESPONSE_REJECT);
  // As the close button does, once the call's answer is on its way.
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_window_close(GTK_WINDOW(data));
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(app_.window));
}

}  // namespace lumvane::gtk
