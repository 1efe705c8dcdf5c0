#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace lumvane {

// What a bridge call carries: a JSON argument value, or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<unsigned char>>;

// The one answer of a call: a JSON value, bytes the page fetches once from
// the application origin, or a refusal text.
struct Answer {
  bool ok;
  std::string text;    // the value's JSON text, the bytes' path, or the refusal
  bool bytes = false;  // `text` is the path of the bytes ("" for none)

  static Answer resolve(std::string json) { return {true, std::move(json)}; }
  static Answer bytes_at(std::string path) { return {true, std::move(path), true}; }
  static Answer reject(std::string refusal) { return {false, std::move(refusal)}; }
};

// Settles a call. Called exactly once per call.
using Respond = std::function<void(Answer)>;

}  // namespace lumvane
