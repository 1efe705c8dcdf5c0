#include "app_config.h"

#include "embedded_resources.h"

namespace lumvane {

AppConfig build_app_config() {
  AppConfig config;
  config.identity = {"Lumvane", "1.8.0", "com.lumvane.tolvari"};
  config.window = {"main", "index.html", "Lumvane for Windows", 800, 600, true, &embedded::app_icon_png};
  config.assets.add("/index.html", "text/html", embedded::index_html_br);
  for (const auto* script : {&embedded::bridge_transport, &embedded::bridge_host_bridge,
                             &embedded::bridge_opener, &embedded::bridge_link_click}) {
    config.bridge_scripts.emplace_back(script->text());
  }
  config.permissions = default_permission_set();
  return config;
}

}  // namespace lumvane
