/*
 * Records and replays JSON lines through two files named by environment variables. record appends
 * one compact JSON object per line to the log and flushes it at once. read_script splits the
 * script file into lines and parses each one. utf8 and wide convert between UTF-16 and UTF-8 for
 * both files, and rect_json gives a RECT as a four-number array.
 */
#include "platform/win32/tests/recording_runtime/recorder.h"

#include <algorithm>
#include <cstdio>

namespace lumvane::recording {
namespace {

// Returns an empty string when the variable is unset or when its value does not fit in 520
// characters, because GetEnvironmentVariableW then returns 0 or the size it needs.
std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  return length > 0 && length < std::size(value) ? std::wstring(value, length) : std::wstring();
}

}  // namespace

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  // The length asked for includes the terminator; for L"ab" size is 3, and the resize drops the
  // terminator to leave 2 bytes. If conversion fails, size is 0, the one-character buffer is
  // resized to 0, and the result is empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  result.resize(result.size() - 1);
  return result;
}

void record(const nlohmann::json& entry) {
  // The file is opened only on the first call; if that open fails, log stays null and every later
  // record is dropped.
  static FILE* log = _wfopen(variable(L"LUMVANE_RECORDING_LOG").c_str(), L"ab");
  if (!log) return;
  // dump(-1) keeps each entry on one line, and replace substitutes invalid UTF-8 instead of
  // throwing.
  const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fflush(log);
}

// Blank lines are skipped and a line that fails to parse becomes a discarded value. For "a\n\nb"
// the steps are "a" and "b", because the empty span between the two newlines is skipped.
std::vector<nlohmann::json> read_script() {
  std::string text;
  if (FILE* file = _wfopen(variable(L"LUMVANE_RECORDING_SCRIPT").c_str(), L"rb")) {
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof(buffer), file)) text.append(buffer, got);
    std::fclose(file);
  }
  std::vector<nlohmann::json> steps;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) steps.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return steps;
}

nlohmann::json rect_json(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

}  // namespace lumvane::recording
