#pragma once
// Looking a share up by a code a client gave: normalise the code, take a
// failure from the guessing limiter in advance, find the share, and give the
// failure back when it was found. Every route that reads a share by code goes
// through here, so each lookup counts once.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "http_exchange.h"
#include "service_context.h"

namespace lumvane {

struct Lookup {
  enum class Outcome { found, bad_code, limited, not_found };
  Outcome outcome = Outcome::not_found;
  std::string code;        // the normalised code that was found
  std::size_t matched = 0; // which of the candidates it was
  std::optional<Share> share;
  std::string error;             // why the code is unusable (bad_code)
  std::int64_t retry_after = 0;  // seconds (limited)
};

enum class Counting { failures, none };

// Tries the candidates in turn (a path may name a code in more than one way).
// bad_code only when none is a usable code. With Counting::none the limiter
// is neither asked nor charged (the fixed page assets browsers fetch).
Lookup lookup_share(ServiceContext& context, const Request& request, std::initializer_list<std::string_view> candidates,
                    Counting counting = Counting::failures);

// Counts a failed lookup for the request's client; false when it is refused
// already, with retry_after set.
bool record_failed_lookup(ServiceContext& context, const Request& request, std::int64_t* retry_after = nullptr);

}  // namespace lumvane
