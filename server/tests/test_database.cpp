/*
 * Gives each test a private PostgreSQL schema: the constructor creates it and an address whose
 * search_path puts it before public, query_int reads through that address, and the destructor
 * drops it with its contents.
 */
#include "test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "postgres_connection.h"

namespace lumvane::test {

std::string test_cluster_url() {
  const char* url = std::getenv("LUMVANE_TEST_POSTGRES");
  return url ? url : "";
}

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  // Process id plus a per-process counter keeps schema names apart across parallel runs.
  schema_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string base = test_cluster_url();
  PgConnection(base).exec("CREATE SCHEMA " + schema_);
  url_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_ + "%2Cpublic";
}

TestDatabase::~TestDatabase() {
  try {
    PgConnection(test_cluster_url()).exec("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // A cluster that is gone leaves nothing to clean.
  }
}

std::int64_t TestDatabase::query_int(const std::string& sql) const {
  PgConnection connection(url_);
  return connection.run(sql.c_str()).integer(0, 0);
}

}  // namespace lumvane::test
