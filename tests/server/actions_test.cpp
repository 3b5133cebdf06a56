// Game actions through the dispatch, against a running world on a real database: a path to walk,
// a look at an entity, the best item worn (with the stored rows deciding when they and the world
// disagree), and the sheet on request.

#include <gtest/gtest.h>

#include "server/session/requests.hpp"
#include "server/world_fixture.hpp"

namespace kestrove::server::simulation {
namespace {

using database::PersistedCharacter;
using protocol::GameAction;
using test::CharacterRows;
using test::WorldRun;

// The ids are kept as text because they are used both to join a character and inside SQL strings.
// kDrop is parsed with Uuid::parse where a Uuid is needed.
constexpr const char* kAlice = "31111111-1111-4111-8111-111111111111";
constexpr const char* kBob = "32222222-2222-4222-8222-222222222222";
constexpr const char* kCarol = "33333333-3333-4333-8333-333333333333";
constexpr const char* kDrop = "3dddddd0-0000-4000-8000-000000000001";

// Messages are compared whole, so a change of wording in the server has to be made here too. The
// first one answers two situations below: nothing wearable from the start, and nothing left after
// the only wearable item was put on.
constexpr std::string_view kNothingToEquip = "There is no unequipped item to equip.";
constexpr std::string_view kEquipped = "Equipped the available item.";
constexpr std::string_view kUnreachable = "That tile cannot be reached.";

// Player and session are separate arguments so that a test can pair a real player with a session
// id that was never issued. The action is held by reference, not copied into this coroutine, so
// the caller must keep it alive until the await ends; the callers here hold it in a named local.
runtime::Task<Result<ActionOutcome>> act(WorldRun& w, Uuid player, Uuid session, const GameAction& action) {
  co_return co_await server::process_action(w.sim, player, session, action);
}
// Without `session` the move runs under the player's own session from the join; a value given here
// replaces it, which is how the stale-session cases are made.
runtime::Task<Result<ActionOutcome>> move_to(WorldRun& w, const JoinedPlayer& p, TilePosition to,
                                             std::optional<Uuid> session = {}) {
  const GameAction action = GameAction::MoveTo{to};
  co_return co_await act(w, p.player_id, session.value_or(p.session_id), action);
}
runtime::Task<Result<ActionOutcome>> equip(WorldRun& w, const JoinedPlayer& p, std::optional<Uuid> session = {}) {
  const GameAction action = GameAction::EquipBestAvailable{};
  co_return co_await act(w, p.player_id, session.value_or(p.session_id), action);
}

// A copy of the walking state, so that the expectations can be checked after the world's lock is
// gone.
struct Walk {
  std::vector<TilePosition> path;
  std::uint16_t step_ticks = 0;
  TilePosition tile;
};
// The lock is a local of this coroutine and the result is built by value, so nothing returned here
// refers to the live world. The player has to be in the world already.
runtime::Task<Walk> walk_of(WorldRun& w, Uuid player) {
  auto world = co_await w.sim.inner().world.lock();
  const ActivePlayer& p = world->players.at(player);
  co_return Walk{{p.path.begin(), p.path.end()}, p.step_ticks, {p.character.tile_x, p.character.tile_y}};
}

// One player goes through the cases in turn, and each phase builds on the walk left by the one
// before: stop, go to (6, 6), turn to (1, 6), then refusals that must leave that last walk alone.
// Reordering the phases changes what the later ones prove.
TEST(MoveTo, SetsThePathOfTheZoneAndStartsTheStepCountAgain) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1}}, [](WorldRun& w) -> runtime::Task<void> {
    auto alice = co_await w.join(kAlice);
    CO_ASSERT_OK(alice);
    const zone::ZoneDefinition zone = test::gameplay_zone();

    {
      // Half-way through a step of an older walk.
      auto world = co_await w.sim.inner().world.lock();
      // Both fields are given values that differ from the expected result, so the empty path and
      // the zero count checked below can only come from the move. The enclosing scope ends the
      // lock before the move is sent to the same world.
      ActivePlayer& p = world->players.at(alice->player_id);
      p.path = {{2, 2}, {3, 3}};
      p.step_ticks = 3;
    }
    // Its own tile: it stops where it stands.
    auto stop = co_await move_to(w, *alice, {1, 1});
    CO_ASSERT_OK(stop);
    EXPECT_TRUE(stop->accepted);
    EXPECT_EQ(stop->message, "Movement path accepted.");
    // A move is answered with a message alone; the sheet is left out even on success.
    EXPECT_FALSE(stop->player_state.has_value());
    Walk walk = co_await walk_of(w, alice->player_id);
    // A route from a tile to itself has no steps, so the accepted answer goes with an empty path,
    // not with a path holding (1, 1).
    EXPECT_TRUE(walk.path.empty());
    EXPECT_EQ(walk.step_ticks, 0u);
    EXPECT_EQ(walk.tile, (TilePosition{1, 1}));

    auto go = co_await move_to(w, *alice, {6, 6});
    CO_ASSERT_OK(go);
    EXPECT_TRUE(go->accepted);
    walk = co_await walk_of(w, alice->player_id);
    // The route is compared with the zone's own path finding instead of a list written out here,
    // so the test does not fix which of several routes is taken. The next check does fix that the
    // destination is the last step of the path.
    EXPECT_EQ(walk.path, *zone.find_path({1, 1}, {6, 6}));
    EXPECT_EQ(walk.path.back(), (TilePosition{6, 6}));

    {
      auto world = co_await w.sim.inner().world.lock();
      // Only the count is changed; the path to (6, 6) stays in place. With 3 written here, the
      // zero seen after the turn shows that the new move reset it.
      world->players.at(alice->player_id).step_ticks = 3;
    }
    // A new destination replaces the rest of the walk; the step count starts again; the tile is
    // the tick's to change.
    auto turn = co_await move_to(w, *alice, {1, 6});
    CO_ASSERT_OK(turn);
    EXPECT_TRUE(turn->accepted);
    walk = co_await walk_of(w, alice->player_id);
    // The route starts at (1, 1), where the player still stands, and not at any step of the older
    // path. The vector also serves the refusals below as the walk that must survive them.
    const std::vector<TilePosition> expected = *zone.find_path({1, 1}, {1, 6});
    EXPECT_EQ(walk.path, expected);
    EXPECT_EQ(walk.step_ticks, 0u);
    EXPECT_EQ(walk.tile, (TilePosition{1, 1}));

    // `stale_session` makes the loop send an unknown session id instead of the player's own.
    struct Refusal {
      const char* name;
      TilePosition to;
      bool stale_session;
    };
    // Each row has one reason to be refused. The last uses (2, 2), the same tile the older walk
    // began with, so that the session is what decides. The coordinate 4294967295 is the largest
    // 32-bit unsigned value: adding one to it in 32 bits gives 0, which would look like a tile
    // inside the zone.
    const Refusal refusals[] = {
        {"a blocked tile", {8, 8}, false},
        {"a tile walled off from the player", {0, 9}, false},
        {"just outside the zone", {10, 0}, false},
        {"far outside the zone", {4294967295u, 4294967295u}, false},
        {"a superseded session", {2, 2}, true},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      // A random id stands for the superseded session, since the server has to find only that it
      // is not the player's current one. With nullopt, move_to falls back to the real session.
      auto refused = co_await move_to(w, *alice, r.to, r.stale_session ? std::optional(random_uuid_v4()) : std::nullopt);
      CO_ASSERT_OK(refused);
      EXPECT_FALSE(refused->accepted);
      // All the refusals share this text, so the message does not tell the causes apart; the
      // traced case name does when a check fails.
      EXPECT_EQ(refused->message, kUnreachable);
      EXPECT_FALSE(refused->player_state.has_value());
      // The walk set before is untouched.
      walk = co_await walk_of(w, alice->player_id);
      EXPECT_EQ(walk.path, expected);
    }

    // A player who is not in the world cannot be routed either.
    const GameAction somewhere = GameAction::MoveTo{{2, 2}};
    // Neither id is known to the world, and the answer is still an ordinary refusal inside a
    // successful Result, not an error.
    auto nobody = co_await act(w, random_uuid_v4(), random_uuid_v4(), somewhere);
    CO_ASSERT_OK(nobody);
    EXPECT_FALSE(nobody->accepted);
    EXPECT_EQ(nobody->message, kUnreachable);
  });
}

TEST(Examine, AnswersByWhatTheEntityIsAndIgnoresTheSession) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1}, {kBob, "Bob", 3, 3}}, [](WorldRun& w) -> runtime::Task<void> {
    auto alice = co_await w.join(kAlice);
    CO_ASSERT_OK(alice);
    auto bob = co_await w.join(kBob);
    CO_ASSERT_OK(bob);
    // The ids are made before the locked block because the table of cases needs them afterwards.
    const Uuid ghost = random_uuid_v4();
    const Uuid ghost_drop = random_uuid_v4();
    {
      auto world = co_await w.sim.inner().world.lock();
      const Uuid drop = *Uuid::parse(kDrop);
      // The entry goes straight into the world's map, without a database row. Its key and the id
      // inside the record are the same value. The expected answer for it is the herb's
      // description, so the text is found through the item id.
      world->ground_drops.emplace(drop, database::PersistedGroundDrop{drop, "herb", 2, "meadow", 4, 1});
      // Entities whose definitions the content does not have.
      world->npcs.emplace(ghost, database::PersistedNpc{ghost, "ghost", "meadow", 4, 4, 1});
      world->ground_drops.emplace(ghost_drop, database::PersistedGroundDrop{ghost_drop, "ghost_coin", 1, "meadow", 4, 2});
    }
    struct Case {
      const char* name;
      Uuid actor;
      Uuid entity;
      bool accepted;
      std::string message;
    };
    // The first row asks about an NPC that does exist, so its refusal can only concern the actor.
    // Alice and Bob are both players, so the row for oneself shows that the actor's own id is told
    // apart from other players. The two ghosts are present in the world yet get the same answer as
    // an id that matches nothing.
    const std::vector<Case> cases = {
        {"someone not in the world", random_uuid_v4(), test::ferryman_id(), false, "Player is not in the active world."},
        {"oneself", alice->player_id, alice->player_id, true, "That's you."},
        {"another player", alice->player_id, bob->player_id, true, "A fellow wanderer of the bog."},
        {"an NPC", alice->player_id, test::ferryman_id(), true, "He watches the water."},
        {"a world object", alice->player_id, test::supply_cache_id(), true, "A crate lashed shut."},
        {"a ground drop", alice->player_id, *Uuid::parse(kDrop), true, "Bitter leaves from the bog."},
        {"nothing at all", alice->player_id, random_uuid_v4(), false, "There is nothing there to examine."},
        {"an NPC the content lost", alice->player_id, ghost, false, "There is nothing there to examine."},
        {"a drop the content lost", alice->player_id, ghost_drop, false, "There is nothing there to examine."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const GameAction action = GameAction::Examine{c.entity};
      // A session id that was never registered: looking is not bound to the session.
      auto outcome = co_await act(w, c.actor, random_uuid_v4(), action);
      CO_ASSERT_OK(outcome);
      EXPECT_EQ(outcome->accepted, c.accepted);
      EXPECT_EQ(outcome->message, c.message);
      EXPECT_FALSE(outcome->player_state.has_value());
    }
  });
}

// The stored rows are given a sword that the world does not hold. If the action went to the
// database it would find that sword, so the sword still lying in slot 5 with nothing worn shows
// that the decision was made from the world alone.
TEST(EquipBestAvailable, NothingWearableInTheWorldStartsNoTransaction) {
  KS_REQUIRE_DATABASE(db);
  const std::vector<CharacterRows> characters = {
      {kAlice, "Alice"},                                                        // nothing carried
      {kBob, "Bob", 1, 1, {}, {{0, "stone", 1}, {1, "herb", 5}}},               // nothing to wear
      {kCarol, "Carol", 1, 1, {}, {{0, "stone", 1}}},                           // gets an unknown item below
  };
  test::run_world(db, characters, [](WorldRun& w) -> runtime::Task<void> {
    for (const char* id : {kAlice, kBob, kCarol}) {
      SCOPED_TRACE(id);
      auto joined = co_await w.join(id);
      CO_ASSERT_OK(joined);
      // Wrapping one side in a string_view makes this compare the characters, not the two
      // pointers.
      if (std::string_view(id) == kCarol) {
        auto world = co_await w.sim.inner().world.lock();
        // The world's record lists item, slot, quantity, while the rows given to run_world list
        // slot, item, quantity. This is an unknown item in slot 2, and it must be passed over as
        // not wearable instead of causing an error.
        world->players.at(joined->player_id).character.inventory.push_back({"ghost_blade", 2, 1});
      }
      // Taken after Carol's extra item is added, so the comparison at the end covers that item as
      // well.
      auto before = co_await w.in_world(joined->player_id);
      // A sword the world does not know of: a transaction would find and equip it.
      w.db.session().exec(fmt::format(
          "INSERT INTO player_inventory (player_id, slot, item_id, quantity) VALUES ('{}', 5, 'bronze_sword', 1)", id));
      auto outcome = co_await equip(w, *joined);
      CO_ASSERT_OK(outcome);
      EXPECT_FALSE(outcome->accepted);
      EXPECT_EQ(outcome->message, kNothingToEquip);
      EXPECT_FALSE(outcome->player_state.has_value());
      EXPECT_EQ(w.db.session().scalar(fmt::format(
                    "SELECT item_id FROM player_inventory WHERE player_id = '{}' AND slot = 5", id)),
                "bronze_sword");
      // The scalar comes back as text, hence "0" in quotes.
      EXPECT_EQ(w.db.session().scalar(fmt::format("SELECT count(*) FROM player_equipment WHERE player_id = '{}'", id)),
                "0");
      auto after = co_await w.in_world(joined->player_id);
      // Neither side took anything from the other: the inserted sword must not have reached the
      // world either.
      EXPECT_EQ(after, before);
    }
  });
}

// Slot 0 holds a stone, which cannot be worn, so slot 3 is the lowest that counts, and the iron
// sword there is chosen over the bronze one in slot 7. It goes to the main hand, and the old blade
// that was there moves into slot 3. The cap on the head is not involved and must stay.
TEST(EquipBestAvailable, TheLowestWearableSlotIsWornAndTheWornItemTakesItsSlot) {
  KS_REQUIRE_DATABASE(db);
  CharacterRows alice{kAlice,
                      "Alice",
                      1,
                      1,
                      {},
                      {{0, "stone", 1}, {3, "iron_sword", 1}, {7, "bronze_sword", 1}},
                      {{"head", "leather_cap"}, {"main_hand", "old_blade"}}};
  test::run_world(db, {alice}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    // The subscription is made before the action, so that a snapshot published while it runs is
    // seen as a change at the end of the test.
    auto snapshots = w.sim.subscribe_snapshots();
    auto outcome = co_await equip(w, *joined);
    CO_ASSERT_OK(outcome);
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->message, kEquipped);
    CO_ASSERT_TRUE(outcome->player_state.has_value());
    // The sheet carries the display name from the content next to each item id, and slot numbers
    // keep their gaps: 0, 3 and 7 are not renumbered.
    const std::vector<protocol::InventorySlotSnapshot> inventory = {
        {0, "stone", "Smooth stone", 1}, {3, "old_blade", "Old blade", 1}, {7, "bronze_sword", "Bronze sword", 1}};
    const std::vector<protocol::EquipmentSlotSnapshot> equipment = {{"head", "leather_cap", "Leather cap"},
                                                                    {"main_hand", "iron_sword", "Iron sword"}};
    EXPECT_EQ(outcome->player_state->inventory, inventory);
    EXPECT_EQ(outcome->player_state->equipment, equipment);
    auto stored = co_await w.stored(joined->player_id);
    CO_ASSERT_OK(stored);
    auto held = co_await w.in_world(joined->player_id);
    // `held` is optional, and an empty one never equals a value, so this also shows that the
    // player is still in the world. Equality means the memory and the committed rows agree after
    // the swap.
    EXPECT_EQ(held, *stored);
    EXPECT_TRUE(snapshots.has_changed());
  });
}

TEST(EquipBestAvailable, OneWearableItemIsWornOnceThenThereIsNothingLeft) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1, {}, {{3, "iron_sword", 1}}}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    // A superseded session changes nothing.
    auto stale = co_await equip(w, *joined, random_uuid_v4());
    CO_ASSERT_OK(stale);
    EXPECT_FALSE(stale->accepted);
    // Equipping names the superseded session as the cause, unlike a move, which gives its general
    // refusal for it.
    EXPECT_EQ(stale->message, "This game session has been superseded.");

    auto first = co_await equip(w, *joined);
    CO_ASSERT_OK(first);
    EXPECT_TRUE(first->accepted);
    EXPECT_EQ(first->message, kEquipped);
    // The sword is now worn and the bag is empty, so the same request finds nothing wearable; the
    // worn item does not count.
    auto second = co_await equip(w, *joined);
    CO_ASSERT_OK(second);
    EXPECT_FALSE(second->accepted);
    EXPECT_EQ(second->message, kNothingToEquip);
    EXPECT_FALSE(second->player_state.has_value());
    auto stored = co_await w.stored(joined->player_id);
    CO_ASSERT_OK(stored);
    // The main hand was empty, so no item came back to take slot 3, and its row is gone instead of
    // being left with a quantity of zero.
    EXPECT_TRUE(stored->inventory.empty());
    EXPECT_EQ(stored->equipment, (std::vector<database::PersistedEquipment>{{"main_hand", "iron_sword"}}));
    auto held = co_await w.in_world(joined->player_id);
    EXPECT_EQ(held, *stored);
  });
}

// Two swords in one slot break the rule that a wearable item has a quantity of one. Wearing one of
// them would leave the other in the slot that a replaced item needs.
TEST(EquipBestAvailable, AWearableStackIsAnErrorAndChangesNothing) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1, {}, {{3, "iron_sword", 2}}}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    auto before = co_await w.in_world(joined->player_id);
    auto outcome = co_await equip(w, *joined);
    // The Result itself fails here, unlike the refusals in the other tests, which are successful
    // Results with `accepted` false. There is therefore no outcome to read, only an error.
    CO_ASSERT_TRUE(!outcome);
    EXPECT_EQ(outcome.error().chain(), "equippable inventory item quantity must be one");
    auto stored = co_await w.stored(joined->player_id);
    CO_ASSERT_OK(stored);
    // The fields are item, slot, quantity: the stack of 2 is still in slot 3, the same as before
    // the request.
    EXPECT_EQ(stored->inventory, (std::vector<database::PersistedInventoryItem>{{"iron_sword", 3, 2}}));
    EXPECT_TRUE(stored->equipment.empty());
    auto after = co_await w.in_world(joined->player_id);
    EXPECT_EQ(after, before);
  });
}

// The rows are changed behind the world's back, so the item the rows would equip, and the item
// the rows say is worn, differ from what the world holds. The world must apply what the
// transaction did, and then hold exactly what is stored.
TEST(EquipBestAvailable, AfterADivergenceTheWorldFollowsTheStoredRows) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(
      db, {{kAlice, "Alice", 1, 1, {}, {{3, "stone", 1}, {7, "iron_sword", 1}}}}, [](WorldRun& w) -> runtime::Task<void> {
        auto joined = co_await w.join(kAlice);
        CO_ASSERT_OK(joined);
        // In the world: a stone in slot 3, the iron sword in slot 7, nothing worn. Stored: a
        // bronze sword in slot 3 and an old blade in the main hand.
        w.db.session().exec(fmt::format(
            "UPDATE player_inventory SET item_id = 'bronze_sword' WHERE player_id = '{0}' AND slot = 3;"
            "INSERT INTO player_equipment (player_id, equipment_slot, item_id) VALUES ('{0}', 'main_hand', 'old_blade')",
            kAlice));
        // The world has the iron sword in slot 7, so the request is not turned away early. The
        // transaction then reads the rows, where slot 3 is the lowest wearable one, and equips the
        // bronze sword. Had the world applied its own choice, it would now hold the iron sword in
        // the main hand and disagree with the database.
        auto outcome = co_await equip(w, *joined);
        CO_ASSERT_OK(outcome);
        EXPECT_TRUE(outcome->accepted);
        auto stored = co_await w.stored(joined->player_id);
        CO_ASSERT_OK(stored);
        // The stored old blade took slot 3 from the bronze sword, and the iron sword stayed in
        // slot 7. The stone, which only the world knew of, is gone from both.
        EXPECT_EQ(stored->inventory,
                  (std::vector<database::PersistedInventoryItem>{{"old_blade", 3, 1}, {"iron_sword", 7, 1}}));
        EXPECT_EQ(stored->equipment, (std::vector<database::PersistedEquipment>{{"main_hand", "bronze_sword"}}));
        auto held = co_await w.in_world(joined->player_id);
        EXPECT_EQ(held, *stored);
        auto sheet = WorldSimulation::player_state_from(w.sim.content(), *stored);
        CO_ASSERT_OK(sheet);
        // The sheet sent to the player is compared with one built from the stored rows, so the
        // player is also shown the result of the transaction and not the world's earlier view.
        EXPECT_EQ(outcome->player_state, *sheet);
      });
}

TEST(RequestPlayerState, TheSheetOfAPlayerInTheWorldAndNoneOtherwise) {
  KS_REQUIRE_DATABASE(db);
  test::run_world(db, {{kAlice, "Alice", 1, 1, {{"strength", 4}}, {{1, "herb", 6}}}}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    const GameAction action = GameAction::RequestPlayerState{};
    auto absent = co_await act(w, random_uuid_v4(), random_uuid_v4(), action);
    CO_ASSERT_OK(absent);
    EXPECT_FALSE(absent->accepted);
    // The text is the same whether or not there is a sheet, so a caller has to look at `accepted`
    // or `player_state` to tell the two apart.
    EXPECT_EQ(absent->message, "Current character state.");
    EXPECT_FALSE(absent->player_state.has_value());

    auto present = co_await act(w, joined->player_id, joined->session_id, action);
    CO_ASSERT_OK(present);
    EXPECT_TRUE(present->accepted);
    EXPECT_EQ(present->message, "Current character state.");
    auto held = co_await w.in_world(joined->player_id);
    CO_ASSERT_TRUE(held.has_value());
    // The expected sheet is built from the world's record with the server's own conversion, which
    // shows that the answer matches that record.
    auto sheet = WorldSimulation::player_state_from(w.sim.content(), *held);
    CO_ASSERT_OK(sheet);
    EXPECT_EQ(present->player_state, *sheet);
    // Written out by hand because the comparison above uses the same conversion on its expected
    // side and could not notice a wrong name or slot in it.
    EXPECT_EQ(sheet->inventory, (std::vector<protocol::InventorySlotSnapshot>{{1, "herb", "Marsh herb", 6}}));
  });
}

}  // namespace
}  // namespace kestrove::server::simulation
