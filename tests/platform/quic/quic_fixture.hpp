#pragma once
// Helpers of the QUIC tests: configurations, length-prefixed frames, an echo server, a watchdog.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/quic/quic.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/co_wait_until.hpp"
#include "test_certs.hpp"

// gtest's ASSERT_* return from the function, which a coroutine cannot: these co_return instead.
// A condition that is an AssertionResult (a wait's) keeps its own message.
#define CO_ASSERT_TRUE(c)                          \
  do {                                             \
    const ::testing::AssertionResult ks_ok_(c);    \
    EXPECT_TRUE(ks_ok_) << #c;                     \
    if (!ks_ok_) co_return;                        \
  } while (0)
#define CO_ASSERT_FALSE(c) CO_ASSERT_TRUE(!(c))
#define CO_ASSERT_CMP(expect, a, b)        \
  do {                                     \
    bool ks_ok_ = true;                    \
    [&] { expect(a, b) << (ks_ok_ = false, ""); }(); \
    if (!ks_ok_) co_return;                \
  } while (0)
#define CO_ASSERT_EQ(a, b) CO_ASSERT_CMP(EXPECT_EQ, a, b)
#define CO_ASSERT_GE(a, b) CO_ASSERT_CMP(EXPECT_GE, a, b)
#define CO_ASSERT_NE(a, b) CO_ASSERT_CMP(EXPECT_NE, a, b)
#define CO_ASSERT_LE(a, b) CO_ASSERT_CMP(EXPECT_LE, a, b)
// A Result or Status that must hold a value; the error chain is printed otherwise.
#define CO_ASSERT_OK(r)                                              \
  do {                                                               \
    const auto& ks_r_ = (r);                                         \
    if (!ks_r_) {                                                    \
      ADD_FAILURE() << #r << ": " << ks_r_.error().chain();          \
      co_return;                                                     \
    }                                                                \
  } while (0)

namespace kestrove::quic::testing {

namespace rt = kestrove::runtime;
using namespace std::chrono_literals;

// Settings for tests: short handshake timeout so failures show quickly.
inline TransportSettings test_transport() {
  TransportSettings t;
  t.handshake_timeout = 5s;
  return t;
}

inline ServerConfig server_config(TransportSettings t = test_transport()) {
  auto c = ServerConfig::from_pem(Certs::get().server_pem, Certs::get().server_key_pem, t);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().chain());
  return *c;
}

inline ClientConfig client_config(const std::string& ca_pem = Certs::get().ca_pem, TransportSettings t = test_transport()) {
  RootStore roots;
  auto added = roots.add_pem(ca_pem);
  EXPECT_TRUE(added.has_value());
  auto c = ClientConfig::create(roots, t);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().chain());
  return *c;
}

inline std::unique_ptr<rt::Runtime> make_runtime() {
  auto r = rt::Runtime::create();
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

// Frames of a 4-byte little-endian length and the body, as the game's control stream carries.
inline rt::Task<Status> write_frame(SendStream& s, std::span<const std::uint8_t> body) {
  std::uint8_t len[4];
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
  KS_CO_CHECK(co_await s.write_all(len));
  KS_CO_CHECK(co_await s.write_all(body));
  co_return ok();
}

inline rt::Task<Result<Bytes>> read_frame(RecvStream& s) {
  std::uint8_t len[4];
  KS_CO_CHECK(co_await s.read_exact(len));
  std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
  Bytes body(n);
  KS_CO_CHECK(co_await s.read_exact(body));
  co_return body;
}

// Echoes every stream frame and every datagram of one connection.
inline rt::Task<void> echo_datagrams(Connection conn) {
  for (;;) {
    auto d = co_await conn.recv_datagram();
    if (!d) co_return;
    (void)conn.send_datagram(*d);
  }
}

inline rt::Task<void> echo_connection(Connection conn) {
  Status shaken = co_await conn.handshake();
  if (!shaken) co_return;
  auto& runtime = co_await rt::current_runtime();
  runtime.spawn(echo_datagrams(conn));
  auto st = co_await conn.accept_bidi_stream();
  if (!st) co_return;
  for (;;) {
    auto frame = co_await read_frame(st->recv);
    if (!frame) co_return;
    Status echoed = co_await write_frame(st->send, *frame);
    if (!echoed) co_return;
  }
}

inline rt::Task<void> echo_server(ServerEndpoint server) {
  auto& runtime = co_await rt::current_runtime();
  while (auto conn = co_await server.accept()) runtime.spawn(echo_connection(std::move(*conn)));
}

// Aborts a test that hangs (a fault in the layer must not stall the suite).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = 120s) {
    t_ = std::thread([this, limit] {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "test exceeded its time limit\n");
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};


// Client side of a round trip: frames out, the same frames back.
inline rt::Task<void> round_trip(Connection conn, std::vector<std::size_t> sizes, std::uint32_t seed, int* done) {
  auto hs = co_await conn.handshake();
  EXPECT_TRUE(hs) << hs.error().chain();
  if (!hs) co_return;
  auto st = conn.open_bidi_stream();
  EXPECT_TRUE(st);
  if (!st) co_return;
  auto& runtime = co_await rt::current_runtime();
  // Writer and reader run side by side, as the game's worker and reader task do.
  runtime.spawn([](SendStream send, std::vector<std::size_t> sizes, std::uint32_t seed) -> rt::Task<void> {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Bytes body = pattern(sizes[i], seed + static_cast<std::uint32_t>(i));
      auto w = co_await write_frame(send, body);
      EXPECT_TRUE(w) << w.error().chain();
      if (!w) co_return;
    }
  }(st->send, sizes, seed));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto frame = co_await read_frame(st->recv);
    EXPECT_TRUE(frame) << frame.error().chain();
    if (!frame) co_return;
    EXPECT_EQ(*frame, pattern(sizes[i], seed + static_cast<std::uint32_t>(i))) << "frame " << i;
  }
  ++*done;
}

// A loopback address of its own for the i-th client (127.0.x.y, port chosen by the system): the
// server limits handshakes per source address, and real players come from addresses of their own.
inline SocketAddress loopback_source(std::size_t i) {
  return SocketAddress::ipv4(127, 0, static_cast<std::uint8_t>(1 + i / 250), static_cast<std::uint8_t>(1 + i % 250), 0);
}

// A server endpoint on a loopback port of its own, on a runtime of its own.
struct Harness {
  Watchdog watchdog;
  std::unique_ptr<rt::Runtime> rt = make_runtime();
  ServerEndpoint server;
  SocketAddress server_addr;

  explicit Harness(TransportSettings server_transport = test_transport(),
                   SocketAddress local = SocketAddress::ipv4_loopback(0)) {
    auto s = ServerEndpoint::bind(*rt, server_config(server_transport), local);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().chain());
    if (s) server = std::move(*s);
    if (server.valid()) server_addr = server.local_address();
  }
  ~Harness() {
    server = {};  // endpoints go before their runtime
    rt.reset();
  }
  ClientEndpoint client(const ClientConfig& cfg = client_config(), SocketAddress local = SocketAddress::ipv4_any(0)) {
    auto c = ClientEndpoint::bind(*rt, cfg, local);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().chain());
    return std::move(*c);
  }
};

// A raw UDP socket for sending what no QUIC stack would.
struct RawSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  SocketAddress local;
  explicit RawSocket(SocketAddress at = SocketAddress::ipv4_loopback(0), std::chrono::milliseconds wait = 2000ms) {
    sockaddr_storage a{};
    socklen_t len = static_cast<socklen_t>(at.to_sockaddr(&a));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    local = *SocketAddress::from_sockaddr(&a, len);
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawSocket() { ::close(fd); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  void send_to(const SocketAddress& to, const Bytes& b) {
    sockaddr_storage ss;
    auto len = to.to_sockaddr(&ss);
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
  }
  // A datagram if one is waiting (else empty), and who sent it.
  Bytes try_recv(SocketAddress* from = nullptr) {
    Bytes b(65536);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd, b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (from && n > 0) *from = *SocketAddress::from_sockaddr(&ss, len);
    return b;
  }
  // The next datagram (empty after the receive timeout), and who sent it. It blocks the thread:
  // use it only where no endpoint on this thread's runtime has to answer first.
  Bytes recv(SocketAddress* from = nullptr) {
    Bytes b(65536);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (from && n > 0) *from = *SocketAddress::from_sockaddr(&ss, len);
    return b;
  }
};

// The next datagram at the raw socket, while the runtime goes on (empty if none came in time).
inline rt::Task<Bytes> receive(RawSocket& raw, rt::Duration within = test::kWaitDeadline, SocketAddress* from = nullptr) {
  auto deadline = rt::Clock::now() + within;
  for (;;) {
    Bytes b = raw.try_recv(from);
    if (!b.empty() || rt::Clock::now() >= deadline) co_return b;
    co_await rt::sleep_for(1ms);
  }
}

// Waits while the runtime goes on until `done()` holds; a failure at the tests' deadline (or
// `within`). A failed assertion on it quotes the condition.
template <class F>
rt::Task<::testing::AssertionResult> eventually(F done, rt::Duration within = test::kWaitDeadline) {
  return test::co_wait_until("the condition", std::move(done), within, 1ms);
}

// Genuine client Initials (each of a connection of its own), caught by a raw socket posing as a
// server. Their connections are gone by the time they are replayed.
inline std::vector<Bytes> catch_initials(Harness& h, RawSocket& raw, int count) {
  return h.rt->block_on([](Harness& h, RawSocket& raw, int count) -> rt::Task<std::vector<Bytes>> {
    std::vector<Bytes> out;
    // The catcher stays until all are caught: its connections would send closes when it goes,
    // which the raw socket would take for Initials.
    ClientEndpoint catcher = h.client();
    std::vector<Connection> conns;
    for (int i = 0; i < count; ++i) {
      auto conn = catcher.connect(raw.local, "localhost");
      EXPECT_TRUE(conn);
      if (conn) conns.push_back(*conn);
    }
    // The runtime goes on meanwhile, so first flights still queued on a busy machine leave; a
    // connection that waited long enough to resend its Initial is caught once (same destination
    // connection ID, bytes 6 to 6 + its length).
    std::vector<Bytes> dcids;
    while (out.size() < static_cast<std::size_t>(count)) {
      Bytes b = co_await receive(raw, 30s);
      EXPECT_FALSE(b.empty()) << "caught " << out.size() << " of " << count << " Initials";
      if (b.empty() || b.size() < 6 || b.size() < 6u + b[5]) co_return out;
      Bytes dcid(b.begin() + 6, b.begin() + 6 + b[5]);
      if (std::find(dcids.begin(), dcids.end(), dcid) != dcids.end()) continue;
      dcids.push_back(std::move(dcid));
      out.push_back(std::move(b));
    }
    co_return out;
  }(h, raw, count));
}

}  // namespace kestrove::quic::testing
