// Send, receive, nearby and manifest as the page uses them.
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "service_fixture.h"

namespace lumvane::test {
namespace {

// Each byte value 0 to 255 appears once, including NUL and the high bytes.
std::string all_bytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST_P(ServiceTest, SendThenReceiveKeepsTextsFilesAndTheirOrder) {
  // The text carries CRLF plus HTML and JSON special characters. The files are in an order that is
  // not alphabetical and include an empty file, a name with quotes (sent as %22 but expected back
  // with real quotes), a non-ASCII name and an empty name.
  auto form = Multipart()
                  .field("text", "line one\r\nline <two> & \"three\" \\ 'four'")
                  .field("latitude", "35.681236")
                  .field("longitude", "139.767125")
                  .file("files", "b-second.bin", all_bytes())
                  .file("files", "say \"hi\".txt", "")
                  .file("files", "報告書 2026.pdf", "pdf bytes")
                  .file("files", "", "no name");
  auto sent = send("abc", form);
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.json["status"], "ok");
  EXPECT_EQ(sent.json["code"], "abc");
  // Sizes are byte counts: "pdf bytes" is 9 and "no name" is 7.
  nlohmann::json expected_files = {{{"filename", "b-second.bin"}, {"size", 256}},
                                   {{"filename", "say \"hi\".txt"}, {"size", 0}},
                                   {{"filename", "報告書 2026.pdf"}, {"size", 9}},
                                   {{"filename", ""}, {"size", 7}}};
  EXPECT_EQ(sent.json["files"], expected_files);

  auto got = receive("abc");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json["status"], "ok");
  EXPECT_EQ(got.json["texts"], nlohmann::json({"line one\r\nline <two> & \"three\" \\ 'four'"}));
  ASSERT_EQ(got.json["files"].size(), 4u);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"b-second.bin", all_bytes()}, {"say \"hi\".txt", ""}, {"報告書 2026.pdf", "pdf bytes"}, {"", "no name"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got.json["files"][i]["filename"], expected[i].first);
    EXPECT_EQ(base64_decode(got.json["files"][i]["content"]), expected[i].second) << i;
  }
  EXPECT_EQ(got.json["expires_at"], sent.json["expires_at"]);
  EXPECT_FALSE(got.json.contains("latitude"));
  // The whole reply is searched as text, so the latitude must not appear under any key.
  EXPECT_EQ(got.json.dump().find("35.68"), std::string::npos) << "the position is never returned";
}

// Sizes around the ways a store may keep and read a file (with the share,
// whole, in pieces), with bytes that show any piece out of place.
TEST_P(ServiceTest, LargerFilesComeBackByteForByteByReceiveAndDownload) {
  // 16385, 1048576, 1048577 and 3145723 bytes, sent as one form.
  const std::size_t sizes[] = {(16 << 10) + 1, 1 << 20, (1 << 20) + 1, (3 << 20) - 5};
  auto content = [](std::size_t size) {
    std::string bytes(size, '\0');
    // 131 is odd, so neighbouring bytes always differ. The i / 4093 term shifts the pattern every
    // 4093 bytes, so two stretches taken from different offsets do not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return bytes;
  };
  Multipart form;
  // Each file is named after its size in decimal.
  for (std::size_t size : sizes) form.file("files", std::to_string(size), content(size));
  ASSERT_EQ(send("large", form).status, 200);

  auto got = receive("large");
  ASSERT_EQ(got.status, 200);
  ASSERT_EQ(got.json["files"].size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // Comparing with == inside EXPECT_TRUE avoids printing megabytes when the check fails.
    EXPECT_TRUE(base64_decode(got.json["files"][i]["content"]) == content(sizes[i])) << sizes[i];
    // Downloads are addressed by the file's index in the send order.
    auto download = server_->client().Get(("/large/files/" + std::to_string(i)).c_str());
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_TRUE(download->body == content(sizes[i])) << sizes[i];
  }
}

TEST_P(ServiceTest, ReceivingDoesNotDeleteAndBothArraysAreAlwaysPresent) {
  // An empty text field is stored as no text at all, yet both arrays are still returned empty,
  // never missing.
  ASSERT_EQ(send("empty", Multipart().field("text", "")).status, 200);
  // Three receives in a row must all find the share.
  for (int i = 0; i < 3; ++i) {
    auto got = receive("empty");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json["texts"], nlohmann::json::array());
    EXPECT_EQ(got.json["files"], nlohmann::json::array());
  }
}

TEST_P(ServiceTest, ExpiresAtIsIso8601WithOffsetAboutTtlAhead) {
  auto before = std::chrono::system_clock::now();
  auto sent = send_text("when", "x");
  ASSERT_EQ(sent.status, 200);
  std::string text = sent.json["expires_at"];
  // The pattern needs a numeric offset, so a trailing "Z" is refused.
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << text;
  std::tm parts{};
  // strptime reads only the first 19 characters. The offset in characters 19 to 24 is applied
  // separately.
  strptime(text.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  int sign = text[19] == '-' ? -1 : 1;
  long offset = sign * (std::stol(text.substr(20, 2)) * 3600 + std::stol(text.substr(23, 2)) * 60);
  // timegm reads the fields as if they were UTC, and the offset is then taken away. For example,
  // T09:00:00+09:00 reads as 09:00 UTC, minus 32400 s, giving 00:00 UTC.
  auto expires = std::chrono::system_clock::from_time_t(timegm(&parts) - offset);
  auto ahead = std::chrono::duration_cast<std::chrono::seconds>(expires - before).count();
  // About 600 s ahead, with one second of slack for truncation to whole seconds on either side.
  EXPECT_GE(ahead, 599);
  EXPECT_LE(ahead, 601);
}

TEST(ServiceTimeZone, ExpiresAtCarriesTheServersOffset) {
  TempDir data;
  // A separate server with TZ set, started outside the per-store fixture.
  ServerProcess server(data.path(), {}, {"TZ=Asia/Tokyo"});
  auto sent = to_answer(server.client().Post("/Lumvane?mode=send&code=tz", Multipart().field("text", "x").body(),
                                             Multipart().content_type().c_str()));
  ASSERT_EQ(sent.status, 200);
  EXPECT_TRUE(std::string(sent.json["expires_at"]).ends_with("+09:00")) << sent.json["expires_at"];
}

// Codes reach the service percent-encoded as the page encodes them.
TEST_P(ServiceTest, CodesAreTrimmedAndKeepEveryOtherCharacter) {
  struct Case {
    std::string sent_as, stored_as;
  } cases[] = {
      {"  spaced code \t", "spaced code"},
      {"\u3000全角スペース\u3000\n", "全角スペース"},
      {"a#b?c/d&e=f", "a#b?c/d&e=f"},
      {"quote\"apos'back\\slash", "quote\"apos'back\\slash"},
      {"plus+sign%20", "plus+sign%20"},
      {"日本語のコード", "日本語のコード"},
      {std::string(256, 'x'), std::string(256, 'x')},
  };
  for (const auto& c : cases) {
    auto sent = send_text(c.sent_as, "for " + c.stored_as);
    ASSERT_EQ(sent.status, 200) << c.sent_as;
    EXPECT_EQ(sent.json["code"], c.stored_as);
    // Spaces around the code are trimmed on receive as well.
    auto got = receive(" " + c.stored_as + " ");
    ASSERT_EQ(got.status, 200) << c.stored_as;
    EXPECT_EQ(got.json["texts"][0], "for " + c.stored_as);
  }
  // A prefix of a code does not match it.
  EXPECT_EQ(receive("spaced").status, 404);
  // "plus sign " trims to "plus sign", which differs from "plus+sign%20", so '+' is not read as a
  // space.
  EXPECT_EQ(receive("plus sign ").status, 404);
}

TEST_P(ServiceTest, LiveCodeIsNeitherOverwrittenNorExtended) {
  ASSERT_EQ(send_text("mine", "original").status, 200);
  auto again = send("mine", Multipart().field("text", "intruder").file("files", "x.txt", "x"));
  // A second send to a live code gets 409, and the share keeps its one text and no file.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json["status"], "error");
  EXPECT_TRUE(again.json["message"].is_string());
  auto got = receive("mine");
  EXPECT_EQ(got.json["texts"], nlohmann::json({"original"}));
  EXPECT_EQ(got.json["files"], nlohmann::json::array());
}

TEST_P(ServiceTest, UnknownCodeIsNotFound) {
  auto got = receive("nobody");
  EXPECT_EQ(got.status, 404);
  // A missing code answers "not_found", not "error".
  EXPECT_EQ(got.json["status"], "not_found");
  EXPECT_TRUE(got.json["message"].is_string());
}

// Offsets north of a base point: 1e-5 degrees of latitude is about 1.11 m.
TEST_P(ServiceTest, NearbyListsLiveSharesWithin40MetresNearestFirst) {
  // metre is one metre of latitude in degrees. A longitude offset is divided by cos(latitude)
  // because meridians meet towards the poles: at 35 degrees, 20 m east is about 24.4 m worth of
  // latitude degrees.
  const double lat = 35.0, lon = 139.0, metre = 1.0 / 111'195.0;
  ASSERT_EQ(send_at("far-39m", lat + 39 * metre, lon).status, 200);
  ASSERT_EQ(send_at("near-5m", lat - 5 * metre, lon).status, 200);
  ASSERT_EQ(send_at("east-20m", lat, lon + 20 * metre / std::cos(lat * M_PI / 180)).status, 200);
  // 41 m lies outside the radius, the point across the equator is far away, and the share with no
  // position never appears.
  ASSERT_EQ(send_at("out-41m", lat + 41 * metre, lon).status, 200);
  ASSERT_EQ(send_at("other-side", -lat, lon).status, 200);
  ASSERT_EQ(send_text("no-position", "x").status, 200);

  auto found = nearby(R"({"latitude":35.0,"longitude":139.0})");
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.json["count"], 3);
  ASSERT_EQ(found.json["devices"].size(), 3u);
  // Ordered nearest first.
  std::vector<std::pair<std::string, double>> expected = {{"near-5m", 5.0}, {"east-20m", 20.0}, {"far-39m", 39.0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& device = found.json["devices"][i];
    EXPECT_EQ(device["code"], expected[i].first);
    // Distances are rounded to one decimal, so 0.15 m covers both the rounding and the flat-offset
    // approximation.
    EXPECT_NEAR(device["distance"].get<double>(), expected[i].second, 0.15);
    double tenths = device["distance"].get<double>() * 10;
    EXPECT_NEAR(tenths, std::round(tenths), 1e-9) << "one decimal";
    EXPECT_EQ(device.size(), 2u) << "only code and distance, never the position";
  }

  auto empty = nearby(R"({"latitude":-10,"longitude":20})");
  // With nothing near, count is 0 and devices is an empty array, not missing.
  EXPECT_EQ(empty.json, nlohmann::json({{"count", 0}, {"devices", nlohmann::json::array()}}));
}

// Where an index of positions may cut the world into pieces: either side of
// the equator, the southern hemisphere, the antimeridian, a pole.
TEST_P(ServiceTest, NearbyFindsSharesAnywhereOnEarth) {
  const double metre = 1.0 / 111'195.0;
  struct Place {
    const char* code;
    double latitude, longitude;
  };
  // The equator share sits 10 m south, so a query 20 m north crosses the equator. The antimeridian
  // share is about 5.5 m west of 180 degrees, so the 40 m circle crosses that line. The pole share
  // is about 22 m from the pole, so the circle crosses the pole.
  const Place places[] = {{"equator", -10 * metre, 10.0},
                          {"south", -33.8568, 151.2153},
                          {"antimeridian", 10.0, 179.99995},
                          {"pole", 89.9998, 0}};
  for (const auto& place : places)
    ASSERT_EQ(send_at(place.code, place.latitude, place.longitude).status, 200) << place.code;
  for (const auto& place : places) {
    // 20 m north of the share.
    auto found =
        nearby(nlohmann::json({{"latitude", place.latitude + 20 * metre}, {"longitude", place.longitude}}).dump());
    ASSERT_EQ(found.status, 200) << place.code;
    ASSERT_EQ(found.json["count"], 1) << place.code;
    EXPECT_EQ(found.json["devices"][0]["code"], place.code);
    // Even here the rounded distance must be exactly 20.
    EXPECT_EQ(found.json["devices"][0]["distance"], 20) << place.code;
  }
}

TEST_P(ServiceTest, NearbyRefusesCoordinatesThatAreNotNumbersInRange) {
  // Each body fails in a different way: empty, not JSON, cut off, an array, missing fields,
  // strings, null, a latitude or longitude just out of range, and a number too large for a double.
  const char* bodies[] = {
      "",
      "not json",
      "{\"latitude\":35",
      "[35, 139]",
      "{}",
      R"({"latitude":35})",
      R"({"latitude":"35","longitude":"139"})",
      R"({"latitude":null,"longitude":139})",
      R"({"latitude":90.5,"longitude":0})",
      R"({"latitude":0,"longitude":-180.01})",
      R"({"latitude":1e999,"longitude":0})",
  };
  for (const char* body : bodies) {
    auto answer = nearby(body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.json["status"], "error") << body;
  }
  // The limits themselves, -90 and 180, are accepted.
  EXPECT_EQ(nearby(R"({"latitude":-90,"longitude":180})").status, 200);
}

TEST_P(ServiceTest, SendRefusesAPositionThatIsNotNumbersInRange) {
  // Positions that are not plain decimal numbers in range: text, empty, beyond 90 or 180, NaN, a
  // trailing space and hexadecimal.
  std::pair<const char*, const char*> positions[] = {{"abc", "139"}, {"35", ""}, {"91", "0"}, {"0", "181"},
                                                     {"NaN", "0"},   {"35 ", "1"}, {"0x10", "1"}};
  for (auto [latitude, longitude] : positions) {
    auto answer = send("pos", Multipart().field("text", "t").field("latitude", latitude).field("longitude", longitude));
    EXPECT_EQ(answer.status, 400) << latitude << "," << longitude;
  }
  // A latitude without a longitude is refused too.
  EXPECT_EQ(send("pos", Multipart().field("text", "t").field("latitude", "35")).status, 400);
  EXPECT_EQ(receive("pos").status, 404) << "a refused send stores nothing";
  // A valid southern, eastern position is accepted on the same code, which none of the refused
  // sends took.
  EXPECT_EQ(send("pos", Multipart().field("text", "t").field("latitude", "-33.8688").field("longitude", "151.2093")).status, 200);
}

struct ManifestTest : ServiceTest {
  // Extra server flags for this fixture. The manifest maps --latest-version to wver,
  // --download-url to wlink and --shortcut-url to link.
  std::vector<std::string> flags() const override {
    return {"--latest-version", "1.9.2", "--download-url", "https://example.org/get", "--shortcut-url",
            "https://example.org/shortcut"};
  }
};

TEST_P(ManifestTest, ManifestComesFromTheCommandLine) {
  auto answer = to_answer(server_->client().Get("/lumvane.json"));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json, nlohmann::json({{"wver", "1.9.2"},
                                         {"wlink", "https://example.org/get"},
                                         {"link", "https://example.org/shortcut"}}));
}

TEST_P(ServiceTest, EveryAnswerAllowsCrossOriginReading) {
  auto client = server_->client();
  httplib::Headers origin = {{"Origin", "lumvane://localhost"}};
  // The answers cover the manifest, an unknown code, bad nearby JSON, an empty code, DELETE, the
  // root page and the script. Each one must echo the request's Origin.
  std::vector<httplib::Result> results;
  results.push_back(client.Get("/lumvane.json", origin));
  results.push_back(client.Get("/Lumvane?mode=get&code=none", origin));
  results.push_back(client.Post("/code/quick", origin, "{", "application/json"));
  results.push_back(client.Post("/Lumvane?mode=send&code=", origin, "", "text/plain"));
  results.push_back(client.Delete("/Lumvane", origin));
  results.push_back(client.Get("/", origin));
  results.push_back(client.Get("/ajax/libs/qrcodejs/1.0.0/qrcode.min.js", origin));
  for (auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "lumvane://localhost") << result->status;
  }

  // The preflight asks for "content-type" in lower case, and the allowed headers must name
  // Content-Type.
  httplib::Headers preflight = {{"Origin", "http://lumvane.localhost:1234"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "content-type"}};
  for (const char* path : {"/code/quick", "/Lumvane?mode=send&code=x"}) {
    auto answer = client.Options(path, preflight);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://lumvane.localhost:1234");
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
  }
}

TEST_P(ServiceTest, QrScriptIsThePackagedFileByteForByte) {
  std::ifstream file(LUMVANE_QR_SCRIPT_FILE, std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A missing or empty file would make the comparison meaningless, so a real script is required
  // first.
  ASSERT_GT(expected.size(), 1000u);
  auto answer = server_->client().Get("/ajax/libs/qrcodejs/1.0.0/qrcode.min.js");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, expected);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/javascript");
  // This request carries no Origin header, and the script is answered with "*".
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "*");
}

// The code appears in query strings and also as a bare path, which answers 200.
TEST_P(ServiceTest, LogNamesRequestsButNeverTheCode) {
  const std::string code = "SecretCode42";
  ASSERT_EQ(send_text(code, "x").status, 200);
  ASSERT_EQ(receive(code).status, 200);
  ASSERT_EQ(server_->client().Get(("/" + code).c_str())->status, 200);
  // Stopping first lets the reader thread take all of the output before the log is read.
  server_->stop();
  std::string log = server_->log();
  EXPECT_NE(log.find("POST /Lumvane?mode=send"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /Lumvane?mode=get"), std::string::npos) << log;
  EXPECT_EQ(log.find(code), std::string::npos) << log;
}

LUMVANE_ON_EVERY_STORE(ServiceTest);
LUMVANE_ON_EVERY_STORE(ManifestTest);

}  // namespace
}  // namespace lumvane::test
