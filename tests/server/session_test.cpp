// Sessions over real QUIC against a real database: signing in with the application's connection
// worker and with bots, every refusal before and after Hello, takeover, revocation, the periodic
// checks, the world snapshot datagrams and the leave.

#include <gtest/gtest.h>

#include <thread>

#include "net/network/quic_client.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "server/session/session.hpp"
#include "server/session_fixture.hpp"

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

  // Waits until `done(events)` holds; false at the deadline.
  template <class P>
  bool wait(P done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (auto e = client_.try_recv()) events_.push_back(std::move(*e));
      if (done(events_)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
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
  ASSERT_TRUE(ae.wait(has<ServerControlMessage::ConnectedPlayers>()));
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
  for (int n = 0; n < 500 && !snapshot; ++n) {
    snapshot = a.take_latest_snapshot();
    if (!snapshot) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(snapshot);
  const auto& entities = std::get<0>(*snapshot).entities;
  ASSERT_FALSE(entities.empty());
  EXPECT_EQ(entities[0].entity_id, alice_id);
  EXPECT_EQ(entities[0].kind, protocol::WorldEntityKind::Player);

  // A second player: the next Welcome number, and a new list for the first.
  {
    std::optional<network::QuicClient> b;
    b.emplace(connect_worker(f, f.add_ticket(bob)));
    WorkerEvents be(*b);
    ASSERT_TRUE(be.wait(has<ServerControlMessage::Welcome>()));
    const auto bw = be.all<ServerControlMessage::Welcome>()[0];
    EXPECT_EQ(bw.session_id, 2u);
    ASSERT_TRUE(ae.wait(has<ServerControlMessage::ConnectedPlayers>(2)));
    EXPECT_EQ(ae.all<ServerControlMessage::ConnectedPlayers>()[1].players.size(), 2u);
    move_in_world(f, bw.player_id, 4, 5);
    ASSERT_EQ(f.players_in_world(), 2u);
    // Bob leaves: the worker closes its connection as its handle goes.
    b.reset();
    EXPECT_TRUE(f.wait_scalar(position_of(bw.player_id), "meadow,4,5"));
  }
  // The worker finishes its control stream as it stops, and its connection closes right after:
  // the session ends on whichever the server sees first.
  for (int n = 0; n < 500 && f.logs().starting("info QUIC client disconnected").empty() &&
                  f.logs().starting("warning QUIC client connection ended error=\"read client control message: "
                                    "read control message length").empty();
       ++n) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ae.wait(has<ServerControlMessage::ConnectedPlayers>(3)));
  EXPECT_EQ(ae.all<ServerControlMessage::ConnectedPlayers>()[2].players.size(), 1u);
  EXPECT_EQ(f.players_in_world(), 1u);
  // The ticket was used once and is never shown.
  EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NOT NULL"), "2");
  for (const auto& line : f.logs().lines()) EXPECT_EQ(line.find(alice_ticket.text()), std::string::npos) << line;
  EXPECT_TRUE(f.logs().starting("warning QUIC authentication rejected").empty());
  EXPECT_TRUE(f.logs().starting("warning could not persist").empty());
}

}  // namespace
}  // namespace kestrove::server
