#pragma once
// Positions on the earth and the distances between them.
#include <optional>
#include <string_view>

namespace lumvane {

struct GeoPoint {
  double latitude = 0;   // degrees, -90..90
  double longitude = 0;  // degrees, -180..180
};

bool is_valid_position(double latitude, double longitude);
// Reads a decimal text such as "35.6812" wholly; nullopt for anything else.
std::optional<double> parse_decimal(std::string_view text);
// Great-circle (haversine) distance in metres.
double distance_metres(const GeoPoint& a, const GeoPoint& b);

// The latitude/longitude box that holds every point within radius of centre.
struct GeoBox {
  double min_latitude, max_latitude, min_longitude, max_longitude;
};
GeoBox bounding_box(const GeoPoint& centre, double radius_metres);

}  // namespace lumvane
