#include "download_name.h"

namespace lumvane {
namespace {

// Extensions longer than this are no extension worth keeping whole.
constexpr std::size_t kMaxExtensionBytes = 16;

// The code point of the UTF-8 sequence at `text[i]` and its length; an
// invalid byte counts as one character of its own.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
  if (length == 1 || i + length > text.size()) {
    length = 1;
    return lead;
  }
  char32_t code = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next >> 6 != 0x2) {
      length = 1;
      return lead;
    }
    code = (code << 6) | (next & 0x3F);
  }
  return code;
}

bool is_dropped(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  const bool bidi =
      c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return (control && c != 0) || bidi;
}

// The longest prefix of `text` within `bytes` that ends between characters.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// "a.tar.gz" splits as "a.tar" and ".gz"; a leading dot or a long tail is no extension.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return name.size();
  return dot;
}

// `stem` shortened so that it and `tail` fit in one file name.
std::string fit(std::string_view stem, std::string_view tail) {
  const std::size_t room = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
  return std::string(cut(stem, room)) + std::string(tail);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Keep only the last path part, then replace what is left of separators.
  const auto slash = suggested.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name;
  for (std::size_t i = 0, length = 0; i < last.size(); i += length) {
    const char32_t c = decode_at(last, i, length);
    if (c == 0) {
      name.push_back('_');
    } else if (!is_dropped(c)) {
      name.append(last.substr(i, length));
    }
  }
  if (name.empty() || name == "." || name == "..") return "download";
  const std::size_t ext = extension_start(name);
  return fit(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext));
}

std::string unique_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& exists) {
  std::string base(folder);
  if (base.empty() || (base.back() != '/' && base.back() != '\\')) base.push_back('/');

  const std::size_t ext = extension_start(name);
  const std::string_view stem = name.substr(0, ext);
  const std::string_view extension = name.substr(ext);

  std::string candidate = base + fit(stem, extension);
  for (unsigned n = 1; exists(candidate); ++n) {
    candidate = base + fit(stem, " (" + std::to_string(n) + ")" + std::string(extension));
  }
  return candidate;
}

}  // namespace lumvane
