/*
 * Builds and runs the one GTK window that hosts the web view. run_shell starts GTK and makes a web
 * context with a persistent profile. It registers the app scheme and the download and automation
 * hooks on that context, then creates the window and the view, installs the view's handlers, and
 * loads the configured page under kOrigin. The App passed by reference to each installer is their
 * shared state. The window's destroy handler clears app.window and quits gtk_main, and after that
 * run_shell releases the context.
 */
#include "gtk_app.h"

namespace lumvane {
namespace gtk {
namespace {

// g_build_filename returns a newly allocated path joined with the platform separator, so it is
// copied into the result and freed.
std::string folder_under(const char* base, const std::string& identifier) {
  char* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

WebKitWebContext* create_context(const AppConfig& config) {
  // The view keeps its profile between runs, under the user's XDG folders.
  const std::string data = folder_under(g_get_user_data_dir(), config.identity.identifier);
  const std::string cache = folder_under(g_get_user_cache_dir(), config.identity.identifier);
  // Both folders are named after the identity identifier, so apps with different identifiers keep
  // separate website data and caches.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

void set_icon(GtkWidget* window, const EmbeddedBlob* png) {
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // The pixbuf exists only once close succeeds, so write and close must both succeed before it is
  // set; any failure leaves the window without this icon.
  if (loader && gdk_pixbuf_loader_write(loader, png->data, png->size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
  }
  if (loader) g_object_unref(loader);
}

WebKitWebView* create_view(App& app) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(app, content);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      nullptr);
  // is-controlled-by-automation is a construct-only property, so the automation option has to be
  // chosen here and cannot be set on an existing view.
  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        app.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace
}  // namespace gtk

int run_shell(const AppConfig& config, const BridgeDispatcher& dispatcher, const ShellOptions& options) {
  using namespace gtk;
  // gtk_init_check reports failure instead of exiting, and the message names the display it tried,
  // e.g. "cannot open display :0".
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw ShellError(display && *display ? std::string("cannot open display ") + display
                                         : std::string("cannot open display: DISPLAY is not set"));
  }

  App app{config, dispatcher, options};
  app.services = std::make_unique<Services>(app);
  // The context must exist before register_app_scheme, install_downloads and install_automation,
  // which register on it.
  app.context = create_context(config);
  register_app_scheme(app);
  install_downloads(app);
  install_automation(app);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!app.window) throw ShellError("failed to create the window");
  gtk_window_set_title(GTK_WINDOW(app.window), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), config.window.content_width, config.window.content_height);
  gtk_window_set_resizable(GTK_WINDOW(app.window), config.window.resizable);
  gtk_widget_set_name(app.window, config.window.label.c_str());
  set_icon(app.window, config.window.icon_png);
  // Destroy follows both the close button and on_close; clearing app.window tells later callers
  // such as close_window that the window is gone, and quitting the loop lets run_shell return.
  g_signal_connect(app.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& running = *static_cast<App*>(data);
                     running.window = nullptr;
                     gtk_main_quit();
                   }),
                   &app);

  // The view comes before the installers below, because they connect to app.view.
  app.view = create_view(app);
  if (!app.view) throw ShellError("failed to create the web view");
  install_navigation_policy(app);
  install_location_prompt(app);
  install_dialogs(app);
  install_startup_file_picker(app);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));

  const std::string address = std::string(kOrigin) + "/" + config.window.page;
  webkit_web_view_load_uri(app.view, address.c_str());
  gtk_widget_show_all(app.window);
  gtk_widget_grab_focus(GTK_WIDGET(app.view));

  // Blocks until the destroy handler quits the loop.
  gtk_main();
  g_object_unref(app.context);
  if (app.reply_context) g_object_unref(app.reply_context);
  return 0;
}

}  // namespace lumvane
