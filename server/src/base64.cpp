/*
 * Base64 encoding through OpenSSL's EVP_EncodeBlock, appended to an existing string, with
 * base64_length giving the padded size ahead of time.
 */
#include "base64.h"

#include <openssl/evp.h>

namespace lumvane {

// Rounds up to whole 3-byte groups of 4 characters: 4 bytes give (6 / 3) × 4 = 8, and 0 bytes give
// 0.
std::uint64_t base64_length(std::uint64_t byte_count) { return (byte_count + 2) / 3 * 4; }

void append_base64(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()) + 1);  // EVP_EncodeBlock writes a NUL
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Trims off the terminating NUL by keeping only the count EVP_EncodeBlock returns.
  out.resize(start + static_cast<std::size_t>(written));
}

}  // namespace lumvane
