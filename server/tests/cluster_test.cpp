// Two service instances on one PostgreSQL database behind nginx (upstream,
// round robin, loopback): they serve the same shares, the same nearby index
// and the same guessing limits, and survive the loss of one instance and a
// restart of the database. Run serially: one test restarts the run's cluster.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "service_fixture.h"

// Declared by hand for posix_spawnp, so nginx inherits the test's environment.
extern char** environ;

namespace lumvane::test {
namespace {

// Binding port 0 lets the kernel pick a free loopback port. The socket is closed again, so the
// port is free for the caller to bind.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// nginx in front of the given ports, in the foreground, as one process.
class Nginx {
 public:
  // The listening port is chosen before the config is written, because the config names it.
  Nginx(const std::filesystem::path& dir, const std::vector<int>& ports) : port_(free_port()) {
    std::filesystem::create_directories(dir / "logs");
    std::ofstream conf(dir / "nginx.conf");
    // daemon off and master_process off keep nginx as the single spawned process, so pid_ is the
    // process to signal and reap.
    conf << "daemon off; master_process off; worker_processes 1; pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "logs/error.log").string() << ";\n"
         << "events { worker_connections 512; }\n"
         << "http {\n  access_log off;\n  upstream lumvane {\n";
    // Each instance becomes one upstream server. nginx's default balancing over them is round
    // robin.
    for (int port : ports) conf << "    server 127.0.0.1:" << port << ";\n";
    // nginx's default body limit of 1m would reject the 8 MiB and 1 MiB uploads these tests send.
    conf << "  }\n  server {\n    listen 127.0.0.1:" << port_ << ";\n    client_max_body_size 101m;\n"
         << "    location / {\n      proxy_pass http://lumvane;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header X-Forwarded-For $remote_addr;\n"
         << "    }\n  }\n}\n";
    conf.close();
    std::string prefix = dir.string() + "/", config = (dir / "nginx.conf").string();
    std::vector<std::string> args = {"nginx", "-p", prefix, "-c", config};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start nginx");
    }
    // Polls for up to 100 × 50 ms = 5 s. Any HTTP answer counts as ready, since the result is only
    // empty when no response arrived.
    for (int i = 0; i < 100; ++i) {
      if (httplib::Client("127.0.0.1", port_).Get("/lumvane.json")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("nginx did not start");
  }
  ~Nginx() {
    // SIGTERM, then waitpid, so the nginx process is reaped before the next test starts its own.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

int run_cluster_script(const std::string& command) {
  const char* dir = std::getenv("LUMVANE_TEST_POSTGRES_CLUSTER");
  // Runs the cluster script with the command and the cluster directory from
  // LUMVANE_TEST_POSTGRES_CLUSTER; an unset variable passes ''.
  std::string line = std::string("bash '") + LUMVANE_PG_CLUSTER_SCRIPT + "' " + command + " '" + (dir ? dir : "") + "'";
  // system() returns the shell's status, so 0 means the script succeeded.
  return std::system(line.c_str());
}

class TwoInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_cluster_url().empty()) GTEST_SKIP() << "LUMVANE_TEST_POSTGRES is not set: no PostgreSQL cluster";
    database_ = std::make_unique<TestDatabase>();
    // Instances start before nginx because its config needs their ports.
    for (auto& instance : instances_) instance = start_instance();
    nginx_ =
        std::make_unique<Nginx>(dir_.path() / "nginx", std::vector<int>{instances_[0]->port(), instances_[1]->port()});
  }
  // Virtual so a subclass can lower the limit. It is called from SetUp through start_instance,
  // after construction, so the override is the one used.
  virtual std::string max_failed_lookups() const { return "1000"; }
  std::unique_ptr<ServerProcess> start_instance() {
    // Static, so numbers keep rising across tests and each instance gets its own folder name.
    static std::atomic<int> counter{0};
    return std::make_unique<ServerProcess>(
        dir_.path() / ("instance" + std::to_string(counter++)),
        std::vector<std::string>{"--database", database_->url(), "--trust-forwarded-for", "--max-failed-lookups",
                                 max_failed_lookups()});
  }

  // Requests go to a port: an instance's or nginx's.
  static httplib::Client client(int port) {
    httplib::Client client("127.0.0.1", port);
    // A 30 s read timeout leaves room for the large uploads and for answers during a database
    // outage.
    client.set_read_timeout(30, 0);
    return client;
  }
  static Answer send(int port, const std::string& code, const Multipart& form) {
    return to_answer(client(port).Post(("/Lumvane?mode=send&code=" + uri_component(code)).c_str(), form.body(),
                                       form.content_type().c_str()));
  }
  static Answer receive(int port, const std::string& code, const std::string& from = "127.0.0.1") {
    return to_answer(
        client(port).Get(("/Lumvane?mode=get&code=" + uri_component(code)).c_str(), {{"X-Forwarded-For", from}}));
  }
  static Answer nearby(int port) {
    return to_answer(
        client(port).Post("/code/quick", R"({"latitude":48.8584,"longitude":2.2945})", "application/json"));
  }
  // One degree of latitude is about 111195 m, so 10 m north adds about 0.0000899°.
  static Multipart at_the_tower(const std::string& text, double metres_north) {
    return Multipart()
        .field("text", text)
        .field("latitude", std::to_string(48.8584 + metres_north / 111195.0))
        .field("longitude", "2.2945");
  }

  TempDir dir_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ServerProcess> instances_[2];
  std::unique_ptr<Nginx> nginx_;
};

TEST_F(TwoInstancesTest, WhatOneInstanceStoresTheOtherServesAndNearbySeesBoth) {
  int a = instances_[0]->port(), b = instances_[1]->port();
  // Every seventh byte takes the low byte of its index, so misordered or dropped chunks change the
  // content.
  std::string bytes(700'000, 'x');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  ASSERT_EQ(send(a, "from-a", Multipart().field("text", "hello").file("files", "f.bin", bytes)).status, 200);
  auto got = receive(b, "from-a");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json["texts"][0], "hello");
  EXPECT_EQ(base64_decode(got.json["files"][0]["content"]), bytes);
  EXPECT_EQ(client(b).Get("/from-a/files/0")->body, bytes);
  // Four requests through round robin reach each instance twice.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receive(nginx_->port(), "from-a").status, 200) << "through nginx, " << i;

  ASSERT_EQ(send(a, "north-a", at_the_tower("a", 10)).status, 200);
  ASSERT_EQ(send(b, "south-b", at_the_tower("b", -5)).status, 200);
  for (int port : {a, b, nginx_->port()}) {
    auto found = nearby(port);
    ASSERT_EQ(found.status, 200);
    ASSERT_EQ(found.json["count"], 2);
    // The search point is the tower itself, and south-b lies 5 m away against north-a's 10 m, so
    // it comes first.
    EXPECT_EQ(found.json["devices"][0]["code"], "south-b");
    EXPECT_EQ(found.json["devices"][1]["code"], "north-a");
  }
}

struct GuessingTwoInstancesTest : TwoInstancesTest {
  std::string max_failed_lookups() const override { return "4"; }
};

TEST_F(GuessingTwoInstancesTest, GuessesThroughEitherInstanceCountAgainstOneLimit) {
  int a = instances_[0]->port(), b = instances_[1]->port();
  const std::string guesser = "203.0.113.44";
  // i % 2 alternates b, a, b, a. The fifth miss is refused only if both instances count into one
  // shared limit of 4.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receive(i % 2 ? a : b, "guess" + std::to_string(i), guesser).status, 404);
  EXPECT_EQ(receive(a, "guess4", guesser).status, 429);
  EXPECT_EQ(receive(b, "guess5", guesser).status, 429);
  // The address is new to the limiter, so it gets a plain miss.
  EXPECT_EQ(receive(b, "guess5", "198.51.100.1").status, 404) << "other addresses keep their own count";
  // Through nginx every client is the address nginx saw: this test's own.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receive(nginx_->port(), "via" + std::to_string(i)).status, 404);
  EXPECT_EQ(receive(nginx_->port(), "via4").status, 429);
}

TEST_F(TwoInstancesTest, SimultaneousSendsOfOneCodeThroughBothGiveOne200AndOne409) {
  // Five rounds raise the chance that the two sends actually overlap.
  for (int round = 0; round < 5; ++round) {
    std::string code = "race" + std::to_string(round);
    int status[2] = {0, 0};
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        status[i] =
            send(instances_[i]->port(), code,
                 Multipart().field("text", "by " + std::to_string(i)).file("files", "f", std::string(1 << 20, 'r')))
                .status;
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(std::min(status[0], status[1]), 200) << round;
    EXPECT_EQ(std::max(status[0], status[1]), 409) << round;
    auto got = receive(instances_[1]->port(), code);
    ASSERT_EQ(got.status, 200);
    // The stored text must be the winner's, not a mix of the two sends.
    EXPECT_EQ(got.json["texts"][0], status[0] == 200 ? "by 0" : "by 1");
  }
}

TEST_F(TwoInstancesTest, KillingAnInstanceMidUploadLeavesNoPartialShareAndTheOtherServes) {
  auto victim = instances_[0]->port();
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> uploads;
  std::vector<std::string> acknowledged_codes(6);
  // Six 8 MiB uploads start 60 ms apart. The kill comes 300 ms after the last one starts, so some
  // may finish and others are cut off.
  for (int i = 0; i < 6; ++i) {
    uploads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", victim);
      std::string code = "upload" + std::to_string(i);
      auto form =
          Multipart().field("text", code).file("files", "big", std::string(8 << 20, static_cast<char>('a' + i)));
      auto result = client.Post(("/Lumvane?mode=send&code=" + code).c_str(), form.body(), form.content_type().c_str());
      if (result && result->status == 200) {
        acknowledged_codes[i] = code;
        ++acknowledged;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  instances_[0]->kill_hard();
  for (auto& upload : uploads) upload.join();

  int survivor = instances_[1]->port();
  for (int i = 0; i < 6; ++i) {
    std::string code = "upload" + std::to_string(i);
    auto got = receive(survivor, code);
    // An acknowledged share must survive. An unacknowledged one may be whole or absent, but never
    // partial.
    if (!acknowledged_codes[i].empty()) {
      ASSERT_EQ(got.status, 200) << "acknowledged " << code << " is lost";
    }
    if (got.status == 200) {
      EXPECT_EQ(got.json["texts"][0], code);
      EXPECT_EQ(base64_decode(got.json["files"][0]["content"]), std::string(8 << 20, static_cast<char>('a' + i)));
    } else {
      EXPECT_EQ(got.status, 404) << code;
    }
  }
  // Counts files whose stored chunks, at 262144 bytes each, cover less than the recorded size; any
  // such row would be a partial upload.
  EXPECT_EQ(database_->query_int("SELECT count(*) FROM files WHERE (SELECT count(*) FROM file_chunks c "
                                 "WHERE c.file_id = files.id) * 262144 < size"),
            0)
      << "no file lacks chunks";
  EXPECT_EQ(send(survivor, "after-kill", Multipart().field("text", "fine")).status, 200);
  // Through nginx, the request must reach the surviving instance even though the dead one is still
  // listed upstream.
  EXPECT_EQ(receive(nginx_->port(), "after-kill").status, 200) << "nginx routes around the dead instance";
  std::printf("(%d of 6 uploads were acknowledged before the kill)\n", acknowledged.load());
}

TEST_F(TwoInstancesTest, ADatabaseRestartGives503sThenNormalAnswersWithoutRestartingTheService) {
  int a = instances_[0]->port(), b = instances_[1]->port();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(
        send(i % 2 ? a : b, "before" + std::to_string(i), Multipart().field("text", "kept").file("files", "f", "x"))
            .status,
        200);
  }
  // A crash of the database, not a clean stop: acknowledged shares must survive it.
  ASSERT_EQ(run_cluster_script("crash"), 0);
  // While the database is down, both instances must answer 503 with a JSON error for receive, send
  // and nearby, rather than hang or crash.
  for (int port : {a, b}) {
    auto down = receive(port, "before0");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.json["status"], "error");
    EXPECT_EQ(send(port, "during", Multipart().field("text", "t")).status, 503);
    EXPECT_EQ(nearby(port).status, 503);
  }
  ASSERT_EQ(run_cluster_script("start"), 0);
  // Polls each instance for up to 100 × 100 ms = 10 s until an old share is served again.
  auto back = [&](int port) {
    for (int i = 0; i < 100; ++i) {
      if (receive(port, "before0").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(back(a));
  ASSERT_TRUE(back(b));
  // i % 2 ? b : a is the reverse of the sending order, so each share is read through the other
  // instance.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(receive(i % 2 ? b : a, "before" + std::to_string(i)).status, 200) << i;
  EXPECT_EQ(send(a, "after", Multipart().field("text", "t")).status, 200);
  EXPECT_EQ(receive(b, "after").status, 200);
  EXPECT_EQ(nearby(b).status, 200);
}

}  // namespace
}  // namespace lumvane::test
