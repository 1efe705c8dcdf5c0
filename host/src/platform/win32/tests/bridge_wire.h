#pragma once
// The bridge's messages on WebView2's channel, as the relay posts a call and
// the host answers it. The only place the tests know their shape.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumvane::testing {

// The relay's message for one call made by the document of `session`.
inline std::string relayed_call(const std::string& session, int id, const std::string& command,
                                const nlohmann::json& args) {
  const nlohmann::json message{{"cmd", command}, {"args", args}};
  return nlohmann::json{{"session", session}, {"id", id}, {"message", message.dump()}}.dump();
}

struct WireAnswer {
  std::string session;  // the calling document's
  int id = 0;
  bool ok = false;
  nlohmann::json value;  // the resolved value
  std::string refusal;   // the rejection's text
};

// The host's answer as the relay reads it; nothing when it is none.
inline std::optional<WireAnswer> read_answer(const std::string& text) {
  const auto reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_object() || !reply.contains("ok")) return std::nullopt;
  WireAnswer answer{reply.value("session", ""), reply.value("id", 0), reply.value("ok", false), {}, {}};
  if (answer.ok) {
    answer.value = nlohmann::json::parse(reply.value("json", ""), nullptr, false);
  } else {
    answer.refusal = reply.value("error", "");
  }
  return answer;
}

// The bytes of a resolved read_file.
inline std::vector<int> read_file_bytes(const WireAnswer& answer) {
  return answer.value.is_array() ? answer.value.get<std::vector<int>>() : std::vector<int>{};
}

}  // namespace lumvane::testing
