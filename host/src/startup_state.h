#pragma once
#include <optional>
#include <span>
#include <string>

namespace lumvane {

// Whether the process was started to send one file, and which.
// The flag is true exactly when `path` holds a value.
struct StartupState {
  std::optional<std::string> path;
  bool file_send() const { return path.has_value(); }
};

// How an argument is recognised as the startup file path.
enum class PathRule {
  // Windows: the argument contains ":\" anywhere (a plain substring test).
  windows,
  // Linux: the same, or the argument begins with "/". File managers here pass
  // absolute POSIX paths such as /home/a/doc.txt, which never hold ":\".
  // Options such as --automation match neither test.
  posix,
};

// `arguments` are the process's arguments with the program path first; that
// first one is never taken. The first later argument that the rule accepts is
// returned unchanged; the file is never looked at.
StartupState find_startup_state(std::span<const std::string> arguments, PathRule rule);

// The startup state as the page receives it: [false,null] or [true,"<path>"].
std::string startup_state_json(const StartupState& state);

}  // namespace lumvane
