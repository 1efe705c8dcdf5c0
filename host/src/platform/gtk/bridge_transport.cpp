#include "gtk_app.h"
#include "origin.h"

namespace lumvane::gtk {
namespace {

// Keeps a call's reply channel alive until the host answers, possibly later
// (URL opening answers when the system has taken the request). Replies are
// made in a script context of the host's own, which outlives every message.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* message_reply, JSCContext* reply_context)
      : reply(webkit_script_message_reply_ref(message_reply)), context(reply_context) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// The calling content is local only when the top frame shows the application
// origin and the calling document says it has that origin. The relay lives in
// the top frame alone, so that is where every call comes from; the document's
// own word covers a remote document whose call arrives after the view has
// begun loading the application's page.
ContentKind calling_content(WebKitWebView* view, const nlohmann::json& facts) {
  const char* uri = webkit_web_view_get_uri(view);
  const auto origin = facts.find("origin");
  const bool local = uri && uri_has_origin(uri, kOrigin) && origin != facts.end() && *origin == kOrigin;
  return local ? ContentKind::local : ContentKind::remote;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& app = *static_cast<App*>(data);
  std::optional<BridgeCall> call;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = decode_call(text);
    g_free(text);
  }
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, app.reply_context);
  const nlohmann::json echo{{"id", call->facts.value("id", nlohmann::json())}};
  const Caller caller{app.config.window.label, calling_content(app.view, call->facts)};
  app.dispatcher.dispatch(*call, caller, *app.services,
                          [pending, echo](Answer answer) { pending->send(encode_reply(echo, answer)); });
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
  const std::string relay = relay_script(app.config, embedded::gtk_channel.text());
  WebKitUserScript* relay_user_script =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay_user_script);
  webkit_user_script_unref(relay_user_script);

  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, kBridgeWorld);
}

}  // namespace lumvane::gtk
