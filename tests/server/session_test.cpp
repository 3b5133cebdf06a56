// Sessions over real QUIC against a real database: signing in with the application's connection
// worker and with bots, every refusal before and after Hello, takeover, revocation, the periodic
// checks, the world snapshot datagrams and the leave.

#include <gtest/gtest.h>

#include <thread>

#include "net/network/client_worker.hpp"
#include "net/network/quic_client.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "server/session/session.hpp"
#include "server/session_fixture.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using simulation::WorldSimulation;
using test::SessionFixture;

// Every event a connection worker posts, in order.
class WorkerEvents {
 public:
  explicit WorkerEvents(network::QuicClient& client) : client_(client) {}

  // Waits until `done(events)` holds.
  template <class P>
  ::testing::AssertionResult wait(std::string_view what, P done) {
    return test::wait_until(
        what,
        [&] {
          while (auto e = client_.try_recv()) events_.push_back(std::move(*e));
          return done(events_);
        },
        test::kWaitDeadline, 2ms);
  }
  // The server messages received so far, in order.
  std::vector<ServerControlMessage> messages() const {
    std::vector<ServerControlMessage> out;
    for (const auto& e : events_) {
      if (auto* m = std::get_if<network::NetworkEvent::Message>(&e)) out.push_back(m->message);
    }
    return out;
  }
  template <class M>
  std::vector<M> all() const {
    std::vector<M> out;
    for (const auto& m : messages()) {
      if (auto* x = std::get_if<M>(&m)) out.push_back(*x);
    }
    return out;
  }

 private:
  network::QuicClient& client_;
  std::vector<network::NetworkEvent> events_;
};

template <class M>
auto has(std::size_t n = 1) {
  return [n](const std::vector<network::NetworkEvent>& events) {
    std::size_t found = 0;
    for (const auto& e : events) {
      auto* m = std::get_if<network::NetworkEvent::Message>(&e);
      if (m && std::holds_alternative<M>(m->message)) ++found;
    }
    return found >= n;
  };
}

network::QuicClient connect_worker(SessionFixture& f, const protocol::GameTicket& ticket) {
  auto client = network::QuicClient::from_settings(f.server().client_settings(), ticket);
  if (!client) throw std::runtime_error(client.error().chain());
  return std::move(*client);
}

std::string position_of(const Uuid& player) {
  return "SELECT concat_ws(',', zone_id, tile_x, tile_y) FROM player_positions WHERE player_id = '" +
         player.to_string() + "'";
}

void move_in_world(SessionFixture& f, const Uuid& player, std::uint32_t x, std::uint32_t y) {
  f.server().call([player, x, y](const WorldSimulation& sim) -> runtime::Task<void> {
    auto world = co_await sim.inner().world.lock();
    auto& c = world->players.at(player).character;
    c.tile_x = x;
    c.tile_y = y;
  });
}

TEST(Session, TheConnectionWorkerSignsInGetsTheZoneAndSnapshotsAndLeavesItsPositionBehind) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  auto alice = f.add_account("alice");
  auto bob = f.add_account("bob");
  const protocol::GameTicket alice_ticket = f.add_ticket(alice);

  network::QuicClient a = connect_worker(f, alice_ticket);
  WorkerEvents ae(a);
  ASSERT_TRUE(ae.wait("alice's first list of players", has<ServerControlMessage::ConnectedPlayers>()));
  auto welcome = ae.all<ServerControlMessage::Welcome>();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].session_id, 1u);
  EXPECT_EQ(welcome[0].server_tick_rate, 20u);
  EXPECT_EQ(welcome[0].zone_id, "meadow");
  EXPECT_EQ(welcome[0].player_location, (zone::TilePosition{1, 1}));
  EXPECT_EQ(welcome[0].display_name, "alice");
  EXPECT_FALSE(welcome[0].is_game_admin);
  const Uuid alice_id = welcome[0].player_id;

  // Welcome, then the whole zone, then (at a later wait) the connected players.
  auto messages = ae.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ServerControlMessage::Welcome>(messages[0]));
  protocol::ZoneSnapshotAssembly assembly;
  std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>> zone;
  std::size_t i = 1;
  for (; i < messages.size() && !zone; ++i) {
    auto* chunk = std::get_if<ServerControlMessage::ZoneSnapshotChunk>(&messages[i]);
    ASSERT_NE(chunk, nullptr) << "message " << i;
    auto pushed = assembly.push(chunk->revision, chunk->chunk_index, chunk->chunk_count, chunk->payload);
    ASSERT_TRUE(pushed) << pushed.error().chain();
    zone = std::move(*pushed);
  }
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->first, 0u);
  EXPECT_EQ(zone->second.tiles, test::sample_zone(16, 16).tiles);
  auto players = ae.all<ServerControlMessage::ConnectedPlayers>();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].players, (std::vector<protocol::ConnectedPlayerSnapshot>{{alice_id, "alice"}}));
  ASSERT_TRUE(f.wait_log("info QUIC session initialized peer=127.0.0.1:"));
  EXPECT_EQ(f.logs().starting("info QUIC session initialized").front().find("session_id=1 character_id=" +
                                                                            alice_id.to_string()) != std::string::npos,
            true);

  std::optional<protocol::ServerDatagram> snapshot;
  ASSERT_TRUE(test::wait_until(
      "alice's first snapshot datagram", [&] { return (snapshot = a.take_latest_snapshot()).has_value(); },
      test::kWaitDeadline, 2ms));
  const auto& entities = std::get<0>(*snapshot).entities;
  ASSERT_FALSE(entities.empty());
  EXPECT_EQ(entities[0].entity_id, alice_id);
  EXPECT_EQ(entities[0].kind, protocol::WorldEntityKind::Player);

  // A second player: the next Welcome number, and a new list for the first.
  {
    std::optional<network::QuicClient> b;
    b.emplace(connect_worker(f, f.add_ticket(bob)));
    WorkerEvents be(*b);
    ASSERT_TRUE(be.wait("bob's Welcome", has<ServerControlMessage::Welcome>()));
    const auto bw = be.all<ServerControlMessage::Welcome>()[0];
    EXPECT_EQ(bw.session_id, 2u);
    ASSERT_TRUE(ae.wait("alice's list of players with bob", has<ServerControlMessage::ConnectedPlayers>(2)));
    EXPECT_EQ(ae.all<ServerControlMessage::ConnectedPlayers>()[1].players.size(), 2u);
    move_in_world(f, bw.player_id, 4, 5);
    ASSERT_EQ(f.players_in_world(), 2u);
    // Bob leaves: the worker closes its connection as its handle goes.
    b.reset();
    EXPECT_TRUE(f.wait_scalar(position_of(bw.player_id), "meadow,4,5"));
  }
  // Bob's leave reads as one.
  ASSERT_TRUE(f.wait_log("info QUIC client disconnected"));
  EXPECT_TRUE(f.logs().starting("warning QUIC client connection ended").empty())
      << testing::PrintToString(f.logs().lines());
  ASSERT_TRUE(ae.wait("alice's list of players after bob left", has<ServerControlMessage::ConnectedPlayers>(3)));
  EXPECT_EQ(ae.all<ServerControlMessage::ConnectedPlayers>()[2].players.size(), 1u);
  EXPECT_EQ(f.players_in_world(), 1u);
  // The ticket was used once and is never shown.
  EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NOT NULL"), "2");
  for (const auto& line : f.logs().lines()) EXPECT_EQ(line.find(alice_ticket.text()), std::string::npos) << line;
  EXPECT_TRUE(f.logs().starting("warning QUIC authentication rejected").empty());
  EXPECT_TRUE(f.logs().starting("warning could not persist").empty());
}

// The ways a client leaves the world. The application's ways (Return to Title, Exit, closing the
// window, SIGTERM, in any display mode) all drop the connection worker's handle; a client of
// another make may instead finish its control stream between two messages, or close the
// connection itself.
enum class Leave { WorkerDropped, WorkerDroppedWithAMessageQueued, StreamFinishedBetweenMessages, ConnectionClosed };

struct LeaveCase {
  const char* name;
  Leave how;
  // The `reason` the server logs with "QUIC client disconnected".
  const char* reason;
  // Enough that a leave which goes wrong now and then (it did 2 times in 5) shows.
  int repeats;
};

// Signs in with a fresh ticket and leaves the way the case says; false when the sign-in failed.
bool sign_in_and_leave(SessionFixture& f, const test::AccountRow& account, Leave how) {
  const protocol::GameTicket ticket = f.add_ticket(account);
  if (how == Leave::WorkerDropped || how == Leave::WorkerDroppedWithAMessageQueued) {
    std::optional<network::QuicClient> client;
    client.emplace(connect_worker(f, ticket));
    WorkerEvents events(*client);
    if (!events.wait("the list of players", has<ServerControlMessage::ConnectedPlayers>())) return false;
    if (how == Leave::WorkerDroppedWithAMessageQueued) {
      if (!client->send_control(ClientControlMessage::ChatSend{"bye"})) return false;
    }
    client.reset();
    return true;
  }
  bool signed_in = false;
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    if (!bot) co_return;
    signed_in = true;
    if (how == Leave::ConnectionClosed) {
      bot->close({});
      co_return;
    }
    Status finished = bot->finish();
    EXPECT_TRUE(finished) << finished.error().chain();
    // The session over, the server closes the connection (code 0, no reason).
    auto why = co_await bot->closed();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, quic::CloseReason::Kind::ClosedByPeer);
    EXPECT_TRUE(why->application);
    EXPECT_EQ(why->code, 0u);
  });
  return signed_in;
}

TEST(Session, EveryWayOfLeavingReadsAsADisconnect) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  const auto player = f.add_account("leaver");
  const LeaveCase cases[] = {
      // The worker closes the connection before its control stream could end on its own.
      {"the worker's handle dropped", Leave::WorkerDropped, "closed by peer (code 0)", 20},
      {"the worker's handle dropped with a message queued", Leave::WorkerDroppedWithAMessageQueued,
       "closed by peer (code 0)", 10},
      {"the control stream finished between messages", Leave::StreamFinishedBetweenMessages,
       "the client finished its control stream", 5},
      {"the connection closed by the client", Leave::ConnectionClosed, "closed by peer (code 0)", 5},
  };
  std::size_t leaves = 0;
  for (const LeaveCase& c : cases) {
    for (int n = 0; n < c.repeats; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", leave " + std::to_string(n + 1));
      ASSERT_TRUE(sign_in_and_leave(f, player, c.how));
      ++leaves;
      // The session has ended, one way or the other, and the player is out of the world before
      // the next sign-in.
      ASSERT_TRUE(test::wait_until("the session's end", [&] {
        return f.logs().starting("info QUIC client disconnected").size() >= leaves ||
               !f.logs().starting("warning QUIC client connection ended").empty();
      }));
      ASSERT_EQ(f.logs().starting("warning QUIC client connection ended"), std::vector<std::string>{});
      const auto left = f.logs().starting("info QUIC client disconnected");
      ASSERT_EQ(left.size(), leaves);
      EXPECT_TRUE(left.back().ends_with(std::string(" reason=\"") + c.reason + "\"")) << left.back();
      ASSERT_TRUE(test::wait_until("the player out of the world", [&] { return f.players_in_world() == 0; }));
    }
  }
  EXPECT_TRUE(f.logs().starting("warning").empty()) << testing::PrintToString(f.logs().lines());
}

TEST(Session, AClientThatGivesUpIsAWarningWithItsReasonAndStillLeavesTheWorld) {
  // The connection worker closes with a code of its own when it gives up on what the server sent;
  // the server tells that apart from a leave.
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  const protocol::GameTicket ticket = f.add_ticket(f.add_account("quitter"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(bot != nullptr);
    bot->connection().close(network::kCloseServerFault, "decode game protocol message");
  });
  ASSERT_TRUE(test::wait_until("the give-up's log line",
                               [&] { return !f.logs().starting("warning QUIC client disconnected").empty(); }));
  const auto lines = f.logs().starting("warning QUIC client disconnected");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" reason=\"closed by peer: decode game protocol message (code 1)\"")) << lines[0];
  EXPECT_EQ(f.logs().starting("info QUIC client disconnected"), std::vector<std::string>{});
  EXPECT_EQ(f.logs().starting("warning QUIC client connection ended"), std::vector<std::string>{});
  EXPECT_TRUE(test::wait_until("the player out of the world", [&] { return f.players_in_world() == 0; }));
}

// A stream that ends inside a frame is a broken frame, not a leave: the session ends with the
// reader's error (and the player still leaves the world).
TEST(Session, AStreamFinishedInsideAFrameEndsTheSessionWithTheReadersError) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  const auto player = f.add_account("breaker");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"half a length", {0x05, 0x00}, "read client control message: read control message length"},
      {"a length and part of its body", {0x05, 0x00, 0x00, 0x00, 0x01, 0x02},
       "read client control message: read control message payload"},
  };
  std::size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::GameTicket ticket = f.add_ticket(player);
    const quic::SocketAddress server = f.server().address();
    f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
      auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
      CO_ASSERT_TRUE(bot != nullptr);
      Status sent = co_await bot->send_bytes(codec::ByteView(c.bytes));
      CO_ASSERT_OK(sent);
      Status finished = bot->finish();
      CO_ASSERT_OK(finished);
      auto why = co_await bot->closed();
      CO_ASSERT_TRUE(why.has_value());
    });
    ++ended;
    ASSERT_TRUE(test::wait_until("the session's end",
                                 [&] { return f.logs().starting("warning QUIC client connection ended").size() >= ended; }));
    const auto lines = f.logs().starting("warning QUIC client connection ended");
    ASSERT_EQ(lines.size(), ended);
    EXPECT_EQ(lines.back().rfind(std::string("warning QUIC client connection ended error=\"") + c.error, 0), 0u)
        << lines.back();
    EXPECT_EQ(f.logs().starting("info QUIC client disconnected").size(), 0u);
    ASSERT_TRUE(test::wait_until("the player out of the world", [&] { return f.players_in_world() == 0; }));
  }
}

}  // namespace
}  // namespace kestrove::server
