#pragma once
#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "file_offers.h"
#include "startup_state.h"

namespace lumvane {

// The program's own commands, get_startup_state and read_file.
class CommandHandler {
 public:
  CommandHandler(std::vector<std::string> arguments, PathRule rule, FileOffers& offers);

  // [file-send mode, the startup file or null], worked out anew for every
  // request; whatever the page passes is ignored.
  Answer get_startup_state() const;

  // The file's bytes, offered once to the page (nothing for a file that
  // cannot be read); refused for a path that is no text or no regular file.
  Answer read_file(const Payload& payload) const;

  FileOffers& offers() const { return offers_; }

 private:
  std::vector<std::string> arguments_;
  PathRule rule_;
  FileOffers& offers_;
};

// The detail that follows "invalid args `path` for command `read_file`: ", or
// nothing when `payload` names a path. Exposed for the tests.
std::optional<std::string> read_file_path(const Payload& payload, std::string& path);

}  // namespace lumvane
