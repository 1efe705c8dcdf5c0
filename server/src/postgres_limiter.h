#pragma once
// The guessing limiter shared by every service instance: one counter row per
// scope and client key, checked and counted by one atomic upsert, so adding
// instances adds no guesses. Counts are not worth a disk sync: a crash of the
// database may forget the last ones.
#include <memory>
#include <string>

#include "limiter.h"
#include "postgres_connection.h"

namespace lumvane {

class PostgresLimiter : public Limiter {
 public:
  // scope keeps limits apart (lookups, nearby searches) in one table.
  PostgresLimiter(std::shared_ptr<PgPool> pool, std::string scope, std::size_t max_failures, std::int64_t window_ms);

  std::optional<std::int64_t> acquire(const std::string& key, std::int64_t now_ms) override;
  void release(const std::string& key, std::int64_t now_ms) override;
  void prune(std::int64_t now_ms) override;

  // A pool for limiters: commits without waiting for the disk.
  static std::shared_ptr<PgPool> make_pool(const std::string& url, std::size_t max_connections);

 private:
  std::shared_ptr<PgPool> pool_;
  std::string scope_;
  std::int64_t max_failures_;
  std::int64_t window_ms_;
};

}  // namespace lumvane
