/*
 * Runs lumvane.exe as a child process against a copy of the recording runtime and turns what it
 * recorded into a Run. run_lumvane writes the step script into a fresh folder, installs a runtime
 * there unless told one is already installed, and names the script, the log and that runtime
 * through inherited environment variables held by ScopedVariable. After the child ends, its
 * JSON-lines log is parsed into Run::log. The Run members then filter or search that log by
 * position. fresh_folder, install_runtime, DisplayDpi and the step helpers are also used directly
 * by the tests to prepare the prefix around a run.
 */
#include "platform/win32/tests/web_view_harness.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "app_config.h"
#include "platform/win32/tests/process.h"
#include "platform/win32/text.h"

namespace lumvane::testing {
namespace {

// Wraps the argument in quotes only when it holds a space, tab or quote: C:\docs\a.pdf passes
// unchanged, C:\my docs\a.pdf becomes "C:\my docs\a.pdf".
std::wstring quoted(const std::wstring& argument) {
  return argument.find_first_of(L" \t\"") == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

void write_file(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // ASSERT in a void helper returns from this helper only; the calling test goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// A missing file reads as an empty string, which run_lumvane turns into an empty log or empty
// standard error.
std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text = read_all(file);
  CloseHandle(file);
  return text;
}

}  // namespace

std::wstring fresh_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // Process ids come back in later test processes: only a folder this call
  // created itself is fresh.
  const std::wstring base = std::wstring(temp) + L"lumvane-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
  // Tries base-1, base-2 and so on until CreateDirectoryW creates one; any error other than
  // ERROR_ALREADY_EXISTS records a failure and still returns the name.
  for (unsigned n = 1;; ++n) {
    const std::wstring folder = base + L"-" + std::to_wstring(n);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << win32::narrow(folder);
      return folder;
    }
  }
}

std::wstring install_runtime(const std::wstring& folder) {
  const std::wstring library_folder = folder + L"\\EBWebView\\x64";
  // SHCreateDirectoryExW creates every missing parent, so `folder` itself need not exist yet.
  SHCreateDirectoryExW(nullptr, library_folder.c_str(), nullptr);
  const std::wstring library = library_folder + L"\\EmbeddedBrowserWebView.dll";
  EXPECT_TRUE(CopyFileW(windows_path(LUMVANE_RECORDING_RUNTIME).c_str(), library.c_str(), FALSE));
  return library;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
  wchar_t old[4096];
  // A return of 0 leaves old_ empty, so the destructor removes the variable instead of restoring a
  // value.
  const DWORD length = GetEnvironmentVariableW(name, old, 4096);
  if (length > 0 && length < 4096) old_ = std::wstring(old, length);
  SetEnvironmentVariableW(name, value.c_str());
}

// A null value makes SetEnvironmentVariableW delete the variable.
ScopedVariable::~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

DisplayDpi::DisplayDpi(DWORD dpi) {
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
}

DisplayDpi::~DisplayDpi() {
  const DWORD dpi = 96;
  // Always written back as 96, not the value that was there before the constructor.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
}

std::vector<Json> Run::calls(const std::string& method) const {
  std::vector<Json> found;
  for (const auto& entry : log) {
    if (entry.value("call", "") == method) found.push_back(entry);
  }
  return found;
}

std::vector<Json> Run::events(const std::string& event) const {
  std::vector<Json> found;
  for (const auto& entry : log) {
    if (entry.value("event", "") == event) found.push_back(entry);
  }
  return found;
}

// log.size() stands for "not found", so callers compare positions with it; find_call and find_step
// are both this search with a fixed predicate.
std::size_t Run::find(const std::function<bool(const Json&)>& match, std::size_t from) const {
  for (std::size_t i = from; i < log.size(); ++i) {
    if (match(log[i])) return i;
  }
  return log.size();
}

std::size_t Run::find_call(const std::string& method, std::size_t from) const {
  return find([&](const Json& entry) { return entry.value("call", "") == method; }, from);
}

std::size_t Run::find_step(const std::string& name, std::size_t from) const {
  // The recorder logs each step it plays as an event "step" carrying the step object, whose own
  // "step" field is its name.
  return find([&](const Json& entry) { return entry.value("event", "") == "step" && entry["step"]["step"] == name; },
              from);
}

std::string Run::dump() const {
  std::string text = "exit code " + std::to_string(exit_code) + (timed_out ? " (timed out)" : "") +
                     "\nstandard error: " + errors + "\nrecorded:\n";
  for (const auto& entry : log) {
    Json shown = entry;
    // Scripts and bodies are long; their size is enough here.
    for (const char* big : {"script", "body_hex"}) {
      // Only these two fields are shortened, and only in the printed copy; `log` keeps them whole.
      if (shown.contains(big)) shown[big] = std::to_string(shown[big].get<std::string>().size()) + " characters";
    }
    text += shown.dump() + "\n";
  }
  return text;
}

Run run_lumvane(const Launch& launch) {
  const std::wstring folder = fresh_folder(L"run");
  const std::wstring script_path = folder + L"\\script.jsonl";
  const std::wstring log_path = folder + L"\\log.jsonl";
  std::string script;
  // One JSON object per line, in script order.
  for (const auto& step : launch.script) script += step.dump() + "\n";
  write_file(script_path, script);

  std::optional<ScopedVariable> runtime_folder;
  // Both the runtime copy and the variable naming it sit in the run's own folder, so runs never
  // share a runtime.
  if (!launch.runtime_already_installed) {
    install_runtime(folder + L"\\runtime");
    runtime_folder.emplace(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder + L"\\runtime");
  }
  // These variables, like the runtime's, are set before CreateProcessW so the child inherits them,
  // and are restored when this function returns.
  ScopedVariable script_variable(L"LUMVANE_RECORDING_SCRIPT", script_path);
  ScopedVariable log_variable(L"LUMVANE_RECORDING_LOG", log_path);

  // Standard error goes to a file, not a pipe: Wine hands the program's
  // standard handles on to the desktop process it may start, which would
  // hold a pipe open for ever. This process's own handles stay its own.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
  const std::wstring errors_path = folder + L"\\errors.txt";
  // bInheritHandle TRUE makes the file handle inheritable; with the flags cleared above, it is the
  // only handle this process passes on.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE errors = CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = errors;
  startup.hStdOutput = errors;
  const std::wstring exe = windows_path(LUMVANE_EXE);
  std::wstring command_line = quoted(exe);
  for (const auto& argument : launch.arguments) command_line += L" " + quoted(argument);
  // CreateProcessW may write into the command line, so it gets a writable, null-terminated copy.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The child holds its own copy of the handle, so the parent closes its copy whether or not the
  // start succeeded.
  CloseHandle(errors);
  Run run;
  if (!started) {
    ADD_FAILURE() << "lumvane.exe did not start";
    return run;
  }
  // Waits 60 s; on time-out the child is ended with exit code 1 and given up to 10 s more to go.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    run.timed_out = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  run.errors = read_file(errors_path);
  const std::string recorded = read_file(log_path);
  std::size_t start_at = 0;
  while (start_at < recorded.size()) {
    // The last line may lack a newline: find gives npos and min clamps it to the size. For "a\nb",
    // the lines are "a" and then "b". Empty lines are skipped.
    const std::size_t end = std::min(recorded.find('\n', start_at), recorded.size());
    // With no callback and exceptions off, a line that does not parse becomes a discarded value
    // instead of throwing.
    if (end > start_at) run.log.push_back(Json::parse(recorded.substr(start_at, end - start_at), nullptr, false));
    start_at = end + 1;
  }
  return run;
}

Json step(const std::string& name, Json fields) {
  fields["step"] = name;
  return fields;
}

std::vector<Json> steps_to_page() {
  // The await step waits until Navigate has been called once.
  return {step("environment"), step("controller"), step("complete_scripts"),
          step("await", {{"call", "Navigate"}, {"count", 1}})};
}

std::string page_bytes() {
  const AppConfig config = build_app_config();
  const auto page = config.assets.serve("/index.html");
  // An empty string when the assets do not serve /index.html.
  return page ? page->body : std::string();
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Reads two digits at a time; an odd trailing digit is ignored. "000aff" gives the bytes 0x00,
  // 0x0a, 0xff.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace lumvane::testing
