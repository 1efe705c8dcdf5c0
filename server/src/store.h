#pragma once
// Where shares live: the storage contract every route uses. A send is stored
// whole or not at all; one live share per code; file contents are read back
// in pieces. SqliteStore keeps one machine's shares in a file, PostgresStore
// lets any number of service instances share one database.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "geo.h"
#include "temp_file.h"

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
  std::string sender;  // the client key, for the cap on positioned shares

  std::uint64_t bytes() const;  // texts and files together
};

struct StoredFile {
  std::int64_t id = 0;
  std::string filename;
  std::uint64_t size = 0;
  // The bytes of a small file, when the store read them with the share
  // (saves a second trip to the store); otherwise read_file reads them.
  std::optional<std::string> content;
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

// Limits every store enforces inside the transaction that stores a share.
struct StoreLimits {
  std::uint64_t max_storage = 0;              // bytes of all stored shares; 0: no quota
  std::size_t max_positioned_per_sender = 0;  // live shares with a position; 0: no cap
};

// The database cannot be reached now (answered 503); the store reconnects by itself.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The disk or the database is full (answered 507); nothing was stored.
struct StorageFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A download keeps its share from the sweeper: a read that does not reach the
// end of its file holds the share for kReadHoldMs when it is near or past
// expiry (within kReadHoldMarginMs); find() holds it for kFirstReadMs, long
// enough for the first read of the request that found it.
constexpr std::int64_t kReadHoldMs = 60'000;
constexpr std::int64_t kReadHoldMarginMs = 30'000;
constexpr std::int64_t kFirstReadMs = 500;

class Store {
 public:
  virtual ~Store() = default;

  enum class PutResult { stored, code_taken, storage_full, too_many_positioned };
  // Stores the share unless a live share holds its code or a limit refuses it;
  // an expired one under the same code is replaced. Returns once the share is
  // durable. Throws on storage failure, storing nothing.
  virtual PutResult put(const NewShare& share, std::int64_t now, std::int64_t expires_at) = 0;
  virtual std::optional<Share> find(const std::string& code, std::int64_t now) = 0;
  // Live shares with a position within radius, nearest first, at most limit.
  virtual std::vector<NearbyShare> nearby(const GeoPoint& centre, double radius_metres, std::int64_t now,
                                          std::size_t limit) = 0;
  // Reads up to length bytes of a stored file at offset into out (replacing
  // its content). False when the file is gone. A share being read stays
  // readable past its expiry while reads keep coming (kReadHoldMs).
  virtual bool read_file(std::int64_t file_id, std::uint64_t offset, std::size_t length, std::string& out) = 0;
  // Removes expired shares that no download holds; returns how many.
  virtual std::size_t sweep(std::int64_t now) = 0;
};

}  // namespace lumvane
