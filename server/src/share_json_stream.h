#pragma once
// The receive answer of a share, written piece by piece so that large files
// are read from the store and Base64-encoded a chunk at a time, with the
// whole length known up front.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "store.h"

namespace lumvane {

class ShareJsonStream {
 public:
  ShareJsonStream(Store& store, const Share& share, const std::string& expires_at);

  std::uint64_t length() const { return length_; }
  // Replaces piece with the next part of the answer (empty at the end).
  // False when a file has gone from the store meanwhile.
  bool next(std::string& piece);
  // Every piece has been given.
  bool done() const { return current_ >= segments_.size(); }

 private:
  struct FileContent {
    std::int64_t id;
    std::uint64_t size;
  };
  using Segment = std::variant<std::string, FileContent>;

  Store& store_;
  std::vector<Segment> segments_;
  std::size_t current_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t length_ = 0;
  std::string chunk_;
};

// JSON text of a value that came from outside: invalid UTF-8 never throws.
std::string json_string(const std::string& text);

}  // namespace lumvane
