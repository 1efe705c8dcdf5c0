#pragma once
#include <optional>
#include <string>
#include <vector>

namespace lumvane {

// Reads a whole file for reading only, letting other processes go on reading,
// writing and deleting it. Nothing on any failure (no such file, a folder, no
// access, not enough memory). Each platform backend provides it.
std::optional<std::vector<unsigned char>> read_whole_file(const std::string& path);

}  // namespace lumvane
