// What the installer's Wine test cannot see from the shell: a shortcut's
// target, the windows and controls on screen, and what the context-menu
// command starts. Output is UTF-8, one fact a line.
//   installer_probe shortcut LNK        target=… / icon=…,N
//   installer_probe windows             window HWND pid=… title=…, then its controls
//   installer_probe press HWND          clicks that control (a button or check box)
//   installer_probe context-menu FILE   runs HKCU's "*\shell\Lumvane" command on FILE
#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/win32/text.h"
#include "startup_state.h"

namespace {

using lumvane::win32::narrow;

void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string one_line(std::wstring text) {
  for (auto& c : text) {
    if (c == L'\r' || c == L'\n') c = L'|';
  }
  return narrow(text);
}

int shortcut(const wchar_t* path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return 1;
  }
  IPersistFile* file = nullptr;
  link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (!file || FAILED(file->Load(path, STGM_READ))) return 1;
  wchar_t target[MAX_PATH] = {};
  wchar_t icon[MAX_PATH] = {};
  int icon_index = -1;
  link->GetPath(target, MAX_PATH, nullptr, 0);
  link->GetIconLocation(icon, MAX_PATH, &icon_index);
  print("target=" + narrow(target));
  print("icon=" + narrow(icon) + "," + std::to_string(icon_index));
  file->Release();
  link->Release();
  return 0;
}

int list_windows() {
  EnumWindows(
      [](HWND window, LPARAM) -> BOOL {
        if (!IsWindowVisible(window)) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        print("window " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " pid=" + std::to_string(pid) +
              " title=" + one_line(window_text(window)));
        EnumChildWindows(
            window,
            [](HWND child, LPARAM) -> BOOL {
              wchar_t class_name[64] = {};
              GetClassNameW(child, class_name, 64);
              print("  control " + std::to_string(reinterpret_cast<std::uintptr_t>(child)) +
                    " id=" + std::to_string(GetDlgCtrlID(child)) + " class=" + narrow(class_name) +
                    " visible=" + (IsWindowVisible(child) ? "1" : "0") + " text=" + one_line(window_text(child)));
              return TRUE;
            },
            0);
        return TRUE;
      },
      0);
  return 0;
}

int press(const wchar_t* control_number) {
  HWND control = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(_wcstoui64(control_number, nullptr, 10)));
  return PostMessageW(control, BM_CLICK, 0, 0) ? 0 : 1;
}

// The command line another process was started with, from its own memory.
std::wstring command_line_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0) return {};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), nullptr) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters), nullptr)) {
    return {};
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, nullptr)) {
    return {};
  }
  return line;
}

HWND window_of(DWORD pid, const wchar_t* title) {
  struct Search {
    DWORD pid;
    const wchar_t* title;
    HWND found = nullptr;
  } search{pid, title};
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(raw);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search.pid && IsWindowVisible(window) && window_text(window) == search.title) {
          search.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs the context-menu command as the shell does, with %1 the chosen file.
// Without a WebView2 Runtime the program stops at its missing-runtime dialog:
// what it took from its command line and whether its window came up are read
// then, and the dialog is answered. With one it runs on its own; either way
// its exit code is reported.
int context_menu(const wchar_t* file) {
  wchar_t command[2048] = {};
  DWORD size = sizeof(command);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\*\\shell\\Lumvane\\command", nullptr, RRF_RT_REG_SZ,
                   nullptr, command, &size) != ERROR_SUCCESS) {
    print("error=no command");
    return 1;
  }
  std::wstring line = command;
  const auto placeholder = line.find(L"%1");
  if (placeholder == std::wstring::npos) {
    print("error=no %1 in the command");
    return 1;
  }
  line.replace(placeholder, 2, file);
  print("command=" + narrow(line));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    print("error=could not start");
    return 1;
  }
  HWND dialog = nullptr;
  for (int waited = 0; !dialog && waited < 60000; waited += 100) {
    if (WaitForSingleObject(info.hProcess, 100) == WAIT_OBJECT_0) break;
    dialog = window_of(info.dwProcessId, L"Error");
  }
  print(std::string("missing_runtime_dialog=") + (dialog ? "1" : "0"));
  if (dialog) {
    const auto arguments = lumvane::split_windows_command_line(narrow(command_line_of(info.hProcess)));
    print("startup_state=" +
          lumvane::startup_state_json(lumvane::find_startup_state(arguments, lumvane::PathRule::windows)));
    print(std::string("window=") + (window_of(info.dwProcessId, L"Lumvane for Windows") ? "1" : "0"));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
    print("error=still running after 60 s");
    TerminateProcess(info.hProcess, 1);
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(info.hProcess, &exit_code);
  print("exit_code=" + std::to_string(exit_code));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"shortcut" && argc == 3) return shortcut(argv[2]);
  if (command == L"windows") return list_windows();
  if (command == L"press" && argc == 3) return press(argv[2]);
  if (command == L"context-menu" && argc == 3) return context_menu(argv[2]);
  std::fputs("usage: installer_probe shortcut LNK | windows | press HWND | context-menu FILE\n", stderr);
  return 2;
}
