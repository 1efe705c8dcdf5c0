/*
 * Wraps libpq for the rest of the server. PgConnection prepares each statement once and runs it
 * with text or binary parameters, asking for binary results that PgResult decodes by column width.
 * check() turns every failed statement into one of four exception kinds. PgTransaction sends BEGIN
 * when built and ROLLBACK from its destructor unless commit() ran. PgPool hands out Leases over at
 * most max_connections connections and opens new ones outside its mutex; each Lease destructor
 * gives its connection back, and a broken one takes every idle connection down with it.
 */
#include "postgres_connection.h"

#include <endian.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>

namespace lumvane {
namespace {

// Connection failures, server shutdowns and "cannot connect now".
bool is_unreachable(const char* sqlstate) {
  // A null SQLSTATE, class 08 (connection exceptions) and class 57P (such as server shutdown) all
  // count as out of reach. A null SQLSTATE returns here, which also keeps check() from passing it
  // to strcmp.
  return !sqlstate || std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P", 3) == 0;
}

// Copies the first sizeof(T) bytes as they lie, so the view must hold that many. Callers convert
// them from network order with beNNtoh.
template <typename T>
T read_big_endian(std::string_view bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace

PgParam PgParam::real(double x) {
  char text[32];
  // Seventeen significant digits let the text parse back to the same double. The parameter is sent
  // as text.
  std::snprintf(text, sizeof text, "%.17g", x);
  return {std::string(text), false};
}

PgResult::~PgResult() { PQclear(result_); }

int PgResult::rows() const { return PQntuples(result_); }

bool PgResult::is_null(int row, int column) const { return PQgetisnull(result_, row, column); }

std::string_view PgResult::bytes(int row, int column) const {
  return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t PgResult::integer(int row, int column) const {
  auto value = bytes(row, column);
  // Text columns are parsed as decimal. Binary ones are decoded by width and cast through the
  // signed type of that width, so negatives extend: FF FE becomes 0xFFFE, then int16 -2, then -2.
  if (PQfformat(result_, column) == 0) return std::stoll(std::string(value));
  switch (value.size()) {
    case 2:
      return static_cast<std::int16_t>(be16toh(read_big_endian<std::uint16_t>(value)));
    case 4:
      return static_cast<std::int32_t>(be32toh(read_big_endian<std::uint32_t>(value)));
    case 8:
      return static_cast<std::int64_t>(be64toh(read_big_endian<std::uint64_t>(value)));
    default:
      throw std::runtime_error("PostgreSQL: unexpected integer width");
  }
}

double PgResult::real(int row, int column) const {
  auto value = bytes(row, column);
  if (PQfformat(result_, column) == 0) return std::stod(std::string(value));
  std::uint64_t bits = be64toh(read_big_endian<std::uint64_t>(value));
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

bool PgResult::boolean(int row, int column) const {
  auto value = bytes(row, column);
  return PQfformat(result_, column) == 0 ? value == "t" : value.size() == 1 && value[0] != 0;
}

std::size_t PgResult::affected() const {
  const char* count = PQcmdTuples(result_);
  // PQcmdTuples yields an empty string for commands without a count; that maps to 0 instead of
  // reaching stoul.
  return *count ? std::stoul(count) : 0;
}

PgConnection::PgConnection(const std::string& url) {
  // A default connect timeout, which the address may override.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"5", url.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // A null handle means allocation failed. Otherwise the handle is freed here, since a
    // constructor that throws gets no destructor call.
    std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw StoreUnavailable("PostgreSQL: " + message);
  }
  // Notices ("already exists, skipping") are not the log's business.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::broken() const { return PQstatus(conn_) != CONNECTION_OK; }

PgResult PgConnection::check(pg_result* raw) {
  PgResult result(raw);
  auto status = PQresultStatus(raw);
  if (raw && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return result;
  const char* sqlstate = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = std::string("PostgreSQL: ") + (raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // Any error on a connection that is no longer OK becomes StoreUnavailable, whatever its
  // SQLSTATE. Only errors on a live connection are sorted by code.
  if (broken() || is_unreachable(sqlstate)) throw StoreUnavailable(message);
  if (std::strcmp(sqlstate, "53100") == 0) throw StorageFull(message);  // disk_full
  if (std::strcmp(sqlstate, "23505") == 0) throw UniqueViolation(message);
  throw std::runtime_error(message);
}

PgResult PgConnection::run(const char* sql, const std::vector<PgParam>& params) {
  // Entries are keyed by pointer value, so each string literal is prepared once per connection. An
  // empty name means not yet prepared, including after PQprepare threw. Names are "s" plus the map
  // size after this insert, so the first is s1.
  auto& name = prepared_[sql];
  if (name.empty()) {
    std::string candidate = "s" + std::to_string(prepared_.size());
    check(PQprepare(conn_, candidate.c_str(), sql, static_cast<int>(params.size()), nullptr));
    name = candidate;
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& param : params) {
    // A null value pointer is how libpq receives SQL NULL. The pointers stay valid while params
    // lives.
    values.push_back(param.value ? param.value->data() : nullptr);
    lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    formats.push_back(param.binary ? 1 : 0);
  }
  return check(PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                              formats.data(), 1));
}

void PgConnection::exec(const std::string& sql) { check(PQexec(conn_, sql.c_str())); }

PgTransaction::~PgTransaction() {
  // After commit, or on a dead connection, there is nothing to roll back. A destructor must not
  // throw, so the error is swallowed.
  if (done_ || connection_.broken()) return;
  try {
    connection_.exec("ROLLBACK");
  } catch (const std::exception&) {
    // The connection is dropped by the pool if it broke.
  }
}

PgPool::PgPool(std::string url, std::size_t max_connections, std::function<void(PgConnection&)> prepare,
               std::string session_sql)
    : url_(std::move(url)),
      max_connections_(max_connections),
      prepare_(std::move(prepare)),
      session_sql_(std::move(session_sql)) {}

PgPool::~PgPool() = default;

PgPool::Lease PgPool::acquire() {
  std::unique_ptr<PgConnection> connection;
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, std::chrono::seconds(10),
                         [this] { return !idle_.empty() || open_ < max_connections_; })) {
      throw StoreUnavailable("PostgreSQL: no free connection");
    }
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
    // Reserving the slot before unlocking keeps concurrent callers within max_connections while
    // this one connects without the lock.
    ++open_;
  }
  try {
    connection = std::make_unique<PgConnection>(url_);
    if (!session_sql_.empty()) connection->exec(session_sql_);
    // Only one caller runs prepare_ at a time. If it throws, prepared_ stays false and the next
    // new connection tries again.
    std::lock_guard preparing(prepare_mutex_);
    if (!prepared_ && prepare_) {
      prepare_(*connection);
      prepared_ = true;
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    // A failed connect or setup frees its reserved slot and wakes one waiter to try.
    --open_;
    freed_.notify_one();
    throw;
  }
  return Lease(*this, std::move(connection));
}

void PgPool::give_back(std::unique_ptr<PgConnection> connection) {
  if (!connection) return;
  std::vector<std::unique_ptr<PgConnection>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (connection->broken()) {
      // The server went away: the idle ones are as stale as this one.
      dropped = std::move(idle_);
      idle_.clear();
      // The idle connections and this one leave the count. Example: open_ 4 with 2 idle drops to
      // 1.
      open_ -= dropped.size() + 1;
      // The dropped connections are destroyed when dropped leaves scope, after the mutex is
      // released and waiters are notified.
      dropped.push_back(std::move(connection));
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  freed_.notify_all();
}

}  // namespace lumvane
