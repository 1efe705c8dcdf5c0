// Runs one read_file call, as the page makes it, and prints the answer's size:
// for measuring peak memory with /usr/bin/time -v.
#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lumvane_read_file_probe PATH\n", stderr);
    return 2;
  }
  const lumvane::CommandHandler handler({"probe"}, lumvane::PathRule::posix);
  const auto answer = handler.handle("read_file", lumvane::Payload{nlohmann::json{{"path", argv[1]}}});
  std::printf("%s %zu\n", answer->ok ? "answer" : "refused", answer->text.size());
  return 0;
}
