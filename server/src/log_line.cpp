/*
 * Escapes one request-log field byte by byte, so that empty text becomes "-".
 */
#include "log_line.h"

namespace lumvane {

std::string log_field(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (text.empty()) return "-";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      // A space, 0x20, gives \x20: high nibble 2, low nibble 0.
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lumvane
