#pragma once
#include <span>
#include <string>

namespace lumvane {

// Writes bytes as the JSON array of their decimal values, e.g. "hi" gives
// [104,105] and no bytes give []. Table-driven and sized exactly up front, so a
// large file costs one allocation of its answer and no JSON value per byte.
std::string byte_array_json(std::span<const unsigned char> bytes);

}  // namespace lumvane
