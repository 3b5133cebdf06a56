// The installation of a zone's houses on the software driver (a renderer on a 640 x 360 window):
// its time on the event-loop thread, its CPU time (every thread of the process, the driver's
// included) and the process's peak memory, beside the baseline of the code before the house
// textures were shared and the houses weighed, in the same run.
//
//   village  the sample village (six houses), installed as the client installs it, alternated with
//            the baseline: goal_village_cpu_vs_baseline <= 1 (its CPU time over the baseline's,
//            medians of alternated installations one after another: no slower than before, to
//            within the 2 % by which two runs' medians differ here); one pair on fresh memory
//            beside them (fresh_memory_cpu_ms, peak_mib)
//   town     a valid 256 x 256 zone with 2,500 houses of 4 x 4 tiles (support/house_town.hpp):
//            goal_town_cpu_s < 3 and goal_town_peak_mib < 1024 (the process's peak resident
//            memory in all, from the first byte of the zone's installation to its end) with
//            `refused` = 1 when the house budget turned it away, as it does; beside it the
//            time to decode the zone's snapshot (snapshot_decode_ms, the other work the
//            connecting screen does with it) and the baseline: those houses built and uploaded
//            as before. The baseline builds the first 100 houses of the town
//            (baseline_houses); KESTROVE_BENCH_FULL=1 builds all 2,500, about half a minute and
//            over 5 GiB.
//   limit    the largest town the house budget lets in (building::kMaxHouseBytes), installed,
//            beside today's code on the same town (baseline_...: every buffer uploaded through a
//            staging buffer and a transfer, and no budget in the way) and beside today's largest
//            town (today_limit_...: the 52 houses the earlier budget of 128 MiB let in, installed
//            by today's code): goal_limit_houses >= 150, goal_limit_event_loop_s < 2 (how long the
//            installation holds the window, the whole zone's; the same grid without houses beside
//            it, no_houses_event_loop_ms) and goal_limit_peak_mib < 1024 (the process's peak
//            resident memory in all during the installation), with what the houses' vertex and
//            index buffers take on the device (house_device_mib) against their estimate
//            (estimate_mib) and the house textures' images on the device
//            (house_texture_device_mib: each of the three once, whatever the number of houses)
//            and the minor page faults of the event-loop thread, thousands (page_faults_k: the
//            fresh memory it touches, its kernel time grows with them on a busy machine).
//            Times and peaks are medians of three installations of each, alternated (seven with
//            KESTROVE_BENCH_FULL=1).
//   memory   (no display needed) where the memory of 1, 100 and 2,500 houses of the town goes on
//            the CPU: every house's five meshes built one after another, as an installation does,
//            their vertex and index lists summed (lists_mib: what their device buffers hold,
//            and what the earlier code put on the device), the largest house's lists
//            (largest_house_lists_mib: what an installation holds at once beside its staging),
//            the house textures' pixels as they are now (texture_mib: each shared buffer once)
//            and as the earlier per-mesh copies were (texture_copies_before_mib), the limit's
//            estimate (estimate_mib) and whether the limit turns the town away (refused).
//
// The baseline reproduces the earlier installation step by step: the zone installed without its
// houses, then each house's five meshes built, each texture of each mesh copied into a buffer of
// its own (the per-mesh copy of the three house images that meshes used to carry), uploaded and
// the copies dropped with the meshes, then the shadow casters' room prepared; no memory check.
//
// Today's code (the baseline of `limit`) is the installation with every upload staged, as before
// device-local memory the host can write was filled through a mapping.
//
// Peak memory is the kernel's high-water mark (VmHWM), reset before each installation through
// /proc/self/clear_refs. Runs without the validation layer. Without a display the benchmarks
// report an error and do nothing.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/geometry/house/building_mesh.hpp"
#include "world/building/house_budget.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/vulkan_renderer.hpp"
#include "client/renderer/zone_objects.hpp"
#include "core/json.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "platform/window/window.hpp"
#include "support/house_town.hpp"

namespace {

using namespace kestrove;
namespace bm = geometry::building_mesh;

// Runs of the village's installation, alternated with its baseline.
constexpr int kVillageRuns = 15;
// Houses the baseline of the 2,500-house town builds unless KESTROVE_BENCH_FULL=1.
constexpr std::size_t kShortBaselineHouses = 100;

bool full_run() {
  const char* full = ::getenv("KESTROVE_BENCH_FULL");
  return full != nullptr && *full == '1';
}

// CPU time of every thread of the process so far, from the scheduler's own count (getrusage's
// ticks are too coarse for an installation of 20 ms).
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A line of /proc/self/status in MiB ("VmHWM:", "VmRSS:").
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0.0;
}

// Minor page faults of the calling thread so far (the event loop's: fresh memory it touches).
double thread_page_faults() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt);
}

// Resets the high-water mark of resident memory to what is resident now.
bool reset_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

struct Measured {
  double wall_s = 0.0;
  double cpu_s = 0.0;
  double peak_mib = 0.0;
  double page_faults = 0.0;
  bool installed = false;
  std::string error;
};

template <class Install>
Measured measure(Install&& install) {
  Measured m;
  reset_peak_memory();
  const double cpu = process_cpu_seconds();
  const double faults = thread_page_faults();
  const auto start = std::chrono::steady_clock::now();
  const Status status = install();
  m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_s = process_cpu_seconds() - cpu;
  m.page_faults = thread_page_faults() - faults;
  m.peak_mib = status_mib("VmHWM:");
  m.installed = static_cast<bool>(status);
  if (!status) m.error = status.error().chain();
  return m;
}

// The earlier installation: houses built with a copy of every texture for every mesh, and no
// memory check.
Status install_as_before(renderer::RendererState& r, const zone::ZoneDefinition& zone) {
  zone::ZoneDefinition bare = zone.clone();
  bare.buildings.clear();
  KS_CHECK(renderer::install_zone(r, std::move(bare), zone.spawn.tile_x, zone.spawn.tile_y));
  renderer::WorldRenderer& w = r.world;
  for (const building::ZoneBuilding& house : zone.buildings) {
    bm::BuildingMeshes meshes = bm::building_meshes(zone, house);
    renderer::GpuBuilding b;
    geometry::MeshData* parts[] = {&meshes.floor, &meshes.walls, &meshes.roof, &meshes.wall_windows,
                                   &meshes.upper_windows};
    std::optional<renderer::GpuMesh> uploaded[5];
    for (std::size_t i = 0; i < 5; ++i) {
      geometry::MeshData& mesh = *parts[i];
      for (geometry::MeshTexture& t : mesh.textures) t.rgba = std::vector<std::uint8_t>(t.rgba.begin(), t.rgba.end());
      if (const auto box = geometry::MeshBounds::from_vertices(mesh.vertices)) {
        if (!b.bounds) b.bounds = *box;
        for (int a = 0; a < 3; ++a) {
          b.bounds->min[a] = std::min(b.bounds->min[a], box->min[a]);
          b.bounds->max[a] = std::max(b.bounds->max[a], box->max[a]);
        }
      }
      if (i >= 3 && mesh.vertices.empty()) continue;
      uploaded[i] = KS_TRY(renderer::create_mesh_resources(r.upload_target(), r.materials, mesh));
    }
    b.floor = std::move(*uploaded[0]);
    b.walls = std::move(*uploaded[1]);
    b.roof = std::move(*uploaded[2]);
    b.wall_windows = std::move(uploaded[3]);
    b.upper_windows = std::move(uploaded[4]);
    b.window_lights = renderer::building_window_lights(zone, house);
    b.footprint = renderer::building_footprint(zone, house);
    b.occluders = renderer::building_occluder_boxes(zone, house);
    w.buildings.push_back(std::move(b));
  }
  w.zone->buildings = zone.buildings;
  return renderer::prepare_shadow_casters(r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The medians of alternated runs of an installation and its baseline.
struct Alternated {
  double wall_s = 0.0;
  double cpu_s = 0.0;
  double peak_mib = 0.0;
  double baseline_wall_s = 0.0;
  double baseline_cpu_s = 0.0;
  double baseline_peak_mib = 0.0;
  double page_faults = 0.0;
  double baseline_page_faults = 0.0;
  std::string error;
};

// The time counters of alternated runs: the installation's and its baseline's.
void report_times(benchmark::State& state, const Alternated& a) {
  state.counters["event_loop_ms"] = a.wall_s * 1e3;
  state.counters["cpu_ms"] = a.cpu_s * 1e3;
  state.counters["baseline_event_loop_ms"] = a.baseline_wall_s * 1e3;
  state.counters["baseline_cpu_ms"] = a.baseline_cpu_s * 1e3;
}

// Each run installs and clears; the two alternate now, before, before, now, ... so that neither
// always comes first after a clear.
template <class Now, class Before, class Clear>
Alternated alternate(int runs, Now&& now, Before&& before, Clear&& clear) {
  std::vector<double> wall, cpu, peak, faults, base_wall, base_cpu, base_peak, base_faults;
  Alternated out;
  for (int i = 0; i < 2 * runs; ++i) {
    const bool baseline = (i % 4 == 1) || (i % 4 == 2);
    const Measured m = baseline ? measure(before) : measure(now);
    clear();
    if (!m.installed) {
      out.error = m.error;
      return out;
    }
    (baseline ? base_wall : wall).push_back(m.wall_s);
    (baseline ? base_cpu : cpu).push_back(m.cpu_s);
    (baseline ? base_peak : peak).push_back(m.peak_mib);
    (baseline ? base_faults : faults).push_back(m.page_faults);
  }
  out.wall_s = median(wall);
  out.cpu_s = median(cpu);
  out.peak_mib = median(peak);
  out.baseline_wall_s = median(base_wall);
  out.baseline_cpu_s = median(base_cpu);
  out.baseline_peak_mib = median(base_peak);
  out.page_faults = median(faults);
  out.baseline_page_faults = median(base_faults);
  return out;
}

// A renderer on a window of its own.
struct Bench {
  std::unique_ptr<window::Window> window;
  std::unique_ptr<renderer::VulkanRenderer> renderer;
  renderer::RendererState& state() { return renderer->state(); }
  // Clears the world and hands the freed heap back to the system, so that the next installation's
  // peak starts from what is in use, not from what an earlier, larger one left resident, and it
  // meets fresh memory as a client's first installation does.
  void clear() {
    renderer::clear_world_resources(state());
    ::malloc_trim(0);
  }
  // Clears the world and keeps the freed heap for the next installation, as a client that
  // installs one zone after another does.
  void clear_warm() { renderer::clear_world_resources(state()); }
};

std::optional<Bench> open_bench(benchmark::State& state) {
  const char* display = ::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("no DISPLAY: run under scripts/with-services");
    return std::nullopt;
  }
  auto w = window::Window::open({"Kestrove bench (houses)", 640, 360, false});
  if (!w) {
    state.SkipWithError(w.error().chain().c_str());
    return std::nullopt;
  }
  auto made = renderer::VulkanRenderer::create(**w);
  if (!made) {
    state.SkipWithError(made.error().chain().c_str());
    return std::nullopt;
  }
  if (!reset_peak_memory()) {
    state.SkipWithError("the peak of resident memory cannot be reset (/proc/self/clear_refs)");
    return std::nullopt;
  }
  return Bench{std::move(*w), std::move(*made)};
}

void BM_VillageInstall(benchmark::State& state) {
  auto bench = open_bench(state);
  if (!bench) return;
  auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
  if (!village) return state.SkipWithError(village.error().chain().c_str());
  const zone::TilePosition spawn = village->spawn;
  const auto now = [&] { return bench->renderer->install_zone(village->clone(), spawn.tile_x, spawn.tile_y); };
  const auto before = [&] { return install_as_before(bench->state(), *village); };
  Alternated a;
  Alternated cold;
  for (auto _ : state) {
    // Times from installations one after another (fresh memory makes them wander by more than the
    // difference), peaks from one pair on fresh memory.
    a = alternate(full_run() ? 4 * kVillageRuns : kVillageRuns, now, before, [&] { bench->clear_warm(); });
    if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
    bench->clear();
    cold = alternate(1, now, before, [&] { bench->clear(); });
    if (!cold.error.empty()) return state.SkipWithError(cold.error.c_str());
  }
  state.counters["houses"] = static_cast<double>(village->buildings.size());
  report_times(state, a);
  state.counters["fresh_memory_cpu_ms"] = cold.cpu_s * 1e3;
  state.counters["peak_mib"] = cold.peak_mib;
  state.counters["baseline_fresh_memory_cpu_ms"] = cold.baseline_cpu_s * 1e3;
  state.counters["baseline_peak_mib"] = cold.baseline_peak_mib;
  state.counters["goal_village_cpu_vs_baseline"] = a.cpu_s / a.baseline_cpu_s;
}

void BM_TownInstall(benchmark::State& state) {
  auto bench = open_bench(state);
  if (!bench) return;
  const zone::ZoneDefinition town = test::house_town(test::kTownMostHouses);
  // The snapshot the server would send: the zone's compact JSON, decoded and validated as the
  // client does on the event-loop thread before installing it.
  json::Writer writer(json::Layout::Compact);
  town.serialize(writer);
  const std::string& snapshot = writer.buffer();
  Measured now;
  double decode_s = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto decoded = protocol::decode_zone_snapshot(
        codec::ByteView(reinterpret_cast<const std::uint8_t*>(snapshot.data()), snapshot.size()));
    decode_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!decoded) return state.SkipWithError(decoded.error().chain().c_str());
    now = measure([&] { return bench->renderer->install_zone(std::move(*decoded), 0, 0); });
    bench->clear();
  }
  const std::size_t baseline_houses = full_run() ? test::kTownMostHouses : kShortBaselineHouses;
  const Measured before = measure([&] { return install_as_before(bench->state(), test::house_town(baseline_houses)); });
  bench->clear();
  if (!before.installed) return state.SkipWithError(before.error.c_str());
  state.counters["houses"] = static_cast<double>(town.buildings.size());
  state.counters["snapshot_mib"] = static_cast<double>(snapshot.size()) / 1048576.0;
  state.counters["snapshot_decode_ms"] = decode_s * 1e3;
  state.counters["refused"] = now.installed ? 0.0 : 1.0;
  state.counters["event_loop_ms"] = now.wall_s * 1e3;
  state.counters["goal_town_cpu_s"] = now.cpu_s;
  state.counters["goal_town_peak_mib"] = now.peak_mib;
  state.counters["baseline_houses"] = static_cast<double>(baseline_houses);
  state.counters["baseline_event_loop_s"] = before.wall_s;
  state.counters["baseline_cpu_s"] = before.cpu_s;
  state.counters["baseline_peak_mib"] = before.peak_mib;
  state.SetLabel(now.installed ? "installed" : now.error.substr(0, now.error.find(':')));
}

// The device memory of the installed houses' vertex and index buffers.
VkDeviceSize house_buffer_bytes(const renderer::RendererState& r) {
  const vk::MemoryLedger& ledger = r.context->vk.memory;
  VkDeviceSize bytes = 0;
  const auto add = [&](const renderer::GpuMesh& m) {
    bytes += ledger.sizes.at(m.vertices.memory) + ledger.sizes.at(m.indices.memory);
  };
  for (const renderer::GpuBuilding& b : r.world.buildings) {
    add(b.floor);
    add(b.walls);
    add(b.roof);
    if (b.wall_windows) add(*b.wall_windows);
    if (b.upper_windows) add(*b.upper_windows);
  }
  return bytes;
}

// The device memory of the house textures' images ("building:..." in the material cache).
VkDeviceSize house_texture_bytes(const renderer::RendererState& r) {
  const vk::MemoryLedger& ledger = r.context->vk.memory;
  VkDeviceSize bytes = 0;
  for (const auto& [name, texture] : r.materials.cache) {
    if (name.starts_with("building:")) bytes += ledger.sizes.at(texture.memory);
  }
  return bytes;
}

// The budget of today's code: 128 MiB.
constexpr std::uint64_t kTodayHouseBytes = std::uint64_t{128} << 20;

// Today's installation: the zone without its houses, then every house built and uploaded through
// staging buffers, and the shadow casters' room prepared; the budget is not asked.
Status install_as_today(renderer::RendererState& r, const zone::ZoneDefinition& zone) {
  renderer::VulkanContext& c = *r.context;
  c.map_device_local_memory = false;
  struct Restore {
    renderer::VulkanContext& c;
    ~Restore() { c.map_device_local_memory = true; }
  } restore{c};
  zone::ZoneDefinition bare = zone.clone();
  bare.buildings.clear();
  KS_CHECK(renderer::install_zone(r, std::move(bare), zone.spawn.tile_x, zone.spawn.tile_y));
  r.world.buildings = KS_TRY(renderer::create_buildings(r, zone));
  r.world.zone->buildings = zone.buildings;
  return renderer::prepare_shadow_casters(r);
}

void BM_LimitTownInstall(benchmark::State& state) {
  auto bench = open_bench(state);
  if (!bench) return;
  const std::size_t houses = test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes);
  const std::size_t today_houses = test::town_houses_within(kTodayHouseBytes, building::estimated_house_bytes);
  const zone::ZoneDefinition town = test::house_town(houses);
  const zone::ZoneDefinition today_town = test::house_town(today_houses);
  const std::uint64_t estimate = building::estimated_houses_bytes(town.buildings);
  renderer::RendererState& r = bench->state();
  VkDeviceSize device = 0;
  VkDeviceSize textures = 0;
  Alternated a;
  Measured bare;
  Measured today;
  for (auto _ : state) {
    // The same grid without its houses: what any zone of this size costs.
    bare = measure([&] {
      zone::ZoneDefinition empty = town.clone();
      empty.buildings.clear();
      return bench->renderer->install_zone(std::move(empty), 0, 0);
    });
    bench->clear();
    a = alternate(
        full_run() ? 7 : 3,
        [&] {
          Status installed = bench->renderer->install_zone(town.clone(), 0, 0);
          if (installed) {
            device = house_buffer_bytes(r);
            textures = house_texture_bytes(r);
          }
          return installed;
        },
        [&] { return install_as_today(r, town); }, [&] { bench->clear(); });
    if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
    today = measure([&] { return install_as_today(r, today_town); });
    bench->clear();
    if (!today.installed) return state.SkipWithError(today.error.c_str());
  }
  state.counters["houses"] = static_cast<double>(houses);
  state.counters["goal_limit_houses"] = static_cast<double>(houses);
  state.counters["estimate_mib"] = static_cast<double>(estimate) / 1048576.0;
  state.counters["house_device_mib"] = static_cast<double>(device) / 1048576.0;
  state.counters["house_texture_device_mib"] = static_cast<double>(textures) / 1048576.0;
  report_times(state, a);
  state.counters["goal_limit_event_loop_s"] = a.wall_s;
  state.counters["goal_limit_peak_mib"] = a.peak_mib;
  state.counters["no_houses_event_loop_ms"] = bare.wall_s * 1e3;
  state.counters["baseline_peak_mib"] = a.baseline_peak_mib;
  state.counters["page_faults_k"] = a.page_faults / 1e3;
  state.counters["baseline_page_faults_k"] = a.baseline_page_faults / 1e3;
  state.counters["today_limit_houses"] = static_cast<double>(today_houses);
  state.counters["today_limit_event_loop_ms"] = today.wall_s * 1e3;
  state.counters["today_limit_peak_mib"] = today.peak_mib;
}

// The CPU side of N houses' meshes, built one house at a time and dropped after it.
void BM_HouseMemory(benchmark::State& state) {
  const auto houses = static_cast<std::size_t>(state.range(0));
  const zone::ZoneDefinition town = test::house_town(houses);
  constexpr double kMiB = 1048576.0;
  std::uint64_t lists = 0;
  std::uint64_t largest = 0;
  std::uint64_t copies = 0;
  std::uint64_t shared = 0;
  std::uint64_t estimate = 0;
  for (auto _ : state) {
    lists = largest = copies = shared = estimate = 0;
    std::set<const std::uint8_t*> distinct;
    for (const building::ZoneBuilding& house : town.buildings) {
      estimate += building::estimated_house_bytes(house);
      bm::BuildingMeshes meshes = bm::building_meshes(town, house);
      std::uint64_t own = 0;
      for (const geometry::MeshData* mesh :
           {&meshes.floor, &meshes.walls, &meshes.roof, &meshes.wall_windows, &meshes.upper_windows}) {
        own += mesh->vertices.size() * sizeof(geometry::MeshVertex) + mesh->indices.size() * sizeof(std::uint32_t);
        for (const geometry::MeshTexture& t : mesh->textures) {
          copies += t.rgba.size();
          if (distinct.insert(t.rgba.data()).second) shared += t.rgba.size();
        }
      }
      lists += own;
      largest = std::max(largest, own);
      benchmark::DoNotOptimize(meshes);
    }
  }
  state.counters["houses"] = static_cast<double>(houses);
  state.counters["lists_mib"] = static_cast<double>(lists) / kMiB;
  state.counters["largest_house_lists_mib"] = static_cast<double>(largest) / kMiB;
  state.counters["texture_mib"] = static_cast<double>(shared) / kMiB;
  state.counters["texture_copies_before_mib"] = static_cast<double>(copies) / kMiB;
  state.counters["estimate_mib"] = static_cast<double>(estimate) / kMiB;
  state.counters["refused"] = estimate > building::kMaxHouseBytes ? 1.0 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  // The sample zones and models are read relative to the source tree.
  std::filesystem::current_path(KESTROVE_SOURCE_DIR);
  // The driver and our code are measured, not the validation layer.
  ::unsetenv("VK_INSTANCE_LAYERS");
  ::unsetenv("VK_LAYER_ENABLES");
  benchmark::RegisterBenchmark("BM_HouseMemory", BM_HouseMemory)
      ->Arg(1)
      ->Arg(100)
      ->Arg(static_cast<int64_t>(test::kTownMostHouses))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_VillageInstall", BM_VillageInstall)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("BM_LimitTownInstall", BM_LimitTownInstall)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  // Last: its full baseline leaves gigabytes of the heap behind.
  benchmark::RegisterBenchmark("BM_TownInstall", BM_TownInstall)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
