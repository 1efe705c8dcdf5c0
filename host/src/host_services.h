#pragma once
#include <string>

#include "call.h"

namespace lumvane {

// What a platform backend does for the granted built-in operations.
class HostServices {
 public:
  virtual ~HostServices() = default;

  // Hands an accepted URL to the system's default handler without blocking the
  // window; `done` resolves once the system took it or rejects with its error.
  virtual void open_url(const std::string& url, Respond done) = 0;

  // Shows the file in the system's file manager.
  virtual void reveal_item_in_dir(const std::string& path, Respond done) = 0;

  // Closes the window as its close button does (after the call is answered).
  virtual void close_window(const std::string& label) = 0;
};

}  // namespace lumvane
