// Size, count and guessing limits, and refused codes.
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

struct SmallLimitsTest : ServiceTest {
  std::vector<std::string> flags() const override {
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
    EXPECT_EQ(receive("limited").status, 404) << c.what;
  }
  auto fits = send("limited", Multipart().field("text", std::string(16, 't')).file("files", "1", "1").file("files", "2",
                                                                                                      std::string(60 * 1024, 'x')));
  EXPECT_EQ(fits.status, 200);
}

TEST_P(ServiceTest, UnusableCodesAreRefusedWith400) {
  std::string too_long(257, 'x');
  std::string japanese_257;
  for (int i = 0; i < 257; ++i) japanese_257 += "あ";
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
  std::vector<std::string> flags() const override {
    return {"--max-failed-lookups", "3", "--lookup-window", "2s"};
  }
};

TEST_P(GuessingTest, FailedLookupsFromOneAddressAreLimitedUntilTheWindowEnds) {
  ASSERT_EQ(send_text("real", "secret").status, 200);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(receive("real").status, 200) << "successful receives never count";
  for (const char* guess : {"guess1", "guess2"}) EXPECT_EQ(receive(guess).status, 404);
  EXPECT_EQ(server_->client().Get("/guess3")->status, 404) << "share pages count too";

  auto refused = server_->client().Get("/Lumvane?mode=get&code=real");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 2);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["status"], "error");
  EXPECT_EQ(server_->client().Get("/real")->status, 429);
  EXPECT_EQ(server_->client().Get("/real/files/0")->status, 429);
  EXPECT_EQ(send_text("another", "x").status, 429) << "sends probe codes too";
  EXPECT_EQ(nearby(R"({"latitude":1,"longitude":1})").status, 200) << "nearby search is not a lookup";

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(receive("real").status, 200);
}

TEST_P(GuessingTest, TakenCodesCountAsFailedLookups) {
  ASSERT_EQ(send_text("taken", "x").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_text("taken", "y").status, 409);
  EXPECT_EQ(send_text("free", "z").status, 429);
}

struct ProxyTest : ServiceTest {
  std::vector<std::string> flags() const override {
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

LUMVANE_ON_EVERY_STORE(SmallLimitsTest);
LUMVANE_ON_EVERY_STORE(GuessingTest);
LUMVANE_ON_EVERY_STORE(ProxyTest);

}  // namespace
}  // namespace lumvane::test
