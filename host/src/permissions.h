#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvane {

enum class ContentKind { local, remote };

// One granted built-in operation, e.g. "opener|open_url".
struct Grant {
  std::string operation;
  std::vector<std::string> windows;  // window label patterns
  ContentKind content;
};

struct UrlScope {
  std::vector<std::string> allow;  // glob patterns, in order
  std::vector<std::string> deny;
};

// What the page may call. Built once with the application configuration and
// read-only after that.
struct PermissionSet {
  std::vector<Grant> grants;
  std::vector<Grant> denials;
  UrlScope url_scope;
};

PermissionSet default_permission_set();

std::string acl_refusal(std::string_view operation);

// Whether a built-in operation may run for this window and content.
bool is_granted(const PermissionSet& set, std::string_view operation, std::string_view window_label,
                ContentKind content);

// Nothing when the URL may be opened; otherwise the refusal text. A request
// that names an application to open with is always refused.
std::optional<std::string> check_url(const UrlScope& scope, std::string_view url,
                                     const std::optional<std::string>& with_app);

}  // namespace lumvane
