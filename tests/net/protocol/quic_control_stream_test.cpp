// Control framing over a real QUIC connection on loopback: the client and server halves of the
// control stream, the zone snapshot series, a clean end and a hostile frame length.
#include "net/protocol/quic_control_stream.hpp"

#include "platform/quic/quic_fixture.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "support/sample_messages.hpp"

namespace kestrove::protocol {
namespace {

namespace qt = quic::testing;
namespace rt = runtime;

// A bound server and client on one runtime, built anew for each test.
struct Loopback {
  qt::Watchdog watchdog;
  std::unique_ptr<rt::Runtime> runtime = qt::make_runtime();
  quic::ServerEndpoint server;
  quic::ClientEndpoint client;

  Loopback() {
    // Port 0 lets the system pick a free port; the tests then ask the server for its local
    // address.
    auto s = quic::ServerEndpoint::bind(*runtime, qt::server_config(), quic::SocketAddress::ipv4_loopback(0));
    EXPECT_TRUE(s) << (s ? "" : s.error().chain());
    server = std::move(*s);
    auto c = quic::ClientEndpoint::bind(*runtime, qt::client_config());
    EXPECT_TRUE(c) << (c ? "" : c.error().chain());
    client = std::move(*c);
  }
  // Both endpoints were bound on the runtime, so they are released before it goes.
  ~Loopback() {
    client = {};
    server = {};
    runtime.reset();
  }
};

codec::Bytes bytes_of(const ServerControlMessage& m) { return encode(m).value(); }

// Called by both sides, which must build the same series: the server sends it and the client
// compares against it.
std::vector<ServerControlMessage> server_messages() {
  auto out = test::sample_server_control_messages();
  // A snapshot of five chunks, the last one short.
  codec::Bytes snapshot(4 * ZONE_SNAPSHOT_CHUNK_BYTES + 100);
  // The pattern repeats after 251 bytes and not 256, so a shift by 256 shows up: byte 256 holds 5,
  // not 0.
  for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = static_cast<std::uint8_t>(i % 251);
  auto chunks = zone_snapshot_chunk_messages(9, snapshot).value();
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// The server side: reads every client message the client sends, answers with its own series,
// then finishes the stream.
rt::Task<void> serve(quic::ServerEndpoint& server, std::size_t expected, std::vector<codec::Bytes>* received) {
  auto conn = co_await server.accept();
  CO_ASSERT_TRUE(conn);
  CO_ASSERT_OK(co_await conn->handshake());
  auto stream = co_await conn->accept_bidi_stream();
  CO_ASSERT_OK(stream);
  // The client leaves its sending side open, so the server has to know how many messages to
  // expect; reading until the end would block.
  for (std::size_t i = 0; i < expected; ++i) {
    auto m = co_await read_control<ClientControlMessage>(stream->recv);
    CO_ASSERT_OK(m);
    // Stored as encoded bytes, which compare reliably even when a message holds a NaN.
    received->push_back(encode(*m).value());
  }
  for (const auto& m : server_messages()) CO_ASSERT_OK(co_await write_control(stream->send, m));
  // Ends the stream between two frames, which the client must see as a failed read of the next
  // length.
  CO_ASSERT_OK(stream->send.finish());
  // Keep the connection until the client has read everything and gone.
  auto more = co_await read_control<ClientControlMessage>(stream->recv);
  EXPECT_FALSE(more);
}

TEST(ControlStreamOverQuic, MessagesBothWaysThenACleanEnd) {
  Loopback net;
  const auto client_messages = test::sample_client_control_messages();
  std::vector<codec::Bytes> at_server;
  // Spawned first, so the server is in place while block_on drives the client half to its end.
  net.runtime->spawn(serve(net.server, client_messages.size(), &at_server));
  net.runtime->block_on([](Loopback& net, const std::vector<ClientControlMessage>& sent) -> rt::Task<void> {
    auto conn = net.client.connect(net.server.local_address(), "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    auto stream = conn->open_bidi_stream();
    CO_ASSERT_TRUE(stream);
    for (const auto& m : sent) CO_ASSERT_OK(co_await write_control(stream->send, m));

    const auto expected = server_messages();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      auto m = co_await read_control<ServerControlMessage>(stream->recv);
      CO_ASSERT_OK(m);
      EXPECT_EQ(bytes_of(*m), bytes_of(expected[i])) << "message " << i;
    }
    auto end = co_await read_control<ServerControlMessage>(stream->recv);
    CO_ASSERT_FALSE(end);
    // The cause after the colon is the QUIC stream's own wording; read_control adds only the part
    // before it.
    EXPECT_EQ(end.error().chain(), "read control message length: stream ended");
  }(net, client_messages));

  // Complete by now: the server answers only after storing every client message, and the client
  // has read the whole answer.
  ASSERT_EQ(at_server.size(), client_messages.size());
  for (std::size_t i = 0; i < client_messages.size(); ++i) {
    EXPECT_EQ(at_server[i], encode(client_messages[i]).value()) << "message " << i;
  }
}

TEST(ControlStreamOverQuic, HostileFrameLengthIsRefusedBeforeAnyRead) {
  Loopback net;
  // The lambda captures nothing and takes the server as a parameter. Captures would live in the
  // temporary closure, which is gone once spawn returns, while parameters belong to the
  // coroutine's frame.
  net.runtime->spawn([](quic::ServerEndpoint& server) -> rt::Task<void> {
    auto conn = co_await server.accept();
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    auto stream = co_await conn->accept_bidi_stream();
    CO_ASSERT_OK(stream);
    // A QUIC peer learns of a new stream only when data arrives on it, so the client has to send a
    // message first for accept_bidi_stream to complete.
    CO_ASSERT_OK(co_await read_control<ClientControlMessage>(stream->recv));
    // Little-endian 01 00 01 00 is 1 + 65536, one above the largest body. It goes out through
    // write_all because write_control would not produce such a length.
    const std::array<std::uint8_t, 4> header{0x01, 0x00, 0x01, 0x00};  // 65537
    CO_ASSERT_OK(co_await stream->send.write_all(header));
    // Until the client has gone.
    auto end = co_await read_control<ClientControlMessage>(stream->recv);
    EXPECT_FALSE(end);
  }(net.server));
  net.runtime->block_on([](Loopback& net) -> rt::Task<void> {
    auto conn = net.client.connect(net.server.local_address(), "localhost");
    CO_ASSERT_TRUE(conn);
    CO_ASSERT_OK(co_await conn->handshake());
    auto stream = conn->open_bidi_stream();
    CO_ASSERT_TRUE(stream);
    CO_ASSERT_OK(co_await write_control(stream->send, ClientControlMessage{ClientControlMessage::RequestZoneSnapshot{}}));
    auto m = co_await read_control<ServerControlMessage>(stream->recv);
    CO_ASSERT_FALSE(m);
    // No body was ever sent, so getting this error shows that the length alone was enough to
    // refuse the frame.
    EXPECT_EQ(m.error().chain(), "invalid control message size: 65537");
  }(net));
}

}  // namespace
}  // namespace kestrove::protocol
