/*
 * Looks up a share by candidate codes under the guessing limiter. lookup_share normalizes every
 * candidate and keeps the first rejection message. It then counts one failure before querying the
 * store, and takes that failure back on a match or a store error. record_failed_lookup only counts
 * a failure.
 */
#include "lookup.h"

#include <vector>

#include "clock_text.h"
#include "share_code.h"

namespace lumvane {

Lookup lookup_share(ServiceContext& context, const Request& request, std::initializer_list<std::string_view> candidates,
                    Counting counting) {
  Lookup lookup;
  std::vector<std::pair<std::size_t, std::string>> codes;
  std::size_t index = 0;
  for (auto raw : candidates) {
    auto check = normalize_code(raw);
    // Each code keeps its position in candidates: for {invalid, valid}, codes holds only (1,
    // code), so matched becomes 1.
    if (check.code) codes.emplace_back(index, std::move(*check.code));
    else if (lookup.error.empty()) lookup.error = check.error;
    ++index;
  }
  if (codes.empty()) {
    lookup.outcome = Lookup::Outcome::bad_code;
    return lookup;
  }
  std::int64_t now = now_millis();
  if (counting == Counting::failures) {
    // A single acquire covers all candidates, so several codes in one request cost at most one
    // failure.
    if (auto wait = context.limiter.acquire(request.limiter_key, now)) {
      lookup.outcome = Lookup::Outcome::limited;
      lookup.retry_after = *wait;
      return lookup;
    }
  }
  auto give_back = [&] {
    if (counting == Counting::failures) context.limiter.release(request.limiter_key, now);
  };
  for (auto& [candidate, code] : codes) {
    std::optional<Share> share;
    try {
      share = context.store.find(code, now);
    } catch (...) {
      // A store that cannot answer (503) found no guess to count.
      try {
        give_back();
      } catch (const std::exception&) {
        // The count stays until its window ends: harmless.
      }
      throw;
    }
    if (share) {
      give_back();
      lookup.outcome = Lookup::Outcome::found;
      lookup.code = std::move(code);
      lookup.matched = candidate;
      lookup.share = std::move(share);
      return lookup;
    }
  }
  lookup.outcome = Lookup::Outcome::not_found;
  return lookup;
}

bool record_failed_lookup(ServiceContext& context, const Request& request, std::int64_t* retry_after) {
  auto wait = context.limiter.acquire(request.limiter_key, now_millis());
  // retry_after may be null; true means the failure was counted and the request may go on.
  if (wait && retry_after) *retry_after = *wait;
  return !wait;
}

}  // namespace lumvane
