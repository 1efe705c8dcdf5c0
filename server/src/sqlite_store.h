#pragma once
// Shares in one SQLite file (WAL): one row per share, its texts, and its
// files as blobs, so that a send is stored whole or not at all by one
// transaction. Commits are synced before they are acknowledged.
//
// SQLite refuses a row over 10^9 bytes (SQLITE_MAX_LENGTH), so a file's bytes
// are kept in pieces of at most piece_bytes: the first in its row of `files`,
// the others in `file_pieces`.
//
// A full disk must not wedge the service: deleting expired shares needs room
// for the log too. So the store keeps a small reserve file beside the
// database; sends are refused (storage_full) while the reserve cannot be
// kept, and the sweeper may spend it to make room.
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "store.h"

namespace lumvane {

class SqliteConnection;

class SqliteStore : public Store {
 public:
  static constexpr std::uint64_t kPieceBytes = 256ull << 20;

  SqliteStore(const std::filesystem::path& database_file, StoreLimits limits, std::uint64_t piece_bytes = kPieceBytes);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  PutResult put(const NewShare& share, std::int64_t now, std::int64_t expires_at) override;
  std::optional<Share> find(const std::string& code, std::int64_t now) override;
  std::vector<NearbyShare> nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                  std::size_t limit) override;
  bool read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) override;
  std::size_t sweep(std::int64_t now) override;

 private:
  class Lease;
  Lease acquire();
  void release(std::unique_ptr<SqliteConnection> connection);
  // Keeps the share from the sweeper until then, while it is being read.
  void hold_for_reading(SqliteConnection& connection, std::int64_t share_id, std::int64_t until);
  std::size_t remove_expired(SqliteConnection& connection, std::int64_t now);
  // Reads length bytes at offset within one piece of a file; false when gone.
  bool read_piece(SqliteConnection& connection, std::int64_t file_id, std::int64_t piece, std::uint64_t offset,
                  char* buffer, std::size_t length);
  void open_schema();
  bool keep_reserve();  // true once the reserve file is in place
  void spend_reserve();

  std::filesystem::path path_;
  std::filesystem::path reserve_;
  bool has_reserve_ = false;  // under write_mutex_
  StoreLimits limits_;
  std::uint64_t piece_bytes_;
  std::mutex mutex_;
  // One writer at a time inside the process: SQLite's busy handler would
  // otherwise make contending writers sleep and back off.
  std::mutex write_mutex_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace lumvane
