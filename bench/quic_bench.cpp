// QUIC layer benchmarks over loopback.
//
//  QuicStreamThroughput: 64 KiB frames client -> server on one thread, and in the same run a raw
//    UDP send/receive loop of the same bytes on the same thread; ratio_vs_raw_udp = QUIC rate /
//    UDP rate (wall clock), cpu_ratio_vs_raw_udp the same on the thread's CPU time.
//  QuicServerDatagramFanOut: one server thread, every connection receiving 20 datagrams of 1,100
//    bytes a second (a 20 Hz tick fanning out through a latest-value cell, as the game server
//    does). goal_server_cpu_share (< 0.5 of one core) and goal_datagrams_lost (0), and the packets
//    the server sent and received per datagram. /0 sends every acknowledgement at once in a packet
//    of its own, the baseline; /1 is the shipped transport, where a connection with nothing else
//    in flight holds what it owes for the next tick's datagram. Runs 100 connections for 2 s by
//    default; KESTROVE_BENCH_FULL=1 runs 1,000 connections for 10 s.
//  QuicHandshakeRate: handshakes a second against one server thread, from three client threads;
//    goal_handshakes_per_second (>= 500). 300 handshakes by default, 3,000 with KESTROVE_BENCH_FULL=1.
//    /0 with the server's Retry threshold as shipped (no Retry below it), /1 with a Retry for every
//    client: the cost of always validating addresses first.
//  Clients come from loopback addresses of their own (127.0.x.y), as players do: the server runs only
//  a few handshakes at a time per source address.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/runtime/watch.hpp"
#include "quic_bench_support.hpp"

namespace {

using namespace kestrove::quic_bench;
using kestrove::Status;

constexpr std::size_t kFrameBytes = 64 * 1024;
constexpr std::size_t kUdpPayload = 1452;      // the largest UDP payload the QUIC layer sends
constexpr std::size_t kDatagramBytes = 1100;   // one world snapshot datagram
constexpr auto kTick = 50ms;                   // 20 datagrams a second per connection

double seconds_since(rt::TimePoint t) { return std::chrono::duration<double>(rt::Clock::now() - t).count(); }

// ---- (a) stream throughput ----

rt::Task<void> count_stream_bytes(quic::ServerEndpoint server, std::uint64_t* received) {
  auto conn = co_await server.accept();
  if (!conn || !co_await conn->handshake()) co_return;
  auto st = co_await conn->accept_bidi_stream();
  if (!st) co_return;
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = co_await st->recv.read_some(buf);
    if (!n || *n == 0) co_return;
    *received += *n;
  }
}

rt::Task<void> stream_frames(benchmark::State& state, quic::ClientEndpoint& client, quic::SocketAddress server,
                             std::uint64_t* received, double* seconds, std::uint64_t* total) {
  auto conn = client.connect(server, "localhost");
  if (!conn || !co_await conn->handshake()) {
    state.SkipWithError("handshake failed");
    co_return;
  }
  auto st = conn->open_bidi_stream();
  std::vector<std::uint8_t> frame(4 + kFrameBytes, 0x42);
  frame[0] = 0;
  frame[1] = 0;
  frame[2] = 1;  // 65536, little-endian
  frame[3] = 0;
  auto start = rt::Clock::now();
  for (auto _ : state) {
    const auto written = co_await st->send.write_all(frame);
    if (!written) {
      state.SkipWithError("write failed");
      co_return;
    }
    *total += frame.size();
  }
  while (*received < *total) co_await rt::sleep_for(100us);  // everything has arrived
  *seconds = seconds_since(start);
}

// The same bytes through a plain UDP socket pair: send a frame's worth of datagrams, receive them.
double raw_udp_seconds(std::uint64_t bytes) {
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
  connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int size = 4 * 1024 * 1024;
  setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::vector<std::uint8_t> buf(kUdpPayload, 0x42), in(65536);
  std::uint64_t datagrams = (bytes + kUdpPayload - 1) / kUdpPayload;
  constexpr std::uint64_t kBurst = (kFrameBytes + kUdpPayload - 1) / kUdpPayload;
  auto start = rt::Clock::now();
  for (std::uint64_t done = 0; done < datagrams;) {
    std::uint64_t burst = std::min(kBurst, datagrams - done);
    for (std::uint64_t i = 0; i < burst; ++i) send(a, buf.data(), buf.size(), 0);
    for (std::uint64_t i = 0; i < burst; ++i) recv(b, in.data(), in.size(), 0);
    done += burst;
  }
  double s = seconds_since(start);
  close(a);
  close(b);
  return s;
}

void QuicStreamThroughput(benchmark::State& state) {
  auto runtime = make_runtime();
  auto server = quic::ServerEndpoint::bind(*runtime, server_config(), quic::SocketAddress::ipv4_loopback(0));
  auto client = quic::ClientEndpoint::bind(*runtime, client_config());
  std::uint64_t received = 0, total = 0;
  double seconds = 0;
  runtime->spawn(count_stream_bytes(*server, &received));
  double cpu0 = thread_cpu_seconds(pthread_self());
  runtime->block_on(stream_frames(state, *client, server->local_address(), &received, &seconds, &total));
  double cpu1 = thread_cpu_seconds(pthread_self());
  double udp = raw_udp_seconds(total);
  double udp_cpu = thread_cpu_seconds(pthread_self()) - cpu1;
  double quic_cpu = cpu1 - cpu0;
  double quic_rate = seconds > 0 ? static_cast<double>(total) / seconds : 0;
  double udp_rate = udp > 0 ? static_cast<double>(total) / udp : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["quic_MiB_per_s"] = quic_rate / (1024 * 1024);
  state.counters["raw_udp_MiB_per_s"] = udp_rate / (1024 * 1024);
  state.counters["ratio_vs_raw_udp"] = udp_rate > 0 ? quic_rate / udp_rate : 0;
  // The same on this thread's CPU time: less sensitive to other load on the machine.
  state.counters["cpu_ratio_vs_raw_udp"] = quic_cpu > 0 ? udp_cpu / quic_cpu : 0;
  state.counters["send_errors"] = static_cast<double>(client->stats().send_errors + server->stats().send_errors);
  *server = {};
  *client = {};
}
BENCHMARK(QuicStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (b) datagram fan-out ----

struct FanOut {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> ready{0};  // connections whose handshake completed
  std::atomic<bool> ticking{true};
};

rt::Task<void> fan_out_session(quic::Connection conn, rt::WatchReceiver<std::uint64_t> tick, FanOut* f) {
  const auto handshake = co_await conn.handshake();
  if (!handshake) co_return;
  f->ready.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::uint8_t> payload(kDatagramBytes, 0x17);
  for (;;) {
    auto v = co_await rt::select(tick.changed(), conn.closed());
    if (v.index() == 1 || !std::get<0>(v)) co_return;
    if (conn.send_datagram(payload)) f->sent.fetch_add(1, std::memory_order_relaxed);
    else f->refused.fetch_add(1, std::memory_order_relaxed);
  }
}

rt::Task<void> fan_out_server(quic::ServerEndpoint server, void* ctx) {
  auto* f = static_cast<FanOut*>(ctx);
  auto& runtime = co_await rt::current_runtime();
  auto [tick_tx, tick_rx] = rt::watch_channel<std::uint64_t>(0);
  // The 20 Hz tick, publishing into the latest-value cell every session watches.
  runtime.spawn([](rt::WatchSender<std::uint64_t> tx, FanOut* f) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    rt::Interval tick(runtime, kTick);
    for (std::uint64_t n = 1; f->ticking.load(std::memory_order_relaxed); ++n) {
      co_await tick.tick();
      tx.send_replace(n);
    }
  }(std::move(tick_tx), f));
  while (auto conn = co_await server.accept()) runtime.spawn(fan_out_session(std::move(*conn), tick_rx, f));
}

struct ClientSide {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> connected{0};
  std::atomic<std::uint64_t> failed{0};
};

rt::Task<void> count_datagrams(quic::Connection conn, ClientSide* c) {
  const auto handshake = co_await conn.handshake();
  if (!handshake) {
    c->failed.fetch_add(1);
    co_return;
  }
  c->connected.fetch_add(1);
  for (;;) {
    auto d = co_await conn.recv_datagram();
    if (!d) co_return;
    c->received.fetch_add(1, std::memory_order_relaxed);
  }
}

// Client connections on a thread of their own, spread over endpoints of `per_endpoint` each.
class ClientThread {
 public:
  // Endpoints get the source addresses from `first_source` on.
  ClientThread(quic::SocketAddress server, std::size_t connections, std::size_t per_endpoint, std::size_t first_source,
               ClientSide* side, quic::TransportSettings transport = {}) {
    auto [tx, rx] = rt::oneshot_channel<std::monostate>();
    stop_ = std::move(tx);
    thread_ = std::thread([=, rx = std::move(rx)]() mutable {
      auto runtime = make_runtime();
      std::vector<quic::ClientEndpoint> endpoints;
      runtime->block_on([](rt::Runtime& runtime, std::vector<quic::ClientEndpoint>& endpoints, quic::SocketAddress server,
                           std::size_t connections, std::size_t per_endpoint, std::size_t first_source, ClientSide* side,
                           rt::OneshotReceiver<std::monostate>& stop,
                           quic::TransportSettings transport) -> rt::Task<void> {
        for (std::size_t i = 0; i < connections; ++i) {
          if (i % per_endpoint == 0)
            endpoints.push_back(*quic::ClientEndpoint::bind(runtime, client_config(transport),
                                                            client_source(first_source + endpoints.size())));
          auto conn = endpoints.back().connect(server, "localhost");
          if (conn) runtime.spawn(count_datagrams(std::move(*conn), side));
          if (i % 50 == 49) co_await rt::sleep_for(5ms);  // do not flood the handshake queue
        }
        (void)co_await stop.recv();
      }(*runtime, endpoints, server, connections, per_endpoint, first_source, side, rx, transport));
      endpoints.clear();
    });
  }
  ~ClientThread() {
    (void)stop_.send({});
    thread_.join();
  }

 private:
  rt::OneshotSender<std::monostate> stop_;
  std::thread thread_;
};

void QuicServerDatagramFanOut(benchmark::State& state) {
  const std::size_t connections = full_scale() ? 1000 : 100;
  const auto window = full_scale() ? 10s : 2s;
  for (auto _ : state) {
    FanOut f;
    // /0: every acknowledgement in a packet of its own, as soon as ngtcp2 asks (the send path as
    // it was, but for its timers); /1: the shipped settings, acknowledgements riding on the next
    // tick's datagrams.
    quic::TransportSettings transport;
    if (state.range(0) == 0) transport.ack_hold = std::chrono::milliseconds(0);
    ServerThread server(&fan_out_server, &f, transport);
    ClientSide side;
    {
      // Two client threads, so the clients keep up with the server.
      // Ten connections per endpoint and source address, like a few households behind one NAT.
      ClientThread a(server.address(), connections / 2, 10, 0, &side, transport);
      ClientThread b(server.address(), connections - connections / 2, 10, 500, &side, transport);
      auto deadline = rt::Clock::now() + 60s;
      while (side.connected.load() + side.failed.load() < connections && rt::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(200ms);  // let the handshakes settle
      double cpu0 = thread_cpu_seconds(server.handle());
      auto t0 = rt::Clock::now();
      std::uint64_t sent0 = f.sent.load(), received0 = side.received.load();
      std::this_thread::sleep_for(window);
      double cpu = thread_cpu_seconds(server.handle()) - cpu0;
      double wall = seconds_since(t0);
      std::uint64_t sent_window = f.sent.load() - sent0;
      std::uint64_t received_window = side.received.load() - received0;
      f.ticking = false;
      std::this_thread::sleep_for(300ms);  // the last datagrams arrive
      std::uint64_t sent = f.sent.load(), received = side.received.load();
      state.counters["connections"] = static_cast<double>(side.connected.load());
      state.counters["datagrams_per_s"] = static_cast<double>(sent_window) / wall;
      state.counters["received_per_s"] = static_cast<double>(received_window) / wall;
      state.counters["goal_server_cpu_share"] = cpu / wall;
      state.counters["goal_datagrams_lost"] =
          static_cast<double>(sent > received ? sent - received : 0) + static_cast<double>(f.refused.load());
    }
    server.stop();
    // Over the whole run, handshakes included.
    const double sent_datagrams = static_cast<double>(std::max<std::uint64_t>(1, f.sent.load()));
    state.counters["server_packets_out_per_datagram"] = static_cast<double>(server.stats().packets_sent) / sent_datagrams;
    state.counters["server_packets_in_per_datagram"] =
        static_cast<double>(server.stats().packets_received) / sent_datagrams;
  }
}
BENCHMARK(QuicServerDatagramFanOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- handshake rate ----

rt::Task<void> handshake_server(quic::ServerEndpoint server, void*) {
  auto& runtime = co_await rt::current_runtime();
  while (auto conn = co_await server.accept()) {
    runtime.spawn([](quic::Connection conn) -> rt::Task<void> {
      const auto handshake = co_await conn.handshake();
      if (!handshake) co_return;
      (void)co_await conn.closed();
    }(std::move(*conn)));
  }
}

// Handshakes from one client thread: `count` of them, `in_flight` at a time, round-robin over
// `sources` endpoints on source addresses of their own from `first_source` on.
void client_handshakes(quic::SocketAddress addr, int count, int in_flight, std::size_t sources, std::size_t first_source,
                       std::atomic<int>* done, std::atomic<int>* failed) {
  auto runtime = make_runtime();
  std::vector<quic::ClientEndpoint> clients;
  for (std::size_t i = 0; i < sources; ++i)
    clients.push_back(*quic::ClientEndpoint::bind(*runtime, client_config(), client_source(first_source + i)));
  runtime->block_on([](std::vector<quic::ClientEndpoint>& clients, quic::SocketAddress addr, int count, int in_flight,
                       std::atomic<int>* done, std::atomic<int>* failed) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    int started = 0, pending = 0;
    while (started < count || pending > 0) {
      while (started < count && pending < in_flight) {
        ++started;
        ++pending;
        runtime.spawn([](quic::ClientEndpoint& client, quic::SocketAddress addr, std::atomic<int>* done,
                         std::atomic<int>* failed, int& pending) -> rt::Task<void> {
          auto conn = client.connect(addr, "localhost");
          if (conn && co_await conn->handshake()) done->fetch_add(1);
          else failed->fetch_add(1);
          --pending;
        }(clients[static_cast<std::size_t>(started) % clients.size()], addr, done, failed, pending));
      }
      co_await rt::sleep_for(200us);
    }
  }(clients, addr, count, in_flight, done, failed));
  clients.clear();
}

void QuicHandshakeRate(benchmark::State& state) {
  // Three client threads keep the one server thread busy (a client verifies the chain, which
  // costs more than the server's side).
  constexpr int kClientThreads = 3;
  constexpr int kInFlight = 16;
  constexpr std::size_t kSourcesPerThread = kInFlight;  // one handshake at a time per address, as a player
  const int per_thread = full_scale() ? 1000 : 100;
  quic::TransportSettings t;
  if (state.range(0) == 1) t.retry_threshold = 0;
  for (auto _ : state) {
    ServerThread server(&handshake_server, nullptr, t);
    std::atomic<int> done{0}, failed{0};
    double cpu0 = thread_cpu_seconds(server.handle());
    auto t0 = rt::Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClientThreads; ++i)
      clients.emplace_back(client_handshakes, server.address(), per_thread, kInFlight, kSourcesPerThread,
                           static_cast<std::size_t>(i) * kSourcesPerThread, &done, &failed);
    for (auto& t : clients) t.join();
    double wall = seconds_since(t0);
    double cpu = thread_cpu_seconds(server.handle()) - cpu0;
    state.counters["goal_handshakes_per_second"] = done.load() / wall;
    state.counters["server_cpu_share"] = cpu / wall;
    state.counters["server_cpu_us_per_handshake"] = done.load() ? cpu * 1e6 / done.load() : 0;
    state.counters["failed"] = failed.load();
    server.stop();
    state.counters["retries"] = static_cast<double>(server.stats().retries_sent);
    state.counters["refused"] = static_cast<double>(server.stats().handshakes_refused);
  }
}
BENCHMARK(QuicHandshakeRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
