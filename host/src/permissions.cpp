#include "permissions.h"

#include <algorithm>

#include "glob.h"

namespace lumvane {
namespace {

bool matches(const Grant& grant, std::string_view operation, std::string_view window_label,
             ContentKind content) {
  if (grant.operation != operation || grant.content != content) return false;
  // Window patterns are compared with the label as a whole.
  return std::any_of(grant.windows.begin(), grant.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, window_label); });
}

bool any_match(const std::vector<std::string>& patterns, std::string_view url) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

}  // namespace

PermissionSet default_permission_set() {
  PermissionSet set;
  set.grants = {
      {"opener|open_url", {"main"}, ContentKind::local},
      {"opener|reveal_item_in_dir", {"main"}, ContentKind::local},
      {"window|close", {"main"}, ContentKind::local},
  };
  set.url_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

std::string acl_refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

bool is_granted(const PermissionSet& set, std::string_view operation, std::string_view window_label,
                ContentKind content) {
  const auto hit = [&](const Grant& grant) { return matches(grant, operation, window_label, content); };
  if (std::any_of(set.denials.begin(), set.denials.end(), hit)) return false;
  return std::any_of(set.grants.begin(), set.grants.end(), hit);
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
