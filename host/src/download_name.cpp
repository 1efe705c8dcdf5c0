#include "download_name.h"

namespace lumvane {

std::string safe_file_name(std::string_view suggested) {
  // Keep only the last path part, then replace what is left of separators.
  const auto cut = suggested.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? suggested : suggested.substr(cut + 1));
  for (char& c : name) {
    if (c == '\0' || c == '/' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string unique_path(std::string_view folder, std::string_view name,
                        const std::function<bool(const std::string&)>& exists) {
  std::string base(folder);
  if (base.empty() || base.back() != '/') base.push_back('/');

  // "a.tar.gz" numbers as "a.tar (1).gz"; a leading dot is no extension.
  const auto dot = name.find_last_of('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string stem(has_ext ? name.substr(0, dot) : name);
  const std::string ext(has_ext ? name.substr(dot) : std::string_view{});

  std::string candidate = base + std::string(name);
  for (unsigned n = 1; exists(candidate); ++n) {
    candidate = base + stem + " (" + std::to_string(n) + ")" + ext;
  }
  return candidate;
}

}  // namespace lumvane
