// Fuzz target: the body of a nearby search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "geo.h"
#include "nearby_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto point = lumvane::parse_nearby_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (point && !lumvane::is_valid_position(point->latitude, point->longitude)) std::abort();
  if (point) lumvane::bounding_box(*point, 40);
  return 0;
}
