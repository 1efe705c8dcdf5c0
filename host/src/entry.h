#pragma once
#include <string>
#include <vector>

#include "shell.h"
#include "startup_state.h"

namespace lumvane {

// The process: builds the configuration on its own thread, then runs the shell.
// Returns the exit code: 0 after the window has closed, 101 for a failed start.
int run_process(std::vector<std::string> arguments, PathRule rule, const ShellOptions& options);

}  // namespace lumvane
