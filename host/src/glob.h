#pragma once
#include <string_view>

namespace lumvane {

// Whole-text match where "*" stands for any run of characters ("/" and the
// empty run included) and every other character must be equal, case counting.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lumvane
