/*
 * Converts text between UTF-8 and UTF-16 with the Win32 conversion calls, and turns a system error
 * code into UTF-8 text. Each conversion measures the result first, then fills a string of that
 * size.
 */
#include "platform/win32/text.h"

namespace lumvane::win32 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // Without an output buffer, this call only returns the UTF-16 length needed for the second call.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A zero length means there is no message, so the code below falls back to the numeric text.
  std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // Trims the trailing line break and spaces.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(code);
  return narrow(message);
}

}  // namespace lumvane::win32
