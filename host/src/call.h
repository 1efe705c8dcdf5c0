#pragma once
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumvane {

// What a bridge call carries: a JSON argument value, or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<unsigned char>>;

// The one answer of a call: the answer's JSON text, or a refusal text.
struct Answer {
  bool ok;
  std::string text;

  static Answer resolve(std::string json) { return {true, std::move(json)}; }
  static Answer reject(std::string refusal) { return {false, std::move(refusal)}; }
};

// Settles a call. Called exactly once per call.
using Respond = std::function<void(Answer)>;

}  // namespace lumvane
