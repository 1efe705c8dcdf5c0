// Stands in for a scheme's program (registered in the test prefix): appends
// the address it was given, one line each, to the file named first.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const int size = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
  std::string address(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, address.data(), size, nullptr, nullptr);
  address.back() = '\n';
  FILE* file = _wfopen(argv[1], L"ab");
  if (!file) return 1;
  std::fwrite(address.data(), 1, address.size(), file);
  std::fclose(file);
  return 0;
}
