// Costs of the sample player model (its pose every frame and its import at zone installation)
// and of the houses' meshes and textures.
//
//   player pose     sampling the "Walk" clip and building the joint palette into warm memory,
//                   as each frame does: goal under 20 us (goal_player_pose_us) and no heap
//                   allocation once warm (goal_player_pose_allocations)
//   player import   the villager read, validated and imported with both levels of detail, as a
//                   zone installation does; shown without a goal
//
// Baselines in the same run, beside each figure: the same pose sampled into fresh lists
// (fresh_us: what warm reuse saves) and the copy of a full 128-matrix palette that the frame
// uploads anyway (palette_copy_us); for the import, opening and validating the document alone
// (document_ms) and the import without levels of detail (no_lods_ms). Allocations are counted by
// replacing the global operator new of this binary. KESTROVE_BENCH_FULL=1 runs the baselines
// longer.
//
//   house textures  the three 256 x 256 house images built from scratch, as the first house of a
//                   process does: goal under 40 ms together (goal_house_textures_ms); baseline:
//                   the same 196,608 pixels pushed as one constant colour (constant_pixels_ms)
//   house walls     the wall stages (wall pieces, openings, relief, quoins, base course) of both
//                   storeys of a 4 x 4 two-storey stone_tiled house: goal under 3 ms
//                   (goal_house_walls_ms) with no allocation per vertex
//                   (goal_house_walls_allocations_per_vertex: the allocations of one build over
//                   its vertices); baseline: copying the finished vertex list (vertex_copy_ms)
//   house meshes    the five meshes of a whole house, roofs and chimney included: the sample
//                   zone's houses, each under 3 ms (goal_sample_house_ms: the slowest of them),
//                   and a 10 x 10 two-storey stone_tiled house under 12 ms (goal_large_house_ms);
//                   baseline: the same houses' floors alone (floors_ms); the thread's CPU time of
//                   both beside them (sample_house_cpu_ms, large_house_cpu_ms)

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/geometry/animation.hpp"
#include "client/geometry/house/building_mesh.hpp"
#include "client/geometry/house/building_textures.hpp"
#include "client/geometry/mesh.hpp"
#include "content/gltf/gltf.hpp"
#include "sample_assets/sample_assets.hpp"
#include "sample_assets/sample_village.hpp"
#include "support/temp_dir.hpp"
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

using namespace kestrove;

constexpr const char* kPlayerPath = "assets/models/characters/player.glb";

// The sample player written below a temporary working directory, for as long as it lives.
struct PlayerFile {
  test::TempDir dir;
  std::optional<test::ScopedChdir> cd;
  PlayerFile() {
    dir.write(kPlayerPath, tools::sample_player_glb());
    cd.emplace(dir.root());
  }
};

std::size_t baseline_runs() { return std::getenv("KESTROVE_BENCH_FULL") != nullptr ? 20000 : 200; }

template <class Fn>
double microseconds_per_run(std::size_t runs, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < runs; ++i) fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(runs);
}

geometry::MeshData load_player(bool lods) {
  auto mesh = lods ? geometry::MeshData::load_gltf_with_lods(kPlayerPath) : geometry::MeshData::load_gltf(kPlayerPath);
  if (!mesh) throw std::runtime_error(mesh.error().chain());
  return std::move(*mesh);
}

void BM_PlayerPose(benchmark::State& state) {
  const PlayerFile file;
  const geometry::MeshData mesh = load_player(false);
  const geometry::SkeletalAnimation& animation = *mesh.animation;
  const std::size_t walk = animation.find_clip("Walk").value_or(0);
  geometry::PoseScratch scratch;
  geometry::SkeletonPose pose;
  // Frames 1/60 s apart, about a day into the session.
  double t = 86400.0;
  auto sample = [&] {
    t += 1.0 / 60.0;
    if (!animation.sample_pose_into(geometry::AnimationPlayback{walk, t, true}, scratch, pose)) {
      throw std::runtime_error("the sample player's pose failed");
    }
  };
  for (int i = 0; i < 3; ++i) sample();  // warm the storage
  const std::size_t before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sample();
    benchmark::DoNotOptimize(pose.joint_palette.data());
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  const double allocations = static_cast<double>(g_allocations.load() - before) / iterations;

  const std::size_t runs = baseline_runs();
  const double fresh = microseconds_per_run(runs, [&] {
    t += 1.0 / 60.0;
    auto fresh_pose = animation.sample_pose(geometry::AnimationPlayback{walk, t, true});
    benchmark::DoNotOptimize(fresh_pose);
  });
  std::vector<math::Mat4> palette(geometry::kMaxSkinJoints, math::kIdentity), upload(geometry::kMaxSkinJoints);
  const double copied = microseconds_per_run(runs * 10, [&] {
    std::memcpy(upload.data(), palette.data(), palette.size() * sizeof(math::Mat4));
    benchmark::ClobberMemory();
  });

  state.counters["joints"] = static_cast<double>(animation.joints.size());
  state.counters["nodes"] = static_cast<double>(animation.node_transforms.size());
  state.counters["us_per_pose"] = us;
  state.counters["fresh_us"] = fresh;
  state.counters["palette_copy_us"] = copied;
  state.counters["goal_player_pose_us"] = us;
  state.counters["goal_player_pose_allocations"] = allocations;
}
BENCHMARK(BM_PlayerPose)->Unit(benchmark::kMicrosecond);

void BM_ImportPlayer(benchmark::State& state) {
  const PlayerFile file;
  std::size_t indices = 0;
  for (auto _ : state) {
    const geometry::MeshData mesh = load_player(true);
    indices = mesh.indices.size();
    benchmark::DoNotOptimize(mesh.vertices.data());
  }
  const std::size_t runs = std::getenv("KESTROVE_BENCH_FULL") != nullptr ? 200 : 5;
  const double document = microseconds_per_run(runs, [] {
    auto d = gltf::Document::open(kPlayerPath);
    benchmark::DoNotOptimize(d);
  });
  const double no_lods = microseconds_per_run(runs, [] {
    auto m = load_player(false);
    benchmark::DoNotOptimize(m.vertices.data());
  });
  state.counters["indices_all_levels"] = static_cast<double>(indices);
  state.counters["document_ms"] = document / 1000.0;
  state.counters["no_lods_ms"] = no_lods / 1000.0;
}
BENCHMARK(BM_ImportPlayer)->Unit(benchmark::kMillisecond);

void BM_HouseTextures(benchmark::State& state) {
  namespace bt = geometry::building_textures;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto stone = bt::masonry(bt::kStoneMasonry);
    auto flagstone = bt::masonry(bt::kFlagstoneMasonry);
    auto thatch = bt::thatch();
    bytes = stone.size() + flagstone.size() + thatch.size();
    benchmark::DoNotOptimize(stone.data());
    benchmark::DoNotOptimize(flagstone.data());
    benchmark::DoNotOptimize(thatch.data());
  }
  const double ms = microseconds_per_run(3, [] {
                      benchmark::DoNotOptimize(geometry::building_textures::masonry(bt::kStoneMasonry).data());
                      benchmark::DoNotOptimize(geometry::building_textures::masonry(bt::kFlagstoneMasonry).data());
                      benchmark::DoNotOptimize(geometry::building_textures::thatch().data());
                    }) /
                    1000.0;
  const double constant = microseconds_per_run(baseline_runs(), [] {
                            std::vector<std::uint8_t> px;
                            px.reserve(3 * bt::kTextureBytes);
                            for (std::size_t i = 0; i < 3 * 65536; ++i) bt::push_pixel(px, {120.0f, 130.0f, 140.0f});
                            benchmark::DoNotOptimize(px.data());
                          }) /
                          1000.0;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["constant_pixels_ms"] = constant;
  state.counters["goal_house_textures_ms"] = ms;
}
BENCHMARK(BM_HouseTextures)->Unit(benchmark::kMillisecond);

building::ZoneBuilding stone_house(std::uint32_t side) {
  building::ZoneBuilding h;
  h.style = building::BuildingStyle::StoneTiled;
  h.storeys = 2;
  for (std::uint32_t x = 0; x < side; ++x) {
    for (std::uint32_t y = 0; y < side; ++y) h.tiles.push_back({x, y});
  }
  h.openings = {{{{1, 0}, building::EdgeSide::South}, building::OpeningKind::Door},
                {{{side - 1, 1}, building::EdgeSide::East}, building::OpeningKind::Window},
                {{{0, 2}, building::EdgeSide::West}, building::OpeningKind::Window}};
  h.chimney = {{2, side - 1}, building::EdgeSide::North};
  return h;
}

void BM_HouseWalls(benchmark::State& state) {
  namespace bm = geometry::building_mesh;
  const building::ZoneBuilding house = stone_house(4);
  // The textures and the stone layout are built once per process, before any house.
  benchmark::DoNotOptimize(geometry::building_textures::texture(geometry::HouseTexture::Stone).rgba.data());
  benchmark::DoNotOptimize(geometry::building_textures::stone_layout().data());
  std::size_t vertices = 0;
  const auto build = [&] {
    // Counted first, then built into reserved lists, as building_meshes does.
    const bm::HouseLayout layout(house);
    bm::Builder count_ground = bm::Builder::counter();
    bm::Builder count_upper = bm::Builder::counter();
    bm::add_storey(count_ground, layout, 0);
    bm::add_storey(count_upper, layout, 1);
    bm::Builder ground = bm::Builder::reserved_for(count_ground);
    bm::Builder upper = bm::Builder::reserved_for(count_upper);
    bm::add_storey(ground, layout, 0);
    bm::add_storey(upper, layout, 1);
    vertices = ground.vertices.size() + upper.vertices.size();
    benchmark::DoNotOptimize(ground.vertices.data());
    benchmark::DoNotOptimize(upper.vertices.data());
    return std::pair{std::move(ground), std::move(upper)};
  };
  build();
  const std::size_t before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) build();
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / iterations;
  const double allocations = static_cast<double>(g_allocations.load() - before) / iterations;

  const auto [ground, upper] = build();
  std::vector<geometry::MeshVertex> copy(vertices);
  const double copied = microseconds_per_run(baseline_runs(), [&] {
                          std::memcpy(copy.data(), ground.vertices.data(), ground.vertices.size() * sizeof(geometry::MeshVertex));
                          std::memcpy(copy.data() + ground.vertices.size(), upper.vertices.data(),
                                      upper.vertices.size() * sizeof(geometry::MeshVertex));
                          benchmark::ClobberMemory();
                        }) /
                        1000.0;
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["allocations"] = allocations;
  state.counters["vertex_copy_ms"] = copied;
  state.counters["goal_house_walls_ms"] = ms;
  state.counters["goal_house_walls_allocations_per_vertex"] = allocations / static_cast<double>(std::max<std::size_t>(vertices, 1));
}
BENCHMARK(BM_HouseWalls)->Unit(benchmark::kMillisecond);

template <class Fn>
double milliseconds_per_build(std::size_t runs, Fn&& fn) {
  return microseconds_per_run(runs, std::forward<Fn>(fn)) / 1000.0;
}

// CPU time of this thread: on a shared machine it moves far less with the load than wall time.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class Fn>
double cpu_milliseconds_per_build(std::size_t runs, Fn&& fn) {
  const double start = thread_cpu_ms();
  for (std::size_t i = 0; i < runs; ++i) fn();
  return (thread_cpu_ms() - start) / static_cast<double>(runs);
}

void BM_HouseMeshes(benchmark::State& state) {
  namespace bm = geometry::building_mesh;
  benchmark::DoNotOptimize(geometry::building_textures::texture(geometry::HouseTexture::Thatch).rgba.data());
  // The houses of the zone a new player starts in, on its grid.
  const zone::ZoneDefinition zone = tools::village_zone();
  const auto& sample = zone.buildings;
  const building::ZoneBuilding large = stone_house(10);
  std::size_t vertices = 0;
  const auto build = [&](const building::ZoneBuilding& house) {
    const bm::BuildingMeshes m = bm::building_meshes(zone, house);
    vertices = m.floor.vertices.size() + m.walls.vertices.size() + m.roof.vertices.size() +
               m.wall_windows.vertices.size() + m.upper_windows.vertices.size();
    benchmark::DoNotOptimize(m.roof.vertices.data());
  };
  for (auto _ : state) {
    for (const auto& house : sample) build(house);
  }
  const std::size_t runs = std::getenv("KESTROVE_BENCH_FULL") != nullptr ? 50 : 5;
  double slowest = 0.0;
  double slowest_cpu = 0.0;
  double floors = 0.0;
  std::size_t sample_vertices = 0;
  for (const auto& house : sample) {
    slowest = std::max(slowest, milliseconds_per_build(runs, [&] { build(house); }));
    slowest_cpu = std::max(slowest_cpu, cpu_milliseconds_per_build(runs, [&] { build(house); }));
    sample_vertices = std::max(sample_vertices, vertices);
    floors = std::max(floors, milliseconds_per_build(runs, [&] {
                        bm::Builder b;
                        bm::add_floors(b, house);
                        benchmark::DoNotOptimize(b.vertices.data());
                      }));
  }
  const double large_ms = milliseconds_per_build(runs, [&] { build(large); });
  const double large_cpu_ms = cpu_milliseconds_per_build(runs, [&] { build(large); });
  state.counters["sample_houses"] = static_cast<double>(sample.size());
  state.counters["largest_sample_vertices"] = static_cast<double>(sample_vertices);
  state.counters["large_house_vertices"] = static_cast<double>(vertices);
  state.counters["floors_ms"] = floors;
  state.counters["goal_sample_house_ms"] = slowest;
  state.counters["goal_large_house_ms"] = large_ms;
  state.counters["sample_house_cpu_ms"] = slowest_cpu;
  state.counters["large_house_cpu_ms"] = large_cpu_ms;
}
BENCHMARK(BM_HouseMeshes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
