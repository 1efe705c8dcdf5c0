#include <gtest/gtest.h>

#include "command_line.h"

namespace lumvane {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsLikeTheCRuntime) {
  EXPECT_EQ(split_windows_command_line(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(
        SplitCase{"", {}},
        SplitCase{"prog.exe", {"prog.exe"}},
        SplitCase{"prog.exe  a\t b ", {"prog.exe", "a", "b"}},
        SplitCase{R"(prog "C:\My Files\a b.txt")", {"prog", R"(C:\My Files\a b.txt)"}},
        SplitCase{R"(prog a"b c"d)", {"prog", "ab cd"}},
        SplitCase{R"(prog "")", {"prog", ""}},
        // Backslashes are literal unless a quote follows.
        SplitCase{R"(prog C:\a\b \\server\share)", {"prog", R"(C:\a\b)", R"(\\server\share)"}},
        SplitCase{R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},     // 2n: n, quote delimits
        SplitCase{R"(prog a\\\"b)", {"prog", R"(a\"b)"}},          // 2n+1: n and a literal quote
        SplitCase{R"(prog \"x\")", {"prog", R"("x")"}},
        SplitCase{R"(prog "C:\dir\\" next)", {"prog", R"(C:\dir\)", "next"}},
        // "" inside quotes is a literal quote and quoting goes on.
        SplitCase{R"(prog "a""b c")", {"prog", R"(a"b c)"}},
        SplitCase{R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
        // The program name: quotes toggle and are dropped, backslashes are literal.
        SplitCase{R"("C:\Program Files\L\lumvane.exe" x)", {R"(C:\Program Files\L\lumvane.exe)", "x"}},
        SplitCase{R"(C:\dir\"odd x)", {R"(C:\dir\odd x)"}},
        SplitCase{R"("C:\a\"b c)", {R"(C:\a\b)", "c"}},
        SplitCase{"\"prog\"tail x", {"progtail", "x"}},
        SplitCase{"prog \xE6\x97\xA5\xE6\x9C\xAC \"\xC3\xA9 t\"", {"prog", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xA9 t"}}));

}  // namespace
}  // namespace lumvane
