/*
 * Parses with exceptions off, so malformed JSON comes back discarded; that, a non-object, a
 * missing or non-numeric coordinate, or a position is_valid_position refuses each give nullopt.
 */
#include "nearby_body.h"

#include <nlohmann/json.hpp>

namespace lumvane {

std::optional<GeoPoint> parse_nearby_body(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto latitude = json.find("latitude");
  auto longitude = json.find("longitude");
  if (latitude == json.end() || longitude == json.end() || !latitude->is_number() || !longitude->is_number()) {
    return std::nullopt;
  }
  GeoPoint point{latitude->get<double>(), longitude->get<double>()};
  if (!is_valid_position(point.latitude, point.longitude)) return std::nullopt;
  return point;
}

}  // namespace lumvane
