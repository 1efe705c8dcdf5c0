/*
 * Stores shares across PostgreSQL tables. put inserts the head row, texts and file chunks in one
 * transaction, then checks the per-sender and storage limits under advisory locks before
 * committing. find reads the head, texts and file list in one query and may lengthen read_until.
 * read_file fetches the chunk rows covering a byte range and extends that hold as reading goes on.
 * sweep deletes shares past both expires_at and read_until, and their child rows go by cascade.
 * migrate runs as the pool's first-connection setup.
 */
#include "postgres_store.h"

#include <algorithm>

#include "clock_text.h"

namespace lumvane {
namespace {

// read_file finds byte offsets by dividing by this size, so every chunk but a file's last must be
// exactly this long.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::int64_t kSweepBatch = 500;
// Advisory lock keys: (class, key) pairs of this service.
constexpr int kLockClass = 0x4c76;  // "Lv"
// The schema and quota locks share kLockClass. Sender locks use their own class, so a sender hash
// cannot match either.
constexpr int kSchemaLock = 1, kQuotaLock = 2, kSenderLockClass = 0x4c77;

// Each step runs once, in order; the version table records how far.
// Client strings are bytea: texts may hold NUL, which PostgreSQL text cannot.
constexpr const char* kMigrations[] = {
    R"(
    CREATE EXTENSION IF NOT EXISTS postgis;
    CREATE TABLE shares (
      id bigserial PRIMARY KEY,
      code bytea NOT NULL UNIQUE,
      created_at bigint NOT NULL,
      expires_at bigint NOT NULL,
      read_until bigint NOT NULL DEFAULT 0,
      position geography(Point, 4326),
      sender bytea NOT NULL DEFAULT '',
      bytes bigint NOT NULL DEFAULT 0);
    CREATE INDEX shares_by_expiry ON shares (expires_at);
    CREATE INDEX shares_by_position ON shares USING gist (position);
    CREATE INDEX shares_by_sender ON shares (sender) WHERE position IS NOT NULL;
    CREATE TABLE texts (
      share_id bigint NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
      position integer NOT NULL,
      body bytea NOT NULL,
      PRIMARY KEY (share_id, position));
    CREATE TABLE files (
      id bigserial PRIMARY KEY,
      share_id bigint NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
      position integer NOT NULL,
      filename bytea NOT NULL,
      size bigint NOT NULL);
    CREATE INDEX files_by_share ON files (share_id, position);
    CREATE TABLE file_chunks (
      file_id bigint NOT NULL REFERENCES files (id) ON DELETE CASCADE,
      seq integer NOT NULL,
      data bytea NOT NULL,
      PRIMARY KEY (file_id, seq));
    -- Contents are mostly compressed already: store them without trying again.
    ALTER TABLE file_chunks ALTER COLUMN data SET STORAGE EXTERNAL;
    CREATE TABLE limiter_windows (
      scope text NOT NULL,
      key bytea NOT NULL,
      started_ms bigint NOT NULL,
      failures integer NOT NULL,
      refused boolean NOT NULL DEFAULT false,
      PRIMARY KEY (scope, key));
    )",
};

}  // namespace

void PostgresStore::migrate(PgConnection& connection) {
  PgTransaction transaction(connection);
  // The transaction-scoped lock makes a second starting instance wait until the first commits. It
  // then reads the new version and runs no step.
  connection.exec("SELECT pg_advisory_xact_lock(" + std::to_string(kLockClass) + ", " + std::to_string(kSchemaLock) +
                  ")");
  connection.exec("CREATE TABLE IF NOT EXISTS lumvane_schema (version integer NOT NULL)");
  auto current = connection.run("SELECT coalesce(max(version), 0) FROM lumvane_schema").integer(0, 0);
  auto latest = static_cast<std::int64_t>(std::size(kMigrations));
  // Version n means the first n steps have run. Example: current 0 with one step runs step 0, then
  // records version 1.
  for (auto version = current; version < latest; ++version) connection.exec(kMigrations[version]);
  if (current < latest) {
    connection.exec("DELETE FROM lumvane_schema");
    connection.run("INSERT INTO lumvane_schema (version) VALUES ($1)", {PgParam::number(latest)});
  }
  transaction.commit();
}

PostgresStore::PostgresStore(const std::string& url, StoreLimits limits, std::size_t max_connections)
    : limits_(limits), pool_(url, max_connections, migrate) {}

std::optional<Store::PutResult> PostgresStore::check_limits(PgConnection& connection, const NewShare& share,
                                                            std::int64_t now) {
  // The locks make instances take turns from the count to the commit, so
  // that concurrent sends cannot all pass one count.
  if (share.position && limits_.max_positioned_per_sender > 0) {
    // hashtext takes text, so the bytea sender is hex-encoded first. Senders whose hashes are
    // equal simply share one lock.
    connection.run("SELECT pg_advisory_xact_lock($1, hashtext(encode($2, 'hex')))",
                   {PgParam::number(kSenderLockClass), PgParam::bytes(share.sender)});
    auto count =
        connection.run("SELECT count(*) FROM shares WHERE sender = $1 AND position IS NOT NULL AND expires_at > $2",
                       {PgParam::bytes(share.sender), PgParam::number(now)});
    // The count includes this share.
    if (static_cast<std::size_t>(count.integer(0, 0)) > limits_.max_positioned_per_sender) {
      return PutResult::too_many_positioned;
    }
  }
  if (limits_.max_storage > 0) {
    connection.run("SELECT pg_advisory_xact_lock($1, $2)", {PgParam::number(kLockClass), PgParam::number(kQuotaLock)});
    // Sums every share, expired ones included, unlike the early check in put.
    auto usage = [&] {
      return static_cast<std::uint64_t>(
          connection.run("SELECT coalesce(sum(bytes), 0)::bigint FROM shares").integer(0, 0));
    };
    if (usage() > limits_.max_storage) {
      // When over quota, expired shares nobody is reading are deleted, with their texts, files and
      // chunks by cascade, and the sum is taken again. Deleting nothing means still full.
      auto removed =
          connection.run("DELETE FROM shares WHERE expires_at <= $1 AND read_until <= $1", {PgParam::number(now)});
      if (removed.affected() == 0 || usage() > limits_.max_storage) return PutResult::storage_full;
    }
  }
  return std::nullopt;
}

Store::PutResult PostgresStore::put(const NewShare& share, std::int64_t now, std::int64_t expires_at) {
  std::uint64_t bytes = share.bytes();
  auto connection = pool_.acquire();
  if (limits_.max_storage > 0) {
    // Fails early, before the contents are copied; the check under the lock decides.
    auto usage = connection->run("SELECT coalesce(sum(bytes), 0)::bigint FROM shares WHERE expires_at > $1",
                                 {PgParam::number(now)});
    // Example: 900 live bytes plus a 200-byte share against a maximum of 1000 returns storage_full
    // before any row is written.
    if (static_cast<std::uint64_t>(usage.integer(0, 0)) + bytes > limits_.max_storage) return PutResult::storage_full;
  }
  // Any return before commit() leaves the transaction to PgTransaction's destructor, which rolls
  // back every insert and delete of this put.
  PgTransaction transaction(*connection);
  // FOR UPDATE makes a concurrent put of the same code wait here until this transaction ends.
  auto held = connection->run("SELECT id, expires_at, read_until FROM shares WHERE code = $1 FOR UPDATE",
                              {PgParam::bytes(share.code)});
  if (held.rows() > 0) {
    // The renamed code is one 0x20 byte followed by int8send's eight big-endian id bytes, so it
    // differs for every id.
    if (held.integer(0, 1) > now) return PutResult::code_taken;
    // A download still reading the expired share keeps it, under a name no
    // trimmed code can have, until the sweeper removes it.
    connection->run(held.integer(0, 2) > now ? "UPDATE shares SET code = '\\x20'::bytea || int8send(id) WHERE id = $1"
                                             : "DELETE FROM shares WHERE id = $1",
                    {PgParam::number(held.integer(0, 0))});
  }
  std::int64_t share_id = 0;
  try {
    // $4 is latitude and $5 longitude, and ST_MakePoint takes x first. Without a position both are
    // NULL and the CASE stores NULL.
    share_id =
        connection
            ->run(
                "INSERT INTO shares (code, created_at, expires_at, position, sender, bytes) VALUES ($1, $2, $3, "
                "CASE WHEN $4::float8 IS NULL THEN NULL "
                "ELSE ST_SetSRID(ST_MakePoint($5::float8, $4::float8), 4326)::geography END, $6, $7) RETURNING id",
                {PgParam::bytes(share.code), PgParam::number(now), PgParam::number(expires_at),
                 share.position ? PgParam::real(share.position->latitude) : PgParam::null(),
                 share.position ? PgParam::real(share.position->longitude) : PgParam::null(),
                 PgParam::bytes(share.sender), PgParam::number(static_cast<std::int64_t>(bytes))})
            .integer(0, 0);
  } catch (const UniqueViolation&) {
    // The failed INSERT leaves the transaction aborted, so only the destructor's rollback can
    // follow.
    return PutResult::code_taken;  // another instance stored this code first
  }
  for (std::size_t i = 0; i < share.texts.size(); ++i) {
    connection->run(
        "INSERT INTO texts (share_id, position, body) VALUES ($1, $2, $3)",
        {PgParam::number(share_id), PgParam::number(static_cast<std::int64_t>(i)), PgParam::bytes(share.texts[i])});
  }
  std::string buffer(kChunkBytes, '\0');
  for (std::size_t i = 0; i < share.files.size(); ++i) {
    const IncomingFile& file = share.files[i];
    auto file_id =
        connection
            ->run("INSERT INTO files (share_id, position, filename, size) VALUES ($1, $2, $3, $4) RETURNING id",
                  {PgParam::number(share_id), PgParam::number(static_cast<std::int64_t>(i)),
                   PgParam::bytes(file.filename), PgParam::number(static_cast<std::int64_t>(file.content->size()))})
            .integer(0, 0);
    std::int64_t seq = 0;
    // Example: a 614400-byte file is written as chunks of 262144, 262144 and 90112 bytes with seq
    // 0, 1 and 2.
    for (std::uint64_t offset = 0; offset < file.content->size(); offset += kChunkBytes, ++seq) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, file.content->size() - offset));
      file.content->read_at(offset, buffer.data(), n);
      connection->run("INSERT INTO file_chunks (file_id, seq, data) VALUES ($1, $2, $3)",
                      {PgParam::number(file_id), PgParam::number(seq), PgParam::bytes({buffer.data(), n})});
    }
  }
  // Runs after the inserts, so the sender count and the byte sum already include this share.
  if (auto refused = check_limits(*connection, share, now)) return *refused;
  transaction.commit();  // synchronous_commit: durable once COMMIT returns
  return PutResult::stored;
}

std::optional<Share> PostgresStore::find(const std::string& code, std::int64_t now) {
  auto connection = pool_.acquire();
  // One statement, one snapshot: the head, then texts, then files, in order.
  auto rows = connection->run(
      "WITH s AS (SELECT id, expires_at FROM shares WHERE code = $1 AND expires_at > $2) "
      "SELECT 0 AS kind, id, expires_at, NULL::bytea, 0 AS position FROM s "
      "UNION ALL SELECT 1, 0, 0, t.body, t.position FROM texts t JOIN s ON t.share_id = s.id "
      "UNION ALL SELECT 2, f.id, f.size, f.filename, f.position FROM files f JOIN s ON f.share_id = s.id "
      "ORDER BY 1, 5",
      {PgParam::bytes(code), PgParam::number(now)});
  if (rows.rows() == 0) return std::nullopt;
  Share share;
  share.id = rows.integer(0, 1);
  share.expires_at = rows.integer(0, 2);
  for (int row = 1; row < rows.rows(); ++row) {
    if (rows.integer(row, 0) == 1) {
      share.texts.emplace_back(rows.bytes(row, 3));
    } else {
      share.files.push_back({rows.integer(row, 1), std::string(rows.bytes(row, 3)),
                             static_cast<std::uint64_t>(rows.integer(row, 2)), std::nullopt});
    }
  }
  // Its files are about to be read: near expiry, hold it until they are.
  if (!share.files.empty() && share.expires_at < now + kFirstReadMs) {
    // Only raises read_until and never shortens a longer hold set by a reader.
    connection->run("UPDATE shares SET read_until = $2 WHERE id = $1 AND read_until < $2",
                    {PgParam::number(share.id), PgParam::number(now + kFirstReadMs)});
  }
  return share;
}

std::vector<NearbyShare> PostgresStore::nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                               std::size_t limit) {
  // ST_MakePoint takes longitude before latitude. Shares without a position fail ST_DWithin and
  // are left out, and equal distances are ordered by code.
  auto connection = pool_.acquire();
  // On the sphere (use_spheroid false), as the SQLite store measures.
  auto rows = connection->run(
      "WITH c AS (SELECT ST_SetSRID(ST_MakePoint($2::float8, $1::float8), 4326)::geography AS g) "
      "SELECT code, ST_Distance(position, c.g, false) AS d FROM shares, c "
      "WHERE ST_DWithin(position, c.g, $3::float8, false) AND expires_at > $4 ORDER BY d, code LIMIT $5",
      {PgParam::real(centre.latitude), PgParam::real(centre.longitude), PgParam::real(radius_metres),
       PgParam::number(now), PgParam::number(static_cast<std::int64_t>(limit))});
  std::vector<NearbyShare> found;
  for (int row = 0; row < rows.rows(); ++row) found.push_back({std::string(rows.bytes(row, 0)), rows.real(row, 1)});
  return found;
}

bool PostgresStore::read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) {
  out.clear();
  // A zero length succeeds without a query, which also keeps offset + length - 1 from wrapping
  // below.
  if (length == 0) return true;
  auto connection = pool_.acquire();
  // now drives the hold in the query. A data-modifying CTE runs even though the SELECT never reads
  // it. The hold moves to now + kReadHoldMs only when this read ends before the file does and the
  // later of expiry and hold lies within kReadHoldMarginMs of now.
  std::int64_t now = now_millis();
  auto first = static_cast<std::int64_t>(offset / kChunkBytes);
  // Example: offset 200000 and length 100000 give chunks 0 to 1, since 299999 / 262144 = 1. The
  // first 200000 bytes of chunk 0 are skipped.
  auto last = static_cast<std::int64_t>((offset + length - 1) / kChunkBytes);
  // Extends the hold on the share while reads that leave more to read keep
  // coming near or past expiry.
  auto rows = connection->run(
      "WITH hold AS (UPDATE shares s SET read_until = $4::bigint + $5::bigint FROM files f "
      "WHERE f.id = $1 AND s.id = f.share_id AND $7::bigint < f.size "
      "AND greatest(s.expires_at, s.read_until) < $4::bigint + $6::bigint RETURNING s.id) "
      "SELECT data FROM file_chunks WHERE file_id = $1 AND seq BETWEEN $2 AND $3 ORDER BY seq",
      {PgParam::number(file_id), PgParam::number(first), PgParam::number(last), PgParam::number(now),
       PgParam::number(kReadHoldMs), PgParam::number(kReadHoldMarginMs),
       PgParam::number(static_cast<std::int64_t>(offset + length))});
  // No chunk rows means no such file, or an offset past its last chunk.
  if (rows.rows() == 0) return false;
  std::size_t skip = static_cast<std::size_t>(offset - static_cast<std::uint64_t>(first) * kChunkBytes);
  for (int row = 0; row < rows.rows() && out.size() < length; ++row) {
    auto data = rows.bytes(row, 0);
    // Only a short final chunk can be smaller than skip. Then out may end shorter than length,
    // even empty, and true is still returned.
    if (skip >= data.size()) {
      skip -= data.size();
      continue;
    }
    data.remove_prefix(skip);
    skip = 0;
    // Takes at most what is still missing, so the last chunk used is cut at offset + length.
    out.append(data.substr(0, length - out.size()));
  }
  return true;
}

std::size_t PostgresStore::sweep(std::int64_t now) {
  auto connection = pool_.acquire();
  // Batches that skip rows another instance is deleting or replacing.
  std::size_t removed = 0;
  for (;;) {
    auto batch = connection->run(
        "DELETE FROM shares WHERE id IN (SELECT id FROM shares WHERE expires_at <= $1 AND read_until <= $1 "
        "ORDER BY expires_at LIMIT $2 FOR UPDATE SKIP LOCKED)",
        {PgParam::number(now), PgParam::number(kSweepBatch)});
    removed += batch.affected();
    // A short batch means nothing deletable is left. Example: 1200 expired shares go as 500, 500
    // and 200, returning 1200.
    if (batch.affected() < static_cast<std::size_t>(kSweepBatch)) return removed;
  }
}

}  // namespace lumvane
