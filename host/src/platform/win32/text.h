#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace lumvane::win32 {

// UTF-8 to UTF-16. Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so any command line
// or system text turns into valid UTF-8.
std::string narrow(std::wstring_view text);

// The system's description of an error code, without the trailing line break.
std::string system_message(DWORD code);

}  // namespace lumvane::win32
