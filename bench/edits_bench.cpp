// Costs of zone editing, house layout and the day/night cycle.
//
//   roof_rectangles      one call for a house; goal under 5 ms (goal_ms_per_call)
//   environment_at_time  one call; goal no allocation and well under 1 us
//                        (goal_allocations_per_call, goal_ns_per_call)
//   apply_edit           a 4,096-cell PaintTiles on a 256 x 256 zone with the whole-zone
//                        validation (the check alone as a baseline), and the zone copy the
//                        server makes before each edit, whose ground points must be shared
//                        (goal_shared_ground_points); a one-tile paint of the sample village
//                        through the validation cache, goal under 50 us of CPU
//                        (goal_paint_edit_us), beside the whole validation (whole_validation_us)
//
// Allocations are counted by replacing the global operator new of this binary.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "world/building/building.hpp"
#include "content/day_night/day_night.hpp"
#include "world/zone/validation_cache.hpp"
#include "world/zone/zone.hpp"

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

// ---- Zone edits ----------------------------------------------------------------------------

using kestrove::zone::GroundTilePreset;
using kestrove::zone::ZoneDefinition;
using kestrove::zone::ZoneEdit;

// A 256 x 256 grass zone with 64 houses and 256 solid placements of 8 models of 400 ground
// points each (points shared between the placements of one model, as metadata resolution
// leaves them).
ZoneDefinition big_zone() {
  using namespace kestrove;
  ZoneDefinition z;
  z.id = "bench";
  z.tile_size = 2.0f;
  z.player_asset = "models/player.glb";
  z.tile_types["grass"] = zone::ZoneTileType{zone::ground_preset(GroundTilePreset::Grass).color, true};
  z.tile_types["stone"] = zone::ZoneTileType{zone::ground_preset(GroundTilePreset::Stone).color, true};
  z.tiles.assign(256, std::vector<std::string>(256, "grass"));
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::vector<zone::TilePosition> tiles;
    const std::uint32_t x0 = 8 + (i % 8) * 30, y0 = 8 + (i / 8) * 30;
    for (std::uint32_t x = 0; x < 6; ++x) {
      for (std::uint32_t y = 0; y < 5; ++y) tiles.push_back({x0 + x, y0 + y});
    }
    z.buildings.push_back(building::ZoneBuilding::create(building::BuildingStyle::StoneTiled, tiles,
                                                         building::BuildingEdge{{x0 + 2, y0}, building::EdgeSide::South}));
  }
  std::vector<zone::SharedGroundPoints> models;
  for (int m = 0; m < 8; ++m) {
    std::vector<zone::GroundPoint> points;
    for (int k = 0; k < 400; ++k) {
      const float a = static_cast<float>(k) * 0.0157080f;
      points.push_back({0.4f * std::cos(a), 0.0f, 0.4f * std::sin(a)});
    }
    models.push_back(std::make_shared<const std::vector<zone::GroundPoint>>(std::move(points)));
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    zone::ZoneAssetPlacement p;
    p.path = "models/rocks/rock_" + std::to_string(i % 8) + ".glb";
    p.tile_x = 3 + (i % 32) * 8;
    p.tile_y = 4 + (i / 32) * 16;
    p.blocks_movement = true;
    p.ground_points = models[i % 8];
    z.assets.push_back(std::move(p));
  }
  return z;
}

// 4,096 cells in a 64 x 64 block away from the houses' doors.
ZoneEdit::PaintTiles paint_block(GroundTilePreset preset) {
  ZoneEdit::PaintTiles e;
  e.preset = preset;
  for (std::uint32_t x = 0; x < 64; ++x) {
    for (std::uint32_t y = 0; y < 64; ++y) e.tiles.push_back({100 + x, 100 + y});
  }
  return e;
}

// Applied in place, alternating two presets so that every call repaints all 4,096 cells.
void BM_ApplyPaint4096(benchmark::State& state) {
  ZoneDefinition zone = big_zone();
  if (!zone.validate()) state.SkipWithError("the bench zone is not valid");
  const ZoneEdit stone = paint_block(GroundTilePreset::Stone);
  const ZoneEdit grass = paint_block(GroundTilePreset::Grass);
  bool flip = false;
  for (auto _ : state) {
    auto r = zone.apply_edit(flip ? grass : stone);
    if (!r || r->ground_tiles.size() != 4096) state.SkipWithError("the paint did not apply");
    flip = !flip;
  }
}
BENCHMARK(BM_ApplyPaint4096)->Unit(benchmark::kMillisecond);

// The whole-zone check alone, the part of every edit that does not depend on the edit.
void BM_ValidateZone(benchmark::State& state) {
  const ZoneDefinition zone = big_zone();
  for (auto _ : state) {
    auto r = zone.validate();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValidateZone)->Unit(benchmark::kMillisecond);

// The copy the server makes before applying an edit. The ground points are shared, so the copy
// allocates for the grid, texts and lists only; goal_shared_ground_points is 1 when every
// placement of the copy shares its list with the original.
void BM_ZoneCopy(benchmark::State& state) {
  const ZoneDefinition zone = big_zone();
  std::size_t allocations = 0;
  double shared = 1.0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load();
    ZoneDefinition copy = zone.clone();
    allocations = g_allocations.load() - before;
    for (std::size_t i = 0; i < copy.assets.size(); ++i) {
      if (copy.assets[i].ground_points != zone.assets[i].ground_points) shared = 0.0;
    }
    benchmark::DoNotOptimize(copy);
  }
  state.counters["allocations_per_copy"] = static_cast<double>(allocations);
  state.counters["goal_shared_ground_points"] = shared;
}
BENCHMARK(BM_ZoneCopy)->Unit(benchmark::kMillisecond);

// What the server spends on one accepted edit: the copy, then the edit on it.
void BM_CopyAndApplyPaint4096(benchmark::State& state) {
  const ZoneDefinition zone = big_zone();
  const ZoneEdit stone = paint_block(GroundTilePreset::Stone);
  for (auto _ : state) {
    ZoneDefinition copy = zone.clone();
    auto r = copy.apply_edit(stone);
    if (!r) state.SkipWithError("the paint did not apply");
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyAndApplyPaint4096)->Unit(benchmark::kMillisecond);

// The sample village as the server loads it (48 x 48, 660 placements, the trees and crates
// solid), read from the source tree.
const ZoneDefinition& village() {
  static const ZoneDefinition zone = [] {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(KESTROVE_SOURCE_DIR);
    auto loaded = ZoneDefinition::load_by_id("mistwood_start");
    std::filesystem::current_path(previous);
    if (!loaded) std::abort();
    return std::move(*loaded);
  }();
  return zone;
}

// The thread's CPU time: the goal is CPU spent, whatever else the machine runs.
double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// One tile at the spawn painted by an administrator, alternating two presets so that every edit
// changes the tile: through the zone owner's validation cache (goal_paint_edit_us, CPU time per
// edit), and beside it the same edits with the whole validation built afresh
// (whole_validation_us). goal_same_outcomes is 1 when both ways gave the same outcomes and zones.
void BM_VillagePaintEdit(benchmark::State& state) {
  ZoneDefinition cached = village().clone();
  ZoneDefinition whole = village().clone();
  kestrove::zone::ValidationCache cache;
  const TilePosition tile = cached.spawn;
  const ZoneEdit edits[] = {ZoneEdit{ZoneEdit::PaintTiles{{tile}, GroundTilePreset::DirtPath}},
                            ZoneEdit{ZoneEdit::PaintTiles{{tile}, GroundTilePreset::StonePath}}};
  if (!cached.validate(cache)) return state.SkipWithError("the village is not valid");
  // Both presets' types made present in both zones first, so that every timed edit repaints one
  // cell and the two zones go through the same states whatever the iteration count.
  for (const ZoneEdit& e : edits) {
    if (!cached.apply_edit(e, cache) || !whole.apply_edit(e)) return state.SkipWithError("the paint did not apply");
  }
  std::size_t n = 0;
  double cpu = 0.0;
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    auto r = cached.apply_edit(edits[n++ % 2], cache);
    cpu += thread_cpu_us() - t0;
    if (!r || !r->changed) return state.SkipWithError("the paint did not apply");
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double allocations = static_cast<double>(g_allocations.load() - allocations_before) / iterations;

  constexpr int kBaselineEdits = 200;
  double whole_cpu = 0.0;
  for (int i = 0; i < kBaselineEdits; ++i) {
    const double t0 = thread_cpu_us();
    auto r = whole.apply_edit(edits[i % 2]);
    whole_cpu += thread_cpu_us() - t0;
    if (!r || !r->changed) return state.SkipWithError("the paint did not apply");
  }
  // One more stone edit brings both zones to the same grid whatever the iteration count; the
  // last edit then changes the same cell in both.
  const bool aligned = cached.apply_edit(edits[1], cache) && whole.apply_edit(edits[1]);
  const auto a = cached.apply_edit(edits[0], cache);
  const auto b = whole.apply_edit(edits[0]);
  const bool same = aligned && a && b && *a == *b;
  state.counters["goal_paint_edit_us"] = cpu / iterations;
  state.counters["whole_validation_us"] = whole_cpu / kBaselineEdits;
  state.counters["allocations_per_edit"] = allocations;
  state.counters["goal_same_outcomes"] = same && whole == cached ? 1.0 : 0.0;
}
BENCHMARK(BM_VillagePaintEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
