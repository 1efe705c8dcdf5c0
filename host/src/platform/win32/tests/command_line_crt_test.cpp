// The splitter against the C runtime's own parsing: the probe program prints
// its __wargv for each command line of the table.
#include <gtest/gtest.h>

#include <sstream>

#include "command_line.h"
#include "platform/win32/tests/process.h"
#include "platform/win32/text.h"

namespace lumvane {
namespace {

std::vector<std::string> runtime_split(const std::wstring& command_line) {
  testing::Started probe;
  EXPECT_TRUE(testing::start(testing::windows_path(LUMVANE_ARGV_PROBE), command_line, probe));
  const std::string output = testing::read_all(probe.out_read);
  WaitForSingleObject(probe.info.hProcess, 30000);

  std::vector<std::string> arguments;
  std::istringstream lines(output);
  std::string hex;
  while (std::getline(lines, hex)) {
    if (!hex.empty() && hex.back() == '\r') hex.pop_back();
    std::string argument;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      argument.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    arguments.push_back(argument);
  }
  return arguments;
}

class CommandLineAgainstRuntime : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(CommandLineAgainstRuntime, SplitsAsTheCRuntimeDoes) {
  const std::wstring line = GetParam();
  const auto expected = runtime_split(line);
  ASSERT_FALSE(expected.empty()) << "the probe printed nothing";
  EXPECT_EQ(split_windows_command_line(win32::narrow(line)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineAgainstRuntime,
    ::testing::Values(
        L"prog",                                                // the program name alone
        L"prog a  b   c",                                       // runs of blanks
        L"prog\ta\t\"b c\"\td",                                 // tabs separate too
        L"prog  ",                                              // trailing blanks make no argument
        L"prog \"C:\\My Files\\a b.txt\"",                      // quoted path with spaces
        L"prog \"\"",                                           // an empty quoted argument
        L"prog a\\\\b c\\d",                                    // backslashes not before a quote
        L"prog a\\\"b",                                         // 1 backslash + quote: literal quote
        L"prog a\\\\\"b c\"",                                   // 2 backslashes + quote: one backslash, quoting
        L"prog a\\\\\\\"b",                                     // 3 backslashes + quote
        L"prog \"a\\\\\" b",                                    // backslashes ending a quoted argument
        L"prog \"a\"\"b\" c",                                   // "" inside quotes
        L"prog \"\"\"\" x",                                     // quotes only
        L"prog \"unterminated quote",                           // quoting runs to the end
        L"prog x\"y z\"w",                                      // quotes in the middle of an argument
        L"\"C:\\Program Files\\app.exe\" --x D:\\a.txt",        // quoted program name
        L"C:\\a\"b c\"d.exe x",                                  // program name: quotes group blanks
        L"prog abc:\\def :\\ \\\\server\\share",                // the startup-path candidates
        L"prog \"na\u00efve \u00fcn\u00efc\u00f6d\u00e9\" \u65e5\u672c \U0001F600"));  // beyond ASCII

// A UTF-16 command line may hold unpaired surrogates; each becomes U+FFFD and
// the argument stays whole, so the startup path is still found.
TEST(CommandLineText, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::wstring line = std::wstring(L"prog C:\\a") + wchar_t(0xD800) + L".txt x" + wchar_t(0xDC00);
  EXPECT_EQ(split_windows_command_line(win32::narrow(line)),
            (std::vector<std::string>{"prog", "C:\\a\xEF\xBF\xBD.txt", "x\xEF\xBF\xBD"}));
}

// Microsoft's C runtimes take the program name by a rule of its own: quotes
// toggle, backslashes are always literal. Wine's runtime splits it by the
// argument rules instead, so these lines are checked against the documented
// result. The startup rule drops the program name either way.
struct ProgramNameCase {
  const char* line;
  std::vector<std::string> expected;
};

TEST(CommandLineProgramName, BackslashesBeforeQuotesStayLiteral) {
  const ProgramNameCase cases[] = {
      {R"(C:\dir\"x y"\p.exe z)", {R"(C:\dir\x y\p.exe)", "z"}},
      {R"("C:\a b\\"rest of" name arg)", {R"(C:\a b\\rest)", "of name arg"}},
      {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(split_windows_command_line(item.line), item.expected) << item.line;
  }
}

}  // namespace
}  // namespace lumvane
