// Pure helpers: settings syntax, code normalisation, distances, time text.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "clock_text.h"
#include "geo.h"
#include "options.h"
#include "rate_limiter.h"
#include "share_code.h"

namespace lumvane {
namespace {

TEST(Options, DurationsAndSizes) {
  EXPECT_EQ(parse_duration("90").count(), 90'000);
  EXPECT_EQ(parse_duration("10m").count(), 600'000);
  EXPECT_EQ(parse_duration("2h").count(), 7'200'000);
  EXPECT_EQ(parse_duration("250ms").count(), 250);
  EXPECT_EQ(parse_size("100MiB"), 100ull << 20);
  EXPECT_EQ(parse_size("64K"), 64ull << 10);
  EXPECT_EQ(parse_size("5MB"), 5'000'000ull);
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
  EXPECT_EQ(options.base_url(), "https://share.example.org");
  EXPECT_EQ(parse_options({"--data", "/d", "--listen", "[::1]:8787"}).base_url(), "http://[::1]:8787");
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
  for (const auto& c : cases) EXPECT_EQ(normalize_code(c.raw).code, c.code) << c.raw;
  std::string kana;
  for (int i = 0; i < 256; ++i) kana += "か";
  EXPECT_TRUE(normalize_code(kana).code);
  EXPECT_FALSE(normalize_code(kana + "か").code);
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
      double rad = bearing * M_PI / 180, d = 39.9 / 6'371'008.8;
      double lat = centre.latitude + d * std::cos(rad) * 180 / M_PI;
      double lon = centre.longitude + d * std::sin(rad) / std::cos(centre.latitude * M_PI / 180) * 180 / M_PI;
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      EXPECT_TRUE(lat >= box.min_latitude && lat <= box.max_latitude && lon >= box.min_longitude &&
                  lon <= box.max_longitude)
          << centre.latitude << "," << centre.longitude << " bearing " << bearing;
    }
  }
  EXPECT_EQ(parse_decimal("35.681236"), 35.681236);
  EXPECT_EQ(parse_decimal("-0.5"), -0.5);
  for (const char* bad : {"", "abc", "1,5", " 1", "1 ", "+1", "inf", "nan", "1e999"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}

TEST(ClockText, IsoTimesCarryTheOffset) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(iso8601_local(1'781'000'000'000), "2026-06-09T15:43:20+05:30");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(iso8601_local(1'781'000'000'000), "2026-06-09T07:43:20-02:30");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(iso8601_utc(1'781'000'000'999), "2026-06-09T10:13:20Z");
}

TEST(RateLimiter, RefusesAfterTheLimitUntilTheWindowEnds) {
  RateLimiter limiter(2, std::chrono::seconds(10));
  EXPECT_FALSE(limiter.retry_after("a", 0));
  limiter.record_failure("a", 0);
  EXPECT_FALSE(limiter.retry_after("a", 1000));
  limiter.record_failure("a", 1000);
  EXPECT_EQ(limiter.retry_after("a", 1000), 9);
  EXPECT_EQ(limiter.retry_after("a", 9'500), 1);
  EXPECT_FALSE(limiter.retry_after("b", 1000));
  EXPECT_FALSE(limiter.retry_after("a", 10'000));
  limiter.prune(10'000);
  limiter.record_failure("a", 10'000);
  EXPECT_FALSE(limiter.retry_after("a", 10'000));
}

}  // namespace
}  // namespace lumvane
