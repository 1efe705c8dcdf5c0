/*
 * Checks find_webview_runtime, which looks for a browser runtime through the callbacks and values
 * in RuntimeSources, and also checks parse_runtime_version. The search helper wires a Fixture, one
 * imagined machine, into those sources, and each case states the folder that must come out, or
 * none. As the cases order it, the folder variable is tried first, then the policy values with
 * machine before user, then each channel's client-state entry with machine before user. A found
 * runtime carries its folder, client library path, kind and version.
 */
#include "webview_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace lumvane {
namespace {

// Each channel's client-state key. Its "EBWebView" value names an installed runtime folder whose
// last component is the version.
constexpr char kStable[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kBeta[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr char kDev[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr char kCanary[] = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Policy key whose value names are a program file name or "*". Each value holds a fixed runtime
// folder.
constexpr char kPolicy[] = "Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";
// Appended to a runtime folder, this gives the client library path. The fixture's file callbacks
// recognise only this path.
constexpr char kLibrary[] = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

using Hive = RegistryHive;

// One registry value, found by hive, key and name together.
struct Entry {
  Hive hive;
  std::string key;
  std::string name;
  std::string value;
};

// One machine: registry values, installed folders (with their library) and
// the file versions of fixed runtimes' libraries.
struct Fixture {
  std::vector<Entry> registry = {};
  // Folders whose client library exists. A registry entry naming any other folder is stale.
  std::set<std::string> runtime_folders = {};
  // File version of the client library in each folder. Fixed runtimes take their version from
  // here.
  std::map<std::string, std::string> library_versions = {};  // by folder
  // In the cases, unset and empty both mean no override, while a value naming no runtime ends the
  // search with nothing found.
  std::optional<std::string> folder_variable = {};
  // The value "1" puts canary ahead of stable.
  std::optional<std::string> channel_preference = {};
};

struct Case {
  const char* what;
  Fixture machine;
  std::optional<std::string> folder;  // the runtime found, or none
  RuntimeKind kind = RuntimeKind::installed;
};

// The callbacks capture machine by reference, so the sources are used only within this call.
// Registry lookups return the first entry that matches hive, key and name.
std::optional<WebViewRuntime> search(const Fixture& machine) {
  RuntimeSources sources;
  sources.registry = [&](Hive hive, const std::string& key, const std::string& name) -> std::optional<std::string> {
    for (const auto& entry : machine.registry) {
      if (entry.hive == hive && entry.key == key && entry.name == name) return entry.value;
    }
    return std::nullopt;
  };
  sources.folder_variable = machine.folder_variable;
  sources.channel_preference = machine.channel_preference;
  sources.file_exists = [&](const std::string& path) {
    for (const auto& folder : machine.runtime_folders) {
      if (path == folder + kLibrary) return true;
    }
    return false;
  };
  sources.file_version = [&](const std::string& path) -> std::optional<std::string> {
    for (const auto& [folder, version] : machine.library_versions) {
      if (path == folder + kLibrary) return version;
    }
    return std::nullopt;
  };
  // Policy values are looked up under this name or "*", and a relative folder variable is resolved
  // against program_folder.
  sources.program_name = "lumvane.exe";
  sources.program_folder = "C:\\Apps\\Lumvane";
  return find_webview_runtime(sources);
}

const std::string kMachineRoot = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
const std::string kUserRoot = "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";

TEST(WebViewRuntimeSearch, FindsWhatTheLoaderFinds) {
  const std::string machine_120 = kMachineRoot + "120.0.2210.91";
  const std::string user_121 = kUserRoot + "121.0.2277.83";
  // Fixed runtime folder. Its name carries a version, but the cases take the version from
  // library_versions.
  const std::string fixed = "D:\\Fixed\\Microsoft.WebView2.FixedVersionRuntime.118.0.2088.76.x64";
  const std::vector<Case> cases = {
      {"nothing installed", {}, std::nullopt},
      {"stable per machine", {{{Hive::machine_32, kStable, "EBWebView", machine_120}}, {machine_120}}, machine_120},
      {"stable per user", {{{Hive::user, kStable, "EBWebView", user_121}}, {user_121}}, user_121},
      {"beta only", {{{Hive::machine_32, kBeta, "EBWebView", machine_120}}, {machine_120}}, machine_120},
      {"dev only, per user", {{{Hive::user, kDev, "EBWebView", user_121}}, {user_121}}, user_121},
      {"canary only, per user", {{{Hive::user, kCanary, "EBWebView", user_121}}, {user_121}}, user_121},
      {"an entry with a trailing separator",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120 + "\\"}}, {machine_120}},
       machine_120},
      {"per machine comes before per user",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120}, {Hive::user, kStable, "EBWebView", user_121}},
        {machine_120, user_121}},
       machine_120},
      {"stable comes before canary",
       {{{Hive::user, kCanary, "EBWebView", user_121}, {Hive::user, kStable, "EBWebView", machine_120}},
        {machine_120, user_121}},
       machine_120},
      {"the channel preference 1 puts canary first",
       {{{Hive::user, kCanary, "EBWebView", user_121}, {Hive::user, kStable, "EBWebView", machine_120}},
        {machine_120, user_121},
        {},
        std::nullopt,
        "1"},
       user_121},
      {"a stale per-machine entry (folder removed) does not hide a good per-user one",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120}, {Hive::user, kStable, "EBWebView", user_121}},
        {user_121}},
       user_121},
      {"an entry below 86.0.616.0 is skipped",
       {{{Hive::machine_32, kStable, "EBWebView", kMachineRoot + "86.0.615.99"}}, {kMachineRoot + "86.0.615.99"}},
       std::nullopt},
      {"exactly 86.0.616.0 is enough",
       {{{Hive::machine_32, kStable, "EBWebView", kMachineRoot + "86.0.616.0"}}, {kMachineRoot + "86.0.616.0"}},
       kMachineRoot + "86.0.616.0"},
      {"an old stable falls through to a recent beta",
       {{{Hive::machine_32, kStable, "EBWebView", kMachineRoot + "85.0.564.70"},
         {Hive::machine_32, kBeta, "EBWebView", machine_120}},
        {kMachineRoot + "85.0.564.70", machine_120}},
       machine_120},
      {"an entry whose folder is not named after a version is skipped",
       {{{Hive::machine_32, kStable, "EBWebView", kMachineRoot + "current"}}, {kMachineRoot + "current"}},
       std::nullopt},
      {"an empty entry is skipped", {{{Hive::machine_32, kStable, "EBWebView", ""}}, {}}, std::nullopt},
      {"the per-machine entry is read in the 32-bit view only",
       {{{Hive::machine, kStable, "EBWebView", machine_120}}, {machine_120}},
       std::nullopt},
      {"the variable names a fixed runtime",
       {{}, {fixed}, {{fixed, "118.0.2088.76"}}, fixed},
       fixed,
       RuntimeKind::fixed},
      {"the variable wins over an installed runtime",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120}},
        {machine_120, fixed},
        {{fixed, "118.0.2088.76"}},
        fixed + "\\"},
       fixed,
       RuntimeKind::fixed},
      {"a relative variable is taken from the program's folder",
       {{}, {"C:\\Apps\\Lumvane\\runtime"}, {{"C:\\Apps\\Lumvane\\runtime", "118.0.2088.76"}}, "runtime"},
       "C:\\Apps\\Lumvane\\runtime",
       RuntimeKind::fixed},
      {"a variable naming no runtime is final",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120}}, {machine_120}, {}, "D:\\Nothing"},
       std::nullopt},
      {"a fixed runtime below the minimum is refused", {{}, {fixed}, {{fixed, "85.0.564.70"}}, fixed}, std::nullopt},
      {"a fixed runtime whose library has no version is refused", {{}, {fixed}, {}, fixed}, std::nullopt},
      {"an empty variable is no override",
       {{{Hive::machine_32, kStable, "EBWebView", machine_120}}, {machine_120}, {}, ""},
       machine_120},
      {"the machine policy for this program",
       {{{Hive::machine, kPolicy, "lumvane.exe", fixed}, {Hive::machine_32, kStable, "EBWebView", machine_120}},
        {machine_120, fixed},
        {{fixed, "118.0.2088.76"}}},
       fixed,
       RuntimeKind::fixed},
      {"the user policy for every program",
       {{{Hive::user, kPolicy, "*", fixed}}, {fixed}, {{fixed, "118.0.2088.76"}}},
       fixed,
       RuntimeKind::fixed},
      {"a policy for another program is ignored",
       {{{Hive::machine, kPolicy, "other.exe", fixed}, {Hive::machine_32, kStable, "EBWebView", machine_120}},
        {machine_120, fixed},
        {{fixed, "118.0.2088.76"}}},
       machine_120},
      {"the machine policy comes before the user policy",
       {{{Hive::user, kPolicy, "lumvane.exe", "D:\\Other"}, {Hive::machine, kPolicy, "*", fixed}},
        {fixed, "D:\\Other"},
        {{fixed, "118.0.2088.76"}, {"D:\\Other", "118.0.2088.76"}}},
       fixed,
       RuntimeKind::fixed},
      {"the variable comes before the policy",
       {{{Hive::machine, kPolicy, "lumvane.exe", "D:\\Other"}},
        {fixed, "D:\\Other"},
        {{fixed, "118.0.2088.76"}, {"D:\\Other", "118.0.2088.76"}},
        fixed},
       fixed,
       RuntimeKind::fixed},
  };
  for (const auto& test : cases) {
    const auto found = search(test.machine);
    if (!test.folder) {
      // gtest streams the message only on failure, which here means found holds a value, so
      // found-> is reached only then.
      EXPECT_FALSE(found.has_value()) << test.what << ": found " << found->folder;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << test.what;
    EXPECT_EQ(found->folder, *test.folder) << test.what;
    // Every found runtime must name its library as the folder plus kLibrary.
    EXPECT_EQ(found->client_library, *test.folder + kLibrary) << test.what;
    EXPECT_EQ(found->kind, test.kind) << test.what;
    // For an installed runtime this is the folder's last component, so machine_120 gives
    // "120.0.2210.91". For a fixed runtime it is the library's file version, such as
    // "118.0.2088.76".
    const std::string expected_version = test.kind == RuntimeKind::fixed
                                             ? test.machine.library_versions.at(*test.folder)
                                             : test.folder->substr(test.folder->find_last_of('\\') + 1);
    EXPECT_EQ(found->version, expected_version) << test.what;
  }
}

// A version is exactly four dot-separated decimal numbers, with no empty part, no surrounding
// spaces, no sign and no fifth part.
TEST(WebViewRuntimeSearch, ReadsVersionsOfFourNumbersOnly) {
  EXPECT_EQ(parse_runtime_version("120.0.2210.91"), (std::array<unsigned long, 4>{120, 0, 2210, 91}));
  for (const char* bad : {"", "120", "120.0.2210", "120.0.2210.91.1", "120.0.2210.x", "120..2210.91", " 120.0.0.0",
                          "120.0.0.0 ", "-1.0.0.0"}) {
    EXPECT_FALSE(parse_runtime_version(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace lumvane
