/*
 * Tests CommandHandler's read_file and get_startup_state against real files in a scratch folder. A
 * successful read answers with a key into FileOffers. served takes that offer, checks that it
 * cannot be taken again, and reads the released handle to its end. Refusals are compared as full
 * texts, with kHead leading every argument error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "commands.h"

namespace lumvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every argument refusal begins with this text; the cases below give only the part that follows
// it.
constexpr const char* kHead = "invalid args `path` for command `read_file`: ";

// What is left to read of a released file handle, which is then closed: a
// file descriptor, or a Win32 HANDLE on Windows.
std::string read_rest(std::intptr_t handle) {
  std::string bytes;
  char buffer[4096];
#ifdef _WIN32
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  // Reads until ReadFile fails or returns zero bytes at the end, then closes the handle, which the
  // caller gives up.
  for (DWORD got = 0; ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0;) bytes.append(buffer, got);
  CloseHandle(file);
#else
  const int fd = static_cast<int>(handle);
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
#endif
  return bytes;
}

// A fresh folder, removed with its files when it goes.
struct ScratchFolder {
  // The process id in the name keeps test processes that run at the same time from sharing a
  // folder.
  fs::path path = fs::temp_directory_path() / ("lumvane-commands-" + std::to_string(::getpid()));
  ScratchFolder() { fs::create_directories(path); }
  ~ScratchFolder() {
    std::error_code error;
    // The error_code overload reports a failed removal through EXPECT instead of throwing from a
    // destructor.
    fs::remove_all(path, error);
    EXPECT_FALSE(error) << path << ": " << error.message();
  }
};

class CommandsTest : public testing::Test {
 protected:

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  Answer read(const json& args) const { return handler_.read_file(Payload{args}); }
  // The bytes behind an answer, as the page's fetch would get them.
  std::string served(const Answer& answer) {
    EXPECT_TRUE(answer.ok && answer.bytes) << answer.text;
    // An empty answer text means nothing was offered, as for a file that could not be opened.
    if (answer.text.empty()) return "<none>";
    auto file = offers_.take(answer.text);
    if (!file) return "<not offered>";
    // Offers are taken once, so a second take with the same key must find nothing.
    EXPECT_FALSE(offers_.take(answer.text).has_value()) << "served twice";
    return read_rest(file->release());
  }

  // Declared first, so removed after the offers that may hold its files open
  // (Windows removes no folder while one of its files is open).
  ScratchFolder folder_;
  const fs::path dir_ = folder_.path;
  FileOffers offers_;
  CommandHandler handler_{{"prog"}, PathRule::posix, offers_};
};

TEST_F(CommandsTest, ReadFileOffersTheBytesOnce) {
  // The explicit lengths keep the zero byte inside the strings; an empty file still yields an
  // offer.
  EXPECT_EQ(served(read({{"path", write("three", std::string("\x00\x0a\xff", 3))}})), std::string("\x00\x0a\xff", 3));
  EXPECT_EQ(served(read({{"path", write("hi", "hi")}})), "hi");
  EXPECT_EQ(served(read({{"path", write("empty", "")}})), "");
}

TEST_F(CommandsTest, UnreadablePathsAnswerNoBytes) {
  // A missing file, a directory, an empty path and a path with an embedded NUL each resolve with
  // no offer rather than failing.
  for (const std::string& path : {(dir_ / "missing").string(), dir_.string(), std::string(),
                                 write("nul", "x") + std::string("\0", 1) + "suffix"}) {
    EXPECT_EQ(served(read({{"path", path}})), "<none>") << path;
  }
}

TEST_F(CommandsTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
#ifdef _WIN32
  // A device; pipes with a waiting server are in the Windows backend's tests.
  const std::vector<std::string> paths = {"NUL"};
#else
  const auto fifo = (dir_ / "fifo").string();
  // A FIFO with no writer would block an open for reading, so the refusal must come without that
  // wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never ends and /dev/null is a device, and both are refused in the same way as the
  // FIFO.
  const std::vector<std::string> paths = {fifo, "/dev/zero", "/dev/null"};
#endif
  for (const std::string& path : paths) {
    const auto answer = read({{"path", path}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.text, "command read_file refused " + path + ": not a regular file");
  }
}

TEST_F(CommandsTest, UnfetchedOffersAreClosedOnceManyNewerWait) {
  const auto path = write("a", "a");
  const auto first = read({{"path", path}});
  // Once kMaxWaiting newer offers are waiting, the first offer is dropped, so its key no longer
  // takes.
  for (std::size_t i = 0; i < FileOffers::kMaxWaiting; ++i) read({{"path", path}});
  EXPECT_FALSE(offers_.take(first.text).has_value());
}

TEST_F(CommandsTest, RelativePathsCountFromTheWorkingDirectory) {
  const auto saved = fs::current_path();
  write("relative.txt", "ok");
  // The working directory is restored before any assertion, so a failure cannot leave it changed
  // for later tests; the file was already opened during the read.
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

// Arguments that are not an object, or whose key differs in case, count as a missing path, while a
// path of another JSON type is refused with a text naming that type and its value.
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
  // A bytes payload carries no keys, so read_file refuses it with a text of its own.
  const auto answer = handler.read_file(Payload{std::vector<unsigned char>{1, 2}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            std::string(kHead) + "command read_file expected a value for key path but the IPC call used a bytes payload");
}

TEST(GetStartupState, IgnoresItsArgumentAndAnswersTheSameEachTime) {
  FileOffers offers;
  // Under PathRule::posix the ":\" test still accepts a Windows path and --automation is skipped;
  // the JSON escapes each backslash.
  const CommandHandler handler({"prog", "--automation", R"(C:\a\b.txt)"}, PathRule::posix, offers);
  const auto first = handler.get_startup_state();
  const auto second = handler.get_startup_state();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, R"([true,"C:\\a\\b.txt"])");
  EXPECT_EQ(second.text, first.text);

  // With only the program path there is no startup file.
  const CommandHandler plain({"prog"}, PathRule::posix, offers);
  EXPECT_EQ(plain.get_startup_state().text, "[false,null]");
}

}  // namespace
}  // namespace lumvane
