/*
 * Implements the shared limiter over limiter_windows. acquire counts one guess and learns whether
 * it is refused in a single upsert. release takes one back while its window is open, and prune
 * deletes this scope's ended windows. Each call leases its own pooled connection for one
 * statement.
 */
#include "postgres_limiter.h"

#include "postgres_store.h"

namespace lumvane {

PostgresLimiter::PostgresLimiter(std::shared_ptr<PgPool> pool, std::string scope, std::size_t max_failures,
                                 std::int64_t window_ms)
    : pool_(std::move(pool)),
      scope_(std::move(scope)),
      max_failures_(static_cast<std::int64_t>(max_failures)),
      window_ms_(window_ms) {}

std::shared_ptr<PgPool> PostgresLimiter::make_pool(const std::string& url, std::size_t max_connections) {
  // Passing migrate as the first-connection setup means a limiter-only pool also creates the
  // schema, limiter_windows included.
  return std::make_shared<PgPool>(url, max_connections, PostgresStore::migrate, "SET synchronous_commit = off");
}

std::optional<std::int64_t> PostgresLimiter::acquire(const std::string& key, std::int64_t now_ms) {
  auto connection = pool_->acquire();
  // The row lock of the upsert orders concurrent guesses from any instance;
  // refused is computed from the row as it was before this one.
  auto row = connection->run(
      "INSERT INTO limiter_windows AS w (scope, key, started_ms, failures) VALUES ($1, $2, $3, 1) "
      "ON CONFLICT (scope, key) DO UPDATE SET "
      "started_ms = CASE WHEN w.started_ms + $4 <= $3 THEN $3 ELSE w.started_ms END, "
      "refused = w.started_ms + $4 > $3 AND w.failures >= $5, "
      "failures = CASE WHEN w.started_ms + $4 <= $3 THEN 1 "
      "WHEN w.failures >= $5 THEN w.failures ELSE w.failures + 1 END "
      "RETURNING refused, started_ms",
      {PgParam{scope_, false}, PgParam::bytes(key), PgParam::number(now_ms), PgParam::number(window_ms_),
       PgParam::number(max_failures_)});
  // A freshly inserted row takes the refused default of false. Otherwise refused holds only inside
  // an open window already at max_failures, where failures stays capped.
  if (!row.boolean(0, 0)) return std::nullopt;
  // Seconds left, rounded up. Example: started_ms 1000, window 60000 and now 30500 give (61000 -
  // 30500 + 999) / 1000 = 31.
  return (row.integer(0, 1) + window_ms_ - now_ms + 999) / 1000;
}

void PostgresLimiter::release(const std::string& key, std::int64_t now_ms) {
  auto connection = pool_->acquire();
  connection->run(
      "UPDATE limiter_windows SET failures = failures - 1 "
      "WHERE scope = $1 AND key = $2 AND failures > 0 AND started_ms + $4 > $3",
      {PgParam{scope_, false}, PgParam::bytes(key), PgParam::number(now_ms), PgParam::number(window_ms_)});
}

void PostgresLimiter::prune(std::int64_t now_ms) {
  auto connection = pool_->acquire();
  connection->run("DELETE FROM limiter_windows WHERE scope = $1 AND started_ms + $2 <= $3",
                  {PgParam{scope_, false}, PgParam::number(window_ms_), PgParam::number(now_ms)});
}

}  // namespace lumvane
