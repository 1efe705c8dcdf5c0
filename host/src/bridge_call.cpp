/*
 * Converts a relay's JSON message into a BridgeCall and turns an Answer back into reply text.
 * decode_call parses once, takes "bytes" in preference to "args" as the payload, and keeps every
 * other field as facts. encode_reply puts the echo's fields and the answer's fields together by
 * editing text, not by building a JSON value.
 */
#include "bridge_call.h"

namespace lumvane {
namespace {

std::string dump(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 in strings comes out as U+FFFD instead of making dump
  // throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<unsigned char>> byte_values(const nlohmann::json& bytes) {
  if (!bytes.is_array()) return std::nullopt;
  std::vector<unsigned char> raw;
  raw.reserve(bytes.size());
  for (const auto& b : bytes) {
    // Negative numbers, floating-point numbers and values above 255 each make the whole array
    // invalid.
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
    raw.push_back(static_cast<unsigned char>(b.get<unsigned>()));
  }
  return raw;
}

}  // namespace

std::optional<BridgeCall> decode_call(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value; that is no object, so it is
  // refused on the next line.
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object() || !root.contains("cmd") || !root["cmd"].is_string()) return std::nullopt;
  // The payload stays an empty object when the message has neither "bytes" nor "args".
  BridgeCall call{root["cmd"].get<std::string>(), nlohmann::json::object(), nlohmann::json()};
  // When both keys are present, "bytes" wins and "args" is dropped.
  if (root.contains("bytes")) {
    auto raw = byte_values(root["bytes"]);
    if (!raw) return std::nullopt;
    call.payload = std::move(*raw);
  } else if (root.contains("args")) {
    call.payload = std::move(root["args"]);
  }
  for (const char* key : {"cmd", "args", "bytes"}) root.erase(key);
  call.facts = std::move(root);
  return call;
}

std::string encode_reply(const nlohmann::json& echo, const Answer& answer) {
  // An echo of {"id":3} dumps to {"id":3}; dropping the brace and adding a comma gives
  // {"id":3,"ok":true,"value":42} for value 42. An empty echo leaves "{" (size 1), which gets no
  // comma.
  std::string reply = echo.is_object() && !echo.empty() ? dump(echo) : "{}";
  reply.pop_back();  // the closing brace
  if (reply.size() > 1) reply += ',';
  if (!answer.ok) return reply + "\"ok\":false,\"error\":" + dump(answer.text) + '}';
  if (answer.bytes) return reply + "\"ok\":true,\"bytes\":" + dump(answer.text) + '}';
  // `answer.text` goes in unquoted, so it must already be valid JSON text.
  return reply + "\"ok\":true,\"value\":" + answer.text + '}';
}

}  // namespace lumvane
