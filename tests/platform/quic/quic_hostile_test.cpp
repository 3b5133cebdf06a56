// The QUIC server endpoint against hostile traffic and ordinary multi-address hosts, over real
// loopback sockets: handshake floods, Retry tokens, stateless resets, bounded queues and windows.

#include <random>

#include "quic_fixture.hpp"

namespace kestrove::quic::testing {
namespace {

// Where the token of a long-header Initial lies: byte 0, version, DCID, SCID, token length.
struct TokenPlace {
  std::size_t offset = 0;
  std::size_t length = 0;
};

TokenPlace token_of(const Bytes& initial) {
  std::size_t i = 5;
  i += 1 + initial.at(i);  // DCID
  i += 1 + initial.at(i);  // SCID
  const std::size_t varint = std::size_t{1} << (initial.at(i) >> 6);
  std::uint64_t length = initial.at(i) & 0x3f;
  for (std::size_t k = 1; k < varint; ++k) length = (length << 8) | initial.at(i + k);
  return {i + varint, static_cast<std::size_t>(length)};
}

bool is_long_header(const Bytes& b) { return !b.empty() && (b[0] & 0x80); }

TEST(QuicFlood, OneSourceHoldsFewHandshakeSlotsAndARealClientStillGetsIn) {
  TransportSettings t = test_transport();
  // Unvalidated handshakes lapse far sooner than ordinary ones: the end below tells the two apart
  // by a wait that is generous and still shorter than the ordinary timeout. The short one leaves
  // the player below (unvalidated too) time for its handshake on a busy machine.
  t.unvalidated_handshake_timeout = 1s;
  t.handshake_timeout = 60s;
  Harness h(t);
  h.rt->spawn(echo_server(h.server));
  RawSocket flooder;
  // Forty handshakes that never go on, each sent twice from one socket.
  auto initials = catch_initials(h, flooder, 40);
  ASSERT_EQ(initials.size(), 40u);
  for (int round = 0; round < 2; ++round)
    for (const auto& i : initials) flooder.send_to(h.server_addr, i);
  int done = 0;
  h.rt->block_on([](Harness& h, int& done) -> rt::Task<void> {
    CO_ASSERT_TRUE(co_await eventually([&] { return h.server.stats().packets_received >= 80; }));
    // Judged by what the flood reached and what was refused, which stay when the slots lapse (on
    // a busy machine the first ones may lapse before the last Initials are read).
    EXPECT_EQ(h.server.stats().most_handshakes_from_one_source, kMaxHandshakesPerSource);
    EXPECT_GE(h.server.stats().handshakes_refused, 40u - kMaxHandshakesPerSource);
    // A player on another address is served while the flooder holds its slots.
    auto client = h.client(client_config(), SocketAddress::ipv4(127, 0, 0, 2, 0));
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    std::vector<std::size_t> frames{100, 2000};  // (g++ 12 takes no braced list in a coroutine call)
    co_await round_trip(*conn, std::move(frames), 5, &done);
    // The flooder's handshakes lapse after the short timeout for unvalidated addresses, long
    // before the ordinary handshake timeout.
    EXPECT_TRUE(co_await eventually([&] { return h.server.stats().connections <= 1; }, 30s));
  }(h, done));
  EXPECT_EQ(done, 1);
}

struct RetryCase {
  const char* name;
  std::size_t threshold;
  int half_open;  // unvalidated handshakes in progress when the client comes
  bool expect_retry;
};

class QuicRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(QuicRetry, PastTheThresholdAClientProvesItsAddressFirst) {
  const RetryCase& c = GetParam();
  TransportSettings t = test_transport();
  t.retry_threshold = c.threshold;
  Harness h(t);
  h.rt->spawn(echo_server(h.server));
  RawSocket half_open;
  for (const auto& i : catch_initials(h, half_open, c.half_open)) half_open.send_to(h.server_addr, i);
  int done = 0;
  h.rt->block_on([](Harness& h, const RetryCase& c, int& done) -> rt::Task<void> {
    CO_ASSERT_TRUE(co_await eventually(
        [&] { return h.server.stats().packets_received >= static_cast<std::uint64_t>(c.half_open); }));
    EXPECT_EQ(h.server.stats().connections, static_cast<std::size_t>(c.half_open));
    auto client = h.client(client_config(), SocketAddress::ipv4(127, 0, 0, 3, 0));
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    std::vector<std::size_t> frames{10, 70000};
    co_await round_trip(*conn, std::move(frames), 1, &done);
    EXPECT_EQ(h.server.stats().retries_sent, c.expect_retry ? 1u : 0u);
  }(h, c, done));
  EXPECT_EQ(done, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuicRetry,
                         ::testing::Values(RetryCase{"Always", 0, 0, true}, RetryCase{"BelowThreshold", 2, 1, false},
                                           RetryCase{"AtThreshold", 2, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TokenCase {
  const char* name;
  bool tamper;            // one byte of the token changed
  bool from_elsewhere;    // replayed from another address
  std::chrono::milliseconds delay;
  bool expect_accepted;
};

class QuicRetryToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(QuicRetryToken, IsBoundToTheClientsAddressAndExpires) {
  const TokenCase& c = GetParam();
  TransportSettings t = test_transport();
  t.retry_threshold = 0;
  t.retry_token_lifetime = 300ms;
  Harness h(t);
  h.rt->block_on([](Harness& h, const TokenCase& c) -> rt::Task<void> {
    // A proxy between a real client and the server catches the client's second Initial, the one
    // that carries the Retry token issued to the proxy's address.
    RawSocket proxy;
    auto client = h.client();
    auto conn = client.connect(proxy.local, "localhost");
    CO_ASSERT_OK(conn);
    SocketAddress client_addr;
    Bytes first = co_await receive(proxy, test::kWaitDeadline, &client_addr);
    CO_ASSERT_TRUE(is_long_header(first));
    proxy.send_to(h.server_addr, first);
    Bytes retry = co_await receive(proxy);
    CO_ASSERT_TRUE(is_long_header(retry));
    EXPECT_EQ(h.server.stats().retries_sent, 1u);
    EXPECT_EQ(h.server.stats().connections, 0u);  // nothing is kept for an unproven address
    proxy.send_to(client_addr, retry);
    Bytes second = co_await receive(proxy);
    CO_ASSERT_TRUE(is_long_header(second));
    TokenPlace token = token_of(second);
    CO_ASSERT_GE(token.length, 16u);

    if (c.tamper) second[token.offset + token.length / 2] ^= 0x01;
    co_await rt::sleep_for(c.delay);
    RawSocket elsewhere;
    RawSocket& sender = c.from_elsewhere ? elsewhere : proxy;
    sender.send_to(h.server_addr, second);
    if (c.expect_accepted) {
      EXPECT_TRUE(co_await eventually([&] { return h.server.stats().connections == 1; }));
    } else {
      // The sender is told at once (INVALID_TOKEN in an Initial CONNECTION_CLOSE).
      EXPECT_TRUE(is_long_header(co_await receive(sender)));
    }
    EXPECT_EQ(h.server.stats().connections, c.expect_accepted ? 1u : 0u);
    EXPECT_EQ(h.server.stats().handshakes_refused, c.expect_accepted ? 0u : 1u);
  }(h, c));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicRetryToken,
    ::testing::Values(TokenCase{"EchoedInTime", false, false, 0ms, true},
                      TokenCase{"Expired", false, false, 500ms, false},
                      TokenCase{"FromAnotherAddress", false, true, 0ms, false},
                      TokenCase{"Tampered", true, false, 0ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
  const char* name;
  bool same_key;
  bool expect_reset;
};

class QuicStatelessReset : public ::testing::TestWithParam<RestartCase> {};

TEST_P(QuicStatelessReset, AClientOfARestartedServerLearnsAtOnce) {
  const RestartCase& c = GetParam();
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client, const RestartCase& c) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    CO_ASSERT_OK(conn->send_datagram(Bytes(10, 1)));
    CO_ASSERT_OK(co_await conn->recv_datagram());
    // The server process dies: nothing it would still send reaches the client.
    h.server.set_test_packet_loss(1.0);
    h.server.close(0, "gone");
    h.server = {};
    // It comes back on the same port: with the same private key (in another encoding), or
    // another key whose resets the client must not believe.
    const Certs& certs = Certs::get();
    Bytes chain[] = {read_bytes(certs.dir / (c.same_key ? "server.der" : "rsa.der"))};
    auto cfg = ServerConfig::from_der(chain, read_bytes(certs.dir / (c.same_key ? "server.sec1.der" : "rsa.p1.der")),
                                      test_transport());
    CO_ASSERT_OK(cfg);
    // The port is free once the echo tasks have dropped their handles and the old socket closed.
    auto& runtime = co_await rt::current_runtime();
    Result<ServerEndpoint> restarted = fail("not bound yet");
    CO_ASSERT_TRUE(co_await eventually([&] { return (restarted = ServerEndpoint::bind(runtime, *cfg, h.server_addr)).has_value(); }));
    h.server = *restarted;
    CO_ASSERT_OK(conn->send_datagram(Bytes(10, 2)));  // any packet to the restarted server
    auto v = co_await rt::select(conn->closed(), rt::sleep_for(c.expect_reset ? test::kWaitDeadline : rt::Duration(500ms)));
    if (c.expect_reset) {
      CO_ASSERT_EQ(v.index(), 0u);
      EXPECT_EQ(std::get<0>(v).kind, CloseReason::Kind::StatelessReset);
      EXPECT_EQ(std::get<0>(v).to_string(), "stateless reset by the peer");
    } else {
      EXPECT_EQ(v.index(), 1u);
      EXPECT_FALSE(conn->is_closed());
    }
    EXPECT_GE(h.server.stats().stateless_resets_sent, 1u);
  }(h, client, c));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuicStatelessReset,
                         ::testing::Values(RestartCase{"SameKey", true, true}, RestartCase{"OtherKey", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuicStatelessReset, RepliesAreSmallerThanWhatTriggeredThemAndRateLimited) {
  TransportSettings t = test_transport();
  t.stateless_reset_burst = 8;
  t.stateless_resets_per_second = 0.01;  // no refill within the test
  Harness h(t);
  RawSocket raw;
  h.rt->block_on([](Harness& h, RawSocket& raw) -> rt::Task<void> {
    std::mt19937 rng(11);
    auto short_packet = [&](std::size_t n) {
      Bytes b(n);
      for (auto& v : b) v = static_cast<std::uint8_t>(rng());
      b[0] = static_cast<std::uint8_t>(0x40 | (b[0] & 0x3f));  // short header, unknown connection ID
      return b;
    };
    struct SizeCase {
      std::size_t trigger;
      std::size_t reply;  // 0: none
    };
    const std::vector<SizeCase> cases = {{10, 0}, {21, 0}, {22, 21}, {30, 29}, {100, 43}, {1200, 43}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.trigger);
      raw.send_to(h.server_addr, short_packet(c.trigger));
      Bytes reply = co_await receive(raw, c.reply ? test::kWaitDeadline : rt::Duration(100ms));
      EXPECT_EQ(reply.size(), c.reply);
      if (!reply.empty()) {
        EXPECT_EQ(reply[0] & 0xc0, 0x40);  // looks like a short-header packet
      }
    }
    // Four of the burst are used; a flood gets the other four and then nothing.
    for (int i = 0; i < 200; ++i) raw.send_to(h.server_addr, short_packet(100));
    int replies = 0;
    for (;;) {
      Bytes reply = co_await receive(raw, 200ms);
      if (reply.empty()) break;
      ++replies;
    }
    EXPECT_EQ(replies, 4);
    EXPECT_EQ(h.server.stats().stateless_resets_sent, 8u);
  }(h, raw));
}

TEST(QuicEndpoint, AWildcardServerAnswersFromTheAddressEachClientDialled) {
  Harness h(test_transport(), SocketAddress::ipv4_any(0));
  h.rt->spawn(echo_server(h.server));
  const std::uint16_t port = h.server_addr.port();
  for (auto dialled : {SocketAddress::ipv4(127, 0, 0, 1, port), SocketAddress::ipv4(127, 0, 0, 2, port),
                       SocketAddress::ipv4(127, 3, 4, 5, port)}) {
    SCOPED_TRACE(dialled.to_string());
    auto client = h.client();
    int done = 0;
    h.rt->block_on([](ClientEndpoint& client, SocketAddress dialled, int& done) -> rt::Task<void> {
      auto conn = client.connect(dialled, "localhost");
      CO_ASSERT_OK(conn);
      std::vector<std::size_t> frames{20, 40000};
      co_await round_trip(*conn, std::move(frames), 2, &done);
      EXPECT_EQ(conn->peer_address(), dialled);
    }(client, dialled, done));
    EXPECT_EQ(done, 1);
  }
}

TEST(QuicStream, EachRoleGrantsTheReceiveWindowItsTrafficNeeds) {
  Harness h;  // both ends with the table's windows
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    CO_ASSERT_OK(co_await conn->handshake());
    auto st = conn->open_bidi_stream();
    CO_ASSERT_OK(st);
    // Neither side reads: each side's writer fills what the other grants.
    auto& runtime = co_await rt::current_runtime();
    const Bytes blob(2 * kMiB, 0x33);
    runtime.spawn([](SendStream s, const Bytes& b) -> rt::Task<void> { (void)co_await s.write_all(b); }(st->send, blob));
    auto sst = co_await incoming->accept_bidi_stream();
    CO_ASSERT_OK(sst);
    runtime.spawn([](SendStream s, const Bytes& b) -> rt::Task<void> { (void)co_await s.write_all(b); }(sst->send, blob));
    // Two megabytes over loopback take a while on a busy machine: the deadline is beyond the tests'
    // usual one (within the harness's watchdog), the wait ends as soon as both sides hold what
    // they may.
    EXPECT_TRUE(co_await eventually(
        [&] { return st->recv.buffered() >= blob.size() && sst->recv.buffered() >= kServerStreamReceiveWindow; }, 90s));
    co_await rt::sleep_for(50ms);
    // A client that is not read costs the server a few control frames' worth, no more ...
    EXPECT_EQ(sst->recv.buffered(), kServerStreamReceiveWindow);
    // ... while the client takes a whole zone transfer without granting more credit.
    EXPECT_EQ(st->recv.buffered(), blob.size());
    conn->close(0, {});
  }(h, client));
}

struct QueueCase {
  const char* name;
  std::size_t size;   // payload bytes of each datagram
  std::size_t count;  // datagrams the sender expects to need; it sends at most ten times as many
  std::size_t most_kept;
};

class QuicDatagramQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QuicDatagramQueue, OfAnApplicationThatDoesNotReadIsBoundedByEntriesAndMemory) {
  const QueueCase& c = GetParam();
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client, const QueueCase& c) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    CO_ASSERT_OK(co_await conn->handshake());
    CO_ASSERT_OK(co_await incoming->handshake());
    // Loopback drops datagrams when the machine is busy and QUIC never resends them, so the
    // sender goes on until clearly more than the bound has arrived (or gives up at many times that).
    const Bytes payload(c.size, 0x5a);
    const std::uint64_t enough = c.most_kept + c.most_kept / 2;
    for (std::size_t sent = 0; incoming->stats().datagrams_received < enough && sent < 10 * c.count;) {
      for (int i = 0; i < 100; ++i, ++sent) CO_ASSERT_OK(conn->send_datagram(payload));
      co_await rt::sleep_for(1ms);  // let them leave rather than pile up here
    }
    // Until nothing more arrives.
    std::uint64_t seen = 0;
    for (int quiet = 0; quiet < 20; ++quiet) {
      co_await rt::sleep_for(10ms);
      if (incoming->stats().datagrams_received != seen) quiet = 0;
      seen = incoming->stats().datagrams_received;
    }
    CO_ASSERT_GE(seen, enough);  // the queue was offered more than it may keep
    // Take what the queue holds; a wait this long ends only once it is empty, also on a busy
    // machine where a 1 ms timer could win over datagrams still queued.
    std::size_t kept = 0;
    for (;;) {
      auto v = co_await rt::select(incoming->recv_datagram(), rt::sleep_for(200ms));
      if (v.index() == 1) break;
      CO_ASSERT_OK(std::get<0>(v));
      ++kept;
    }
    EXPECT_LE(kept, c.most_kept);
    EXPECT_GE(kept, c.most_kept * 9 / 10);  // the newest are kept, up to the bound
    EXPECT_EQ(kept + incoming->stats().datagrams_dropped_incoming, seen);
  }(h, client, c));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicDatagramQueue,
    ::testing::Values(QueueCase{"TinyOnesHitTheEntryLimit", 1, 5000, kMaxQueuedDatagrams},
                      QueueCase{"LargeOnesHitTheMemoryLimit", 1000, 2000,
                                kDatagramReceiveBuffer / (1000 + kDatagramEntryOverhead)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuicDatagram, EmptyOnesThatArriveAreDroppedAndCostNothing) {
  Harness h;
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    auto incoming = co_await h.server.accept();
    CO_ASSERT_TRUE(incoming.has_value());
    CO_ASSERT_OK(co_await conn->handshake());
    CO_ASSERT_OK(co_await incoming->handshake());
    // Loopback may drop some under load: the sender goes on until enough empty ones arrived.
    constexpr std::uint64_t kEmpty = 2000;
    for (std::uint64_t sent = 0; incoming->stats().datagrams_received < kEmpty && sent < 10 * kEmpty;) {
      for (int i = 0; i < 100; ++i, ++sent) CO_ASSERT_OK(conn->send_empty_datagram_for_test());
      co_await rt::sleep_for(1ms);
    }
    // Then ones with a payload, until one gets through.
    std::optional<Bytes> got;
    CO_ASSERT_TRUE(co_await test::co_wait_until(
        "a datagram with a payload through",
        [&]() -> rt::Task<bool> {
          auto sent = conn->send_datagram(Bytes(5, 1));
          EXPECT_TRUE(sent) << sent.error().chain();
          auto v = co_await rt::select(incoming->recv_datagram(), rt::sleep_for(50ms));
          if (v.index() == 0) {
            EXPECT_TRUE(std::get<0>(v)) << std::get<0>(v).error().chain();
            if (std::get<0>(v)) got = *std::get<0>(v);
          }
          co_return got.has_value() || !sent;
        },
        test::kWaitDeadline, 0ms));
    CO_ASSERT_TRUE(got);
    std::uint64_t with_payload = 1;
    for (;;) {  // further copies of it still on their way
      auto v = co_await rt::select(incoming->recv_datagram(), rt::sleep_for(100ms));
      if (v.index() == 1) break;
      CO_ASSERT_OK(std::get<0>(v));
      EXPECT_EQ(*std::get<0>(v), Bytes(5, 1));
      ++with_payload;
    }
    // Only the ones with a payload were queued for the application.
    EXPECT_EQ(*got, Bytes(5, 1));
    const auto stats = incoming->stats();
    EXPECT_GE(stats.datagrams_dropped_incoming, kEmpty);
    EXPECT_EQ(stats.datagrams_dropped_incoming + with_payload, stats.datagrams_received);
  }(h, client));
}

TEST(QuicDatagram, AnEmptyOneIsRefusedWithAnError) {
  Harness h;
  h.rt->spawn(echo_server(h.server));
  auto client = h.client();
  h.rt->block_on([](Harness& h, ClientEndpoint& client) -> rt::Task<void> {
    auto conn = client.connect(h.server_addr, "localhost");
    CO_ASSERT_OK(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    auto empty = conn->send_datagram({});
    CO_ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "an empty QUIC datagram cannot be sent");
    // The connection goes on as before.
    CO_ASSERT_OK(conn->send_datagram(Bytes(3, 9)));
    auto echoed = co_await rt::select(conn->recv_datagram(), rt::sleep_for(test::kWaitDeadline));
    CO_ASSERT_EQ(echoed.index(), 0u);
    EXPECT_EQ(*std::get<0>(echoed), Bytes(3, 9));
  }(h, client));
}

}  // namespace
}  // namespace kestrove::quic::testing
