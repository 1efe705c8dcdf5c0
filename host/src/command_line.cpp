#include "command_line.h"

namespace lumvane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program name has its own rule: every double quote toggles quoting and
// is dropped, backslashes are always literal, and a blank outside quotes ends it.
std::size_t take_program_name(std::string_view line, std::string& out) {
  std::size_t i = 0;
  bool in_quotes = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (is_blank(c) && !in_quotes) break;
    out.push_back(c);
  }
  return i;
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;

  std::string program;
  std::size_t i = take_program_name(line, program);
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;

    std::string arg;
    bool in_quotes = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          // 2n backslashes + quote: n backslashes, the quote is a delimiter;
          // 2n+1 backslashes + quote: n backslashes and a literal quote.
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, "" is one literal quote and the quoting goes on.
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          in_quotes = !in_quotes;
          ++i;
        }
        continue;
      }
      if (is_blank(c) && !in_quotes) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace lumvane
