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
class FileOffers {
 public:
  // Paths of offers begin with this.
  static constexpr std::string_view kPathPrefix = "/.lumvane/file/";
  // Offers the page never fetched (it went away meanwhile) are closed once
  // this many newer ones wait.
  static constexpr std::size_t kMaxWaiting = 32;

  // Keeps `file` for one request and returns its path.
  std::string offer(OpenedFile file);

  // The file offered at `path` (query and fragment cut off), once.
  std::optional<OpenedFile> take(std::string_view path);

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, OpenedFile>> waiting_;
};

}  // namespace lumvane
