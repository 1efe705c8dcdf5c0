/*
 * Checks positions, reads strict decimals, measures haversine distances on the mean earth radius,
 * and bounds a search circle by a latitude/longitude box for a cheap first filter.
 */
#include "geo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace lumvane {
namespace {
constexpr double kEarthRadius = 6'371'008.8;  // mean radius, metres
constexpr double kDegree = std::numbers::pi / 180.0;
}  // namespace

// NaN and infinities are refused; the bounds themselves are valid.
bool is_valid_position(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "35.6x" and "" fail, and an out-of-range value such as
  // "1e400" gives an error and so nullopt.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double distance_metres(const GeoPoint& a, const GeoPoint& b) {
  double dlat = (b.latitude - a.latitude) * kDegree;
  double dlon = (b.longitude - a.longitude) * kDegree;
  double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
             std::cos(a.latitude * kDegree) * std::cos(b.latitude * kDegree) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can push sqrt(h) just past 1 for nearly opposite points, outside asin's domain, so it
  // is clamped.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

GeoBox bounding_box(const GeoPoint& centre, double radius_metres) {
  // Degrees of latitude per radius: 40 m / 6371008.8 m / (π/180) ≈ 0.00036°.
  double dlat = radius_metres / kEarthRadius / kDegree;
  GeoBox box{centre.latitude - dlat, centre.latitude + dlat, -180, 180};
  double cos_lat = std::cos(centre.latitude * kDegree);
  // Near the poles or across the antimeridian, any longitude may be close.
  if (box.max_latitude < 89.9 && box.min_latitude > -89.9) {
    // At latitude 60° the cosine is 0.5, so the longitude half-width is twice dlat.
    double dlon = dlat / cos_lat;
    // A box that would cross ±180° keeps the full longitude range instead of splitting in two.
    if (centre.longitude - dlon >= -180 && centre.longitude + dlon <= 180) {
      box.min_longitude = centre.longitude - dlon;
      box.max_longitude = centre.longitude + dlon;
    }
  }
  return box;
}

}  // namespace lumvane
