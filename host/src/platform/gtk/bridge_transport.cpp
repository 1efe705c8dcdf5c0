#include <nlohmann/json.hpp>

#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

// Keeps a call's reply channel alive until the host answers, possibly later
// (URL opening answers when the system has taken the request). Answers are
// made in a script context of the host's own, which outlives every message.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* message_reply, JSCContext* reply_context)
      : reply(webkit_script_message_reply_ref(message_reply)), context(reply_context) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void settle(const Answer& answer) {
    if (answer.ok) {
      JSCValue* value = jsc_value_new_string(context, answer.text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    }
  }
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
  }
};

// The relay's envelope: {"origin": <the calling document's origin>, "message": M}.
struct Envelope {
  std::string origin;
  std::string message;
};

std::optional<Envelope> open_envelope(const std::string& text) {
  const auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object() || !root.contains("origin") || !root.contains("message") || !root["origin"].is_string() ||
      !root["message"].is_string()) {
    return std::nullopt;
  }
  return Envelope{root["origin"].get<std::string>(), root["message"].get<std::string>()};
}

// The calling content is local only when the top frame shows the application
// origin and the calling document says it has that origin. The relay lives in
// the top frame alone, so that is where every call comes from; the document's
// own word covers a remote document whose call arrives after the view has
// begun loading the application's page.
ContentKind calling_content(WebKitWebView* view, const Envelope& envelope) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool local = uri && uri_has_origin(uri, kOrigin) && envelope.origin == kOrigin;
  return local ? ContentKind::local : ContentKind::remote;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto pending = std::make_shared<PendingReply>(reply, app.reply_context);
  if (!jsc_value_is_string(message)) {
    pending->settle(Answer::reject("invalid bridge message"));
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  const auto envelope = open_envelope(text);
  g_free(text);
  if (!envelope) {
    pending->settle(Answer::reject("invalid bridge message"));
    return TRUE;
  }

  const Caller caller{app.config.window.label, calling_content(app.view, *envelope)};
  app.dispatcher.dispatch(envelope->message, caller, *app.services,
                          [pending](Answer answer) { pending->settle(answer); });
  return TRUE;
}

}  // namespace

void install_bridge(App& app, WebKitUserContentManager* manager) {
  if (!app.reply_context) app.reply_context = jsc_context_new();
  // The page world gets the bridge scripts in every document, frames included.
  for (const auto& source : app.config.bridge_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // The relay and the handler live in an isolated world of the top frame: no
  // page script and no frame can post to the host directly.
  const std::string relay(embedded::gtk_relay.text());
  WebKitUserScript* relay_script =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay_script);
  webkit_user_script_unref(relay_script);

  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, kBridgeWorld);
}

}  // namespace lumvane::gtk
