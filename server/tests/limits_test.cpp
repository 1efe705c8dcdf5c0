// Size, count and guessing limits, and refused codes.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

struct SmallLimitsTest : ServiceTest {
  std::vector<std::string> flags() const override {
    // The upload limit is 64 KiB and the file limit is 2. The text limit of 16 is reached both by
    // one 17-character text and by two 9-character texts, which add up to 18.
    return {"--max-upload", "64KiB", "--max-files", "2", "--max-text", "16"};
  }
};

TEST_P(SmallLimitsTest, OversizedSendsAreRefusedWith413AndStoreNothing) {
  struct Case {
    const char* what;
    Multipart form;
  } cases[] = {
      {"one file over the upload limit", Multipart().field("text", "t").file("files", "big", std::string(65 * 1024, 'b'))},
      {"files that add up over it",
       Multipart().file("files", "a", std::string(40 * 1024, 'a')).file("files", "b", std::string(40 * 1024, 'b'))},
      {"a body far over it", Multipart().file("files", "huge", std::string(3 << 20, 'h'))},
      {"three files", Multipart().file("files", "1", "1").file("files", "2", "2").file("files", "3", "3")},
      {"a long text", Multipart().field("text", std::string(17, 't'))},
      {"texts that add up", Multipart().field("text", std::string(9, 't')).field("text", std::string(9, 't'))},
  };
  for (auto& c : cases) {
    auto answer = send("limited", c.form);
    EXPECT_EQ(answer.status, 413) << c.what;
    EXPECT_EQ(answer.json["status"], "error") << c.what;
    // A 404 afterwards shows that the refused send stored nothing under the code.
    EXPECT_EQ(receive("limited").status, 404) << c.what;
  }
  // This send sits at every limit at once: exactly 16 characters of text, two files, and 60 KiB
  // plus one byte, under 64 KiB.
  auto fits = send("limited", Multipart().field("text", std::string(16, 't')).file("files", "1", "1").file("files", "2",
                                                                                                      std::string(60 * 1024, 'x')));
  EXPECT_EQ(fits.status, 200);
}

TEST_P(ServiceTest, UnusableCodesAreRefusedWith400) {
  std::string too_long(257, 'x');
  std::string japanese_257;
  for (int i = 0; i < 257; ++i) japanese_257 += "あ";
  // The codes are: empty, plain spaces, an ideographic space with a newline and tab, 257 ASCII
  // characters, and 257 three-byte characters (771 bytes). So the long ones are over whether the
  // limit counts characters or bytes.
  for (const std::string& code : {std::string(""), std::string("   "), std::string("\u3000\n\t"), too_long, japanese_257}) {
    auto answer = send_text(code, "x");
    EXPECT_EQ(answer.status, 400) << code.size();
    EXPECT_EQ(answer.json["status"], "error");
    EXPECT_EQ(receive(code).status, 400) << code.size();
  }
  // Not UTF-8 at all.
  auto bad = to_answer(server_->client().Get("/Lumvane?mode=get&code=%FF%FE"));
  EXPECT_EQ(bad.status, 400);
  auto no_code = to_answer(server_->client().Get("/Lumvane?mode=get"));
  EXPECT_EQ(no_code.status, 400);
}

struct GuessingTest : ServiceTest {
  // The limits are three failed lookups and three nearby searches per client. Both counts reset
  // after a 2 s window.
  std::vector<std::string> flags() const override {
    return {"--max-failed-lookups", "3", "--max-nearby-searches", "3", "--lookup-window", "2s"};
  }
};

TEST_P(GuessingTest, FailedLookupsFromOneAddressAreLimitedUntilTheWindowEnds) {
  ASSERT_EQ(send_text("real", "secret").status, 200);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(receive("real").status, 200) << "successful receives never count";
  for (const char* guess : {"guess1", "guess2"}) EXPECT_EQ(receive(guess).status, 404);
  // Two receives and one page miss make three failures. That reaches the limit, so the next lookup
  // is refused even for a code that exists.
  EXPECT_EQ(server_->client().Get("/guess3")->status, 404) << "share pages count too";

  auto refused = server_->client().Get("/Lumvane?mode=get&code=real");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  // The window is 2 s, so Retry-After must be 1 or 2 seconds.
  int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 2);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["status"], "error");
  EXPECT_EQ(server_->client().Get("/real")->status, 429);
  EXPECT_EQ(server_->client().Get("/real/files/0")->status, 429);
  EXPECT_EQ(send_text("another", "x").status, 429) << "sends probe codes too";
  EXPECT_EQ(nearby(R"({"latitude":1,"longitude":1})").status, 200) << "nearby search is not a lookup";

  // 2100 ms outlasts the 2 s window, so lookups are allowed again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(receive("real").status, 200);
}

TEST_P(GuessingTest, TakenCodesCountAsFailedLookups) {
  ASSERT_EQ(send_text("taken", "x").status, 200);
  // Three 409s count as three failed lookups. So a send to a free code after them is refused with
  // 429.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_text("taken", "y").status, 409);
  EXPECT_EQ(send_text("free", "z").status, 429);
}

struct ProxyTest : ServiceTest {
  std::vector<std::string> flags() const override {
    // The limit is a single failed lookup, and the address is taken from X-Forwarded-For rather
    // than from the socket.
    return {"--max-failed-lookups", "1", "--trust-forwarded-for"};
  }
};

TEST_P(ProxyTest, BehindAProxyEachForwardedAddressHasItsOwnLimit) {
  auto client = server_->client();
  auto get = [&](const std::string& forwarded) {
    return client.Get("/Lumvane?mode=get&code=miss", {{"X-Forwarded-For", forwarded}})->status;
  };
  EXPECT_EQ(get("203.0.113.7"), 404);
  EXPECT_EQ(get("203.0.113.7"), 429);
  EXPECT_EQ(get("198.51.100.2"), 404);
  // A client cannot dodge the limit by writing its own header: the proxy appends the real address.
  EXPECT_EQ(get("1.2.3.4, 203.0.113.7"), 429);
}

struct CountLimitsTest : ServiceTest {
  // The limits are 3 texts and 60 files, so the 50 files below fit.
  std::vector<std::string> flags() const override { return {"--max-texts", "3", "--max-files", "60"}; }
};

TEST_P(CountLimitsTest, TextsOfOneSendAreCounted) {
  Multipart four;
  for (int i = 0; i < 4; ++i) four.field("text", "t" + std::to_string(i));
  EXPECT_EQ(send("texts", four).status, 413);
  EXPECT_EQ(receive("texts").status, 404);
  EXPECT_EQ(send("texts", Multipart().field("text", "1").field("text", "2").field("text", "3")).status, 200);
  Multipart unknown;  // fields the service does not know are not without end either
  // 1000 fields with an unknown name still make the send too large.
  for (int i = 0; i < 1000; ++i) unknown.field("other", "x");
  EXPECT_EQ(send("others", unknown).status, 413);
}

// Anonymous upload files the server holds open, from /proc.
std::size_t open_upload_files(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("/incoming/") != std::string::npos) ++count;
  }
  return count;
}

TEST_P(CountLimitsTest, ASendHoldsOneTemporaryFileHoweverManyFilesItCarries) {
  Multipart form;
  std::vector<std::string> contents;
  for (int i = 0; i < 50; ++i) {
    contents.push_back(std::string(1000 + i, static_cast<char>('a' + i % 26)));
    form.file("files", "f" + std::to_string(i), contents.back());
  }
  std::string body = form.body();
  // Holding back the last 60 bytes keeps the send open. Those bytes include the closing delimiter,
  // so the body is not complete until they arrive.
  std::string closing = body.substr(body.size() - 60);
  int fd = connect_loopback(server_->port());
  std::string head = "POST /Lumvane?mode=send&code=many HTTP/1.1\r\nHost: x\r\nContent-Type: " + form.content_type() +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string first = head + body.substr(0, body.size() - closing.size());
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // All 50 parts have arrived; the send is still open.
  std::size_t open_files = 0;
  // The loop checks up to 50 times at 100 ms intervals, about 5 s, and stops as soon as any upload
  // file is seen.
  for (int i = 0; i < 50 && open_files == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open_files = open_upload_files(server_->pid());
  }
  // Exactly one file is open while 50 parts are held, which shows that the parts share one
  // temporary file.
  EXPECT_EQ(open_files, 1u);
  ASSERT_EQ(::send(fd, closing.data(), closing.size(), MSG_NOSIGNAL), static_cast<ssize_t>(closing.size()));
  EXPECT_EQ(status_of(read_answer(fd)), 200);
  close(fd);
  auto got = receive("many");
  ASSERT_EQ(got.status, 200);
  ASSERT_EQ(got.json["files"].size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // Each file is compared by position, so order is kept as well as content.
    EXPECT_EQ(base64_decode(got.json["files"][i]["content"]), contents[i]) << i;
  }
}

struct ParallelGuessingTest : ServiceTest {
  // With a limit of 30, the 60 parallel distinct guesses below must split into exactly 30 answers
  // of 404 and 30 of 429.
  std::vector<std::string> flags() const override { return {"--max-failed-lookups", "30"}; }
};

TEST_P(ParallelGuessingTest, ParallelGuessesCannotPassTheLimitTogether) {
  std::atomic<int> not_found = 0, refused = 0;
  std::vector<std::thread> guessers;
  for (int i = 0; i < 60; ++i) {
    guessers.emplace_back([&, i] {
      std::string reply = raw_exchange(server_->port(), "GET /Lumvane?mode=get&code=guess" + std::to_string(i) +
                                                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      int status = status_of(reply);
      if (status == 404) ++not_found;
      if (status == 429) ++refused;
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(not_found, 30);
  EXPECT_EQ(refused, 30);
}

TEST_P(GuessingTest, PageAssetsBrowsersFetchAreNoFailedLookups) {
  for (int i = 0; i < 3; ++i) {
    for (const char* asset : {"/favicon.ico", "/robots.txt", "/apple-touch-icon.png"}) {
      // Nine misses on these asset paths would pass the limit of 3 if they counted. They must
      // leave it untouched.
      EXPECT_EQ(server_->client().Get(asset)->status, 404) << asset;
    }
  }
  EXPECT_EQ(receive("still-a-guess").status, 404) << "the limit is untouched";
  // These names are only exempt from counting. A share under such a code is still stored and its
  // page served.
  ASSERT_EQ(send_text("favicon.ico", "a share may still be named so").status, 200);
  auto page = server_->client().Get("/favicon.ico");
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("a share may still be named so"), std::string::npos);
}

TEST_P(GuessingTest, NearbySearchesAreLimitedPerClientInWholeMetres) {
  // One metre is 1 / 111,195 degrees of latitude. A share 5.4 m north must be reported as the
  // whole number 5.
  const double lat = 35.0, lon = 139.0, metre = 1.0 / 111'195.0;
  ASSERT_EQ(send_at("near", lat + 5.4 * metre, lon).status, 200);
  auto found = nearby(R"({"latitude":35.0,"longitude":139.0})");
  ASSERT_EQ(found.status, 200);
  ASSERT_EQ(found.json["count"], 1);
  EXPECT_TRUE(found.json["devices"][0]["distance"].is_number_integer()) << found.json;
  EXPECT_EQ(found.json["devices"][0]["distance"], 5);
  EXPECT_EQ(nearby(R"({"latitude":35.0,"longitude":139.0})").status, 200);
  EXPECT_EQ(nearby(R"({"latitude":35.0,"longitude":139.0})").status, 200);
  // This is the fourth nearby search, one past the limit of 3.
  auto refused = nearby(R"({"latitude":35.0,"longitude":139.0})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json["status"], "error");
  EXPECT_EQ(receive("near").status, 200) << "code lookups keep their own count";
}

TEST_P(ProxyTest, OnlyTheEntryTheProxyAppendedNamesTheClient) {
  auto client = server_->client();
  // A client's own X-Forwarded-For field comes first; the proxy's own comes last.
  for (int i = 0; i < 3; ++i) {
    // The client's own field changes on every pass while the last field stays the same. So passes
    // 1 and 2 share pass 0's count and are refused.
    httplib::Headers headers = {{"X-Forwarded-For", "10.9.8." + std::to_string(i)},
                                {"X-Forwarded-For", "203.0.113.9"}};
    auto answer = client.Get("/Lumvane?mode=get&code=miss", headers);
    EXPECT_EQ(answer->status, i == 0 ? 404 : 429) << i;
  }
  auto get = [&](const std::string& forwarded) {
    return client.Get("/Lumvane?mode=get&code=miss", {{"X-Forwarded-For", forwarded}})->status;
  };
  // IPv6 clients are one client per /64.
  EXPECT_EQ(get("2001:db8:1:2::1"), 404);
  EXPECT_EQ(get("2001:db8:1:2:ffff::9"), 429);
  EXPECT_EQ(get("2001:db8:1:3::1"), 404);
}

struct OriginTest : ServiceTest {
  std::vector<std::string> flags() const override { return {"--allow-origin", "https://friend.example"}; }
};

TEST_P(OriginTest, OnlyAllowedOriginsMayReadAnswers) {
  auto client = server_->client();
  struct Case {
    const char* origin;
    // The accepted origins are the app's two local origins, the one set by --allow-origin and the
    // server's own base URL. "null" and any other origin get no header.
    const char* allowed;  // the header's value, "" when absent
  } cases[] = {
      {"lumvane://localhost", "lumvane://localhost"},
      {"http://lumvane.localhost", "http://lumvane.localhost"},
      {"https://friend.example", "https://friend.example"},
      {"https://evil.example", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto answer = client.Get("/Lumvane?mode=get&code=none", {{"Origin", c.origin}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.allowed) << c.origin;
    // Vary must include Origin on every answer, whether or not that origin was allowed.
    EXPECT_NE(answer->get_header_value("Vary").find("Origin"), std::string::npos) << c.origin;
    // The preflight for the nearby POST route must follow the same rule as plain GETs.
    auto preflight = client.Options("/code/quick", {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), c.allowed) << c.origin;
  }
  auto own = client.Get("/lumvane.json", {{"Origin", server_->base_url()}});
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Origin"), server_->base_url()) << "the public address";
}

LUMVANE_ON_EVERY_STORE(SmallLimitsTest);
LUMVANE_ON_EVERY_STORE(GuessingTest);
LUMVANE_ON_EVERY_STORE(ProxyTest);
LUMVANE_ON_EVERY_STORE(CountLimitsTest);
LUMVANE_ON_EVERY_STORE(ParallelGuessingTest);
LUMVANE_ON_EVERY_STORE(OriginTest);

}  // namespace
}  // namespace lumvane::test
