// Reading and writing a 256 x 256 zone with a few hundred placements, in both layouts, beside
// simdjson's parse of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>

#include "core/json.hpp"
#include "world/zone/zone.hpp"

namespace {

using namespace kestrove;

zone::ZoneDefinition make_zone() {
  zone::ZoneDefinition z;
  z.id = "bench_zone";
  z.tile_size = 2.0f;
  z.player_asset = "models/rocks/stone_rock.glb";
  const char* types[] = {"grass", "dirt-path", "stone", "water"};
  for (int i = 0; i < 4; ++i) z.tile_types[types[i]] = zone::ZoneTileType{{0.1f * i, 0.34f, 0.18f, 1.0f}, i != 3};
  std::mt19937 rng(42);
  z.tiles.assign(256, std::vector<std::string>(256));
  for (auto& row : z.tiles)
    for (auto& cell : row) cell = types[rng() % 4];
  for (int i = 0; i < 300; ++i) {
    zone::ZoneAssetPlacement p;
    p.path = i % 2 ? "models/trees/old_oak.glb" : "models/rocks/stone_rock.glb";
    p.tile_x = rng() % 256;
    p.tile_y = rng() % 256;
    p.offset = {0.25f, 0.0f, -0.125f};
    p.scale = {1.0f, 1.5f, 1.0f};
    p.rotation_degrees = static_cast<float>(rng() % 3600) / 10.0f;
    if (i % 10 == 0) p.display_name = "Old oak";
    z.assets.push_back(p);
  }
  return z;
}

std::string write(const zone::ZoneDefinition& z, json::Layout layout) {
  json::Writer w(layout);
  z.serialize(w);
  return w.take();
}

const zone::ZoneDefinition& bench_zone() {
  static const zone::ZoneDefinition z = make_zone();
  return z;
}

double seconds_per_parse_simdjson(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  // Warm up and size the parser once, then time a fixed number of parses.
  (void)parser.parse(padded);
  const int runs = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_SimdjsonParse(benchmark::State& state) {
  const auto layout = state.range(0) ? json::Layout::Pretty : json::Layout::Compact;
  const std::string text = write(bench_zone(), layout);
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ZoneRead(benchmark::State& state) {
  const auto layout = state.range(0) ? json::Layout::Pretty : json::Layout::Compact;
  const std::string text = write(bench_zone(), layout);
  for (auto _ : state) {
    auto z = zone::parse_zone_json(text);
    if (!z) state.SkipWithError(z.error().chain().c_str());
    benchmark::DoNotOptimize(z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Same bytes, simdjson, measured here so both figures come from one run.
  const double simd = seconds_per_parse_simdjson(text);
  state.counters["simdjson_ms"] = simd * 1e3;
  state.counters["bytes"] = static_cast<double>(text.size());
}

// Writing into a buffer whose memory is already mapped, as reading reuses heap memory: a
// fresh megabyte-sized buffer mostly measures the kernel's first-touch page faults.
void BM_ZoneWrite(benchmark::State& state) {
  const auto layout = state.range(0) ? json::Layout::Pretty : json::Layout::Compact;
  std::size_t size = 0;
  std::string buffer;
  for (auto _ : state) {
    json::Writer w(layout, std::move(buffer));
    bench_zone().serialize(w);
    buffer = w.take();
    size = buffer.size();
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One figure per layout that carries the goals: read time over simdjson's parse time
// (goal: at most 3) and write time over read time (goal: at most 1).
void BM_ZoneJsonGoals(benchmark::State& state) {
  const auto layout = state.range(0) ? json::Layout::Pretty : json::Layout::Compact;
  const std::string text = write(bench_zone(), layout);
  double read_s = 0, write_s = 0;
  int runs = 0;
  std::string buffer;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto z = zone::parse_zone_json(text);
    auto t1 = std::chrono::steady_clock::now();
    json::Writer w(layout, std::move(buffer));
    z->serialize(w);
    buffer = w.take();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(buffer);
    read_s += std::chrono::duration<double>(t1 - t0).count();
    write_s += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
  }
  const double simd = seconds_per_parse_simdjson(text);
  state.counters["read_ms"] = read_s / runs * 1e3;
  state.counters["write_ms"] = write_s / runs * 1e3;
  state.counters["simdjson_ms"] = simd * 1e3;
  state.counters["goal_read_vs_simdjson"] = (read_s / runs) / simd;
  state.counters["goal_write_vs_read"] = write_s / read_s;
}

BENCHMARK(BM_SimdjsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneJsonGoals)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
