// read_file's answer: the table-driven encoder against building the same JSON
// with nlohmann::json. Reports output bytes per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "byte_array_json.h"

namespace {

std::vector<unsigned char> sample(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

void BM_StreamingEncoder(benchmark::State& state) {
  const auto bytes = sample(static_cast<std::size_t>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    auto json = lumvane::byte_array_json(bytes);
    out += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out));
}

void BM_NlohmannJson(benchmark::State& state) {
  const auto bytes = sample(static_cast<std::size_t>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    nlohmann::json array = nlohmann::json::array();
    for (const unsigned char b : bytes) array.push_back(b);
    auto json = array.dump();
    out += json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out));
}

BENCHMARK(BM_StreamingEncoder)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
