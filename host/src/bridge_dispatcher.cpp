#include "bridge_dispatcher.h"

#include "builtin_operations.h"

namespace lumvane {
namespace {

struct Decoded {
  std::string name;
  Payload payload;
};

std::optional<Decoded> decode(std::string_view message) {
  const auto root = nlohmann::json::parse(message, nullptr, false);
  if (!root.is_object() || !root.contains("cmd") || !root["cmd"].is_string()) return std::nullopt;
  Decoded call{root["cmd"].get<std::string>(), nlohmann::json::object()};
  if (root.contains("bytes")) {
    const auto& bytes = root["bytes"];
    if (!bytes.is_array()) return std::nullopt;
    std::vector<unsigned char> raw;
    raw.reserve(bytes.size());
    for (const auto& b : bytes) {
      if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
      raw.push_back(static_cast<unsigned char>(b.get<unsigned>()));
    }
    call.payload = std::move(raw);
  } else if (root.contains("args")) {
    call.payload = root["args"];
  }
  return call;
}

std::optional<std::string> string_arg(const Payload& payload, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&payload);
  if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) return std::nullopt;
  return (*args)[key].get<std::string>();
}

}  // namespace

BridgeDispatcher::BridgeDispatcher(const PermissionSet& permissions, const CommandHandler& commands)
    : permissions_(permissions), commands_(commands) {}

void BridgeDispatcher::dispatch(std::string_view message, const Caller& caller, HostServices& services,
                                Respond respond) const {
  auto call = decode(message);
  if (!call) {
    respond(Answer::reject("invalid bridge message"));
    return;
  }
  const std::string& name = call->name;

  if (CommandHandler::is_command(name)) {
    // The program's own commands need no grant from local content; from any
    // other content they would need one, and the set holds none.
    if (caller.content != ContentKind::local) {
      respond(Answer::reject(acl_refusal(name)));
      return;
    }
    respond(*commands_.handle(name, call->payload));
    return;
  }
  if (!is_builtin_operation(name)) {
    respond(Answer::reject("Command " + name + " not found"));
    return;
  }
  if (!is_granted(permissions_, name, caller.window_label, caller.content)) {
    respond(Answer::reject(acl_refusal(name)));
    return;
  }
  run_builtin(name, call->payload, caller, services, std::move(respond));
}

void BridgeDispatcher::run_builtin(const std::string& name, const Payload& payload, const Caller& caller,
                                   HostServices& services, Respond respond) const {
  if (name == "opener|open_url") {
    const auto url = string_arg(payload, "url");
    if (!url) {
      respond(Answer::reject("invalid args `url` for command `open_url`: missing or not a string"));
      return;
    }
    if (auto refusal = check_url(permissions_.url_scope, *url, string_arg(payload, "with"))) {
      respond(Answer::reject(*refusal));
      return;
    }
    services.open_url(*url, std::move(respond));
    return;
  }
  if (name == "opener|reveal_item_in_dir") {
    const auto path = string_arg(payload, "path");
    if (!path) {
      respond(Answer::reject("invalid args `path` for command `reveal_item_in_dir`: missing or not a string"));
      return;
    }
    services.reveal_item_in_dir(*path, std::move(respond));
    return;
  }
  if (name == "window|close") {
    // Answer first: the page hears that the host took the request, then the
    // calling window closes as with its close button.
    respond(Answer::resolve("null"));
    services.close_window(caller.window_label);
    return;
  }
  respond(Answer::reject(acl_refusal(name)));
}

}  // namespace lumvane
