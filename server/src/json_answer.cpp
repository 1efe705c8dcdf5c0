/*
 * Builds JSON API answers; error_response only wraps a message in a status/message object.
 */
#include "json_answer.h"

namespace lumvane {

Response json_response(int status, const nlohmann::json& body) {
  Response response;
  response.status = status;
  response.content_type = "application/json";
  // Compact dump; invalid UTF-8 is replaced instead of throwing.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

Response error_response(int status, const std::string& message) {
  return json_response(status, {{"status", "error"}, {"message", message}});
}

}  // namespace lumvane
