/*
 * Asks the kernel to back a buffer with huge pages, but only over the whole 2 MiB pages that lie
 * inside it.
 */
#include "large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace lumvane {

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // For example, start 0x1000 and size 0x500000 give first 0x200000 and last 0x400000, so exactly
  // one huge page is advised.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace lumvane
