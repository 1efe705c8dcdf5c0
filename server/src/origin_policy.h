#pragma once
// Which web origins may read the service's answers: the application's own
// (lumvane://localhost, and http://lumvane.localhost on any port), the
// service's public address and those given with --allow-origin. Other web
// sites must not use their visitors' browsers to guess codes.
#include <string>
#include <string_view>
#include <vector>

namespace lumvane {

class OriginPolicy {
 public:
  // public_url: the service's own address; extra: more origins, "*" for any.
  OriginPolicy(std::string_view public_url, const std::vector<std::string>& extra);
  bool allows(std::string_view origin) const;

 private:
  std::vector<std::string> origins_;
  bool any_ = false;
};

}  // namespace lumvane
