#include <gtest/gtest.h>

#include "glob.h"
#include "permissions.h"

namespace lumvane {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, MatchesTheWholeText) {
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " ~ " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobTest,
                         testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "mainx", false},
                                         GlobCase{"main", "Main", false}, GlobCase{"main", "", false},
                                         GlobCase{"*", "", true}, GlobCase{"a*", "a/b/c", true},
                                         GlobCase{"a*c", "abcbc", true}, GlobCase{"a*c", "abcb", false},
                                         GlobCase{"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                                         GlobCase{"https://*", "https://", true}));

struct UrlCase {
  std::string url;
  std::optional<std::string> with;
  std::optional<std::string> refusal;
};

class UrlCheckTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlCheckTest, AcceptsOnlyTheAllowList) {
  EXPECT_EQ(check_url(default_permission_set().url_scope, GetParam().url, GetParam().with), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCheckTest,
    testing::Values(
        UrlCase{"https://example.com/a?b#c", {}, {}}, UrlCase{"http://127.0.0.1:8787/x", {}, {}},
        UrlCase{"mailto:a@b.c?subject=x y", {}, {}}, UrlCase{"tel:+81-3-1234", {}, {}},
        UrlCase{"https://", {}, {}}, UrlCase{"mailto:", {}, {}},
        UrlCase{"HTTPS://example.com", {}, "Not allowed to open url HTTPS://example.com"},
        UrlCase{"ftp://example.com", {}, "Not allowed to open url ftp://example.com"},
        UrlCase{"file:///etc/passwd", {}, "Not allowed to open url file:///etc/passwd"},
        UrlCase{"data:text/html,x", {}, "Not allowed to open url data:text/html,x"},
        UrlCase{" https://example.com", {}, "Not allowed to open url  https://example.com"},
        UrlCase{"https:/example.com", {}, "Not allowed to open url https:/example.com"},
        UrlCase{"", {}, "Not allowed to open url "},
        UrlCase{"https://example.com", "firefox", "Not allowed to open url https://example.com with firefox"},
        UrlCase{"ftp://x", "", "Not allowed to open url ftp://x with "}));

struct GrantCase {
  std::string operation;
  std::string window;
  ContentKind content;
  bool granted;
};

class GrantTest : public testing::TestWithParam<GrantCase> {};

TEST_P(GrantTest, GrantsOnlyTheThreeOperationsToLocalMain) {
  const auto& c = GetParam();
  EXPECT_EQ(is_granted(default_permission_set(), c.operation, c.window, c.content), c.granted);
}

const auto L = ContentKind::local;
const auto R = ContentKind::remote;

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantTest,
    testing::Values(GrantCase{"opener|open_url", "main", L, true},
                    GrantCase{"opener|reveal_item_in_dir", "main", L, true},
                    GrantCase{"window|close", "main", L, true},
                    GrantCase{"window|close", "main", R, false},
                    GrantCase{"opener|open_url", "main", R, false},
                    GrantCase{"window|close", "main2", L, false},
                    GrantCase{"window|close", "Main", L, false},
                    GrantCase{"app|name", "main", L, false},
                    GrantCase{"event|listen", "main", L, false},
                    GrantCase{"get_startup_state", "main", L, false},
                    GrantCase{"read_file", "main", R, false}));

TEST(AclRefusal, NamesTheOperation) {
  EXPECT_EQ(acl_refusal("app|name"), "Command app|name not allowed by ACL");
}

TEST(Denials, OverrideGrants) {
  auto set = default_permission_set();
  set.denials.push_back({"window|close", {"*"}, ContentKind::local});
  EXPECT_FALSE(is_granted(set, "window|close", "main", ContentKind::local));
  set.url_scope.deny.push_back("https://bad.example/*");
  EXPECT_TRUE(check_url(set.url_scope, "https://bad.example/x", std::nullopt).has_value());
}

}  // namespace
}  // namespace lumvane
