/*
 * Serves embedded Brotli-compressed assets by exact path. Each request decompresses the stored
 * blob whole, into a buffer sized from the blob's recorded original size.
 */
#include "assets.h"

#include <brotli/decode.h>

namespace lumvane {

std::optional<std::string> brotli_decompress(const EmbeddedBlob& compressed) {
  // The output buffer has exactly `original_size` bytes; a stream that decodes to fewer bytes, or
  // does not fit, gives nothing.
  std::string out(compressed.original_size, '\0');
  std::size_t decoded_size = out.size();
  const auto result = BrotliDecoderDecompress(compressed.size, compressed.data, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != out.size()) return std::nullopt;
  return out;
}

void AssetTable::add(std::string key, std::string content_type, const EmbeddedBlob& compressed) {
  // Adding an existing key replaces its entry. Only a pointer to the blob is kept, so the blob
  // must outlive the table.
  entries_[std::move(key)] = Entry{std::move(content_type), &compressed};
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
  if (path == "/") path = "/index.html";
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  auto body = brotli_decompress(*it->second.blob);
  if (!body) return std::nullopt;
  return ServedAsset{it->second.content_type, std::move(*body)};
}

}  // namespace lumvane
