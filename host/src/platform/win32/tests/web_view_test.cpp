// lumvane.exe's whole WebView2 path under Wine, against the recording
// runtime: environment, controller, settings, bridge scripts, page serving,
// the bridge, navigation policy, window life and failures.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <map>

#include "app_config.h"
#include "download_report.h"
#include "embedded_blob.h"
#include "file_offers.h"
#include "platform/win32/tests/bridge_wire.h"
#include "platform/win32/tests/process.h"
#include "platform/win32/tests/web_view_harness.h"
#include "platform/win32/text.h"

namespace lumvane::embedded {
// Its text is what expected_scripts passes to relay_script as the channel for WebView2.
extern const EmbeddedBlob win32_channel;
}

namespace lumvane {
namespace {

using testing::Json;
using testing::step;

// The only page navigated to, and the source that counts as the application's own in the bridge
// and navigation tests.
constexpr char kPage[] = "http://lumvane.localhost/index.html";

std::string local_app_data() {
  PWSTR path = nullptr;
  // The path is allocated by the shell and freed with CoTaskMemFree once narrowed.
  SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  const std::string result = win32::narrow(path);
  CoTaskMemFree(path);
  return result;
}

// Takes `steps` by value so the caller's list is left as it was.
std::vector<Json> with(std::vector<Json> steps, const std::vector<Json>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The page's bridge scripts in their order, then the relay over WebView2's channel.
std::vector<std::string> expected_scripts() {
  const AppConfig config = build_app_config();
  std::vector<std::string> scripts = config.bridge_scripts;
  scripts.push_back(relay_script(config, embedded::win32_channel.text()));
  return scripts;
}

void expect_clean_exit(const testing::Run& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0u) << run.dump();
  EXPECT_EQ(run.errors, "");
  // The recorder marks a call with "unexpected"; find returning log.size() means there was none.
  EXPECT_EQ(run.find([](const Json& entry) { return entry.contains("unexpected"); }), run.log.size())
      << "a call the host has no business making:\n"
      << run.dump();
}

void start_to_page(int dpi) {
  SCOPED_TRACE("display at " + std::to_string(dpi) + " dpi");
  // Held for the whole run; afterwards the display is set back to 96.
  testing::DisplayDpi display(static_cast<DWORD>(dpi));
  const auto run = testing::run_lumvane(
      {with(testing::steps_to_page(),
            {step("request", {{"uri", "http://lumvane.localhost/"}}), step("request", {{"uri", kPage}}),
             step("request", {{"uri", "http://lumvane.localhost/other.js?x=1"}}), step("close_window")})});
  expect_clean_exit(run);

  const auto created = run.calls("CreateWebViewEnvironmentWithOptionsInternal");
  ASSERT_EQ(created.size(), 1u) << run.dump();
  EXPECT_EQ(created[0]["user_data_folder"], local_app_data() + "\\com.lumvane.tolvari");
  EXPECT_EQ(created[0]["browser_arguments"], "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_EQ(created[0]["target_version"], "86.0.616.0");
  EXPECT_EQ(created[0]["runtime_type"], 1) << "a runtime named by the variable is a fixed one";
  ASSERT_EQ(run.calls("CreateCoreWebView2Controller").size(), 1u);
  EXPECT_TRUE(run.calls("CreateCoreWebView2Controller")[0]["parent_is_window"].get<bool>());

  // The web view fills the content area: 800 x 600 device-independent pixels.
  const auto navigate_at = run.find_call("Navigate");
  const auto bounds = run.calls("put_Bounds");
  ASSERT_FALSE(bounds.empty());
  // The size in pixels scales with the display: at 96 dpi 800 x 600, at 192 dpi 800 * 192 / 96 =
  // 1600 by 600 * 192 / 96 = 1200.
  EXPECT_EQ(bounds.back()["bounds"], Json::array({0, 0, 800 * dpi / 96, 600 * dpi / 96}));
  // The bounds match the recorded client area exactly.
  EXPECT_EQ(bounds.back()["bounds"], bounds.back()["client"]);
  EXPECT_EQ(run.calls("put_IsVisible").at(0)["value"], true);
  EXPECT_EQ(run.calls("put_AllowExternalDrop").at(0)["value"], false);

  std::map<std::string, bool> settings;
  // A setting written twice keeps its last value, so the map holds what the web view ended with.
  for (const auto& entry : run.calls("settings")) settings[entry["name"]] = entry["value"];
  const std::map<std::string, bool> expected_settings = {{"IsScriptEnabled", true},
                                                         {"IsStatusBarEnabled", false},
                                                         {"IsZoomControlEnabled", false},
                                                         {"AreDevToolsEnabled", false},
                                                         {"AreDefaultContextMenusEnabled", true},
                                                         {"AreBrowserAcceleratorKeysEnabled", false},
                                                         {"IsGeneralAutofillEnabled", true},
                                                         {"IsPinchZoomEnabled", false},
                                                         {"IsSwipeNavigationEnabled", false}};
  EXPECT_EQ(settings, expected_settings);

  const auto filters = run.calls("AddWebResourceRequestedFilter");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["uri"], "http://lumvane.localhost/*");
  EXPECT_EQ(filters[0]["context"], 0) << "every kind of resource";

  // The scripts in their order, every one confirmed before the one navigation.
  std::vector<std::string> scripts;
  for (const auto& entry : run.calls("AddScriptToExecuteOnDocumentCreated")) scripts.push_back(entry["script"]);
  EXPECT_EQ(scripts, expected_scripts());
  ASSERT_EQ(run.calls("Navigate").size(), 1u) << run.dump();
  EXPECT_EQ(run.calls("Navigate")[0]["uri"], kPage);
  // The runtime's confirmation of the scripts is logged before the navigation, so the navigation
  // waits for it.
  EXPECT_LT(run.find_step("complete_scripts"), navigate_at) << run.dump();
  EXPECT_GT(navigate_at, run.find_call("AddScriptToExecuteOnDocumentCreated"));
  EXPECT_EQ(run.events("document").at(0)["uri"], kPage);

  const auto responses = run.events("response");
  ASSERT_EQ(responses.size(), 3u);
  // Entries 0 and 1 are the root and the page, which must both carry the embedded page byte for
  // byte.
  for (int i : {0, 1}) {
    SCOPED_TRACE(responses[i]["uri"].get<std::string>());
    EXPECT_TRUE(responses[i]["intercepted"].get<bool>());
    EXPECT_EQ(responses[i]["status"], 200);
    EXPECT_EQ(responses[i]["headers"], "Content-Type: text/html");
    const std::string body = testing::from_hex(responses[i]["body_hex"]);
    EXPECT_EQ(body.size(), testing::page_bytes().size());
    EXPECT_TRUE(body == testing::page_bytes()) << "the page byte for byte";
  }
  EXPECT_TRUE(responses[2]["intercepted"].get<bool>());
  // The unknown script is still intercepted, and answered with 404.
  EXPECT_EQ(responses[2]["status"], 404);
}

// One test for both scales: the display setting is shared by the whole prefix.
TEST(WebView, StartsToThePageWithItsOptionsSettingsAndScriptsConfirmedFirst) {
  // start_to_page sets the display and puts it back to 96 on each pass, so the passes do not
  // affect each other.
  for (int dpi : {96, 192}) start_to_page(dpi);
}

TEST(WebView, AScriptTheRuntimeRefusesFailsTheStartWithoutLoadingThePage) {
  // The scripts are refused while the environment and controller succeed, so the program must end
  // with 101 before any Navigate.
  const auto run = testing::run_lumvane(
      {{step("environment"), step("controller"), step("complete_scripts", {{"result", E_ACCESSDENIED}})}});
  EXPECT_EQ(run.exit_code, 101u) << run.dump();
  EXPECT_NE(run.errors.find("error: failed to add the bridge scripts: "), std::string::npos) << run.errors;
  EXPECT_TRUE(run.calls("Navigate").empty()) << run.dump();
}

TEST(WebView, InterceptionNotInPlaceFailsTheStart) {
  // One run per registration: the fail step makes that call return E_FAIL, and the start must stop
  // before any script is added.
  for (const char* method : {"AddWebResourceRequestedFilter", "add_WebResourceRequested", "add_WebMessageReceived",
                             "add_NavigationStarting", "add_NewWindowRequested"}) {
    SCOPED_TRACE(method);
    const auto run = testing::run_lumvane(
        {{step("fail", {{"call", method}, {"result", E_FAIL}}), step("environment"), step("controller")}});
    EXPECT_EQ(run.exit_code, 101u) << run.dump();
    EXPECT_NE(run.errors.find("error: failed to set up the web view: "), std::string::npos) << run.errors;
    EXPECT_TRUE(run.calls("Navigate").empty()) << run.dump();
    EXPECT_TRUE(run.calls("AddScriptToExecuteOnDocumentCreated").empty());
  }
}

// Calls as the page's relay posts them, answered through the real host.
struct Exchange {
  std::string source;
  std::string command;
  // Arguments of the command, sent as JSON.
  Json args;
};

struct Exchanged {
  testing::Run run;
  std::vector<testing::WireAnswer> answers;
};

// Posts `calls`, waits for every answer, then plays `then` (the page's fetches).
Exchanged exchange(const std::vector<Exchange>& calls, const std::vector<std::wstring>& arguments,
                   const std::vector<Json>& then = {}) {
  // Each call gets the next id from 1 in session-1, and the await step holds the script until that
  // many answers have been posted.
  std::vector<Json> steps = testing::steps_to_page();
  int id = 0;
  for (const auto& call : calls) {
    steps.push_back(step("message", {{"source", call.source},
                                     {"text", testing::relayed_call("session-1", ++id, call.command, call.args)}}));
  }
  steps.push_back(step("await", {{"call", "PostWebMessageAsString"}, {"count", id}}));
  steps = with(steps, then);
  steps.push_back(step("close_window"));
  // `arguments` become lumvane.exe's command-line arguments.
  Exchanged result{testing::run_lumvane({steps, arguments}), {}};
  const auto& run = result.run;
  expect_clean_exit(run);
  auto& answers = result.answers;
  // Every posted text must parse as an answer, and the answers must come in the order of the ids
  // asked.
  for (const auto& posted : run.calls("PostWebMessageAsString")) {
    const auto answer = testing::read_answer(posted["text"]);
    EXPECT_TRUE(answer.has_value()) << posted.dump();
    if (answer) answers.push_back(*answer);
  }
  EXPECT_EQ(answers.size(), calls.size()) << run.dump();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].session, "session-1");
    EXPECT_EQ(answers[i].id, static_cast<int>(i + 1)) << "answered in the order asked";
  }
  return result;
}

TEST(WebViewBridge, AnswersTheApplicationsCallsAndRefusesTheRest) {
  const std::wstring folder = testing::fresh_folder(L"bridge");
  const std::wstring file = folder + L"\\three bytes.bin";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Three bytes, including a zero and 0xff, so the served body must be exact binary.
  const unsigned char bytes[] = {0, 10, 255};
  DWORD written = 0;
  WriteFile(handle, bytes, sizeof(bytes), &written, nullptr);
  CloseHandle(handle);

  const std::string local = kPage;
  // The page fetches read_file's bytes where the answer names them, and a
  // second time to see them served once.
  const Json fetch_bytes = step("request_named", {{"field", testing::kBytesField}});
  // Two calls the application may make, an unknown command, a name the ACL does not allow, and the
  // same two allowed commands from foreign origins. The last host only begins with the
  // application's host name.
  const auto [run, answers] = exchange({{local, "get_startup_state", Json::object()},
                                        {local, "read_file", {{"path", win32::narrow(file)}}},
                                        {local, "no_such_command", Json::object()},
                                        {local, "app|name", Json::object()},
                                        {"https://remote.example/index.html", "get_startup_state", Json::object()},
                                        {"http://lumvane.localhost.remote.example/", "read_file", {{"path", "C:\\x"}}}},
                                       {L"C:\\docs\\a.pdf"}, {fetch_bytes, fetch_bytes});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_TRUE(answers[0].ok);
  // The startup state names the file passed on the command line.
  EXPECT_EQ(answers[0].value, Json::array({true, "C:\\docs\\a.pdf"}));
  EXPECT_TRUE(answers[1].ok) << answers[1].refusal;
  EXPECT_TRUE(answers[1].bytes_path.starts_with(FileOffers::kPathPrefix)) << answers[1].bytes_path;
  const auto fetched = run.events("response");
  ASSERT_EQ(fetched.size(), 2u) << run.dump();
  for (const auto& response : fetched) {
    // Each fetch goes to the application's host at the path the read_file answer named.
    EXPECT_EQ(response["uri"], std::string("http://lumvane.localhost") + answers[1].bytes_path);
    EXPECT_TRUE(response["intercepted"].get<bool>());
  }
  EXPECT_EQ(fetched[0]["status"], 200);
  EXPECT_EQ(fetched[0]["headers"], "Content-Type: application/octet-stream");
  EXPECT_EQ(testing::from_hex(fetched[0]["body_hex"]), std::string("\x00\x0a\xff", 3)) << "the file byte for byte";
  // The bytes are served once; the second fetch of the same path finds nothing.
  EXPECT_EQ(fetched[1]["status"], 404) << "served once";
  EXPECT_FALSE(answers[2].ok);
  EXPECT_EQ(answers[2].refusal, "Command no_such_command not found");
  EXPECT_FALSE(answers[3].ok);
  EXPECT_EQ(answers[3].refusal, "Command app|name not allowed by ACL");
  EXPECT_FALSE(answers[4].ok);
  EXPECT_EQ(answers[4].refusal, "Command get_startup_state not allowed by ACL");
  EXPECT_FALSE(answers[5].ok);
  EXPECT_EQ(answers[5].refusal, "Command read_file not allowed by ACL");
}

TEST(WebViewBridge, WithoutAPathTheStartupStateIsNormalMode) {
  const auto answers = exchange({{kPage, "get_startup_state", Json::object()}}, {}).answers;
  ASSERT_EQ(answers.size(), 1u);
  // With no command-line argument the state is false with a null path.
  EXPECT_EQ(answers[0].value, Json::array({false, nullptr}));
}

// The system's program for mailto: in this prefix is the protocol recorder,
// which appends each address it is given to `output`.
class MailHandler {
 public:
  // The output file lives in a fresh folder, so only this test's openings appear in it.
  MailHandler() : output_(testing::fresh_folder(L"mailto") + L"\\opened.txt") {
    const std::wstring command =
        L"\"" + testing::windows_path(LUMVANE_PROTOCOL_RECORDER) + L"\" \"" + output_ + L"\" \"%1\"";
    // An empty REG_SZ written with just its terminator, sizeof(wchar_t) bytes.
    RegSetKeyValueW(HKEY_CLASSES_ROOT, L"mailto", L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
    // The recorder is started with the output file and the address (%1) as its arguments.
    RegSetKeyValueW(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  // What the handler was given, once it has had `lines` addresses or 20 s passed.
  std::string opened(std::size_t lines) const {
    std::string text;
    // Rereads every 100 ms, up to 200 times, until at least `lines` newlines are there; after 20 s
    // it returns whatever it read last.
    for (int waited = 0; waited < 20000; waited += 100) {
      text.clear();
      HANDLE file = CreateFileW(output_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        text = testing::read_all(file);
        CloseHandle(file);
      }
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      Sleep(100);
    }
    return text;
  }

 private:
  std::wstring output_;
};

TEST(WebViewBridge, AnAnswerAfterANavigationIsNeverForTheNewDocument) {
  MailHandler mail;
  // The call is sent from the first document, and the navigation follows before its answer is
  // awaited.
  const auto run = testing::run_lumvane(
      {with(testing::steps_to_page(),
            {// The shell answers on a worker thread; the page navigates meanwhile.
             step("message", {{"source", kPage},
                              {"text", testing::relayed_call("first-document", 1, "opener|open_url",
                                                             {{"url", "mailto:late@example.com"}})}}),
             step("navigate", {{"uri", kPage}}), step("await", {{"call", "PostWebMessageAsString"}, {"count", 1}}),
             step("close_window")})});
  expect_clean_exit(run);
  ASSERT_EQ(run.events("document").size(), 2u) << run.dump();
  const auto posted = run.calls("PostWebMessageAsString");
  ASSERT_EQ(posted.size(), 1u);
  // The recorder numbers documents; the answer came after the second one was shown.
  EXPECT_EQ(posted[0]["document"], 2) << "answered once the new document was shown";
  const auto answer = testing::read_answer(posted[0]["text"]);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->session, "first-document") << "so the new document's relay, of another session, drops it";
  EXPECT_TRUE(answer->ok) << answer->refusal;
  // The opening itself still happened, once.
  EXPECT_EQ(mail.opened(1), "mailto:late@example.com\n");
}

TEST(WebViewNavigation, NewWindowsAndFilesRefusedOtherSchemesToTheSystemOnlyFromTheApplication) {
  MailHandler mail;
  // A new window, file URLs in the main frame and in a frame, mailto: from the application and
  // then from a remote page after leaving by https.
  const auto run = testing::run_lumvane({with(
      testing::steps_to_page(),
      {step("new_window", {{"uri", "https://example.com/"}}), step("navigate", {{"uri", "file:///C:/windows/win.ini"}}),
       step("frame_navigate", {{"uri", "mailto:frame@example.com"}}),
       step("frame_navigate", {{"uri", "FILE:///C:/windows/win.ini"}}),
       step("navigate", {{"uri", "mailto:someone@example.com"}}),
       step("navigate", {{"uri", "https://example.com/page"}}),
       step("navigate", {{"uri", "mailto:from-remote@example.com"}}), step("close_window")})});
  expect_clean_exit(run);

  const auto new_windows = run.events("new_window_requested");
  ASSERT_EQ(new_windows.size(), 1u);
  EXPECT_TRUE(new_windows[0]["handled"].get<bool>());
  EXPECT_FALSE(new_windows[0]["new_window_given"].get<bool>());

  std::vector<std::pair<std::string, bool>> navigations;
  for (const auto& entry : run.events("navigation_starting")) {
    navigations.emplace_back(entry["uri"], entry["cancelled"].get<bool>());
  }
  // Frame navigations are logged as a separate event and checked below. Only the https navigation
  // goes through; the file URL and both mail addresses are cancelled.
  const std::vector<std::pair<std::string, bool>> expected = {{kPage, false},
                                                              {"file:///C:/windows/win.ini", true},
                                                              {"mailto:someone@example.com", true},
                                                              {"https://example.com/page", false},
                                                              {"mailto:from-remote@example.com", true}};
  EXPECT_EQ(navigations, expected);
  for (const auto& frame : run.events("frame_navigation_starting")) {
    EXPECT_TRUE(frame["cancelled"].get<bool>()) << frame.dump();
  }
  EXPECT_TRUE(run.events("external_protocol_prompt").empty());
  // The page stayed through the mail address; only https left it.
  const auto documents = run.events("document");
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1]["uri"], "https://example.com/page");
  // Only the address navigated to from the application page reaches the mail program; the remote
  // one and the frame's do not.
  EXPECT_EQ(mail.opened(1), "mailto:someone@example.com\n") << "the application's address only, once";
}

TEST(WebViewDownloads, NamesFollowTheHostsRulesAndTheApplicationPageHearsHowEachEnded) {
  // Ends with a backslash so that a file name can simply be appended.
  const std::string folder = win32::narrow(testing::fresh_folder(L"downloads")) + "\\";
  // Every proposed download's path points into the same fresh folder.
  const auto download = [&](const std::string& name, Json fields) {
    fields["path"] = folder + name;
    return step("download", fields);
  };
  // The browser's proposals: the first as is; one with a bidirectional
  // override; one naming the file saved meanwhile; one the network breaks.
  const auto run = testing::run_lumvane({with(
      testing::steps_to_page(),
      {download("report.pdf", {{"content", "first"}}), download("bill\u202etxt.exe", {{"content", "x"}}),
       download("report.pdf", {{"content", "second"}}), download("cut.bin", {{"interrupt_reason", 12}}),
       step("await", {{"call", "ExecuteScript"}, {"count", 4}}), step("navigate", {{"uri", "https://example.com/"}}),
       download("remote.txt", {{"content", "r"}}), step("close_window")})});
  expect_clean_exit(run);

  std::vector<std::string> saved_as;
  for (const auto& started : run.events("download_starting")) {
    saved_as.push_back(started["result_file_path"]);
    EXPECT_FALSE(started["cancelled"].get<bool>());
    EXPECT_FALSE(started["handled"].get<bool>()) << "the web view's own download list stays";
  }
  const std::vector<std::string> expected = {folder + "report.pdf", folder + "billtxt.exe", folder + "report (1).pdf",
                                             folder + "cut.bin", folder + "remote.txt"};
  EXPECT_EQ(saved_as, expected) << run.dump();
  for (const auto& ended : run.events("download_ended")) {
    // A missing "overwrote" counts as false.
    EXPECT_FALSE(ended.value("overwrote", false)) << ended.dump();
  }

  // The same event the Linux host sends; nothing for the remote document.
  std::vector<std::string> scripts;
  for (const auto& executed : run.calls("ExecuteScript")) {
    scripts.push_back(executed["script"]);
    // Every report goes to document 1, the application page; the remote download gets none, so
    // there are four scripts for five downloads.
    EXPECT_EQ(executed["document"], 1);
  }
  const std::vector<std::string> reports = {download_report_script(expected[0], std::nullopt),
                                            download_report_script(expected[1], std::nullopt),
                                            download_report_script(expected[2], std::nullopt),
                                            download_report_script(expected[3], "interrupted: NETWORK_FAILED")};
  EXPECT_EQ(scripts, reports) << run.dump();
}

TEST(WebViewWindow, TheDocumentsCloseRequestEndsTheProcessNormally) {
  // The document asks to close; the window, web view and process must all end normally.
  const auto run = testing::run_lumvane({with(testing::steps_to_page(), {step("close_requested")})});
  expect_clean_exit(run);
  EXPECT_EQ(run.calls("Close").size(), 1u) << "the web view closed with its window";
}

TEST(WebViewWindow, ClosingWhileTheControllerIsCreatedEndsNormally) {
  const auto run =
      testing::run_lumvane({{step("environment"), step("await", {{"call", "CreateCoreWebView2Controller"}}),
                             step("close_window"), step("controller", {{"result", E_ABORT}})}});
  expect_clean_exit(run);
  EXPECT_TRUE(run.calls("Navigate").empty());
}

TEST(WebViewWindow, MovingNotifiesTheWebViewAndResizingFitsIt) {
  const auto run = testing::run_lumvane({with(
      testing::steps_to_page(), {step("move_window", {{"x", 120}, {"y", 90}}),
                                 step("resize_window", {{"width", 1000}, {"height", 700}}), step("close_window")})});
  expect_clean_exit(run);
  const auto moved = run.find_step("move_window");
  // Searched from the move step on, so the notification counts only if it came after the move.
  const auto notified = run.find_call("NotifyParentWindowPositionChanged", moved);
  ASSERT_LT(notified, run.log.size()) << run.dump();
  // The notification must come before the resize step, that is, from the move itself.
  EXPECT_LT(notified, run.find_step("resize_window"));
  EXPECT_EQ(run.log[notified]["window"][0], 120);
  EXPECT_EQ(run.log[notified]["window"][1], 90);

  const auto resized = run.events("resized");
  ASSERT_EQ(resized.size(), 1u);
  // The first put_Bounds after the resize step, which must match the client area logged with the
  // resize.
  const auto bounds_at = run.find_call("put_Bounds", run.find_step("resize_window"));
  ASSERT_LT(bounds_at, run.log.size()) << run.dump();
  EXPECT_EQ(run.log[bounds_at]["bounds"], resized[0]["client"]);
  // The window width logged (right minus left) is the 1000 asked for; the web view fits the client
  // area, not the window.
  EXPECT_EQ(resized[0]["window"][2].get<int>() - resized[0]["window"][0].get<int>(), 1000);
}

TEST(WebViewFailure, AnEndedRendererReloadsThePage) {
  const auto run = testing::run_lumvane(
      {with(testing::steps_to_page(),
            {step("process_failed", {{"kind", 1}}), step("await", {{"call", "Reload"}}), step("close_window")})});
  expect_clean_exit(run);
  EXPECT_EQ(run.calls("Reload").size(), 1u);
  const auto documents = run.events("document");
  ASSERT_EQ(documents.size(), 2u) << run.dump();
  EXPECT_EQ(documents[1]["uri"], kPage);
}

TEST(WebViewFailure, AnEndedBrowserProcessIsReplacedByANewWebView) {
  // Kind 0 makes the host build a new environment and controller, and the script is continued
  // through a second navigation.
  const auto run = testing::run_lumvane({with(
      testing::steps_to_page(), with({step("process_failed", {{"kind", 0}})},
                                     {step("environment"), step("controller"), step("complete_scripts"),
                                      step("await", {{"call", "Navigate"}, {"count", 2}}), step("close_window")}))});
  expect_clean_exit(run);
  EXPECT_EQ(run.calls("CreateWebViewEnvironmentWithOptionsInternal").size(), 2u) << run.dump();
  // The bridge scripts are added again to the new web view.
  EXPECT_EQ(run.calls("AddScriptToExecuteOnDocumentCreated").size(), 2 * expected_scripts().size());
  const auto navigations = run.calls("Navigate");
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations[1]["uri"], kPage);
  EXPECT_LT(run.find_call("Close"), run.find_call("CreateWebViewEnvironmentWithOptionsInternal", 1))
      << "the dead web view is closed first";
}

TEST(WebViewFailure, ABrowserProcessThatKeepsEndingEndsTheProgramWithTheReason) {
  std::vector<Json> steps = testing::steps_to_page();
  // Three failures with a restart after each (navigations 2, 3 and 4); the failure after the loop
  // is the fourth, after which the program ends with 101.
  for (int navigations = 2; navigations <= 4; ++navigations) {
    steps = with(steps, {step("process_failed", {{"kind", 0}}), step("environment"), step("controller"),
                         step("complete_scripts"), step("await", {{"call", "Navigate"}, {"count", navigations}})});
  }
  steps.push_back(step("process_failed", {{"kind", 0}}));
  const auto run = testing::run_lumvane({steps});
  EXPECT_EQ(run.exit_code, 101u) << run.dump();
  EXPECT_NE(run.errors.find("error: the web view's browser process keeps ending"), std::string::npos) << run.errors;
  // One environment at the start plus one for each of the three restarts.
  EXPECT_EQ(run.calls("CreateWebViewEnvironmentWithOptionsInternal").size(), 4u);
}

}  // namespace
}  // namespace lumvane
