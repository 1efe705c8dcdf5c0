/*
 * Decides which Origin header values may read answers: the constructor reduces each allowed
 * address to scheme, host and port in lower case. allows compares a lowered request origin against
 * that list, with a wildcard and a port-suffix rule for the application.
 */
#include "origin_policy.h"

#include <algorithm>
#include <cctype>

namespace lumvane {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "https://Host:443/path" -> "https://host:443": scheme, host and port only.
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  // Text without :// is taken whole, only lowered.
  if (scheme_end == std::string_view::npos) return lower(url);
  auto path = url.find('/', scheme_end + 3);
  return lower(url.substr(0, path));
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view public_url, const std::vector<std::string>& extra) {
  origins_ = {"lumvane://localhost", "http://lumvane.localhost", origin_of(public_url)};
  for (const auto& origin : extra) {
    if (origin == "*") any_ = true;
    else origins_.push_back(origin_of(origin));
  }
}

bool OriginPolicy::allows(std::string_view origin) const {
  // A missing origin is refused before the wildcard, so even * never allows an empty one.
  if (origin.empty()) return false;
  if (any_) return true;
  std::string wanted = lower(origin);
  if (std::find(origins_.begin(), origins_.end(), wanted) != origins_.end()) return true;
  // The application origin of the Windows build may carry a port.
  constexpr std::string_view kLocalApp = "http://lumvane.localhost:";
  if (wanted.starts_with(kLocalApp)) {
    std::string_view port = std::string_view(wanted).substr(kLocalApp.size());
    return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace lumvane
