/*
 * Checks the permission helpers: glob_match on whole texts, check_url against default_url_scope,
 * the ACL refusal message, and deny patterns in a URL scope. check_url returns no value when a URL
 * may be opened, and otherwise the refusal message to show.
 */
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

// '*' matches any run, whether empty or holding '/'. Other characters match exactly, case
// included. The many-star case has no final 'b' and must come out false.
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
  EXPECT_EQ(check_url(default_url_scope(), GetParam().url, GetParam().with), GetParam().refusal);
}

// Only the http, https, mailto and tel prefixes pass. They are compared case-sensitively from the
// first character, so a leading space or a single slash fails, while the prefix alone is enough.
// When a browser is given, even an empty one, the message ends with " with " and its name.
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

TEST(AclRefusal, NamesTheOperation) {
  EXPECT_EQ(acl_refusal("app|name"), "Command app|name not allowed by ACL");
}

TEST(UrlScope, DenialsOverrideTheAllowList) {
  auto scope = default_url_scope();
  scope.deny.push_back("https://bad.example/*");
  EXPECT_TRUE(check_url(scope, "https://bad.example/x", std::nullopt).has_value());
  EXPECT_FALSE(check_url(scope, "https://good.example/x", std::nullopt).has_value());
}

}  // namespace
}  // namespace lumvane
