// Finding the WebView2 Runtime in a Wine prefix as a real one is installed:
// EdgeUpdate's per-machine and per-user entries of every channel, the
// environment variable and the policy; then lumvane.exe started through each.
#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/tests/process.h"
#include "platform/win32/tests/web_view_harness.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane {
namespace {

using testing::Json;

// channel_entry appends a channel's identifier to this path; the per-machine and per-user entries
// differ only in root and view.
constexpr wchar_t kClientState[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kStable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBeta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t kDev[] = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr wchar_t kCanary[] = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// policy() stores the runtime folder here under a value named by the program, or "*" for every
// program.
constexpr wchar_t kPolicy[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";

// Chooses the registry root, and for channel entries also the registry view.
enum class Where { machine, user };

// One registry value for as long as the test needs it.
class RegistryValue {
 public:
  // Creates the key if it is missing and writes a REG_SZ whose size counts the terminating null:
  // for L"C:\\x", (4 + 1) * 2 = 10 bytes. Only the value is removed again; the key stays.
  RegistryValue(HKEY root, REGSAM view, std::wstring key, std::wstring name, const std::wstring& value)
      : root_(root), view_(view), key_(std::move(key)), name_(std::move(name)) {
    HKEY opened = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_WRITE | view_, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(opened, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
  }
  // Runs when the owning unique_ptr goes, so an entry lasts exactly as long as the vector or local
  // holding it.
  ~RegistryValue() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_, key_.c_str(), 0, KEY_WRITE | view_, &opened) == ERROR_SUCCESS) {
      RegDeleteValueW(opened, name_.c_str());
      RegCloseKey(opened);
    }
  }

 private:
  HKEY root_;
  REGSAM view_;
  std::wstring key_;
  std::wstring name_;
};

// EdgeUpdate's entry for an installed channel.
std::unique_ptr<RegistryValue> channel_entry(Where where, const wchar_t* channel, const std::wstring& folder) {
  // Per machine means HKEY_LOCAL_MACHINE in its 32-bit view; per user means HKEY_CURRENT_USER with
  // no view flag. The value is always named EBWebView and holds the version folder.
  return std::make_unique<RegistryValue>(where == Where::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                         where == Where::machine ? KEY_WOW64_32KEY : 0,
                                         std::wstring(kClientState) + channel, L"EBWebView", folder);
}

std::unique_ptr<RegistryValue> policy(Where where, const std::wstring& program, const std::wstring& folder) {
  // Unlike channel entries, the policy uses the default registry view for both roots.
  return std::make_unique<RegistryValue>(where == Where::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, 0, kPolicy,
                                         program, folder);
}

// An installed runtime's version folder, e.g. ...\Application\120.0.2210.91.
std::wstring installed(const std::wstring& version) {
  // The version is the last component of the returned folder, which is how the cases below vary
  // it.
  const std::wstring folder = testing::fresh_folder(L"edge") + L"\\Application\\" + version;
  testing::install_runtime(folder);
  return folder;
}

std::wstring this_program_name() {
  const std::wstring path = win32::module_path();
  // find_last_of gives npos when there is no backslash, and npos + 1 wraps to 0, so the whole path
  // is returned.
  return path.substr(path.find_last_of(L'\\') + 1);
}

// arrange sets `expected` to the folder that must be found, or leaves it empty when nothing may be
// found; the returned values keep its registry entries alive.
struct Case {
  const char* what;
  std::function<std::vector<std::unique_ptr<RegistryValue>>(std::wstring& expected)> arrange;
  const wchar_t* variable = nullptr;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, "=" for the expected folder
};

TEST(RuntimeDetection, FindsTheRuntimeWhereverTheLoaderWould) {
  using Values = std::vector<std::unique_ptr<RegistryValue>>;
  const std::vector<Case> cases = {
      {"nothing installed", [](std::wstring&) { return Values{}; }},
      {"stable per machine",
       [](std::wstring& expected) {
         Values values;
         values.push_back(channel_entry(Where::machine, kStable, expected = installed(L"120.0.2210.91")));
         return values;
       }},
      {"beta per user",
       [](std::wstring& expected) {
         Values values;
         values.push_back(channel_entry(Where::user, kBeta, expected = installed(L"121.0.2277.4")));
         return values;
       }},
      {"dev per machine",
       [](std::wstring& expected) {
         Values values;
         values.push_back(channel_entry(Where::machine, kDev, expected = installed(L"122.0.2300.0")));
         return values;
       }},
      {"canary per user",
       [](std::wstring& expected) {
         Values values;
         values.push_back(channel_entry(Where::user, kCanary, expected = installed(L"123.0.2400.0")));
         return values;
       }},
      {"a stale per-machine entry does not hide a good per-user one",
       [](std::wstring& expected) {
         Values values;
         // The folder is created fresh but the version folder under it is not, so this entry names
         // nothing on disk.
         values.push_back(channel_entry(Where::machine, kStable, testing::fresh_folder(L"gone") + L"\\119.0.0.0"));
         values.push_back(channel_entry(Where::user, kStable, expected = installed(L"120.0.2210.91")));
         return values;
       }},
      {"a version below 86.0.616.0 is not used",
       [](std::wstring&) {
         Values values;
         // `expected` stays empty, so even a real library at this version must not be reported.
         values.push_back(channel_entry(Where::machine, kStable, installed(L"85.0.564.70")));
         return values;
       }},
      {"the variable names a fixed runtime",
       [](std::wstring& expected) {
         // A fixed runtime with no version in its path is expected, although a stable channel
         // entry is also present.
         testing::install_runtime(expected = testing::fresh_folder(L"fixed"));
         Values values;
         values.push_back(channel_entry(Where::machine, kStable, installed(L"120.0.2210.91")));
         return values;
       },
       L"="},
      {"a variable naming no runtime is final",
       [](std::wstring&) {
         Values values;
         // `expected` stays empty: with the variable naming a missing folder, the working stable
         // entry must not be used instead.
         values.push_back(channel_entry(Where::machine, kStable, installed(L"120.0.2210.91")));
         return values;
       },
       L"C:\\no-such-runtime"},
      {"the machine policy for every program",
       [](std::wstring& expected) {
         testing::install_runtime(expected = testing::fresh_folder(L"fixed"));
         Values values;
         values.push_back(policy(Where::machine, L"*", expected));
         return values;
       }},
      {"the user policy for this program",
       [](std::wstring& expected) {
         testing::install_runtime(expected = testing::fresh_folder(L"fixed"));
         Values values;
         // The program's own policy value is expected to win over the per-user stable entry added
         // next.
         values.push_back(policy(Where::user, this_program_name(), expected));
         values.push_back(channel_entry(Where::user, kStable, installed(L"120.0.2210.91")));
         return values;
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::wstring expected;
    // `values` lives to the end of the iteration, so its registry entries are removed before the
    // next case arranges its own.
    const auto values = test.arrange(expected);
    // Set after arrange so that "=" can be replaced by the folder arrange chose; the variable is
    // put back when the iteration ends.
    std::optional<testing::ScopedVariable> variable;
    if (test.variable)
      variable.emplace(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                       std::wstring(test.variable) == L"=" ? expected : test.variable);
    const auto found = win32::find_installed_webview_runtime();
    if (expected.empty()) {
      // gtest builds the message only when the expectation fails, that is only when `found` holds
      // a value, so the dereference is reached only then.
      EXPECT_FALSE(found.has_value()) << found->folder;
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->folder, win32::narrow(expected));
    EXPECT_EQ(found->client_library, win32::narrow(expected) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    // Fixed runtimes here sit in folders without a version in their name, so the version must come
    // from the copied library.
    if (found->kind == RuntimeKind::fixed) {
      EXPECT_EQ(found->version, "120.0.2210.91") << "the library's own version";
    }
  }
}

// lumvane.exe loads the runtime found, creates the web view from it and shows the page.
void expect_started_from(const std::wstring& folder, int runtime_type) {
  // Runs with runtime_already_installed set, so the harness adds no variable of its own and the
  // program finds the runtime arranged by the caller.
  auto steps = testing::steps_to_page();
  steps.push_back(testing::step("close_window"));
  const auto run = testing::run_lumvane({steps, {}, true});
  EXPECT_EQ(run.exit_code, 0u) << run.dump();
  const auto created = run.calls("CreateWebViewEnvironmentWithOptionsInternal");
  ASSERT_EQ(created.size(), 1u) << run.dump();
  EXPECT_EQ(created[0]["module"], win32::narrow(folder) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // The callers pass 0 for a channel entry and 1 for the variable and the policy.
  EXPECT_EQ(created[0]["runtime_type"], runtime_type);
  EXPECT_EQ(run.calls("Navigate").size(), 1u);
}

TEST(RuntimeDetection, StartsFromAChannelsEntry) {
  const std::wstring folder = installed(L"120.0.2210.91");
  // Kept in a named local so the entry outlives the run inside expect_started_from.
  const auto entry = channel_entry(Where::user, kStable, folder);
  expect_started_from(folder, 0);
}

TEST(RuntimeDetection, StartsFromTheVariable) {
  const std::wstring folder = testing::fresh_folder(L"fixed");
  testing::install_runtime(folder);
  testing::ScopedVariable variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder);
  expect_started_from(folder, 1);
}

TEST(RuntimeDetection, StartsFromThePolicy) {
  const std::wstring folder = testing::fresh_folder(L"fixed");
  testing::install_runtime(folder);
  // The policy is named for lumvane.exe itself, not "*".
  const auto value = policy(Where::machine, L"lumvane.exe", folder);
  expect_started_from(folder, 1);
}

}  // namespace
}  // namespace lumvane
