#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"
#include "embedded_blob.h"
#include "permissions.h"

namespace lumvane {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;  // relative to the application origin
  std::string title;
  int content_width;   // device-independent pixels
  int content_height;
  bool resizable;
  const EmbeddedBlob* icon_png;  // 256 x 256 with alpha
};

// Everything the shell runs, compiled in.
struct AppConfig {
  AppIdentity identity;
  WindowConfig window;
  AssetTable assets;
  std::vector<std::string> bridge_scripts;  // registered in this order
  std::string relay;                        // bridge/relay.js, see relay_script()
  UrlScope url_scope;  // what the page may hand to the system
};

AppConfig build_app_config();

// The relay script a backend registers: the platform's channel script and
// the relay, wrapped in one function so that neither leaves a global behind.
std::string relay_script(const AppConfig& config, std::string_view channel);

}  // namespace lumvane
