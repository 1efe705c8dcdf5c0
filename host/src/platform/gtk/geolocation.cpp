/*
 * Answers the view's location requests with one Japanese question, remembering each answer per
 * origin for the run. A request from an origin already answered is settled at once. Otherwise it
 * is queued with a reference, and only the first queued request opens a dialog. The dialog's
 * answer is stored under the origin that opened it and then settles every queued request.
 */
#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  WebKitSecurityOrigin* origin = uri ? webkit_security_origin_new_for_uri(uri) : nullptr;
  // Without a URI or a parsable origin, the question names "This page", and the answer is stored
  // under that text.
  if (!origin) return "This page";
  char* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "This page";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

void answer_pending(App& app, bool allow) {
  for (WebKitPermissionRequest* request : app.pending_location) {
    allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    // Drops the reference taken when the request was queued.
    g_object_unref(request);
  }
  app.pending_location.clear();
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto& app = *static_cast<App*>(data);
  const bool allow = response == GTK_RESPONSE_ACCEPT;
  // Any response but allow, including closing the dialog, counts as a refusal and is remembered
  // for the rest of the run.
  app.location_answers[app.pending_location_origin] = allow;
  // Cleared so that the next unanswered request opens a new dialog instead of only joining the
  // queue.
  app.location_dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer_pending(app, allow);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;  // the view's own default
  auto& app = *static_cast<App*>(data);
  const std::string origin = origin_of(view);

  // A remembered answer is applied without a question; no reference is kept, since the request is
  // settled here.
  if (auto known = app.location_answers.find(origin); known != app.location_answers.end()) {
    known->second ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    return TRUE;
  }
  // The reference keeps the request alive until answer_pending allows or denies it.
  app.pending_location.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
  if (app.location_dialog) return TRUE;  // one question at a time; its answer serves all

  // Modal to the window, not to the event loop: the page and the host go on
  // while it is open.
  app.pending_location_origin = origin;
  // The application's own origin is named by the product's name, and any other origin by its text.
  const std::string who = origin == kOrigin ? app.config.identity.product_name : origin;
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(app.window), flags,
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s に位置情報の使用を許可しますか？", who.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "近くで送られたコードの検索と、送信する共有の位置に使われます。");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "許可しない(_D)", GTK_RESPONSE_REJECT, "許可する(_A)", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "位置情報");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &app);
  app.location_dialog = dialog;
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void install_location_prompt(App& app) {
  g_signal_connect(app.view, "permission-request", G_CALLBACK(on_permission_request), &app);
}

}  // namespace lumvane::gtk
