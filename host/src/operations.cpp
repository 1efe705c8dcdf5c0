#include "operations.h"

#include <optional>

namespace lumvane {
namespace {

std::optional<std::string> string_arg(const Payload& payload, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&payload);
  if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) return std::nullopt;
  return (*args)[key].get<std::string>();
}

// Operations of the shell that a page may name but nobody is granted: they
// are refused by the ACL rather than reported as missing.
// clang-format off
constexpr const char* kRefusedOperations[] = {
    "app|name", "app|version", "app|app_show", "app|app_hide", "app|default_window_icon",
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    "window|destroy", "window|set_title", "window|title", "window|minimize",
    "window|maximize", "window|unmaximize", "window|show", "window|hide", "window|set_focus",
    "window|set_size", "window|inner_size", "window|outer_size", "window|set_fullscreen",
    "window|start_dragging",
    "path|resolve_directory", "path|resolve", "path|join", "path|basename",
    "image|new", "image|from_bytes", "image|from_path",
    "resources|close",
    "menu|new", "menu|append", "menu|popup",
    "tray|new", "tray|set_icon", "tray|remove_by_id",
    "webview|create_webview", "webview|create_webview_window", "webview|set_webview_zoom",
    "webview|print", "webview|internal_toggle_devtools",
    "opener|open_path",
};
// clang-format on

}  // namespace

std::vector<Operation> operation_table(const CommandHandler& commands, const UrlScope& urls) {
  // The program's own commands run for local content in any window; the
  // shell's operations only in the main window.
  const std::vector<std::string> any_window = {"*"};
  const std::vector<std::string> main_window = {"main"};
  std::vector<Operation> table = {
      {"get_startup_state", any_window,
       [&commands](const CallContext&, Respond respond) { respond(commands.get_startup_state()); }},
      {"read_file", any_window,
       [&commands](const CallContext& call, Respond respond) { respond(commands.read_file(call.payload)); }},
      {"opener|open_url", main_window,
       [&urls](const CallContext& call, Respond respond) {
         const auto url = string_arg(call.payload, "url");
         if (!url) return respond(Answer::reject("invalid args `url` for command `open_url`: missing or not a string"));
         if (auto refusal = check_url(urls, *url, string_arg(call.payload, "with"))) {
           return respond(Answer::reject(*refusal));
         }
         call.services.open_url(*url, std::move(respond));
       }},
      {"opener|reveal_item_in_dir", main_window,
       [](const CallContext& call, Respond respond) {
         const auto path = string_arg(call.payload, "path");
         if (!path) {
           return respond(
               Answer::reject("invalid args `path` for command `reveal_item_in_dir`: missing or not a string"));
         }
         call.services.reveal_item_in_dir(*path, std::move(respond));
       }},
      {"window|close", main_window,
       [](const CallContext& call, Respond respond) {
         // Answer first: the page hears that the host took the request, then
         // the calling window closes as with its close button.
         respond(Answer::resolve("null"));
         call.services.close_window(call.caller.window_label);
       }},
  };
  for (const char* name : kRefusedOperations) table.push_back({name, {}, nullptr});
  return table;
}

}  // namespace lumvane
