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
//   zone assembly    gathering the 342 chunks of a 16 MiB zone snapshot and joining them: goal at
//                    most 15 ms (goal_zone_assembly_ms); decoding a large zone is timed apart
//                    (decode_ms, with its size in decode_mib)
//
// Baselines in the same run: for the iteration, the same port calls made directly (ports_us: what
// the fakes themselves cost); for the cursor move, the bare hit tests of the composed layout the
// move makes (hit_test_us). Allocations are counted by replacing the global operator new.

#include <benchmark/benchmark.h>

#include <chrono>

#include "allocation_count.hpp"
#include "client/app/fakes.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "support/sample_zone.hpp"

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
  double total_ms = 0.0;
  std::uint64_t revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<std::uint8_t>> copies = payloads;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    ++revision;
    std::optional<protocol::JoinedZoneSnapshot> joined;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto r = assembly.gather(revision, i, count, std::move(copies[i]));
      if (!r) {
        state.SkipWithError(r.error().chain().c_str());
        return;
      }
      if (*r) joined = std::move(**r);
    }
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!joined || joined->bytes.size() != protocol::MAX_ZONE_SNAPSHOT_BYTES) {
      state.SkipWithError("the snapshot did not complete");
      return;
    }
  }
  // Decoding, apart: a large real zone's JSON.
  auto messages = protocol::zone_snapshot_messages(1, test::sample_zone(1024, 1024));
  double decode_ms = 0.0;
  double decode_mib = 0.0;
  if (messages) {
    codec::Bytes bytes;
    for (const auto& m : *messages) {
      const auto& c = std::get<protocol::ServerControlMessage::ZoneSnapshotChunk>(m);
      bytes.insert(bytes.end(), c.payload.begin(), c.payload.end());
    }
    decode_mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    const auto start = std::chrono::steady_clock::now();
    auto zone = protocol::decode_zone_snapshot(bytes);
    decode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(zone);
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["ms_per_assembly"] = total_ms / iterations;
  state.counters["goal_zone_assembly_ms"] = total_ms / iterations;
  state.counters["decode_ms"] = decode_ms;
  state.counters["decode_mib"] = decode_mib;
}
BENCHMARK(BM_AssembleLargestZoneSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
