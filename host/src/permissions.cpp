/*
 * Holds the URL-opening policy. The default scope allows mail, phone and web URLs and denies
 * nothing, and a URL passes only when no deny pattern matches it and some allow pattern does.
 */
#include "permissions.h"

#include <algorithm>

#include "glob.h"

namespace lumvane {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view url) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

}  // namespace

UrlScope default_url_scope() {
  UrlScope scope;
  scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return scope;
}

std::string acl_refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

std::optional<std::string> check_url(const UrlScope& scope, std::string_view url,
                                     const std::optional<std::string>& with_app) {
  const bool accepted = !any_match(scope.deny, url) && !with_app && any_match(scope.allow, url);
  if (accepted) return std::nullopt;
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (with_app) refusal += " with " + *with_app;
  return refusal;
}

}  // namespace lumvane
