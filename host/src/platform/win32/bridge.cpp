#include <nlohmann/json.hpp>

#include "origin.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

// One relayed call: {"session":s,"id":n,"message":M}.
struct RelayedCall {
  nlohmann::json session;
  nlohmann::json id;
  std::string message;
};

std::optional<RelayedCall> parse_call(const std::string& text) {
  const auto call = nlohmann::json::parse(text, nullptr, false);
  if (!call.is_object() || !call.contains("message") || !call["message"].is_string()) return std::nullopt;
  return RelayedCall{call.value("session", nlohmann::json()), call.value("id", nlohmann::json()),
                     call["message"].get<std::string>()};
}

void send_answer(App& app, const RelayedCall& call, const Answer& answer) {
  // The window and its web view may be gone by the time a slow call ends.
  if (!app.webview) return;
  nlohmann::json reply{{"session", call.session}, {"id", call.id}, {"ok", answer.ok}};
  reply[answer.ok ? "json" : "error"] = answer.text;
  const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  app.webview->PostWebMessageAsString(widen(text).c_str());
}

}  // namespace

HRESULT install_bridge_message_handler(App& app) {
  wv2::EventToken token{};
  return app.webview->add_WebMessageReceived(
      Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>::make(
          [&app](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR raw_text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;  // not a string: no relay sent it
            const auto call = parse_call(narrow(take_co_string(raw_text)));
            if (!call) return S_OK;
            // The sending document's address decides whether the content is local.
            LPWSTR raw_source = nullptr;
            const std::string source = SUCCEEDED(args->get_Source(&raw_source)) ? narrow(take_co_string(raw_source)) : "";
            const Caller caller{app.config.window.label,
                                uri_has_origin(source, kOrigin) ? ContentKind::local : ContentKind::remote};
            app.dispatcher.dispatch(call->message, caller, *app.services,
                                    [&app, call = *call](Answer answer) { send_answer(app, call, answer); });
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace lumvane::win32
