#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "call.h"

namespace lumvane {

// One bridge call as a relay posts it: the transport's object
// {"id":n,"cmd":name,"args":{…}} ("bytes":[…] in place of "args" for a
// raw-bytes payload) with the relay's transport facts beside it ("origin" on
// GTK, "session" on WebView2).
struct BridgeCall {
  std::string name;
  Payload payload;
  nlohmann::json facts;  // everything else: "id" and the transport facts
};

// Decodes a relay's message once for everyone. Nothing for a message that is
// no such object.
std::optional<BridgeCall> decode_call(std::string_view text);

// The reply the relay hands to the page: the fields of `echo` (the call's
// "id", and what else the relay needs back) followed by "ok":true,"value":V
// with the answer's JSON text spliced in as it is, or "ok":true,"bytes":PATH,
// or "ok":false,"error":TEXT.
std::string encode_reply(const nlohmann::json& echo, const Answer& answer);

}  // namespace lumvane
