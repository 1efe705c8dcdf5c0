#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands.h"

namespace lumvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHead = "invalid args `path` for command `read_file`: ";

class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumvane-commands-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  Answer read(const json& args) const { return *handler_.handle("read_file", Payload{args}); }

  fs::path dir_;
  CommandHandler handler_{{"prog"}, PathRule::posix};
};

TEST_F(CommandsTest, ReadFileAnswersTheBytes) {
  const auto answer = read({{"path", write("three", std::string("\x00\x0a\xff", 3))}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[0,10,255]");
  EXPECT_EQ(read({{"path", write("hi", "hi")}}).text, "[104,105]");
}

TEST_F(CommandsTest, UnreadablePathsAnswerAnEmptyArray) {
  for (const std::string path : {write("empty", ""), (dir_ / "missing").string(), dir_.string(), std::string(),
                                 write("nul", "x") + std::string("\0", 1) + "suffix"}) {
    const auto answer = read({{"path", path}});
    EXPECT_TRUE(answer.ok) << path;
    EXPECT_EQ(answer.text, "[]") << path;
  }
}

TEST_F(CommandsTest, RelativePathsCountFromTheWorkingDirectory) {
  const auto saved = fs::current_path();
  write("relative.txt", "ok");
  fs::current_path(dir_);
  const auto answer = read({{"path", "relative.txt"}});
  fs::current_path(saved);
  EXPECT_EQ(answer.text, "[111,107]");
}

struct RefusalCase {
  json args;
  std::string detail;
};

class ReadFileRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReadFileRefusalTest, RefusesWithTheArgumentText) {
  const CommandHandler handler({"prog"}, PathRule::posix);
  const auto answer = *handler.handle("read_file", Payload{GetParam().args});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, kHead + GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFileRefusalTest,
    testing::Values(RefusalCase{json::object(), "command read_file missing required key path"},
                    RefusalCase{json::array({"a"}), "command read_file missing required key path"},
                    RefusalCase{json("/a"), "command read_file missing required key path"},
                    RefusalCase{{{"Path", "/a"}}, "command read_file missing required key path"},
                    RefusalCase{{{"path", 5}}, "invalid type: integer `5`, expected a string"},
                    RefusalCase{{{"path", -5}}, "invalid type: integer `-5`, expected a string"},
                    RefusalCase{{{"path", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
                    RefusalCase{{{"path", true}}, "invalid type: boolean `true`, expected a string"},
                    RefusalCase{{{"path", nullptr}}, "invalid type: null, expected a string"},
                    RefusalCase{{{"path", json::array()}}, "invalid type: sequence, expected a string"},
                    RefusalCase{{{"path", json::object()}}, "invalid type: map, expected a string"}));

TEST(ReadFileBytesPayload, IsRefused) {
  const CommandHandler handler({"prog"}, PathRule::posix);
  const auto answer = *handler.handle("read_file", Payload{std::vector<unsigned char>{1, 2}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            std::string(kHead) + "command read_file expected a value for key path but the IPC call used a bytes payload");
}

TEST(GetStartupState, IgnoresItsArgumentAndAnswersTheSameEachTime) {
  const CommandHandler handler({"prog", "--automation", R"(C:\a\b.txt)"}, PathRule::posix);
  const auto first = *handler.handle("get_startup_state", Payload{json::object()});
  const auto second = *handler.handle("get_startup_state", Payload{json{{"path", 1}}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, R"([true,"C:\\a\\b.txt"])");
  EXPECT_EQ(second.text, first.text);

  const CommandHandler plain({"prog"}, PathRule::posix);
  EXPECT_EQ(plain.handle("get_startup_state", Payload{json::object()})->text, "[false,null]");
}

TEST(CommandNames, AreComparedExactly) {
  const CommandHandler handler({"prog"}, PathRule::posix);
  for (const char* name : {"Read_File", "read_file ", "GET_STARTUP_STATE", "", "readfile"}) {
    EXPECT_FALSE(handler.handle(name, Payload{json::object()}).has_value()) << name;
    EXPECT_FALSE(CommandHandler::is_command(name)) << name;
  }
}

}  // namespace
}  // namespace lumvane
