// The storage side of a nearby search, without the network: SqliteStore's
// nearby() among 10,000 live shares (25 within the radius, as seed.mjs
// spreads them), and the quoting of codes for its answer.
//   build/server/lumvane_store_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>

#include "clock_text.h"
#include "share_json_stream.h"
#include "sqlite_store.h"

namespace lumvane {
namespace {

// Every share is placed around this point, and each query searches from it.
constexpr GeoPoint kCentre{35.681236, 139.767125};
// Degrees per metre, taking one degree as 111195 metres. East-west offsets are also divided by the
// cosine of the latitude, so both directions measure in metres.
constexpr double kMetre = 1 / 111195.0;

class SeededStore {
 public:
  // The folder name carries the process id, so runs at the same time keep separate databases. The
  // folder must exist before the store opens a file in it.
  SeededStore() : folder_(std::filesystem::temp_directory_path() / ("lumvane-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    store_.emplace(folder_ / "lumvane.db", StoreLimits{});
    // The fixed seed gives the same layout on every run.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    std::int64_t now = now_millis();
    for (int k = 0; k < 10000; ++k) {
      // The first 25 shares fall within 35 metres of the centre and the other 9,975 between 40 and
      // 2,040 metres, so a 40-metre search finds the 25.
      double radius = k < 25 ? 35 * unit(random) : 40 + 2000 * unit(random);
      double angle = 2 * std::numbers::pi * unit(random);
      NewShare share;
      share.code = "device-" + std::to_string(k);
      share.texts = {"share " + std::to_string(k)};
      share.position = GeoPoint{kCentre.latitude + radius * std::cos(angle) * kMetre,
                                kCentre.longitude + radius * std::sin(angle) * kMetre /
                                                        std::cos(kCentre.latitude * std::numbers::pi / 180)};
      share.sender = "bench";
      // Each share stays live for an hour, 3,600,000 ms past the seeding time.
      store_->put(share, now, now + 3'600'000);
    }
  }
  ~SeededStore() {
    // Closing the store first lets the folder and its database be removed.
    store_.reset();
    std::filesystem::remove_all(folder_);
  }
  SqliteStore& store() { return *store_; }

 private:
  std::filesystem::path folder_;
  std::optional<SqliteStore> store_;
};

void BM_SqliteNearby(benchmark::State& state) {
  // Static, so the 10,000 shares are seeded once, before the first timed loop, and removed when
  // the program exits.
  static SeededStore seeded;
  std::size_t found = 0;
  for (auto _ : state) {
    auto shares = seeded.store().nearby(kCentre, 40, now_millis(), 100);
    found = shares.size();
    benchmark::DoNotOptimize(shares);
  }
  // How many shares the last query returned, so a run shows whether it found the 25 seeded nearby.
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SqliteNearby);

void BM_JsonStringOfACode(benchmark::State& state) {
  std::string code = "device-1234";
  for (auto _ : state) benchmark::DoNotOptimize(json_string(code));
}
BENCHMARK(BM_JsonStringOfACode);

}  // namespace
}  // namespace lumvane

BENCHMARK_MAIN();
