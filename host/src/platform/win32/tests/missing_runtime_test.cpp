// lumvane.exe where no WebView2 Runtime is installed (as under Wine): the
// task dialog, then the failed start's exit code and report.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/tests/process.h"
#include "platform/win32/text.h"

namespace lumvane {
namespace {

// Carries the search key into EnumWindows' callback through the LPARAM and brings the match back;
// dialog stays null when nothing matches.
struct Found {
  DWORD process;
  const wchar_t* title;
  HWND dialog = nullptr;
};

// A visible top-level window of `process` with exactly this title.
HWND find_window(DWORD process, const wchar_t* wanted) {
  // Aggregate initialization sets only process and title, leaving dialog at its null default.
  Found found{process, wanted};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& found = *reinterpret_cast<Found*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t title[64] = {};
        // GetWindowTextW copies at most 63 characters plus the terminator, so a longer title never
        // equals the wanted one.
        GetWindowTextW(window, title, 64);
        if (owner == found.process && IsWindowVisible(window) && std::wstring(title) == found.title) {
          found.dialog = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.dialog;
}

struct Child {
  std::wstring class_name;
  std::wstring text;
  HWND window;
};

// EnumChildWindows also visits children of children, so this collects every descendant control
// with its class name and text.
std::vector<Child> children_of(HWND dialog) {
  std::vector<Child> children;
  EnumChildWindows(
      dialog,
      [](HWND window, LPARAM raw) -> BOOL {
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        const int length = GetWindowTextLengthW(window);
        // The buffer is sized length + 1 for the terminator, then shrunk to the count
        // GetWindowTextW actually copied, which can be less than the length first reported.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
        reinterpret_cast<std::vector<Child>*>(raw)->push_back({class_name, text, window});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// The display scale Wine gives the processes it starts from now on.
class DisplayDpi {
 public:
  // The scale is set on construction and reset to 96 on destruction, so it is restored even when
  // an assertion returns early.
  explicit DisplayDpi(DWORD dpi) { set(dpi); }
  ~DisplayDpi() { set(96); }

 private:
  static void set(DWORD dpi) {
    // The write result is ignored. Only processes started after the write see it, which is why the
    // DisplayDpi object is built before the program starts.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
  }
};

void run_without_runtime(int dpi) {
  SCOPED_TRACE("display at " + std::to_string(dpi) + " dpi");
  DisplayDpi display(static_cast<DWORD>(dpi));
  // Started's destructor ends the program if an assertion returns early, and closes its handles.
  testing::Started app;
  const std::wstring exe = testing::windows_path(LUMVANE_EXE);
  // The command line's first token is the quoted program path, as the child would see it from a
  // shell.
  ASSERT_TRUE(testing::start(exe, L"\"" + exe + L"\"", app));

  HWND dialog = nullptr;
  // Polls every 100 ms for up to 60 s. Each wait fails the test at once if the process has already
  // ended, since then the dialog can never appear.
  for (int waited = 0; !dialog && waited < 60000; waited += 100) {
    ASSERT_EQ(WaitForSingleObject(app.info.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the program ended without showing the dialog";
    dialog = find_window(app.info.dwProcessId, L"Error");
  }
  ASSERT_NE(dialog, nullptr) << "no dialog titled Error";

  std::wstring all_text;
  HWND ok_button = nullptr;
  for (const auto& child : children_of(dialog)) {
    all_text += child.text + L"\n";
    // The OK button is the Button-class child whose text contains "OK"; its handle is needed to
    // press it later.
    if (child.class_name == L"Button" && child.text.find(L"OK") != std::wstring::npos) ok_button = child.window;
  }
  const std::string shown = win32::narrow(all_text);
  // Each paragraph is searched as a substring of all child texts joined by newlines, so the
  // controls' order and any extra controls do not matter.
  for (const char* paragraph :
       {"Could not find the WebView2 Runtime.", "Make sure it is installed or download it from ",
        "https://developer.microsoft.com/en-us/microsoft-edge/webview2/",
        "You may have it installed on another user account, but it is not available for this one."}) {
    EXPECT_NE(shown.find(paragraph), std::string::npos) << "missing \"" << paragraph << "\" in:\n" << shown;
  }
  // The raw anchor markup must appear in a control's text, which shows the address is given as a
  // link and not only as plain text.
  EXPECT_NE(shown.find("<a href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"),
            std::string::npos)
      << "the address is a link";
  ASSERT_NE(ok_button, nullptr) << shown;

  // The window `main` came first, its content area sized for the display.
  HWND window = find_window(app.info.dwProcessId, L"Lumvane for Windows");
  ASSERT_NE(window, nullptr);
  RECT client{};
  GetClientRect(window, &client);
  // At 96 dpi the client area is 800×600; at 192 dpi it is 800*192/96 = 1600 by 600*192/96 = 1200.
  EXPECT_EQ(client.right - client.left, 800 * dpi / 96);
  EXPECT_EQ(client.bottom - client.top, 600 * dpi / 96);
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), window) << "the dialog is modal to the window";

  // The program waits for the user: still running while the dialog is up.
  EXPECT_EQ(WaitForSingleObject(app.info.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  // Posting the BN_CLICKED notification with IDOK and the button's handle acts as pressing OK,
  // without moving focus or simulating input.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok_button));

  ASSERT_EQ(WaitForSingleObject(app.info.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exit_code = 0;
  GetExitCodeProcess(app.info.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 101u);
  // read_all returns only when every write end is closed. start already closed the parent's
  // copies, so this ends once the exited child's ends are gone.
  const std::string errors = testing::read_all(app.err_read);
  EXPECT_NE(errors.find("error: could not find the WebView2 Runtime"), std::string::npos) << errors;
  EXPECT_EQ(testing::read_all(app.out_read), "");
}

// One test for both scales: the display setting is shared by the whole prefix.
TEST(MissingRuntime, DialogThenExitCode101AndTheFailureOnStandardError) {
  // 96 runs first, then 192; DisplayDpi restores 96 after each run.
  for (int dpi : {96, 192}) run_without_runtime(dpi);
}

}  // namespace
}  // namespace lumvane
