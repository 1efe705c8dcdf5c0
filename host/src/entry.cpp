#include "entry.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace lumvane {
namespace {

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

}  // namespace

int run_process(std::vector<std::string> arguments, PathRule rule, const ShellOptions& options) {
  ShellOptions shell_options = options;
  shell_options.startup_file = find_startup_state(arguments, rule).path;
  FileOffers offers;
  const CommandHandler commands(std::move(arguments), rule, offers);

  // The configuration is one large value; it is built on a thread with a
  // generous stack so its size never depends on the main thread's.
  std::optional<AppConfig> config;
  bool build_failed = false;
  const auto thread_error = run_on_thread("app-config", kConfigStackBytes, [&] {
    try {
      config = build_app_config();
    } catch (...) {
      build_failed = true;
    }
  });
  if (thread_error) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread_error->c_str());
    return kFailedStart;
  }
  if (build_failed || !config) {
    std::fputs("the generated application configuration failed during its creation\n", stderr);
    return kFailedStart;
  }

  const BridgeDispatcher dispatcher(operation_table(commands, config->url_scope), offers);
  try {
    return run_shell(*config, dispatcher, shell_options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "error: %s\n", failure.what());
    return kFailedStart;
  }
}

}  // namespace lumvane
