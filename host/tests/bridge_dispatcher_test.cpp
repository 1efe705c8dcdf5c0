/*
 * Drives BridgeDispatcher on decoded JSON messages and checks which calls are refused and with
 * what text, which calls reach a recording HostServices, and how decode_call splits a message and
 * encode_reply builds the reply. The fixture builds the operation table from a CommandHandler
 * whose arguments name a startup file, so get_startup_state has a known answer. Each call also
 * checks that the dispatcher settles exactly once.
 */
#include <gtest/gtest.h>

#include "bridge_dispatcher.h"

namespace lumvane {
namespace {

// Records what reached the platform; the real one is exercised by the window tests.
class RecordingServices : public HostServices {
 public:
  // Each service settles at once with a JSON null, so a call that reaches it resolves
  // synchronously inside dispatch.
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
  // An undecodable message never reaches dispatch; it is rejected here with the text that the
  // refusal cases expect.
  Answer call(const std::string& message, ContentKind content = ContentKind::local, std::string window = "main") {
    const auto decoded = decode_call(message);
    if (!decoded) return Answer::reject("invalid bridge message");
    std::vector<Answer> answers;
    // The respond callback only records, so a missing or doubled answer shows up in the count
    // below.
    dispatcher_.dispatch(*decoded, Caller{window, content}, services_, [&](Answer a) { answers.push_back(a); });
    EXPECT_EQ(answers.size(), 1u) << message;  // every call settles exactly once
    return answers.empty() ? Answer::reject("<none>") : answers.front();
  }

  // Members are initialised in declaration order, so the URL scope and the offers exist before the
  // handler and the dispatcher that take them.
  UrlScope urls_ = default_url_scope();
  FileOffers offers_;
  // Under PathRule::posix the second argument begins with "/", so it becomes the startup file.
  CommandHandler commands_{{"prog", "/tmp/x y.txt"}, PathRule::posix, offers_};
  BridgeDispatcher dispatcher_{operation_table(commands_, urls_), offers_};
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

// An unknown name answers "not found" with the name as it was sent, matched by exact case and
// spacing. A known shell operation without a grant answers "not allowed by ACL". The URL checks
// reject a scheme outside the scope and any "with" program. A bytes payload for read_file fails
// its argument check, while text that is not JSON, a byte above 255 or a cmd that is not a string
// fails decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherRefusalTest,
    testing::Values(
        RefusedCase{R"({"cmd":"Read_File","args":{}})", L, "Command Read_File not found"},
        RefusedCase{R"({"cmd":"nope|nothing","args":{}})", L, "Command nope|nothing not found"},
        RefusedCase{R"({"cmd":"read_file ","args":{}})", L, "Command read_file  not found"},
        RefusedCase{R"({"cmd":"GET_STARTUP_STATE","args":{}})", L, "Command GET_STARTUP_STATE not found"},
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
        RefusedCase{"not json", L, "invalid bridge message"},
        RefusedCase{R"({"cmd":"read_file","bytes":[256]})", L, "invalid bridge message"},
        RefusedCase{R"({"cmd":7})", L, "invalid bridge message"}));

// Each name here is known to the dispatcher, so the refusal is the ACL text and never "not found".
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
  // A path that cannot be read still resolves, as a bytes answer with no location to fetch.
  const auto missing = call(R"({"cmd":"read_file","args":{"path":"/nonexistent/lumvane"}})");
  EXPECT_TRUE(missing.ok);
  EXPECT_TRUE(missing.bytes);
  EXPECT_EQ(missing.text, "");
  const std::string file = LUMVANE_PREPARED_PAGE;  // any file that exists
  // The path is JSON-encoded so that any character in it stays valid inside the message.
  const auto found = call(R"({"id":3,"cmd":"read_file","args":{"path":)" + nlohmann::json(file).dump() + "}}");
  EXPECT_TRUE(found.ok && found.bytes);
  EXPECT_TRUE(found.text.starts_with(FileOffers::kPathPrefix)) << found.text;
  // The answer text is the offer's key, and taking it succeeds for a file that was read.
  EXPECT_TRUE(offers_.take(found.text).has_value());
}

// Only the main window's local content may use the shell's operations; the
// program's own commands answer local content in any window.
TEST_F(DispatcherTest, WhoMayCallWhat) {
  const std::string close = R"({"cmd":"window|close","args":{}})";
  const std::string state = R"({"cmd":"get_startup_state","args":{}})";
  // Window labels match exactly, so "Main" and "main2" both get the ACL refusal.
  EXPECT_EQ(call(close, ContentKind::local, "Main").text, "Command window|close not allowed by ACL");
  EXPECT_EQ(call(close, ContentKind::local, "main2").text, "Command window|close not allowed by ACL");
  EXPECT_TRUE(call(state, ContentKind::local, "other").ok);
  EXPECT_FALSE(call(state, ContentKind::remote, "main").ok);
  EXPECT_TRUE(services_.closed.empty());
}

TEST_F(DispatcherTest, GrantedOperationsReachThePlatform) {
  // The default URL scope lets mailto through, unlike the ftp case above.
  EXPECT_TRUE(call(R"({"cmd":"opener|open_url","args":{"url":"mailto:a@b.c"}})").ok);
  EXPECT_TRUE(call(R"({"cmd":"opener|reveal_item_in_dir","args":{"path":"/tmp/a"}})").ok);
  EXPECT_TRUE(call(R"({"cmd":"window|close","args":{"label":"main"}})").ok);
  EXPECT_EQ(services_.opened, std::vector<std::string>{"mailto:a@b.c"});
  EXPECT_EQ(services_.revealed, std::vector<std::string>{"/tmp/a"});
  EXPECT_EQ(services_.closed, std::vector<std::string>{"main"});
}

TEST(DecodeCall, KeepsTheTransportFactsBesideTheCall) {
  // Fields other than cmd, args and bytes are kept as facts, to be echoed in the reply.
  const auto call = decode_call(R"({"id":4,"cmd":"read_file","args":{"path":"/a"},"origin":"lumvane://localhost"})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "read_file");
  EXPECT_EQ(std::get<nlohmann::json>(call->payload), (nlohmann::json{{"path", "/a"}}));
  EXPECT_EQ(call->facts, (nlohmann::json{{"id", 4}, {"origin", "lumvane://localhost"}}));
  const auto bytes = decode_call(R"({"id":5,"cmd":"x","bytes":[0,255],"session":"s"})");
  ASSERT_TRUE(bytes.has_value());
  // A bytes array is decoded as raw byte values from 0 to 255.
  EXPECT_EQ(std::get<std::vector<unsigned char>>(bytes->payload), (std::vector<unsigned char>{0, 255}));
  EXPECT_EQ(bytes->facts, (nlohmann::json{{"id", 5}, {"session", "s"}}));
}

struct ReplyCase {
  nlohmann::json echo;
  Answer answer;
  std::string reply;
};

class EncodeReplyTest : public testing::TestWithParam<ReplyCase> {};

// A resolved value is spliced in as raw JSON text, not quoted, while an error is escaped as a JSON
// string; accept confirms that the whole reply parses.
TEST_P(EncodeReplyTest, SplicesTheAnswerInAsItIs) {
  const auto& c = GetParam();
  EXPECT_EQ(encode_reply(c.echo, c.answer), c.reply);
  EXPECT_TRUE(nlohmann::json::accept(c.reply));
}

// An empty echo gives a reply with only ok and error, and the byte 0xFF, which is not UTF-8,
// becomes the replacement character EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeReplyTest,
    testing::Values(
        ReplyCase{{{"id", 1}}, Answer::resolve(R"([true,"C:\\a"])"), R"({"id":1,"ok":true,"value":[true,"C:\\a"]})"},
        ReplyCase{{{"id", 2}, {"session", "ab"}}, Answer::resolve("null"),
                  R"({"id":2,"session":"ab","ok":true,"value":null})"},
        ReplyCase{{{"id", 3}}, Answer::bytes_at("/.lumvane/file/x"), R"({"id":3,"ok":true,"bytes":"/.lumvane/file/x"})"},
        ReplyCase{{{"id", nullptr}}, Answer::reject("say \"no\"\n"), R"({"id":null,"ok":false,"error":"say \"no\"\n"})"},
        ReplyCase{nlohmann::json::object(), Answer::reject("x"), R"({"ok":false,"error":"x"})"},
        // Text that is not UTF-8 cannot break the reply.
        ReplyCase{{{"id", 4}}, Answer::reject("\xff"), "{\"id\":4,\"ok\":false,\"error\":\"\xEF\xBF\xBD\"}"}));

}  // namespace
}  // namespace lumvane
