#pragma once
#include <windows.h>

#include <string>

namespace lumvane::testing {

// A path the build wrote in Unix form, as Wine's Z: drive names it.
std::wstring windows_path(const char* path);

struct Started {
  PROCESS_INFORMATION info{};
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
  ~Started();
};

// Starts `program` with exactly `command_line` (its first token is the
// program name the child sees), standard output and error on pipes.
bool start(const std::wstring& program, const std::wstring& command_line, Started& started);

// Everything left on a pipe until the writer closes it.
std::string read_all(HANDLE pipe);

}  // namespace lumvane::testing
