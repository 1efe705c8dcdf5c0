/*
 * Builds the page script that dispatches a "hostdownload" event whose detail carries the saved
 * path and an error, which is null on success.
 */
#include "download_report.h"

#include <nlohmann/json.hpp>

namespace lumvane {

std::string download_report_script(const std::string& path, const std::optional<std::string>& error) {
  // A missing error becomes JSON null. With the default sorted object keys, a save of "a.txt"
  // gives {"error":null,"path":"a.txt"}.
  const nlohmann::json detail{{"path", path}, {"error", error ? nlohmann::json(*error) : nlohmann::json()}};
  return "window.dispatchEvent(new CustomEvent(\"hostdownload\", { detail: " +
         detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }));";
}

}  // namespace lumvane
