#include "sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>

#include "clock_text.h"

namespace lumvane {
namespace {

// The file is locked by another process, longer than the busy timeout.
struct DatabaseBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_sqlite_error(sqlite3* db) {
  std::string message = std::string("SQLite: ") + (db ? sqlite3_errmsg(db) : "out of memory");
  if (db && (sqlite3_errcode(db) == SQLITE_FULL || sqlite3_system_errno(db) == ENOSPC)) throw StorageFull(message);
  if (db && sqlite3_errcode(db) == SQLITE_BUSY) throw DatabaseBusy(message);
  throw std::runtime_error(message);
}

}  // namespace

// One SQLite connection with its prepared statements, used by one thread at a time.
class SqliteConnection {
 public:
  explicit SqliteConnection(const std::filesystem::path& path) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // unix-excl: the first read locks the file against other processes for
    // as long as the service runs. The connections of this process then
    // share the log's index in memory and take no file lock per
    // transaction, which was about half the storage time of a small read.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, "unix-excl") != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, 10'000);
    // FULL: in WAL mode every commit is synced before it returns, so an
    // acknowledged share survives a power loss, not only a crash.
    exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA secure_delete = FAST;");
  }
  ~SqliteConnection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  sqlite3* db() { return db_; }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw_sqlite_error(db_);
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
        throw_sqlite_error(db_);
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
    throw_sqlite_error(db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

class SqliteStore::Lease {
 public:
  Lease(SqliteStore& store, std::unique_ptr<SqliteConnection> connection)
      : store_(store), connection_(std::move(connection)) {}
  ~Lease() {
    if (connection_) store_.release(std::move(connection_));
  }
  Lease(Lease&&) = default;
  SqliteConnection* operator->() { return connection_.get(); }
  SqliteConnection& operator*() { return *connection_; }

 private:
  SqliteStore& store_;
  std::unique_ptr<SqliteConnection> connection_;
};

namespace {

// Rolls back unless committed. Its statements are prepared once per connection.
class Transaction {
 public:
  Transaction(SqliteConnection& connection, const char* begin) : connection_(connection) {
    connection_.step(connection_.statement(begin));
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(connection_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    connection_.step(connection_.statement("COMMIT"));
    done_ = true;
  }

 private:
  SqliteConnection& connection_;
  bool done_ = false;
};

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string column_text(sqlite3_stmt* statement, int index) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
}

std::int64_t query_int(SqliteConnection& connection, const char* sql) {
  auto query = connection.statement(sql);
  return connection.step(query) ? sqlite3_column_int64(query, 0) : 0;
}

// Files up to this size are kept in their row; larger ones stay in the
// upload's own file, named in the share's content_file.
constexpr std::size_t kFileInRow = 1 << 20;
// Rows of file_chunks (written by earlier versions, still read).
constexpr std::size_t kFileChunk = 1 << 20;
// The latitude bands of shares_by_cell (about 11 m).
constexpr double kCellsPerDegree = 10000;
// Files up to this size, up to kInlineTotal per share, are read with the
// share: a receive of a small share then takes one transaction.
constexpr std::int64_t kInlineFile = 16 * 1024;
constexpr std::uint64_t kInlineTotal = 64 * 1024;
// More than the log holds between checkpoints (kCheckpointPages), so that
// the sweeper can checkpoint it and delete on a disk that is otherwise full.
constexpr off_t kReserveBytes = 8 << 20;
// The log size that wakes the checkpointer: SQLite's own automatic threshold.
constexpr int kCheckpointPages = 1000;

int on_log_commit(void* store, sqlite3*, const char*, int pages) {
  if (pages >= kCheckpointPages) static_cast<SqliteStore*>(store)->request_checkpoint();
  return SQLITE_OK;
}

// A small file is kept in its row; a larger one is read from the share's
// content file at content_offset, its row holding an empty blob.
void insert_file(SqliteConnection& connection, std::int64_t share_id, std::size_t position, const IncomingFile& file,
                 std::string& buffer) {
  const TempFile& content = *file.content;
  bool in_row = content.size() <= kFileInRow;
  buffer.resize(in_row ? static_cast<std::size_t>(content.size()) : 0);
  if (in_row) content.read_at(0, buffer.data(), buffer.size());
  auto row = connection.statement(
      "INSERT INTO files (share_id, position, filename, size, content, content_offset) VALUES (?, ?, ?, ?, ?, ?)");
  sqlite3_bind_int64(row, 1, share_id);
  sqlite3_bind_int64(row, 2, static_cast<std::int64_t>(position));
  bind_text(row, 3, file.filename);
  sqlite3_bind_int64(row, 4, static_cast<std::int64_t>(content.size()));
  // Never a null pointer, which would bind NULL instead of an empty blob.
  sqlite3_bind_blob64(row, 5, buffer.data(), buffer.size(), SQLITE_STATIC);
  if (!in_row) sqlite3_bind_int64(row, 6, static_cast<std::int64_t>(content.offset()));
  connection.step(row);
}

bool needs_content_file(const NewShare& share) {
  return std::any_of(share.files.begin(), share.files.end(),
                     [](const IncomingFile& file) { return file.content->size() > kFileInRow; });
}

// A fresh name for a content file: 128 random bits.
std::string new_content_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name;
  for (int i = 0; i < 8; ++i) {
    auto bits = random();
    for (int j = 0; j < 4; ++j, bits >>= 4) name += kHex[bits & 15];
  }
  return name;
}

// Reads exactly length bytes at offset of a file; false when it is gone or shorter.
bool read_stored_file(const std::filesystem::path& path, std::uint64_t offset, std::size_t length, char* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
  while (length > 0) {
    ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads length bytes at offset of a blob; false when the row is gone.
bool read_blob(SqliteConnection& connection, const char* table, const char* column, std::int64_t row,
               std::uint64_t offset, std::size_t length, char* out) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(connection.db(), "main", table, column, row, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, sqlite3_blob_close);
  if (offset + length > static_cast<std::uint64_t>(sqlite3_blob_bytes(blob))) return false;
  return length == 0 || sqlite3_blob_read(blob, out, static_cast<int>(length), static_cast<int>(offset)) == SQLITE_OK;
}

// The schema by version (PRAGMA user_version); each step runs once.
constexpr const char* kMigrations[] = {
    R"(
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
    )",
    // read_until: a download holds the share past expiry; sender and bytes:
    // the per-client cap on positioned shares and the storage quota.
    R"(
    ALTER TABLE shares ADD COLUMN read_until INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE shares ADD COLUMN sender TEXT NOT NULL DEFAULT '';
    ALTER TABLE shares ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
    CREATE INDEX shares_by_sender ON shares (sender) WHERE latitude IS NOT NULL;
    )",
    // Positions by bands of latitude (kCellsPerDegree): a nearby search seeks
    // the few bands its box spans, each within its longitudes, instead of
    // reading a whole band of the box's height, and finds code and expiry in
    // the index itself.
    R"(
    CREATE INDEX shares_by_cell ON shares
      (CAST(latitude * 10000 AS INTEGER), longitude, latitude, expires_at, code) WHERE latitude IS NOT NULL;
    DROP INDEX shares_by_position;
    )",
    // Files larger than one chunk: their content in pieces (files.content is
    // then shorter than files.size).
    R"(
    CREATE TABLE file_chunks (
      file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
      position INTEGER NOT NULL,
      data BLOB NOT NULL);
    CREATE UNIQUE INDEX file_chunks_by_file ON file_chunks (file_id, position);
    )",
    // Large files are not copied into the database: the upload's file is
    // kept under files/ and named by its share; each large file's bytes start
    // at content_offset in it.
    R"(
    ALTER TABLE shares ADD COLUMN content_file TEXT;
    ALTER TABLE files ADD COLUMN content_offset INTEGER;
    )",
};

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& database_file, StoreLimits limits)
    : path_(database_file),
      reserve_(database_file.parent_path() / "reserve"),
      content_dir_(database_file.parent_path() / "files"),
      limits_(limits) {
  // A start on a full disk has the reserve of the last run as room; it is
  // kept again below when there is room for it.
  std::filesystem::remove(reserve_);
  std::filesystem::create_directories(content_dir_);
  // SQLite's memory statistics take a global mutex around every allocation,
  // which the storage threads would contend for; nothing reads them. Only
  // possible before SQLite's first use in the process.
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  try {
    open_schema();
  } catch (const DatabaseBusy& error) {
    throw std::runtime_error(std::string(error.what()) + ": another process uses " + path_.string() +
                             " (one lumvane-server per data folder; several share a PostgreSQL database)");
  }
  remove_orphan_content();
  std::lock_guard writing(write_mutex_);
  keep_reserve();
  checkpointer_ = std::thread([this] { checkpoint_loop(); });
}

std::unique_ptr<SqliteConnection> SqliteStore::open_connection() {
  auto connection = std::make_unique<SqliteConnection>(path_);
  // Replaces the automatic checkpoint inside commits.
  sqlite3_wal_hook(connection->db(), on_log_commit, this);
  return connection;
}

void SqliteStore::request_checkpoint() {
  {
    std::lock_guard lock(checkpoint_mutex_);
    checkpoint_due_ = true;
  }
  checkpoint_wake_.notify_one();
}

void SqliteStore::checkpoint_loop() {
  // Its own connection, outside the pool: readers never wait for it.
  std::unique_ptr<SqliteConnection> connection;
  std::unique_lock lock(checkpoint_mutex_);
  while (true) {
    checkpoint_wake_.wait(lock, [this] { return checkpoint_due_ || stopping_; });
    if (stopping_) return;
    checkpoint_due_ = false;
    lock.unlock();
    try {
      if (!connection) connection = std::make_unique<SqliteConnection>(path_);
      // Between writes, as SQLite's own checkpoints are: the next send or
      // sweep starts on a log that has been copied, so it stays small.
      std::lock_guard writing(write_mutex_);
      // A full disk or a busy log only delays it: the next commit asks again.
      sqlite3_wal_checkpoint_v2(connection->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (const std::exception& error) {
      std::cerr << "lumvane-server: checkpoint failed: " << error.what() << std::endl;
    }
    lock.lock();
  }
}

void SqliteStore::remove_orphan_content() {
  // Left by a stop between naming a send's file and committing it, or
  // between a delete and its unlink. One service owns a data folder, so no
  // send is under way now.
  std::set<std::string> kept;
  {
    auto connection = acquire();
    auto names = connection->statement("SELECT content_file FROM shares WHERE content_file IS NOT NULL");
    while (connection->step(names)) kept.insert(column_text(names, 0));
  }
  for (const auto& entry : std::filesystem::directory_iterator(content_dir_)) {
    if (!kept.contains(entry.path().filename().string())) std::filesystem::remove(entry.path());
  }
}

void SqliteStore::remove_content(const std::vector<std::string>& names) {
  std::error_code ignored;  // a name left behind goes at the next start
  for (const auto& name : names) std::filesystem::remove(content_dir_ / name, ignored);
}

void SqliteStore::open_schema() {
  // The first connection of the pool.
  auto connection = open_connection();
  SqliteConnection& setup = *connection;
  idle_.push_back(std::move(connection));
  // auto_vacuum only takes effect before the first table exists.
  setup.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 67108864;");
  // Nothing is written when the schema is current, so a full disk does not stop a start.
  constexpr auto kVersion = static_cast<std::int64_t>(std::size(kMigrations));
  if (query_int(setup, "PRAGMA user_version") >= kVersion) return;
  Transaction transaction(setup, "BEGIN IMMEDIATE");
  for (auto version = query_int(setup, "PRAGMA user_version"); version < kVersion; ++version) {
    setup.exec(kMigrations[version]);
  }
  setup.exec(("PRAGMA user_version = " + std::to_string(kVersion)).c_str());
  transaction.commit();
}

SqliteStore::~SqliteStore() {
  {
    std::lock_guard lock(checkpoint_mutex_);
    stopping_ = true;
  }
  checkpoint_wake_.notify_one();
  checkpointer_.join();
}

SqliteStore::Lease SqliteStore::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  return Lease(*this, open_connection());
}

void SqliteStore::release(std::unique_ptr<SqliteConnection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

bool SqliteStore::keep_reserve() {
  if (has_reserve_) return true;
  int fd = ::open(reserve_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  has_reserve_ = posix_fallocate(fd, 0, kReserveBytes) == 0 && fsync(fd) == 0;
  ::close(fd);
  if (!has_reserve_) std::filesystem::remove(reserve_);
  return has_reserve_;
}

void SqliteStore::spend_reserve() {
  std::filesystem::remove(reserve_);
  has_reserve_ = false;
}

std::size_t SqliteStore::remove_expired(SqliteConnection& connection, std::int64_t now,
                                        std::vector<std::string>& content_files) {
  auto remove =
      connection.statement("DELETE FROM shares WHERE expires_at <= ?1 AND read_until <= ?1 RETURNING content_file");
  sqlite3_bind_int64(remove, 1, now);
  std::size_t removed = 0;
  for (; connection.step(remove); ++removed) {
    if (sqlite3_column_type(remove, 0) != SQLITE_NULL) content_files.push_back(column_text(remove, 0));
  }
  return removed;
}

Store::PutResult SqliteStore::put(const NewShare& share, std::int64_t now, std::int64_t expires_at) {
  // Large files keep the upload's file: named and synced before the share
  // that names it commits, outside the write lock. Removed again unless the
  // share is stored.
  std::optional<std::string> content_file;
  if (needs_content_file(share)) {
    // A send to a live code is refused without syncing its file first (the
    // transaction checks again).
    if (code_is_live(share.code, now)) return PutResult::code_taken;
    content_file = new_content_name();
    try {
      share.files.front().content->keep_as(content_dir_ / *content_file);
    } catch (...) {
      remove_content({*content_file});
      throw;
    }
  }
  std::vector<std::string> released;  // content files of removed shares, unlinked once committed
  PutResult result = PutResult::stored;
  try {
    result = insert_share(share, now, expires_at, content_file, released);
  } catch (...) {
    if (content_file) remove_content({*content_file});
    throw;
  }
  // Not stored: the transaction rolled back, removing nothing but this send's file.
  if (result != PutResult::stored) released = content_file ? std::vector{*content_file} : std::vector<std::string>{};
  remove_content(released);
  return result;
}

Store::PutResult SqliteStore::insert_share(const NewShare& share, std::int64_t now, std::int64_t expires_at,
                                           const std::optional<std::string>& content_file,
                                           std::vector<std::string>& released) {
  auto connection = acquire();
  std::lock_guard writing(write_mutex_);
  // Without the reserve the disk is full: refuse until the sweeper made room.
  if (!keep_reserve()) return PutResult::storage_full;
  Transaction transaction(*connection, "BEGIN IMMEDIATE");

  std::optional<std::pair<std::int64_t, std::int64_t>> held;  // id, expires_at
  std::int64_t read_until = 0;
  {
    auto existing = connection->statement("SELECT id, expires_at, read_until FROM shares WHERE code = ?");
    bind_text(existing, 1, share.code);
    if (connection->step(existing)) {
      held.emplace(sqlite3_column_int64(existing, 0), sqlite3_column_int64(existing, 1));
      read_until = sqlite3_column_int64(existing, 2);
    }
  }
  if (held && held->second > now) return PutResult::code_taken;
  if (held) {
    // A download still reading the expired share keeps it, under a name no
    // trimmed code can have, until the sweeper removes it.
    auto retire =
        connection->statement(read_until > now ? "UPDATE shares SET code = ' ' || id WHERE id = ? RETURNING NULL"
                                               : "DELETE FROM shares WHERE id = ? RETURNING content_file");
    sqlite3_bind_int64(retire, 1, held->first);
    if (connection->step(retire) && sqlite3_column_type(retire, 0) != SQLITE_NULL) {
      released.push_back(column_text(retire, 0));
    }
  }

  if (share.position && limits_.max_positioned_per_sender > 0) {
    auto count = connection->statement(
        "SELECT count(*) FROM shares WHERE sender = ? AND latitude IS NOT NULL AND expires_at > ?");
    bind_text(count, 1, share.sender);
    sqlite3_bind_int64(count, 2, now);
    connection->step(count);
    if (static_cast<std::uint64_t>(sqlite3_column_int64(count, 0)) >= limits_.max_positioned_per_sender) {
      return PutResult::too_many_positioned;
    }
  }
  std::uint64_t bytes = share.bytes();
  if (limits_.max_storage > 0) {
    auto usage = [&] { return static_cast<std::uint64_t>(query_int(*connection, "SELECT total(bytes) FROM shares")); };
    if (usage() + bytes > limits_.max_storage &&
        (remove_expired(*connection, now, released) == 0 || usage() + bytes > limits_.max_storage)) {
      return PutResult::storage_full;
    }
  }

  auto insert = connection->statement(
      "INSERT INTO shares (code, created_at, expires_at, latitude, longitude, sender, bytes, content_file) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  bind_text(insert, 1, share.code);
  sqlite3_bind_int64(insert, 2, now);
  sqlite3_bind_int64(insert, 3, expires_at);
  if (share.position) {
    sqlite3_bind_double(insert, 4, share.position->latitude);
    sqlite3_bind_double(insert, 5, share.position->longitude);
  }
  bind_text(insert, 6, share.sender);
  sqlite3_bind_int64(insert, 7, static_cast<std::int64_t>(bytes));
  if (content_file) bind_text(insert, 8, *content_file);
  connection->step(insert);
  std::int64_t share_id = sqlite3_last_insert_rowid(connection->db());

  for (std::size_t i = 0; i < share.texts.size(); ++i) {
    auto text = connection->statement("INSERT INTO texts (share_id, position, body) VALUES (?, ?, ?)");
    sqlite3_bind_int64(text, 1, share_id);
    sqlite3_bind_int64(text, 2, static_cast<std::int64_t>(i));
    bind_text(text, 3, share.texts[i]);
    connection->step(text);
  }
  std::string buffer;
  for (std::size_t i = 0; i < share.files.size(); ++i) insert_file(*connection, share_id, i, share.files[i], buffer);
  transaction.commit();
  return PutResult::stored;
}

bool SqliteStore::code_is_live(const std::string& code, std::int64_t now) {
  auto connection = acquire();
  auto live = connection->statement("SELECT 1 FROM shares WHERE code = ? AND expires_at > ?");
  bind_text(live, 1, code);
  sqlite3_bind_int64(live, 2, now);
  return connection->step(live);
}

void SqliteStore::hold_for_reading(SqliteConnection& connection, std::int64_t share_id, std::int64_t until) {
  std::lock_guard writing(write_mutex_);
  auto hold = connection.statement("UPDATE shares SET read_until = ?2 WHERE id = ?1 AND read_until < ?2");
  sqlite3_bind_int64(hold, 1, share_id);
  sqlite3_bind_int64(hold, 2, until);
  connection.step(hold);
}

std::optional<Share> SqliteStore::find(const std::string& code, std::int64_t now) {
  auto connection = acquire();
  Share share;
  {
    Transaction transaction(*connection, "BEGIN");
    auto head = connection->statement("SELECT id, expires_at FROM shares WHERE code = ? AND expires_at > ?");
    bind_text(head, 1, code);
    sqlite3_bind_int64(head, 2, now);
    if (!connection->step(head)) return std::nullopt;
    share.id = sqlite3_column_int64(head, 0);
    share.expires_at = sqlite3_column_int64(head, 1);

    auto texts = connection->statement("SELECT body FROM texts WHERE share_id = ? ORDER BY position");
    sqlite3_bind_int64(texts, 1, share.id);
    while (connection->step(texts)) share.texts.push_back(column_text(texts, 0));

    auto files = connection->statement(
        "SELECT id, filename, size, CASE WHEN size <= ?2 THEN content END FROM files WHERE share_id = ?1 "
        "ORDER BY position");
    sqlite3_bind_int64(files, 1, share.id);
    sqlite3_bind_int64(files, 2, kInlineFile);
    std::uint64_t inline_bytes = 0;
    while (connection->step(files)) {
      StoredFile& file = share.files.emplace_back(StoredFile{sqlite3_column_int64(files, 0), column_text(files, 1),
                                                             static_cast<std::uint64_t>(sqlite3_column_int64(files, 2)),
                                                             std::nullopt});
      if (sqlite3_column_type(files, 3) != SQLITE_NULL && inline_bytes + file.size <= kInlineTotal) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(files, 3));
        file.content.emplace(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(files, 3)));
        inline_bytes += file.size;
      }
    }
    transaction.commit();
  }
  // Its files are about to be read: near expiry, hold it until they are.
  if (!share.files.empty() && share.expires_at < now + kFirstReadMs) {
    hold_for_reading(*connection, share.id, now + kFirstReadMs);
  }
  return share;
}

std::vector<NearbyShare> SqliteStore::nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                             std::size_t limit) {
  GeoBox box = bounding_box(centre, radius_metres);
  auto connection = acquire();
  std::vector<NearbyShare> found;
  // The bands as the index computes them (truncated, like the cast).
  auto first = static_cast<std::int64_t>(box.min_latitude * kCellsPerDegree);
  auto last = static_cast<std::int64_t>(box.max_latitude * kCellsPerDegree);
  // One seek per band, in one read transaction.
  Transaction transaction(*connection, "BEGIN");
  auto query = connection->statement(
      "SELECT code, latitude, longitude FROM shares "
      "WHERE CAST(latitude * 10000 AS INTEGER) = ?1 AND latitude IS NOT NULL "
      "AND longitude BETWEEN ?2 AND ?3 AND expires_at > ?4");
  sqlite3_bind_double(query, 2, box.min_longitude);
  sqlite3_bind_double(query, 3, box.max_longitude);
  sqlite3_bind_int64(query, 4, now);
  for (auto cell = first; cell <= last; ++cell) {
    sqlite3_bind_int64(query, 1, cell);
    while (connection->step(query)) {
      GeoPoint point{sqlite3_column_double(query, 1), sqlite3_column_double(query, 2)};
      double distance = distance_metres(centre, point);
      if (distance <= radius_metres) found.push_back({column_text(query, 0), distance});
    }
    sqlite3_reset(query);
  }
  transaction.commit();
  std::sort(found.begin(), found.end(), [](const NearbyShare& a, const NearbyShare& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.code < b.code;
  });
  if (found.size() > limit) found.resize(limit);
  return found;
}

bool SqliteStore::read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) {
  auto connection = acquire();
  std::int64_t now = now_millis();
  std::uint64_t size = 0;
  bool whole = false;
  std::optional<std::pair<std::string, std::uint64_t>> in_content_file;  // name, offset
  {
    auto owner = connection->statement(
        "SELECT s.id, max(s.expires_at, s.read_until), f.size, length(f.content) = f.size, s.content_file, "
        "f.content_offset FROM files f JOIN shares s ON s.id = f.share_id WHERE f.id = ?");
    sqlite3_bind_int64(owner, 1, file_id);
    if (!connection->step(owner)) return false;
    std::int64_t share_id = sqlite3_column_int64(owner, 0), held_until = sqlite3_column_int64(owner, 1);
    size = static_cast<std::uint64_t>(sqlite3_column_int64(owner, 2));
    whole = sqlite3_column_int(owner, 3) != 0;
    if (sqlite3_column_type(owner, 5) != SQLITE_NULL) {
      in_content_file.emplace(column_text(owner, 4), static_cast<std::uint64_t>(sqlite3_column_int64(owner, 5)));
    }
    bool more_to_read = offset + length < size;
    if (more_to_read && held_until < now + kReadHoldMarginMs) {
      sqlite3_reset(owner);
      hold_for_reading(*connection, share_id, now + kReadHoldMs);
    }
  }
  if (offset > size) return false;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
  if (in_content_file) {
    return read_stored_file(content_dir_ / in_content_file->first, in_content_file->second + offset, out.size(),
                            out.data());
  }
  if (whole) return read_blob(*connection, "files", "content", file_id, offset, out.size(), out.data());
  // The chunks that hold [offset, offset + length).
  auto chunks = connection->statement(
      "SELECT rowid, position FROM file_chunks WHERE file_id = ? AND position BETWEEN ? AND ? ORDER BY position");
  sqlite3_bind_int64(chunks, 1, file_id);
  sqlite3_bind_int64(chunks, 2, static_cast<std::int64_t>(offset / kFileChunk));
  sqlite3_bind_int64(chunks, 3, static_cast<std::int64_t>((offset + out.size()) / kFileChunk));
  std::size_t filled = 0;
  while (filled < out.size() && connection->step(chunks)) {
    std::uint64_t chunk_start = static_cast<std::uint64_t>(sqlite3_column_int64(chunks, 1)) * kFileChunk;
    if (chunk_start != offset + filled - (offset + filled) % kFileChunk) return false;  // a chunk is missing
    std::uint64_t within = offset + filled - chunk_start;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk - within, out.size() - filled));
    if (!read_blob(*connection, "file_chunks", "data", sqlite3_column_int64(chunks, 0), within, n,
                   out.data() + filled)) {
      return false;
    }
    filled += n;
  }
  return filled == out.size();
}

std::size_t SqliteStore::sweep(std::int64_t now) {
  auto connection = acquire();
  std::lock_guard writing(write_mutex_);
  std::size_t removed = 0;
  std::vector<std::string> content_files;
  try {
    removed = remove_expired(*connection, now, content_files);
  } catch (const StorageFull&) {
    spend_reserve();  // the log needs room to delete
    content_files.clear();
    removed = remove_expired(*connection, now, content_files);
  }
  remove_content(content_files);
  if (removed > 0) {
    // The log copied first (as a commit's own checkpoint would): the vacuum
    // then starts the log afresh instead of growing it on a full disk.
    connection->exec("PRAGMA wal_checkpoint(PASSIVE);");
    connection->exec("PRAGMA incremental_vacuum;");
    // Gives the space back to the file system now: the freed pages leave the
    // database file and the log shrinks to nothing.
    connection->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  keep_reserve();
  return removed;
}

}  // namespace lumvane
