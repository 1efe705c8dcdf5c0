#include <gtest/gtest.h>

#include "bridge_dispatcher.h"

namespace lumvane {
namespace {

// Records what reached the platform; the real one is exercised by the window tests.
class RecordingServices : public HostServices {
 public:
  void open_url(const std::string& url, Respond done) override {
    opened.push_back(url);
    done(Answer::resolve("null"));
  }
  void reveal_item_in_dir(const std::string& path, Respond done) override {
    revealed.push_back(path);
    done(Answer::resolve("null"));
  }
  void close_window(const std::string& label) override { closed.push_back(label); }

  std::vector<std::string> opened, revealed, closed;
};

class DispatcherTest : public testing::Test {
 protected:
  Answer call(const std::string& message, ContentKind content = ContentKind::local) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(message, Caller{"main", content}, services_, [&](Answer a) { answers.push_back(a); });
    EXPECT_EQ(answers.size(), 1u) << message;  // every call settles exactly once
    return answers.empty() ? Answer::reject("<none>") : answers.front();
  }

  PermissionSet permissions_ = default_permission_set();
  CommandHandler commands_{{"prog", "/tmp/x y.txt"}, PathRule::posix};
  BridgeDispatcher dispatcher_{permissions_, commands_};
  RecordingServices services_;
};

struct RefusedCase {
  std::string message;
  ContentKind content;
  std::string refusal;
};

class DispatcherRefusalTest : public DispatcherTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(DispatcherRefusalTest, RefusesBeforeAnythingRuns) {
  const auto answer = call(GetParam().message, GetParam().content);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, GetParam().refusal);
  EXPECT_TRUE(services_.opened.empty());
  EXPECT_TRUE(services_.closed.empty());
}

const auto L = ContentKind::local;
const auto R = ContentKind::remote;

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherRefusalTest,
    testing::Values(
        RefusedCase{R"({"cmd":"Read_File","args":{}})", L, "Command Read_File not found"},
        RefusedCase{R"({"cmd":"nope|nothing","args":{}})", L, "Command nope|nothing not found"},
        RefusedCase{R"({"cmd":"app|name","args":{}})", L, "Command app|name not allowed by ACL"},
        RefusedCase{R"({"cmd":"event|listen","args":{"event":"x"}})", L, "Command event|listen not allowed by ACL"},
        RefusedCase{R"({"cmd":"webview|create_webview","args":{}})", L,
                    "Command webview|create_webview not allowed by ACL"},
        // Remote content may run nothing, not even the program's own commands.
        RefusedCase{R"({"cmd":"get_startup_state","args":{}})", R, "Command get_startup_state not allowed by ACL"},
        RefusedCase{R"({"cmd":"read_file","args":{"path":"/etc/hostname"}})", R,
                    "Command read_file not allowed by ACL"},
        RefusedCase{R"({"cmd":"window|close","args":{"label":"main"}})", R, "Command window|close not allowed by ACL"},
        RefusedCase{R"({"cmd":"opener|open_url","args":{"url":"https://a"}})", R,
                    "Command opener|open_url not allowed by ACL"},
        RefusedCase{R"({"cmd":"opener|open_url","args":{"url":"ftp://a"}})", L, "Not allowed to open url ftp://a"},
        RefusedCase{R"({"cmd":"opener|open_url","args":{"url":"https://a","with":"firefox"}})", L,
                    "Not allowed to open url https://a with firefox"},
        RefusedCase{R"({"cmd":"read_file","bytes":[1,2,3]})", L,
                    "invalid args `path` for command `read_file`: command read_file expected a value for key path "
                    "but the IPC call used a bytes payload"},
        RefusedCase{"not json", L, "invalid bridge message"}));

TEST_F(DispatcherTest, KnownOperationsWithoutAGrantAreRefusedByTheAcl) {
  for (const char* name : {"app|name", "app|version", "event|listen", "event|unlisten", "event|emit",
                           "window|set_title", "window|minimize", "window|maximize", "window|show", "window|hide",
                           "path|resolve_directory", "image|new", "resources|close", "menu|new", "tray|new",
                           "webview|create_webview"}) {
    const auto answer = call(std::string(R"({"cmd":")") + name + R"(","args":{}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST_F(DispatcherTest, RunsTheOwnCommandsFromLocalContent) {
  const auto state = call(R"({"cmd":"get_startup_state","args":{}})");
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.text, R"([true,"/tmp/x y.txt"])");
  const auto missing = call(R"({"cmd":"read_file","args":{"path":"/nonexistent/lumvane"}})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.text, "[]");
}

TEST_F(DispatcherTest, GrantedOperationsReachThePlatform) {
  EXPECT_TRUE(call(R"({"cmd":"opener|open_url","args":{"url":"mailto:a@b.c"}})").ok);
  EXPECT_TRUE(call(R"({"cmd":"opener|reveal_item_in_dir","args":{"path":"/tmp/a"}})").ok);
  EXPECT_TRUE(call(R"({"cmd":"window|close","args":{"label":"main"}})").ok);
  EXPECT_EQ(services_.opened, std::vector<std::string>{"mailto:a@b.c"});
  EXPECT_EQ(services_.revealed, std::vector<std::string>{"/tmp/a"});
  EXPECT_EQ(services_.closed, std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace lumvane
