/*
 * Finds a WebView2 Runtime through the callbacks in RuntimeSources, so the registry, environment
 * and file checks stay outside this code. find_webview_runtime tries the environment folder, then
 * the policy folder, then the installed channels. Both overrides go through fixed_runtime, and
 * their result is returned even when it is empty. Every candidate must pass runtime_in: a version
 * that parse_runtime_version accepts, at least kMinimumRuntimeVersion, and a client library that
 * exists.
 */
#include "webview_runtime.h"

#include <charconv>

namespace lumvane {
namespace {

constexpr std::array<const char*, 4> kChannels = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};
constexpr char kClientStateKey[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr char kPolicyKey[] = "Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
constexpr char kClientLibrary[] = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// At least one character is kept, so a lone "\" survives, while "C:\dir\\/" becomes "C:\dir".
std::string without_trailing_separators(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// A path counts as absolute when its second character is ':', as in "C:\x", or when it starts with
// two backslashes, as a UNC path does.
bool is_absolute(const std::string& path) { return (path.size() >= 2 && path[1] == ':') || path.rfind("\\\\", 0) == 0; }

bool recent_enough(const std::string& version) {
  const auto found = parse_runtime_version(version);
  return found && *found >= *parse_runtime_version(kMinimumRuntimeVersion);
}

// A runtime in `folder` when its library is there and recent enough.
std::optional<WebViewRuntime> runtime_in(const RuntimeSources& sources, RuntimeKind kind, const std::string& folder,
                                         const std::optional<std::string>& version) {
  const std::string library = folder + kClientLibrary;
  if (!version || !recent_enough(*version) || !sources.file_exists(library)) return std::nullopt;
  return WebViewRuntime{kind, folder, *version, library};
}

// A fixed-version runtime: a folder the user or an administrator named.
std::optional<WebViewRuntime> fixed_runtime(const RuntimeSources& sources, std::string folder) {
  folder = without_trailing_separators(std::move(folder));
  // A relative folder "rt" with the program folder "C:\L\" becomes "C:\L\rt".
  if (!is_absolute(folder)) folder = without_trailing_separators(sources.program_folder) + "\\" + folder;
  // The version is read from the library file itself, so a missing file, or one with no version,
  // yields nothing.
  return runtime_in(sources, RuntimeKind::fixed, folder, sources.file_version(folder + kClientLibrary));
}

std::optional<std::string> policy_folder(const RuntimeSources& sources) {
  for (RegistryHive hive : {RegistryHive::machine, RegistryHive::user}) {
    for (const std::string& name : {sources.program_name, std::string("*")}) {
      auto folder = sources.registry(hive, kPolicyKey, name);
      // An empty value counts as unset, and the search goes on to the next name or hive.
      if (folder && !folder->empty()) return folder;
    }
  }
  return std::nullopt;
}

std::optional<WebViewRuntime> installed_runtime(const RuntimeSources& sources) {
  const bool reversed = sources.channel_preference == "1";
  for (std::size_t i = 0; i < kChannels.size(); ++i) {
    const std::string key = std::string(kClientStateKey) + kChannels[reversed ? kChannels.size() - 1 - i : i];
    for (RegistryHive hive : {RegistryHive::machine_32, RegistryHive::user}) {
      const auto entry = sources.registry(hive, key, "EBWebView");
      if (!entry || entry->empty()) continue;
      // The entry names the version folder, e.g. ...\Application\120.0.2210.91.
      const std::string folder = without_trailing_separators(*entry);
      // With no separator, npos + 1 wraps to zero and the whole entry is taken as the version.
      const std::string version = folder.substr(folder.find_last_of("\\/") + 1);
      // A stale entry falls through to the other hive and then to the next channel.
      if (auto runtime = runtime_in(sources, RuntimeKind::installed, folder, version)) return runtime;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::array<unsigned long, 4>> parse_runtime_version(std::string_view text) {
  std::array<unsigned long, 4> parts{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // from_chars takes no sign or space, and it reports an error for a number too large for
    // unsigned long, so either case refuses the text.
    const auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  // Text after the fourth number, as in "1.2.3.4.5", refuses the version; "1.2.3" has already
  // failed at the missing dot.
  if (at != end) return std::nullopt;
  return parts;
}

std::optional<WebViewRuntime> find_webview_runtime(const RuntimeSources& sources) {
  if (sources.folder_variable && !sources.folder_variable->empty()) {
    return fixed_runtime(sources, *sources.folder_variable);
  }
  if (auto folder = policy_folder(sources)) return fixed_runtime(sources, *folder);
  return installed_runtime(sources);
}

}  // namespace lumvane
