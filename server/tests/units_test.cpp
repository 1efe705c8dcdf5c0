// Pure helpers: settings syntax, code normalisation, distances, JSON quoting,
// time text, the temporary file an upload is kept from, and the request
// log's batches.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "batched_log.h"
#include "client_address.h"
#include "clock_text.h"
#include "geo.h"
#include "log_line.h"
#include "options.h"
#include "origin_policy.h"
#include "page_text.h"
#include "process_limiter.h"
#include "server_process.h"
#include "share_code.h"
#include "share_json_stream.h"
#include "temp_file.h"
#include "url_text.h"

namespace lumvane {
namespace {

// A bare number is seconds, so "90" is 90 000 ms; K and MiB are binary multiples, 64K being 65 536
// bytes, while MB is decimal.
TEST(Options, DurationsAndSizes) {
  EXPECT_EQ(parse_duration("90").count(), 90'000);
  EXPECT_EQ(parse_duration("10m").count(), 600'000);
  EXPECT_EQ(parse_duration("2h").count(), 7'200'000);
  EXPECT_EQ(parse_duration("250ms").count(), 250);
  EXPECT_EQ(parse_size("100MiB"), 100ull << 20);
  EXPECT_EQ(parse_size("64K"), 64ull << 10);
  EXPECT_EQ(parse_size("5MB"), 5'000'000ull);
  // Empty text, a unit alone, inner spaces, a sign and a fraction must throw, as must "1TiB" for
  // sizes.
  for (const char* bad : {"", "m", "10 m", "-1s", "1.5m", "10x"}) {
    EXPECT_THROW(parse_duration(bad), std::invalid_argument) << bad;
  }
  for (const char* bad : {"", "MiB", "1TiB", "-5"}) EXPECT_THROW(parse_size(bad), std::invalid_argument) << bad;
}

TEST(Options, CommandLine) {
  auto options = parse_options({"--listen", "0.0.0.0:9000", "--data", "/tmp/x", "--ttl", "5m", "--public-url",
                                "https://share.example.org/", "--max-upload", "1GB"});
  EXPECT_EQ(options.listen_host, "0.0.0.0");
  EXPECT_EQ(options.listen_port, 9000);
  EXPECT_EQ(options.ttl.count(), 300'000);
  // base_url loses the trailing slash; without --public-url it comes from the listen address, IPv6
  // brackets kept.
  EXPECT_EQ(options.base_url(), "https://share.example.org");
  EXPECT_EQ(parse_options({"--data", "/d", "--listen", "[::1]:8787"}).base_url(), "http://[::1]:8787");
  // Each must throw: no port, port 70000, zero ttl, unknown flag, flag without value, a 2GiB
  // upload limit, zero threads.
  std::vector<std::vector<std::string>> bad = {
      {"--listen", "nohost"}, {"--listen", "h:70000"}, {"--ttl", "0"}, {"--bogus", "1"}, {"--ttl"},
      {"--max-upload", "2GiB"}, {"--threads", "0"}};
  for (const auto& args : bad) EXPECT_THROW(parse_options(args), std::invalid_argument) << args[0];
}

TEST(ShareCode, TrimsLikeABrowserAndCountsCharacters) {
  struct Case {
    std::string raw;
    std::optional<std::string> code;
  } cases[] = {
      {"abc", "abc"},
      {" \t\r\n abc \u00a0", "abc"},
      {"\u3000コード\u3000", "コード"},
      {"\ufeffa b\u2028", "a b"},
      {"", std::nullopt},
      {" \u3000\n", std::nullopt},
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::nullopt},
      {"\xff", std::nullopt},
      {"\xc0\xaf", std::nullopt},          // overlong "/"
      {"\xed\xa0\x80", std::nullopt},      // a lone surrogate
  };
  // Whitespace a browser trims, no-break, ideographic, BOM and line separator among it, leaves
  // both ends; empty, over-long or malformed UTF-8 input gives no code.
  for (const auto& c : cases) EXPECT_EQ(normalize_code(c.raw).code, c.code) << c.raw;
  std::string kana;
  // か is three bytes in UTF-8, so 256 of them make 768 bytes yet pass while 257 fail: characters
  // are counted, not bytes.
  for (int i = 0; i < 256; ++i) kana += "か";
  EXPECT_TRUE(normalize_code(kana).code);
  EXPECT_FALSE(normalize_code(kana + "か").code);
  // Only the character count survives redaction, 6 here.
  EXPECT_EQ(redact_code("秘密のコード"), "<code:6>");
}

TEST(Geo, DistancesAndSearchBox) {
  // One degree of latitude along a meridian: about 111.2 km.
  EXPECT_NEAR(distance_metres({0, 0}, {1, 0}), 111'195, 1);
  EXPECT_NEAR(distance_metres({35, 139}, {35, 139}), 0, 1e-9);
  // Tokyo Station to Shinjuku Station: about 6.2 km.
  EXPECT_NEAR(distance_metres({35.681236, 139.767125}, {35.690921, 139.700258}), 6'150, 100);
  for (GeoPoint centre : {GeoPoint{35, 139}, GeoPoint{-60, 179.99995}, GeoPoint{89.9995, 0}, GeoPoint{-89.95, -179.9}}) {
    GeoBox box = bounding_box(centre, 40);
    // Points 40 m away in each direction lie inside the box.
    for (double bearing = 0; bearing < 360; bearing += 45) {
      // 39.9 m, just inside the 40 m radius, as an angle on a sphere of radius 6 371 008.8 m,
      // which makes one degree about 111 195 m.
      double rad = bearing * M_PI / 180, d = 39.9 / 6'371'008.8;
      double lat = centre.latitude + d * std::cos(rad) * 180 / M_PI;
      double lon = centre.longitude + d * std::sin(rad) / std::cos(centre.latitude * M_PI / 180) * 180 / M_PI;
      // From 179.99995 at latitude -60 an eastward point reaches about 180.0007 and is wrapped to
      // about -179.9993.
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      EXPECT_TRUE(lat >= box.min_latitude && lat <= box.max_latitude && lon >= box.min_longitude &&
                  lon <= box.max_longitude)
          << centre.latitude << "," << centre.longitude << " bearing " << bearing;
    }
  }
  EXPECT_EQ(parse_decimal("35.681236"), 35.681236);
  EXPECT_EQ(parse_decimal("-0.5"), -0.5);
  // A plus sign, surrounding spaces, a comma, infinity, NaN and a value overflowing a double all
  // give nothing.
  for (const char* bad : {"", "abc", "1,5", " 1", "1 ", "+1", "inf", "nan", "1e999"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}

TEST(JsonString, AnyTextBecomesOneJsonStringThatReadsBack) {
  struct Case {
    std::string text, read_back;
  };
  // Each case pairs input with what a parser must read back; the NUL case passes its length, 9, so
  // the byte is kept.
  for (const auto& [text, read_back] : std::vector<Case>{
           {"plain-code 42", "plain-code 42"},
           {"", ""},
           {"say \"hi\"", "say \"hi\""},
           {"back\\slash", "back\\slash"},
           {"line\nbreak\ttab", "line\nbreak\ttab"},
           {std::string("nul\0and\x7f", 9), std::string("nul\0and\x7f", 9)},
           {"日本語のコード", "日本語のコード"},
           {"bad \xff\xfe utf-8", "bad \uFFFD\uFFFD utf-8"},  // replaced, never thrown
       }) {
    std::string written = json_string(text);
    auto parsed = nlohmann::json::parse(written, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << written;
    EXPECT_EQ(parsed.get<std::string>(), read_back) << written;
  }
}

TEST(ClockText, IsoTimesCarryTheOffset) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // 1 781 000 000 000 ms is 10:13:20 UTC; Kolkata adds 5:30 for 15:43:20 and St. John's subtracts
  // 2:30 for 07:43:20.
  EXPECT_EQ(iso8601_local(1'781'000'000'000), "2026-06-09T15:43:20+05:30");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(iso8601_local(1'781'000'000'000), "2026-06-09T07:43:20-02:30");
  unsetenv("TZ");
  tzset();
  // The 999 ms are dropped, not rounded: whole seconds only.
  EXPECT_EQ(iso8601_utc(1'781'000'000'999), "2026-06-09T10:13:20Z");
}

TEST(ProcessLimiter, RefusesAfterTheLimitUntilTheWindowEnds) {
  // Two calls per key per 10 s window from the first call; refusals give the seconds left, rounded
  // up: 9 at 1000 ms, 1 at 9500 ms.
  ProcessLimiter limiter(2, std::chrono::seconds(10));
  EXPECT_FALSE(limiter.acquire("a", 0));
  EXPECT_FALSE(limiter.acquire("a", 1000));
  EXPECT_EQ(limiter.acquire("a", 1000), 9);
  EXPECT_EQ(limiter.acquire("a", 9'500), 1);
  EXPECT_FALSE(limiter.acquire("b", 1000));
  EXPECT_FALSE(limiter.acquire("a", 10'000)) << "a new window";
  // Pruning keeps the window begun at 10 000 ms: the next call is allowed, the third refused with
  // 10.
  limiter.prune(10'000);
  EXPECT_FALSE(limiter.acquire("a", 10'000));
  EXPECT_EQ(limiter.acquire("a", 10'000), 10);
}

TEST(ProcessLimiter, ReleaseGivesAFailureBack) {
  ProcessLimiter limiter(1, std::chrono::seconds(10));
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(limiter.acquire("a", 0)) << "found lookups never count";
    // Release right after a successful acquire takes that call back, so five pairs still leave one
    // allowed call under a limit of one.
    limiter.release("a", 0);
  }
  EXPECT_FALSE(limiter.acquire("a", 0));
  EXPECT_TRUE(limiter.acquire("a", 0));
  limiter.release("a", 20'000);  // after its window: nothing to give back
  EXPECT_FALSE(limiter.acquire("a", 20'000));
}

TEST(ClientAddress, OnlyTheEntryTheProxyAppendedCounts) {
  struct Case {
    const char* peer;
    const char* forwarded;
    bool trusted;
    const char* address;
  } cases[] = {
      {"127.0.0.1", "203.0.113.7", false, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7", true, "203.0.113.7"},
      {"127.0.0.1", "1.2.3.4, 203.0.113.7", true, "203.0.113.7"},
      {"127.0.0.1", "1.2.3.4,203.0.113.7 ", true, "203.0.113.7"},
      {"127.0.0.1", "", true, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7, forged\nline", true, "unknown"},
      {"127.0.0.1", "2001:DB8::1", true, "2001:db8::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_address(c.peer, c.forwarded, c.trusted), c.address) << c.forwarded;
  }
}

TEST(ClientAddress, IPv6ClientsCountByTheirSlash64) {
  // Addresses within one /64 share a key; IPv4-mapped IPv6 keys as the plain IPv4 address.
  EXPECT_EQ(limiter_key("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(limiter_key("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
  EXPECT_EQ(limiter_key("2001:db8:1:2::1"), limiter_key("2001:db8:1:2:ffff::9"));
  EXPECT_NE(limiter_key("2001:db8:1:2::1"), limiter_key("2001:db8:1:3::1"));
  EXPECT_EQ(limiter_key("::ffff:192.0.2.5"), "192.0.2.5");
  EXPECT_EQ(limiter_key("unknown"), "unknown");
}

TEST(OriginPolicy, OnlyTheApplicationThePublicAddressAndChosenOriginsMayRead) {
  OriginPolicy policy("https://share.example.org/base", {"https://friend.example"});
  for (const char* allowed : {"lumvane://localhost", "http://lumvane.localhost", "http://lumvane.localhost:8080",
                              "https://share.example.org", "https://friend.example"}) {
    EXPECT_TRUE(policy.allows(allowed)) << allowed;
  }
  // Matching is exact: a longer host, a non-numeric port and http for the https public host are
  // refused.
  for (const char* refused : {"", "null", "https://evil.example", "http://lumvane.localhost.evil.example",
                              "http://lumvane.localhost:80x", "lumvane://localhost.evil", "https://share.example.org.evil",
                              "http://share.example.org"}) {
    EXPECT_FALSE(policy.allows(refused)) << refused;
  }
  EXPECT_TRUE(OriginPolicy("http://127.0.0.1:8787", {"*"}).allows("https://anyone.example"));
}

TEST(UrlText, DecodingAndEncoding) {
  // With plus-as-space on, + is a space and %2B a plus; the malformed %zz and truncated %4 stay as
  // text.
  EXPECT_EQ(percent_decode("a%20b+c%2B%zz%4", true), "a b c+%zz%4");
  EXPECT_EQ(percent_decode("a+b%2f", false), "a+b/");
  // Empty pairs and pairs with an empty name are dropped; a name without = gets an empty value.
  EXPECT_EQ(parse_query("mode=get&code=a+b%26c&&=x&flag"),
            (QueryParams{{"mode", "get"}, {"code", "a b&c"}, {"flag", ""}}));
  EXPECT_EQ(percent_encode_component("a b'()*~"), "a%20b'()*~");
  // RFC 5987 attr-char: the apostrophe ends the charset part, so it and ( ) * must be encoded.
  EXPECT_EQ(rfc5987_encode("it's (1)*.txt"), "it%27s%20%281%29%2A.txt");
  EXPECT_EQ(rfc5987_encode("!#$&+-.^_`|~aZ9"), "!#$&+-.^_`|~aZ9");
  EXPECT_EQ(rfc5987_encode("日"), "%E6%97%A5");
}

TEST(LogField, NoFieldCanEndTheLineOrPassForAnother) {
  EXPECT_EQ(log_field("/Lumvane?mode=get"), "/Lumvane?mode=get");
  // Space, control bytes, quote, backslash, DEL and bytes above 0x7f become \xNN, so a field stays
  // one token on one line; empty becomes -.
  EXPECT_EQ(log_field("a\nb c"), "a\\x0ab\\x20c");
  EXPECT_EQ(log_field("\r\"\\\x7f\xe3"), "\\x0d\\x22\\x5c\\x7f\\xe3");
  EXPECT_EQ(log_field(""), "-");
}

TEST(PageText, JapaneseUnlessEnglishComesFirst) {
  struct Case {
    const char* accept_language;
    const char* lang;
  } cases[] = {
      {"", "ja"},
      {"ja", "ja"},
      {"en-US,en;q=0.9", "en"},
      {"ja-JP,ja;q=0.9,en;q=0.8", "ja"},
      {"en;q=0.5, ja;q=0.8", "ja"},
      {"fr-FR, en-GB;q=0.7, ja;q=0.3", "en"},
      {"fr, de", "ja"},
      {"EN", "en"},
      {"english", "ja"},
      {"en;q=0", "ja"},
  };
  for (const auto& c : cases) EXPECT_STREQ(page_text_for(c.accept_language).lang, c.lang) << c.accept_language;
}

// An upload's files are kept under one name: linked where the folder is on
// the same file system, copied where it is not (/dev/shm is tmpfs here).
TEST(TempFile, KeptUnderANameWithAllItsFilesLinkedOrCopied) {
  test::TempDir work;
  const std::filesystem::path elsewhere = "/dev/shm";
  for (const auto& folder : {work.path(), elsewhere}) {
    SCOPED_TRACE(folder);
    if (!std::filesystem::is_directory(folder)) continue;
    // The temporary file stays in work, so the /dev/shm pass keeps it across file systems.
    TempFile first(work.path());
    first.append("first");
    auto second = first.next();
    second->append("second");
    // next continues after first's 5 bytes; keep_as writes both parts as one file.
    EXPECT_EQ(second->offset(), 5u);
    auto kept = folder / ("kept-" + std::to_string(::getpid()));
    first.keep_as(kept);
    std::ifstream file(kept, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), "firstsecond");
    EXPECT_THROW(first.keep_as(kept), std::system_error) << "an existing name is never replaced";
    std::filesystem::remove(kept);
  }
}

TEST(BatchedLog, WritesALineSoonAndEveryLineInOrderByTheEnd) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto written = [out] {
    struct stat info {};
    fstat(fileno(out), &info);
    return info.st_size;
  };
  std::string expected = "first\n";
  {
    // Leaving the block ends the log, which must write out every remaining line.
    BatchedLog log(out);
    log.append("first\n");
    // A lone line goes out after its interval, with no more lines to push it.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (written() == 0 && std::chrono::steady_clock::now() < give_up) usleep(10000);
    EXPECT_EQ(written(), 6);
    // Many batches' worth, the last of them still waiting when the log ends.
    for (int i = 0; i < 20000; ++i) {
      std::string line = "line " + std::to_string(i) + "\n";
      log.append(line);
      expected += line;
    }
  }
  std::string text(static_cast<std::size_t>(written()), '\0');
  // pread at offset 0 reads the file whatever the stream's position.
  ASSERT_EQ(pread(fileno(out), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(text, expected);
  std::fclose(out);
}

}  // namespace
}  // namespace lumvane
