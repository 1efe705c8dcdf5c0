#pragma once
// Shares in one SQLite file (WAL): one row per share, its texts, and its
// small files as blobs, so that a send is stored whole or not at all by one
// transaction. Commits are synced before they are acknowledged.
//
// Files over 1 MiB are written once: the upload's temporary file is linked
// into files/ and synced before the share naming it commits; it is removed
// after the share's delete commits. A stop in between leaves a name no share
// holds, removed at the next start.
//
// A full disk must not wedge the service: deleting expired shares needs room
// for the log too. So the store keeps a small reserve file beside the
// database; sends are refused (storage_full) while the reserve cannot be
// kept, and the sweeper may spend it to make room.
//
// Checkpoints (copying the log into the database) run on a thread of their
// own once the log has grown, not inside the commit of a send: an answer
// waits for its share to be synced in the log, not for the copy. The
// checkpointer writes between other writers, so the log stays as small as
// SQLite's automatic checkpoints keep it.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store.h"

namespace lumvane {

class SqliteConnection;

class SqliteStore : public Store {
 public:
  SqliteStore(const std::filesystem::path& database_file, StoreLimits limits);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  PutResult put(const NewShare& share, std::int64_t now, std::int64_t expires_at) override;
  std::optional<Share> find(const std::string& code, std::int64_t now) override;
  std::vector<NearbyShare> nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                  std::size_t limit) override;
  bool read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) override;
  std::size_t sweep(std::int64_t now) override;

  // Wakes the checkpointer (the log hook of every connection calls it).
  void request_checkpoint();

 private:
  class Lease;
  Lease acquire();
  std::unique_ptr<SqliteConnection> open_connection();
  void checkpoint_loop();
  void release(std::unique_ptr<SqliteConnection> connection);
  // Keeps the share from the sweeper until then, while it is being read.
  void hold_for_reading(SqliteConnection& connection, std::int64_t share_id, std::int64_t until);
  PutResult insert_share(const NewShare& share, std::int64_t now, std::int64_t expires_at,
                         const std::optional<std::string>& content_file, std::vector<std::string>& released);
  // Deletes expired shares no download holds, noting their content files.
  std::size_t remove_expired(SqliteConnection& connection, std::int64_t now, std::vector<std::string>& content_files);
  void remove_content(const std::vector<std::string>& names);
  bool code_is_live(const std::string& code, std::int64_t now);
  void remove_orphan_content();
  void open_schema();
  bool keep_reserve();  // true once the reserve file is in place
  void spend_reserve();

  std::filesystem::path path_;
  std::filesystem::path reserve_;
  std::filesystem::path content_dir_;
  bool has_reserve_ = false;  // under write_mutex_
  StoreLimits limits_;
  std::mutex mutex_;
  // One writer at a time inside the process: SQLite's busy handler would
  // otherwise make contending writers sleep and back off.
  std::mutex write_mutex_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;

  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_wake_;
  bool checkpoint_due_ = false;  // under checkpoint_mutex_
  bool stopping_ = false;        // under checkpoint_mutex_
  std::thread checkpointer_;
};

}  // namespace lumvane
