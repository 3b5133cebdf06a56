// The QUIC server endpoint under hostile traffic, over loopback: what a flood costs the server and
// the players, and what a peer that is not being read can make the server hold. Peak memory is the
// process's heap in use (glibc's mallinfo2, every arena and mmapped block) sampled every 2 ms, less
// what was in use before the case.
//
//  QuicHandshakeFlood/0: the baseline, no flood. /1: one socket replays genuine client Initials at
//    12,000 a second. /2: the same from 256 source addresses (a botnet's shape), past the Retry
//    threshold. Meanwhile a 20 Hz interval runs on the server's runtime and a player on an address
//    of its own makes one handshake after another. goal_player_handshake_ms_max (< 1,000),
//    goal_tick_late_ms_max (< 5, lateness of the 20 Hz interval), goal_heap_growth_MiB (< 16).
//    1 s with 1,000 distinct Initials by default; KESTROVE_BENCH_FULL=1: 6 s with 16,000.
//  QuicDatagramQueueMemory/1: one-byte datagrams to a connection whose application does not read;
//    /0, the baseline, reads them. goal_heap_growth_MiB (< 2) and goal_queued_datagrams (<= 1,024).
//    20,000 datagrams by default, 1,300,000 with KESTROVE_BENCH_FULL=1.
//  QuicUnreadStreamMemory: a client writes 8 MiB on its control stream to a server that does not
//    read it; goal_server_held_KiB (<= 256, the server's stream window).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <unordered_set>
#include <vector>

#include "quic_bench_support.hpp"

namespace {

using namespace kestrove::quic_bench;

constexpr auto kTick = 50ms;             // the game server's 20 Hz tick
constexpr double kFloodPerSecond = 12000;  // Initials a second, as one socket managed in the review
constexpr std::size_t kFloodSources = 256;  // source addresses of the distributed flood
constexpr auto kPlayerInterval = 100ms;     // between the player's handshakes during the flood

double ms(rt::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's heap in use: every arena's allocated bytes and the mmapped blocks.
std::size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Samples the heap on a thread of its own between construction and peak_growth().
class PeakHeap {
 public:
  PeakHeap() : base_(heap_in_use()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::size_t now = heap_in_use();
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~PeakHeap() { finish(); }
  double growth_mib() {
    finish();
    return static_cast<double>(peak_.load() - base_) / (1024.0 * 1024.0);
  }

 private:
  void finish() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  std::size_t base_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int udp_socket(quic::SocketAddress at) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_storage a{};
  auto len = static_cast<socklen_t>(at.to_sockaddr(&a));
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  int size = 8 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

quic::SocketAddress local_of(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return *quic::SocketAddress::from_sockaddr(&a, len);
}

// Genuine client Initials, each of a connection of its own, caught by a plain UDP socket posing
// as a server. Caught in rounds, so the catching clients' memory stays small.
std::vector<quic::Bytes> catch_initials(std::size_t count) {
  constexpr std::size_t kRound = 500;
  int fd = udp_socket(quic::SocketAddress::ipv4_loopback(0));
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const quic::SocketAddress catcher_addr = local_of(fd);
  std::vector<quic::Bytes> out;
  std::unordered_set<std::string> seen;  // by destination connection ID
  auto runtime = make_runtime();
  auto cfg = client_config();
  while (out.size() < count) {
    const std::size_t round = std::min(kRound, count - out.size());
    runtime->block_on([](rt::Runtime& runtime, const quic::ClientConfig& cfg, quic::SocketAddress to, std::size_t n,
                         int fd, std::vector<quic::Bytes>& out, std::unordered_set<std::string>& seen) -> rt::Task<void> {
      auto client = *quic::ClientEndpoint::bind(runtime, cfg);
      std::vector<quic::Connection> conns;
      for (std::size_t i = 0; i < n; ++i) conns.push_back(*client.connect(to, "localhost"));
      co_await rt::sleep_for(20ms);  // the first flights leave
      for (std::size_t i = 0; i < n; ++i) {
        quic::Bytes b(2048);
        ssize_t got = ::recv(fd, b.data(), b.size(), 0);
        if (got < 1200) continue;
        b.resize(static_cast<std::size_t>(got));
        if (seen.insert(std::string(b.begin() + 6, b.begin() + 6 + b[5])).second) out.push_back(std::move(b));
      }
      client.set_test_packet_loss(1.0);  // its closes are not caught
    }(*runtime, cfg, catcher_addr, round, fd, out, seen));
  }
  ::close(fd);
  return out;
}

// ---- handshake flood ----

struct FloodServer {
  std::atomic<bool> measuring{false};
  std::atomic<double> tick_late_max_ms{0};
  std::atomic<std::size_t> connections_max{0};
};

rt::Task<void> flood_server(quic::ServerEndpoint server, void* ctx) {
  auto* f = static_cast<FloodServer*>(ctx);
  auto& runtime = co_await rt::current_runtime();
  // The game's tick, on the same runtime as the endpoint: how late does it run?
  runtime.spawn([](FloodServer* f, quic::ServerEndpoint server) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    rt::Interval tick(runtime, kTick);
    for (;;) {
      rt::TimePoint due = co_await tick.tick();
      if (!f->measuring.load()) continue;
      double late = ms(rt::Clock::now() - due);
      if (late > f->tick_late_max_ms.load()) f->tick_late_max_ms.store(late);
      std::size_t n = server.stats().connections;
      if (n > f->connections_max.load()) f->connections_max.store(n);
    }
  }(f, server));
  while (auto conn = co_await server.accept()) {
    runtime.spawn([](quic::Connection conn) -> rt::Task<void> {
      const auto handshake = co_await conn.handshake();
      if (!handshake) co_return;
      (void)co_await conn.closed();
    }(std::move(*conn)));
  }
}

struct Player {
  std::atomic<int> done{0}, failed{0};
  std::atomic<double> handshake_ms_max{0};
};

// One handshake after another from 127.0.0.2 until `stop`.
void player(quic::SocketAddress server, std::atomic<bool>* stop, Player* p) {
  auto runtime = make_runtime();
  auto client = *quic::ClientEndpoint::bind(*runtime, client_config(), quic::SocketAddress::ipv4(127, 0, 0, 2, 0));
  runtime->block_on([](quic::ClientEndpoint& client, quic::SocketAddress server, std::atomic<bool>* stop,
                       Player* p) -> rt::Task<void> {
    while (!stop->load()) {
      auto start = rt::Clock::now();
      auto conn = client.connect(server, "localhost");
      if (conn && co_await conn->handshake()) {
        p->done.fetch_add(1);
        double took = ms(rt::Clock::now() - start);
        if (took > p->handshake_ms_max.load()) p->handshake_ms_max.store(took);
      } else {
        p->failed.fetch_add(1);
      }
      co_await rt::sleep_for(kPlayerInterval);
    }
  }(client, server, stop, p));
  client = {};
}

// Sends the Initials round-robin at kFloodPerSecond from `sockets` (one per source) until `stop`.
void flood(quic::SocketAddress server, const std::vector<quic::Bytes>& initials, const std::vector<int>& sockets,
           std::atomic<bool>* stop, std::atomic<std::uint64_t>* sent) {
  sockaddr_storage to{};
  auto to_len = static_cast<socklen_t>(server.to_sockaddr(&to));
  constexpr auto kStep = 5ms;
  const auto per_step = static_cast<std::size_t>(kFloodPerSecond * std::chrono::duration<double>(kStep).count());
  std::size_t next = 0;
  auto due = rt::Clock::now();
  while (!stop->load()) {
    for (std::size_t i = 0; i < per_step; ++i, ++next) {
      const quic::Bytes& b = initials[next % initials.size()];
      ::sendto(sockets[next % sockets.size()], b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len);
    }
    sent->fetch_add(per_step);
    due += kStep;
    std::this_thread::sleep_until(due);
  }
}

void QuicHandshakeFlood(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));  // 0 none, 1 one source, 2 many sources
  const std::size_t distinct = full_scale() ? 16000 : 1000;
  const auto window = full_scale() ? 6s : 1s;
  std::vector<quic::Bytes> initials;
  std::vector<int> sockets;
  if (mode > 0) {
    initials = catch_initials(distinct);
    const std::size_t sources = mode == 1 ? 1 : kFloodSources;
    for (std::size_t i = 0; i < sources; ++i)
      sockets.push_back(udp_socket(quic::SocketAddress::ipv4(127, 1, static_cast<std::uint8_t>(i / 250),
                                                             static_cast<std::uint8_t>(1 + i % 250), 0)));
  }
  for (auto _ : state) {
    FloodServer f;
    ServerThread server(&flood_server, &f);
    std::this_thread::sleep_for(100ms);  // the tick is running
    PeakHeap heap;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    Player p;
    double cpu0 = thread_cpu_seconds(server.handle());
    auto t0 = rt::Clock::now();
    f.measuring = true;
    std::thread flooder;
    if (mode > 0) flooder = std::thread(flood, server.address(), std::cref(initials), std::cref(sockets), &stop, &sent);
    std::thread playing(player, server.address(), &stop, &p);
    std::this_thread::sleep_for(window);
    stop = true;
    if (flooder.joinable()) flooder.join();
    playing.join();
    double wall = std::chrono::duration<double>(rt::Clock::now() - t0).count();
    double cpu = thread_cpu_seconds(server.handle()) - cpu0;
    f.measuring = false;
    double growth = heap.growth_mib();
    server.stop();
    state.counters["flood_per_s"] = static_cast<double>(sent.load()) / wall;
    state.counters["server_cpu_share"] = cpu / wall;
    state.counters["player_handshakes"] = p.done.load();
    state.counters["player_failed"] = p.failed.load();
    state.counters["goal_player_handshake_ms_max"] = p.handshake_ms_max.load();
    state.counters["goal_tick_late_ms_max"] = f.tick_late_max_ms.load();
    state.counters["goal_heap_growth_MiB"] = growth;
    state.counters["server_connections_max"] = static_cast<double>(f.connections_max.load());
    state.counters["refused"] = static_cast<double>(server.stats().handshakes_refused);
    state.counters["retries"] = static_cast<double>(server.stats().retries_sent);
  }
  for (int fd : sockets) ::close(fd);
}
BENCHMARK(QuicHandshakeFlood)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- memory a peer can make the server hold ----

void QuicDatagramQueueMemory(benchmark::State& state) {
  const bool reading = state.range(0) == 0;
  const std::size_t count = full_scale() ? 1'300'000 : 20'000;
  for (auto _ : state) {
    auto runtime = make_runtime();
    auto server = *quic::ServerEndpoint::bind(*runtime, server_config(), quic::SocketAddress::ipv4_loopback(0));
    auto client = *quic::ClientEndpoint::bind(*runtime, client_config());
    std::size_t queued = 0;
    std::uint64_t received = 0;
    double growth = 0;
    runtime->block_on([](quic::ServerEndpoint& server, quic::ClientEndpoint& client, bool reading, std::size_t count,
                         std::size_t& queued, std::uint64_t& received, double& growth) -> rt::Task<void> {
      auto conn = client.connect(server.local_address(), "localhost");
      auto incoming = co_await server.accept();
      if (!conn || !incoming || !co_await conn->handshake() || !co_await incoming->handshake()) co_return;
      auto& runtime = co_await rt::current_runtime();
      std::uint64_t taken = 0;
      if (reading) {
        runtime.spawn([](quic::Connection c, std::uint64_t& taken) -> rt::Task<void> {
          while (co_await c.recv_datagram()) ++taken;
        }(*incoming, taken));
      }
      PeakHeap heap;
      const quic::Bytes one(1, 0x01);
      // In rounds, each let out before the next: the client's own queue would drop the rest.
      constexpr std::size_t kRound = 256;
      for (std::size_t i = 0; i < count; i += kRound) {
        for (std::size_t k = 0; k < kRound; ++k) (void)conn->send_datagram(one);
        auto deadline = rt::Clock::now() + 20ms;
        do {
          co_await rt::sleep_for(50us);  // (a sleep of 0 does not let the endpoint run)
        } while (incoming->stats().datagrams_received + kRound < i && rt::Clock::now() < deadline);
      }
      for (std::uint64_t seen = 0, quiet = 0; quiet < 20; ++quiet) {  // until nothing more arrives
        co_await rt::sleep_for(5ms);
        if (incoming->stats().datagrams_received != seen) quiet = 0;
        seen = incoming->stats().datagrams_received;
      }
      growth = heap.growth_mib();
      received = incoming->stats().datagrams_received;
      queued = static_cast<std::size_t>(received - incoming->stats().datagrams_dropped_incoming - taken);
      conn->close(0, {});
    }(server, client, reading, count, queued, received, growth));
    server = {};
    client = {};
    state.counters["datagrams_received"] = static_cast<double>(received);
    state.counters["goal_queued_datagrams"] = static_cast<double>(queued);
    state.counters["goal_heap_growth_MiB"] = growth;
  }
}
BENCHMARK(QuicDatagramQueueMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void QuicUnreadStreamMemory(benchmark::State& state) {
  constexpr std::size_t kWritten = 8 * quic::kMiB;
  for (auto _ : state) {
    auto runtime = make_runtime();
    auto server = *quic::ServerEndpoint::bind(*runtime, server_config(), quic::SocketAddress::ipv4_loopback(0));
    auto client = *quic::ClientEndpoint::bind(*runtime, client_config());
    std::size_t held = 0;
    runtime->block_on([](quic::ServerEndpoint& server, quic::ClientEndpoint& client, std::size_t& held) -> rt::Task<void> {
      auto conn = client.connect(server.local_address(), "localhost");
      auto incoming = co_await server.accept();
      if (!conn || !incoming || !co_await conn->handshake()) co_return;
      auto st = conn->open_bidi_stream();
      if (!st) co_return;
      auto& runtime = co_await rt::current_runtime();
      quic::Bytes blob(kWritten, 0x33);
      runtime.spawn([](quic::SendStream s, const quic::Bytes& b) -> rt::Task<void> {
        (void)co_await s.write_all(b);
      }(st->send, blob));
      auto sst = co_await incoming->accept_bidi_stream();  // accepted, never read
      if (!sst) co_return;
      for (std::size_t last = 0, quiet = 0; quiet < 20; ++quiet) {
        co_await rt::sleep_for(5ms);
        if (sst->recv.buffered() != last) quiet = 0;
        last = sst->recv.buffered();
      }
      held = sst->recv.buffered();
      conn->close(0, {});
    }(server, client, held));
    server = {};
    client = {};
    state.counters["goal_server_held_KiB"] = static_cast<double>(held) / 1024.0;
  }
}
BENCHMARK(QuicUnreadStreamMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
