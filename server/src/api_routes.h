#pragma once
// The contract the client page talks to: send, receive, nearby, manifest,
// and the QR script for self-hosted use.
#include "http_exchange.h"
#include "service_context.h"

namespace lumvane {

Handled handle_send(ServiceContext& context, const Request& request);          // POST /Lumvane
Response handle_lumvane_get(ServiceContext& context, const Request& request);  // GET /Lumvane
Handled handle_nearby(ServiceContext& context, const Request& request);        // POST /code/quick
Response refuse_nearby_get(ServiceContext& context, const Request& request);   // GET /code/quick
Response handle_manifest(ServiceContext& context, const Request& request);     // GET /lumvane.json
Response handle_qr_script(ServiceContext& context, const Request& request);    // GET /ajax/libs/qrcodejs/...

}  // namespace lumvane
