#pragma once
// Shared pieces of the QUIC tests: certificates made with openssl at test time, configurations,
// length-prefixed frames and an echo server.

#include <gtest/gtest.h>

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

#include "platform/quic/quic.hpp"
#include "platform/runtime/runtime.hpp"
#include "test_certs.hpp"

// gtest's ASSERT_* return from the function, which a coroutine cannot: these co_return instead.
#define CO_ASSERT_TRUE(c)                  \
  do {                                     \
    bool ks_ok_ = static_cast<bool>(c);    \
    EXPECT_TRUE(ks_ok_) << #c;             \
    if (!ks_ok_) co_return;                \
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
  if (!co_await conn.handshake()) co_return;
  auto& runtime = co_await rt::current_runtime();
  runtime.spawn(echo_datagrams(conn));
  auto st = co_await conn.accept_bidi_stream();
  if (!st) co_return;
  for (;;) {
    auto frame = co_await read_frame(st->recv);
    if (!frame) co_return;
    if (!co_await write_frame(st->send, *frame)) co_return;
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

}  // namespace kestrove::quic::testing
