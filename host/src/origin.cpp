/*
 * Accepts a URI only when it starts with the origin and the origin is followed by its end, "/",
 * "?" or "#".
 */
#include "origin.h"

namespace lumvane {

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace lumvane
