/*
 * Converts between raw bytes and percent-encoded text, and splits request targets. One private
 * encoder keeps ASCII letters and digits plus a caller-given set of bytes, and the two public
 * encoders differ only in that set. Decoding is shared: '+' becomes a space only when the caller
 * asks, as parse_query does. split_target decodes the path but keeps the query raw. parse_query
 * splits on '&' and '=' before decoding each name and value, so encoded separators inside them
 * survive.
 */
#include "url_text.h"

namespace lumvane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode_except(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Iterating as unsigned char keeps bytes above 0x7F positive, so c >> 4 indexes kHex within
  // 0..15.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 also_plain.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Byte 0xE3 becomes "%E3": 0xE3 >> 4 is 14 ('E') and 0xE3 & 15 is 3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The escape must fit inside the text. For "%41" at i = 0 the test 2 < 3 holds, but a trailing
    // "%4" is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives high 2 and low 15, so 2 * 16 + 15 = 47, the byte '/'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

std::string percent_encode_component(std::string_view text) { return encode_except(text, "-_.!~*'()"); }

std::string rfc5987_encode(std::string_view text) { return encode_except(text, "!#$&+-.^_`|~"); }

QueryParams parse_query(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // Once no '&' is left, the rest is emptied, so the last part is handled and the loop ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto equals = part.find('=');
    std::string name = percent_decode(part.substr(0, equals), true);
    // Parts such as "=x" or the empty part between "&&" are skipped. A name with no '=' is kept
    // with an empty value.
    if (name.empty()) continue;
    params.emplace_back(std::move(name),
                        equals == std::string_view::npos ? std::string() : percent_decode(part.substr(equals + 1), true));
  }
  return params;
}

SplitTarget split_target(std::string_view target) {
  auto question = target.find('?');
  SplitTarget split;
  split.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) {
    split.query = target.substr(question + 1);
    split.has_query = true;
  }
  return split;
}

}  // namespace lumvane
