/*
 * Lets a WebDriver session drive the window when the automation option is on. Once a session
 * starts, it is given the product's name and version, and each view it asks to create is answered
 * with the application's main view.
 */
#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

// The session drives the application's own view: the window `main`.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.config.identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that do not parse keep 0: a version of "1.4" gives 1.4.0, and text that does not begin
  // with a number gives 0.0.0.
  std::sscanf(app.config.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &app);
}

}  // namespace

void install_automation(App& app) {
  if (!app.options.automation) return;
  webkit_web_context_set_automation_allowed(app.context, TRUE);
  g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace lumvane::gtk
