#pragma once
#include <string_view>

namespace lumvane {

// Whether `name` is one of the shell's built-in operations ("module|operation").
// Only the ones the permission set grants ever run; the others are known so
// that they are refused by the ACL rather than reported as missing.
bool is_builtin_operation(std::string_view name);

}  // namespace lumvane
