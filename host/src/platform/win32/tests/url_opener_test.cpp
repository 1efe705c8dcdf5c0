// URL opening through the shell, with a real window to answer on: the shell
// runs on a worker thread and the answer comes back on the window's thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "app_config.h"
#include "commands.h"
#include "operations.h"
#include "platform/win32/win32_app.h"

namespace lumvane {
namespace {

TEST(UrlOpener, ASchemeNoProgramTakesIsRejectedWithTheSystemsTextOnTheWindowThread) {
  const AppConfig config = build_app_config();
  FileOffers offers;
  const CommandHandler commands({"prog"}, PathRule::windows, offers);
  const BridgeDispatcher dispatcher(operation_table(commands, config.url_scope), offers);
  win32::App app{config, dispatcher};
  win32::Services services(app);

  // A window of the test's own whose procedure finishes the openings, as the
  // program's window does.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == win32::kOpenFinishedMessage) {
      win32::finish_shell_open(lparam);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  };
  window_class.lpszClassName = L"LumvaneOpenerTest";
  RegisterClassW(&window_class);
  app.window = CreateWindowW(L"LumvaneOpenerTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(app.window, nullptr);

  std::optional<Answer> answer;
  DWORD answered_on = 0;
  services.open_url("lumvane-no-such-scheme:anything", [&](Answer given) {
    answer = given;
    answered_on = GetCurrentThreadId();
  });
  EXPECT_FALSE(answer.has_value()) << "the shell runs on a worker thread, not in the call";

  MSG message;
  for (int waited = 0; !answer && waited < 30000; waited += 10) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (!answer) Sleep(10);
  }
  DestroyWindow(app.window);
  ASSERT_TRUE(answer.has_value()) << "no answer";
  EXPECT_EQ(answered_on, GetCurrentThreadId());
  EXPECT_FALSE(answer->ok);
  EXPECT_FALSE(answer->text.empty());
  EXPECT_EQ(answer->text.find("system error"), std::string::npos) << "the system's own text: " << answer->text;
}

}  // namespace
}  // namespace lumvane
