// Expiry, the sweeper, restarts and concurrent use.
#include <atomic>
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

struct ShortTtlTest : ServiceTest {
  // The TTL is 1 s and the sweeper runs every 200 ms, so an expired share is swept soon after it
  // expires.
  std::vector<std::string> flags() const override { return {"--ttl", "1s", "--sweep-interval", "200ms"}; }
};

TEST_P(ShortTtlTest, ExpiredSharesAreNeverServedAndTheSweeperRemovesTheirData) {
  ASSERT_EQ(send("brief", Multipart().field("text", "soon gone").field("latitude", "10").field("longitude", "10")
                              .file("files", "f.bin", "payload")).status, 200);
  ASSERT_EQ(receive("brief").status, 200);
  ASSERT_EQ(nearby(R"({"latitude":10,"longitude":10})").json["count"], 1);

  // 1600 ms is the 1 s TTL plus one 200 ms sweep interval, with 400 ms to spare.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(receive("brief").status, 404);
  EXPECT_EQ(nearby(R"({"latitude":10,"longitude":10})").json["count"], 0);
  // The share page and its file path are refused as well, not only the JSON receive.
  EXPECT_EQ(server_->client().Get("/brief")->status, 404);
  EXPECT_EQ(server_->client().Get("/brief/files/0")->status, 404);

  // The sweeper removed the rows while the service ran; they are counted
  // once it has stopped, since a running service holds its SQLite file.
  server_->stop();
  // The text and file rows are counted too, so none is left behind by the sweep.
  EXPECT_EQ(query_int("SELECT count(*) FROM shares"), 0);
  EXPECT_EQ(query_int("SELECT count(*) FROM texts"), 0);
  EXPECT_EQ(query_int("SELECT count(*) FROM files"), 0);

  // The code is free again.
  start();
  EXPECT_EQ(send_text("brief", "new owner").status, 200);
  EXPECT_EQ(receive("brief").json["texts"][0], "new owner");
}

struct ReplaceExpiredTest : ServiceTest {
  // A sweeper that never runs during the test: the send itself must replace the expired share.
  std::vector<std::string> flags() const override { return {"--ttl", "1s", "--sweep-interval", "1h"}; }
};

TEST_P(ReplaceExpiredTest, AnExpiredShareIsReplacedWholeBySendUnderItsCode) {
  ASSERT_EQ(send("reuse", Multipart().field("text", "old").file("files", "old.txt", "old")).status, 200);
  // 1200 ms is past the 1 s TTL, while the expired rows are still stored.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(receive("reuse").status, 404);
  ASSERT_EQ(send_text("reuse", "new").status, 200);
  auto got = receive("reuse");
  EXPECT_EQ(got.json["texts"], nlohmann::json({"new"}));
  // An empty file list shows that the old file did not carry over to the new share.
  EXPECT_EQ(got.json["files"], nlohmann::json::array());
}

TEST_P(ServiceTest, LiveSharesSurviveARestart) {
  ASSERT_EQ(send("kept", Multipart().field("text", "still here").file("files", "k.bin", "bytes")).status, 200);
  auto before = receive("kept");
  restart();
  auto after = receive("kept");
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.json, before.json);
  // A 409 shows that the code is still taken after the restart, not only readable.
  EXPECT_EQ(send_text("kept", "other").status, 409);
}

TEST_P(ServiceTest, ConcurrentSendsAndReceivesLoseNothing) {
  // 8 threads each send 15 shares, 120 distinct codes in all. Lengths 1000 + 37 * i and a letter
  // per thread make every content different.
  constexpr int kThreads = 8, kPerThread = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string code = "c-" + std::to_string(t) + "-" + std::to_string(i);
        std::string content(1000 + 37 * i, static_cast<char>('a' + t));
        // Failures are counted in an atomic from the worker threads and checked once all have
        // joined.
        if (send(code, Multipart().field("text", code).file("files", code + ".bin", content)).status != 200) ++failures;
        auto got = receive(code);
        if (got.status != 200 || got.json["texts"][0] != code || base64_decode(got.json["files"][0]["content"]) != content) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // Every share is read again after all threads end, so none was lost to a later send.
      EXPECT_EQ(receive("c-" + std::to_string(t) + "-" + std::to_string(i)).status, 200);
    }
  }
}

TEST_P(ServiceTest, ConcurrentSendsOfOneCodeStoreExactlyOne) {
  constexpr int kThreads = 8;
  std::atomic<int> stored{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int status = send("race", Multipart().field("text", "from " + std::to_string(t))
                                    .file("files", "f", std::string(200'000, 'r'))).status;
      if (status == 200) ++stored;
      if (status == 409) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored, 1);
  // Exactly one send stores and the other 7 get 409. The stored share holds one text and one file,
  // never a mix of several senders.
  EXPECT_EQ(refused, kThreads - 1);
  auto got = receive("race");
  EXPECT_EQ(got.json["texts"].size(), 1u);
  EXPECT_EQ(got.json["files"].size(), 1u);
}

// One service per SQLite data folder (several instances share PostgreSQL):
// a second one does not start, and the first serves on.
TEST(SqliteDataFolder, ASecondServiceOnTheSameFolderDoesNotStart) {
  TempDir data;
  ServerProcess first(data.path());
  ASSERT_EQ(first.client().Get("/lumvane.json")->status, 200);
  // The second ServerProcess is expected to throw std::runtime_error rather than start beside the
  // first.
  EXPECT_THROW(ServerProcess second(data.path()), std::runtime_error);
  EXPECT_EQ(first.client().Get("/lumvane.json")->status, 200);
}

LUMVANE_ON_EVERY_STORE(ShortTtlTest);
LUMVANE_ON_EVERY_STORE(ReplaceExpiredTest);

}  // namespace
}  // namespace lumvane::test
