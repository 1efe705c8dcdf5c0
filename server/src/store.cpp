/*
 * Measures a new share's size as its text lengths plus its file sizes, in bytes.
 */
#include "store.h"

namespace lumvane {

std::uint64_t NewShare::bytes() const {
  std::uint64_t total = 0;
  for (const auto& text : texts) total += text.size();
  // Each file needs its content set, since the pointer is dereferenced unchecked.
  for (const auto& file : files) total += file.content->size();
  return total;
}

}  // namespace lumvane
