#pragma once
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app_config.h"
#include "bridge_dispatcher.h"

// The interface each platform backend implements (GTK + WebKitGTK here,
// Win32 + WebView2 later). No platform type crosses it.
namespace lumvane {

struct ShellOptions {
  // Started for WebDriver: allow automation and hand the session the window's view.
  bool automation = false;
  // The file the process was started to send, if any.
  std::optional<std::string> startup_file;
};

// A failure to start the shell before its event loop takes over.
struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates the window with its web view, serves the assets under the
// application origin, registers the bridge scripts, carries bridge messages to
// `dispatcher` and runs the event loop until the window has closed. Returns
// the exit code; throws ShellError when the start fails.
int run_shell(const AppConfig& config, const BridgeDispatcher& dispatcher, const ShellOptions& options);

// Runs `job` on a thread of its own named `name` with a stack of `stack_bytes`
// and waits for it. Returns the system's description when the thread cannot
// be created.
std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         const std::function<void()>& job);

}  // namespace lumvane
