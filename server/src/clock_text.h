#pragma once
// Time as this service writes it.
#include <cstdint>
#include <string>

namespace lumvane {

std::int64_t now_millis();
// ISO 8601 in the server's local time with its UTC offset, whole seconds:
// "2026-12-16T11:07:00+09:00".
std::string iso8601_local(std::int64_t unix_millis);
// "2026-12-16T02:07:00Z", for logs.
std::string iso8601_utc(std::int64_t unix_millis);

}  // namespace lumvane
