// The QUIC layer end to end: client and server endpoints over real loopback sockets in one process.

#include <numeric>
#include <random>

#include "quic_fixture.hpp"

namespace kestrove::quic::testing {
namespace {

TEST(QuicConfig, RefusesBadRootsKeysAndNames) {
  RootStore roots;
  const std::uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(roots.add_der(junk));
  EXPECT_FALSE(roots.add_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  auto empty = ClientConfig::create(roots);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "the trust store holds no root certificate");
  // A key that does not belong to the certificate is refused.
  EXPECT_FALSE(ServerConfig::from_pem(Certs::get().server_pem, Certs::get().rsa_key_pem));
  EXPECT_FALSE(ServerConfig::from_pem("", Certs::get().server_key_pem));
}

TEST(QuicHandshake, SucceedsAndBothSidesSeeTheirPeer) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    auto server_hs = co_await incoming->handshake();
    auto client_hs = co_await conn->handshake();
    CO_ASSERT_OK(client_hs);
    CO_ASSERT_OK(server_hs);
    EXPECT_EQ(conn->peer_address(), h.server_addr);
    EXPECT_EQ(incoming->peer_address().port(), client.local_address().port());
    EXPECT_TRUE(conn->peer_supports_datagrams());
    EXPECT_TRUE(incoming->peer_supports_datagrams());
    // Before path MTU discovery the path is QUIC's 1,200 bytes: the payload is a little less.
    EXPECT_GE(conn->max_datagram_size(), 1100u);
    EXPECT_LT(conn->max_datagram_size(), 1200u + 300u);
  }(h, client));
}

struct RefusalCase {
  const char* name;
  bool other_ca;
  const char* server_name;
  const char* expected;  // in the client's error text
};

class QuicRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(QuicRefusal, HandshakeFailsWithAClearReason) {
  const RefusalCase& c = GetParam();
  Harness h;
  auto client = h.client(client_config(c.other_ca ? Certs::get().other_ca_pem : Certs::get().ca_pem));
  h.rt->block_on([](Harness& h, ClientEndpoint& client, const RefusalCase& c) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, c.server_name);
    CO_ASSERT_TRUE(conn);
    auto hs = co_await conn->handshake();
    CO_ASSERT_FALSE(hs);
    EXPECT_NE(hs.error().display().find("TLS handshake failed"), std::string::npos) << hs.error().display();
    EXPECT_NE(hs.error().display().find(c.expected), std::string::npos) << hs.error().display();
    EXPECT_EQ(conn->close_reason()->kind, CloseReason::Kind::TlsFailure);
    // The server learns of it from the client's alert, not from a timeout.
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    auto server_hs = co_await incoming->handshake();
    CO_ASSERT_FALSE(server_hs);
    EXPECT_NE(server_hs.error().display().find("TLS alert"), std::string::npos) << server_hs.error().display();
  }(h, client, c));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicRefusal,
    ::testing::Values(RefusalCase{"UntrustedIssuer", true, "localhost", "issuer is unknown"},
                      RefusalCase{"WrongName", false, "game.example", "does not match"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuicHandshake, AcceptsAnIpAddressNameAndEveryKeyEncoding) {
  const Certs& certs = Certs::get();
  struct KeyCase {
    const char* cert;
    const char* key;
  } cases[] = {{"server.der", "server.p8.der"}, {"server.der", "server.sec1.der"}, {"rsa.der", "rsa.p1.der"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    Watchdog wd;
    auto rt = make_runtime();
    Bytes chain[] = {read_bytes(certs.dir / k.cert)};
    auto cfg = ServerConfig::from_der(chain, read_bytes(certs.dir / k.key), test_transport());
    ASSERT_TRUE(cfg) << cfg.error().chain();
    auto server = ServerEndpoint::bind(*rt, *cfg, SocketAddress::ipv4_loopback(0));
    ASSERT_TRUE(server);
    auto client = ClientEndpoint::bind(*rt, client_config());
    ASSERT_TRUE(client);
    rt->block_on([](ServerEndpoint& server, ClientEndpoint& client) -> rt::Task<void> {
      auto conn = client.connect(server.local_address(), "127.0.0.1");
      CO_ASSERT_TRUE(conn);
      auto incoming = co_await server.accept();
      auto hs = co_await conn->handshake();
      EXPECT_TRUE(hs) << hs.error().chain();
      (void)incoming;
    }(*server, *client));
    *server = {};
    *client = {};
  }
}

TEST(QuicHandshake, UnusableServerNameOrAddressIsRefusedAtOnce) {
  Harness h;
  auto client = h.client();
  auto bad_name = client.connect(h.server_addr, "not a host name");
  ASSERT_FALSE(bad_name);
  EXPECT_NE(bad_name.error().display().find("invalid TLS server name"), std::string::npos);
  auto v6 = client.connect(*SocketAddress::parse("[::1]:4455"), "localhost");
  ASSERT_FALSE(v6);
  EXPECT_NE(v6.error().display().find("IPv4 socket cannot reach"), std::string::npos);
}

TEST(QuicEndpoint, BindingAPortInUseFails) {
  Harness h;
  auto second = ServerEndpoint::bind(*h.rt, server_config(), h.server_addr);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().chain().find("Address already in use"), std::string::npos) << second.error().chain();
}

TEST(QuicStream, RoundTripsLengthPrefixedFramesUpToSeveralMegabytes) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  int done = 0;
  h.rt->block_on([](Harness& h, ClientEndpoint& client, int& done) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    std::vector<std::size_t> frames{1, 4, 1200, 65536, 5 * 1024 * 1024 + 7, 0, 3};
    co_await round_trip(*conn, std::move(frames), 1, &done);
    // Releasing the last handle closes the connection; the server's side ends promptly.
    EXPECT_EQ(h.server.stats().connections, 1u);
  }(h, client, done));
  EXPECT_EQ(done, 1);
}

TEST(QuicStream, TellsACleanEndFromAResetFromALostConnection) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    // Three streams on three connections: finished, reset, connection closed.
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      auto conn = client.connect(h.server_addr, "localhost");
      CO_ASSERT_TRUE(conn);
      auto incoming = co_await h.server.accept();
      CO_ASSERT_TRUE(incoming.has_value());
      CO_ASSERT_OK(co_await conn->handshake());
      auto st = conn->open_bidi_stream();
      CO_ASSERT_TRUE(st);
      std::array<std::uint8_t, 2> hello{'h', 'i'};
      CO_ASSERT_TRUE(co_await st->send.write_all(hello));
      auto sst = co_await incoming->accept_bidi_stream();
      CO_ASSERT_OK(sst);
      std::array<std::uint8_t, 2> got{};
      CO_ASSERT_TRUE(co_await sst->recv.read_exact(got));
      CO_ASSERT_TRUE(co_await sst->send.write_all(got));
      if (mode == 0) CO_ASSERT_TRUE(sst->send.finish());
      if (mode == 1) sst->send.reset(7);
      if (mode == 2) incoming->close(3, "bye");
      std::array<std::uint8_t, 2> back{};
      if (mode != 1) {
        // Data written before the end is delivered first.
        auto r = co_await st->recv.read_exact(back);
        EXPECT_TRUE(r) << r.error().chain();
      }
      std::array<std::uint8_t, 1> more{};
      auto end = co_await st->recv.read_exact(more);
      CO_ASSERT_FALSE(end);
      switch (mode) {
        case 0:
          EXPECT_EQ(end.error().display(), "stream ended");
          EXPECT_EQ(st->recv.state(), RecvState::Finished);
          break;
        case 1:
          EXPECT_EQ(end.error().display(), "stream reset by the peer (code 7)");
          EXPECT_EQ(st->recv.state(), RecvState::Reset);
          EXPECT_EQ(st->recv.reset_code(), 7u);
          break;
        case 2:
          EXPECT_EQ(end.error().display(), "QUIC connection lost: closed by peer: bye (code 3)");
          EXPECT_EQ(st->recv.state(), RecvState::Lost);
          break;
      }
    }
  }(h, client));
}

TEST(QuicConnection, ServerCloseReachesTheClientWithItsReason) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_OK(co_await incoming->handshake());
    CO_ASSERT_OK(co_await conn->handshake());
    incoming->close(0, "session superseded");
    CloseReason why = co_await conn->closed();
    EXPECT_EQ(why.kind, CloseReason::Kind::ClosedByPeer);
    EXPECT_TRUE(why.application);
    EXPECT_EQ(why.code, 0u);
    EXPECT_EQ(why.reason, "session superseded");
    EXPECT_EQ(why.to_string(), "closed by peer: session superseded (code 0)");
    auto d = co_await conn->recv_datagram();
    CO_ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), "QUIC connection lost: closed by peer: session superseded (code 0)");
    EXPECT_FALSE(conn->send_datagram(std::vector<std::uint8_t>(10)));
    EXPECT_EQ((co_await incoming->closed()).to_string(), "closed locally: session superseded (code 0)");
  }(h, client));
}

TEST(QuicDatagram, TravelBothWaysWithinTheAnnouncedSize) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    std::size_t max = conn->max_datagram_size();
    // The echo answers each datagram with the same bytes.
    std::vector<std::size_t> sizes = {1, 20, 600, max};
    for (std::size_t n : sizes) {
      Bytes d = pattern(n, static_cast<std::uint32_t>(n));
      auto sent = conn->send_datagram(d);
      CO_ASSERT_OK(sent);
      auto v = co_await rt::select(conn->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
      CO_ASSERT_EQ(v.index(), 0u);
      CO_ASSERT_TRUE(std::get<0>(v));
      EXPECT_EQ(*std::get<0>(v), d);
    }
    // One byte over the limit (which path MTU discovery may have raised meanwhile) is refused
    // with a clear error, and nothing stalls afterwards.
    auto big = conn->send_datagram(Bytes(conn->max_datagram_size() + 1));
    CO_ASSERT_FALSE(big);
    EXPECT_NE(big.error().display().find("exceeds the current limit"), std::string::npos) << big.error().display();
    int done = 0;
    std::vector<std::size_t> one_frame(1, 100);
    co_await round_trip(*conn, std::move(one_frame), 9, &done);
    EXPECT_EQ(done, 1);
  }(h, client));
}

TEST(QuicDatagram, ALatestValueReplacesTheDatagramsStillWaiting) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    // Queued in one go: nothing is sent before the loop runs again, so only the last is left.
    for (std::uint32_t i = 1; i <= 3; ++i) CO_ASSERT_OK(conn->send_latest_datagram(pattern(40, i)));
    auto echoed = co_await rt::select(conn->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
    CO_ASSERT_EQ(echoed.index(), 0u);
    CO_ASSERT_TRUE(std::get<0>(echoed));
    EXPECT_EQ(*std::get<0>(echoed), pattern(40, 3));
    auto more = co_await rt::select(conn->recv_datagram(), rt::sleep_for(200ms));
    EXPECT_EQ(more.index(), 1u);
    EXPECT_EQ(conn->stats().datagrams_dropped_outgoing, 2u);
  }(h, client));
}

// A game session's steady traffic: every 50 ms the client sends an input datagram and the server
// a snapshot datagram, each on a grid of its own.
constexpr auto kTick = 50ms;

// Connects a client and takes the server's end of the same connection, both past the handshake.
rt::Task<std::optional<std::pair<Connection, Connection>>> connected_pair(Harness& h, ClientEndpoint& client) {
  auto conn = client.connect(h.server_addr, "localhost");
  if (!conn) co_return std::nullopt;
  auto accepted = co_await rt::select(h.server.accept(), rt::sleep_for(test::kWaitDeadline));
  if (accepted.index() != 0 || !std::get<0>(accepted)) co_return std::nullopt;
  Connection server_side = *std::get<0>(accepted);
  Status client_shaken = co_await conn->handshake();
  if (!client_shaken) co_return std::nullopt;
  Status server_shaken = co_await server_side.handshake();
  if (!server_shaken) co_return std::nullopt;
  co_return std::pair{*conn, server_side};
}

// Sends a datagram at every tick of a grid starting at `start` and takes in (and counts) every
// datagram that comes, until `stop` is set.
rt::Task<void> tick_datagrams(Connection conn, rt::TimePoint start, std::size_t bytes, std::uint64_t* sent,
                              const bool* stop, std::uint64_t* received = nullptr, rt::Duration every = kTick) {
  auto& runtime = co_await rt::current_runtime();
  rt::Interval ticks(runtime, start, every);
  while (!*stop) {
    auto next = co_await rt::select(ticks.tick(), conn.recv_datagram());
    if (next.index() == 1) {
      if (!std::get<1>(next)) co_return;
      if (received) ++*received;
      continue;
    }
    if (conn.send_latest_datagram(pattern(bytes, static_cast<std::uint32_t>(*sent)))) ++*sent;
  }
}

// A client that sends two input datagrams for every snapshot (its frames faster than the server's
// ticks): the server acknowledges each pair at once, alone, as a receiver must. That lone
// acknowledgement asks nothing of the client: its own acknowledgement of the snapshot still waits
// for its next input, so the server receives one packet per input datagram and no more.
TEST(QuicDatagram, ALoneAcknowledgementDrawsNoneBack) {
  Harness h;
  auto client = h.client();
  std::uint64_t received_in_window = 0, inputs_in_window = 0, snapshots_in_window = 0;
  h.rt->block_on([](Harness& h, ClientEndpoint& client, std::uint64_t& received_in_window,
                    std::uint64_t& inputs_in_window, std::uint64_t& snapshots_in_window) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    auto both = co_await connected_pair(h, client);
    CO_ASSERT_TRUE(both);
    auto& [conn, server_side] = *both;
    bool stop = false;
    std::uint64_t inputs = 0, snapshots = 0;
    const rt::TimePoint start = rt::Clock::now();
    runtime.spawn(tick_datagrams(conn, start, 20, &inputs, &stop, nullptr, kTick / 2));
    runtime.spawn(tick_datagrams(server_side, start + 10ms, 600, &snapshots, &stop));
    co_await rt::sleep_for(10 * kTick);  // the handshake's last packets and the first RTT samples
    const EndpointStats before = h.server.stats();
    const std::uint64_t inputs_before = inputs, snapshots_before = snapshots;
    co_await rt::sleep_for(40 * kTick);
    received_in_window = h.server.stats().packets_received - before.packets_received;
    inputs_in_window = inputs - inputs_before;
    snapshots_in_window = snapshots - snapshots_before;
    // Acknowledgements come every tick: neither end waits for its window, and no PING goes.
    EXPECT_EQ(conn.stats().window_probes_sent, 0u);
    EXPECT_EQ(server_side.stats().window_probes_sent, 0u);
    stop = true;
    co_await rt::sleep_for(2 * kTick);
  }(h, client, received_in_window, inputs_in_window, snapshots_in_window));
  EXPECT_GE(snapshots_in_window, 20u);
  EXPECT_GE(inputs_in_window, 40u);
  // A few of slack for a grid that slips on a busy machine, far below one per snapshot.
  EXPECT_LE(received_in_window, inputs_in_window + 6) << inputs_in_window << " input datagrams";
}

// While datagrams go every tick and acknowledgements wait for them, stream data lost on the way
// is still found lost and sent again: every frame arrives, in order.
TEST(QuicStream, RecoversLostPacketsWhileDatagramsTickBothWays) {
  TransportSettings lossy = test_transport();
  lossy.initial_rtt = 10ms;
  lossy.handshake_timeout = 20s;
  Harness h(lossy);
  auto client = h.client(client_config(Certs::get().ca_pem, lossy));
  int done = 0;
  h.rt->block_on([](Harness& h, ClientEndpoint& client, int& done) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    auto both = co_await connected_pair(h, client);
    CO_ASSERT_TRUE(both);
    auto& [conn, server_side] = *both;
    bool stop = false;
    std::uint64_t inputs = 0, snapshots = 0;
    runtime.spawn(tick_datagrams(conn, rt::Clock::now(), 20, &inputs, &stop));
    runtime.spawn(tick_datagrams(server_side, rt::Clock::now() + 20ms, 600, &snapshots, &stop));
    co_await rt::sleep_for(5 * kTick);
    // Loss only now: the handshake and the first acknowledgements are through.
    h.server.set_test_packet_loss(0.2);
    client.set_test_packet_loss(0.2);
    // Small control messages, one every few ticks, as the game's chat and results are: each
    // fits one packet, so a lost one is found only by the acknowledgements that ride on the
    // datagrams (or the probe timer).
    runtime.spawn([](Connection server_side) -> rt::Task<void> {
      auto st = co_await server_side.accept_bidi_stream();
      if (!st) co_return;
      for (;;) {
        auto frame = co_await read_frame(st->recv);
        if (!frame) co_return;
        Status echoed = co_await write_frame(st->send, *frame);
        if (!echoed) co_return;
      }
    }(server_side));
    auto st = conn.open_bidi_stream();
    CO_ASSERT_TRUE(st);
    constexpr int kFrames = 24;
    for (int i = 0; i < kFrames; ++i) {
      const Bytes body = pattern(40 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
      CO_ASSERT_OK(co_await write_frame(st->send, body));
      // A frame that never comes back ends the test by the harness's watchdog.
      auto echoed = co_await read_frame(st->recv);
      CO_ASSERT_OK(echoed);
      EXPECT_EQ(*echoed, body) << "frame " << i;
      ++done;
    }
    EXPECT_GT(snapshots, 0u);
    stop = true;
    h.server.set_test_packet_loss(0);
    client.set_test_packet_loss(0);
    co_await rt::sleep_for(2 * kTick);
  }(h, client, done));
  EXPECT_EQ(done, 24);
}

// A path that loses everything for a second (a player's Wi-Fi dropping out) while the server
// sends a snapshot every tick: the unacknowledged datagrams fill the congestion window, and once
// the path is back the snapshots flow again and a control message still gets through, instead of
// the connection living on with nothing but acknowledgements.
TEST(QuicDatagram, SnapshotsAndTheControlStreamResumeAfterAnOutage) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    auto both = co_await connected_pair(h, client);
    CO_ASSERT_TRUE(both);
    auto& [conn, server_side] = *both;
    bool stop = false;
    std::uint64_t inputs = 0, snapshots = 0, snapshots_received = 0;
    runtime.spawn(tick_datagrams(conn, rt::Clock::now(), 20, &inputs, &stop));
    runtime.spawn(tick_datagrams(server_side, rt::Clock::now() + 20ms, 1100, &snapshots, &stop, &snapshots_received));
    co_await rt::sleep_for(5 * kTick);
    h.server.set_test_packet_loss(1.0);
    client.set_test_packet_loss(1.0);
    co_await rt::sleep_for(20 * kTick);
    h.server.set_test_packet_loss(0);
    client.set_test_packet_loss(0);
    const std::uint64_t received_at_return = snapshots_received;
    // Many probe timeouts after the outage (a connection that the outage ended never resumes).
    const bool resumed = co_await eventually([&] { return snapshots_received >= received_at_return + 5; });
    if (!resumed) {
      ADD_FAILURE() << "snapshots stopped: " << snapshots_received << " received, " << received_at_return
                    << " of them before the path came back";
      stop = true;
      co_await rt::sleep_for(2 * kTick);
      co_return;
    }
    // The control stream goes too.
    runtime.spawn([](Connection server_side) -> rt::Task<void> {
      auto st = co_await server_side.accept_bidi_stream();
      if (!st) co_return;
      auto frame = co_await read_frame(st->recv);
      if (frame) (void)co_await write_frame(st->send, *frame);
    }(server_side));
    auto st = conn.open_bidi_stream();
    CO_ASSERT_TRUE(st);
    CO_ASSERT_OK(co_await write_frame(st->send, pattern(64, 5)));
    auto echoed = co_await read_frame(st->recv);
    CO_ASSERT_OK(echoed);
    EXPECT_EQ(*echoed, pattern(64, 5));
    EXPECT_FALSE(server_side.is_closed());
    stop = true;
    co_await rt::sleep_for(2 * kTick);
  }(h, client));
}

// Half the packets lost each way while both ends send every tick, and the control stream carries
// a request and its answer of most of a packet now and then, as the game's state requests do:
// snapshots keep coming to every player as the path lets them, and every answer arrives. Most
// packets in flight are then lost ones, which QUIC finds lost only from the acknowledgement of a
// later packet, and the congestion window shrinks to two packets. A snapshot that waits for the
// window must not wait for QUIC's own probe, whose timeout doubles with each probe lost or whose
// acknowledgement is lost (each packet is acknowledged once): that probe resends the unacknowledged
// answer twice, past the window, and then nothing else may go (one player in a few saw no snapshot
// for many seconds while its inputs still arrived). The first seconds, before the window shrinks,
// are not counted; players side by side give enough of the rest.
constexpr std::size_t kLossyPlayers = 6;
constexpr int kLossTicks = 200;     // ten seconds
constexpr int kUncountedTicks = 60;  // the first three of them
constexpr int kTicksPerRequest = 5;  // a request every quarter of a second
constexpr std::size_t kAnswerBytes = 900;

// The client half of one player's control stream under loss: a request every few ticks, each
// waited for before the next; `answered` counts those whose answer came back whole.
rt::Task<void> request_answers(Connection conn, const bool* stop, int* asked, int* answered) {
  auto st = conn.open_bidi_stream();
  if (!st) co_return;
  for (std::uint32_t i = 0; !*stop; ++i) {
    ++*asked;
    if (!co_await write_frame(st->send, pattern(24, i))) co_return;
    auto answer = co_await read_frame(st->recv);
    if (!answer) co_return;
    if (*answer == pattern(kAnswerBytes, i)) ++*answered;
    co_await rt::sleep_for(kTicksPerRequest * kTick);
  }
}

// The server half: each request's answer, at once.
rt::Task<void> answer_requests(Connection server_side) {
  auto st = co_await server_side.accept_bidi_stream();
  if (!st) co_return;
  for (std::uint32_t i = 0;; ++i) {
    auto request = co_await read_frame(st->recv);
    if (!request) co_return;
    if (!co_await write_frame(st->send, pattern(kAnswerBytes, i))) co_return;
  }
}

TEST(QuicDatagram, SnapshotsKeepComingUnderHeavyLoss) {
  Harness h;
  std::vector<ClientEndpoint> clients;
  for (std::size_t i = 0; i < kLossyPlayers; ++i) clients.push_back(h.client(client_config(), loopback_source(i)));
  std::vector<std::uint64_t> sent_counted(clients.size()), received_counted(clients.size());
  std::vector<int> asked(clients.size()), answered(clients.size());
  h.rt->block_on([](Harness& h, std::vector<ClientEndpoint>& clients, std::vector<std::uint64_t>& sent_counted,
                    std::vector<std::uint64_t>& received_counted, std::vector<int>& asked,
                    std::vector<int>& answered) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    bool stop = false, stop_asking = false;
    std::vector<std::pair<Connection, Connection>> pairs;
    std::vector<std::uint64_t> inputs(clients.size()), snapshots(clients.size()), received(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto both = co_await connected_pair(h, clients[i]);
      CO_ASSERT_TRUE(both);
      pairs.push_back(*both);
      runtime.spawn(tick_datagrams(both->first, rt::Clock::now(), 20, &inputs[i], &stop, &received[i]));
      runtime.spawn(tick_datagrams(both->second, rt::Clock::now() + 20ms, 600, &snapshots[i], &stop));
      runtime.spawn(answer_requests(both->second));
      runtime.spawn(request_answers(both->first, &stop_asking, &asked[i], &answered[i]));
    }
    co_await rt::sleep_for(5 * kTick);
    for (ClientEndpoint& client : clients) client.set_test_packet_loss(0.5);  // what it sends, and what it receives
    co_await rt::sleep_for(kUncountedTicks * kTick);
    const std::vector<std::uint64_t> snapshots_before = snapshots, received_before = received;
    co_await rt::sleep_for((kLossTicks - kUncountedTicks) * kTick);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      sent_counted[i] = snapshots[i] - snapshots_before[i];
      received_counted[i] = received[i] - received_before[i];
    }
    stop_asking = true;
    for (ClientEndpoint& client : clients) client.set_test_packet_loss(0);
    // The last answers, without loss now.
    EXPECT_TRUE(co_await eventually([&] { return answered == asked; }));
    for (auto& [conn, server_side] : pairs) {
      EXPECT_FALSE(conn.is_closed());
      EXPECT_FALSE(server_side.is_closed());
    }
    stop = true;
    co_await rt::sleep_for(2 * kTick);
  }(h, clients, sent_counted, received_counted, asked, answered));
  for (std::size_t i = 0; i < kLossyPlayers; ++i) {
    SCOPED_TRACE(::testing::Message() << "player " << i);
    EXPECT_GE(sent_counted[i], static_cast<std::uint64_t>(kLossTicks - kUncountedTicks) / 2) << "the server's ticks";
    // An eighth of the snapshots sent at least, to every player (a fifth and more came; a tenth
    // or less, or none, to a player whose window waited for QUIC's probe).
    EXPECT_GE(received_counted[i] * 8, sent_counted[i])
        << received_counted[i] << " of " << sent_counted[i] << " snapshots came";
    // Every answer came back, the last ones once the loss was over.
    EXPECT_EQ(answered[i], asked[i]);
    EXPECT_GT(asked[i], 0);
  }
}

// A connection on which nothing went either way for longer than the probe interval (a lobby, a
// player standing still with the game paused, a server busy with other handshakes) is idle, not
// cut off: a burst of datagrams asked of either end then goes at once and every one arrives,
// without waiting for the peer to speak first.
TEST(QuicDatagram, ABurstAfterAnIdleSpellArrivesWhole) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    auto both = co_await connected_pair(h, client);
    CO_ASSERT_TRUE(both);
    auto& [conn, server_side] = *both;
    constexpr int kBurst = 6;
    int to_client = 0, to_server = 0;
    auto count = [](Connection conn, int& received) -> rt::Task<void> {
      while (co_await conn.recv_datagram()) ++received;
    };
    runtime.spawn(count(conn, to_client));
    runtime.spawn(count(server_side, to_server));
    // Both ends idle, past the handshake's last packets and acknowledgements.
    co_await rt::sleep_for(kMaxProbeInterval * 3 / 2);
    for (int i = 0; i < kBurst; ++i) {
      CO_ASSERT_OK(server_side.send_datagram(pattern(900, static_cast<std::uint32_t>(i))));
      CO_ASSERT_OK(conn.send_datagram(pattern(30, static_cast<std::uint32_t>(i))));
    }
    EXPECT_TRUE(co_await eventually([&] { return to_client >= kBurst && to_server >= kBurst; }))
        << to_client << " datagrams reached the client, " << to_server << " the server";
    EXPECT_EQ(to_client, kBurst);
    EXPECT_EQ(to_server, kBurst);
    conn.close(0, "done");
    co_await rt::sleep_for(2 * kTick);
  }(h, client));
}

// A buffer handed back after reading carries the next datagram that comes, in place: the
// server's steady stream of input datagrams needs no allocation each. The bytes are the new
// datagram's, never the old one's.
TEST(QuicDatagram, AHandedBackBufferCarriesTheNextDatagram) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    CO_ASSERT_OK(conn->send_datagram(pattern(20, 1)));
    auto first = co_await rt::select(conn->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
    CO_ASSERT_EQ(first.index(), 0u);
    CO_ASSERT_OK(std::get<0>(first));
    Bytes taken = std::move(*std::get<0>(first));
    EXPECT_EQ(taken, pattern(20, 1));
    const std::uint8_t* storage = taken.data();
    conn->reuse_datagram_buffer(std::move(taken));
    CO_ASSERT_OK(conn->send_datagram(pattern(12, 2)));
    auto second = co_await rt::select(conn->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
    CO_ASSERT_EQ(second.index(), 0u);
    CO_ASSERT_OK(std::get<0>(second));
    EXPECT_EQ(*std::get<0>(second), pattern(12, 2));
    EXPECT_EQ(std::get<0>(second)->data(), storage);
  }(h, client));
}

TEST(QuicServer, AStoppedEndpointRefusesNewClientsAtOnceAndKeepsItsConnections) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto first = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(first);
    CO_ASSERT_OK(co_await first->handshake());
    h.server.stop_accepting(0, "stopping");
    auto late = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(late);
    const auto started = rt::Clock::now();
    Status refused = co_await late->handshake();
    EXPECT_FALSE(refused);
    // Told at once, not after the handshake timeout.
    EXPECT_LT(rt::Clock::now() - started, test_transport().handshake_timeout / 2);
    auto why = late->close_reason();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, CloseReason::Kind::ClosedByPeer);
    EXPECT_FALSE(why->application);
    EXPECT_EQ(why->code, 0x2u);  // CONNECTION_REFUSED
    // The connection made before goes on.
    CO_ASSERT_OK(first->send_datagram(pattern(10, 1)));
    auto echoed = co_await rt::select(first->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
    EXPECT_EQ(echoed.index(), 0u);
  }(h, client));
}

TEST(QuicDatagram, PathMtuDiscoveryMakesRoomForA1200ByteDatagram) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    EXPECT_TRUE(co_await eventually([&] { return conn->max_datagram_size() >= 1200; }))
        << "path " << conn->stats().path_max_udp_payload;
    // The way back is probed on its own: the echo only fits once the server's side grew too, so
    // send until one comes back.
    std::optional<Bytes> echo;
    CO_ASSERT_TRUE(co_await test::co_wait_until(
        "an echo of a 1200-byte datagram",
        [&]() -> rt::Task<bool> {
          if (!conn->send_datagram(Bytes(1200, 7))) co_return false;
          auto v = co_await rt::select(conn->recv_datagram(), rt::sleep_for(50ms));
          if (v.index() == 0 && std::get<0>(v)) echo = std::move(*std::get<0>(v));
          co_return echo.has_value();
        },
        test::kWaitDeadline, 0ms));
    EXPECT_EQ(echo->size(), 1200u);
  }(h, client));
}

TEST(QuicDatagram, APeerWithASmallLimitIsNeverSentMore) {
  Harness h;
  TransportSettings small = test_transport();
  small.max_datagram_frame_size = 100;
  auto client = h.client(client_config(Certs::get().ca_pem, small));
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_OK(co_await incoming->handshake());
    CO_ASSERT_OK(co_await conn->handshake());
    EXPECT_EQ(incoming->max_datagram_size(), 97u);  // 100 less the frame's type and length
    auto refused = incoming->send_datagram(Bytes(200));
    CO_ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("exceeds"), std::string::npos);
    CO_ASSERT_TRUE(incoming->send_datagram(Bytes(97, 1)));
    auto d = co_await conn->recv_datagram();
    CO_ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 97u);
    EXPECT_FALSE(incoming->is_closed());
  }(h, client));
}

TEST(QuicServer, ServesFiftyConcurrentClients) {
  // Fifty handshakes at once on one thread take seconds on a busy machine: what is judged here is
  // that every client is served, so no handshake lapses on the way.
  TransportSettings t = test_transport();
  t.handshake_timeout = 100s;
  t.unvalidated_handshake_timeout = 100s;
  Harness h(t);
  h.rt->spawn(echo_server(h.server));
  constexpr int kClients = 50;
  // Each from an address of its own, as players are (one source may only run a few handshakes
  // at a time).
  std::vector<ClientEndpoint> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(h.client(client_config(Certs::get().ca_pem, t), loopback_source(i)));
  int done = 0;
  h.rt->block_on([](Harness& h, std::vector<ClientEndpoint>& clients, int& done) -> rt::Task<void> {
    auto& runtime = co_await rt::current_runtime();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto conn = clients[i].connect(h.server_addr, "localhost");
      CO_ASSERT_TRUE(conn);
      runtime.spawn(round_trip(*conn, {10, 30000, 5}, static_cast<std::uint32_t>(i * 7), &done));
    }
    // Beyond the tests' usual deadline (fifty handshakes and round trips under the sanitizers on a
    // busy machine), within the harness's watchdog.
    EXPECT_TRUE(co_await eventually([&] { return done == static_cast<int>(clients.size()); }, 100s));
  }(h, clients, done));
  EXPECT_EQ(done, kClients);
  clients.clear();
}

TEST(QuicConnection, IdleTimeoutEndsAQuietConnectionOnBothSides) {
  TransportSettings quick = test_transport();
  quick.idle_timeout = 300ms;
  Harness h;  // the server keeps the default 30 s: the smaller announced value applies
  auto client = h.client(client_config(Certs::get().ca_pem, quick));
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_OK(co_await incoming->handshake());
    CO_ASSERT_OK(co_await conn->handshake());
    auto start = rt::Clock::now();
    auto v = co_await rt::select(conn->closed(), rt::sleep_for(10s));
    CO_ASSERT_EQ(v.index(), 0u);
    EXPECT_EQ(std::get<0>(v).kind, CloseReason::Kind::IdleTimeout);
    EXPECT_EQ(std::get<0>(v).to_string(), "idle timeout");
    auto s = co_await rt::select(incoming->closed(), rt::sleep_for(10s));
    CO_ASSERT_EQ(s.index(), 0u);
    EXPECT_EQ(std::get<0>(s).kind, CloseReason::Kind::IdleTimeout);
    EXPECT_LT(rt::Clock::now() - start, 5s);
  }(h, client));
}

TEST(QuicConnection, APeerThatVanishesIsReapedByTheIdleTimeout) {
  TransportSettings quick = test_transport();
  quick.idle_timeout = 400ms;
  Harness h(quick);
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_OK(co_await incoming->handshake());
    CO_ASSERT_OK(co_await conn->handshake());
    // The client stops sending and reading packets (a frozen or unplugged machine).
    client.set_test_packet_loss(1.0);
    CO_ASSERT_TRUE(incoming->send_datagram(Bytes(10)));
    auto v = co_await rt::select(incoming->closed(), rt::sleep_for(10s));
    CO_ASSERT_EQ(v.index(), 0u);
    EXPECT_EQ(std::get<0>(v).kind, CloseReason::Kind::IdleTimeout);
    EXPECT_TRUE(co_await eventually([&] { return h.server.stats().connections == 0u; }));  // nothing of it is kept
  }(h, client));
}

// A path that fails one way for good. The end that no longer hears anything goes at the idle
// timeout; the end that still hears its peer, but whose own packets go unacknowledged, has lost it
// too and goes at its own idle timeout after its first unanswered packet, instead of hanging on
// for as long as its peer keeps sending. Both ends send a datagram every tick, as in play.
TEST(QuicConnection, AnEndThatIsHeardButNeverAnsweredHasLostItsPeer) {
  TransportSettings quick = test_transport();
  quick.idle_timeout = 1s;
  struct Case {
    const char* name;
    bool client_unheard;  // the client's packets are dropped (else the server's)
  };
  for (const Case c : {Case{"the client's packets dropped", true}, Case{"the server's packets dropped", false}}) {
    SCOPED_TRACE(c.name);
    Harness h(quick);
    auto client = h.client(client_config(Certs::get().ca_pem, quick));
    h.rt->block_on([](Harness& h, ClientEndpoint& client, Case c) -> rt::Task<void> {
      auto both = co_await connected_pair(h, client);
      CO_ASSERT_TRUE(both);
      auto& [conn, server_side] = *both;
      auto& runtime = co_await rt::current_runtime();
      bool stop = false;
      std::uint64_t inputs = 0, snapshots = 0;
      runtime.spawn(tick_datagrams(conn, rt::Clock::now(), 20, &inputs, &stop));
      runtime.spawn(tick_datagrams(server_side, rt::Clock::now() + 20ms, 600, &snapshots, &stop));
      co_await rt::sleep_for(5 * kTick);
      if (c.client_unheard) {
        client.set_test_packet_loss(1.0, 0.0);
      } else {
        h.server.set_test_packet_loss(1.0, 0.0);
      }
      Connection deaf = c.client_unheard ? server_side : conn;        // hears nothing
      Connection unanswered = c.client_unheard ? conn : server_side;  // hears, is not heard
      auto quiet = co_await rt::select(deaf.closed(), rt::sleep_for(20s));
      CO_ASSERT_EQ(quiet.index(), 0u);
      EXPECT_EQ(std::get<0>(quiet).kind, CloseReason::Kind::IdleTimeout);
      auto lost = co_await rt::select(unanswered.closed(), rt::sleep_for(20s));
      CO_ASSERT_EQ(lost.index(), 0u);
      EXPECT_EQ(std::get<0>(lost).kind, CloseReason::Kind::PeerLost);
      EXPECT_EQ(std::get<0>(lost).to_string(), "peer lost: nothing acknowledged for 1.0 s");
      stop = true;
      co_await rt::sleep_for(2 * kTick);
    }(h, client, c));
  }
}

TEST(QuicStream, APeerThatStopsReadingHoldsUpTheWriterWithBoundedBuffers) {
  TransportSettings small = test_transport();
  small.stream_receive_window = 1 * kMiB;
  small.connection_receive_window = 2 * kMiB;
  small.stream_send_buffer = 256 * 1024;
  Harness h(small);
  auto client = h.client(client_config(Certs::get().ca_pem, small));
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_OK(co_await conn->handshake());
    auto st = conn->open_bidi_stream();
    CO_ASSERT_TRUE(st);
    auto& runtime = co_await rt::current_runtime();
    std::optional<Status> outcome;
    std::size_t written = 0;
    runtime.spawn([](SendStream send, std::optional<Status>& outcome, std::size_t& written) -> rt::Task<void> {
      Bytes chunk(64 * 1024, 0x5a);
      for (int i = 0; i < 1024; ++i) {  // 64 MiB, far beyond every window
        auto w = co_await send.write_all(chunk);
        if (!w) {
          outcome = w;
          co_return;
        }
        written += chunk.size();
      }
      outcome = ok();
    }(st->send, outcome, written));
    auto sst = co_await incoming->accept_bidi_stream();  // accepted, never read
    CO_ASSERT_TRUE(sst);
    co_await rt::sleep_for(500ms);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_LE(st->send.buffered(), 256u * 1024);
    EXPECT_LE(sst->recv.buffered(), 1u * kMiB);
    EXPECT_LE(written, 1u * kMiB + 256u * 1024 + 64u * 1024);
    // The blocked writer ends with the connection's reason.
    incoming->close(0, "not reading");
    CO_ASSERT_TRUE(co_await eventually([&] { return outcome.has_value(); }));
    CO_ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().display(), "QUIC connection lost: closed by peer: not reading (code 0)");
  }(h, client));
}

TEST(QuicStream, DeliversEverythingInOrderUnderSimulatedLoss) {
  TransportSettings lossy = test_transport();
  lossy.initial_rtt = 10ms;  // recover quickly from lost handshake packets
  lossy.handshake_timeout = 20s;
  Harness h(lossy);
  h.server.set_test_packet_loss(0.15);
  h.rt->spawn(echo_server(h.server));
  auto client = h.client(client_config(Certs::get().ca_pem, lossy));
  client.set_test_packet_loss(0.15);
  int done = 0;
  h.rt->block_on([](Harness& h, ClientEndpoint& client, int& done) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_TRUE(conn);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 40; ++i) sizes.push_back(i % 5 == 0 ? 64 * 1024 : 1 + i * 97);
    co_await round_trip(*conn, sizes, 77, &done);
    EXPECT_GT(client.stats().packets_sent, 0u);
  }(h, client, done));
  EXPECT_EQ(done, 1);
}

TEST(QuicServer, SurvivesGarbageTruncatedAndOversizedPackets) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  RawSocket raw;
  Bytes initial = catch_initials(h, raw, 1).at(0);
  ASSERT_GE(initial.size(), 1200u);

  std::mt19937 rng(5);
  auto random_bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  };
  std::vector<Bytes> bad;
  for (std::size_t n : {0u, 1u, 7u, 40u, 1200u, 1500u, 9000u, 65000u}) bad.push_back(random_bytes(n));
  Bytes long_header = random_bytes(1250);  // looks like an Initial, does not decrypt
  long_header[0] = 0xc3;
  long_header[1] = 0;
  long_header[2] = 0;
  long_header[3] = 0;
  long_header[4] = 1;
  long_header[5] = 8;
  bad.push_back(long_header);
  bad.push_back(Bytes(initial.begin(), initial.begin() + 100));   // truncated
  bad.push_back(Bytes(initial.begin(), initial.end() - 1));       // one byte short
  Bytes flipped = initial;
  flipped[flipped.size() / 2] ^= 0xff;                            // corrupted payload
  bad.push_back(flipped);
  Bytes padded = initial;
  padded.resize(8000, 0);                                          // oversized
  bad.push_back(padded);
  for (int round = 0; round < 20; ++round)
    for (const auto& b : bad) raw.send_to(h.server_addr, b);

  int done = 0;
  h.rt->block_on([](Harness& h, int& done) -> rt::Task<void> {
    // Once the server has read and dropped it (the kernel may drop a few of the largest), none of
    // it became a connection, and a real client is served as usual.
    EXPECT_TRUE(co_await eventually([&] { return h.server.stats().packets_dropped > 200u; }))
        << h.server.stats().packets_dropped;
    EXPECT_EQ(h.server.stats().connections, 0u);
    auto client = h.client();
    auto conn = client.connect(h.server_addr, "localhost");
    EXPECT_TRUE(conn);
    std::vector<std::size_t> frames;
    frames.push_back(1000);
    frames.push_back(20000);
    if (conn) co_await round_trip(*conn, std::move(frames), 3, &done);
  }(h, done));
  EXPECT_EQ(done, 1);
}

TEST(QuicServer, BoundsHalfOpenHandshakesAndTimesThemOut) {
  TransportSettings t = test_transport();
  t.max_pending_accepts = 2;
  t.handshake_timeout = 500ms;
  Harness h(t);
  RawSocket raw;
  // Four clients that send their first packet and are never heard of again.
  auto initials = catch_initials(h, raw, 4);
  for (const auto& i : initials) {
    ASSERT_GE(i.size(), 1200u);
    raw.send_to(h.server_addr, i);
  }
  h.rt->block_on([](Harness& h) -> rt::Task<void> {
    // Once all four are read, the accept queue holds two; the rest were refused.
    EXPECT_TRUE(co_await eventually([&] { return h.server.stats().packets_received >= 4u; }));
    EXPECT_EQ(h.server.stats().connections, 2u);
    for (int i = 0; i < 2; ++i) {
      auto conn = co_await h.server.accept();
      CO_ASSERT_TRUE(conn.has_value());
      auto hs = co_await conn->handshake();
      CO_ASSERT_FALSE(hs);
      EXPECT_EQ(hs.error().display(), "handshake timed out");
    }
    EXPECT_TRUE(co_await eventually([&] { return h.server.stats().connections == 0u; }));
  }(h));
}

}  // namespace
}  // namespace kestrove::quic::testing
