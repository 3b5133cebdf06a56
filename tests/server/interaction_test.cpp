// Interaction with the entity next to the player, against a running world on a real database:
// the NPC's line, a world object opened once with its loot on the ground, a ground drop picked
// up into the backpack, and what stays as it was when any of them is refused or fails.

#include <gtest/gtest.h>

#include <set>

#include "server/session/requests.hpp"
#include "server/world_fixture.hpp"

namespace kestrove::server::simulation {
namespace {

using database::PersistedGroundDrop;
using database::PersistedInventoryItem;
using protocol::GameAction;
using test::CharacterRows;
using test::WorldRun;

// Drives process_action directly on a running simulation and compares the places where an
// interaction shows up: the world in memory, the database rows and the published snapshots. The
// helpers touch the world under its lock and give the lock up on return, because the interaction
// needs the world next. Several tests make the world and the rows disagree on purpose, by writing
// to one of them alone, so that the outcome shows which of the two decided. A refusal is a
// successful result with accepted false and a text, while an error result stands for an
// interaction that failed as a whole.
constexpr const char* kAlice = "41111111-1111-4111-8111-111111111111";
constexpr const char* kBob = "42222222-2222-4222-8222-222222222222";
constexpr const char* kCarol = "43333333-3333-4333-8333-333333333333";

constexpr std::string_view kAlreadyOpened = "The supply cache has already been opened.";
constexpr std::string_view kCannotPickUp = "Your inventory is full or someone picked that up.";

// Uses the player's current session unless another is given, which lets a test act as a connection
// that has been replaced.
runtime::Task<Result<ActionOutcome>> interact(WorldRun& w, const JoinedPlayer& p, Uuid entity,
                                              std::optional<Uuid> session = {}) {
  const GameAction action = GameAction::Interact{entity};
  co_return co_await server::process_action(w.sim, p.player_id, session.value_or(p.session_id), action);
}

// Sets the tile directly in the world, without walking there and without a database write of its
// own. The player must have joined, since the lookup expects an existing entry.
runtime::Task<void> place(WorldRun& w, const Uuid& player, TilePosition at) {
  auto world = co_await w.sim.inner().world.lock();
  auto& c = world->players.at(player).character;
  c.tile_x = at.tile_x;
  c.tile_y = at.tile_y;
}

// Returns a copy, so the caller can inspect it after the lock is gone.
runtime::Task<PersistedWorldObject> cache_in_world(WorldRun& w) {
  auto world = co_await w.sim.inner().world.lock();
  co_return world->world_objects.at(test::supply_cache_id());
}

runtime::Task<std::size_t> drops_in_world(WorldRun& w) {
  auto world = co_await w.sim.inner().world.lock();
  co_return world->ground_drops.size();
}

std::string stored_cache_open(WorldRun& w) {
  return w.db.session().scalar(
      fmt::format("SELECT is_open FROM world_object_instances WHERE entity_id = '{}'", test::supply_cache_id().to_string()));
}
std::string stored_stat(WorldRun& w, const char* player, const char* stat) {
  return w.db.session().scalar(
      fmt::format("SELECT value FROM character_stats WHERE player_id = '{}' AND stat_id = '{}'", player, stat));
}
std::string stored_drop_count(WorldRun& w) { return w.db.session().scalar("SELECT count(*) FROM ground_drops"); }

// Gives null when the entity is not shown. The pointer leads into the snapshot's own list, so it
// is good for as long as that snapshot lives.
const protocol::EntitySnapshot* entity_in(const WorldSnapshot& snapshot, const Uuid& id) {
  for (const auto& e : snapshot.entities) {
    if (e.entity_id == id) return &e;
  }
  return nullptr;
}

TEST(Interact, AnNpcTalksWithinReachAndWhatCannotBeUsedIsRefusedWithItsText) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1}, {kBob, "Bob", 1, 2}}, [](WorldRun& w) -> runtime::Task<void> {
    auto alice = co_await w.join(kAlice);
    CO_ASSERT_OK(alice);
    auto bob = co_await w.join(kBob);
    CO_ASSERT_OK(bob);
    // The ferryman stands at (5, 5).
    struct Case {
      TilePosition at;
      bool reached;
    };
    // Reach is one tile on both axes, diagonals and the same tile included. From (6, 6) the
    // ferryman at (5, 5) is 1 away on X and Y and answers; from (7, 5) he is 2 away on X and does
    // not.
    const Case cases[] = {
        {{5, 5}, true},  {{6, 6}, true},  {{4, 4}, true},  {{4, 6}, true},  {{6, 5}, true},
        {{7, 5}, false}, {{5, 7}, false}, {{3, 3}, false}, {{7, 7}, false}, {{5, 3}, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.at.tile_x << "," << c.at.tile_y);
      co_await place(w, alice->player_id, c.at);
      auto outcome = co_await interact(w, *alice, test::ferryman_id());
      CO_ASSERT_OK(outcome);
      EXPECT_EQ(outcome->accepted, c.reached);
      EXPECT_EQ(outcome->message, c.reached ? "Mind the reeds, traveller." : "Move closer to interact.");
      EXPECT_FALSE(outcome->player_state.has_value());
    }

    // Back next to Bob at (1, 2), so the refusal that follows cannot be due to distance. A
    // player's id is answered like one that does not exist.
    co_await place(w, alice->player_id, {1, 1});
    struct Nothing {
      const char* name;
      Uuid entity;
    };
    const Nothing nothing[] = {{"a player standing next to it", bob->player_id}, {"a made-up entity", random_uuid_v4()}};
    for (const Nothing& n : nothing) {
      SCOPED_TRACE(n.name);
      auto outcome = co_await interact(w, *alice, n.entity);
      CO_ASSERT_OK(outcome);
      EXPECT_FALSE(outcome->accepted);
      EXPECT_EQ(outcome->message, "There is nothing here to interact with.");
    }
    // Entities next to her whose definitions the content does not have.
    const Uuid lost_npc = random_uuid_v4();
    const Uuid lost_object = random_uuid_v4();
    const Uuid lost_drop = random_uuid_v4();
    {
      // The inner block releases the world before interact is called. The three entities exist in
      // the world alone and lie within one tile of (1, 1), so distance is no obstacle and the
      // missing definition decides the text.
      auto world = co_await w.sim.inner().world.lock();
      world->npcs.emplace(lost_npc, database::PersistedNpc{lost_npc, "ghost", "meadow", 2, 1, 1});
      world->world_objects.emplace(lost_object, PersistedWorldObject{lost_object, "ghost_chest", "meadow", 2, 2, false});
      world->ground_drops.emplace(lost_drop, PersistedGroundDrop{lost_drop, "ghost_coin", 1, "meadow", 0, 0});
    }
    const Nothing lost[] = {{"That character is unavailable.", lost_npc},
                            {"That world object is unavailable.", lost_object},
                            {"That item is no longer available.", lost_drop}};
    for (const Nothing& n : lost) {
      SCOPED_TRACE(n.name);
      auto outcome = co_await interact(w, *alice, n.entity);
      CO_ASSERT_OK(outcome);
      EXPECT_FALSE(outcome->accepted);
      EXPECT_EQ(outcome->message, n.name);
    }
    EXPECT_EQ(stored_drop_count(w), "0");

    // Alice at (1, 1) is also too far from the ferryman at (5, 5), so this text shows that the
    // session is checked before the distance.
    auto stale = co_await interact(w, *alice, test::ferryman_id(), random_uuid_v4());
    CO_ASSERT_OK(stale);
    EXPECT_FALSE(stale->accepted);
    EXPECT_EQ(stale->message, "This game session has been superseded.");
  });
}

TEST(Interact, OpeningAnObjectDropsItsLootWhereItStandsAndRaisesTheStat) {
  KS_REQUIRE_DATABASE(db);
  // Exploration starts at 5 and opening the cache adds 10, hence the 15 expected in the reply, the
  // world and the row.
  CharacterRows alice{kAlice, "Alice", 2, 5, {{"exploration", 5}}};
  test::run_world(db, {alice}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    // The cache has moved from (2, 6), as a resize would move it, in the world and its row.
    {
      auto world = co_await w.sim.inner().world.lock();
      // With the cache at (3, 6), Alice at (2, 5) is one tile away on both axes. Drops at X 3
      // instead of 2 show that the loot uses the object's present tile and not the one it started
      // from.
      world->world_objects.at(test::supply_cache_id()).tile_x = 3;
    }
    w.db.session().exec("UPDATE world_object_instances SET tile_x = 3");
    auto snapshots = w.sim.subscribe_snapshots();

    auto outcome = co_await interact(w, *joined, test::supply_cache_id());
    CO_ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->message, "You open the supply cache. Its contents spill onto the ground.");
    CO_ASSERT_TRUE(outcome->player_state.has_value());
    EXPECT_EQ(outcome->player_state->stats.at(0), (protocol::PlayerStatSnapshot{"exploration", "Exploration", 15}));
    EXPECT_TRUE(outcome->player_state->inventory.empty());  // loot goes to the ground, not the backpack

    std::vector<PersistedGroundDrop> drops;
    {
      auto world = co_await w.sim.inner().world.lock();
      EXPECT_TRUE(world->world_objects.at(test::supply_cache_id()).is_open);
      EXPECT_EQ(world->players.at(joined->player_id).character.stats.at(0).value, 15);
      for (const auto& [id, drop] : world->ground_drops) drops.push_back(drop);
    }
    CO_ASSERT_TRUE(drops.size() == 3u);
    // The set counts distinct ids, three for three drops, while the multiset compares the loot
    // without relying on the order in which the world holds it.
    std::set<Uuid> ids;
    std::multiset<std::pair<std::string, std::uint16_t>> loot;
    for (const auto& d : drops) {
      ids.insert(d.entity_id);
      loot.insert({d.item_id, d.quantity});
      EXPECT_EQ(d.zone_id, "meadow");
      EXPECT_EQ(d.tile_x, 3u);
      EXPECT_EQ(d.tile_y, 6u);
      // Looks the row up by the id the drop has in the world, so both sides must use the same
      // identifier.
      EXPECT_EQ(w.db.session().scalar(fmt::format(
                    "SELECT concat_ws(',', item_id, quantity, zone_id, tile_x, tile_y) FROM ground_drops WHERE entity_id = '{}'",
                    d.entity_id.to_string())),
                fmt::format("{},{},meadow,3,6", d.item_id, d.quantity));
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(loot, (std::multiset<std::pair<std::string, std::uint16_t>>{{"herb", 3}, {"iron_sword", 1}, {"stone", 1}}));
    EXPECT_EQ(stored_drop_count(w), "3");
    EXPECT_EQ(stored_cache_open(w), "t");
    EXPECT_EQ(stored_stat(w, kAlice, "exploration"), "15");

    const SharedWorldSnapshot seen = snapshots.get();
    const auto* cache = entity_in(*seen, test::supply_cache_id());
    CO_ASSERT_TRUE(cache != nullptr);
    EXPECT_TRUE(cache->opened);
    for (const Uuid& id : ids) EXPECT_NE(entity_in(*seen, id), nullptr);

    // Once only.
    auto again = co_await interact(w, *joined, test::supply_cache_id());
    CO_ASSERT_OK(again);
    EXPECT_FALSE(again->accepted);
    EXPECT_EQ(again->message, kAlreadyOpened);
    EXPECT_EQ(stored_drop_count(w), "3");
    // A second reward would have made this 25.
    EXPECT_EQ(stored_stat(w, kAlice, "exploration"), "15");
  });
}

TEST(Interact, AnObjectOpenInTheWorldIsRefusedWithoutAskingTheDatabase) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 2, 5}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    {
      auto world = co_await w.sim.inner().world.lock();
      // Sets the flag in the world and leaves the row closed. Had the database decided, it would
      // have found the cache closed and could have opened it.
      world->world_objects.at(test::supply_cache_id()).is_open = true;
    }
    auto outcome = co_await interact(w, *joined, test::supply_cache_id());
    CO_ASSERT_OK(outcome);
    EXPECT_FALSE(outcome->accepted);
    EXPECT_EQ(outcome->message, kAlreadyOpened);
    EXPECT_FALSE(outcome->player_state.has_value());
    // Still closed as stored: no transaction ran.
    EXPECT_EQ(stored_cache_open(w), "f");
    EXPECT_EQ(stored_drop_count(w), "0");
    EXPECT_EQ(stored_stat(w, kAlice, "exploration"), "0");
  });
}

TEST(Interact, AnObjectOpenedOnlyInTheDatabaseIsRefusedAndThenShownOpen) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 2, 5}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    // The reverse of the test above: the row is open while the world still takes the cache for
    // closed, so the refusal has to come from the database.
    w.db.session().exec("UPDATE world_object_instances SET is_open = TRUE");
    auto snapshots = w.sim.subscribe_snapshots();
    auto outcome = co_await interact(w, *joined, test::supply_cache_id());
    CO_ASSERT_OK(outcome);
    EXPECT_FALSE(outcome->accepted);
    EXPECT_EQ(outcome->message, kAlreadyOpened);
    EXPECT_FALSE(outcome->player_state.has_value());
    PersistedWorldObject cache = co_await cache_in_world(w);
    EXPECT_TRUE(cache.is_open);
    // The subscription was made before the interaction, so this tells whether a newer snapshot has
    // come out since. The cache must appear open in it although the action was refused.
    EXPECT_TRUE(snapshots.has_changed());
    const auto* shown = entity_in(*snapshots.get(), test::supply_cache_id());
    CO_ASSERT_TRUE(shown != nullptr);
    EXPECT_TRUE(shown->opened);
    EXPECT_EQ(co_await drops_in_world(w), 0u);
    EXPECT_EQ(stored_drop_count(w), "0");
    auto held = co_await w.in_world(joined->player_id);
    CO_ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->stats.at(0).value, 0);
    EXPECT_EQ(stored_stat(w, kAlice, "exploration"), "0");
  });
}

// Without the reward stat, in the world or only in the rows, the opening fails as a whole.
TEST(Interact, AMissingRewardStatIsAnErrorAndTheObjectStaysClosed) {
  struct Case {
    const char* name;
    bool lost_before_join;  // false: the world still holds the stat, only the row is gone
    std::string error;
  };
  const Case cases[] = {
      {"missing in the world", true, "character is missing stat \"exploration\""},
      {"missing in the stored rows", false, "character is missing the rewarded stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the second case gets a db of its own and can insert the same
    // Alice again.
    KS_REQUIRE_DATABASE(db);
    test::run_world(db, {{kAlice, "Alice", 2, 5}}, [&c](WorldRun& w) -> runtime::Task<void> {
      const std::string forget = fmt::format(
          "DELETE FROM character_stats WHERE player_id = '{}' AND stat_id = 'exploration'", kAlice);
      // Joining brings the stored stats into the world. Deleting the row before that leaves both
      // copies without the stat; deleting it afterwards leaves the world's copy in place, so the
      // failure has to come from the rows.
      if (c.lost_before_join) w.db.session().exec(forget);
      auto joined = co_await w.join(kAlice);
      CO_ASSERT_OK(joined);
      if (!c.lost_before_join) w.db.session().exec(forget);
      auto outcome = co_await interact(w, *joined, test::supply_cache_id());
      // An error and not a refusal: the result holds no outcome at all, where a refusal would hold
      // one with accepted false.
      CO_ASSERT_TRUE(!outcome);
      EXPECT_EQ(outcome.error().chain(), c.error);
      PersistedWorldObject cache = co_await cache_in_world(w);
      EXPECT_FALSE(cache.is_open);
      EXPECT_EQ(co_await drops_in_world(w), 0u);
      EXPECT_EQ(stored_cache_open(w), "f");
      EXPECT_EQ(stored_drop_count(w), "0");
    });
  }
}

// The stored stat had moved on behind the world's back: the world takes the value stored.
TEST(Interact, OpeningLeavesTheWorldWithTheStoredStatValue) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 2, 5}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    // The world still holds 0 while the row says 40. The reward of 10 is added to the row, giving
    // 50; adding it to the world's copy would have given 10.
    w.db.session().exec("UPDATE character_stats SET value = 40 WHERE stat_id = 'exploration'");
    auto outcome = co_await interact(w, *joined, test::supply_cache_id());
    CO_ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->accepted);
    auto stored = co_await w.stored(joined->player_id);
    CO_ASSERT_OK(stored);
    EXPECT_EQ(stored->stats.at(0).value, 50);
    auto held = co_await w.in_world(joined->player_id);
    EXPECT_EQ(held, *stored);
  });
}

TEST(Pickup, TakesTheWholeDropOrNothing) {
  KS_REQUIRE_DATABASE(db);
  // The drops are inserted before run_world, so the tables have to exist already.
  test::migrate(db);
  // Alice's backpack is full, Bob's has room for one more herb only, Carol's tops up her stacks.
  CharacterRows alice{kAlice, "Alice", 1, 1};
  // A stack of herbs holds 10, so Bob's 9 leave room for 1, and stones fill the other seven of the
  // eight slots. The drop of 3 must therefore stay whole on the ground.
  CharacterRows bob{kBob, "Bob", 5, 1, {}, {{0, "herb", 9}}};
  for (int slot = 0; slot < 8; ++slot) alice.inventory.push_back({slot, "stone", 1});
  for (int slot = 1; slot < 8; ++slot) bob.inventory.push_back({slot, "stone", 1});
  // Taking 5 herbs fills slot 0 from 8 to 10 and slot 2 from 9 to 10, and the 2 left over go to
  // slot 3, the first free one.
  CharacterRows carol{kCarol, "Carol", 1, 4, {}, {{0, "herb", 8}, {1, "stone", 1}, {2, "herb", 9}}};
  const std::string drops[] = {"4d000000-0000-4000-8000-000000000001", "4d000000-0000-4000-8000-000000000002",
                               "4d000000-0000-4000-8000-000000000003", "4d000000-0000-4000-8000-000000000004",
                               "4d000000-0000-4000-8000-000000000005"};
  // The first drop lies next to Alice at (1, 1), the second next to Bob at (5, 1), and the third
  // and fifth next to Carol at (1, 4). The fourth is 3 tiles away from Carol on X, which is out of
  // reach.
  db.session().exec(fmt::format(
      "INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) VALUES "
      "('{}', 'herb', 3, 'meadow', 1, 2), ('{}', 'herb', 3, 'meadow', 5, 2), ('{}', 'herb', 5, 'meadow', 2, 4), "
      "('{}', 'herb', 1, 'meadow', 4, 4), ('{}', 'herb', 1, 'meadow', 1, 5)",
      drops[0], drops[1], drops[2], drops[3], drops[4]));
  test::run_world(db, {alice, bob, carol}, [&drops](WorldRun& w) -> runtime::Task<void> {
    const Uuid drop[] = {*Uuid::parse(drops[0]), *Uuid::parse(drops[1]), *Uuid::parse(drops[2]),
                         *Uuid::parse(drops[3]), *Uuid::parse(drops[4])};
    auto alice = co_await w.join(kAlice);
    CO_ASSERT_OK(alice);
    auto bob = co_await w.join(kBob);
    CO_ASSERT_OK(bob);
    auto carol = co_await w.join(kCarol);
    CO_ASSERT_OK(carol);
    // Taken by someone else as far as the rows know; the world still shows it.
    w.db.session().exec(fmt::format("DELETE FROM ground_drops WHERE entity_id = '{}'", drops[4]));

    struct Refusal {
      const char* name;
      const JoinedPlayer* player;
      Uuid drop;
      std::string message;
    };
    const Refusal refusals[] = {
        {"a full backpack", &*alice, drop[0], std::string(kCannotPickUp)},
        {"room for part of it", &*bob, drop[1], std::string(kCannotPickUp)},
        {"out of reach", &*carol, drop[3], "Move closer to pick that up."},
        {"already gone from the rows", &*carol, drop[4], std::string(kCannotPickUp)},
    };
    // None of the four refusals may change the player, so each round compares the character in the
    // world before and after, and then the stored backpack.
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      auto before = co_await w.in_world(r.player->player_id);
      auto outcome = co_await interact(w, *r.player, r.drop);
      CO_ASSERT_OK(outcome);
      EXPECT_FALSE(outcome->accepted);
      EXPECT_EQ(outcome->message, r.message);
      EXPECT_FALSE(outcome->player_state.has_value());
      auto after = co_await w.in_world(r.player->player_id);
      EXPECT_EQ(after, before);
      auto stored = co_await w.stored(r.player->player_id);
      CO_ASSERT_OK(stored);
      EXPECT_EQ(stored->inventory, before->inventory);
      auto world = co_await w.sim.inner().world.lock();
      // This holds for the drop whose row is gone as well: the failed pickup leaves it in the
      // world.
      EXPECT_TRUE(world->ground_drops.contains(r.drop));
    }
    // Five were inserted and the test deleted one itself, so the refusals removed none.
    EXPECT_EQ(stored_drop_count(w), "4");

    auto snapshots = w.sim.subscribe_snapshots();
    auto outcome = co_await interact(w, *carol, drop[2]);
    CO_ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->message, "Picked up Marsh herb.");
    // The fields here run item, slot, quantity, whereas the character rows above start with the
    // slot.
    const std::vector<PersistedInventoryItem> expected = {
        {"herb", 0, 10}, {"stone", 1, 1}, {"herb", 2, 10}, {"herb", 3, 2}};
    CO_ASSERT_TRUE(outcome->player_state.has_value());
    EXPECT_EQ(outcome->player_state->inventory,
              (std::vector<protocol::InventorySlotSnapshot>{{0, "herb", "Marsh herb", 10},
                                                            {1, "stone", "Smooth stone", 1},
                                                            {2, "herb", "Marsh herb", 10},
                                                            {3, "herb", "Marsh herb", 2}}));
    auto stored = co_await w.stored(carol->player_id);
    CO_ASSERT_OK(stored);
    EXPECT_EQ(stored->inventory, expected);
    auto held = co_await w.in_world(carol->player_id);
    EXPECT_EQ(held, *stored);
    EXPECT_EQ(w.db.session().scalar(fmt::format("SELECT count(*) FROM ground_drops WHERE entity_id = '{}'", drops[2])),
              "0");
    {
      auto world = co_await w.sim.inner().world.lock();
      EXPECT_FALSE(world->ground_drops.contains(drop[2]));
    }
    // The pickup has to reach the published snapshot too, or players would go on seeing the drop.
    EXPECT_EQ(entity_in(*snapshots.get(), drop[2]), nullptr);
  });
}

}  // namespace
}  // namespace kestrove::server::simulation
