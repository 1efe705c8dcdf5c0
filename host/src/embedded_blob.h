#pragma once
#include <cstddef>
#include <string_view>

namespace lumvane {

// Bytes compiled into the executable by the embed tool at build time.
// `original_size` is the size before compression (equal to `size` when stored raw).
struct EmbeddedBlob {
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;

  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace lumvane
