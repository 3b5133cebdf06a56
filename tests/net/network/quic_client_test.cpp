/*
 * Checks the QUIC client handle and its worker thread from the outside, against servers on the
 * local machine. A typical test starts a server, creates the client with start(), takes events one
 * at a time through wait_event() and finishes in drop_promptly(). Failures in the settings come
 * back directly from from_settings, while anything that goes wrong later arrives as a Disconnected
 * event from the worker. Thread checks count matching threads in the whole process, so a client
 * that outlives its test would upset the counts of the tests after it.
 */
#include "net/network/quic_client.hpp"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "net/network/client_worker.hpp"
#include "net/network/test_game_server.hpp"
#include "net/protocol/wire.hpp"
#include "net/trust/test_support.hpp"

namespace kestrove::network {
namespace {

using namespace std::chrono_literals;
using kestrove::testing::LogCapture;
using kestrove::testing::TestPki;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using testing::SilentServer;
using testing::TestGameServer;

// The text is fixed, so the fixture can build the same ticket again and compare the received Hello
// by equality.
protocol::GameTicket test_ticket() {
  auto t = protocol::GameTicket::parse("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcdE");
  EXPECT_TRUE(t) << t.error().chain();
  return *t;
}

// The server name stays "localhost" whatever address is dialled, because the certificate is
// checked against this name; the wrong-name case below depends on that.
runtime_config::ClientRuntimeSettings settings_for(const std::string& server_addr,
                                                   const std::string& ca = TestPki::shared().ca_pem) {
  runtime_config::ClientRuntimeSettings s;
  s.server_addr = server_addr;
  s.quic_server_name = "localhost";
  s.quic_ca = ca;
  return s;
}

// Threads of this process that carry the worker's system name.
int worker_threads() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  // With -1 a failed listing matches neither of the expected counts, 0 and 1, so it cannot pass
  // for "no worker left".
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread may exit between the listing and this read; the name then stays empty and the
    // thread is not counted.
    std::getline(comm, name);
    if (name == kWorkerThreadOsName) ++count;
  }
  ::closedir(dir);
  return count;
}

// Polls every 2 ms until an event arrives or the deadline passes, and returns nothing in the
// latter case. The predicate stores the event as it tests for it, because try_recv hands each
// event out once.
std::optional<NetworkEvent> wait_event(QuicClient& client) {
  std::optional<NetworkEvent> e;
  (void)kestrove::test::wait_until("the worker's next event", [&] { return (e = client.try_recv()).has_value(); },
                                   kestrove::test::kWaitDeadline, 2ms);
  return e;
}

// The next event must be Disconnected; returns it (its text says what came instead).
NetworkEvent::Disconnected wait_disconnected_event(QuicClient& client) {
  auto e = wait_event(client);
  // Both fallback texts are in angle brackets, so they match no expected error and a failed
  // comparison prints what happened instead, such as "<event 1>" for the variant's alternative 1.
  if (!e) return {"<no event>"};
  if (auto* d = std::get_if<NetworkEvent::Disconnected>(&*e)) return std::move(*d);
  return {"<event " + std::to_string(e->index()) + ">"};
}

// The next event must be Disconnected; returns its text.
std::string wait_disconnected(QuicClient& client) { return wait_disconnected_event(client).error; }

// Throws only for errors that from_settings itself returns. A client that comes back may still be
// in its handshake, so callers learn from the first event whether it connected.
QuicClient start(const runtime_config::ClientRuntimeSettings& settings) {
  auto client = QuicClient::from_settings(settings, test_ticket());
  if (!client) throw std::runtime_error(client.error().chain());
  return std::move(*client);
}

// Drops the client, checking that this returns promptly and leaves no worker thread.
void drop_promptly(std::optional<QuicClient>& client) {
  auto begin = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_EQ(worker_threads(), 0);
}

// Hands each test a finished handshake, with the Connected event and the Hello message already
// consumed, so the next event or control message belongs to the test itself. A fatal failure in
// SetUp keeps the test body from running.
class ConnectedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << server_.start_error();
    client_.emplace(start(settings_for(server_.address_text())));
    auto connected = wait_event(*client_);
    ASSERT_TRUE(connected);
    auto* c = std::get_if<NetworkEvent::Connected>(&*connected);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->server, server_.address());
    auto hello = server_.next_control();
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, ClientControlMessage(ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, test_ticket()}));
  }

  const TestPki& pki_ = TestPki::shared();
  // Declared after pki_, which its initializer reads, and before client_, so the client is
  // destroyed first, while the server is still there to receive the close.
  TestGameServer server_{pki_.server_pem, pki_.server_key};
  std::optional<QuicClient> client_;
};

TEST(QuicClientSettingsTest, RefusalsStartNoThread) {
  struct Case {
    std::string server_addr;
    std::string display;
    // Compared as a prefix, since the resolver's own wording follows it and differs between
    // systems. An empty string matches any cause.
    std::string cause;
  };
  // The rows cover a wrong port, a missing one, one that is not a number, and 65536, one above the
  // largest port. The last row uses the reserved .invalid domain, which does not resolve, and
  // shows that a quote in the address is escaped in the message.
  const std::vector<Case> cases = {
      {"127.0.0.1:4456", "Kestrove QUIC server must use UDP port 4455", ""},
      {"[::1]:80", "Kestrove QUIC server must use UDP port 4455", ""},
      {"no-port", "resolve client server address \"no-port\"", "invalid socket address"},
      {"localhost:port", "resolve client server address \"localhost:port\"", "invalid port value"},
      {"localhost:65536", "resolve client server address \"localhost:65536\"", "invalid port value"},
      {"quote\"name.invalid:4455", "resolve client server address \"quote\\\"name.invalid:4455\"",
       "failed to look up address information: "},
  };
  for (const Case& c : cases) {
    auto client = QuicClient::from_settings(settings_for(c.server_addr), test_ticket());
    ASSERT_FALSE(client) << c.server_addr;
    EXPECT_EQ(client.error().display(), c.display);
    EXPECT_EQ(client.error().cause().rfind(c.cause, 0), 0u) << client.error().chain();
    EXPECT_EQ(worker_threads(), 0);
  }
  // Trust errors pass unchanged.
  auto client = QuicClient::from_settings(settings_for("127.0.0.1:4455", "/nonexistent/ca.pem"), test_ticket());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().display(), "open custom CA bundle /nonexistent/ca.pem");
  // A bundle item that is not an X.509 certificate is refused by the QUIC trust store.
  kestrove::testing::TempDir dir;
  std::string bad = dir.write("bad.pem", "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----\n");
  auto refused = QuicClient::from_settings(settings_for("127.0.0.1:4455", bad), test_ticket());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "add certificate to the QUIC trust store");
  EXPECT_EQ(worker_threads(), 0);
}

TEST(QuicClientSettingsTest, AnIpv4AddressIsPreferred) {
  auto v4 = quic::SocketAddress::ipv4_loopback(4455);
  auto v6 = *quic::SocketAddress::parse("[::1]:4455");
  // IPv4 wins although it is second in the list, so the choice does not depend on the resolver's
  // order.
  EXPECT_EQ(*choose_server_address("x", {v6, v4}), v4);
  EXPECT_EQ(*choose_server_address("x", {v6}), v6);
  // The address is chosen before its port is checked: the IPv4 entry is picked and refused for
  // port 4456, with no fallback to the IPv6 entry even though that one has port 4455.
  auto other_port = choose_server_address("x", {v6, quic::SocketAddress::ipv4_loopback(4456)});
  ASSERT_FALSE(other_port);
  EXPECT_EQ(other_port.error().display(), "Kestrove QUIC server must use UDP port 4455");
  auto none = choose_server_address("x", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "client server address \"x\" resolved to no addresses");
}

// Linux keeps at most 15 bytes of a thread name, so the 20-character name is cut to
// "kestrove-quic-c". worker_threads() compares with the short form, and with the long one it would
// find nothing.
TEST(QuicClientSettingsTest, WorkerThreadNameFitsTheSystemLimit) {
  EXPECT_EQ(kWorkerThreadName, "kestrove-quic-client");
  EXPECT_EQ(kWorkerThreadOsName, "kestrove-quic-c");
}

TEST_F(ConnectedClientTest, ControlMessagesAreWrittenInQueueOrder) {
  ClientControlMessage move = ClientControlMessage::ActionRequest{1, protocol::GameAction::MoveTo{{3, 4}}};
  ClientControlMessage chat = ClientControlMessage::ChatSend{"hello"};
  ASSERT_TRUE(client_->send_control(move));
  ASSERT_TRUE(client_->send_control(chat));
  EXPECT_EQ(server_.next_control(), std::optional(move));
  EXPECT_EQ(server_.next_control(), std::optional(chat));
}

TEST(QuicClientTest, MessagesQueuedBeforeTheHandshakeArriveAfterHello) {
  const TestPki& pki = TestPki::shared();
  TestGameServer server(pki.server_pem, pki.server_key);
  ASSERT_TRUE(server.started()) << server.start_error();
  // Capturing starts before the client does, so the connection line cannot be missed.
  LogCapture log("kestrove_online::network");
  std::optional<QuicClient> client = start(settings_for(server.address_text()));
  EXPECT_EQ(worker_threads(), 1);
  ClientControlMessage first = ClientControlMessage::RequestZoneSnapshot{};
  ClientControlMessage second = ClientControlMessage::ChatSend{"queued early"};
  // Nothing waits for Connected first, so these can enter the queue while the handshake is still
  // running. The server must nevertheless read Hello before them, and then both in the order they
  // were queued.
  ASSERT_TRUE(client->send_control(first));
  ASSERT_TRUE(client->send_control(second));
  auto hello = server.next_control();
  ASSERT_TRUE(hello);
  EXPECT_TRUE(std::holds_alternative<ClientControlMessage::Hello>(*hello));
  EXPECT_EQ(server.next_control(), std::optional(first));
  EXPECT_EQ(server.next_control(), std::optional(second));
  auto connected = wait_event(*client);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(std::holds_alternative<NetworkEvent::Connected>(*connected));
  drop_promptly(client);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "info|QUIC connection established server=" + server.address_text());
}

TEST_F(ConnectedClientTest, FirstInputDatagramCarriesSequenceOneAndTickOne) {
  // No input has been set, so the worker sends a default one on its own, with sequence and tick
  // rising together: 1 and 1, 2 and 2, 3 and 3.
  for (std::uint32_t n = 1; n <= 3; ++n) {
    auto d = server_.next_datagram();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, protocol::ClientDatagram(protocol::ClientDatagram::PlayerInput{n, n, protocol::PlayerInput{}}));
  }
}

TEST_F(ConnectedClientTest, LatestInputGoesIntoTheNextDatagrams) {
  const protocol::PlayerInput input{-1, 2, 0x0104};
  ASSERT_TRUE(client_->set_player_input(input));
  // Datagrams sent before the change may still be waiting with the old input, so the test reads on
  // until one carries the new value.
  EXPECT_TRUE(kestrove::test::wait_until("a datagram with the new input", [&] {
    auto d = server_.next_datagram();
    return d && std::get<0>(*d).input == input;
  })) << "no datagram carried the new input";
}

TEST_F(ConnectedClientTest, ServerMessagesAndTheNewestSnapshotReachTheApplication) {
  ServerControlMessage rejected = ServerControlMessage::SessionRejected{"Session expired."};
  ServerControlMessage error = ServerControlMessage::ProtocolError{17};
  server_.send_control(rejected);
  server_.send_control(error);
  // Both messages must reach the application as ordinary events in the order sent; neither a
  // rejection nor a protocol error from the server is turned into Disconnected by the worker.
  for (const ServerControlMessage& expected : {rejected, error}) {
    auto e = wait_event(*client_);
    ASSERT_TRUE(e);
    auto* m = std::get_if<NetworkEvent::Message>(&*e);
    ASSERT_NE(m, nullptr) << e->index();
    EXPECT_EQ(m->message, expected);
  }

  protocol::ServerDatagram snapshot = protocol::ServerDatagram::WorldSnapshot{
      7, 100, 2, {protocol::EntitySnapshot{{}, protocol::WorldEntityKind::Npc, "Guard", -1, 5, 1, true}}};
  server_.send_datagram(*protocol::encode(snapshot));
  std::optional<protocol::ServerDatagram> taken;
  EXPECT_TRUE(kestrove::test::wait_until(
      "the snapshot at the application", [&] { return (taken = client_->take_latest_snapshot()).has_value(); },
      kestrove::test::kWaitDeadline, 2ms));
  EXPECT_EQ(taken, std::optional(snapshot));
  // Taking the snapshot empties its slot, and the next line checks that it was not also queued as
  // an event.
  EXPECT_EQ(client_->take_latest_snapshot(), std::nullopt);
  EXPECT_EQ(client_->try_recv().has_value(), false);
}

// A server that misbehaves ends the worker with the right text; afterwards the handle reports the
// worker as gone, and dropping it returns at once. A server that closes the connection itself is
// reported with its reason phrase, whichever end of the connection the worker met first.
TEST(QuicClientTest, BadServerInputEndsTheConnection) {
  const TestPki& pki = TestPki::shared();
  const std::string closed_stream = "receive server control message: read control message length";
  struct Case {
    std::string name;
    std::function<void(TestGameServer&)> act;
    // Holds several texts only where the result depends on a race: when the server closes, the
    // connection, the control stream or the datagram read may notice first.
    std::set<std::string> allowed;
    // The client gives up on the server: it closes with the server-fault code and its phrase.
    bool client_closes = true;
    std::optional<std::string> server_reason = std::nullopt;
  };
  // A control frame starts with a four-byte little-endian length. The bytes 01 00 01 00 give 1 +
  // 65536 = 65537, the size named in the expected error. In the undecodable frame 04 00 00 00
  // announces four bytes and four follow, so the length is accepted and the failure comes from
  // decoding.
  const std::vector<Case> cases = {
      {"garbage datagram", [](TestGameServer& s) { s.send_datagram({0xff, 0xff, 0xff}); },
       {"decode game protocol message"}},
      {"stream closed", [](TestGameServer& s) { s.finish_stream(); }, {closed_stream}},
      {"oversized frame", [](TestGameServer& s) { s.send_stream_bytes({0x01, 0x00, 0x01, 0x00}); },
       {"receive server control message: invalid control message size: 65537"}},
      {"undecodable frame", [](TestGameServer& s) { s.send_stream_bytes({0x04, 0x00, 0x00, 0x00, 0x63, 0, 0, 0}); },
       {"receive server control message: decode game protocol message"}},
      {"connection closed", [](TestGameServer& s) { s.close_connection(7, "bye"); },
       {"QUIC connection closed: closed by peer: bye (code 7)", closed_stream, "receive server QUIC datagram"},
       false, "bye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGameServer server(pki.server_pem, pki.server_key);
    ASSERT_TRUE(server.started()) << server.start_error();
    LogCapture log("kestrove_online::network");
    std::optional<QuicClient> client = start(settings_for(server.address_text()));
    // Waiting for Connected and Hello first makes the fault hit an established session, so its
    // text cannot be confused with a handshake failure.
    auto connected = wait_event(*client);
    ASSERT_TRUE(connected && std::holds_alternative<NetworkEvent::Connected>(*connected));
    ASSERT_TRUE(server.next_control());  // Hello
    // A snapshot that arrives but is never taken is gone with the worker.
    server.send_datagram(*protocol::encode(protocol::ServerDatagram(protocol::ServerDatagram::WorldSnapshot{})));
    c.act(server);
    const NetworkEvent::Disconnected disconnected = wait_disconnected_event(*client);
    const std::string& text = disconnected.error;
    EXPECT_TRUE(c.allowed.count(text)) << text;
    EXPECT_EQ(disconnected.server_reason, c.server_reason);
    EXPECT_EQ(client->try_recv().has_value(), false);
    // Both calls must report the ended worker to the caller instead of accepting data that nobody
    // will send.
    auto sent = client->send_control(ClientControlMessage::RequestZoneSnapshot{});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(), "QUIC client is disconnected");
    auto input = client->set_player_input(protocol::PlayerInput{1, 1, 1});
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().display(), "QUIC client is disconnected");
    EXPECT_EQ(client->take_latest_snapshot(), std::nullopt);
    // Skipped when the server closed the connection itself, since the client then has no close of
    // its own to check.
    if (c.client_closes) {
      // Not the player leaving: the server reads the code and the reason.
      auto end = server.connection_end();
      ASSERT_TRUE(end);
      // Seen from the server, the client is the peer.
      EXPECT_EQ(end->kind, quic::CloseReason::Kind::ClosedByPeer) << end->to_string();
      EXPECT_TRUE(end->application);
      EXPECT_EQ(end->code, kCloseServerFault);
      EXPECT_EQ(end->reason, text);
    }
    // The client is dropped before the log is read, so the worker has ended and can add no more
    // lines.
    drop_promptly(client);
    bool logged = false;
    // Only the start of the line is compared, because the cause repeats the error text and may go
    // on with further detail.
    for (const std::string& line : log.lines())
      logged |= line.starts_with("warning|QUIC client stopped error=\"" + text + "\" cause=\"" + text);
    EXPECT_TRUE(logged);
  }
}

TEST_F(ConnectedClientTest, DroppingTheHandleClosesWithCodeZeroAndNoReason) {
  drop_promptly(client_);
  auto end = server_.connection_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, quic::CloseReason::Kind::ClosedByPeer) << end->to_string();
  EXPECT_TRUE(end->application);
  // The code and the empty reason let the server tell a player who left from a client that gave up
  // on it, which closes with kCloseServerFault and the error text.
  EXPECT_EQ(end->code, kCloseLeft);
  EXPECT_EQ(end->reason, "");
}

TEST(QuicClientTest, CertificateProblemsFailTheHandshake) {
  const TestPki& pki = TestPki::shared();
  struct Case {
    std::string name, cert, key;
  };
  // Each row breaks one thing: the first certificate comes from an issuer the client does not
  // trust, the second carries another name. Since wait_disconnected takes the very next event, a
  // Connected before the failure would fail the test.
  for (const Case& c : {Case{"untrusted issuer", pki.other_server_pem, pki.other_server_key},
                        Case{"wrong name", pki.wrong_name_pem, pki.wrong_name_key}}) {
    SCOPED_TRACE(c.name);
    TestGameServer server(c.cert, c.key);
    ASSERT_TRUE(server.started()) << server.start_error();
    std::optional<QuicClient> client = start(settings_for(server.address_text()));
    EXPECT_EQ(wait_disconnected(*client), "connect to QUIC game server");
    drop_promptly(client);
  }
}

TEST(QuicClientTest, ServerThatNeverAnswersFailsAtTheHandshakeTimeout) {
  SilentServer silent;
  ASSERT_TRUE(silent.started());
  LogCapture log("kestrove_online::network");
  std::optional<QuicClient> client = start(settings_for(silent.address_text()));
  // The wait deadline must be longer than the client's handshake timeout; otherwise this returns
  // "<no event>".
  EXPECT_EQ(wait_disconnected(*client), "connect to QUIC game server");
  drop_promptly(client);
  // The line keeps the application's phrase and names the cause beside it.
  bool logged = false;
  for (const std::string& line : log.lines())
    logged |= line == "warning|QUIC client stopped error=\"connect to QUIC game server\" "
                      "cause=\"connect to QUIC game server: handshake timed out\"";
  EXPECT_TRUE(logged);
}

TEST(QuicClientTest, DropDuringAHangingHandshakeReturnsAtOnce) {
  SilentServer silent;
  ASSERT_TRUE(silent.started());
  std::optional<QuicClient> client = start(settings_for(silent.address_text()));
  // Gives the worker time to get into the handshake, so the drop has to interrupt a wait in
  // progress. The checks after it confirm that no event has come and the worker is still running.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(client->try_recv().has_value(), false);
  EXPECT_EQ(worker_threads(), 1);
  drop_promptly(client);
}

TEST(QuicClientTest, ConnectionThatCannotStartIsReportedByTheWorker) {
  // An IPv6 address passes the settings check, but the worker's socket is IPv4; a server name
  // that TLS cannot carry is refused when the connection starts.
  SilentServer silent;
  ASSERT_TRUE(silent.started());
  for (auto [address, name] : {std::pair<std::string, std::string>{"[::1]:4455", "localhost"},
                               std::pair<std::string, std::string>{silent.address_text(), ""}}) {
    auto settings = settings_for(address);
    // Each row has one fault: the IPv6 row keeps a valid name, and the row with the empty name
    // keeps a reachable address. Neither is refused by from_settings, so start() succeeds and the
    // error comes as an event.
    settings.quic_server_name = name;
    std::optional<QuicClient> client = start(settings);
    EXPECT_EQ(wait_disconnected(*client), "start QUIC connection") << address << " " << name;
    drop_promptly(client);
  }
}

TEST(QuicClientTest, ServerThatAllowsNoStreamIsReported) {
  const TestPki& pki = TestPki::shared();
  quic::TransportSettings no_streams;
  // The limit does not stop the handshake, so Connected still comes first; the failure follows
  // when the worker tries to open its control stream.
  no_streams.max_bidi_streams = 0;
  TestGameServer server(pki.server_pem, pki.server_key, std::nullopt, no_streams);
  ASSERT_TRUE(server.started()) << server.start_error();
  std::optional<QuicClient> client = start(settings_for(server.address_text()));
  auto connected = wait_event(*client);
  ASSERT_TRUE(connected && std::holds_alternative<NetworkEvent::Connected>(*connected));
  EXPECT_EQ(wait_disconnected(*client), "open QUIC control stream");
  drop_promptly(client);
}

TEST(QuicClientTest, HostNameIsResolvedAndReachedOverIpv4) {
  const TestPki& pki = TestPki::shared();
  TestGameServer server(pki.server_pem, pki.server_key, quic::SocketAddress::ipv4_loopback(4455));
  if (!server.started()) GTEST_SKIP() << "127.0.0.1:4455 is in use: " << server.start_error();
  std::optional<QuicClient> client = start(settings_for("localhost:4455"));
  auto connected = wait_event(*client);
  ASSERT_TRUE(connected);
  auto* c = std::get_if<NetworkEvent::Connected>(&*connected);
  ASSERT_NE(c, nullptr);
  // localhost may also resolve to ::1; the reported address shows that the IPv4 one was used.
  EXPECT_EQ(c->server, quic::SocketAddress::ipv4_loopback(4455));
  drop_promptly(client);
}

TEST(QuicClientTest, MovedFromHandleIsShuttingDown) {
  SilentServer silent;
  ASSERT_TRUE(silent.started());
  std::optional<QuicClient> client = start(settings_for(silent.address_text()));
  // The worker now belongs to taken, while the optional still holds the emptied handle. Its sends
  // fail with a different text from the one for a lost connection.
  QuicClient taken = std::move(*client);
  auto sent = client->send_control(ClientControlMessage::RequestZoneSnapshot{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "QUIC client is shutting down");
  EXPECT_EQ(client->try_recv().has_value(), false);
  // Destroying the emptied handle must not stop the worker that moved to taken, hence the count of
  // 1.
  client.reset();
  EXPECT_EQ(worker_threads(), 1);
}

}  // namespace
}  // namespace kestrove::network
