// The runtime's tasks, timers, select and channels, each against its exact semantics.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/flag.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/stop_signals.hpp"
#include "platform/runtime/watch.hpp"
#include "support/wait_until.hpp"

namespace rt = kestrove::runtime;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<rt::Runtime> make_runtime() {
  auto r = rt::Runtime::create();
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// Lets every task that is ready run (a few loop turns).
rt::Task<void> yield_turns(int n = 20) {
  for (int i = 0; i < n; ++i) co_await rt::yield_now();
}

rt::Task<int> add_later(int a, int b) {
  co_await rt::sleep_for(1ms);
  co_return a + b;
}

rt::Task<int> throws() {
  co_await rt::sleep_for(0ms);
  throw std::runtime_error("boom");
}

TEST(Task, NestedTasksYieldValuesAndRethrow) {
  auto r = make_runtime();
  int v = r->block_on([]() -> rt::Task<int> {
    int x = co_await add_later(1, 2);
    int y = co_await add_later(x, 10);
    co_return y;
  }());
  EXPECT_EQ(v, 13);
  EXPECT_THROW(r->block_on(throws()), std::runtime_error);
}

TEST(Runtime, SpawnedTasksRunBesideTheMainTaskAndDieWithTheRuntime) {
  auto sentinel = std::make_shared<int>(0);
  {
    auto r = make_runtime();
    auto [tx, rx] = rt::unbounded_channel<int>();
    // Spawned tasks share the loop with the task that block_on drives.
    r->spawn([](rt::UnboundedSender<int> tx) -> rt::Task<void> {
      for (int i = 0; i < 3; ++i) {
        co_await rt::sleep_for(1ms);
        (void)tx.send(i);
      }
    }(tx));
    // This one waits for ever and holds the sentinel: destroying the runtime must release it.
    auto [never_tx, never_rx] = rt::unbounded_channel<int>();
    r->spawn([](std::shared_ptr<int> keep, rt::Receiver<int> rx) -> rt::Task<void> {
      (void)co_await rx.recv();
      *keep = 1;
    }(sentinel, std::move(never_rx)));
    std::vector<int> got = r->block_on([](rt::Receiver<int>& rx) -> rt::Task<std::vector<int>> {
      std::vector<int> out;
      for (int i = 0; i < 3; ++i) out.push_back(*co_await rx.recv());
      co_return out;
    }(rx));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sentinel.use_count(), 2);
  }
  EXPECT_EQ(sentinel.use_count(), 1);
  EXPECT_EQ(*sentinel, 0);
}

// Tasks woken on the loop's own thread run in the order they were woken, and a task that wakes
// itself again goes behind the ones already waiting.
TEST(Runtime, TasksWokenOnTheLoopThreadRunInWakeOrderAndARewakeGoesLast) {
  auto r = make_runtime();
  std::vector<std::string> log;
  r->block_on([](rt::Runtime& runtime, std::vector<std::string>& log) -> rt::Task<void> {
    std::vector<std::unique_ptr<rt::Flag>> flags;
    for (int i = 0; i < 4; ++i) flags.push_back(std::make_unique<rt::Flag>());
    for (int i = 0; i < 4; ++i) {
      runtime.spawn([](rt::Flag& f, std::vector<std::string>& log, int id) -> rt::Task<void> {
        co_await f.raised();
        log.push_back("w" + std::to_string(id));
        co_await rt::yield_now();
        log.push_back("y" + std::to_string(id));
      }(*flags[static_cast<std::size_t>(i)], log, i));
    }
    co_await yield_turns();
    for (int id : {2, 0, 3, 1}) flags[static_cast<std::size_t>(id)]->raise();
    co_await yield_turns();
  }(*r, log));
  EXPECT_EQ(log, (std::vector<std::string>{"w2", "w0", "w3", "w1", "y2", "y0", "y3", "y1"}));
}

// A task that never waits for anything but its own next turn holds back neither timers nor
// wake-ups from other threads: each turn of the loop also serves what the event loop has ready.
TEST(Runtime, ATaskThatKeepsYieldingStarvesNeitherTimersNorOtherThreads) {
  // Far more turns than the sleeps and the other thread's sends need (a few thousand here);
  // reaching it means the spinner had the loop to itself.
  constexpr long kSpinLimit = 50'000'000;
  auto r = make_runtime();
  auto [tx, rx] = rt::unbounded_channel<int>();
  bool stop = false;
  long spins = 0;
  r->spawn([](bool& stop, long& spins) -> rt::Task<void> {
    while (!stop && spins < kSpinLimit) {
      ++spins;
      co_await rt::yield_now();
    }
  }(stop, spins));
  std::thread other([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(2ms);
      (void)tx.send(i);
    }
  });
  std::vector<int> got = r->block_on([](rt::Receiver<int>& rx, bool& stop) -> rt::Task<std::vector<int>> {
    std::vector<int> out;
    for (int i = 0; i < 3; ++i) co_await rt::sleep_for(2ms);
    for (int i = 0; i < 5; ++i) out.push_back(*co_await rx.recv());
    stop = true;
    co_return out;
  }(rx, stop));
  other.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_LT(spins, kSpinLimit);
  EXPECT_GT(spins, 0);
}

// block_on returns as soon as its task ends, even in the middle of a turn: the tasks woken in that
// turn and not yet run keep their place and run first at the next block_on.
TEST(Runtime, WakeUpsLeftWhenBlockOnReturnsRunFirstAtTheNext) {
  auto r = make_runtime();
  rt::Flag flag;
  std::vector<int> log;
  auto waiter = [](rt::Flag& f, std::vector<int>& log, int id) -> rt::Task<void> {
    co_await f.raised();
    log.push_back(id);
  };
  // Subscribes first, so it is woken first.
  r->spawn(waiter(flag, log, 0));
  r->block_on(yield_turns());
  r->spawn(waiter(flag, log, 1));
  r->spawn(waiter(flag, log, 2));
  r->block_on([](rt::Flag& f, std::vector<int>& log) -> rt::Task<void> {
    co_await yield_turns();
    f.raise();
    co_await f.raised();
    log.push_back(3);
  }(flag, log));
  // The raiser itself went on at once (its flag was up); the three woken tasks run in wake order.
  EXPECT_EQ(log, (std::vector<int>{3}));
  r->block_on(yield_turns(1));
  EXPECT_EQ(log, (std::vector<int>{3, 0, 1, 2}));
}

// block_on returns once its task ends even when the event loop has more ready in the same turn:
// the rest (here another thread's wake-up queued right behind the one that ends the task) runs at
// the next block_on, not after the caller was told the task is over.
TEST(Runtime, BlockOnStopsAtItsTaskEndWithMoreOfTheEventLoopReady) {
  auto r = make_runtime();
  auto [tx_end, rx_end] = rt::unbounded_channel<int>();
  auto [tx_late, rx_late] = rt::unbounded_channel<int>();
  bool late = false;
  bool stop = false;
  std::atomic<bool> subscribed{false};
  std::atomic<bool> sent{false};
  // Keeps the ready list busy, so each turn also polls the event loop; once both waits are
  // subscribed it holds the loop thread until the other thread has queued both wake-ups.
  r->spawn([](bool& stop, std::atomic<bool>& subscribed, std::atomic<bool>& sent) -> rt::Task<void> {
    for (int i = 0; !stop; ++i) {
      if (i == 50) {
        subscribed = true;
        while (!sent) std::this_thread::yield();
      }
      co_await rt::yield_now();
    }
  }(stop, subscribed, sent));
  r->spawn([](rt::Receiver<int>& rx, bool& late) -> rt::Task<void> {
    (void)co_await rx.recv();
    late = true;
  }(rx_late, late));
  std::thread other([&, tx_end = std::move(tx_end), tx_late = std::move(tx_late)]() mutable {
    while (!subscribed) std::this_thread::yield();
    (void)tx_end.send(1);
    (void)tx_late.send(2);
    sent = true;
  });
  r->block_on([](rt::Receiver<int>& rx, bool& stop) -> rt::Task<void> {
    (void)co_await rx.recv();
    stop = true;
  }(rx_end, stop));
  other.join();
  EXPECT_FALSE(late);
  r->block_on(yield_turns());
  EXPECT_TRUE(late);
}

// A block_on inside one of the runtime's own tasks is refused at once. It could not run the tasks
// woken in the same turn as the task that calls it: here the one it waits for is such a task, so
// it would hang.
TEST(RuntimeDeathTest, BlockOnInsideOneOfTheRuntimesOwnTasksIsRefused) {
  auto r = make_runtime();
  auto nested = [](rt::Runtime& runtime) -> rt::Task<void> {
    rt::Flag go, answered;
    runtime.spawn([](rt::Runtime& runtime, rt::Flag& go, rt::Flag& answered) -> rt::Task<void> {
      co_await go.raised();
      runtime.block_on([](rt::Flag& answered) -> rt::Task<void> { co_await answered.raised(); }(answered));
    }(runtime, go, answered));
    runtime.spawn([](rt::Flag& go, rt::Flag& answered) -> rt::Task<void> {
      co_await go.raised();
      answered.raise();
    }(go, answered));
    co_await yield_turns();
    go.raise();  // wakes both in one turn, the one that calls block_on first
    co_await answered.raised();
    co_await yield_turns();
  };
  EXPECT_DEATH(r->block_on(nested(*r)), "block_on inside one of the runtime's own tasks");
}

constexpr auto period = 100ms;

// One tick as its owner saw it, in time since the interval's start: the clock just before the wait
// began, the deadline the tick was due at, and the clock just after it was handed out.
struct SeenTick {
  rt::Duration waited_from, due, handed_by;
};

rt::Task<SeenTick> take_tick(rt::Interval& iv, rt::TimePoint start) {
  const rt::Duration from = rt::Clock::now() - start;
  const rt::TimePoint due = co_await iv.tick();
  co_return SeenTick{from, due - start, rt::Clock::now() - start};
}

// The first point of the interval's grid strictly after `t`.
rt::Duration grid_point_after(rt::Duration t) { return (t / period + 1) * period; }

// Checks the ticks against the interval's rule, whatever the machine's speed: the first is due at
// the start; none is handed out before it is due; and each next one is due at the first grid point
// after the moment the previous one was handed out (which lies somewhere in that wait), so a late
// owner gets the oldest missed tick at once, then skips the rest, and an owner on time gets the
// very next grid point.
void expect_the_interval_rule(const std::vector<SeenTick>& ticks) {
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0].due, rt::Duration::zero());
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    const SeenTick& t = ticks[k];
    EXPECT_EQ(t.due % period, rt::Duration::zero()) << "tick " << k << " due at " << t.due.count();
    EXPECT_LE(t.due, t.handed_by) << "tick " << k << " handed out early";
    if (k + 1 == ticks.size()) break;
    const rt::Duration next = ticks[k + 1].due;
    EXPECT_GE(next, grid_point_after(std::max(t.waited_from, t.due))) << "after tick " << k;
    EXPECT_LE(next, grid_point_after(t.handed_by)) << "after tick " << k;
  }
}

TEST(Interval, FiresAtOnceThenOnItsGridSkippingMissedTicks) {
  auto r = make_runtime();
  auto ticks = r->block_on([](rt::Runtime& r) -> rt::Task<std::vector<SeenTick>> {
    const rt::TimePoint start = rt::Clock::now();
    rt::Interval iv(r, start, period);
    std::vector<SeenTick> out;
    SeenTick first = co_await take_tick(iv, start);  // due at once
    out.push_back(first);
    // The owner is busy for 2.5 periods (or longer, on a loaded machine): at least the ticks at
    // 100 and 200 ms pass unseen.
    std::this_thread::sleep_for(2 * period + period / 2);
    SeenTick late = co_await take_tick(iv, start);  // the oldest missed tick, handed out at once
    out.push_back(late);
    SeenTick after = co_await take_tick(iv, start);  // the grid point after it, the rest skipped
    out.push_back(after);
    SeenTick next = co_await take_tick(iv, start);
    out.push_back(next);
    co_return out;
  }(*r));
  ASSERT_EQ(ticks.size(), 4u);
  expect_the_interval_rule(ticks);
  // The late tick was already overdue when its wait began, and what came next skipped at least one
  // grid point instead of making the missed ticks up in a burst.
  EXPECT_LT(ticks[1].due, ticks[1].waited_from);
  EXPECT_GE(ticks[2].due - ticks[1].due, 2 * period);
  EXPECT_GT(ticks[2].due, ticks[1].waited_from);
}

TEST(Select, StartsAtARandomBranchAndLosesNothingThatWasNotChosen) {
  auto r = make_runtime();
  auto [atx, arx] = rt::unbounded_channel<int>();
  auto [btx, brx] = rt::unbounded_channel<int>();
  constexpr int kItems = 2000;
  for (int i = 0; i < kItems; ++i) {
    (void)atx.send(i);
    (void)btx.send(i);
  }
  auto counts = r->block_on([](rt::Receiver<int>& a, rt::Receiver<int>& b) -> rt::Task<std::pair<int, int>> {
    int next_a = 0, next_b = 0, first_a = 0, first_b = 0;
    // While both are ready, the choice must be spread between them.
    for (int i = 0; i < kItems; ++i) {
      auto v = co_await rt::select(a.recv(), b.recv());
      if (v.index() == 0) {
        EXPECT_EQ(*std::get<0>(v), next_a++);
        ++first_a;
      } else {
        EXPECT_EQ(*std::get<1>(v), next_b++);
        ++first_b;
      }
    }
    // Whatever was not chosen is still queued, in order.
    while (next_a < kItems) {
      EXPECT_EQ(*a.try_recv(), next_a++);
    }
    while (next_b < kItems) {
      EXPECT_EQ(*b.try_recv(), next_b++);
    }
    co_return std::pair{first_a, first_b};
  }(arx, brx));
  EXPECT_GT(counts.first, kItems / 2 - 200);
  EXPECT_GT(counts.second, kItems / 2 - 200);
}

TEST(Select, WaitsForTheFirstReadyBranchAndSkipsAbsentOnes) {
  auto r = make_runtime();
  auto [tx, rx] = rt::unbounded_channel<std::string>();
  std::optional<rt::Receiver<int>> absent;
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)tx.send("from another thread");
  });
  auto idx = r->block_on([](rt::Receiver<std::string>& rx, std::optional<rt::Receiver<int>>& absent) -> rt::Task<std::size_t> {
    auto v = co_await rt::select(rt::branch_if(absent, [](auto& r) { return r.recv(); }), rx.recv(),
                                 rt::sleep_for(kestrove::test::kWaitDeadline));
    if (v.index() == 1) {
      EXPECT_EQ(*std::get<1>(v), "from another thread");
    }
    co_return v.index();
  }(rx, absent));
  producer.join();
  EXPECT_EQ(idx, 1u);
  // A deadline wins when nothing else comes.
  auto [quiet_tx, quiet_rx] = rt::unbounded_channel<std::string>();
  auto idx2 = r->block_on([](rt::Receiver<std::string>& rx) -> rt::Task<std::size_t> {
    auto v = co_await rt::select(rx.recv(), rt::sleep_for(10ms));
    co_return v.index();
  }(quiet_rx));
  EXPECT_EQ(idx2, 1u);
}

TEST(UnboundedChannel, DeliversInOrderEndsWhenSendersAreGoneAndRefusesWithoutReceiver) {
  auto r = make_runtime();
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx2.send(2));
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_finished());  // tx2 still sends
  ASSERT_TRUE(tx2.send(3));
  { auto gone = std::move(tx2); }
  auto got = r->block_on([](rt::Receiver<int>& rx) -> rt::Task<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    for (int i = 0; i < 4; ++i) out.push_back(co_await rx.recv());
    co_return out;
  }(rx));
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
  EXPECT_TRUE(rx.is_finished());

  auto [tx3, rx3] = rt::unbounded_channel<std::string>();
  { auto gone = std::move(rx3); }
  auto refused = tx3.send("lost");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, "lost");
  EXPECT_TRUE(tx3.is_closed());
}

TEST(UnboundedChannel, IsTheQueueAnApplicationThreadDrainsWithoutWaiting) {
  auto [tx, rx] = rt::unbounded_channel<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    auto r = make_runtime();
    r->block_on([](rt::UnboundedSender<int>& tx) -> rt::Task<void> {
      for (int i = 0; i < 100; ++i) {
        (void)tx.send(i);
        if (i % 10 == 0) co_await rt::sleep_for(1ms);
      }
    }(tx));
  });
  std::vector<int> got;
  while (!rx.is_finished()) {
    if (auto v = rx.try_recv()) got.push_back(*v);
    else std::this_thread::yield();
  }
  worker.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(BoundedChannel, HoldsCapacityItemsAndAdmitsWaitingSendersInArrivalOrder) {
  auto r = make_runtime();
  auto [tx, rx] = rt::bounded_channel<int>(2);
  ASSERT_TRUE(tx.try_send(0));
  ASSERT_TRUE(tx.try_send(1));
  auto full = tx.try_send(99);
  ASSERT_FALSE(full);
  EXPECT_FALSE(full.error().closed);
  std::vector<int> order;
  for (int s = 0; s < 3; ++s) {
    r->spawn([](rt::BoundedSender<int> tx, int id, std::vector<int>& order) -> rt::Task<void> {
      auto sent = co_await tx.send(10 + id);
      EXPECT_TRUE(sent);
      order.push_back(id);
    }(tx, s, order));
  }
  auto got = r->block_on([](rt::Receiver<int>& rx, rt::BoundedSender<int>& tx) -> rt::Task<std::vector<int>> {
    co_await yield_turns();
    EXPECT_EQ(rx.size(), 2u);  // the three senders wait
    // A try_send cannot overtake the waiting senders.
    EXPECT_FALSE(tx.try_send(98));
    std::vector<int> out;
    for (int i = 0; i < 5; ++i) out.push_back(*co_await rx.recv());
    co_await yield_turns();  // let the admitted senders resume
    co_return out;
  }(rx, tx));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 10, 11, 12}));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(BoundedChannel, WaitingSenderGetsItsItemBackWhenTheReceiverGoes) {
  auto r = make_runtime();
  auto [tx, rx] = rt::bounded_channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("queued"));
  auto holder = std::make_unique<rt::Receiver<std::string>>(std::move(rx));
  auto back = r->block_on([](rt::BoundedSender<std::string>& tx, std::unique_ptr<rt::Receiver<std::string>>& rx)
                              -> rt::Task<std::string> {
    co_await rt::current_runtime();
    // Drop the receiver while this send waits for room.
    auto& runtime = co_await rt::current_runtime();
    runtime.spawn([](std::unique_ptr<rt::Receiver<std::string>>& rx) -> rt::Task<void> {
      co_await rt::sleep_for(5ms);
      rx.reset();
    }(rx));
    auto sent = co_await tx.send("waiting");
    EXPECT_FALSE(sent);
    co_return sent ? std::string() : sent.error().value;
  }(tx, holder));
  EXPECT_EQ(back, "waiting");
  EXPECT_TRUE(tx.is_closed());
}

TEST(Broadcast, EveryReceiverSeesLaterItemsAndASlowOneLearnsHowManyItMissed) {
  auto r = make_runtime();
  auto [tx, first] = rt::broadcast_channel<int>(256);
  ASSERT_TRUE(tx.send(-1));  // before `slow` subscribed: never seen by it
  auto slow = tx.subscribe();
  { auto gone = std::move(first); }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(*tx.send(i), 1u);
  auto got = r->block_on([](rt::BroadcastReceiver<int>& rx) -> rt::Task<std::vector<rt::BroadcastResult<int>>> {
    std::vector<rt::BroadcastResult<int>> out;
    for (int i = 0; i < 3; ++i) out.push_back(co_await rx.recv());
    co_return out;
  }(slow));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<rt::Lagged>(got[0]).missed, 44u);  // 300 sent, 256 held
  EXPECT_EQ(std::get<int>(got[1]), 44);                  // the oldest still held
  EXPECT_EQ(std::get<int>(got[2]), 45);
  // Closed only after the rest has been read.
  { auto gone = std::move(tx); }
  int rest = 0;
  while (true) {
    auto v = slow.try_recv();
    ASSERT_TRUE(v.has_value());
    if (std::holds_alternative<rt::Closed>(*v)) break;
    EXPECT_EQ(std::get<int>(*v), 46 + rest++);
  }
  EXPECT_EQ(rest, 254);
}

TEST(Broadcast, SendWithoutReceiversFails) {
  auto [tx, rx] = rt::broadcast_channel<int>(4);
  { auto gone = std::move(rx); }
  auto s = tx.send(7);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().value, 7);
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv(), std::nullopt);
  EXPECT_EQ(*tx.send(8), 1u);
  EXPECT_EQ(std::get<int>(*late.try_recv()), 8);
}

TEST(Watch, ReceiversSeeOnlyTheNewestValueOnceAndLearnWhenTheSenderIsGone) {
  auto r = make_runtime();
  auto [tx, rx] = rt::watch_channel<int>(0);
  EXPECT_FALSE(rx.has_changed());  // the initial value counts as seen
  tx.send_replace(1);
  tx.send_replace(2);
  EXPECT_EQ(tx.version(), 2u);
  auto sub = tx.subscribe();
  EXPECT_FALSE(sub.has_changed());  // subscribed after: current value seen
  EXPECT_EQ(rx.take_if_changed(), 2);
  EXPECT_EQ(rx.take_if_changed(), std::nullopt);
  auto changes = r->block_on([](rt::WatchSender<int>& tx, rt::WatchReceiver<int>& sub) -> rt::Task<std::vector<int>> {
    auto& runtime = co_await rt::current_runtime();
    runtime.spawn([](rt::WatchSender<int>& tx) -> rt::Task<void> {
      co_await rt::sleep_for(2ms);
      tx.send_replace(3);
      tx.send_replace(4);  // overwrites 3 before anyone looks
      co_await rt::sleep_for(2ms);
      { auto gone = std::move(tx); }
    }(tx));
    std::vector<int> seen;
    while (co_await sub.changed()) seen.push_back(sub.get());
    co_return seen;
  }(tx, sub));
  EXPECT_EQ(changes, (std::vector<int>{4}));
  EXPECT_FALSE(sub.sender_alive());
}

TEST(Watch, SendNeedsAReceiverButSendReplaceDoesNot) {
  auto [tx, rx] = rt::watch_channel<std::string>("a");
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
  EXPECT_EQ(tx.get(), "a");
  tx.send_replace("c");
  EXPECT_EQ(tx.get(), "c");
  auto late = tx.subscribe();
  EXPECT_EQ(late.get(), "c");
  EXPECT_TRUE(tx.send("d"));
  EXPECT_EQ(late.take_if_changed(), "d");
}

TEST(Oneshot, YieldsTheValueOrTellsThatTheSenderIsGone) {
  auto r = make_runtime();
  auto [tx, rx] = rt::oneshot_channel<std::string>();
  auto [tx2, rx2] = rt::oneshot_channel<std::monostate>();
  auto results = r->block_on([](rt::OneshotSender<std::string>& tx, rt::OneshotReceiver<std::string>& rx,
                                rt::OneshotSender<std::monostate>& tx2,
                                rt::OneshotReceiver<std::monostate>& rx2) -> rt::Task<std::pair<std::optional<std::string>, bool>> {
    auto& runtime = co_await rt::current_runtime();
    runtime.spawn([](rt::OneshotSender<std::string>& tx, rt::OneshotSender<std::monostate>& tx2) -> rt::Task<void> {
      co_await rt::sleep_for(1ms);
      (void)tx.send("ack");
      { auto gone = std::move(tx2); }  // the signal's sender goes without firing
    }(tx, tx2));
    auto v = co_await rx.recv();
    auto s = co_await rx2.recv();
    co_return std::pair{v, s.has_value()};
  }(tx, rx, tx2, rx2));
  EXPECT_EQ(results.first, "ack");
  EXPECT_FALSE(results.second);

  auto [tx3, rx3] = rt::oneshot_channel<int>();
  { auto gone = std::move(rx3); }
  auto refused = tx3.send(5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, 5);
}

TEST(Mutex, WaitersGetTheLockInArrivalOrder) {
  // The waiters arrive one at a time in an order of the test's choosing, not the order they were
  // spawned in, and the test lets every ready task run between steps: what is seen depends on the
  // lock alone, not on timers or machine load. Each holder keeps the lock across waits of its own.
  constexpr int kWaiters = 4;
  auto r = make_runtime();
  rt::Mutex<std::vector<std::string>> m;
  auto log = r->block_on([](rt::Runtime& runtime, rt::Mutex<std::vector<std::string>>& m)
                             -> rt::Task<std::vector<std::string>> {
    std::vector<std::unique_ptr<rt::Flag>> arrive;
    for (int id = 0; id < kWaiters; ++id) arrive.push_back(std::make_unique<rt::Flag>());
    auto held = co_await m.lock();
    for (int id = 0; id < kWaiters; ++id) {
      runtime.spawn([](rt::Mutex<std::vector<std::string>>& m, rt::Flag& arrive, int id) -> rt::Task<void> {
        co_await arrive.raised();
        auto g = co_await m.lock();
        g->push_back("in " + std::to_string(id));
        co_await yield_turns(5);  // held across waits: the others stay queued
        g->push_back("out " + std::to_string(id));
      }(m, *arrive[static_cast<std::size_t>(id)], id));
    }
    co_await yield_turns();  // all four wait for their turn to arrive
    for (int id : {2, 0, 3, 1}) {
      arrive[static_cast<std::size_t>(id)]->raise();
      co_await yield_turns();
    }
    EXPECT_TRUE(held->empty()) << "nobody may enter while the lock is held";
    held.unlock();
    // Unlocking handed the lock straight to the oldest waiter: a newcomer cannot take it first.
    EXPECT_FALSE(m.try_lock().has_value());
    // Arrives behind all four, so it enters once they are done.
    auto g = co_await m.lock();
    co_return *g;
  }(*r, m));
  EXPECT_EQ(log, (std::vector<std::string>{"in 2", "out 2", "in 0", "out 0", "in 3", "out 3", "in 1", "out 1"}));
}

TEST(RwLock, ReadersShareAndAQueuedWriterHoldsBackLaterReaders) {
  // Each holder leaves when the test raises its flag, and the test lets every ready task run
  // between steps, so the order seen depends on the lock alone, not on timers or machine load.
  auto r = make_runtime();
  rt::RwLock<int> lock(0);
  std::vector<std::string> log;
  r->block_on([](rt::RwLock<int>& lock, std::vector<std::string>& log) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    rt::Flag leave_r1, leave_r2, leave_writer, leave_r3;
    auto reader = [](rt::RwLock<int>& lock, std::vector<std::string>& log, std::string name,
                     rt::Flag& leave) -> rt::Task<void> {
      auto g = co_await lock.read();
      log.push_back(name + " in " + std::to_string(*g));
      co_await leave.raised();
      log.push_back(name + " out");
    };
    auto writer = [](rt::RwLock<int>& lock, std::vector<std::string>& log, rt::Flag& leave) -> rt::Task<void> {
      auto g = co_await lock.write();
      log.push_back("writer in");
      *g = 1;
      co_await leave.raised();
      log.push_back("writer out");
    };
    using Log = std::vector<std::string>;
    runtime.spawn(reader(lock, log, "r1", leave_r1));
    co_await yield_turns();
    runtime.spawn(reader(lock, log, "r2", leave_r2));  // shares with r1
    co_await yield_turns();
    EXPECT_EQ(log, (Log{"r1 in 0", "r2 in 0"}));
    runtime.spawn(writer(lock, log, leave_writer));  // waits for both readers
    co_await yield_turns();
    runtime.spawn(reader(lock, log, "r3", leave_r3));  // arrives after the writer: waits for it
    co_await yield_turns();
    EXPECT_EQ(log.size(), 2u) << "neither the writer nor the later reader may enter yet";
    leave_r1.raise();
    co_await yield_turns();
    EXPECT_EQ(log.back(), "r1 out") << "the writer waits for the second reader too";
    leave_r2.raise();
    co_await yield_turns();
    EXPECT_EQ(log.back(), "writer in") << "the later reader stays behind the writer";
    leave_writer.raise();
    co_await yield_turns();
    leave_r3.raise();
    co_await yield_turns();
  }(lock, log));
  std::vector<std::string> expected{"r1 in 0", "r2 in 0", "r1 out", "r2 out", "writer in", "writer out", "r3 in 1", "r3 out"};
  EXPECT_EQ(log, expected);
}

TEST(FdReadiness, WaitsForDataRacesADeadlineAndWaitsAgainOnlyUntilDrained) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  auto r = make_runtime();
  r->block_on([](rt::Runtime& runtime, int reader_fd, int writer_fd) -> rt::Task<void> {
    rt::FdReadiness fd(runtime, reader_fd);
    // Nothing written: the deadline wins.
    auto first = co_await rt::select(fd.readable(), rt::sleep_for(20ms));
    EXPECT_EQ(first.index(), 1u);
    // An empty socket can be written at once.
    co_await fd.writable();
    // Data written from another thread while the task waits wakes it.
    std::thread writer([writer_fd] {
      std::this_thread::sleep_for(10ms);
      EXPECT_EQ(::write(writer_fd, "ab", 2), 2);
    });
    auto second = co_await rt::select(fd.readable(), rt::sleep_for(kestrove::test::kWaitDeadline));
    writer.join();
    EXPECT_EQ(second.index(), 0u);
    // Still unread: the next wait completes again; once drained it waits.
    auto third = co_await rt::select(fd.readable(), rt::sleep_for(kestrove::test::kWaitDeadline));
    EXPECT_EQ(third.index(), 0u);
    char buf[8];
    EXPECT_EQ(::read(reader_fd, buf, sizeof buf), 2);
    auto fourth = co_await rt::select(fd.readable(), rt::sleep_for(20ms));
    EXPECT_EQ(fourth.index(), 1u);
  }(*r, fds[0], fds[1]));
  r.reset();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Flag, WakesEveryWaiterOnceRaisedAndLaterWaitsCompleteAtOnce) {
  auto r = make_runtime();
  r->block_on([](rt::Runtime& runtime) -> rt::Task<void> {
    rt::Flag flag;
    int woken = 0;
    for (int i = 0; i < 3; ++i) {
      runtime.spawn([](rt::Flag& f, int& woken) -> rt::Task<void> {
        co_await f.raised();
        ++woken;
      }(flag, woken));
    }
    co_await yield_turns();
    EXPECT_EQ(woken, 0);
    flag.raise();
    co_await yield_turns();
    EXPECT_EQ(woken, 3);
    auto late = co_await rt::select(rt::sleep_for(5s), flag.raised());
    EXPECT_EQ(late.index(), 1u);
  }(*r));
}

TEST(StopSignals, TheFirstSignalIsAStopRequestAndTheSecondEndsTheProcessAtOnce) {
  auto r = make_runtime();
  {
    auto signals = rt::StopSignals::install(*r);
    ASSERT_TRUE(signals) << signals.error().chain();
    EXPECT_FALSE(rt::StopSignals::install(*r));  // one at a time
    EXPECT_EQ((*signals)->received(), 0);
    const int sig = r->block_on([](rt::StopSignals& s) -> rt::Task<int> {
      std::thread sender([] {
        std::this_thread::sleep_for(10ms);
        ::kill(::getpid(), SIGTERM);
      });
      auto got = co_await rt::select(s.requested(), rt::sleep_for(kestrove::test::kWaitDeadline));
      sender.join();
      co_return got.index() == 0 ? std::get<0>(got) : 0;
    }(**signals));
    EXPECT_EQ(sig, SIGTERM);
    // Still under way: a second signal ends the process with 128 + its number.
    EXPECT_EXIT(::raise(SIGINT), ::testing::ExitedWithCode(128 + SIGINT), "");
  }
  // Uninstalled: the dispositions are back as they were, and a new handler can be installed.
  struct sigaction now{};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  auto again = rt::StopSignals::install(*r);
  EXPECT_TRUE(again);
}

}  // namespace
