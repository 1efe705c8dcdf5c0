#pragma once
// qrcodejs 1.0.0's qrcode.min.js, embedded at build time from node_modules.
#include <cstddef>

namespace lumvane {
extern const unsigned char qr_script_bytes[];
extern const std::size_t qr_script_size;
}  // namespace lumvane
