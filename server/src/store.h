#pragma once
// Shares in SQLite (WAL): one row per share, its texts, and its files as
// blobs, so that a send is stored whole or not at all by one transaction.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "geo.h"
#include "temp_file.h"

struct sqlite3;

namespace lumvane {

struct IncomingFile {
  std::string filename;
  std::unique_ptr<TempFile> content;
};

struct NewShare {
  std::string code;
  std::vector<std::string> texts;
  std::vector<IncomingFile> files;
  std::optional<GeoPoint> position;
};

struct StoredFile {
  std::int64_t id = 0;
  std::string filename;
  std::uint64_t size = 0;
};

struct Share {
  std::int64_t id = 0;
  std::int64_t expires_at = 0;  // unix milliseconds
  std::vector<std::string> texts;
  std::vector<StoredFile> files;
};

struct NearbyShare {
  std::string code;
  double distance = 0;  // metres
};

class Connection;

class Store {
 public:
  explicit Store(const std::filesystem::path& database_file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  enum class PutResult { stored, code_taken };
  // Stores the share unless a live share holds its code; an expired one under
  // the same code is replaced. Throws on storage failure, storing nothing.
  PutResult put(const NewShare& share, std::int64_t now, std::int64_t expires_at);
  std::optional<Share> find(const std::string& code, std::int64_t now);
  // Live shares with a position within radius, nearest first, at most limit.
  std::vector<NearbyShare> nearby(const GeoPoint& centre, double radius_metres, std::int64_t now, std::size_t limit);
  // Reads up to length bytes of a stored file at offset into out (replacing
  // its content). False when the file is gone.
  bool read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out);
  // Removes expired shares with everything they hold; returns how many.
  std::size_t sweep(std::int64_t now);

 private:
  class Lease;
  Lease acquire();
  void release(std::unique_ptr<Connection> connection);

  std::filesystem::path path_;
  std::mutex mutex_;
  // One writer at a time inside the process: SQLite's busy handler would
  // otherwise make contending writers sleep and back off.
  std::mutex write_mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace lumvane
