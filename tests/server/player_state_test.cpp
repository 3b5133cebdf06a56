// The player's sheet: how a character becomes a PlayerStateSnapshot, the sheet of a registered
// player, and whether a player session is still the current one.

#include <gtest/gtest.h>

#include "server/world_fixture.hpp"

namespace kestrove::server::simulation {
namespace {

using database::PersistedCharacter;
using database::PersistedEquipment;
using database::PersistedInventoryItem;
using database::PersistedStat;
using protocol::PlayerStateSnapshot;
using test::CharacterRows;
using test::WorldRun;

// Checks the player's sheet first as a plain conversion and then in a running world. The
// conversion takes characters built in memory and needs no database. The world tests store a
// character as rows, join it and ask the simulation for its sheet by player id. Session checks go
// with the joins, since a second join replaces the session that the first one returned.
constexpr const char* kAlice = "21111111-1111-4111-8111-111111111111";

// Only the three lists vary between cases. The id and the name are fixed, so each expected sheet
// starts with "Alice"; the zone has no place in the sheet.
PersistedCharacter character(std::vector<PersistedStat> stats, std::vector<PersistedInventoryItem> inventory,
                             std::vector<PersistedEquipment> equipment) {
  PersistedCharacter c;
  c.player_id = *Uuid::parse(kAlice);
  c.display_name = "Alice";
  c.zone_id = "meadow";
  c.stats = std::move(stats);
  c.inventory = std::move(inventory);
  c.equipment = std::move(equipment);
  return c;
}

TEST(PlayerStateFrom, MapsEveryRowInTheCharactersOrderOrFailsOnTheFirstUnknownItem) {
  const game_content::GameContent content = test::gameplay_content();
  struct Case {
    const char* name;
    PersistedCharacter character;
    std::optional<PlayerStateSnapshot> sheet;  // none: the build fails with `error`
    std::string error;
  };
  // Unknown names are treated in two ways: a stat falls back to its identifier, as "luck" does,
  // while an unknown item fails the whole build. Item rows gain a display name and change their
  // field order: {"herb", 3, 7} becomes {3, "herb", "Marsh herb", 7}. The 8 is the capacity from
  // the content, so it stays the same when nothing is carried. Quotes inside an item's identifier
  // come out escaped in the message.
  const std::vector<Case> cases = {
      {"a stat the content does not name shows its identifier",
       character({{"strength", 7}, {"luck", -2}}, {}, {}),
       PlayerStateSnapshot{"Alice", 8, {{"strength", "Strength", 7}, {"luck", "luck", -2}}, {}, {}},
       ""},
      {"nothing carried: empty lists and the content's capacity", character({}, {}, {}),
       PlayerStateSnapshot{"Alice", 8, {}, {}, {}}, ""},
      {"rows keep the character's order, not a sorted one",
       character({{"strength", 1}, {"exploration", 5}}, {{"herb", 3, 7}, {"iron_sword", 0, 1}},
                 {{"main_hand", "old_blade"}, {"head", "leather_cap"}}),
       PlayerStateSnapshot{"Alice",
                           8,
                           {{"strength", "Strength", 1}, {"exploration", "Exploration", 5}},
                           {{3, "herb", "Marsh herb", 7}, {0, "iron_sword", "Iron sword", 1}},
                           {{"main_hand", "old_blade", "Old blade"}, {"head", "leather_cap", "Leather cap"}}},
       ""},
      {"an inventory item the content lost", character({}, {{"stone", 0, 1}, {"old \"relic\"", 1, 1}}, {}),
       std::nullopt, "unknown inventory item \"old \\\"relic\\\"\""},
      {"a worn item the content lost", character({}, {{"stone", 0, 1}}, {{"head", "ghost_hat"}}), std::nullopt,
       "unknown equipped item \"ghost_hat\""},
      {"both lost: the inventory is checked first", character({}, {{"ghost_coin", 2, 1}}, {{"head", "ghost_hat"}}),
       std::nullopt, "unknown inventory item \"ghost_coin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = WorldSimulation::player_state_from(content, c.character);
    if (c.sheet) {
      ASSERT_TRUE(sheet) << sheet.error().chain();
      EXPECT_EQ(*sheet, *c.sheet);
    } else {
      ASSERT_FALSE(sheet);
      // Compares the complete error text, so a phrase wrapped around it would fail the case.
      EXPECT_EQ(sheet.error().chain(), c.error);
    }
  }
}

TEST(PlayerState, ARegisteredPlayerGetsItsSheetAndATakeoverEndsTheOlderSession) {
  KS_REQUIRE_DATABASE(db);
  // Only strength is stored, which leaves exploration for the world to add. Inventory entries here
  // put the number before the item, unlike the persisted rows above.
  CharacterRows alice{kAlice, "Alice", 1, 1, {{"strength", 9}}, {{2, "herb", 4}}, {{"head", "leather_cap"}}};
  test::run_world(db, {alice}, [](WorldRun& w) -> runtime::Task<void> {
    const Uuid id = *Uuid::parse(kAlice);
    // Not in the world: no sheet, no current session.
    auto before = co_await w.sim.player_state(id);
    // Two layers are checked: the call itself must succeed, and the optional inside it is empty.
    // An absent player is therefore not an error.
    CO_ASSERT_OK(before);
    EXPECT_FALSE(before->has_value());
    EXPECT_FALSE(co_await w.sim.player_session_is_current(id, random_uuid_v4()));

    // Both joins use this same account session, so the second is a takeover by the same account.
    const database::AccountSession account{random_uuid_v4(), 0};
    auto first = co_await w.join(kAlice, account);
    CO_ASSERT_OK(first);
    auto sheet = co_await w.sim.player_state(id);
    CO_ASSERT_OK(sheet);
    CO_ASSERT_TRUE(sheet->has_value());
    // The content's missing stat was added at its starting value when the world started.
    const PlayerStateSnapshot expected{"Alice",
                                       8,
                                       {{"exploration", "Exploration", 0}, {"strength", "Strength", 9}},
                                       {{2, "herb", "Marsh herb", 4}},
                                       {{"head", "leather_cap", "Leather cap"}}};
    EXPECT_EQ(**sheet, expected);
    const bool first_current = co_await w.sim.player_session_is_current(id, first->session_id);
    EXPECT_TRUE(first_current);
    // Being in the world is not enough: a session id that was never handed out is refused even for
    // a joined player.
    const bool stranger_current = co_await w.sim.player_session_is_current(id, random_uuid_v4());
    EXPECT_FALSE(stranger_current);

    auto second = co_await w.join(kAlice, account);
    CO_ASSERT_OK(second);
    EXPECT_NE(second->session_id, first->session_id);
    // Both ids are asked about after the second join, which shows that the older one ended and the
    // newer one took its place.
    const bool old_current = co_await w.sim.player_session_is_current(id, first->session_id);
    const bool new_current = co_await w.sim.player_session_is_current(id, second->session_id);
    EXPECT_FALSE(old_current);
    EXPECT_TRUE(new_current);
    auto after = co_await w.sim.player_state(id);
    CO_ASSERT_OK(after);
    CO_ASSERT_TRUE(after->has_value());
    // The takeover left the sheet as it was, including the stat added at the start.
    EXPECT_EQ(**after, expected);
  });
}

TEST(PlayerState, ASheetThatCannotBeBuiltIsAnError) {
  KS_REQUIRE_DATABASE(db);
  // No stats or items are given, so the hat added later is the one thing that can fail the build.
  CharacterRows alice{kAlice, "Alice"};
  test::run_world(db, {alice}, [](WorldRun& w) -> runtime::Task<void> {
    auto joined = co_await w.join(kAlice);
    CO_ASSERT_OK(joined);
    {
      // An item the content no longer knows (the join would have refused it as stored).
      auto world = co_await w.sim.inner().world.lock();
      // Changes the live character in memory, not its stored rows. `at` throws for a missing
      // player where `[]` would quietly create one. The lock guard ends with this block, before
      // the sheet is asked for.
      world->players.at(joined->player_id).character.equipment.push_back({"head", "ghost_hat"});
    }
    auto sheet = co_await w.sim.player_state(joined->player_id);
    CO_ASSERT_TRUE(!sheet);
    // The same text as the direct conversion gives for a worn item the content lost: the
    // simulation adds no phrase of its own.
    EXPECT_EQ(sheet.error().chain(), "unknown equipped item \"ghost_hat\"");
  });
}

}  // namespace
}  // namespace kestrove::server::simulation
