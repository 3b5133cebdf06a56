// World model benchmarks: path finding against Boost.Graph's Dijkstra, step checks with and
// without the walkability cache, and loading a large zone file.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "core/json.hpp"
#include "world/zone/walkability.hpp"
#include "world/zone/zone.hpp"

namespace {

using namespace kestrove;
using zone::TilePosition;
using zone::ZoneDefinition;

using Clock = std::chrono::steady_clock;

// A house of w x h tiles with lowest corner (x, y) and one door on its south side.
building::ZoneBuilding house(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // For house(20, 20, 12, 8) the tiles run from (20, 20) to (31, 27), the door opens south from
  // (26, 20), and the chimney sits on the north edge of (20, 27).
  building::ZoneBuilding b;
  for (std::uint32_t i = 0; i < w; ++i) {
    for (std::uint32_t j = 0; j < h; ++j) b.tiles.push_back({x + i, y + j});
  }
  b.openings = {{{{x + w / 2, y}, building::EdgeSide::South}, building::OpeningKind::Door}};
  b.chimney = {{x, y + h - 1}, building::EdgeSide::North};
  return b;
}

// A square grass zone in which each tile turns to rock independently with probability rock_share.
// The fixed seed repeats the same layout from run to run, so timings can be compared. Tiles are
// indexed row first, as tiles[y][x].
ZoneDefinition meadow(std::uint32_t size, double rock_share, std::uint32_t seed) {
  ZoneDefinition z;
  z.id = "bench";
  z.tile_size = 1.0f;
  z.player_asset = "models/player.glb";
  z.tile_types["grass"] = zone::ZoneTileType{{0.2f, 0.5f, 0.2f, 1.0f}, true};
  z.tile_types["rock"] = zone::ZoneTileType{{0.4f, 0.4f, 0.4f, 1.0f}, false};
  std::mt19937 rng(seed);
  std::bernoulli_distribution rock(rock_share);
  z.tiles.assign(size, std::vector<std::string>(size, "grass"));
  for (auto& row : z.tiles) {
    for (auto& cell : row) {
      if (rock(rng)) cell = "rock";
    }
  }
  return z;
}

// A solid model of `n` ground points scattered in a unit-sized outline.
zone::ZoneAssetPlacement solid_model(std::uint32_t x, std::uint32_t y, std::mt19937& rng, int n) {
  // The generator comes in by reference, so successive models get different points from one seeded
  // sequence.
  std::uniform_real_distribution<float> unit(-0.9f, 0.9f);
  std::vector<zone::GroundPoint> points;
  for (int i = 0; i < n; ++i) points.push_back({unit(rng), 0.0f, unit(rng)});
  zone::ZoneAssetPlacement p;
  p.path = "models/rock.glb";
  p.tile_x = x;
  p.tile_y = y;
  p.rotation_degrees = 30.0f;
  p.blocks_movement = true;
  // The points are held through a shared pointer to const, so copying a placement shares the list
  // instead of duplicating it.
  p.ground_points = std::make_shared<const std::vector<zone::GroundPoint>>(std::move(points));
  return p;
}

// ---- (a) find_path against Boost.Graph -------------------------------------------------------

constexpr std::uint32_t kPathZoneSize = 256;
constexpr std::size_t kPathPairs = 1000;

// Holds one zone, its cache, a Boost graph and the start and goal pairs. The graph's edges come
// from the cache's own step rule, so both searches work on the same moves and their costs can be
// compared exactly.
struct PathFixture {
  ZoneDefinition zone;
  std::unique_ptr<zone::WalkabilityCache> cache;
  std::vector<std::pair<TilePosition, TilePosition>> pairs;

  using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
                                                   boost::property<boost::edge_weight_t, std::uint32_t>>;
  Graph graph;

  // The order matters: the zone is finished first, the cache is built from it, and the graph and
  // the pairs are then derived by asking the cache.
  PathFixture() {
    zone = meadow(kPathZoneSize, 0.3, 7);
    // A few houses standing on cleared ground.
    for (auto [x, y] : {std::pair{20u, 20u}, {100u, 40u}, {180u, 200u}, {60u, 150u}, {200u, 90u}, {130u, 130u}}) {
      auto h = house(x, y, 12, 8);
      for (auto t : h.tiles) zone.tiles[t.tile_y][t.tile_x] = "grass";
      // Clears the tile outside the door, which house() puts at x + w / 2. With w = 12 that is x +
      // 6, so the house at (20, 20) gets grass at (26, 19).
      zone.tiles[y - 1][x + 6] = "grass";
      zone.buildings.push_back(h);
    }
    cache = std::make_unique<zone::WalkabilityCache>(zone, 0);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::uint32_t> weights;
    const auto n = kPathZoneSize;
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        // Unwalkable tiles keep their vertex number but get no outgoing edges.
        if (!cache->is_walkable({x, y})) continue;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // Coordinates are unsigned, so a step of -1 from 0 would wrap to a huge value and is
            // skipped here. The upper edges are left to can_step_between: from x = 255 it is asked
            // about x = 256, which must be refused, since its index would be that of the first
            // tile of the next row.
            if ((dx == 0 && dy == 0) || (dx < 0 && x == 0) || (dy < 0 && y == 0)) continue;
            const TilePosition to{x + dx, y + dy};
            if (!cache->can_step_between({x, y}, to)) continue;
            // Vertices are numbered row by row: tile (3, 2) is 2 * 256 + 3 = 515. boost_cost uses
            // the same formula.
            edges.push_back({y * n + x, to.tile_y * n + to.tile_x});
            // Integer costs in roughly the ratio of a diagonal to a straight step, 1.414 to 1.
            // path_cost must use the same two numbers or every comparison breaks.
            weights.push_back(dx != 0 && dy != 0 ? 14 : 10);
          }
        }
      }
    }
    // The multi-pass constructor walks the edge range more than once, which the vector allows.
    // Weights are matched to edges by position, so both lists must grow together.
    graph = Graph(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), weights.begin(), n * n);

    std::mt19937 rng(11);
    std::uniform_int_distribution<std::uint32_t> coord(0, n - 1);
    // Draws again until both ends are walkable. A pair may still have no path between its ends, or
    // have the same tile twice, and the loop needs at least one walkable tile to finish.
    while (pairs.size() < kPathPairs) {
      TilePosition s{coord(rng), coord(rng)}, g{coord(rng), coord(rng)};
      if (cache->is_walkable(s) && cache->is_walkable(g)) pairs.push_back({s, g});
    }
  }

  static const PathFixture& get() {
    // Built on the first call and then shared, so benchmarks that call get() before their loop
    // keep this work out of the timing.
    static const PathFixture fixture;
    return fixture;
  }

  // Thrown to leave Boost's search early, since the algorithm offers a visitor no other way to
  // stop it.
  struct Found {};
  struct StopAtGoal : boost::default_dijkstra_visitor {
    std::uint32_t goal;
    explicit StopAtGoal(std::uint32_t g) : goal(g) {}
    // Called when a vertex leaves the queue. With no negative weights its distance is final by
    // then, so stopping here gives the true cost.
    void examine_vertex(std::size_t u, const Graph&) const {
      if (u == goal) throw Found{};
    }
  };

  // Boost's Dijkstra from the start, stopping when the goal is taken from the queue; the cost
  // of the goal, or the largest value when it cannot be reached.
  std::uint32_t boost_cost(TilePosition s, TilePosition g) const {
    const auto n = kPathZoneSize;
    const std::uint32_t start = s.tile_y * n + s.tile_x, goal = g.tile_y * n + g.tile_x;
    // Both arrays have 65536 entries and are made anew for each query, so their allocation is part
    // of the time measured for Boost.
    std::vector<std::uint32_t> dist(num_vertices(graph));
    std::vector<std::size_t> pred(num_vertices(graph));
    try {
      boost::dijkstra_shortest_paths(
          graph, start,
          boost::predecessor_map(boost::make_iterator_property_map(pred.begin(), boost::get(boost::vertex_index, graph)))
              .distance_map(boost::make_iterator_property_map(dist.begin(), boost::get(boost::vertex_index, graph)))
              .visitor(StopAtGoal(goal))
              .distance_inf(std::numeric_limits<std::uint32_t>::max()));
    } catch (const Found&) {
      return dist[goal];
    }
    // Reached only when the queue runs empty without the goal having been examined.
    return std::numeric_limits<std::uint32_t>::max();
  }
};

// Expects the tiles after the start, so an empty path costs 0. From (2, 2) through (3, 3) to (4,
// 3) the cost is 14 + 10 = 24. A missing path gives the largest value, just as boost_cost does, so
// the two also have to agree on which goals are unreachable.
std::uint32_t path_cost(TilePosition start, const std::optional<std::vector<TilePosition>>& path) {
  if (!path) return std::numeric_limits<std::uint32_t>::max();
  std::uint32_t cost = 0;
  for (const auto& next : *path) {
    cost += (next.tile_x != start.tile_x && next.tile_y != start.tile_y) ? 14 : 10;
    start = next;
  }
  return cost;
}

// Runs both searches on each pair back to back, timing each with its own clock readings, because
// the benchmark's timer covers only the whole loop. Cost checks fall outside both measured spans.
void BM_FindPath256VsBoost(benchmark::State& state) {
  const auto& f = PathFixture::get();
  std::vector<double> ours(f.pairs.size());
  double ours_total = 0, boost_total = 0;
  std::size_t mismatches = 0;
  std::size_t unreachable = 0;
  for (auto _ : state) {
    ours_total = boost_total = 0;
    for (std::size_t i = 0; i < f.pairs.size(); ++i) {
      const auto [s, g] = f.pairs[i];
      auto t0 = Clock::now();
      auto path = f.cache->find_path(s, g);
      auto t1 = Clock::now();
      const std::uint32_t boost_cost = f.boost_cost(s, g);
      auto t2 = Clock::now();
      ours[i] = std::chrono::duration<double>(t1 - t0).count();
      ours_total += ours[i];
      boost_total += std::chrono::duration<double>(t2 - t1).count();
      if (path_cost(s, path) != boost_cost) ++mismatches;
      if (!path) ++unreachable;
      benchmark::DoNotOptimize(path);
    }
  }
  if (mismatches != 0) state.SkipWithError("find_path and Boost.Graph disagree on a path cost");
  std::sort(ours.begin(), ours.end());
  // A value above 1 means find_path took less total time than Boost.
  state.counters["goal_speedup_vs_boost"] = boost_total / ours_total;
  // Needs the sorted times. With 1000 pairs the index is 990, the tenth slowest request, and the
  // factor 1e3 turns seconds into milliseconds.
  state.counters["goal_p99_request_ms"] = ours[ours.size() * 99 / 100] * 1e3;
  state.counters["unreachable_pairs"] = static_cast<double>(unreachable);
  state.counters["mean_request_ms"] = ours_total / static_cast<double>(ours.size()) * 1e3;
  state.counters["boost_mean_request_ms"] = boost_total / static_cast<double>(ours.size()) * 1e3;
}
// One iteration already covers all the pairs. The unreachable count is not reset between
// iterations, so a single one keeps it a number of pairs.
BENCHMARK(BM_FindPath256VsBoost)->Unit(benchmark::kMillisecond)->Iterations(1);

// Building the cache of the 256 x 256 zone: what one zone edit costs the server.
void BM_WalkabilityCacheBuild256(benchmark::State& state) {
  const auto& f = PathFixture::get();
  for (auto _ : state) benchmark::DoNotOptimize(zone::WalkabilityCache(f.zone, 1));
}
BENCHMARK(BM_WalkabilityCacheBuild256)->Unit(benchmark::kMicrosecond);

// The zone's own find_path, which builds the footprints, walls and grid for every request.
void BM_FindPath256Uncached(benchmark::State& state) {
  const auto& f = PathFixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the pairs, starting over after the last, so the reported time is an average
    // over mixed distances.
    const auto [s, g] = f.pairs[i++ % f.pairs.size()];
    benchmark::DoNotOptimize(f.zone.find_path(s, g));
  }
}
BENCHMARK(BM_FindPath256Uncached)->Unit(benchmark::kMicrosecond);

// ---- (b) step checks on a zone with 50 solid models ------------------------------------------

struct StepFixture {
  ZoneDefinition zone;
  std::unique_ptr<zone::WalkabilityCache> cache;
  std::vector<std::pair<TilePosition, TilePosition>> steps;

  StepFixture() {
    zone = meadow(64, 0.1, 3);
    std::mt19937 rng(5);
    // Staying within 1 to 62 in a 64-tile zone leaves room for a step of one tile either way, so
    // targets fall within 0 to 63.
    std::uniform_int_distribution<std::uint32_t> coord(1, 62);
    for (int i = 0; i < 50; ++i) zone.assets.push_back(solid_model(coord(rng), coord(rng), rng, 24));
    zone.buildings.push_back(house(8, 8, 8, 8));
    zone.buildings.push_back(house(40, 30, 12, 8));
    cache = std::make_unique<zone::WalkabilityCache>(zone, 0);
    std::uniform_int_distribution<int> delta(-1, 1);
    for (int i = 0; i < 1024; ++i) {
      TilePosition from{coord(rng), coord(rng)};
      // A delta of -1 is converted to unsigned and the sum wraps back to the right value: 5 plus
      // -1 gives 4. Both deltas can be 0, so some steps stay in place.
      steps.push_back({from, {from.tile_x + delta(rng), from.tile_y + delta(rng)}});
    }
  }

  static const StepFixture& get() {
    static const StepFixture fixture;
    return fixture;
  }
};

// Goes through the same steps in the same order as the cached benchmark, so the two figures differ
// by the lookup alone.
void BM_StepCheckUncached(benchmark::State& state) {
  const auto& f = StepFixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [from, to] = f.steps[i++ % f.steps.size()];
    benchmark::DoNotOptimize(f.zone.can_step_between(from, to));
  }
}
BENCHMARK(BM_StepCheckUncached);

void BM_StepCheckCached(benchmark::State& state) {
  const auto& f = StepFixture::get();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [from, to] = f.steps[i++ % f.steps.size()];
    benchmark::DoNotOptimize(f.cache->can_step_between(from, to));
  }
}
BENCHMARK(BM_StepCheckCached);

// Building the cache of the step-check zone.
void BM_WalkabilityCacheBuild50Models(benchmark::State& state) {
  const auto& f = StepFixture::get();
  for (auto _ : state) benchmark::DoNotOptimize(zone::WalkabilityCache(f.zone, 1));
}
BENCHMARK(BM_WalkabilityCacheBuild50Models)->Unit(benchmark::kMicrosecond);

// ---- (c) loading a 256 x 256 zone file -------------------------------------------------------

// A temporary asset tree holding assets/zones/large.json (a 256 x 256 zone with a few houses and
// 200 placements of a model without a side file), removed at exit.
struct LoadFixture {
  std::filesystem::path root;
  std::size_t file_bytes = 0;

  LoadFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrove-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    auto z = meadow(256, 0.1, 9);
    z.id = "large";
    z.tile_types["water"] = zone::ZoneTileType{{0.1f, 0.2f, 0.8f, 1.0f}, false};
    // A full row of water across the zone. It touches none of the houses, whose rows are 20 to 27,
    // 40 to 47 and 200 to 207.
    for (std::uint32_t x = 0; x < 256; ++x) z.tiles[128][x] = "water";
    for (auto [x, y] : {std::pair{20u, 20u}, {100u, 40u}, {180u, 200u}}) {
      auto h = house(x, y, 12, 8);
      for (auto t : h.tiles) z.tiles[t.tile_y][t.tile_x] = "grass";
      z.tiles[y - 1][x + 6] = "grass";
      z.buildings.push_back(h);
    }
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
      zone::ZoneAssetPlacement p;
      p.path = "models/tree.glb";
      p.tile_x = rng() % 256;
      p.tile_y = rng() % 256;
      p.rotation_degrees = static_cast<float>(rng() % 360);
      z.assets.push_back(p);
    }
    z.spawn = {2, 2};
    // The meadow may have put rock here, so the spawn tile is set back to grass.
    z.tiles[2][2] = "grass";
    const std::string text = json::to_string(z, json::Layout::Pretty) + "\n";
    file_bytes = text.size();
    std::filesystem::create_directories(root / "assets" / "zones");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it. Binary mode keeps its size equal to file_bytes.
    std::ofstream(root / "assets" / "zones" / "large.json", std::ios::binary) << text;
  }
  ~LoadFixture() {
    // The error code overload reports a failed removal through ec instead of throwing from a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static const LoadFixture& get() {
    static const LoadFixture fixture;
    return fixture;
  }
};

void BM_LoadById256(benchmark::State& state) {
  const auto& f = LoadFixture::get();
  const auto previous = std::filesystem::current_path();
  // The loader is given only an id, and the zone file is found below the working folder. That
  // folder belongs to the whole process, so it is put back after the loop.
  std::filesystem::current_path(f.root);
  for (auto _ : state) {
    auto zone = ZoneDefinition::load_by_id("large");
    if (!zone) {
      state.SkipWithError(zone.error().chain().c_str());
      // Leaves only the loop, so the working folder is restored on failure too.
      break;
    }
    benchmark::DoNotOptimize(zone);
  }
  std::filesystem::current_path(previous);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file_bytes));
}
BENCHMARK(BM_LoadById256)->Unit(benchmark::kMillisecond);

}  // namespace


