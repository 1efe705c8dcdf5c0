/*
 * Builds the store and the two rate limiters (failed code lookups and nearby searches) from the
 * options. The data folder is prepared first in every case. With no database URL, a SQLite file in
 * that folder pairs with in-process limiters. Otherwise a PostgreSQL store pairs with two
 * database-backed limiters that share one connection pool and are told apart by the names "lookup"
 * and "nearby". Both branches apply the same size limits.
 */
#include "store_factory.h"

#include <algorithm>

#include "postgres_limiter.h"
#include "postgres_store.h"
#include "process_limiter.h"
#include "sqlite_store.h"

namespace lumvane {
namespace {

// Data folder with mode 0700; uploads in progress wait in incoming/.
std::filesystem::path prepare_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir / "incoming");
  return dir;
}

}  // namespace

Storage open_storage(const Options& options, std::size_t storage_threads) {
  StoreLimits limits{options.max_storage, options.max_positioned_shares};
  // Runs before either branch, so the folder exists whichever store is picked; create_directories
  // and permissions throw on failure, so no store is opened then.
  prepare_data_dir(options.data_dir);
  // The PostgreSQL limiter takes the window as a bare count in the duration's own units, while
  // ProcessLimiter takes the duration itself.
  std::int64_t window = options.lookup_window.count();
  if (options.database_url.empty()) {
    return {std::make_unique<SqliteStore>(options.data_dir / "lumvane.db", limits),
            std::make_unique<ProcessLimiter>(options.max_failed_lookups, options.lookup_window),
            std::make_unique<ProcessLimiter>(options.max_nearby_searches, options.lookup_window)};
  }
  // One connection per storage thread: only those threads touch the store.
  auto connections = std::clamp<std::size_t>(storage_threads, 2, 16);
  // The limiter pool gets a quarter of the store's connections but never fewer than 2: 16 gives 4,
  // 8 gives 2. Threads are clamped first, so 1 thread gives 2 connections and 40 gives 16.
  auto limiter_pool = PostgresLimiter::make_pool(options.database_url, std::max<std::size_t>(2, connections / 4));
  return {std::make_unique<PostgresStore>(options.database_url, limits, connections),
          std::make_unique<PostgresLimiter>(limiter_pool, "lookup", options.max_failed_lookups, window),
          std::make_unique<PostgresLimiter>(limiter_pool, "nearby", options.max_nearby_searches, window)};
}

}  // namespace lumvane
