/*
 * Sends each request through one fixed, ordered route table: the first entry whose matcher accepts
 * the path supplies the handler for each method, the Allow list for a 405, and the way its target
 * is written to the log. OPTIONS is answered before any lookup, with the same preflight for every
 * path. route_request and describe_target use the same lookup, so a path is logged by the rules of
 * the route that served it.
 */
#include "routes.h"

#include <functional>

#include "api_routes.h"
#include "json_answer.h"
#include "share_code.h"
#include "web_pages.h"

namespace lumvane {
namespace {

using Handler = std::function<Handled(ServiceContext&, const Request&)>;

// An empty get or post handler means that method gets a 405 on this route.
struct Route {
  std::function<bool(const std::string& path)> matches;
  const char* allow;  // answered with 405 for any other method
  Handler get;        // also HEAD
  Handler post;
  std::function<std::string(const Request&)> describe;
};

// Wraps a plain function whose result converts to Handled, so functions with different return
// types fit in one table.
template <typename Result>
Handler handler(Result (*function)(ServiceContext&, const Request&)) {
  return [function](ServiceContext& context, const Request& request) -> Handled { return function(context, request); };
}

auto exactly(const char* wanted) {
  return [wanted](const std::string& path) { return path == wanted; };
}

std::string path_only(const Request& request) { return request.path; }

// "/Lumvane" and "/" with mode and code, the code by its length.
std::string with_mode_and_code(const Request& request) {
  std::string text = request.path;
  char separator = '?';
  if (request.has_param("mode")) text += "?mode=" + request.param("mode"), separator = '&';
  if (request.has_param("code")) text += std::string(1, separator) + "code=" + redact_code(request.param("code"));
  return text;
}

std::string download_with_code(const Request& request) {
  // Dereferenced without a check because route_for only picks this describer for paths whose parse
  // succeeded.
  auto path = parse_download_path(request.path);
  return "/" + redact_code(path->code) + "/files/" + std::string(path->index);
}

std::string share_link_with_code(const Request& request) {
  // Everything after the leading slash counts as the code.
  return request.path.empty() ? "-" : "/" + redact_code(request.path.substr(1));
}

const std::vector<Route>& routes() {
  // First match wins: the exact paths come before the asset and download matchers, and the
  // catch-all share link must stay last, or it would take every later path.
  static const std::vector<Route> table = {
      {exactly("/Lumvane"), "GET, POST, OPTIONS", handler(handle_lumvane_get), handler(handle_send), with_mode_and_code},
      {exactly("/code/quick"), "POST, OPTIONS", handler(refuse_nearby_get), handler(handle_nearby), path_only},
      {exactly("/lumvane.json"), "GET, OPTIONS", handler(handle_manifest), nullptr, path_only},
      {exactly("/ajax/libs/qrcodejs/1.0.0/qrcode.min.js"), "GET, OPTIONS", handler(handle_qr_script), nullptr, path_only},
      {exactly("/"), "GET, OPTIONS", handler(handle_home), nullptr, with_mode_and_code},
      {is_page_asset, "GET, OPTIONS", handler(handle_page_asset), nullptr, path_only},
      {[](const std::string& path) { return parse_download_path(path).has_value(); }, "GET, OPTIONS",
       handler(handle_download), nullptr, download_with_code},
      // Everything else is a share link.
      {[](const std::string&) { return true; }, "GET, OPTIONS", handler(handle_share_link), nullptr,
       share_link_with_code},
  };
  return table;
}

const Route& route_for(const std::string& path) {
  for (const auto& route : routes()) {
    if (route.matches(path)) return route;
  }
  // The last entry accepts any path, so the loop returns before this point; the fallback still
  // returns a valid reference.
  return routes().back();
}

// Browsers may cache this answer for 86400 seconds; Access-Control-Allow-Origin is added later by
// Service::finish.
Response preflight() {
  Response response;
  response.status = 204;
  response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type");
  response.set_header("Access-Control-Max-Age", "86400");
  return response;
}

}  // namespace

Handled route_request(ServiceContext& context, const Request& request) {
  if (request.method == "OPTIONS") return preflight();
  const Route& route = route_for(request.path);
  const Handler* chosen = nullptr;
  // HEAD is served by the GET handler.
  if ((request.method == "GET" || request.method == "HEAD") && route.get) chosen = &route.get;
  if (request.method == "POST" && route.post) chosen = &route.post;
  if (chosen) return (*chosen)(context, request);
  // Example: a POST to "/" finds no post handler and gets a 405 with Allow "GET, OPTIONS".
  Response response = error_response(405, "method not allowed");
  response.set_header("Allow", route.allow);
  return response;
}

std::string describe_target(const Request& request) {
  // An empty target is logged as "-" without a route lookup.
  if (request.target.empty()) return "-";
  return route_for(request.path).describe(request);
}

}  // namespace lumvane
