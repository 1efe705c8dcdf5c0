#pragma once
// The one table of the service's routes: for each, its handlers by method,
// the methods it allows, and how its target is logged without share codes.
#include <string>

#include "http_exchange.h"
#include "service_context.h"

namespace lumvane {

Handled route_request(ServiceContext& context, const Request& request);
// The target as the log shows it: every share code replaced by its length.
std::string describe_target(const Request& request);

}  // namespace lumvane
