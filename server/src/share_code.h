#pragma once
// Share codes and the texts around them: UTF-8 checks and trimming.
#include <optional>
#include <string>
#include <string_view>

namespace lumvane {

constexpr std::size_t kMaxCodeLength = 256;  // characters (code points)

bool is_valid_utf8(std::string_view text);
// Removes the white space a browser's String.prototype.trim removes
// (ASCII and Unicode spaces, line ends, the BOM). Expects valid UTF-8.
std::string trim_unicode_space(std::string_view text);
std::size_t count_code_points(std::string_view utf8);

// The code as stored: trimmed; nullopt with the reason when unusable.
struct CodeCheck {
  std::optional<std::string> code;
  std::string error;
};
CodeCheck normalize_code(std::string_view raw);

// A short, non-revealing form of a code for logs.
std::string redact_code(std::string_view code);

}  // namespace lumvane
