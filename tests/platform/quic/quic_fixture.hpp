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

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::string s = read_text(p);
  return Bytes(s.begin(), s.end());
}

// A test CA, a second unrelated CA, and server certificates for "localhost" and 127.0.0.1 with
// their keys in several encodings. Made once per test binary in a temporary folder.
struct Certs {
  std::filesystem::path dir;
  std::string ca_pem, other_ca_pem, server_pem, server_key_pem, rsa_pem, rsa_key_pem;

  static const Certs& get() {
    static Certs c = make();
    return c;
  }

 private:
  static void run(const std::string& cmd) {
    int rv = std::system((cmd + " >/dev/null 2>&1").c_str());
    if (rv != 0) {
      std::fprintf(stderr, "certificate command failed: %s\n", cmd.c_str());
      std::abort();
    }
  }
  static Certs make() {
    Certs c;
    char tmpl[] = "/tmp/kestrove-quic-certs-XXXXXX";
    c.dir = ::mkdtemp(tmpl);
    std::string d = c.dir.string();
    auto ca = [&](const std::string& name, const std::string& cn) {
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + cn +
          "' -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
          ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    };
    ca("ca", "Test CA");
    ca("other-ca", "Other CA");
    {
      std::ofstream ext(d + "/ext.cnf");
      ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    auto leaf = [&](const std::string& name, const std::string& keygen) {
      run(keygen);
      run("openssl req -new -key " + d + "/" + name + ".key -subj /CN=localhost -out " + d + "/" + name + ".csr");
      run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/" + name + ".pem");
    };
    leaf("server", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/server.key");
    leaf("rsa", "openssl genrsa -traditional -out " + d + "/rsa.key 2048");
    // DER forms of the keys: PKCS#8, SEC1 and PKCS#1.
    run("openssl pkcs8 -topk8 -nocrypt -in " + d + "/server.key -outform DER -out " + d + "/server.p8.der");
    run("openssl ec -in " + d + "/server.key -outform DER -out " + d + "/server.sec1.der");
    run("openssl rsa -in " + d + "/rsa.key -traditional -outform DER -out " + d + "/rsa.p1.der");
    run("openssl x509 -in " + d + "/server.pem -outform DER -out " + d + "/server.der");
    run("openssl x509 -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa.der");
    c.ca_pem = read_text(d + "/ca.pem");
    c.other_ca_pem = read_text(d + "/other-ca.pem");
    c.server_pem = read_text(d + "/server.pem");
    c.server_key_pem = read_text(d + "/server.key");
    c.rsa_pem = read_text(d + "/rsa.pem");
    c.rsa_key_pem = read_text(d + "/rsa.key");
    return c;
  }
};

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
