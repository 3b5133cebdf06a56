#pragma once
// "Others are not slowed" for the hostile-client tests: a signed-in watcher records the server tick
// of every snapshot datagram it receives while the cases run one after another, and each case's
// window of ticks must be almost fully covered. A datagram may be lost or superseded now and then;
// a stalled session would miss whole runs.
//
//   TickWatch w;
//   rt.spawn(watch_ticks(watcher.get(), &w));
//   co_await w.run_case("a flood", flood);   // flood: a named lambda returning Task<bool>
//   w.stop = true;
//   expect_watcher_kept_up(w.outcomes);

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/runtime/task.hpp"
#include "support/bots/bot.hpp"

namespace kestrove::test {

// Share of the server's ticks in a case's window that the watching player must have received.
constexpr double kMinTickCoverage = 0.9;
// Ticks a case's window spans at least (half a second of the world), so the share means something.
constexpr std::uint64_t kMinWindowTicks = 10;
// How long the watcher waits for those ticks after a case; a server that stalls longer fails.
constexpr std::chrono::seconds kWindowDeadline{5};

// One case: whether it was answered as it expects, and the ticks of its window seen by the watcher.
struct CaseOutcome {
  std::string name;
  bool handled = false;
  std::uint64_t window = 0, seen = 0;
};

struct TickWatch {
  std::set<std::uint64_t> ticks;
  bool stop = false;
  std::vector<CaseOutcome> outcomes;

  // Ticks from the first to the last seen after `from`, and how many of them were seen.
  std::pair<std::uint64_t, std::uint64_t> coverage(std::uint64_t from) const {
    auto it = ticks.upper_bound(from);
    if (it == ticks.end()) return {0, 0};
    const std::uint64_t first = *it, last = *ticks.rbegin();
    return {last - first + 1, static_cast<std::uint64_t>(std::distance(it, ticks.end()))};
  }

  // Runs the case, then keeps watching a while after it, and records its outcome. The case is
  // passed by reference: no temporary is handed to a coroutine.
  template <class Body>
  runtime::Task<void> run_case(const char* name, Body& body) {
    using namespace std::chrono_literals;
    const std::uint64_t from = ticks.empty() ? 0 : *ticks.rbegin();
    CaseOutcome o{name};
    o.handled = co_await body();
    // Half a second more after the case, and then at least a full window counted in the server's
    // ticks, not in wall time: a loaded machine that runs the case slowly still gets one.
    co_await runtime::sleep_for(500ms);
    const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
    std::tie(o.window, o.seen) = coverage(from);
    while (o.window < kMinWindowTicks && std::chrono::steady_clock::now() < deadline) {
      co_await runtime::sleep_for(50ms);
      std::tie(o.window, o.seen) = coverage(from);
    }
    outcomes.push_back(o);
  }
};

// Records the ticks of the watcher's datagrams until told to stop.
inline runtime::Task<void> watch_ticks(bots::BotConnection* bot, TickWatch* w) {
  using namespace std::chrono_literals;
  while (!w->stop) {
    auto s = co_await bot->next_snapshot(200ms);
    if (s) w->ticks.insert(s->server_tick);
  }
}

inline void expect_watcher_kept_up(const std::vector<CaseOutcome>& outcomes) {
  ASSERT_FALSE(outcomes.empty());
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(o.handled);
    ASSERT_GE(o.window, kMinWindowTicks);
    EXPECT_GE(static_cast<double>(o.seen), kMinTickCoverage * static_cast<double>(o.window))
        << o.seen << " of " << o.window << " ticks";
  }
}

}  // namespace kestrove::test
