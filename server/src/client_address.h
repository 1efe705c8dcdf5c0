#pragma once
// Who a request comes from, for the guessing limiter, the connection caps
// and the log.
#include <string>
#include <string_view>

namespace lumvane {

// The peer's address; behind a trusted proxy the last entry of the last
// X-Forwarded-For field (forwarded_for: the fields joined by ","), which is
// the one the proxy appended; entries before it are the client's own words.
// An entry that is no IP address gives "unknown".
std::string client_address(std::string_view peer, std::string_view forwarded_for, bool trust_forwarded_for);

// The key failures count under: an IPv4 address as it is, an IPv6 address by
// its /64, since one host usually holds a whole /64.
std::string limiter_key(std::string_view address);

}  // namespace lumvane
