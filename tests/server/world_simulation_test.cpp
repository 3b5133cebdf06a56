// The running simulation on a real database: its state right after start, and players walking
// through the tick into the writer and the snapshot channel.

#include <gtest/gtest.h>

#include <string>

#include "content/game_content/game_content.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/world_simulation.hpp"
#include "server/test_database.hpp"
#include "support/co_wait_until.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::server::simulation {
namespace {

using namespace std::chrono_literals;
using database::GameDatabase;
using test::make_runtime;

// The text goes into SQL as it is and through Uuid::parse, whose result is dereferenced without a
// check, so it must stay a well-formed UUID.
constexpr const char* kAlice = "11111111-1111-4111-8111-111111111111";

// The guard's zone id must be the id of the sample zone. No row is stored for the guard, so seeing
// it in a snapshot shows that start-up created it from this content.
std::shared_ptr<const game_content::GameContent> content() {
  auto c = std::make_shared<game_content::GameContent>();
  c->stats = {{"health", "Health", 10}};
  c->npcs.push_back({"guard", "Guard", "", "meadow", {2, 0}, 30, ""});
  return c;
}

TEST(WorldSimulation, StartsWithAFirstSnapshotAtTickZeroAndRevisionZero) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  // The lambda captures nothing and takes the URL by reference. That reference holds because
  // block_on runs the coroutine to its end within the same full expression.
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    auto game = co_await GameDatabase::connect(url);
    CO_ASSERT_OK(game);
    auto zone = std::make_shared<const zone::ZoneDefinition>(test::sample_zone());
    // A tick far in the future: what is seen is what start-up published.
    auto sim = co_await WorldSimulation::start(*game, zone, content(), SimulationOptions{.tick_interval = 1h});
    CO_ASSERT_OK(sim);
    // Subscribing after start still yields the start-up snapshot, so the channel keeps its latest
    // value for late receivers.
    auto rx = sim->subscribe_snapshots();
    SharedWorldSnapshot first = rx.get();
    EXPECT_EQ(first->server_tick, 0u);
    EXPECT_TRUE(first->connected_players.empty());
    // The size is asserted, not just expected, because the next line indexes the first entity.
    CO_ASSERT_TRUE(first->entities.size() == 1u);
    EXPECT_EQ(first->entities[0].display_name, "Guard");
    auto copy = co_await sim->zone_snapshot();
    EXPECT_EQ(copy.revision, 0u);
    EXPECT_EQ(copy.definition.id, "meadow");
  }(db.url()));
}

TEST(WorldSimulation, AWalkingPlayerReachesTheDatabaseAndTheSnapshots) {
  KS_REQUIRE_DATABASE(db);
  { auto rt = make_runtime(); (void)rt->block_on(GameDatabase::connect(db.url())); }
  // The stored tile starts at (0, 0), so the "3,1" awaited below can come only from the walk.
  db.session().exec(std::string("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ('") +
                    kAlice + "', 'meadow', 0, 0)");
  auto rt = make_runtime();
  rt->block_on([](test::TestDatabase& db) -> runtime::Task<void> {
    auto game = co_await GameDatabase::connect(db.url());
    CO_ASSERT_OK(game);
    auto zone = std::make_shared<const zone::ZoneDefinition>(test::sample_zone(4, 2));
    auto sim = co_await WorldSimulation::start(*game, zone, content(), SimulationOptions{.tick_interval = 2ms});
    CO_ASSERT_OK(sim);
    auto rx = sim->subscribe_snapshots();
    {
      // The lock is held for this block alone. It must be released before the wait below, since
      // the tick needs the world to move the player.
      auto w = co_await sim->inner().world.lock();
      ActivePlayer p;
      p.character.player_id = *Uuid::parse(kAlice);
      p.character.display_name = "Alice";
      p.character.zone_id = "meadow";
      // At five ticks a step the player reaches (1, 0), (2, 1) and (3, 1) after 5, 10 and 15
      // ticks. The zone is 4 x 2, so (3, 1) is its far corner.
      p.path = {{1, 0}, {2, 1}, {3, 1}};
      w->players.emplace(p.character.player_id, std::move(p));
    }
    // 15 ticks walk the path; give the writer time to store the last step.
    std::string stored;
    // The query has no WHERE clause and relies on the table holding one row. The condition also
    // keeps the last value read, so a timeout reports how far the walk was stored.
    EXPECT_TRUE(co_await test::co_wait_until("the last step stored", [&] {
      return (stored = db.session().scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions")) == "3,1";
    })) << "stored " << stored;
    SharedWorldSnapshot now = rx.get();
    // Ticks go on while the test waits for the database, so only a lower bound holds here.
    EXPECT_GE(now->server_tick, 15u);
    CO_ASSERT_TRUE(now->connected_players.size() == 1u);
    EXPECT_EQ(now->connected_players[0].display_name, "Alice");
    bool found = false;
    for (const auto& e : now->entities) {
      // The guard is in the same list and must be skipped. Without the found flag, a snapshot that
      // lacks the player would pass with nothing checked.
      if (e.kind != protocol::WorldEntityKind::Player) continue;
      found = true;
      EXPECT_EQ(e.tile_x, 3);
      EXPECT_EQ(e.tile_y, 1);
    }
    EXPECT_TRUE(found);
  }(db));
}

}  // namespace
}  // namespace kestrove::server::simulation
