#pragma once
#include <optional>
#include <string>

namespace lumvane {

// The script that tells the application's page how a save it started ended: a
// "hostdownload" event on its window whose detail is {path, error}, the error
// null when the file was saved. Both backends run it in the page's main world.
// Bytes that are no UTF-8 reach the page as U+FFFD.
std::string download_report_script(const std::string& path, const std::optional<std::string>& error);

}  // namespace lumvane
