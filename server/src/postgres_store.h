#pragma once
// Shares in PostgreSQL, so that any number of service instances serve the
// same shares: file contents in chunk rows (streamed in and out, no shared
// disk), positions as PostGIS geography with a GiST index, one live share per
// code by a unique key. The service creates and upgrades the schema itself.
#include <string>

#include "postgres_connection.h"
#include "store.h"

namespace lumvane {

class PostgresStore : public Store {
 public:
  // Connects lazily: an unreachable database makes calls throw
  // StoreUnavailable until it answers again.
  PostgresStore(const std::string& url, StoreLimits limits, std::size_t max_connections);

  PutResult put(const NewShare& share, std::int64_t now, std::int64_t expires_at) override;
  std::optional<Share> find(const std::string& code, std::int64_t now) override;
  std::vector<NearbyShare> nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                  std::size_t limit) override;
  bool read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) override;
  std::size_t sweep(std::int64_t now) override;

  // Creates or upgrades the schema; safe when several instances start at once.
  static void migrate(PgConnection& connection);

 private:
  std::optional<PutResult> check_limits(PgConnection& connection, const NewShare& share, std::int64_t now);

  StoreLimits limits_;
  PgPool pool_;
};

}  // namespace lumvane
