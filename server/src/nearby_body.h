#pragma once
// The body of a nearby search: a JSON object with the numbers latitude and
// longitude in range.
#include <optional>
#include <string_view>

#include "geo.h"

namespace lumvane {

std::optional<GeoPoint> parse_nearby_body(std::string_view body);

}  // namespace lumvane
