#pragma once
// A thin libpq layer: one connection with its prepared statements, results
// read in binary, errors sorted into "unreachable" (StoreUnavailable), "full"
// (StorageFull), "duplicate key" and the rest; and a bounded pool that drops
// broken connections and makes new ones on demand, so the service reconnects
// by itself after the database comes back.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store.h"

struct pg_conn;
struct pg_result;

namespace lumvane {

struct UniqueViolation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One statement parameter: a number or text as text, or raw bytes (bytea).
struct PgParam {
  std::optional<std::string> value;  // nullopt: SQL NULL
  bool binary = false;

  static PgParam number(std::int64_t n) { return {std::to_string(n), false}; }
  static PgParam real(double x);
  static PgParam bytes(std::string_view b) { return {std::string(b), true}; }
  static PgParam null() { return {std::nullopt, false}; }
};

class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult(const PgResult&) = delete;

  int rows() const;
  bool is_null(int row, int column) const;
  std::string_view bytes(int row, int column) const;
  std::int64_t integer(int row, int column) const;  // int2, int4 or int8
  double real(int row, int column) const;           // float8
  bool boolean(int row, int column) const;
  std::size_t affected() const;  // rows an INSERT, UPDATE or DELETE touched

 private:
  pg_result* result_;
};

class PgConnection {
 public:
  explicit PgConnection(const std::string& url);  // throws StoreUnavailable
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement (prepared once per connection, keyed by its text).
  PgResult run(const char* sql, const std::vector<PgParam>& params = {});
  // Runs SQL text without parameters (several statements allowed).
  void exec(const std::string& sql);
  bool broken() const;

 private:
  PgResult check(pg_result* result);

  pg_conn* conn_ = nullptr;
  std::unordered_map<const char*, std::string> prepared_;
};

// Rolls back unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection) : connection_(connection) { connection_.exec("BEGIN"); }
  ~PgTransaction();
  void commit() {
    done_ = true;
    connection_.exec("COMMIT");
  }

 private:
  PgConnection& connection_;
  bool done_ = false;
};

class PgPool {
 public:
  // prepare runs once on the first connection that succeeds (the schema), and
  // again after it failed; session_sql runs on every new connection.
  PgPool(std::string url, std::size_t max_connections, std::function<void(PgConnection&)> prepare,
         std::string session_sql = {});
  ~PgPool();

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> connection) : pool_(pool), connection_(std::move(connection)) {}
    ~Lease() { pool_.give_back(std::move(connection_)); }
    Lease(Lease&&) = default;
    PgConnection* operator->() { return connection_.get(); }
    PgConnection& operator*() { return *connection_; }

   private:
    PgPool& pool_;
    std::unique_ptr<PgConnection> connection_;
  };
  // Waits for a free connection; throws StoreUnavailable when none can be made.
  Lease acquire();

 private:
  void give_back(std::unique_ptr<PgConnection> connection);

  std::string url_;
  std::size_t max_connections_;
  std::function<void(PgConnection&)> prepare_;
  std::string session_sql_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t open_ = 0;
  bool prepared_ = false;
  std::mutex prepare_mutex_;
};

}  // namespace lumvane
