#pragma once
// JSON answers of the API.
#include <nlohmann/json.hpp>
#include <string>

#include "http_exchange.h"

namespace lumvane {

Response json_response(int status, const nlohmann::json& body);
// {"status":"error","message":...}
Response error_response(int status, const std::string& message);

}  // namespace lumvane
