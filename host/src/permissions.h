#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvane {

// Local content is the application origin's own page in the top frame; any
// other document is remote and may run nothing.
enum class ContentKind { local, remote };

// The URLs the page may hand to the system.
struct UrlScope {
  std::vector<std::string> allow;  // glob patterns, in order
  std::vector<std::string> deny;
};

UrlScope default_url_scope();

std::string acl_refusal(std::string_view operation);

// Nothing when the URL may be opened; otherwise the refusal text. A request
// that names an application to open with is always refused.
std::optional<std::string> check_url(const UrlScope& scope, std::string_view url,
                                     const std::optional<std::string>& with_app);

}  // namespace lumvane
