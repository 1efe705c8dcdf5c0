#pragma once
// Fields of the request log. Each field is written so that it can neither
// end the line nor pass for another field: bytes outside printable ASCII,
// spaces, quotes and backslashes become \xHH.
#include <string>
#include <string_view>

namespace lumvane {

std::string log_field(std::string_view text);

}  // namespace lumvane
