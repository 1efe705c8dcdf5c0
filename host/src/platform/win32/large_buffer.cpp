#include "large_buffer.h"

namespace lumvane {

// Windows backs ordinary heap memory with small pages only: large pages need
// a privilege and memory of their own, so there is nothing to ask for here.
void prefer_huge_pages(void*, std::size_t) {}

}  // namespace lumvane
