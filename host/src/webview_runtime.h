#pragma once
// Where the WebView2 Runtime is, looked for as Microsoft's loader looks:
//  1. the folder in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else
//  2. the BrowserExecutableFolder policy (per machine, then per user; the
//     value named after the program, else "*"), else
//  3. the installed channels, stable, beta, dev, canary (reversed when
//     WEBVIEW2_RELEASE_CHANNEL_PREFERENCE is 1), each per machine and then
//     per user: EdgeUpdate's ClientState\{channel} value "EBWebView", a
//     folder named after its version.
// A folder counts only with its EBWebView\x64\EmbeddedBrowserWebView.dll and
// a version of at least 86.0.616.0. An override (1 or 2) that names no usable
// runtime is final, as with the loader; a stale installed entry is skipped.
// Portable: the backend supplies the registry, environment and file system.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumvane {

enum class RegistryHive {
  machine_32,  // HKLM, 32-bit view (EdgeUpdate writes there)
  machine,     // HKLM
  user,        // HKCU
};

struct RuntimeSources {
  // A string value, or nothing when the key or the value is missing.
  std::function<std::optional<std::string>(RegistryHive, const std::string& key, const std::string& name)> registry;
  std::optional<std::string> folder_variable;     // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  std::optional<std::string> channel_preference;  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE
  std::function<bool(const std::string& path)> file_exists;
  // The file version ("a.b.c.d") of a library, nothing when it has none.
  std::function<std::optional<std::string>(const std::string& path)> file_version;
  std::string program_name;    // the policy's value name, e.g. "lumvane.exe"
  std::string program_folder;  // relative override folders are taken from here
};

enum class RuntimeKind { installed, fixed };

struct WebViewRuntime {
  RuntimeKind kind;
  std::string folder;  // holds EBWebView\x64\EmbeddedBrowserWebView.dll
  std::string version;
  std::string client_library;  // that library's full path
};

inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

std::optional<WebViewRuntime> find_webview_runtime(const RuntimeSources& sources);

// "a.b.c.d" as four numbers; nothing for anything else.
std::optional<std::array<unsigned long, 4>> parse_runtime_version(std::string_view text);

}  // namespace lumvane
