#pragma once
// Percent-encoding both ways, and the query of a request target.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvane {

// %XX becomes its byte; a '%' not followed by two hex digits stays as it is.
// plus_is_space: '+' is a space, as in a query.
std::string percent_decode(std::string_view text, bool plus_is_space);

// encodeURIComponent: every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX.
std::string percent_encode_component(std::string_view text);
// The value of an RFC 5987 ext-value (filename*=UTF-8''...): every byte but
// attr-char (A-Z a-z 0-9 ! # $ & + - . ^ _ ` | ~) as %XX.
std::string rfc5987_encode(std::string_view text);

// "a=1&b=x+y" in order, names and values decoded; parts without a name are dropped.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
QueryParams parse_query(std::string_view query);

// A request target split at its first '?': the decoded path and the raw query.
struct SplitTarget {
  std::string path;
  std::string_view query;
  bool has_query = false;
};
SplitTarget split_target(std::string_view target);

}  // namespace lumvane
