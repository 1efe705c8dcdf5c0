// Storage limits and durability on both stores: the quota, a full disk, the
// cap on positioned shares, the nearby limit, downloads that outlive their
// share's expiry, and shares acknowledged only once they are durable.
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

struct QuotaTest : ServiceTest {
  std::vector<std::string> flags() const override {
    return {"--max-storage", "100KiB", "--ttl", "2s", "--sweep-interval", "1h"};
  }
};

TEST_P(QuotaTest, SendsBeyondTheQuotaAre507UntilSharesExpire) {
  std::string half(60 * 1024, 'q');
  ASSERT_EQ(send("first", Multipart().file("files", "a", half)).status, 200);
  auto refused = send("second", Multipart().field("text", "t").file("files", "b", half));
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.json["status"], "error");
  EXPECT_TRUE(refused.json["message"].is_string());
  EXPECT_EQ(receive("second").status, 404) << "a refused send stores nothing";
  EXPECT_EQ(send_text("small", std::string(30 * 1024, 's')).status, 200) << "what fits is still taken";

  // No sweep runs in this test: the send itself makes room from expired shares.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(send("second", Multipart().file("files", "b", half)).status, 200);
  EXPECT_EQ(base64_decode(receive("second").json["files"][0]["content"]), half);
}

struct PositionCapTest : ServiceTest {
  std::vector<std::string> flags() const override {
    return {"--max-positioned-shares", "3", "--max-nearby-searches", "4", "--trust-forwarded-for"};
  }
  Answer send_from(const std::string& address, const std::string& code, bool positioned) {
    auto form = Multipart().field("text", "x");
    if (positioned) form.field("latitude", "35.5").field("longitude", "139.5");
    return to_answer(server_->client().Post(("/Lumvane?mode=send&code=" + code).c_str(), {{"X-Forwarded-For", address}},
                                            form.body(), form.content_type().c_str()));
  }
  Answer nearby_from(const std::string& address) {
    return to_answer(server_->client().Post("/code/quick", {{"X-Forwarded-For", address}},
                                            R"({"latitude":35.5,"longitude":139.5})", "application/json"));
  }
};

TEST_P(PositionCapTest, OneAddressPlantsAtMostTheCapOfPositionedShares) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send_from("203.0.113.1", "lure" + std::to_string(i), true).status, 200);
  auto refused = send_from("203.0.113.1", "lure3", true);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json["status"], "error");
  EXPECT_EQ(send_from("203.0.113.1", "plain", false).status, 200) << "shares without a position are not capped";
  EXPECT_EQ(send_from("198.51.100.9", "other", true).status, 200) << "the cap is per address";
  EXPECT_EQ(nearby_from("198.51.100.9").json["count"], 4);
}

TEST_P(PositionCapTest, NearbySearchesAreLimitedPerAddress) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(nearby_from("203.0.113.5").status, 200) << i;
  auto refused = server_->client().Post("/code/quick", {{"X-Forwarded-For", "203.0.113.5"}},
                                        R"({"latitude":35.5,"longitude":139.5})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_GE(std::stoi(refused->get_header_value("Retry-After")), 1);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["status"], "error");
  EXPECT_EQ(nearby_from("203.0.113.6").status, 200);
  EXPECT_EQ(receive("unknown").status, 404) << "lookups have their own limit";
}

struct ExpiringDownloadTest : ServiceTest {
  std::vector<std::string> flags() const override { return {"--ttl", "3s", "--sweep-interval", "100ms"}; }
};

// Reads a download slowly through a small receive buffer, so that the server
// reads the file's last chunks well after the share has expired.
std::string slow_download(int port, const std::string& target) {
  int fd = connect_loopback(port, 10, 64 * 1024);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[32 * 1024];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
    reply.append(chunk, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  close(fd);
  return reply;
}

TEST_P(ExpiringDownloadTest, ADownloadRunningAtExpiryIsNotCutOff) {
  std::string content(16 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
  ASSERT_EQ(send("fading", Multipart().file("files", "big.bin", content)).status, 200);
  auto started = std::chrono::steady_clock::now();
  std::string reply = slow_download(server_->port(), "/fading/files/0");
  auto took = std::chrono::steady_clock::now() - started;
  // Longer than the whole lifetime: the share expired while it ran.
  ASSERT_GT(took, std::chrono::milliseconds(3000))
      << "the download must outlast the share for this test to mean anything";
  auto body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(reply.size() - body - 4, content.size());
  EXPECT_TRUE(reply.compare(body + 4, std::string::npos, content) == 0);
  EXPECT_EQ(receive("fading").status, 404) << "yet the expired share is not served to anyone new";
}

TEST_P(ServiceTest, AcknowledgedSharesSurviveTheServiceBeingKilled) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(send("durable" + std::to_string(i), Multipart().field("text", "t").file("files", "f", "bytes")).status,
              200);
  }
  server_->kill_hard();
  start();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(receive("durable" + std::to_string(i)).status, 200) << i;
}

// The service with every file sync it makes noted (path by path, in order)
// by a preloaded probe.
struct SyncRecordingService {
  TempDir data;
  std::filesystem::path log = data.path() / "fsync.log";
  std::filesystem::path dir = data.path() / "service";
  ServerProcess server{dir, {}, {"LD_PRELOAD=" LUMVANE_FSYNC_PROBE, "LUMVANE_FSYNC_LOG=" + log.string()}};

  std::vector<std::string> synced() const {
    std::vector<std::string> paths;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) paths.push_back(line);
    return paths;
  }
};

// SQLite in WAL mode syncs the log at commit only with synchronous=FULL:
// without it a power loss forgets commits that were acknowledged.
TEST(SqliteDurability, TheLogIsSyncedBeforeASendIsAcknowledged) {
  SyncRecordingService service;
  ServerProcess& server = service.server;
  auto syncs_of_the_log = [&] {
    auto paths = service.synced();
    return std::count_if(paths.begin(), paths.end(), [](const std::string& path) {
      return path.ends_with("lumvane.db-wal");
    });
  };
  for (int i = 0; i < 3; ++i) {
    auto before = syncs_of_the_log();
    auto sent =
        to_answer(server.client().Post(("/Lumvane?mode=send&code=sync" + std::to_string(i)).c_str(),
                                       Multipart().field("text", "x").body(), Multipart().content_type().c_str()));
    ASSERT_EQ(sent.status, 200);
    EXPECT_GT(syncs_of_the_log(), before) << "send " << i << " was acknowledged before its commit reached the disk";
  }
}

// A large file's bytes go to disk once: the upload's file becomes the stored
// file, synced with its folder entry before the share that names it commits.
TEST(SqliteDurability, ALargeFileAndItsFolderAreSyncedBeforeTheShareCommits) {
  SyncRecordingService service;
  ServerProcess& server = service.server;
  // The descriptor synced is the upload's, whose name stays its first one.
  auto is_upload = [&](const std::string& path) {
    return path.starts_with((service.dir / "incoming").string() + "/") ||
           path.starts_with((service.dir / "files").string() + "/");
  };
  auto send = [&] {
    auto form = Multipart().file("files", "big.bin", std::string(3 << 20, 'b'));
    return to_answer(server.client().Post("/Lumvane?mode=send&code=big", form.body(), form.content_type().c_str()));
  };

  ASSERT_EQ(send().status, 200);
  auto paths = service.synced();
  auto upload = std::find_if(paths.begin(), paths.end(), is_upload);
  auto folder = std::find(paths.begin(), paths.end(), (service.dir / "files").string());
  auto last_log_sync = std::find_if(paths.rbegin(), paths.rend(), [](const std::string& path) {
    return path.ends_with("lumvane.db-wal");
  });
  ASSERT_NE(upload, paths.end()) << "the stored file was never synced";
  ASSERT_NE(folder, paths.end()) << "its folder entry was never synced";
  ASSERT_NE(last_log_sync, paths.rend());
  EXPECT_LT(upload, last_log_sync.base() - 1);
  EXPECT_LT(folder, last_log_sync.base() - 1);

  // A send to the live code is refused before its file is synced.
  auto uploads_synced = [&] {
    auto all = service.synced();
    return std::count_if(all.begin(), all.end(), is_upload);
  };
  auto before = uploads_synced();
  ASSERT_EQ(send().status, 409);
  EXPECT_EQ(uploads_synced(), before) << "the refused send's file was synced";
}

struct ContentFileTest : ServiceTest {
  std::vector<std::string> flags() const override { return {"--ttl", "2s", "--sweep-interval", "200ms"}; }
  void SetUp() override {
    if (GetParam() == Backend::postgres) GTEST_SKIP() << "PostgreSQL keeps file contents in the database";
    ServiceTest::SetUp();
  }
  std::vector<std::uintmax_t> stored_files() const {
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() / "files")) {
      sizes.push_back(entry.file_size());
    }
    return sizes;
  }
  std::uintmax_t database_bytes() const {
    std::uintmax_t bytes = 0;
    for (const char* name : {"lumvane.db", "lumvane.db-wal"}) {
      std::error_code missing;
      auto size = std::filesystem::file_size(data_.path() / name, missing);
      if (!missing) bytes += size;
    }
    return bytes;
  }
};

TEST_P(ContentFileTest, LargeFilesAreStoredOnceOutsideTheDatabaseAndGoWithTheirShare) {
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>(i / 997);
  ASSERT_EQ(send("mixed", Multipart().file("files", "small.txt", "small").file("files", "large.bin", large)).status,
            200);
  EXPECT_EQ(stored_files(), std::vector<std::uintmax_t>{large.size() + 5}) << "one file per share: the upload's own";
  EXPECT_LT(database_bytes(), large.size()) << "the large file was copied into the database";
  ASSERT_EQ(send("unread", Multipart().file("files", "large.bin", large)).status, 200);

  auto received = receive("mixed");
  EXPECT_EQ(base64_decode(received.json["files"][0]["content"]), "small");
  EXPECT_TRUE(base64_decode(received.json["files"][1]["content"]) == large);
  auto download = server_->client().Get("/mixed/files/1");
  ASSERT_TRUE(download);
  EXPECT_TRUE(download->body == large);

  // Expired and swept, but for the share just read in pieces: a download
  // may still be reading it (it is held for a while).
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_EQ(receive("mixed").status, 404);
  EXPECT_EQ(receive("unread").status, 404);
  EXPECT_EQ(stored_files().size(), 1u) << "the unread expired share's file stayed";
}

TEST_P(ContentFileTest, AStartRemovesFilesNoShareNamesAndKeepsTheOthers) {
  std::string large(2 << 20, 'k');
  ASSERT_EQ(send("kept", Multipart().file("files", "large.bin", large)).status, 200);
  server_->stop();
  // What a stop between naming a send's file and committing its share leaves.
  std::ofstream(data_.path() / "files" / "0123456789abcdef0123456789abcdef") << "never committed";
  start();
  EXPECT_EQ(stored_files(), std::vector<std::uintmax_t>{large.size()});
  auto download = server_->client().Get("/kept/files/0");
  ASSERT_TRUE(download);
  EXPECT_TRUE(download->body == large);
}

// A small file system of its own, so that the test can fill it (needs root;
// skipped where mounting is not allowed).
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& where, const char* size) : path_(where) {
    std::filesystem::create_directories(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Takes whatever room is left.
  void fill() {
    std::ofstream filler(path_ / "filler", std::ios::binary | std::ios::app);
    std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  void unfill() { std::filesystem::remove(path_ / "filler"); }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

struct FullDiskTest : ServiceTest {
  std::vector<std::string> flags() const override { return {"--ttl", "2s", "--sweep-interval", "200ms"}; }
  void SetUp() override {
    if (GetParam() == Backend::postgres) GTEST_SKIP() << "the database server's disk is not the service's";
    disk_ = std::make_unique<SmallDisk>(data_.path(), "24m");
    if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    ServiceTest::SetUp();
  }
  void TearDown() override {
    server_.reset();
    disk_.reset();
  }
  std::unique_ptr<SmallDisk> disk_;
};

// Files of 1 MiB are kept in the database, larger ones beside it: both fill it.
TEST_P(FullDiskTest, AFullDiskGives507AndSendsWorkAgainOnceSharesExpire) {
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string file(size, 'd');
    std::string prefix = std::to_string(size);
    int stored = 0;
    Answer refused;
    for (int i = 0; i < 60; ++i) {
      auto answer = send(prefix + "fill" + std::to_string(i), Multipart().file("files", "f", file));
      if (answer.status != 200) {
        refused = answer;
        break;
      }
      ++stored;
    }
    ASSERT_GT(stored, 0);
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.json["status"], "error");
    EXPECT_EQ(receive(prefix + "fill0").status, 200) << "what was stored is still served";

    // Once the shares expire and the sweeper runs, there is room again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(send(prefix + "after", Multipart().file("files", "f", file)).status, 200);
  }
}

TEST_P(FullDiskTest, TheServiceStartsOnAFullDisk) {
  ASSERT_EQ(send("kept", Multipart().field("text", "still here").file("files", "f", std::string(1 << 20, 'k'))).status,
            200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // expired: the start sweeps
  ASSERT_EQ(send_text("live", "fresh").status, 200);
  server_->stop();
  disk_->fill();
  ASSERT_NO_THROW(start());
  EXPECT_EQ(receive("live").json["texts"][0], "fresh");
  disk_->unfill();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(send_text("later", "room again").status, 200);
}

LUMVANE_ON_EVERY_STORE(QuotaTest);
LUMVANE_ON_EVERY_STORE(PositionCapTest);
LUMVANE_ON_EVERY_STORE(ExpiringDownloadTest);
LUMVANE_ON_EVERY_STORE(FullDiskTest);
LUMVANE_ON_EVERY_STORE(ContentFileTest);

}  // namespace
}  // namespace lumvane::test
