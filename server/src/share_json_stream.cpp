/*
 * Builds the receive answer as segments: literal JSON text, and references to stored files whose
 * Base64 is produced later. The constructor lays out every segment and sums the lengths, so
 * length() is exact before any byte is sent. Each call to next() then gives one text segment or
 * one encoded chunk of a file, reading the store as it goes.
 */
#include "share_json_stream.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base64.h"

namespace lumvane {
namespace {
// 786432 raw bytes encode to exactly 1048576 Base64 characters, so padding can only appear in a
// file's last chunk.
constexpr std::size_t kRawChunk = 3 * 256 * 1024;  // a multiple of 3: no padding mid-stream
}

std::string json_string(const std::string& text) {
  // Codes and dates are plain printable ASCII, which needs no escaping: the
  // JSON library is for the rest (it costs a tree and a serializer each time).
  bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (plain) return '"' + text + '"';
  // replace turns invalid UTF-8 into U+FFFD instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ShareJsonStream::ShareJsonStream(Store& store, const Share& share, const std::string& expires_at) : store_(store) {
  nlohmann::json texts = share.texts;
  std::string head = "{\"status\":\"ok\",\"texts\":" +
                     texts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ",\"files\":[";
  for (std::size_t i = 0; i < share.files.size(); ++i) {
    const StoredFile& file = share.files[i];
    head += (i > 0 ? ",{\"filename\":" : "{\"filename\":") + json_string(file.filename) + ",\"content\":\"";
    // Content already read with the share is encoded straight into the current text.
    if (file.content) {
      append_base64(head, *file.content);
      head += "\"}";
      continue;
    }
    // Otherwise the text so far becomes a segment, followed by a file reference whose Base64
    // length is counted now; the text then continues after the closing quote.
    segments_.emplace_back(std::move(head));
    segments_.emplace_back(FileContent{file.id, file.size});
    length_ += base64_length(file.size);
    head = "\"}";
  }
  head += "],\"expires_at\":" + json_string(expires_at) + "}";
  segments_.emplace_back(std::move(head));
  // File lengths were already added; only text segments remain to count.
  for (const auto& segment : segments_) {
    if (auto* text = std::get_if<std::string>(&segment)) length_ += text->size();
  }
}

bool ShareJsonStream::next(std::string& piece) {
  piece.clear();
  if (current_ >= segments_.size()) return true;
  if (auto* text = std::get_if<std::string>(&segments_[current_])) {
    piece = *text;
    ++current_;
    return true;
  }
  const auto& file = std::get<FileContent>(segments_[current_]);
  if (file_offset_ < file.size) {
    if (!store_.read_file(file.id, file_offset_, kRawChunk, chunk_)) return false;
    std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(kRawChunk, file.size - file_offset_));
    // A short read also fails, because length_ has already promised the full size.
    if (chunk_.size() != expected) return false;
    append_base64(piece, chunk_);
    file_offset_ += expected;
  }
  // A zero-size file gives one empty piece here, so done(), not an empty piece, marks the end.
  if (file_offset_ >= file.size) {
    ++current_;
    file_offset_ = 0;
  }
  return true;
}

}  // namespace lumvane
