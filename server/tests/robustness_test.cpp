// Malformed, cut-off and oversized requests: clear JSON errors, nothing
// stored, and the service keeps serving.
#include "service_fixture.h"

namespace lumvane::test {
namespace {

// The declared length is passed separately from the body, so a request can promise more bytes than
// it sends.
std::string post_send(const std::string& code, const std::string& content_type, const std::string& body,
                      std::size_t declared_length) {
  return "POST /Lumvane?mode=send&code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(declared_length) + "\r\n\r\n" + body;
}

// Parsing with exceptions off turns a reply with no head end, or a non-JSON body, into a discarded
// value instead of throwing.
nlohmann::json body_of(const std::string& reply) {
  auto start = reply.find("\r\n\r\n");
  return nlohmann::json::parse(start == std::string::npos ? "" : reply.substr(start + 4), nullptr, false);
}

class RobustnessTest : public ServiceTest {
 protected:
  // Skipped tests started no server, so there is nothing to check.
  void TearDown() override {
    if (IsSkipped()) return;
    // Whatever came before, the service still answers.
    ASSERT_EQ(send_text("after", "still serving").status, 200);
    EXPECT_EQ(receive("after").json["texts"][0], "still serving");
  }
};

// All cases reuse the code "broken". Each one must answer 400 with a JSON error and leave receive
// at 404, so none of them stores anything.
TEST_P(RobustnessTest, BrokenMultipartIsRefusedAndStoresNothing) {
  const std::string type = "multipart/form-data; boundary=XyZ";
  const std::string good_part = "--XyZ\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n";
  struct Case {
    const char* what;
    std::string content_type, body;
  } cases[] = {
      {"no closing boundary", type, good_part + "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; "
                                                "filename=\"a\"\r\n\r\nabc"},
      {"garbage instead of parts", type, "this is not multipart at all"},
      {"part without headers end", type, "--XyZ\r\nContent-Disposition: form-data; name=\"text\""},
      {"boundary missing from the type", "multipart/form-data", good_part + "--XyZ--\r\n"},
      {"not multipart", "application/x-www-form-urlencoded", "text=hello"},
      {"no body type", "text/plain", "hello"},
  };
  for (const auto& c : cases) {
    std::string reply = raw_exchange(server_->port(), post_send("broken", c.content_type, c.body, c.body.size()));
    EXPECT_EQ(status_of(reply), 400) << c.what << "\n" << reply;
    EXPECT_EQ(body_of(reply)["status"], "error") << c.what;
    EXPECT_EQ(receive("broken").status, 404) << c.what;
  }
}

TEST_P(RobustnessTest, ASendWhoseConnectionDropsStoresNothing) {
  // A 256 KiB file makes the body far longer than what is actually sent.
  auto form = Multipart().field("text", "half").file("files", "big.bin", std::string(256 * 1024, 'z'));
  std::string body = form.body();
  // Only half the body is sent, while Content-Length declares all of it. The socket is then closed
  // without reading an answer.
  std::string request = post_send("dropped", form.content_type(), body.substr(0, body.size() / 2), body.size());
  raw_exchange(server_->port(), request, /*close_after_send=*/true);
  // The cut-off send must not leave a share behind, and the code stays free.
  EXPECT_EQ(receive("dropped").status, 404);
  // A later whole send on the same code succeeds, so the dropped attempt did not reserve it.
  EXPECT_EQ(send_text("dropped", "whole").status, 200);
}

TEST_P(RobustnessTest, HugeOrBrokenRequestHeadsGetJsonErrors) {
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a 100 KB header", "GET /lumvane.json HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100'000, 'h') +
                              "\r\nConnection: close\r\n\r\n"},
      {"a 20 KB address", "GET /Lumvane?mode=get&code=" + std::string(20'000, 'c') +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
      {"no request line", "\r\n\r\n"},
      {"a request line of garbage", "HELLO\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string reply = raw_exchange(server_->port(), c.request);
    int status = status_of(reply);
    // Any 4xx is accepted, and only the first 300 bytes are printed, because the request can be
    // 100 KB.
    EXPECT_GE(status, 400) << c.what << "\n" << reply.substr(0, 300);
    EXPECT_LT(status, 500) << c.what;
    EXPECT_EQ(body_of(reply)["status"], "error") << c.what;
  }
}

TEST_P(RobustnessTest, WrongMethodsAndModesGetJsonErrors) {
  // Every request runs while the array is built, before any check.
  auto client = server_->client();
  struct Case {
    const char* what;
    httplib::Result result;
    int status;
  } cases[] = {
      {"GET with mode=send", client.Get("/Lumvane?mode=send&code=x"), 405},
      {"POST with mode=get", client.Post("/Lumvane?mode=get&code=x", "", "text/plain"), 405},
      {"unknown mode", client.Get("/Lumvane?mode=delete&code=x"), 400},
      {"GET on the nearby search", client.Get("/code/quick"), 405},
      {"POST to the manifest", client.Post("/lumvane.json", "{}", "application/json"), 405},
      {"PUT", client.Put("/Lumvane?mode=send&code=x", "", "text/plain"), 405},
      {"DELETE", client.Delete("/Lumvane?mode=get&code=x"), 405},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.result) << c.what;
    EXPECT_EQ(c.result->status, c.status) << c.what;
    EXPECT_EQ(c.result->get_header_value("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(nlohmann::json::parse(c.result->body, nullptr, false)["status"], "error") << c.what;
  }
}

TEST_P(RobustnessTest, LongPathsAreRefusedAsCodesWithoutHarm) {
  // Near the request-line limit: long enough to strain the path patterns.
  std::string repeated;
  // 800 copies of the 9-byte "a/files/1" give a 7201-byte path shaped like a file download. The
  // other path is 8101 bytes. Both must be answered 400 as bad codes.
  for (int i = 0; i < 800; ++i) repeated += "a/files/1";
  for (const std::string& path : {"/" + std::string(8100, 'a'), "/" + repeated}) {
    auto answer = server_->client().Get(path.c_str());
    ASSERT_TRUE(answer) << path.size();
    EXPECT_EQ(answer->status, 400) << path.size();
  }
}

TEST_P(RobustnessTest, TextAndFileNamesMustBeUtf8) {
  // 0xff and 0xfe never appear in UTF-8, and 0xc3 followed by '(' is a lead byte with no
  // continuation byte. Both the text and the filename are refused, and nothing is stored.
  EXPECT_EQ(send("bytes", Multipart().field("text", "bad \xff\xfe")).status, 400);
  EXPECT_EQ(send("bytes", Multipart().file("files", "bad\xc3(.txt", "x")).status, 400);
  EXPECT_EQ(receive("bytes").status, 404);
}

LUMVANE_ON_EVERY_STORE(RobustnessTest);

}  // namespace
}  // namespace lumvane::test
