#pragma once
// Pages for people without the client: the home page with a receive form,
// a share's page, and its file downloads. Japanese unless the browser asks
// for English first.
#include <optional>
#include <string>
#include <string_view>

#include "http_exchange.h"
#include "service_context.h"

namespace lumvane {

Response handle_home(ServiceContext& context, const Request& request);        // GET /
Response handle_share_link(ServiceContext& context, const Request& request);  // GET /<code>
Response handle_download(ServiceContext& context, const Request& request);    // GET /<code>/files/<n>
// GET of what browsers fetch on their own (/favicon.ico, /robots.txt, ...):
// a share under such a name is still shown, but a miss is no failed lookup.
Response handle_page_asset(ServiceContext& context, const Request& request);

bool is_page_asset(std::string_view path);
// "/<code>/files/<n>" split into the code and the digits of n.
struct DownloadPath {
  std::string_view code, index;
};
std::optional<DownloadPath> parse_download_path(std::string_view path);

}  // namespace lumvane
