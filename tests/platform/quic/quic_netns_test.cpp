// The QUIC layer on paths that loopback does not normally have, each in a network namespace of
// its own (a forked child process; CI runs as root): a 1,280-byte MTU, and a link slower than a
// burst of packets. Skipped where namespaces are not permitted.

#include <sched.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "quic_fixture.hpp"

namespace kestrove::quic::testing {
namespace {

enum class Outcome { Passed, Failed, Skipped };

constexpr int kExitNoNamespace = 77;
constexpr int kExitSetupFailed = 78;

// Runs `body` in a child process inside a fresh network namespace, after the shell commands of
// `setup` (the namespace's loopback starts down). The child's failures print as usual and make
// it exit non-zero.
Outcome in_network_namespace(const char* setup, void (*body)(), std::string* why) {
  (void)Certs::get();  // made once, here, not in every child
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    *why = "fork failed";
    return Outcome::Failed;
  }
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kExitNoNamespace);
    if (std::system(setup) != 0) ::_exit(kExitSetupFailed);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::Passed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoNamespace) {
    *why = "network namespaces are not permitted here";
    return Outcome::Skipped;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitSetupFailed) {
    *why = std::string("could not set up the namespace: ") + setup;
    return Outcome::Skipped;
  }
  *why = WIFSIGNALED(status) ? "the child was killed by signal " + std::to_string(WTERMSIG(status))
                             : "the child failed (its output is above)";
  return Outcome::Failed;
}

#define RUN_IN_NETWORK_NAMESPACE(setup, body)                      \
  do {                                                             \
    std::string why_;                                              \
    switch (in_network_namespace(setup, body, &why_)) {            \
      case Outcome::Passed: break;                                 \
      case Outcome::Skipped: GTEST_SKIP() << why_;                 \
      case Outcome::Failed: FAIL() << why_;                        \
    }                                                              \
  } while (0)

// The largest UDP payload over IPv4 on a 1,280-byte MTU.
constexpr std::size_t kPathPayload = 1280 - 20 - 8;
// QUIC's smallest UDP payload, which every path must carry: sending starts there.
constexpr std::size_t kQuicMinimumPayload = 1200;
// Only against a hang: discovery waits out each lost probe, about a second in all, several
// seconds under the sanitizers on a loaded machine.
constexpr auto kDiscoveryGuard = test::kWaitDeadline;

// One side of the connection once its own direction has been probed: the size found (or the first
// one above the path, which ends the wait at once) and the probes its endpoint's socket refused.
struct DiscoveredSide {
  std::size_t path = 0;
  std::uint64_t refused = 0;
};

template <class Endpoint>
rt::Task<DiscoveredSide> await_discovery(Connection conn, const Endpoint& endpoint) {
  auto found = [&] {
    const std::size_t path = conn.stats().path_max_udp_payload;
    return path > kPathPayload || (path > kQuicMinimumPayload && endpoint.stats().send_errors > 0);
  };
  const bool ended = co_await eventually(found, kDiscoveryGuard);
  EXPECT_TRUE(ended) << "discovery found nothing above " << kQuicMinimumPayload << " bytes";
  co_return DiscoveredSide{conn.stats().path_max_udp_payload, endpoint.stats().send_errors};
}

// Sends the largest datagram `from` may send now until `to` has it (a datagram may be lost).
rt::Task<std::size_t> largest_datagram_across(Connection from, Connection to) {
  const std::size_t size = from.max_datagram_size();
  const auto deadline = rt::Clock::now() + kDiscoveryGuard;
  while (rt::Clock::now() < deadline) {
    if (!from.send_datagram(Bytes(size, 7))) co_return 0;
    auto v = co_await rt::select(to.recv_datagram(), rt::sleep_for(50ms));
    if (v.index() == 0 && std::get<0>(v)) co_return std::get<0>(v)->size();
  }
  co_return 0;
}

void discover_a_1280_byte_path() {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    CO_ASSERT_OK(co_await incoming->handshake());
    CO_ASSERT_OK(co_await conn->handshake());
    // Each side probes its own direction up to the table's 1,452 bytes. Every packet leaves with
    // the don't-fragment bit, so the socket refuses the probes too large for the path (they are
    // lost, never fragmented), and discovery settles on a size that fits. The test waits for those
    // events, whatever they take on this machine: a refused probe and a path grown past QUIC's
    // minimum.
    const DiscoveredSide up = co_await await_discovery(*conn, client);
    const DiscoveredSide down = co_await await_discovery(*incoming, h.server);
    for (const DiscoveredSide& side : {up, down}) {
      EXPECT_GT(side.path, kQuicMinimumPayload);
      EXPECT_LE(side.path, kPathPayload);
      EXPECT_GT(side.refused, 0u);  // the probes too large for the path
    }
    // The largest datagram each side now allows does make it across, both ways.
    const std::size_t up_size = conn->max_datagram_size();
    const std::size_t down_size = incoming->max_datagram_size();
    const std::size_t got_up = co_await largest_datagram_across(*conn, *incoming);
    EXPECT_EQ(got_up, up_size);
    const std::size_t got_down = co_await largest_datagram_across(*incoming, *conn);
    EXPECT_EQ(got_down, down_size);
  }(h, client));
}

TEST(QuicPathMtu, DiscoveryFindsA1280BytePathWithoutFragmenting) {
  RUN_IN_NETWORK_NAMESPACE("ip link set lo mtu 1280 up", &discover_a_1280_byte_path);
}

// One tick's burst: a datagram of this size to every connection, this many times over.
constexpr int kBurstClients = 20;
constexpr int kBurstDatagrams = 8;
constexpr std::size_t kBurstDatagramBytes = 1000;

void send_a_burst_larger_than_the_socket_buffer() {
  TransportSettings t = test_transport();
  t.socket_send_buffer = 16 * 1024;  // far below the burst (the kernel doubles it)
  Harness h(t);
  std::vector<ClientEndpoint> clients;
  for (int i = 0; i < kBurstClients; ++i) clients.push_back(h.client(client_config(), loopback_source(i)));
  h.rt->block_on([](Harness& h, std::vector<ClientEndpoint>& clients) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    int received = 0;
    std::vector<Connection> client_side, server_side;
    for (auto& c : clients) {
      auto conn = c.connect(h.server_addr, "localhost");
      CO_ASSERT_OK(conn);
      client_side.push_back(*conn);
      auto incoming = co_await h.server.accept();
      CO_ASSERT_TRUE(incoming.has_value());
      CO_ASSERT_OK(co_await incoming->handshake());
      CO_ASSERT_OK(co_await conn->handshake());
      server_side.push_back(*incoming);
      runtime.spawn([](Connection conn, int& received) -> rt::Task<void> {
        while (co_await conn.recv_datagram()) ++received;
      }(*conn, received));
    }
    const std::uint64_t errors_before = h.server.stats().send_errors;
    const Bytes payload(kBurstDatagramBytes, 0x42);
    for (int k = 0; k < kBurstDatagrams; ++k)
      for (auto& s : server_side) CO_ASSERT_OK(s.send_datagram(payload));
    const int expected = kBurstClients * kBurstDatagrams;
    EXPECT_TRUE(co_await eventually([&] { return received >= expected; }));
    EXPECT_EQ(received, expected);  // none lost on the way out
    EXPECT_GT(h.server.stats().send_waits, 0u);  // the burst did fill the socket's buffer
    EXPECT_EQ(h.server.stats().send_errors, errors_before);
  }(h, clients));
}

TEST(QuicSend, AFullSocketBufferDelaysPacketsInOrderInsteadOfDroppingThem) {
  // Loopback shaped to 50 Mbit/s with a deep queue: a burst waits in the queue, holding the
  // sender's socket buffer, as on a real card.
  RUN_IN_NETWORK_NAMESPACE("ip link set lo up && tc qdisc add dev lo root tbf rate 50mbit burst 16kb limit 32mb",
                           &send_a_burst_larger_than_the_socket_buffer);
}

}  // namespace
}  // namespace kestrove::quic::testing
