#pragma once
#include <string>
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
  PermissionSet permissions;
};

AppConfig build_app_config();

}  // namespace lumvane
