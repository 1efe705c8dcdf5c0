/*
 * Recognizes built-in operation names by an exact, case-sensitive match against a fixed list of
 * "module|operation" names.
 */
#include "builtin_operations.h"

#include <algorithm>
#include <array>

namespace lumvane {

bool is_builtin_operation(std::string_view name) {
  // The array size must equal the number of initializers (46 here): more initializers fail to
  // compile, and fewer leave default entries.
  static constexpr std::array<std::string_view, 46> kOperations = {
      "app|name", "app|version", "app|app_show", "app|app_hide", "app|default_window_icon",
      "event|listen", "event|unlisten", "event|emit", "event|emit_to",
      "window|close", "window|destroy", "window|set_title", "window|title", "window|minimize",
      "window|maximize", "window|unmaximize", "window|show", "window|hide", "window|set_focus",
      "window|set_size", "window|inner_size", "window|outer_size", "window|set_fullscreen",
      "path|resolve_directory", "path|resolve", "path|join", "path|basename",
      "image|new", "image|from_bytes", "image|from_path",
      "resources|close",
      "menu|new", "menu|append", "menu|popup",
      "tray|new", "tray|set_icon", "tray|remove_by_id",
      "webview|create_webview", "webview|create_webview_window", "webview|set_webview_zoom",
      "webview|print", "webview|internal_toggle_devtools",
      "opener|open_url", "opener|open_path", "opener|reveal_item_in_dir",
      "window|start_dragging",
  };
  // A linear scan over the 46 names on every call, so the list needs no particular order.
  return std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
}

}  // namespace lumvane
