#pragma once
// Standard Base64 (RFC 4648, with padding, no line breaks), by OpenSSL.
#include <cstdint>
#include <string>
#include <string_view>

namespace lumvane {

std::uint64_t base64_length(std::uint64_t byte_count);
// Appends the encoding of bytes to out. Only the last piece of a stream may
// have a length that is not a multiple of 3.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace lumvane
