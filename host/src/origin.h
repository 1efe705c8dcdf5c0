#pragma once
#include <string_view>

namespace lumvane {

// Whether `uri` belongs to `origin` ("scheme://host[:port]"): the origin
// followed by the end, "/", "?" or "#". Prefix tricks such as
// "lumvane://localhost.evil/" or "lumvane://localhost@evil/" do not pass.
bool uri_has_origin(std::string_view uri, std::string_view origin);

}  // namespace lumvane
