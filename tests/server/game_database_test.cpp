// Seeding, world loading, position saves and zone shifts on a real PostgreSQL server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "content/game_content/game_content.hpp"
#include "server/database/game_database.hpp"
#include "server/test_database.hpp"
#include "support/sample_zone.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server::database {
namespace {

using game_content::GameContent;
using namespace std::chrono_literals;
using test::make_runtime;

// Checks GameDatabase against a real PostgreSQL database: seeding a zone, loading it back, saving
// batches of player positions and shifting a zone's stored tiles. Rows are prepared and inspected
// through the test's own SQL session, while the calls under test mostly run on a GameDatabase that
// with_database connects for one call. A test that starts with INSERTs first runs a body that does
// nothing, or migrate, so the tables are in place. The last test keeps one GameDatabase with a
// single pooled connection and sets HeldLock against it to compare statement time limits.
constexpr const char* kAlice = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBob = "22222222-2222-4222-8222-222222222222";

GameContent meadow_content() {
  GameContent c;
  c.inventory_capacity = 10;
  c.stats = {{"health", "Health", 10}, {"mana", "Mana", 5}};
  c.npcs.push_back({"guard", "Guard", "A guard.", "meadow", {1, 0}, 30, "Halt."});
  c.npcs.push_back({"far_guard", "Far guard", "Elsewhere.", "elsewhere", {0, 0}, 10, ""});
  game_content::WorldObjectDefinition chest;
  chest.id = "chest";
  chest.display_name = "Chest";
  chest.zone_id = "meadow";
  chest.position = {2, 1};
  c.objects.push_back(chest);
  return c;
}

// Writes no character_stats rows, so a test can see which stats the seeding adds. The id and zone
// are pasted between single quotes and must not contain one.
void add_character(test::PgSession& s, const char* id, const char* zone, int x, int y) {
  s.exec(std::string("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ('") + id + "', '" +
         zone + "', " + std::to_string(x) + ", " + std::to_string(y) + ")");
  s.exec(std::string("INSERT INTO character_profiles (player_id, display_name) VALUES ('") + id + "', 'n')");
}

// Runs `body` with a connected GameDatabase; the database is released before the runtime.
template <class F>
auto with_database(test::TestDatabase& db, F body) {
  auto rt = make_runtime();
  // The database and the body come in as parameters, which the coroutine frame keeps, so the
  // lambda needs no captures. Only a Status comes back; whatever else a body learns has to leave
  // through its own captures.
  return rt->block_on([](test::TestDatabase& db, F body) -> runtime::Task<Status> {
    KS_CO_AWAIT_LET(game, GameDatabase::connect(db.url()));
    co_return co_await body(game);
  }(db, std::move(body)));
}

TEST(Seeding, FirstStartCreatesTheZonesInstancesAndLaterStartsKeepWhatIsStored) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  const auto zone = test::sample_zone();
  GameContent content = meadow_content();

  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) { return g.seed_static_world(zone, content); }));
  EXPECT_EQ(s.scalar("SELECT count(*) FROM npc_instances"), "1");  // the other zone's NPC gets no row
  EXPECT_EQ(s.scalar("SELECT entity_id FROM npc_instances"),
            game_content::stable_entity_id("npc", "guard").to_string());
  EXPECT_EQ(s.scalar("SELECT concat_ws(',', object_type_id, tile_x, tile_y, is_open) FROM world_object_instances"),
            "chest,2,1,f");
  EXPECT_EQ(s.scalar("SELECT count(*) FROM ground_drops"), "0");

  // Stored values win over the content's on the next start; a new stat reaches every character.
  s.exec("UPDATE npc_instances SET health = 4");
  // Alice arrives after the first seeding with one stat set by hand, so the second seeding meets a
  // character with a stored stat and two missing ones.
  add_character(s, kAlice, "meadow", 0, 0);
  s.exec(std::string("INSERT INTO character_stats VALUES ('") + kAlice + "', 'health', 2)");
  content.npcs[0].health = 99;
  content.stats.push_back({"luck", "Luck", 7});
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) { return g.seed_static_world(zone, content); }));
  EXPECT_EQ(s.scalar("SELECT health FROM npc_instances"), "4");
  // Health keeps its stored 2 although the content says 10, while mana and luck are filled in with
  // the content's 5 and 7.
  EXPECT_EQ(s.scalar("SELECT string_agg(stat_id || '=' || value, ',' ORDER BY stat_id) FROM character_stats"),
            "health=2,luck=7,mana=5");

  // The world loads ordered by entity identifier.
  Result<PersistedWorld> world = fail("not loaded");
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) -> runtime::Task<Status> {
    // The body returns ok even when the load fails; the check of world after the call is what
    // catches that.
    world = co_await g.load_world("meadow");
    co_return ok();
  }));
  ASSERT_TRUE(world);
  ASSERT_EQ(world->npcs.size(), 1u);
  EXPECT_EQ(world->npcs[0], (PersistedNpc{game_content::stable_entity_id("npc", "guard"), "guard", "meadow", 1, 0, 4}));
  ASSERT_EQ(world->world_objects.size(), 1u);
  EXPECT_FALSE(world->world_objects[0].is_open);
}

TEST(Seeding, ATileTheDatabaseCannotHoldStopsTheSeedingAndLeavesNothing) {
  KS_REQUIRE_DATABASE(db);
  GameContent content = meadow_content();
  // 2147483648 is one more than the largest value of a signed 32-bit integer column.
  content.npcs.push_back({"giant", "Giant", "", "meadow", {2147483648u, 0}, 5, ""});
  const auto zone = test::sample_zone();
  auto r = with_database(db, [&](GameDatabase& g) { return g.seed_static_world(zone, content); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "NPC tile X exceeds database range");
  // The guard stands before the giant in the list and is valid by itself, so a count of 0 shows
  // that no part of the seeding was kept.
  EXPECT_EQ(db.session().scalar("SELECT count(*) FROM npc_instances"), "0");
}

TEST(PositionSaves, StoreTheLastPositionOfEachPlayerAndSkipUnknownOnes) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ASSERT_TRUE(with_database(db, [](GameDatabase&) -> runtime::Task<Status> { co_return ok(); }));
  add_character(s, kAlice, "meadow", 0, 0);
  add_character(s, kBob, "meadow", 0, 0);
  const Uuid alice = *Uuid::parse(kAlice), bob = *Uuid::parse(kBob);
  const Uuid nobody = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  // Alice is listed twice, and her later entry has to win even though it changes zone: (1, 1) in
  // the meadow gives way to (5, 6) in the cave. The third entry names a player without a stored
  // position.
  std::vector<PositionUpdate> batch = {
      {alice, "meadow", 1, 1}, {bob, "meadow", 2, 0}, {nobody, "meadow", 1, 1}, {alice, "cave", 5, 6}};
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) { return g.save_player_positions(batch); }));
  EXPECT_EQ(s.scalar("SELECT string_agg(concat_ws(',', zone_id, tile_x, tile_y), ';' ORDER BY player_id) "
                     "FROM player_positions"),
            "cave,5,6;meadow,2,0");
  EXPECT_EQ(s.scalar("SELECT count(*) FROM player_positions"), "2");

  // Bob's move is valid and comes first, so if part of the batch were stored his tile X would read
  // 3. It has to remain 2, the value left by the batch above.
  std::vector<PositionUpdate> too_far = {{bob, "meadow", 3, 3}, {alice, "meadow", 0, 2147483648u}};
  auto r = with_database(db, [&](GameDatabase& g) { return g.save_player_positions(too_far); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "player tile Y exceeds database range");
  EXPECT_EQ(s.scalar("SELECT tile_x FROM player_positions WHERE player_id = '" + std::string(kBob) + "'"), "2");
}

TEST(PositionSaves, ABatchWhoseSecondUpdateFailsStoresNeither) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ASSERT_TRUE(with_database(db, [](GameDatabase&) -> runtime::Task<Status> { co_return ok(); }));
  add_character(s, kAlice, "meadow", 0, 0);
  add_character(s, kBob, "meadow", 0, 0);
  // A rule of the database refuses any move of Bob's.
  s.exec("CREATE FUNCTION refuse_bob() RETURNS trigger AS $$ BEGIN "
         "IF NEW.player_id = '" + std::string(kBob) + "' THEN RAISE EXCEPTION 'bob may not move'; END IF; "
         "RETURN NEW; END $$ LANGUAGE plpgsql");
  // The trigger fires on UPDATE, so the rows inserted above did not meet it. The function's RETURN
  // NEW lets other players' moves through; a null from a BEFORE trigger would skip the row without
  // an error.
  s.exec("CREATE TRIGGER refuse_bob BEFORE UPDATE ON player_positions FOR EACH ROW EXECUTE FUNCTION refuse_bob()");
  std::vector<PositionUpdate> batch = {{*Uuid::parse(kAlice), "meadow", 1, 1}, {*Uuid::parse(kBob), "meadow", 2, 1}};
  auto r = with_database(db, [&](GameDatabase& g) { return g.save_player_positions(batch); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "persist player movement: bob may not move (SQLSTATE P0001)");
  // Alice's move breaks no rule, so a 1 here would mean it had been committed without Bob's.
  EXPECT_EQ(s.scalar("SELECT string_agg(tile_x::text, ',') FROM player_positions"), "0,0");
}

TEST(ZoneShift, RefusesAShiftThatPushesASavedEntityOutAndChangesNothing) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ASSERT_TRUE(with_database(db, [](GameDatabase&) -> runtime::Task<Status> { co_return ok(); }));
  add_character(s, kAlice, "meadow", 1, 1);
  s.exec("INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
         "VALUES (gen_random_uuid(), 'stone', 1, 'meadow', 0, 1)");
  auto zone = test::sample_zone(2, 2);
  // One tile west takes Alice from X 1 to 0, which still fits, but the stone from X 0 to -1. One
  // entity outside is enough to refuse the whole shift.
  auto r = with_database(db, [&](GameDatabase& g) { return g.shift_zone_tile_positions(zone, {-1, 0}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "cannot adjust scene: a saved ground_drops entity would be outside the new bounds");
  EXPECT_EQ(s.scalar("SELECT tile_x FROM player_positions"), "1");
  EXPECT_EQ(s.scalar("SELECT count(*) FROM zone_resize_recovery"), "0");
  // A zone that shrinks on its east side is refused as well, with no shift at all.
  auto narrow = test::sample_zone(1, 2);
  // With a width of 1 the sole valid X is 0. The stone at X 0 stays inside and Alice at X 1 does
  // not, so the error names the other table this time.
  auto east = with_database(db, [&](GameDatabase& g) { return g.shift_zone_tile_positions(narrow, {0, 0}); });
  ASSERT_FALSE(east);
  EXPECT_EQ(east.error().chain(), "cannot adjust scene: a saved player_positions entity would be outside the new bounds");
}

TEST(ZoneShift, ShiftsEveryTableOfTheZoneAndKeepsTheResizedZoneForRecovery) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ASSERT_TRUE(with_database(db, [](GameDatabase&) -> runtime::Task<Status> { co_return ok(); }));
  add_character(s, kAlice, "meadow", 1, 1);
  add_character(s, kBob, "elsewhere", 0, 0);
  s.exec("INSERT INTO npc_instances (entity_id, npc_type_id, zone_id, tile_x, tile_y, health) "
         "VALUES (gen_random_uuid(), 'guard', 'meadow', 0, 0, 1)");
  s.exec("INSERT INTO world_object_instances (entity_id, object_type_id, zone_id, tile_x, tile_y) "
         "VALUES (gen_random_uuid(), 'chest', 'meadow', 2, 1)");
  s.exec("INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
         "VALUES (gen_random_uuid(), 'stone', 1, 'meadow', 1, 0)");

  // No shift: nothing moves, the recovery row is written; a second resize replaces it.
  auto same = test::sample_zone(3, 2);
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) { return g.shift_zone_tile_positions(same, {0, 0}); }));
  EXPECT_EQ(s.scalar("SELECT tile_x FROM player_positions WHERE zone_id = 'meadow'"), "1");

  auto grown = test::sample_zone(5, 3);
  // Adding (2, 1) takes Alice from (1, 1) to (3, 2), the guard from (0, 0) to (2, 1), the chest
  // from (2, 1) to (4, 2) and the stone from (1, 0) to (3, 1). The chest ends on the last tile of
  // the 5 by 3 zone, the edge of what is allowed.
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) { return g.shift_zone_tile_positions(grown, {2, 1}); }));
  for (const char* table : {"player_positions", "npc_instances", "world_object_instances", "ground_drops"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(s.scalar(std::string("SELECT concat_ws(',', tile_x, tile_y) FROM ") + table + " WHERE zone_id = 'meadow'"),
              std::string(table) == "player_positions" ? "3,2"
              : std::string(table) == "npc_instances"  ? "2,1"
              : std::string(table) == "world_object_instances" ? "4,2"
                                                                : "3,1");
  }
  EXPECT_EQ(s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE zone_id = 'elsewhere'"), "0,0");
  json::Writer w(json::Layout::Compact);
  grown.serialize(w);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM zone_resize_recovery"), "1");
  EXPECT_EQ(s.scalar("SELECT definition_json FROM zone_resize_recovery WHERE zone_id = 'meadow'"), w.take());

  std::optional<std::string> recovered;
  ASSERT_TRUE(with_database(db, [&](GameDatabase& g) -> runtime::Task<Status> {
    KS_CO_AWAIT_LET(r, g.load_zone_resize_recovery("meadow"));
    recovered = std::move(r);
    KS_CO_AWAIT_LET(none, g.load_zone_resize_recovery("elsewhere"));
    // A zone without a recovery row loads as an empty optional, not as an error.
    EXPECT_FALSE(none.has_value());
    co_return ok();
  }));
  ASSERT_TRUE(recovered.has_value());
  EXPECT_NE(recovered->find("\"meadow\""), std::string::npos);
}

// Holds a lock on `table` from the test's own connection until a statement of the database has
// waited for a lock for `hold`, by the database's own clock: a statement that gives up on the
// lock earlier has given up while it was held, however slowly this process runs.
class HeldLock {
 public:
  HeldLock(test::TestDatabase& db, const std::string& table, std::chrono::milliseconds hold) : s_(db.session()) {
    // A table lock lasts until its transaction ends, so BEGIN opens the one that the thread's
    // COMMIT closes. The lock is taken before the thread starts and is in place once the
    // constructor returns.
    s_.exec("BEGIN");
    // SHARE mode conflicts with the lock that INSERT, UPDATE and DELETE take, but lets plain reads
    // pass.
    s_.exec("LOCK TABLE " + table + " IN SHARE MODE");
    // The thread commits on s_, so the test must leave that session alone until the HeldLock is
    // destroyed. The polling uses a connection of its own.
    releaser_ = std::thread([this, url = db.url(), hold] {
      test::PgSession looker(url);
      // The wait is measured from the start of the waiting statement. With a hold of 600 ms, a
      // statement cancelled after 150 ms does not meet the condition, and the lock stays for the
      // next one.
      const std::string waited_out =
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock' "
          "AND clock_timestamp() - query_start >= interval '" + std::to_string(hold.count()) + " milliseconds'";
      // EXPECT and not ASSERT: a return at this point would skip the COMMIT and leave the table
      // locked.
      EXPECT_TRUE(test::wait_until("a statement that waited out the held lock",
                                   [&] { return looker.scalar(waited_out) != "0"; }));
      s_.exec("COMMIT");
    });
  }
  // Waits for the COMMIT, so code after the scope can use the session again. Destroying a
  // std::thread that is still joinable would end the process.
  ~HeldLock() { releaser_.join(); }

 private:
  test::PgSession& s_;
  std::thread releaser_;
};

// Statements over every row of a table wait out a lock far longer than a request may (on a large
// database they simply run that long); a player's request on the same pooled connection still
// ends at the pool's limit.
TEST(TableWideStatements, OutlastThePoolsStatementLimitWhilePlayerRequestsKeepIt) {
  KS_REQUIRE_DATABASE(db);
  auto& s = db.session();
  ASSERT_NO_FATAL_FAILURE(test::migrate(db));
  add_character(s, kAlice, "meadow", 1, 1);
  add_character(s, kBob, "meadow", 0, 0);
  GameContent content = meadow_content();
  content.stats.push_back({"luck", "Luck", 3});  // new in this content: every character gets it
  const auto zone = test::sample_zone();
  constexpr auto kHold = 600ms;

  auto rt = make_runtime();
  rt->block_on([&]() -> runtime::Task<void> {
    PoolSettings one_quick_connection;
    // With one connection, seeding, save and shift share it, so the save also shows that the
    // longer allowance for seeding did not stay behind.
    one_quick_connection.max_connections = 1;
    one_quick_connection.statement_timeout = 150ms;
    auto game = co_await GameDatabase::connect(db.url(), one_quick_connection);
    CO_ASSERT_OK(game);
    {
      HeldLock lock(db, "character_stats", kHold);
      Status seeded = co_await game->seed_static_world(zone, content);
      EXPECT_TRUE(seeded) << seeded.error().chain();
    }
    EXPECT_EQ(s.scalar("SELECT count(*) FROM character_stats WHERE stat_id = 'luck' AND value = 3"), "2");
    {
      HeldLock lock(db, "player_positions", kHold);
      const PositionUpdate moved{Uuid::parse(kAlice).value(), "meadow", 2, 1};
      // The save must come before the shift: it is cancelled at 150 ms with the lock still held,
      // and the shift is then the statement that waits out the 600 ms and lets the lock go.
      Status saved = co_await game->save_player_positions(std::span(&moved, 1));
      CO_ASSERT_TRUE(!saved);
      EXPECT_EQ(saved.error().chain(),
                "persist player movement: canceling statement due to statement timeout (SQLSTATE 57014)");
      Status shifted = co_await game->shift_zone_tile_positions(test::sample_zone(4, 2), {1, 0});
      EXPECT_TRUE(shifted) << shifted.error().chain();
    }
    // Alice was at (1, 1) and the shift adds (1, 0). Had the cancelled save been stored, she would
    // have ended at (3, 1).
    EXPECT_EQ(s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE player_id = '" +
                       std::string(kAlice) + "'"),
              "2,1");
  }());
}

}  // namespace
}  // namespace kestrove::server::database
