/*
 * Lookups over a Request's query parameters, matched by exact name, and its header fields, matched
 * without regard to case.
 */
#include "http_exchange.h"

#include <boost/beast/core/string.hpp>

namespace lumvane {

bool Request::has_param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return true;
  }
  return false;
}

std::string Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // The first match wins and later duplicates are ignored; an absent name and an empty value
    // both give "".
    if (key == name) return value;
  }
  return {};
}

std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // beast::iequals compares ASCII letters without regard to case.
    if (boost::beast::iequals(key, name)) return value;
  }
  return {};
}

// Fields join in arrival order: "a, b" then "c" give "a, b,c", whose last comma still marks the
// last entry.
std::string Request::header_list(std::string_view name) const {
  std::string list;
  for (const auto& [key, value] : headers) {
    if (!boost::beast::iequals(key, name)) continue;
    if (!list.empty()) list += ',';
    list += value;
  }
  return list;
}

}  // namespace lumvane
