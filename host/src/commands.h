#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "startup_state.h"

namespace lumvane {

// The program's own commands, get_startup_state and read_file.
class CommandHandler {
 public:
  CommandHandler(std::vector<std::string> arguments, PathRule rule);

  static bool is_command(std::string_view name);

  // Answers the call when `name` is one of the commands (compared exactly) and
  // returns nothing; otherwise returns nullopt and leaves the call alone.
  std::optional<Answer> handle(std::string_view name, const Payload& payload) const;

 private:
  Answer read_file(const Payload& payload) const;

  std::vector<std::string> arguments_;
  PathRule rule_;
};

// The detail that follows "invalid args `path` for command `read_file`: ", or
// nothing when `payload` names a path. Exposed for the tests.
std::optional<std::string> read_file_path(const Payload& payload, std::string& path);

}  // namespace lumvane
