/*
 * Spreads the bots over client threads, each with its own runtime, where every bot is a coroutine
 * that signs in and then loops over input ticks, datagrams and control messages. Bots report to
 * the owner through the shared Counters, which wait_signed_in polls and figures copies out.
 * Stopping sends each thread a message that ends its main task, and the bots go with that thread's
 * runtime.
 */
#include "support/bots/fleet.hpp"

#include "net/protocol/wire.hpp"
#include "support/game_server_thread.hpp"

namespace kestrove::bots {

namespace {

using protocol::ServerControlMessage;

// Bots started before the starter lets the handshakes of the batch begin.
constexpr std::size_t kStartBatch = 50;
constexpr auto kStartPause = std::chrono::milliseconds(5);
// How long a bot waits for its Welcome.
constexpr auto kWelcomeTimeout = std::chrono::seconds(60);

// Each early return adds the bot to failed once, and a bot that signed in moves from signed_in to
// failed when its loop ends. The script reference points into *setup, which the shared pointer in
// this frame keeps alive.
runtime::Task<void> run_bot(quic::ClientEndpoint* endpoint, quic::SocketAddress server, protocol::GameTicket ticket,
                            std::size_t index, std::shared_ptr<BotFleet::Counters> counters, std::shared_ptr<const FleetSetup> setup) {
  const BotScript& script = setup->script;
  const std::chrono::milliseconds interval = setup->input_interval;
  runtime::Runtime& rt = co_await runtime::current_runtime();
  auto bot = co_await BotConnection::connect(*endpoint, server);
  if (!bot) {
    // The reason and the kind of failure are recorded before failed, the counter wait_signed_in
    // watches, so they are already in place when that wait ends.
    counters->failed_because("handshake: " + bot.error().display());
    counters->failed_connect.fetch_add(1);
    counters->failed.fetch_add(1);
    co_return;
  }
  const protocol::ClientControlMessage hello = protocol::ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
  Status sent = co_await (*bot)->send(hello);
  if (!sent) {
    counters->failed_because("hello: " + sent.error().display());
    // Counts in failed alone, so failed_connect and failed_welcome need not add up to failed.
    counters->failed.fetch_add(1);
    co_return;
  }
  BotState state;
  state.index = index;
  std::optional<ServerControlMessage::Welcome> welcome;
  std::string refused;
  // One deadline covers the whole wait: other messages arriving before the Welcome are dropped and
  // do not extend it.
  const runtime::TimePoint deadline = runtime::Clock::now() + kWelcomeTimeout;
  while (!welcome && refused.empty()) {
    const runtime::TimePoint now = runtime::Clock::now();
    std::optional<ServerItem> item;
    if (now < deadline) item = co_await (*bot)->next_item(deadline - now);
    if (!item) {
      refused = "none within the wait";
    } else if (item->index() == 1) {
      refused = "control stream: " + std::get<1>(*item);
    } else if (auto* w = std::get_if<ServerControlMessage::Welcome>(&std::get<0>(*item))) {
      welcome = std::move(*w);
    } else if (auto* r = std::get_if<ServerControlMessage::SessionRejected>(&std::get<0>(*item))) {
      // The prefix keeps refused non-empty even when the server's message is empty, which is what
      // ends the loop.
      refused = "rejected: " + r->message;
    }
  }
  if (!welcome) {
    counters->failed_because("welcome: " + refused);
    counters->failed_welcome.fetch_add(1);
    counters->failed.fetch_add(1);
    co_return;
  }
  state.welcome = std::move(*welcome);
  counters->signed_in.fetch_add(1);

  BotConnection& b = **bot;
  runtime::Interval ticks(rt, interval);
  std::uint32_t sequence = 0;
  std::string ended = "the script stopped";
  for (;;) {
    // The index follows the order of the arguments: 0 is the input tick, 1 a datagram, 2 a control
    // item.
    auto ready = co_await runtime::select(ticks.tick(), b.connection().recv_datagram(), b.items().recv());
    if (ready.index() == 0) {
      (void)b.send_input(++sequence);
      ++state.ticks;
      if (script) {
        // Awaited in place, so the bot takes no datagrams or messages here until the script
        // returns. What the script itself receives from the bot is neither counted nor shown to
        // the hooks.
        Status done = co_await script(b, state);
        if (!done) break;
      }
    } else if (ready.index() == 1) {
      Result<quic::Bytes>& datagram = std::get<1>(ready);
      if (!datagram) {
        ended = "datagrams: " + datagram.error().display();
        break;
      }
      counters->datagrams.fetch_add(1, std::memory_order_relaxed);
      // Sizes above the limit share the last slot, which keeps the index inside the array: 1600
      // bytes counts as 1500.
      counters->sizes[std::min(datagram->size(), kMaxDatagramSize)].fetch_add(1, std::memory_order_relaxed);
      // Decoding is skipped when no script or hook would see the result. A datagram that fails to
      // decode is still counted but leaves latest as it was.
      if (script || setup->on_snapshot) {
        auto decoded = protocol::decode<protocol::ServerDatagram>(*datagram);
        if (decoded) {
          state.latest = std::get<0>(std::move(*decoded));
          if (setup->on_snapshot) setup->on_snapshot(state);
        }
      }
    } else {
      std::optional<ServerItem>& item = std::get<2>(ready);
      if (!item || item->index() == 1) {
        ended = item ? "control stream: " + std::get<1>(*item) : "control stream: reader gone";
        break;
      }
      counters->messages.fetch_add(1, std::memory_order_relaxed);
      if (setup->on_message) setup->on_message(state, std::get<0>(*item));
    }
  }
  // The connection ended or the script stopped: the bot counts as failed from now on.
  counters->failed_because("ended: " + ended);
  // Leaving signed_in before entering failed means the bot is never counted twice in the sum that
  // wait_signed_in compares.
  counters->signed_in.fetch_sub(1);
  counters->failed.fetch_add(1);
}

runtime::Task<void> run_thread(FleetSetup setup, std::vector<std::size_t> mine,
                               std::shared_ptr<BotFleet::Counters> counters,
                               runtime::OneshotReceiver<std::monostate> stop) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  std::vector<std::unique_ptr<quic::ClientEndpoint>> endpoints;
  const quic::ClientConfig config = test::GameServerThread::client_config();
  // The bots' hooks, shared by every bot of the thread.
  const auto shared = std::make_shared<const FleetSetup>(setup);
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const std::size_t n = mine[k];
    // With ten bots per source and first_source 0, bot 23 gets source 2, which is 127.0.1.3.
    const std::size_t source = setup.first_source + n / setup.bots_per_source;
    if (n % setup.bots_per_source == 0 || endpoints.empty()) {
      auto endpoint = quic::ClientEndpoint::bind(rt, config, bot_source(source));
      if (!endpoint) {
        counters->failed_because("bind: " + endpoint.error().display());
        counters->failed.fetch_add(1);
        continue;
      }
      // Bots hold raw pointers to their endpoint, so each lives in its own allocation that stays
      // put when the vector grows.
      endpoints.push_back(std::make_unique<quic::ClientEndpoint>(std::move(*endpoint)));
    }
    rt.spawn(run_bot(endpoints.back().get(), setup.server, setup.tickets[n], n, counters, shared));
    // Pauses after k = 49, 99 and so on, so 200 bots on a thread take four pauses, at least 20 ms
    // in all.
    if (k % kStartBatch == kStartBatch - 1) co_await runtime::sleep_for(kStartPause);
  }
  (void)co_await stop.recv();
  // The bots go with the runtime; their endpoints are kept alive by their connections until then.
  for (auto& e : endpoints) *e = quic::ClientEndpoint();
}

}  // namespace

quic::SocketAddress bot_source(std::size_t n) {
  return quic::SocketAddress::ipv4(127, 0, static_cast<std::uint8_t>(1 + n / 250), static_cast<std::uint8_t>(1 + n % 250),
                                   0);
}

BotFleet::BotFleet(FleetSetup setup) : setup_(std::move(setup)), counters_(std::make_shared<Counters>()) {
  const std::size_t threads = std::max<std::size_t>(1, setup_.threads);
  // Whole sources stay on one thread (each source is one endpoint of that thread).
  std::vector<std::vector<std::size_t>> assigned(threads);
  for (std::size_t n = 0; n < setup_.tickets.size(); ++n) {
    // With two threads and ten bots per source, bots 0-9 go to thread 0, 10-19 to thread 1 and
    // 20-29 to thread 0 again. bots_per_source must not be zero. Indices stay ascending, so
    // run_thread meets the first bot of a source before the others.
    assigned[(n / setup_.bots_per_source) % threads].push_back(n);
  }
  window_start_ = std::chrono::steady_clock::now();
  for (std::size_t t = 0; t < threads; ++t) {
    auto [tx, rx] = runtime::oneshot_channel<std::monostate>();
    stops_.push_back(std::move(tx));
    // The thread gets its own copy of the setup and a share of the counters, and does not touch
    // the BotFleet itself.
    threads_.emplace_back([setup = setup_, mine = std::move(assigned[t]), counters = counters_,
                           rx = std::move(rx)]() mutable {
      auto rt = runtime::Runtime::create();
      if (!rt) return;
      (*rt)->block_on(run_thread(std::move(setup), std::move(mine), counters, std::move(rx)));
    });
  }
}

BotFleet::~BotFleet() { stop(); }

void BotFleet::stop() {
  // All threads are told to stop before the first join, so they wind down side by side. Both lists
  // end up empty, so the destructor may call this again.
  for (auto& s : stops_) (void)s.send(std::monostate{});
  stops_.clear();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

::testing::AssertionResult BotFleet::wait_signed_in(std::chrono::steady_clock::duration deadline) {
  return test::wait_until(
      "every bot signed in or failed",
      [&] { return counters_->signed_in.load() + counters_->failed.load() >= setup_.tickets.size(); }, deadline,
      std::chrono::milliseconds(10));
}

void BotFleet::start_window() {
  // Only traffic is reset; signed_in and the failure counts describe the fleet's state and carry
  // on.
  counters_->datagrams.store(0);
  counters_->messages.store(0);
  for (auto& s : counters_->sizes) s.store(0);
  window_start_ = std::chrono::steady_clock::now();
}

FleetFigures BotFleet::figures() const {
  FleetFigures f;
  f.signed_in = counters_->signed_in.load();
  f.failed = counters_->failed.load();
  f.failed_connect = counters_->failed_connect.load();
  f.failed_welcome = counters_->failed_welcome.load();
  f.datagrams = counters_->datagrams.load();
  f.messages = counters_->messages.load();
  {
    std::lock_guard lock(counters_->reasons_mutex);
    f.failure_reasons = counters_->reasons;
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start_).count();
  std::uint64_t total = 0;
  for (std::size_t s = 0; s <= kMaxDatagramSize; ++s) {
    const std::uint64_t n = counters_->sizes[s].load();
    total += n;
    // Sizes are visited in ascending order, so the last one with a count is the largest.
    if (n > 0) f.size_max = s;
  }
  std::uint64_t seen = 0;
  for (std::size_t s = 0; s <= kMaxDatagramSize; ++s) {
    seen += counters_->sizes[s].load();
    // The median is the first size at which half the datagrams are reached. For sizes 100, 200 and
    // 300, 100 gives 2 >= 3, which fails, and 200 gives 4 >= 3. With no datagrams it stays 0.
    if (total > 0 && seen * 2 >= total) {
      f.size_p50 = s;
      break;
    }
  }
  return f;
}

}  // namespace kestrove::bots
