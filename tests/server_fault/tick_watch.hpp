#pragma once
// "Others are not slowed" for the hostile-client tests: a signed-in watcher records the server tick
// of every snapshot datagram it receives while the cases run one after another, and each case's
// window of ticks must be mostly covered, with no long run missed. The server numbers only the
// ticks it runs, so a slow machine does not open gaps by itself; but a datagram may be lost, or
// superseded when the watcher's session wakes only after the next tick (a sanitizer build on a
// machine busy with other work, while a hostile client keeps the server's thread busy). A session
// stalled by a hostile one misses whole runs, and one slowed for good misses many.
//
//   TickWatch w;
//   rt.spawn(watch_ticks(watcher.get(), &w));
//   CO_ASSERT_TRUE(co_await w.watching());
//   co_await w.run_case("a flood", flood);   // flood: a named lambda returning Task<bool>
//   EXPECT_TRUE(co_await w.stop_watching());  // before the watcher's bot goes
//   expect_watcher_kept_up(w.outcomes);

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/runtime/task.hpp"
#include "support/bots/bot.hpp"
#include "support/co_wait_until.hpp"

namespace kestrove::test {

// Share of the server's ticks in a case's window that the watching player must have received.
constexpr double kMinTickCoverage = 0.75;
// Longest run of the window's ticks the watcher may miss in a row: half a second of the world. A
// superseded datagram costs one or two.
constexpr std::uint64_t kMaxMissedRun = 10;
// Ticks a case's window spans at least (half a second of the world), so the share means something.
constexpr std::uint64_t kMinWindowTicks = 10;

// Where a case's window of ticks starts. Most cases are answered beside the tick, so the window
// starts before them. A scene save holds the world through its file write and database call, and
// the ticks wait meanwhile as long as the machine's disk and database take: its window starts once
// the case is done, when the watcher must get every tick again (a save that left the world stopped,
// or slowed for good, still fails).
enum class CaseWindow { from_its_start, after_it };

// One case: whether it was answered as it expects, and the ticks of its window seen by the watcher.
struct CaseOutcome {
  std::string name;
  bool handled = false;
  std::uint64_t window = 0, seen = 0, longest_missed_run = 0;
};

struct TickWatch {
  std::set<std::uint64_t> ticks;
  bool stop = false;
  bool ended = false;  // watch_ticks has returned
  std::optional<std::string> lost;  // how the watcher's connection ended, when it did
  std::vector<CaseOutcome> outcomes;

  // Waits until the watcher has seen its first tick.
  runtime::Task<::testing::AssertionResult> watching() {
    ::testing::AssertionResult seen =
        co_await co_wait_until("the watcher's first snapshot", [this] { return !ticks.empty() || lost; });
    co_return seen && lost ? watcher_lost() : seen;
  }
  // Tells the watcher to stop and waits until it has; a failure when its connection had ended.
  runtime::Task<::testing::AssertionResult> stop_watching() {
    stop = true;
    ::testing::AssertionResult done = co_await co_wait_until("the watcher's end", [this] { return ended; });
    co_return done && lost ? watcher_lost() : done;
  }
  ::testing::AssertionResult watcher_lost() const {
    return ::testing::AssertionFailure() << "the watcher's connection ended: " << *lost;
  }

  // Ticks from the first to the last seen after `from`, how many of them were seen, and the
  // longest run of them missed in a row.
  std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> coverage(std::uint64_t from) const {
    auto it = ticks.upper_bound(from);
    if (it == ticks.end()) return {0, 0, 0};
    const std::uint64_t first = *it, last = *ticks.rbegin();
    std::uint64_t longest = 0;
    for (auto at = it, next = std::next(it); next != ticks.end(); at = next, ++next) {
      longest = std::max(longest, *next - *at - 1);
    }
    return {last - first + 1, static_cast<std::uint64_t>(std::distance(it, ticks.end())), longest};
  }

  // Runs the case, then keeps watching a while after it, and records its outcome. The case is
  // passed by reference: no temporary is handed to a coroutine.
  template <class Body>
  runtime::Task<void> run_case(const char* name, Body& body, CaseWindow window = CaseWindow::from_its_start) {
    using namespace std::chrono_literals;
    const auto last_tick = [this] { return ticks.empty() ? std::uint64_t{0} : *ticks.rbegin(); };
    std::uint64_t from = last_tick();
    CaseOutcome o{name};
    o.handled = co_await body();
    if (window == CaseWindow::after_it) from = last_tick();
    // Half a second more after the case, and then at least a full window counted in the server's
    // ticks, not in wall time: a loaded machine that runs the case slowly still gets one.
    co_await runtime::sleep_for(500ms);
    EXPECT_TRUE(co_await co_wait_until(
        std::string("a whole window of ticks after the case ") + name,
        [&] {
          std::tie(o.window, o.seen, o.longest_missed_run) = coverage(from);
          return o.window >= kMinWindowTicks || lost;
        },
        kWaitDeadline, 50ms));
    outcomes.push_back(o);
  }
};

// Records the ticks of the watcher's datagrams until told to stop.
inline runtime::Task<void> watch_ticks(bots::BotConnection* bot, TickWatch* w) {
  using namespace std::chrono_literals;
  while (!w->stop) {
    auto s = co_await bot->next_snapshot(200ms);
    if (s) {
      w->ticks.insert(s->server_tick);
    } else if (auto why = bot->connection().close_reason()) {
      // An ended connection answers at once, for ever: the watch ends with it.
      w->lost = why->to_string();
      break;
    }
  }
  w->ended = true;
}

inline void expect_watcher_kept_up(const std::vector<CaseOutcome>& outcomes) {
  ASSERT_FALSE(outcomes.empty());
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(o.handled);
    ASSERT_GE(o.window, kMinWindowTicks);
    EXPECT_GE(static_cast<double>(o.seen), kMinTickCoverage * static_cast<double>(o.window))
        << o.seen << " of " << o.window << " ticks";
    EXPECT_LE(o.longest_missed_run, kMaxMissedRun) << o.seen << " of " << o.window << " ticks";
  }
}

}  // namespace kestrove::test
