#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "bridge_dispatcher.h"
#include "embedded_blob.h"
#include "host_services.h"
#include "shell.h"

namespace lumvane::embedded {
extern const EmbeddedBlob gtk_channel;  // src/platform/gtk/channel.js
}

namespace lumvane::gtk {

// WebKitGTK cannot serve http from the host, so the application origin here is
// a custom scheme, which WebKit treats as a secure context.
inline constexpr const char* kScheme = "lumvane";
inline constexpr const char* kOrigin = "lumvane://localhost";
// The script world of the relay and of the message handler, out of the page's reach.
inline constexpr const char* kBridgeWorld = "lumvane-bridge";
inline constexpr const char* kMessageHandler = "lumvane";

class Services;

// The running application: the window `main` and everything hanging off it.
struct App {
  App(const AppConfig& app_config, const BridgeDispatcher& bridge, ShellOptions shell_options)
      : config(app_config), dispatcher(bridge), options(shell_options) {}

  const AppConfig& config;
  const BridgeDispatcher& dispatcher;
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  JSCContext* reply_context = nullptr;  // where answers to the page are made
  std::unique_ptr<Services> services;
  // Location answers given by the user in this run, per origin.
  std::map<std::string, bool> location_answers;
  std::vector<WebKitPermissionRequest*> pending_location;
  std::string pending_location_origin;
  GtkWidget* location_dialog = nullptr;
};

// Each sets up one concern on the view or its context.
void register_app_scheme(App& app);
void install_bridge(App& app, WebKitUserContentManager* manager);
void install_navigation_policy(App& app);
void install_downloads(App& app);
void install_location_prompt(App& app);
void install_dialogs(App& app);
void install_automation(App& app);
void install_startup_file_picker(App& app);

// Hands a URI to the system's default handler for its scheme without blocking.
// `done` gets nothing on success, else the system's description.
void launch_default_handler(const std::string& uri,
                            std::function<void(std::optional<std::string>)> done);

class Services final : public HostServices {
 public:
  explicit Services(App& app) : app_(app) {}
  void open_url(const std::string& url, Respond done) override;
  void reveal_item_in_dir(const std::string& path, Respond done) override;
  void close_window(const std::string& label) override;

 private:
  App& app_;
};

}  // namespace lumvane::gtk
