// Linux entry: arguments are bytes here; each is made valid UTF-8 (invalid
// sequences become U+FFFD) so the startup-state rule always gets text.
#include <glib.h>

#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  lumvane::ShellOptions options;
  for (int i = 0; i < argc; ++i) {
    char* valid = g_utf8_make_valid(argv[i], -1);
    arguments.emplace_back(valid);
    g_free(valid);
    // WebDriver starts the program with this; it is no file path for either rule.
    if (i > 0 && arguments.back() == "--automation") options.automation = true;
  }
  return lumvane::run_process(std::move(arguments), lumvane::PathRule::posix, options);
}
