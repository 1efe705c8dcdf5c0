#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace lumvane {

// One SQLite connection with its prepared statements, used by one thread at a time.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10'000);
    exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA secure_delete = FAST;");
  }
  ~Connection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  sqlite3* db() { return db_; }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message);
    }
  }

  // A cached statement with its bindings cleared, reset again when the
  // returned handle goes, so no finished read keeps its snapshot open.
  class Statement {
   public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_reset(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    operator sqlite3_stmt*() const { return statement_; }

   private:
    sqlite3_stmt* statement_;
  };

  Statement statement(const char* sql) {
    auto& cached = statements_[sql];
    if (!cached) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
      }
    }
    sqlite3_reset(cached);
    sqlite3_clear_bindings(cached);
    return Statement(cached);
  }

  // Steps a statement; true for a row, false when done, throws on error.
  bool step(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

class Store::Lease {
 public:
  Lease(Store& store, std::unique_ptr<Connection> connection) : store_(store), connection_(std::move(connection)) {}
  ~Lease() {
    if (connection_) store_.release(std::move(connection_));
  }
  Lease(Lease&&) = default;
  Connection* operator->() { return connection_.get(); }

 private:
  Store& store_;
  std::unique_ptr<Connection> connection_;
};

namespace {

// Rolls back unless committed.
class Transaction {
 public:
  Transaction(Connection& connection, const char* begin) : connection_(connection) { connection_.exec(begin); }
  ~Transaction() {
    if (!done_) sqlite3_exec(connection_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    connection_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& connection_;
  bool done_ = false;
};

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string column_text(sqlite3_stmt* statement, int index) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
}

constexpr std::size_t kCopyChunk = 1 << 20;

void write_blob(Connection& connection, std::int64_t file_id, const TempFile& content) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(connection.db(), "main", "files", "content", file_id, 1, &blob) != SQLITE_OK) {
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(connection.db()));
  }
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, sqlite3_blob_close);
  std::string buffer(kCopyChunk, '\0');
  for (std::uint64_t offset = 0; offset < content.size(); offset += kCopyChunk) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, content.size() - offset));
    content.read_at(offset, buffer.data(), n);
    if (sqlite3_blob_write(blob, buffer.data(), static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(connection.db()));
    }
  }
}

}  // namespace

Store::Store(const std::filesystem::path& database_file) : path_(database_file) {
  Connection setup(path_);
  // auto_vacuum only takes effect before the first table exists.
  setup.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 67108864;");
  setup.exec(R"(
    CREATE TABLE IF NOT EXISTS shares (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      code TEXT NOT NULL UNIQUE,
      created_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL,
      latitude REAL,
      longitude REAL);
    CREATE INDEX IF NOT EXISTS shares_by_expiry ON shares (expires_at);
    CREATE INDEX IF NOT EXISTS shares_by_position ON shares (latitude, longitude);
    CREATE TABLE IF NOT EXISTS texts (
      share_id INTEGER NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
      position INTEGER NOT NULL,
      body TEXT NOT NULL,
      PRIMARY KEY (share_id, position)) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS files (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      share_id INTEGER NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
      position INTEGER NOT NULL,
      filename TEXT NOT NULL,
      size INTEGER NOT NULL,
      content BLOB NOT NULL);
    CREATE INDEX IF NOT EXISTS files_by_share ON files (share_id, position);
  )");
}

Store::~Store() = default;

Store::Lease Store::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  return Lease(*this, std::make_unique<Connection>(path_));
}

void Store::release(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

Store::PutResult Store::put(const NewShare& share, std::int64_t now, std::int64_t expires_at) {
  auto connection = acquire();
  std::lock_guard writing(write_mutex_);
  Transaction transaction(*connection.operator->(), "BEGIN IMMEDIATE");

  std::optional<std::pair<std::int64_t, std::int64_t>> held;  // id, expires_at
  {
    auto existing = connection->statement("SELECT id, expires_at FROM shares WHERE code = ?");
    bind_text(existing, 1, share.code);
    if (connection->step(existing)) held.emplace(sqlite3_column_int64(existing, 0), sqlite3_column_int64(existing, 1));
  }
  if (held && held->second > now) return PutResult::code_taken;
  if (held) {
    auto remove = connection->statement("DELETE FROM shares WHERE id = ?");
    sqlite3_bind_int64(remove, 1, held->first);
    connection->step(remove);
  }

  auto insert = connection->statement(
      "INSERT INTO shares (code, created_at, expires_at, latitude, longitude) VALUES (?, ?, ?, ?, ?)");
  bind_text(insert, 1, share.code);
  sqlite3_bind_int64(insert, 2, now);
  sqlite3_bind_int64(insert, 3, expires_at);
  if (share.position) {
    sqlite3_bind_double(insert, 4, share.position->latitude);
    sqlite3_bind_double(insert, 5, share.position->longitude);
  }
  connection->step(insert);
  std::int64_t share_id = sqlite3_last_insert_rowid(connection->db());

  for (std::size_t i = 0; i < share.texts.size(); ++i) {
    auto text = connection->statement("INSERT INTO texts (share_id, position, body) VALUES (?, ?, ?)");
    sqlite3_bind_int64(text, 1, share_id);
    sqlite3_bind_int64(text, 2, static_cast<std::int64_t>(i));
    bind_text(text, 3, share.texts[i]);
    connection->step(text);
  }
  for (std::size_t i = 0; i < share.files.size(); ++i) {
    const IncomingFile& file = share.files[i];
    auto row = connection->statement(
        "INSERT INTO files (share_id, position, filename, size, content) VALUES (?, ?, ?, ?, zeroblob(?))");
    sqlite3_bind_int64(row, 1, share_id);
    sqlite3_bind_int64(row, 2, static_cast<std::int64_t>(i));
    bind_text(row, 3, file.filename);
    sqlite3_bind_int64(row, 4, static_cast<std::int64_t>(file.content->size()));
    sqlite3_bind_int64(row, 5, static_cast<std::int64_t>(file.content->size()));
    connection->step(row);
    if (file.content->size() > 0) write_blob(*connection.operator->(), sqlite3_last_insert_rowid(connection->db()), *file.content);
  }
  transaction.commit();
  return PutResult::stored;
}

std::optional<Share> Store::find(const std::string& code, std::int64_t now) {
  auto connection = acquire();
  Transaction transaction(*connection.operator->(), "BEGIN");
  auto head = connection->statement("SELECT id, expires_at FROM shares WHERE code = ? AND expires_at > ?");
  bind_text(head, 1, code);
  sqlite3_bind_int64(head, 2, now);
  if (!connection->step(head)) return std::nullopt;
  Share share;
  share.id = sqlite3_column_int64(head, 0);
  share.expires_at = sqlite3_column_int64(head, 1);

  auto texts = connection->statement("SELECT body FROM texts WHERE share_id = ? ORDER BY position");
  sqlite3_bind_int64(texts, 1, share.id);
  while (connection->step(texts)) share.texts.push_back(column_text(texts, 0));

  auto files = connection->statement("SELECT id, filename, size FROM files WHERE share_id = ? ORDER BY position");
  sqlite3_bind_int64(files, 1, share.id);
  while (connection->step(files)) {
    share.files.push_back({sqlite3_column_int64(files, 0), column_text(files, 1),
                           static_cast<std::uint64_t>(sqlite3_column_int64(files, 2))});
  }
  transaction.commit();
  return share;
}

std::vector<NearbyShare> Store::nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                       std::size_t limit) {
  GeoBox box = bounding_box(centre, radius_metres);
  auto connection = acquire();
  auto query = connection->statement(
      "SELECT code, latitude, longitude FROM shares "
      "WHERE latitude BETWEEN ? AND ? AND longitude BETWEEN ? AND ? AND expires_at > ?");
  sqlite3_bind_double(query, 1, box.min_latitude);
  sqlite3_bind_double(query, 2, box.max_latitude);
  sqlite3_bind_double(query, 3, box.min_longitude);
  sqlite3_bind_double(query, 4, box.max_longitude);
  sqlite3_bind_int64(query, 5, now);
  std::vector<NearbyShare> found;
  while (connection->step(query)) {
    GeoPoint point{sqlite3_column_double(query, 1), sqlite3_column_double(query, 2)};
    double distance = distance_metres(centre, point);
    if (distance <= radius_metres) found.push_back({column_text(query, 0), distance});
  }
  std::sort(found.begin(), found.end(), [](const NearbyShare& a, const NearbyShare& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.code < b.code;
  });
  if (found.size() > limit) found.resize(limit);
  return found;
}

bool Store::read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) {
  auto connection = acquire();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(connection->db(), "main", "files", "content", file_id, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, sqlite3_blob_close);
  auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
  if (offset > size) return false;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
  if (out.empty()) return true;
  return sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)) == SQLITE_OK;
}

std::size_t Store::sweep(std::int64_t now) {
  auto connection = acquire();
  std::lock_guard writing(write_mutex_);
  auto remove = connection->statement("DELETE FROM shares WHERE expires_at <= ?");
  sqlite3_bind_int64(remove, 1, now);
  connection->step(remove);
  auto removed = static_cast<std::size_t>(sqlite3_changes(connection->db()));
  if (removed > 0) connection->exec("PRAGMA incremental_vacuum;");
  return removed;
}

}  // namespace lumvane
