// Prints the C runtime's split of this process's command line (__wargv), one
// argument a line as the hex digits of its UTF-8 bytes, so that no quoting or
// encoding stands between the runtime's answer and the test.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int, wchar_t**) {
  for (int i = 0; i < __argc; ++i) {
    const std::wstring argument = __wargv[i];
    std::string utf8(argument.size() * 4, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()), utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    for (unsigned char c : utf8) std::printf("%02x", c);
    std::printf("\n");
  }
  return 0;
}
