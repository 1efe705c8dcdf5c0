// Windows entry: the arguments come from the process's UTF-16 command line,
// split by the C runtime's rules (unpaired surrogates become U+FFFD).
#include <windows.h>

#include "command_line.h"
#include "entry.h"
#include "platform/win32/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto arguments = lumvane::split_windows_command_line(lumvane::win32::narrow(GetCommandLineW()));
  return lumvane::run_process(std::move(arguments), lumvane::PathRule::windows, {});
}
