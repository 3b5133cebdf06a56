// Costs of the application object's own work on the event-loop thread, over fake ports (the
// renderer fake keeps the real interface state and the composed title menu):
//
//   idle iteration   about_to_wait on the title menu with nothing to do: goal at most 20 us
//                    (goal_idle_iteration_us) and no heap allocation (goal_idle_iteration_allocations)
//   cursor move      a CursorMoved over the title menu, alternating between two buttons so that
//                    the hover changes on every move: hit test, hover and pressed state; goal at
//                    most 10 us (goal_cursor_move_us) and no allocation (goal_cursor_move_allocations)
//
// Baselines in the same run: for the iteration, the same port calls made directly (ports_us: what
// the fakes themselves cost); for the cursor move, the bare hit tests of the composed layout the
// move makes (hit_test_us). Allocations are counted by replacing the global operator new.

#include <benchmark/benchmark.h>

#include <chrono>

#include "allocation_count.hpp"
#include "client/app/fakes.hpp"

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

}  // namespace

BENCHMARK_MAIN();
