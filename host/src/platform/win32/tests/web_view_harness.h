#pragma once
// Runs lumvane.exe against the recording runtime: installs the runtime,
// hands it a script of steps and reads back what it recorded.
#include <windows.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumvane::testing {

using Json = nlohmann::json;

// A new empty folder under the prefix's temporary folder.
std::wstring fresh_folder(const std::wstring& name);

// Copies the recording runtime to `folder`\EBWebView\x64\EmbeddedBrowserWebView.dll
// (a runtime's layout) and returns that library's path.
std::wstring install_runtime(const std::wstring& folder);

// A variable of this process, inherited by the programs it starts, put back
// as it was when the test ends.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value);
  ~ScopedVariable();

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// The display scale Wine gives the processes it starts from now on.
class DisplayDpi {
 public:
  explicit DisplayDpi(DWORD dpi);
  ~DisplayDpi();
};

struct Run {
  DWORD exit_code = 0;
  bool timed_out = false;
  std::string errors;     // standard error
  std::vector<Json> log;  // what the runtime recorded, in order

  // Records of host calls named `method`, and their positions in the log.
  std::vector<Json> calls(const std::string& method) const;
  std::vector<Json> events(const std::string& event) const;
  // The position of the first record matching, or log.size().
  std::size_t find(const std::function<bool(const Json&)>& match, std::size_t from = 0) const;
  std::size_t find_call(const std::string& method, std::size_t from = 0) const;
  std::size_t find_step(const std::string& step, std::size_t from = 0) const;
  std::string dump() const;
};

struct Launch {
  std::vector<Json> script = {};
  std::vector<std::wstring> arguments = {};  // after the program name, quoted as needed
  // Otherwise a fresh copy of the runtime is named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
  bool runtime_already_installed = false;
};

// Runs lumvane.exe through `launch.script` and waits for it to end.
Run run_lumvane(const Launch& launch);

// Steps up to the page: environment, controller, the scripts confirmed, the page
// requested.
std::vector<Json> steps_to_page();
Json step(const std::string& name, Json fields = Json::object());

// The page's bytes as the program embeds them.
std::string page_bytes();
std::string from_hex(const std::string& hex);

}  // namespace lumvane::testing
