/*
 * Starts a program with standard output and error on pipes the test reads, and cleans up after it.
 * start fills a Started, whose destructor ends a child that is still running and closes every
 * handle it holds. read_all drains a pipe until the child's write end is gone. windows_path turns
 * a build path in Unix form into one under Wine's Z: drive.
 */
#include "platform/win32/tests/process.h"

#include <vector>

namespace lumvane::testing {

std::wstring windows_path(const char* path) {
  std::wstring result;
  // Each byte is widened one to one and '/' becomes '\', so only ASCII paths come through
  // unchanged. For example "/tmp/a" becomes "Z:\tmp\a".
  for (const char* c = path; *c; ++c) result.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  return path[0] == '/' ? L"Z:" + result : result;
}

// A zero timeout only polls, so a child that already exited is left alone and only one still
// running is terminated.
Started::~Started() {
  // A test that stopped early leaves no process of its own behind.
  if (info.hProcess && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
  // Handles that start never set are still null and are skipped.
  for (HANDLE handle : {info.hProcess, info.hThread, out_read, err_read}) {
    if (handle) CloseHandle(handle);
  }
}

bool start(const std::wstring& program, const std::wstring& command_line, Started& started) {
  // bInheritHandle TRUE makes both ends of each pipe inheritable when they are created.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  if (!CreatePipe(&started.out_read, &out_write, &inherit, 0)) return false;
  if (!CreatePipe(&started.err_read, &err_write, &inherit, 0)) return false;
  // The read ends are made non-inheritable, so the child receives only the write ends.
  SetHandleInformation(started.out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(started.err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  // CreateProcessW may modify the command line buffer, so it gets a writable, NUL-terminated copy.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &started.info);
  // Closing the parent's write ends leaves the child as the only writer, so read_all sees end of
  // file once the child exits.
  CloseHandle(out_write);
  CloseHandle(err_write);
  return ok != FALSE;
}

std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace lumvane::testing
