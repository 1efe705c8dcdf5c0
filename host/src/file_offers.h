#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_reader.h"

namespace lumvane {

// Files read_file hands to the page: each is served once under the
// application origin at a path no other call can guess, streamed from disk by
// the backend's request handler. Shared between the bridge and that handler.
// A backend may serve a large file in parts, one request each, in order: the
// first part's answer names the file's size in kSizeHeader, and the rest
// stays offered at the same path until its last part is served.
class FileOffers {
 public:
  // Paths of offers begin with this.
  static constexpr std::string_view kPathPrefix = "/.lumvane/file/";
  // Offers the page never fetched (it went away meanwhile) are closed once
  // this many newer ones wait.
  static constexpr std::size_t kMaxWaiting = 32;
  // Names the whole file's size on an answer that holds only a part of it.
  static constexpr const char* kSizeHeader = "Lumvane-File-Size";

  // Keeps `file` for one request and returns its path.
  std::string offer(OpenedFile file);

  // The file offered at `path` (query and fragment cut off), once.
  std::optional<OpenedFile> take(std::string_view path);

  // Offers the rest of a file served in parts again at its path, once.
  void offer_rest(std::string path, OpenedFile file);

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, OpenedFile>> waiting_;
};

}  // namespace lumvane
