#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace lumvane {

// A file name that stays inside its folder: no path separators, no NUL, not
// "." or "..", never empty.
std::string safe_file_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", … for which
// `exists` says no, inside `folder`. Never an existing file.
std::string unique_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& exists);

}  // namespace lumvane
