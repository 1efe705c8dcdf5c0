#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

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
  Answer read(const json& args) const { return handler_.read_file(Payload{args}); }
  // The bytes behind an answer, as the page's fetch would get them.
  std::string served(const Answer& answer) {
    EXPECT_TRUE(answer.ok && answer.bytes) << answer.text;
    if (answer.text.empty()) return "<none>";
    auto file = offers_.take(answer.text);
    if (!file) return "<not offered>";
    EXPECT_FALSE(offers_.take(answer.text).has_value()) << "served twice";
    std::string bytes;
    char buffer[4096];
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(file->release());
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(handle);
#else
    const int fd = static_cast<int>(file->release());
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
#endif
    return bytes;
  }

  fs::path dir_;
  FileOffers offers_;
  CommandHandler handler_{{"prog"}, PathRule::posix, offers_};
};

TEST_F(CommandsTest, ReadFileOffersTheBytesOnce) {
  EXPECT_EQ(served(read({{"path", write("three", std::string("\x00\x0a\xff", 3))}})), std::string("\x00\x0a\xff", 3));
  EXPECT_EQ(served(read({{"path", write("hi", "hi")}})), "hi");
  EXPECT_EQ(served(read({{"path", write("empty", "")}})), "");
}

TEST_F(CommandsTest, UnreadablePathsAnswerNoBytes) {
  for (const std::string& path : {(dir_ / "missing").string(), dir_.string(), std::string(),
                                 write("nul", "x") + std::string("\0", 1) + "suffix"}) {
    EXPECT_EQ(served(read({{"path", path}})), "<none>") << path;
  }
}

#ifndef _WIN32  // the Windows reader's own tests cover pipes and devices there
TEST_F(CommandsTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const auto fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    const auto answer = read({{"path", path}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.text, "command read_file refused " + path + ": not a regular file");
  }
}
#endif

TEST_F(CommandsTest, UnfetchedOffersAreClosedOnceManyNewerWait) {
  const auto path = write("a", "a");
  // Offers of their own, closed before the folder goes (Windows keeps open files).
  FileOffers offers;
  const CommandHandler handler({"prog"}, PathRule::posix, offers);
  const auto first = handler.read_file(Payload{json{{"path", path}}});
  const auto second = handler.read_file(Payload{json{{"path", path}}});
  EXPECT_NE(first.text, second.text);
  for (std::size_t i = 1; i < FileOffers::kMaxWaiting; ++i) handler.read_file(Payload{json{{"path", path}}});
  EXPECT_FALSE(offers.take(first.text).has_value());
  EXPECT_TRUE(offers.take(second.text).has_value());
}

TEST_F(CommandsTest, RelativePathsCountFromTheWorkingDirectory) {
  const auto saved = fs::current_path();
  write("relative.txt", "ok");
  fs::current_path(dir_);
  const auto answer = read({{"path", "relative.txt"}});
  fs::current_path(saved);
  EXPECT_EQ(served(answer), "ok");
}

struct RefusalCase {
  json args;
  std::string detail;
};

class ReadFileRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReadFileRefusalTest, RefusesWithTheArgumentText) {
  FileOffers offers;
  const CommandHandler handler({"prog"}, PathRule::posix, offers);
  const auto answer = handler.read_file(Payload{GetParam().args});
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
  FileOffers offers;
  const CommandHandler handler({"prog"}, PathRule::posix, offers);
  const auto answer = handler.read_file(Payload{std::vector<unsigned char>{1, 2}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            std::string(kHead) + "command read_file expected a value for key path but the IPC call used a bytes payload");
}

TEST(GetStartupState, IgnoresItsArgumentAndAnswersTheSameEachTime) {
  FileOffers offers;
  const CommandHandler handler({"prog", "--automation", R"(C:\a\b.txt)"}, PathRule::posix, offers);
  const auto first = handler.get_startup_state();
  const auto second = handler.get_startup_state();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, R"([true,"C:\\a\\b.txt"])");
  EXPECT_EQ(second.text, first.text);

  const CommandHandler plain({"prog"}, PathRule::posix, offers);
  EXPECT_EQ(plain.get_startup_state().text, "[false,null]");
}

}  // namespace
}  // namespace lumvane
