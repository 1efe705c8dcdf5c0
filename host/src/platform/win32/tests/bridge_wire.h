#pragma once
// The bridge's messages on WebView2's channel, as the relay posts a call and
// the host answers it. The only place the tests know their shape.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumvane::testing {

// The relay's message for one call made by the document of `session`: the
// transport's call with the relay's session beside its fields.
inline std::string relayed_call(const std::string& session, int id, const std::string& command,
                                const nlohmann::json& args) {
  return nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}, {"session", session}}.dump();
}

// The field of an answer naming the path the page fetches the bytes from.
inline constexpr char kBytesField[] = "bytes";

struct WireAnswer {
  std::string session;  // the calling document's
  int id = 0;
  bool ok = false;
  nlohmann::json value;    // the resolved value
  std::string bytes_path;  // for resolved bytes: the path serving them
  std::string refusal;     // the rejection's text
};

// The host's answer as the relay reads it; nothing when it is none.
inline std::optional<WireAnswer> read_answer(const std::string& text) {
  const auto reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_object() || !reply.contains("ok")) return std::nullopt;
  WireAnswer answer{reply.value("session", ""), reply.value("id", 0), reply.value("ok", false), {}, {}, {}};
  if (!answer.ok) {
    answer.refusal = reply.value("error", "");
  } else if (reply.contains(kBytesField)) {
    answer.bytes_path = reply.value(kBytesField, "");
  } else {
    answer.value = reply.value("value", nlohmann::json());
  }
  return answer;
}

}  // namespace lumvane::testing
