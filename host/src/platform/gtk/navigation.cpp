#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

// Schemes the view shows itself; any other navigation leaves the view.
bool view_shows(const char* scheme) {
  static const char* const kShown[] = {"http", "https", "lumvane", "about", "data", "blob", "javascript"};
  for (const char* shown : kShown) {
    if (g_ascii_strcasecmp(scheme, shown) == 0) return true;
  }
  return false;
}

// WebKitGTK leaves middle-, Ctrl- and Shift-clicks on links to the application
// as ordinary navigations (a browser opens a tab or window for them). Here they
// are what they are elsewhere: requests for a new window, which are refused.
// Clicks the link-click rule takes never get this far.
bool asks_for_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  const unsigned modifiers = webkit_navigation_action_get_modifiers(action);
  return webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
         (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // New windows are refused: handled, nothing opens.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  if (asks_for_new_window(action)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  if (!scheme) return FALSE;

  gboolean handled = FALSE;
  if (g_ascii_strcasecmp(scheme, "file") == 0) {
    // Dropped files would navigate here; the view never shows local files.
    webkit_policy_decision_ignore(decision);
    handled = TRUE;
  } else if (!view_shows(scheme)) {
    // mailto:, tel: and the like go to the system's handler; the page stays.
    webkit_policy_decision_ignore(decision);
    launch_default_handler(uri, [](std::optional<std::string>) {});
    handled = TRUE;
  }
  g_free(scheme);
  return handled;
}

// window.open() and friends: refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The document's own window.close() destroys the window at once.
void on_close(WebKitWebView*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (app.window) gtk_widget_destroy(app.window);
}

// Pinch on a touchpad would scale the page; zoom stays off.
gboolean on_event(GtkWidget*, GdkEvent* event, gpointer) {
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

}  // namespace

void install_navigation_policy(App& app) {
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(app.view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(app.view, "close", G_CALLBACK(on_close), &app);
  g_signal_connect(app.view, "event", G_CALLBACK(on_event), &app);
  // Dropped files reach neither the page nor the view.
  gtk_drag_dest_unset(GTK_WIDGET(app.view));
}

}  // namespace lumvane::gtk
