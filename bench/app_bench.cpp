// Costs of the application object's own work on the event-loop thread, over fake ports (the
// renderer fake keeps the real interface state and the composed title menu):
//
//   idle iteration   about_to_wait on the title menu with nothing to do: goal at most 20 us
//                    (goal_idle_iteration_us) and no heap allocation (goal_idle_iteration_allocations)
//   cursor move      a CursorMoved over the title menu, alternating between two buttons so that
//                    the hover changes on every move: hit test, hover and pressed state; goal at
//                    most 10 us (goal_cursor_move_us) and no allocation (goal_cursor_move_allocations)
//
//   world snapshot   one iteration that applies a world snapshot of 64 entities (the anchor, the own
//                    tile, the renderer's entity update and both hovers): goal at most 30 us
//                    (goal_world_snapshot_us) and no allocation once warm
//                    (goal_world_snapshot_allocations); baseline: an idle connected iteration
//   zone assembly    gathering the 342 chunks of a 16 MiB zone snapshot and joining them into
//                    memory already mapped: goal at most 15 ms (goal_zone_assembly_ms); beside it
//                    the same into fresh memory, as a client's first snapshot lands
//                    (cold_ms_per_assembly, with the page faults of both); decoding a large zone is timed apart
//                    (decode_ms, with its size in decode_mib): the start village repeated over a
//                    256 x 256 grid, the largest a zone may be
//
// Baselines in the same run: for the iteration, the same port calls made directly (ports_us: what
// the fakes themselves cost); for the cursor move, the bare hit tests of the composed layout the
// move makes (hit_test_us). Allocations are counted by replacing the global operator new.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <limits>
#include <filesystem>

#include "allocation_count.hpp"
#include "client/app/fakes.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "net/protocol/zone_snapshot.hpp"

namespace {

using kestrove::bench::allocation_count;

using namespace kestrove;
using namespace kestrove::app;
using namespace kestrove::app::testing;

template <class F>
double microseconds_per_run(std::size_t runs, F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < runs; ++i) fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(runs);
}

constexpr std::size_t kBaselineRuns = 20000;

struct Measured {
  double us = 0.0;
  double allocations = 0.0;
};

template <class F>
Measured measure(benchmark::State& state, F&& fn) {
  for (int i = 0; i < 8; ++i) fn();  // warm
  const std::size_t before = allocation_count();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) fn();
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  return {std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations,
          static_cast<double>(allocation_count() - before) / iterations};
}

void BM_IdleIteration(benchmark::State& state) {
  AppHarness h;
  h.start();
  h.app->cancel_authentication();  // the title menu after the start-up check
  const Measured m = measure(state, [&] {
    h.clock->t += std::chrono::milliseconds(50);
    h.app->about_to_wait(h.loop);
    benchmark::DoNotOptimize(h.loop.deadline);
  });
  FakeRenderer& r = h.renderer();
  const double ports = microseconds_per_run(kBaselineRuns, [&] {
    const Instant now = h.clock->now();
    benchmark::DoNotOptimize(r.advance_player_animation());
    benchmark::DoNotOptimize(h.music->update());
    benchmark::DoNotOptimize(h.display->next_deadline());
    h.loop.wait_until(now + std::chrono::milliseconds(50));
  });
  state.counters["us_per_iteration"] = m.us;
  state.counters["ports_us"] = ports;
  state.counters["goal_idle_iteration_us"] = m.us;
  state.counters["goal_idle_iteration_allocations"] = m.allocations;
}
BENCHMARK(BM_IdleIteration)->Unit(benchmark::kMicrosecond);

void BM_CursorMoveOverTitleMenu(benchmark::State& state) {
  AppHarness h;
  h.start();
  FakeRenderer& r = h.renderer();
  const window::InnerSize size = h.window().size;
  const auto layout = r.ui_layout(size);
  // The centres of the first two buttons of the title menu.
  std::vector<CursorPosition> targets;
  for (const hud::HudElement& e : layout->elements()) {
    if (std::holds_alternative<hud::HudElement::TextButton>(e) && targets.size() < 2) {
      const hud::HudRect& b = *e.hit_rect();
      targets.push_back({b.x + b.width / 2.0, b.y + b.height / 2.0});
    }
  }
  if (targets.size() < 2) {
    state.SkipWithError("the title menu has fewer than two buttons");
    return;
  }
  std::size_t i = 0;
  const Measured m = measure(state, [&] {
    const CursorPosition c = targets[i++ & 1];
    h.app->window_event(h.loop, FakeWindow::kId, window::WindowEvent::CursorMoved{c.x, c.y});
  });
  std::size_t j = 0;
  const double hit = microseconds_per_run(kBaselineRuns, [&] {
    const CursorPosition c = targets[j++ & 1];
    benchmark::DoNotOptimize(layout->control_at(c.x, c.y, size.width, size.height));
  });
  state.counters["us_per_move"] = m.us;
  state.counters["hit_test_us"] = hit;
  state.counters["goal_cursor_move_us"] = m.us;
  state.counters["goal_cursor_move_allocations"] = m.allocations;
}
BENCHMARK(BM_CursorMoveOverTitleMenu)->Unit(benchmark::kMicrosecond);

void BM_ApplyWorldSnapshot(benchmark::State& state) {
  constexpr std::size_t kEntities = 64;
  AppHarness h;
  h.start();
  h.app->cancel_authentication();
  auto record = std::make_shared<ConnectionRecord>();
  h.app->quic_client = std::make_unique<FakeConnection>(record);
  const Uuid me = *Uuid::parse("6f1c2a3e-0b4d-4c8e-9a7f-1d2e3f405162");
  h.app->player_id = me;
  h.app->server_tick_rate = 20;
  h.app->cursor_position = CursorPosition{400, 300};
  FakeRenderer& r = h.renderer();
  r.log_entity_updates = false;
  std::vector<protocol::EntitySnapshot> entities(kEntities);
  for (std::size_t i = 0; i < kEntities; ++i) {
    entities[i].entity_id = i == 0 ? me : random_uuid_v4();
    entities[i].kind = i == 0 ? protocol::WorldEntityKind::Player : protocol::WorldEntityKind::Npc;
    entities[i].display_name = "Npc " + std::to_string(i);  // short: kept inside the string
    entities[i].tile_x = static_cast<std::int32_t>(i % 8);
    entities[i].tile_y = static_cast<std::int32_t>(i / 8);
  }
  std::uint64_t tick = 1;
  auto iteration = [&](bool with_snapshot) {
    h.clock->t += std::chrono::milliseconds(50);
    if (with_snapshot) {
      // The renderer's last list is refilled in place: its capacity and names are reused.
      std::vector<protocol::EntitySnapshot> list = std::move(r.last_entities);
      list.assign(entities.begin(), entities.end());
      protocol::ServerDatagram::WorldSnapshot s;
      s.server_tick = ++tick;
      s.day_night_cycle_tick = static_cast<std::uint32_t>(tick % 48000);
      s.entities = std::move(list);
      record->snapshot = protocol::ServerDatagram{std::move(s)};
      r.player_locations.clear();  // the fake's record of every call, kept from growing
    }
    h.app->about_to_wait(h.loop);
    benchmark::DoNotOptimize(h.loop.deadline);
  };
  const Measured m = measure(state, [&] { iteration(true); });
  const double idle = microseconds_per_run(kBaselineRuns, [&] { iteration(false); });
  state.counters["us_per_snapshot"] = m.us;
  state.counters["idle_connected_iteration_us"] = idle;
  state.counters["goal_world_snapshot_us"] = m.us;
  state.counters["goal_world_snapshot_allocations"] = m.allocations;
}
BENCHMARK(BM_ApplyWorldSnapshot)->Unit(benchmark::kMicrosecond);

// The village a new player starts in, repeated over a grid of the largest dimensions a zone may
// have: its tiles in every cell and its placed models in every whole copy of its grid (its houses
// once, where they stand).
Result<zone::ZoneDefinition> largest_zone() {
  zone::ZoneDefinition village =
      KS_TRY(zone::ZoneDefinition::load_by_id(runtime_config::ServerRuntimeSettings{}.default_zone));
  zone::ZoneDefinition z = village.clone();
  const std::uint32_t w = village.width();
  const std::uint32_t h = village.height();
  z.tiles.assign(zone::kMaxZoneDimension, std::vector<std::string>(zone::kMaxZoneDimension));
  for (std::uint32_t y = 0; y < zone::kMaxZoneDimension; ++y) {
    for (std::uint32_t x = 0; x < zone::kMaxZoneDimension; ++x) z.tiles[y][x] = village.tiles[y % h][x % w];
  }
  z.assets.clear();
  for (std::uint32_t by = 0; by + h <= zone::kMaxZoneDimension; by += h) {
    for (std::uint32_t bx = 0; bx + w <= zone::kMaxZoneDimension; bx += w) {
      for (zone::ZoneAssetPlacement p : village.assets) {
        p.tile_x += bx;
        p.tile_y += by;
        z.assets.push_back(std::move(p));
      }
    }
  }
  return z;
}

// Faults of this process that mapped a page without reading a file: a first touch of fresh memory.
std::uint64_t minor_page_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::uint64_t>(u.ru_minflt);
}

// One snapshot gathered from copies of its payloads (made before the clock starts) and joined.
// The milliseconds and page faults of the gathering are added to the totals; false when the
// snapshot did not complete.
bool assemble_once(protocol::ZoneSnapshotAssembly& assembly, const std::vector<std::vector<std::uint8_t>>& payloads,
                   std::uint64_t revision, double& total_ms, std::uint64_t& total_faults) {
  std::vector<std::vector<std::uint8_t>> copies = payloads;
  const auto count = static_cast<std::uint32_t>(payloads.size());
  const std::uint64_t faults_before = minor_page_faults();
  const auto start = std::chrono::steady_clock::now();
  std::optional<protocol::JoinedZoneSnapshot> joined;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto r = assembly.gather(revision, i, count, std::move(copies[i]));
    if (!r) return false;
    if (*r) joined = std::move(**r);
  }
  total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  total_faults += minor_page_faults() - faults_before;
  return joined && joined->bytes.size() == protocol::MAX_ZONE_SNAPSHOT_BYTES;
}

// The allocator keeps the memory of a freed 16 MiB snapshot mapped (no trimming; no block of
// it mapped on its own), so that the next one is gathered into memory already touched; or, with
// false, maps large blocks on their own and trims again at glibc's default of 128 KiB, so that a
// later repetition's cold run is cold again.
void keep_freed_memory_mapped(bool keep) {
  constexpr int kLargestMmapThreshold = 32 * 1024 * 1024;  // glibc refuses more on 64-bit
  constexpr int kDefaultThreshold = 128 * 1024;             // glibc's starting thresholds
  ::mallopt(M_MMAP_THRESHOLD, keep ? kLargestMmapThreshold : kDefaultThreshold);
  ::mallopt(M_TRIM_THRESHOLD, keep ? std::numeric_limits<int>::max() : kDefaultThreshold);
}

void BM_AssembleLargestZoneSnapshot(benchmark::State& state) {
  // 342 chunks: 341 full ones and a last one of the rest of 16 MiB.
  const std::uint32_t count = protocol::MAX_ZONE_SNAPSHOT_CHUNKS;
  std::vector<std::vector<std::uint8_t>> payloads(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t begin = std::size_t{i} * protocol::ZONE_SNAPSHOT_CHUNK_BYTES;
    const std::size_t size = std::min(protocol::ZONE_SNAPSHOT_CHUNK_BYTES, protocol::MAX_ZONE_SNAPSHOT_BYTES - begin);
    payloads[i].assign(size, static_cast<std::uint8_t>('a' + i % 26));
  }
  protocol::ZoneSnapshotAssembly assembly;
  std::uint64_t revision = 0;
  // Cold, as the client gathers a snapshot: the allocator gives the freed memory back to the
  // system, so the joined bytes land in fresh pages, each mapped at its first touch.
  constexpr int kColdAssemblies = 5;
  double cold_ms = 0.0;
  std::uint64_t cold_faults = 0;
  for (int i = 0; i < kColdAssemblies; ++i) {
    if (!assemble_once(assembly, payloads, ++revision, cold_ms, cold_faults)) {
      state.SkipWithError("the cold snapshot did not complete");
      return;
    }
  }
  // Warm: the same work into memory already mapped, what the gathering and joining cost alone.
  keep_freed_memory_mapped(true);
  double warm_ms = 0.0;
  std::uint64_t warm_faults = 0;
  if (!assemble_once(assembly, payloads, ++revision, warm_ms, warm_faults)) {
    state.SkipWithError("the warm-up snapshot did not complete");
    return;
  }
  warm_ms = 0.0;
  warm_faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool assembled = assemble_once(assembly, payloads, ++revision, warm_ms, warm_faults);
    state.ResumeTiming();
    if (!assembled) {
      state.SkipWithError("the snapshot did not complete");
      return;
    }
  }
  keep_freed_memory_mapped(false);
  // Decoding, apart: the largest zone a snapshot can carry, made of the village a new player starts in.
  auto large = largest_zone();
  if (!large) {
    state.SkipWithError(large.error().chain().c_str());
    return;
  }
  auto messages = protocol::zone_snapshot_messages(1, *large);
  if (!messages) {
    state.SkipWithError(messages.error().chain().c_str());
    return;
  }
  codec::Bytes bytes;
  for (const auto& m : *messages) {
    const auto& c = std::get<protocol::ServerControlMessage::ZoneSnapshotChunk>(m);
    bytes.insert(bytes.end(), c.payload.begin(), c.payload.end());
  }
  const double decode_mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  const auto decode_start = std::chrono::steady_clock::now();
  auto decoded = protocol::decode_zone_snapshot(bytes);
  const double decode_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decode_start).count();
  if (!decoded) {
    state.SkipWithError(decoded.error().chain().c_str());
    return;
  }
  benchmark::DoNotOptimize(decoded);
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["cold_ms_per_assembly"] = cold_ms / kColdAssemblies;
  state.counters["cold_page_faults_per_assembly"] = static_cast<double>(cold_faults) / kColdAssemblies;
  state.counters["page_faults_per_assembly"] = static_cast<double>(warm_faults) / iterations;
  state.counters["ms_per_assembly"] = warm_ms / iterations;
  state.counters["goal_zone_assembly_ms"] = warm_ms / iterations;
  state.counters["decode_ms"] = decode_ms;
  state.counters["decode_mib"] = decode_mib;
  state.counters["decode_placements"] = static_cast<double>(large->assets.size());
}
BENCHMARK(BM_AssembleLargestZoneSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // The village's zone file and models are read relative to the source tree.
  std::filesystem::current_path(KESTROVE_SOURCE_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
