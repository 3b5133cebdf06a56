// Costs of zone editing, house layout and the day/night cycle.
//
//   roof_rectangles      one call for a house; goal under 5 ms (goal_ms_per_call)
//   environment_at_time  one call; goal no allocation and well under 1 us
//                        (goal_allocations_per_call, goal_ns_per_call)
//   apply_edit           a 4,096-cell PaintTiles on a 256 x 256 zone with the whole-zone
//                        validation, and the zone copy the server makes before each edit
//
// Allocations are counted by replacing the global operator new of this binary.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "building/building.hpp"
#include "day_night/day_night.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kestrove::zone::TilePosition;

std::vector<TilePosition> square_house() {
  std::vector<TilePosition> tiles;
  for (std::uint32_t x = 0; x < 32; ++x) {
    for (std::uint32_t y = 0; y < 32; ++y) tiles.push_back({10 + x, 10 + y});
  }
  return tiles;
}

// Sixteen bands of four rows, each 16 tiles long and shifted four columns east of the one
// below: 1,024 tiles, a valid foundation.
std::vector<TilePosition> staircase_house() {
  std::vector<TilePosition> tiles;
  for (std::uint32_t band = 0; band < 16; ++band) {
    for (std::uint32_t row = 0; row < 4; ++row) {
      for (std::uint32_t x = 0; x < 16; ++x) tiles.push_back({10 + band * 4 + x, 10 + band * 4 + row});
    }
  }
  return tiles;
}

// A diagonal band seven tiles wide climbing one tile per row, cut at 1,024 tiles: every step of
// the greedy partition finds only small rectangles, the hardest case for the roof search.
std::vector<TilePosition> diagonal_house() {
  std::vector<TilePosition> tiles;
  for (std::uint32_t y = 0; tiles.size() < 1024; ++y) {
    for (std::uint32_t d = 0; d < 7 && tiles.size() < 1024; ++d) tiles.push_back({10 + y + d, 10 + y});
  }
  return tiles;
}

void run_roof(benchmark::State& state, const std::vector<TilePosition>& tiles, const char* counter) {
  std::size_t rects = 0;
  for (auto _ : state) {
    auto r = kestrove::building::roof_rectangles(tiles);
    rects = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["rectangles"] = static_cast<double>(rects);
  state.counters[counter] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RoofSquare32(benchmark::State& state) { run_roof(state, square_house(), "goal_ms_per_call"); }
void BM_RoofStaircase1024(benchmark::State& state) { run_roof(state, staircase_house(), "goal_ms_per_call"); }
// Not a goal of its own: the worst shape found, recorded to see it stays in bounds.
void BM_RoofDiagonal1024(benchmark::State& state) { run_roof(state, diagonal_house(), "ms_per_call"); }
BENCHMARK(BM_RoofSquare32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoofStaircase1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoofDiagonal1024)->Unit(benchmark::kMillisecond);

void BM_EnvironmentAtTime(benchmark::State& state) {
  const kestrove::environment::ZoneEnvironment env;
  double t = 0.0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto out = kestrove::day_night::environment_at_time(env, t);
    benchmark::DoNotOptimize(out);
    t += 0.37;
  }
  const std::size_t allocations = g_allocations.load() - before;
  state.counters["goal_allocations_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["goal_ns_per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnvironmentAtTime);

// Baseline in the same run: a plain copy of the environment, the least a call can cost.
void BM_EnvironmentCopy(benchmark::State& state) {
  const kestrove::environment::ZoneEnvironment env;
  for (auto _ : state) {
    auto out = env;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EnvironmentCopy);

}  // namespace
