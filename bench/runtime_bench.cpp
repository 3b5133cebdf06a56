// Runtime benchmarks: the costs the server's session loops and the client's worker pay per event.
//
//  ChannelSendRecv: one item through an unbounded channel to a waiting task (one wake-up).
//  SelectEightBranches: an eight-way select of which one branch is ready (the session loop's wait).
//  WatchFanOut: one latest-value update waking N waiting tasks (the tick reaching every session);
//    per-item time is per woken task.
//  CrossThreadWake: an application thread sending to a runtime task and waiting for the answer
//    (a round trip between two threads).
//  MutexUncontended: lock and unlock of the asynchronous mutex.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/watch.hpp"

namespace {

namespace rt = kestrove::runtime;

std::unique_ptr<rt::Runtime> make_runtime() { return std::move(*rt::Runtime::create()); }

void ChannelSendRecv(benchmark::State& state) {
  auto runtime = make_runtime();
  auto [to_tx, to_rx] = rt::unbounded_channel<int>();
  auto [back_tx, back_rx] = rt::unbounded_channel<int>();
  runtime->spawn([](rt::Receiver<int> rx, rt::UnboundedSender<int> tx) -> rt::Task<void> {
    while (auto v = co_await rx.recv()) (void)tx.send(*v);
  }(std::move(to_rx), back_tx));
  runtime->block_on([](benchmark::State& state, rt::UnboundedSender<int>& tx, rt::Receiver<int>& rx) -> rt::Task<void> {
    for (auto _ : state) {
      (void)tx.send(1);
      benchmark::DoNotOptimize(co_await rx.recv());
    }
  }(state, to_tx, back_rx));
  state.SetItemsProcessed(state.iterations() * 2);  // two hand-overs per round
}
BENCHMARK(ChannelSendRecv);

void SelectEightBranches(benchmark::State& state) {
  auto runtime = make_runtime();
  runtime->block_on([](benchmark::State& state) -> rt::Task<void> {
    auto [t0, r0] = rt::unbounded_channel<int>();
    auto [t1, r1] = rt::unbounded_channel<int>();
    auto [t2, r2] = rt::unbounded_channel<int>();
    auto [t3, r3] = rt::unbounded_channel<int>();
    auto [t4, r4] = rt::unbounded_channel<int>();
    auto [t5, r5] = rt::unbounded_channel<int>();
    auto [w, wr] = rt::watch_channel<int>(0);
    std::optional<rt::Receiver<int>> absent;
    for (auto _ : state) {
      (void)t3.send(1);
      auto v = co_await rt::select(r0.recv(), r1.recv(), r2.recv(), r3.recv(), r4.recv(), r5.recv(), wr.changed(),
                                   rt::branch_if(absent, [](auto& r) { return r.recv(); }));
      benchmark::DoNotOptimize(v);
    }
  }(state));
}
BENCHMARK(SelectEightBranches);

void WatchFanOut(benchmark::State& state) {
  const int receivers = static_cast<int>(state.range(0));
  auto runtime = make_runtime();
  auto [tx, rx] = rt::watch_channel<std::uint64_t>(0);
  std::uint64_t woken = 0;
  for (int i = 0; i < receivers; ++i) {
    runtime->spawn([](rt::WatchReceiver<std::uint64_t> rx, std::uint64_t& woken) -> rt::Task<void> {
      while (co_await rx.changed()) ++woken;
    }(rx, woken));
  }
  runtime->block_on([](benchmark::State& state, rt::WatchSender<std::uint64_t>& tx, std::uint64_t& woken,
                       int receivers) -> rt::Task<void> {
    co_await rt::yield_now();
    for (auto _ : state) {
      std::uint64_t target = woken + static_cast<std::uint64_t>(receivers);
      tx.send_replace(tx.version() + 1);
      while (woken < target) co_await rt::yield_now();
    }
  }(state, tx, woken, receivers));
  state.SetItemsProcessed(state.iterations() * receivers);
  { auto gone = std::move(tx); }
  runtime->block_on([]() -> rt::Task<void> { co_await rt::yield_now(); }());
}
BENCHMARK(WatchFanOut)->Arg(1000);

void CrossThreadWake(benchmark::State& state) {
  auto [to_tx, to_rx] = rt::unbounded_channel<int>();
  auto [back_tx, back_rx] = rt::unbounded_channel<int>();
  std::thread worker([rx = std::move(to_rx), tx = std::move(back_tx)]() mutable {
    auto runtime = make_runtime();
    runtime->block_on([](rt::Receiver<int>& rx, rt::UnboundedSender<int>& tx) -> rt::Task<void> {
      while (auto v = co_await rx.recv()) (void)tx.send(*v);
    }(rx, tx));
  });
  for (auto _ : state) {
    (void)to_tx.send(1);
    std::optional<int> v;
    while (!(v = back_rx.try_recv())) {
    }
    benchmark::DoNotOptimize(v);
  }
  { auto gone = std::move(to_tx); }
  worker.join();
}
BENCHMARK(CrossThreadWake)->UseRealTime();

void MutexUncontended(benchmark::State& state) {
  auto runtime = make_runtime();
  rt::Mutex<int> m(0);
  runtime->block_on([](benchmark::State& state, rt::Mutex<int>& m) -> rt::Task<void> {
    for (auto _ : state) {
      auto g = co_await m.lock();
      ++*g;
    }
  }(state, m));
}
BENCHMARK(MutexUncontended);

}  // namespace

BENCHMARK_MAIN();
