/*
 * Checks find_startup_state, which looks at the arguments after the program's own and takes the
 * first one its PathRule accepts as the path to open. file_send() is true exactly when a path was
 * taken. startup_state_json writes that state as a two-element JSON array.
 */
#include <gtest/gtest.h>

#include "command_line.h"
#include "startup_state.h"

namespace lumvane {
namespace {

struct RuleCase {
  std::vector<std::string> args;
  PathRule rule;
  std::optional<std::string> expected;
};

class StartupRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(StartupRuleTest, FindsTheFirstMatchingArgumentAfterTheProgram) {
  const auto state = find_startup_state(GetParam().args, GetParam().rule);
  EXPECT_EQ(state.path, GetParam().expected);
  EXPECT_EQ(state.file_send(), GetParam().expected.has_value());
}

const auto W = PathRule::windows;
const auto P = PathRule::posix;

// Under the Windows rule, every accepted argument holds a colon followed by a backslash, and no
// rejected one does. Forward slashes, UNC paths and relative paths fail, and the argument comes
// back untrimmed.
INSTANTIATE_TEST_SUITE_P(
    Windows, StartupRuleTest,
    testing::Values(
        RuleCase{{}, W, std::nullopt},
        RuleCase{{R"(C:\Program Files\lumvane.exe)"}, W, std::nullopt},  // the program path is never taken
        RuleCase{{"prog", R"(C:\Users\a\doc.txt)"}, W, R"(C:\Users\a\doc.txt)"},
        RuleCase{{"prog", "--x", R"(D:\a.txt)", R"(E:\b.txt)"}, W, R"(D:\a.txt)"},
        RuleCase{{"prog", "C:/a.txt"}, W, std::nullopt},
        RuleCase{{"prog", R"(\\server\share\a.txt)"}, W, std::nullopt},
        RuleCase{{"prog", R"(docs\a.txt)"}, W, std::nullopt},
        RuleCase{{"prog", R"(abc:\def)"}, W, R"(abc:\def)"},
        RuleCase{{"prog", R"(:\)"}, W, R"(:\)"},
        RuleCase{{"prog", " C:\\a b.txt "}, W, " C:\\a b.txt "},  // unchanged, not trimmed
        RuleCase{{"prog", "/home/a/doc.txt"}, W, std::nullopt}));

// The POSIX rule takes an argument that starts with '/', and also the Windows drive form. It skips
// options such as --automation and relative or '~' paths.
INSTANTIATE_TEST_SUITE_P(
    Posix, StartupRuleTest,
    testing::Values(
        RuleCase{{"/usr/bin/lumvane"}, P, std::nullopt},
        RuleCase{{"/usr/bin/lumvane", "/home/a/doc.txt"}, P, "/home/a/doc.txt"},
        RuleCase{{"prog", "--automation", "/tmp/x y.txt"}, P, "/tmp/x y.txt"},
        RuleCase{{"prog", "--automation"}, P, std::nullopt},
        RuleCase{{"prog", "docs/a.txt", R"(C:\a\b.txt)", "/tmp/b"}, P, R"(C:\a\b.txt)"},
        RuleCase{{"prog", "./a", "~/a"}, P, std::nullopt}));

// The quotes group the spaced path into one argument and are removed from it.
TEST(StartupRule, QuotedWindowsPathWithSpacesIsOneArgument) {
  const auto args = split_windows_command_line(R"("C:\L\lumvane.exe" "C:\My Files\a b.txt")");
  EXPECT_EQ(find_startup_state(args, W).path, R"(C:\My Files\a b.txt)");
}

struct JsonCase {
  std::optional<std::string> path;
  std::string json;
};

class StartupJsonTest : public testing::TestWithParam<JsonCase> {};

TEST_P(StartupJsonTest, WritesTheTwoElementArray) {
  EXPECT_EQ(startup_state_json(StartupState{GetParam().path}), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupJsonTest,
    testing::Values(JsonCase{std::nullopt, "[false,null]"},
                    JsonCase{R"(C:\Users\a\doc.txt)", R"([true,"C:\\Users\\a\\doc.txt"])"},
                    JsonCase{"/tmp/x y.txt", R"([true,"/tmp/x y.txt"])"},
                    JsonCase{std::string("a\"\b\f\n\r\t\x01\x1f"), R"([true,"a\"\b\f\n\r\t\u0001\u001f"])"},
                    JsonCase{"C:\\\xE6\x97\xA5\xE6\x9C\xAC.txt", "[true,\"C:\\\\\xE6\x97\xA5\xE6\x9C\xAC.txt\"]"},
                    // A stray byte never throws; it is replaced.
                    JsonCase{"/a\xFF", "[true,\"/a\xEF\xBF\xBD\"]"}));

}  // namespace
}  // namespace lumvane
