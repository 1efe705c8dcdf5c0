#pragma once
// What the route handlers share: settings, storage, the lookup limiter.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "options.h"
#include "limiter.h"
#include "store.h"

namespace lumvane {

struct ServiceContext {
  const Options& options;
  Store& store;
  Limiter& limiter;         // failed code lookups
  Limiter& nearby_limiter;  // nearby searches
  std::filesystem::path incoming_dir;  // temporary files of uploads in progress

  std::string client_address(const httplib::Request& request) const;
};

void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, const std::string& message);
// encodeURIComponent: every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX.
std::string percent_encode_component(const std::string& text);

// The code a share link (GET /<code>) names.
std::string code_from_share_link(const httplib::Request& request);
// The browser page of the share under code (a decoded path, not yet trimmed).
void serve_share_page(ServiceContext& context, const std::string& code, const httplib::Request& request,
                      httplib::Response& response);

void add_api_routes(httplib::Server& server, ServiceContext& context);
void add_web_routes(httplib::Server& server, ServiceContext& context);

}  // namespace lumvane
