/*
 * Checks and normalizes share codes. decode_one's strict UTF-8 decoding underlies is_valid_utf8
 * and trim_unicode_space, normalize_code chains validation, trimming and the length limit, and
 * redact_code reduces a code to its code point count for logs. count_code_points counts bytes that
 * are not continuation bytes, so it is exact only on valid UTF-8.
 */
#include "share_code.h"

#include <array>
#include <cstdint>

namespace lumvane {
namespace {

// Decodes one code point at text[i]; returns its length in bytes, 0 if invalid.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) { out = lead; return 1; }
  if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, so overlong forms fail: C0 80 decodes to 0, below 0x80 for length 2, and
  // returns 0. Surrogates and values above 0x10FFFF fail too.
  static constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

bool is_js_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = decode_one(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t count_code_points(std::string_view utf8) {
  std::size_t count = 0;
  // Example: "é" (C3 A9) counts as 1, because A9 is a continuation byte.
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

std::string trim_unicode_space(std::string_view text) {
  // begin == text.size() marks that no non-space character has been seen yet.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = decode_one(text, i, c);
    // An invalid byte counts as one non-space character, so it is kept rather than trimmed.
    if (n == 0) n = 1, c = 0xFFFD;
    if (!is_js_space(c)) {
      if (begin == text.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // Empty or all-space input gives an empty string.
  return begin == text.size() ? std::string() : std::string(text.substr(begin, end - begin));
}

CodeCheck normalize_code(std::string_view raw) {
  if (!is_valid_utf8(raw)) return {std::nullopt, "code is not valid UTF-8"};
  std::string code = trim_unicode_space(raw);
  if (code.empty()) return {std::nullopt, "code is empty"};
  // The limit is in code points, so a code at the limit can take up to 1024 bytes.
  if (count_code_points(code) > kMaxCodeLength) {
    return {std::nullopt, "code is longer than " + std::to_string(kMaxCodeLength) + " characters"};
  }
  return {std::move(code), {}};
}

// Example: "abcd" becomes "<code:4>".
std::string redact_code(std::string_view code) {
  return "<code:" + std::to_string(count_code_points(code)) + ">";
}

}  // namespace lumvane
