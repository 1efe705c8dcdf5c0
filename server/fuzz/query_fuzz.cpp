// Fuzz target: request targets, queries and share codes as they arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "share_code.h"
#include "url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto target = lumvane::split_target(input);
  for (const auto& [name, value] : lumvane::parse_query(target.query)) {
    auto check = lumvane::normalize_code(value);
    if (check.code) {
      if (!lumvane::is_valid_utf8(*check.code) || check.code->empty()) std::abort();
      // A code goes into links encoded and comes back the same.
      if (lumvane::percent_decode(lumvane::percent_encode_component(*check.code), false) != *check.code) std::abort();
    }
    lumvane::redact_code(value);
  }
  lumvane::normalize_code(target.path);
  if (lumvane::percent_decode(lumvane::percent_encode_component(input), true) != input) std::abort();
  // filename* takes attr-char and %XX only.
  std::string encoded = lumvane::rfc5987_encode(input);
  if (encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&+-.^_`|~%") !=
          std::string::npos ||
      lumvane::percent_decode(encoded, false) != input) {
    std::abort();
  }
  return 0;
}
