/*
 * Builds the compiled-in application configuration from the embedded resources, and wraps the
 * relay script with a backend's channel script.
 */
#include "app_config.h"

#include "embedded_resources.h"

namespace lumvane {

AppConfig build_app_config() {
  AppConfig config;
  config.identity = {"Lumvane", "1.8.0", "com.lumvane.tolvari"};
  config.window = {"main", "index.html", "Lumvane for Windows", 800, 600, true, &embedded::app_icon_png};
  config.assets.add("/index.html", "text/html", embedded::index_html_br);
  // The four bridge scripts are appended in this fixed order, and `bridge_scripts` is registered
  // in the order it holds.
  for (const auto* script : {&embedded::bridge_transport, &embedded::bridge_host_bridge,
                             &embedded::bridge_opener, &embedded::bridge_link_click}) {
    config.bridge_scripts.emplace_back(script->text());
  }
  config.relay = embedded::bridge_relay.text();
  config.url_scope = default_url_scope();
  return config;
}

std::string relay_script(const AppConfig& config, std::string_view channel) {
  // With channel "X" the result is "(() => {\n\"use strict\";\nX\n" + relay + "\n})();\n", so both
  // scripts run in one strict function scope.
  return "(() => {\n\"use strict\";\n" + std::string(channel) + "\n" + config.relay + "\n})();\n";
}

}  // namespace lumvane
