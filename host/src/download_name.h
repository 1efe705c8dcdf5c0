#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace lumvane {

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A file name that stays inside its folder and reads as what it is: no path
// separators, no NUL, not "." or "..", never empty; no control characters and
// no bidirectional controls (which could make "exe.txt" show as "txt.exe");
// at most kMaxFileNameBytes bytes of UTF-8, cut between characters and
// keeping a short extension.
std::string safe_file_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", … for which
// `exists` says no, inside `folder`; the number shortens the name where it
// would grow past kMaxFileNameBytes. Never an existing file. A folder that
// ends in its separator ('/', or '\\' as Windows writes it) is used as it is;
// any other gets '/'.
std::string unique_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& exists);

}  // namespace lumvane
