// The HTTP layer under hostile or careless clients: encoded and oversized
// bodies, endless heads, slow connections, ranges, forged log lines.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Loops because a stream socket may take only part of a buffer per call. MSG_NOSIGNAL makes a
// write to a peer that has already closed return an error instead of raising SIGPIPE. On that
// error, or on zero, it returns quietly, and the caller judges the outcome from the reply.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Sends a request head, then the body in chunks while the server still reads, and returns the answer.
std::string exchange_streaming(int port, const std::string& head, std::size_t body_bytes, bool chunked) {
  int fd = connect_loopback(port);
  send_all(fd, head);
  std::string reply;
  // The body goes out from its own thread so the reply can be read while the body is still being
  // sent. If the server answers early, for example with 413, and stops reading, a single thread
  // would block on a full socket buffer and never reach read_answer.
  std::thread writer([&] {
    // Each piece is 64 KiB, that is 65536 bytes, which is 10000 in hex, the size written on every
    // chunk line. A 64 << 20 body takes 1024 pieces.
    std::string piece(64 * 1024, 'b');
    for (std::size_t sent = 0; sent < body_bytes; sent += piece.size()) {
      std::string framed = chunked ? "10000\r\n" + piece + "\r\n" : piece;
      if (send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) <= 0) return;
    }
    // The zero-length chunk ends the chunked body. It is skipped if a piece already failed to
    // send.
    if (chunked) send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  });
  reply = read_answer(fd);
  // Shutting the socket down makes the writer's next send fail, so the join below cannot hang on a
  // server that no longer reads.
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  return reply;
}

// VmHWM in /proc/<pid>/status is the peak resident set size in kB. stoul skips the spaces after
// the six-character label and stops at " kB". The function returns 0 when no such line is found.
std::size_t peak_memory_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// Every test of this fixture runs against a 2 MiB upload limit, so the 64 MiB and 1 GB bodies
// below are far beyond it.
struct HttpLayerTest : ServiceTest {
  std::vector<std::string> flags() const override { return {"--max-upload", "2MiB"}; }
};

// Both targets are tried, a multipart send and the JSON nearby route. "gzip, identity" checks that
// a list holding any coding other than identity is refused, not only one whose first token is a
// coding.
TEST_P(HttpLayerTest, EncodedBodiesAreRefusedWith415BeforeTheyAreRead) {
  for (const char* target : {"/Lumvane?mode=send&code=zip", "/code/quick"}) {
    for (const char* encoding : {"gzip", "deflate", "br", "gzip, identity"}) {
      // The body is announced but never sent: the answer may not wait for it.
      std::string reply = raw_exchange(server_->port(), std::string("POST ") + target +
                                                            " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                                            "boundary=b\r\nContent-Encoding: " + encoding +
                                                            "\r\nContent-Length: 10000000\r\n\r\n");
      // The 10000000 announced bytes never come, so a 415 can only arrive if the answer is made
      // from the head alone.
      EXPECT_EQ(status_of(reply), 415) << target << " " << encoding << "\n" << reply;
    }
  }
  // A second field counts as much as the first.
  std::string two_fields = raw_exchange(server_->port(),
                                        "POST /code/quick HTTP/1.1\r\nHost: x\r\nContent-Encoding: identity\r\n"
                                        "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                        "Content-Length: 10000000\r\n\r\n");
  // The first Content-Encoding field says identity and the second says gzip, so the request must
  // still be refused.
  EXPECT_EQ(status_of(two_fields), 415) << two_fields;
  // This is the control case: an explicit identity coding with an exact Content-Length is read,
  // stored, and can be read back.
  std::string identity = "--b\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nplain\r\n--b--\r\n";
  std::string reply = raw_exchange(server_->port(),
                                   "POST /Lumvane?mode=send&code=plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Type: multipart/form-data; boundary=b\r\nContent-Encoding: identity\r\n"
                                   "Content-Length: " + std::to_string(identity.size()) + "\r\n\r\n" + identity);
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_EQ(receive("plain").json["texts"][0], "plain");
}

TEST_P(HttpLayerTest, ChunkedBodiesCountAgainstTheLimitsWithoutBeingBuffered) {
  // VmHWM never falls. So the difference between the readings here and at the end of the test is
  // how far the three oversized requests raised the peak.
  std::size_t before = peak_memory_kib(server_->pid());
  std::string send_head =
      "POST /Lumvane?mode=send&code=chunky HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\n\r\n";
  // 64 << 20 = 67,108,864 bytes. The two streamed bodies together are 128 MiB, against the 16 MiB
  // growth allowed below.
  EXPECT_EQ(status_of(exchange_streaming(server_->port(), send_head, 64 << 20, true)), 413);
  std::string nearby_head = "POST /code/quick HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                            "Content-Type: application/json\r\n\r\n";
  EXPECT_EQ(status_of(exchange_streaming(server_->port(), nearby_head, 64 << 20, true)), 413);
  // A nearby body is read only a few KiB far, whatever its length says.
  std::string long_nearby = "POST /code/quick HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: 1000000000\r\n\r\n";
  // No body follows this 1000000000-byte Content-Length. The 413 must come from the announced
  // length alone.
  EXPECT_EQ(status_of(raw_exchange(server_->port(), long_nearby)), 413);
  std::size_t after = peak_memory_kib(server_->pid());
  EXPECT_LT(after - before, 16u * 1024) << "peak memory grew from " << before << " to " << after << " KiB";
  // A 404 shows that the refused send stored nothing under its code.
  EXPECT_EQ(receive("chunky").status, 404);
}

// Every target is fetched with GET and announces 100000 body bytes that are never sent.
TEST_P(HttpLayerTest, RoutesWithoutABodyAnswerWithoutWaitingForOne) {
  for (const char* target : {"/lumvane.json", "/Lumvane?mode=get&code=x", "/", "/some-code"}) {
    // Announces a body that never comes.
    std::string reply = raw_exchange(server_->port(), std::string("GET ") + target +
                                                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    // Any status from 200 up shows that an answer came without the announced body.
    EXPECT_GE(status_of(reply), 200) << target;
    EXPECT_NE(status_of(reply), 0) << target;
  }
}

TEST_P(HttpLayerTest, HeadLinesAndHeadBytesAreCapped) {
  std::string many_lines = "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n";
  // This request has 1000 short lines, to reach a cap on the number of lines.
  for (int i = 0; i < 1000; ++i) many_lines += "X-" + std::to_string(i) + ": y\r\n";
  std::string huge_head = "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n";
  // This request has 2000 lines of 62 bytes each, about 124,000 bytes, to reach a cap on head
  // bytes rather than on lines alone.
  for (int i = 0; i < 2000; ++i) huge_head += "X-Filler: " + std::string(50, 'f') + "\r\n";
  for (const auto& request : {many_lines, huge_head}) {
    std::string reply = raw_exchange(server_->port(), request + "\r\n");
    EXPECT_EQ(status_of(reply), 431) << reply.substr(0, 200);
  }
  // After the refusals, an ordinary head is still served.
  std::string normal = raw_exchange(server_->port(), "GET /lumvane.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(normal), 200);
}

TEST_P(HttpLayerTest, RangeOnTheJsonReceiveIsIgnored) {
  ASSERT_EQ(send("ranged", Multipart().field("text", "whole").file("files", "f.bin", std::string(5000, 'r'))).status, 200);
  // The ranges cover a plain range, an open end, a suffix and two ranges at once. For every one
  // the full 200 answer is expected, never a partial one.
  for (const char* range : {"bytes=0-9", "bytes=100-", "bytes=-5", "bytes=0-0,5-9"}) {
    auto answer = server_->client().Get("/Lumvane?mode=get&code=ranged", {{"Range", range}});
    ASSERT_TRUE(answer) << range;
    EXPECT_EQ(answer->status, 200) << range;
    // The body length must match the Content-Length header, and the JSON must parse whole, with
    // all 5000 bytes of the file present.
    EXPECT_EQ(std::to_string(answer->body.size()), answer->get_header_value("Content-Length")) << range;
    auto json = nlohmann::json::parse(answer->body, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << range;
    EXPECT_EQ(base64_decode(json["files"][0]["content"]), std::string(5000, 'r')) << range;
  }
}

TEST_P(HttpLayerTest, RequestFieldsCannotForgeLogLines) {
  std::string forged = "1999-01-01T00:00:00Z 10.0.0.1 GET /admin 200 0";
  // %0A puts a newline inside the mode value of an ordinary request.
  std::string target = "/Lumvane?mode=x%0A" + uri_component(forged) + "&code=c";
  ASSERT_TRUE(server_->client().Get(target.c_str()));
  // This request line itself contains a raw CRLF, followed by the forged text, so an unescaped log
  // line would start with it.
  raw_exchange(server_->port(), "GET /\r\n" + forged + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The log is read only after the server has stopped.
  server_->stop();
  std::string log = server_->log();
  EXPECT_EQ(log.find("\n1999-01-01"), std::string::npos) << log;
  // The newline must appear escaped as \x0a, on the same line as the rest of the value.
  EXPECT_NE(log.find("mode=x\\x0a1999-01-01"), std::string::npos) << log;
}

struct ManyConnectionsTest : ServiceTest {
  // The per-address cap is raised because all 500 slow connections come from the one loopback
  // address.
  std::vector<std::string> flags() const override { return {"--max-connections-per-address", "1000"}; }
};

TEST_P(ManyConnectionsTest, SlowClientsNeitherDelayOthersNorStayForever) {
  // Each sends part of a head and then a line now and then: never a whole head.
  std::vector<int> slow;
  for (int i = 0; i < 500; ++i) {
    int fd = connect_loopback(server_->port(), 20);
    // Every slow connection gets a request line and one header line, but never the blank line that
    // ends the head.
    send_all(fd, "GET / HTTP/1.1\r\nHost: x\r\n");
    slow.push_back(fd);
  }
  // The 14-second deadline below counts from here. That leaves about 4 s beyond the 10 s head
  // deadline.
  auto started = Clock::now();
  auto client = server_->client();
  client.set_read_timeout(5, 0);
  for (int i = 0; i < 5; ++i) {
    auto answer = client.Get("/lumvane.json");
    ASSERT_TRUE(answer) << "a normal request waited behind slow clients";
    EXPECT_EQ(answer->status, 200);
  }
  // One more header line on each connection shows that trickling lines does not restart the head
  // deadline.
  for (int fd : slow) send_all(fd, "X-Slow: 1\r\n");
  // The whole head is due within 10 s: by then the server has closed them all.
  std::size_t closed = 0;
  for (int fd : slow) {
    pollfd waiting{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + std::chrono::seconds(14) - Clock::now());
    // The wait is clamped at 0 because a negative timeout makes poll wait without end. A socket
    // counts as closed only if it becomes readable and recv returns 0 or an error. A timeout, or a
    // byte of data, leaves it uncounted.
    if (poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) == 1) {
      char byte;
      if (recv(fd, &byte, 1, 0) <= 0) ++closed;
    }
    close(fd);
  }
  EXPECT_EQ(closed, slow.size());
}

struct ConnectionCapTest : ServiceTest {
  // With a cap of 4, the four held connections use up the loopback address's whole share.
  std::vector<std::string> flags() const override { return {"--max-connections-per-address", "4"}; }
};

TEST_P(ConnectionCapTest, OneAddressCannotHoldMoreThanItsShare) {
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connect_loopback(server_->port(), 5));
    // A request line with no end of head keeps each connection open and unanswered.
    send_all(held.back(), "GET / HTTP/1.1\r\n");
  }
  // The pause gives the server time to accept and count all four before the fifth connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string refused = raw_exchange(server_->port(), "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused, "") << "a fifth connection is closed at once";
  for (int fd : held) close(fd);
  // Closed connections free their places.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(status_of(raw_exchange(server_->port(), "GET /lumvane.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
            200);
}

TEST_P(ServiceTest, KeepAliveServesManyRequestsOnOneConnection) {
  int fd = connect_loopback(server_->port());
  for (int i = 0; i < 3; ++i) {
    send_all(fd, "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(read_answer(fd)), 200) << i;
  }
  // Two requests in one write (pipelined) are both answered, in order.
  send_all(fd, "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string replies;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) replies.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  auto first = replies.find("HTTP/1.1 200 ");
  auto second = replies.find("HTTP/1.1 404 ");
  // Offset 0 means the 200 for the first request comes first. The 404 must follow it.
  EXPECT_EQ(first, 0u) << replies.substr(0, 300);
  EXPECT_NE(second, std::string::npos);
  EXPECT_GT(second, first);
}

// Short answers are written at once where they are made. Pipelined ones to
// a reader with a small window that waits fill the socket's buffer, so the
// rest of an answer must follow as the reader reads: each arrives whole and
// in order, and the connection serves on.
TEST_P(ServiceTest, AnswersTheSocketCannotTakeAtOnceArriveWholeAndTheConnectionServesOn) {
  std::string file(150 * 1024, '\0');
  // The pattern i * 31 % 251 gives bytes that vary along the file, so any reordered or lost block
  // changes the decoded content.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 % 251);
  ASSERT_EQ(send("wide", Multipart().file("files", "wide.bin", file)).status, 200);
  int fd = connect_loopback(server_->port(), 10, 4096);
  std::string request = "GET /Lumvane?mode=get&code=wide HTTP/1.1\r\nHost: x\r\n\r\n";
  // More than the socket's buffer can grow to (4 MiB by default).
  constexpr int kAnswers = 24;
  std::string requests;
  for (int i = 0; i < kAnswers; ++i) requests += request;
  send_all(fd, requests);
  // The pause lets the server fill the socket buffer before any reading starts, so the rest of the
  // answers must wait for the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string replies;
  auto more = [&] {
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) replies.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  for (int i = 0; i < kAnswers; ++i) {
    // Each answer is cut from the stream at its Content-Length.
    std::size_t head_end;
    while ((head_end = replies.find("\r\n\r\n")) == std::string::npos) ASSERT_TRUE(more()) << i;
    ASSERT_EQ(status_of(replies), 200) << i;
    auto length_at = replies.find("Content-Length: ");
    ASSERT_LT(length_at, head_end);
    // 4 skips the CRLF CRLF and 16 skips "Content-Length: ". For example, a head ending at 150
    // with a length of 204850 puts the next answer at 205004.
    std::size_t end = head_end + 4 + std::stoul(replies.substr(length_at + 16));
    while (replies.size() < end) ASSERT_TRUE(more()) << i;
    auto json = nlohmann::json::parse(replies.substr(head_end + 4, end - head_end - 4));
    EXPECT_TRUE(base64_decode(json["files"][0]["content"]) == file) << i;
    // Dropping the finished answer leaves the next one at offset 0, ready for the same search.
    replies.erase(0, end);
  }
  // No bytes are left over, and the same connection still serves the request below.
  EXPECT_EQ(replies, "");
  send_all(fd, "GET /lumvane.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_of(read_answer(fd)), 200);
  close(fd);
}

LUMVANE_ON_EVERY_STORE(HttpLayerTest);
LUMVANE_ON_EVERY_STORE(ManyConnectionsTest);
LUMVANE_ON_EVERY_STORE(ConnectionCapTest);

}  // namespace
}  // namespace lumvane::test
