#include "startup_state.h"

#include <nlohmann/json.hpp>

namespace lumvane {
namespace {

bool is_startup_path(const std::string& arg, PathRule rule) {
  if (arg.find(":\\") != std::string::npos) return true;
  return rule == PathRule::posix && !arg.empty() && arg.front() == '/';
}

}  // namespace

StartupState find_startup_state(std::span<const std::string> arguments, PathRule rule) {
  if (arguments.empty()) return {};
  for (const auto& arg : arguments.subspan(1)) {
    if (is_startup_path(arg, rule)) return {arg};
  }
  return {};
}

std::string startup_state_json(const StartupState& state) {
  nlohmann::json answer = nlohmann::json::array({state.file_send(), nullptr});
  if (state.path) answer[1] = *state.path;
  // Arguments reach here as valid UTF-8; `replace` keeps a stray byte from ever
  // turning into an exception.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumvane
