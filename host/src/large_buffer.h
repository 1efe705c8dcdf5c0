#pragma once
#include <cstddef>

namespace lumvane {

// Asks the system to back a large, not yet touched buffer with huge pages.
// For answers of many megabytes the first-touch page faults, not the encoding,
// dominate the time on virtual machines; huge pages cut their number 512-fold.
// A hint only: nothing changes where the system does not offer it.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace lumvane
