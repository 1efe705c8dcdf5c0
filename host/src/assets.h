#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "embedded_blob.h"

namespace lumvane {

struct ServedAsset {
  std::string content_type;
  std::string body;
};

// The embedded assets: path key to Brotli-compressed bytes. Keys begin with
// "/" and are compared exactly, case included.
class AssetTable {
 public:
  void add(std::string key, std::string content_type, const EmbeddedBlob& compressed);

  // The asset for a request path, decompressed whole on every request; "/"
  // stands for "/index.html". Nothing for any other path (a 404).
  std::optional<ServedAsset> serve(std::string_view path) const;

 private:
  struct Entry {
    std::string content_type;
    const EmbeddedBlob* blob;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// Decompresses a whole Brotli stream whose decompressed size is known.
// Nothing when the data is damaged.
std::optional<std::string> brotli_decompress(const EmbeddedBlob& compressed);

}  // namespace lumvane
