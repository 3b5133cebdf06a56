// Two game servers, each running a zone of its own on a port of its own, against one database:
// each sees only its own players and world, stores its own rows, and a resize of one zone moves
// nothing of the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/test_database.hpp"
#include "support/account_rows.hpp"
#include "support/bots/fleet.hpp"
#include "support/game_server_thread.hpp"
#include "support/sample_zone.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using simulation::WorldSimulation;

constexpr std::size_t kPlayersPerZone = 3;

// One content file for every zone, as the game ships it: each NPC names its zone.
game_content::GameContent shared_content() {
  game_content::GameContent c;
  c.inventory_capacity = 8;
  c.stats = {{"health", "Health", 10}};
  c.npcs.push_back({"guard", "Guard", "A guard.", "meadow", {2, 2}, 30, "Halt."});
  c.npcs.push_back({"hermit", "Hermit", "A hermit.", "moor", {3, 3}, 10, "Leave me be."});
  return c;
}

struct ZoneRun {
  std::string zone_id;
  std::unique_ptr<test::GameServerThread> server;
  std::vector<Uuid> accounts;
  std::unique_ptr<bots::BotFleet> fleet;
};

// The players in the server's world and the NPCs it shows.
struct Seen {
  std::vector<Uuid> players;
  std::vector<std::string> npcs;
};

Seen seen_by(test::GameServerThread& server) {
  return server.call([](const WorldSimulation& sim) -> runtime::Task<Seen> {
    Seen seen;
    auto world = co_await sim.inner().world.lock();
    for (const auto& [id, p] : world->players) seen.players.push_back(id);
    for (const auto& [id, n] : world->npcs) seen.npcs.push_back(n.npc_type_id);
    co_return seen;
  });
}

TEST(TwoZones, ServersOfTheirOwnZoneKeepPlayersAndWorldRowsApartInOneDatabase) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ZoneRun runs[2];
  runs[0].zone_id = "meadow";
  runs[1].zone_id = "moor";
  for (ZoneRun& run : runs) {
    test::GameServerSetup setup;
    setup.database_url = db.url();
    setup.zone = test::sample_zone(8, 8);
    setup.zone.id = run.zone_id;
    setup.content = shared_content();
    setup.simulation.tick_interval = 10ms;
    run.server = std::make_unique<test::GameServerThread>(std::move(setup));
    ASSERT_TRUE(run.server->started()) << run.server->error();
  }
  for (ZoneRun& run : runs) {
    bots::FleetSetup fleet;
    fleet.server = run.server->address();
    fleet.first_source = &run == &runs[0] ? 0 : 10;
    for (std::size_t i = 0; i < kPlayersPerZone; ++i) {
      auto account = test::AccountRow::named(run.zone_id + std::to_string(i));
      s.exec(account.insert_sql());
      test::IssuedTicket ticket = test::issue_ticket(account.account_id);
      s.exec(ticket.insert_sql);
      fleet.tickets.push_back(ticket.ticket());
      run.accounts.push_back(account.account_id);
    }
    run.fleet = std::make_unique<bots::BotFleet>(std::move(fleet));
  }
  for (ZoneRun& run : runs) {
    ASSERT_TRUE(run.fleet->wait_signed_in());
    ASSERT_EQ(run.fleet->figures().signed_in, kPlayersPerZone) << run.zone_id;
  }

  // Each world holds its own players and NPCs only; each character is stored in its own zone.
  for (ZoneRun& run : runs) {
    SCOPED_TRACE(run.zone_id);
    const Seen seen = seen_by(*run.server);
    EXPECT_EQ(seen.players.size(), kPlayersPerZone);
    EXPECT_EQ(seen.npcs, std::vector<std::string>{run.zone_id == "meadow" ? "guard" : "hermit"});
    for (const Uuid& player : seen.players) {
      const std::string owner = s.scalar("SELECT account_id FROM account_characters WHERE player_id = '" +
                                         player.to_string() + "'");
      EXPECT_NE(std::find_if(run.accounts.begin(), run.accounts.end(),
                             [&](const Uuid& a) { return a.to_string() == owner; }),
                run.accounts.end());
      EXPECT_EQ(s.scalar("SELECT zone_id FROM player_positions WHERE player_id = '" + player.to_string() + "'"),
                run.zone_id);
    }
  }
  EXPECT_EQ(s.scalar("SELECT string_agg(npc_type_id || '@' || zone_id, ',' ORDER BY npc_type_id) FROM npc_instances"),
            "guard@meadow,hermit@moor");

  // A resize of the meadow towards the West moves the meadow's rows only.
  const std::string moor_before =
      s.scalar("SELECT string_agg(concat_ws(',', tile_x, tile_y), ';' ORDER BY player_id) FROM player_positions "
               "WHERE zone_id = 'moor'");
  const bool resized = runs[0].server->call([](const WorldSimulation& sim) -> runtime::Task<bool> {
    Uuid editor, session;
    {
      auto world = co_await sim.inner().world.lock();
      editor = world->players.begin()->first;
      session = world->players.begin()->second.session_id;
    }
    const std::uint64_t revision = (co_await sim.zone_snapshot()).revision;
    auto reply = co_await sim.apply_zone_edit_inner(editor, session, true, 1, revision,
                                                    zone::ZoneEdit::Resize{9, 8, zone::SceneResizeDirection::West});
    co_return reply.accepted;
  });
  ASSERT_TRUE(resized);
  EXPECT_EQ(s.scalar("SELECT string_agg(DISTINCT concat_ws(',', tile_x, tile_y), ';') FROM player_positions "
                     "WHERE zone_id = 'meadow'"),
            "2,1");
  EXPECT_EQ(s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM npc_instances WHERE zone_id = 'meadow'"), "3,2");
  EXPECT_EQ(s.scalar("SELECT string_agg(concat_ws(',', tile_x, tile_y), ';' ORDER BY player_id) FROM player_positions "
                     "WHERE zone_id = 'moor'"),
            moor_before);
  EXPECT_EQ(s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM npc_instances WHERE zone_id = 'moor'"), "3,3");
  EXPECT_EQ(s.scalar("SELECT string_agg(zone_id, ',') FROM zone_resize_recovery"), "meadow");

  // The players leave; each server stores its own, in its own zone.
  for (ZoneRun& run : runs) run.fleet->stop();
  for (ZoneRun& run : runs) {
    EXPECT_TRUE(test::wait_until(
        "every player of " + run.zone_id + " gone", [&] { return seen_by(*run.server).players.empty(); },
        test::kWaitDeadline, 20ms));
  }
  EXPECT_EQ(s.scalar("SELECT string_agg(zone_id || '=' || n, ',' ORDER BY zone_id) FROM "
                     "(SELECT zone_id, count(*) AS n FROM player_positions GROUP BY zone_id) z"),
            "meadow=3,moor=3");
}

}  // namespace
}  // namespace kestrove::server
