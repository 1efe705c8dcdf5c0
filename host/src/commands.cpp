/*
 * Implements the program's two commands. get_startup_state works out the state again from the
 * stored arguments each time. read_file checks the payload's "path", opens it as a regular file,
 * and offers it through FileOffers, so the page fetches the bytes once at a returned path.
 * read_file_path produces the detail text that follows kReadFileArgsHead.
 */
#include "commands.h"

#include "file_reader.h"

namespace lumvane {
namespace {

// Every argument refusal from read_file is this head followed by read_file_path's detail.
constexpr std::string_view kReadFileArgsHead = "invalid args `path` for command `read_file`: ";

// The JSON reader's short description of a value that is not a string.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      // The remaining types fall back to type_name; strings never get here, because only
      // non-string values are described.
      return value.type_name();
  }
}

}  // namespace

std::optional<std::string> read_file_path(const Payload& payload, std::string& path) {
  if (std::holds_alternative<std::vector<unsigned char>>(payload)) {
    // A raw-bytes payload is refused before any JSON is looked at.
    return "command read_file expected a value for key path but the IPC call used a bytes payload";
  }
  const auto& args = std::get<nlohmann::json>(payload);
  // Arguments that are not an object, such as an array or null, get the same "missing required
  // key" text as an object without "path".
  if (!args.is_object() || !args.contains("path")) {
    return "command read_file missing required key path";
  }
  const auto& value = args.at("path");
  // For {"path":5} the detail is "invalid type: integer `5`, expected a string".
  if (!value.is_string()) return "invalid type: " + describe(value) + ", expected a string";
  path = value.get<std::string>();
  return std::nullopt;
}

CommandHandler::CommandHandler(std::vector<std::string> arguments, PathRule rule, FileOffers& offers)
    : arguments_(std::move(arguments)), rule_(rule), offers_(offers) {}

Answer CommandHandler::get_startup_state() const {
  // The payload is not consulted, so any arguments the page passes have no effect.
  return Answer::resolve(startup_state_json(find_startup_state(arguments_, rule_)));
}

Answer CommandHandler::read_file(const Payload& payload) const {
  std::string path;
  if (auto detail = read_file_path(payload, path)) {
    return Answer::reject(std::string(kReadFileArgsHead) + *detail);
  }
  auto opened = open_regular_file(path);
  // The answer's text is the offer path the page fetches, not the file's bytes.
  if (auto* file = std::get_if<OpenedFile>(&opened)) return Answer::bytes_at(offers_.offer(std::move(*file)));
  // A file that cannot be read is answered as empty, as it always was; what
  // is no regular file might never end and is refused.
  if (std::get<OpenFailure>(opened) == OpenFailure::unreadable) return Answer::bytes_at("");
  return Answer::reject("command read_file refused " + path + ": not a regular file");
}

}  // namespace lumvane
