// The world state: building it from stored rows, chat lines, character checks, resize support,
// the tick and the snapshot. Pure, no database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/simulation/versioned_zone.hpp"
#include "server/simulation/world_state.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::server::simulation {
namespace {

using database::PersistedEquipment;
using database::PersistedInventoryItem;
using database::PersistedStat;
using database::PersistedWorld;
using game_content::GameContent;

// Ids differ only in their last byte, so they sort by n. The snapshot test relies on that order.
Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// A 5 x 4 meadow with one pond tile at (2, 1).
zone::ZoneDefinition meadow() {
  auto z = test::sample_zone(5, 4);
  z.tile_types["water"] = zone::ZoneTileType{{0.1f, 0.2f, 0.5f, 1.0f}, false};
  z.tiles[1][2] = "water";
  return z;
}

// A capacity of 4 makes 0 to 3 the valid slots. The stone fits no equipment slot and the staff
// fits only main_hand, which gives the equipment checks both kinds of mismatch. Tests use "gold",
// "ogre" or "retired" for kinds that must stay unknown here.
GameContent content() {
  GameContent c;
  c.inventory_capacity = 4;
  c.stats = {{"health", "Health", 10}};
  game_content::ItemDefinition stone{"stone", "Stone", "", true, 10, std::nullopt};
  game_content::ItemDefinition staff{"staff", "Staff", "", false, 1, std::string("main_hand")};
  c.items = {stone, staff};
  c.npcs.push_back({"guard", "Guard", "", "meadow", {0, 0}, 30, ""});
  game_content::WorldObjectDefinition chest;
  chest.id = "chest";
  chest.display_name = "Chest";
  chest.zone_id = "meadow";
  c.objects.push_back(chest);
  return c;
}

// The player has no path and is placed in the map by the caller, under the same id(n) that is set
// here.
ActivePlayer player(std::uint8_t n, std::string name, std::uint32_t x, std::uint32_t y) {
  ActivePlayer p;
  p.character.player_id = id(n);
  p.character.display_name = std::move(name);
  p.character.zone_id = "meadow";
  p.character.tile_x = x;
  p.character.tile_y = y;
  return p;
}

TEST(WorldState, EmptyRowsGiveAnEmptyWorld) {
  // The content defines a guard and a chest, yet neither appears: from_persisted takes entities
  // from the stored rows alone and creates none from the definitions.
  auto w = WorldState::from_persisted({}, meadow(), content());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->players.empty() && w->npcs.empty() && w->world_objects.empty() && w->ground_drops.empty());
  EXPECT_EQ(w->tick, 0u);
  EXPECT_EQ(w->day_night_offset_ticks, 0u);
}

TEST(WorldState, RefusesTheFirstStoredRowThatDoesNotFit) {
  // These three rows all fit the 5 x 4 meadow, and the guard's health of 30 is exactly its
  // definition's maximum. They are the valid base that every case below changes.
  const database::PersistedNpc guard{id(1), "guard", "meadow", 1, 0, 30};
  const database::PersistedWorldObject chest{id(2), "chest", "meadow", 3, 3, false};
  const database::PersistedGroundDrop stone{id(3), "stone", 5, "meadow", 4, 0};
  struct Case {
    const char* name;
    PersistedWorld rows;
    const char* error;  // nullptr: accepted
  };
  // Each helper starts from fresh valid rows and changes one kind of row, so an error can only
  // come from that change.
  auto with_npc = [&](auto change) {
    PersistedWorld r{{guard}, {chest}, {stone}};
    change(r.npcs[0]);
    return r;
  };
  auto with_object = [&](auto change) {
    PersistedWorld r{{guard}, {chest}, {stone}};
    change(r.world_objects[0]);
    return r;
  };
  auto with_drop = [&](auto change) {
    PersistedWorld r{{guard}, {chest}, {stone}};
    change(r.ground_drops[0]);
    return r;
  };
  // Column 9 lies outside the 5 columns and (2, 1) is the pond; both are reported as not walkable.
  // Health 30 passes and 31 is refused, which fixes the limit as inclusive. The quotes inside the
  // ogre's type id must come out escaped in the message.
  const std::vector<Case> cases = {
      {"all fit; health equal to the definition", PersistedWorld{{guard}, {chest}, {stone}}, nullptr},
      {"unknown NPC type", with_npc([](auto& n) { n.npc_type_id = "ogre \"big\""; }),
       "database contains unknown NPC type \"ogre \\\"big\\\"\""},
      {"NPC of another zone", with_npc([](auto& n) { n.zone_id = "cave"; }), "database contains an NPC from another zone"},
      {"NPC in the pond", with_npc([](auto& n) { n.tile_x = 2, n.tile_y = 1; }), "saved NPC position is not walkable"},
      {"NPC outside the grid", with_npc([](auto& n) { n.tile_x = 9; }), "saved NPC position is not walkable"},
      {"NPC stronger than its kind", with_npc([](auto& n) { n.health = 31; }), "saved NPC health exceeds its definition"},
      {"zone is checked before the tile", with_npc([](auto& n) { n.zone_id = "cave", n.tile_x = 2, n.tile_y = 1; }),
       "database contains an NPC from another zone"},
      {"unknown object type", with_object([](auto& o) { o.object_type_id = "barrel"; }),
       "database contains unknown world-object type \"barrel\""},
      {"object of another zone", with_object([](auto& o) { o.zone_id = "cave"; }),
       "database contains an object from another zone"},
      {"object in the pond", with_object([](auto& o) { o.tile_x = 2, o.tile_y = 1; }),
       "saved world-object position is not walkable"},
      {"unknown item", with_drop([](auto& d) { d.item_id = "gold"; }), "database contains unknown item \"gold\""},
      {"drop of another zone", with_drop([](auto& d) { d.zone_id = "cave"; }), "database contains a drop from another zone"},
      {"drop in the pond", with_drop([](auto& d) { d.tile_x = 2, d.tile_y = 1; }), "saved drop position is not walkable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = WorldState::from_persisted(c.rows, meadow(), content());
    if (!c.error) {
      ASSERT_TRUE(w) << w.error().chain();
      // Looking rows up by their own ids checks that each map is keyed by the row's id and that
      // the row was taken over unchanged.
      EXPECT_EQ(w->npcs.at(id(1)), guard);
      EXPECT_EQ(w->world_objects.at(id(2)), chest);
      EXPECT_EQ(w->ground_drops.at(id(3)), stone);
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().chain(), c.error);
    }
  }
  // Several faults: NPCs come before objects and drops.
  PersistedWorld bad{{guard}, {chest}, {stone}};
  // The object's fault is set as well, but only the NPC's may be reported: loading stops at the
  // first error.
  bad.world_objects[0].zone_id = "cave";
  bad.npcs[0].health = 99;
  EXPECT_EQ(WorldState::from_persisted(bad, meadow(), content()).error().chain(), "saved NPC health exceeds its definition");
}

TEST(WorldState, StoredCharactersAreCheckedAgainstTheContent) {
  // This character passes every check, so each case below spoils one field of it or adds one
  // entry.
  database::PersistedCharacter good;
  good.stats = {{"health", 3}};
  good.inventory = {{"stone", 3, 2}};
  good.equipment = {{"main_hand", "staff"}};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; their auto&
    // parameter is deduced from this signature.
    void (*change)(database::PersistedCharacter&);
    const char* error;
  };
  const Case cases[] = {
      {"fits", [](auto&) {}, nullptr},
      {"unknown stat", [](auto& c) { c.stats.push_back({"luck", 1}); }, "saved character has unknown stat \"luck\""},
      {"unknown item", [](auto& c) { c.inventory[0].item_id = "gold"; }, "saved inventory contains unknown item \"gold\""},
      {"slot at the capacity", [](auto& c) { c.inventory[0].slot = 4; }, "saved inventory slot 4 exceeds the configured capacity"},
      {"unknown equipment", [](auto& c) { c.equipment[0].item_id = "axe"; }, "saved equipment contains unknown item \"axe\""},
      {"item that is not equipment", [](auto& c) { c.equipment[0].item_id = "stone"; },
       "saved item \"stone\" does not fit equipment slot \"main_hand\""},
      {"wrong slot", [](auto& c) { c.equipment[0].equipment_slot = "head"; },
       "saved item \"staff\" does not fit equipment slot \"head\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, otherwise the faults would add up and a later case could
    // report an earlier one's error.
    auto character = good;
    c.change(character);
    auto r = validate_character_content(character, content());
    if (!c.error) {
      EXPECT_TRUE(r);
    } else {
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

TEST(WorldState, ChatLinesComeOnlyFromPlayersInTheWorldWithTextThatSanitizes) {
  WorldState w;
  // The text is empty too, yet the answer is about presence: being in the world is checked before
  // the text.
  EXPECT_EQ(w.chat_line(id(1), "").error(), "You must be in the world to chat.");
  w.players.emplace(id(1), player(1, "Ada", 0, 0));
  const std::string limit = "Chat messages must be 1 to 200 characters.";
  // Whitespace alone sanitizes to nothing, so it falls below the minimum of one character.
  EXPECT_EQ(w.chat_line(id(1), " \t\n").error(), limit);
  EXPECT_EQ(w.chat_line(id(1), std::string(201, 'a')).error(), limit);
  // Sanitizing trims both ends and turns each inner run of whitespace, line breaks included, into
  // one space.
  auto line = w.chat_line(id(1), "  hello \n  there ");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->sender_id, id(1));
  EXPECT_EQ(line->sender_name, "Ada");
  EXPECT_EQ(line->text, "hello there");
  // 200 characters are the longest accepted text; the 201 above are the first refused.
  EXPECT_TRUE(w.chat_line(id(1), std::string(200, 'a')));
}

TEST(WorldState, ResizeChecksAndShiftCoverPlayersEntitiesAndPaths) {
  auto z = meadow();
  WorldState w;
  w.players.emplace(id(1), player(1, "Ada", 1, 0));
  w.npcs.emplace(id(2), database::PersistedNpc{id(2), "guard", "meadow", 0, 3, 1});
  // Growing west by one: everything moves one column east.
  EXPECT_TRUE(w.players_fit_resize(z, {1, 0}));
  // The NPC at (0, 3) would land on (1, 3), inside the new 6 x 4 grid. The size is passed
  // separately because this check looks at the grid's bounds, not at the tiles.
  EXPECT_TRUE(w.entities_fit_resize({1, 0}, 6, 4));
  // Shrinking west by one pushes the NPC in column 0 out; the player in column 1 stays.
  EXPECT_FALSE(w.entities_fit_resize({-1, 0}, 4, 4));
  // The player at (1, 0) would land on (0, 0), which is grass. The check looks up the shifted tile
  // in the zone it is given.
  EXPECT_TRUE(w.players_fit_resize(z, {-1, 0}));
  // From column 0 a shift of -1 leads to column -1. Tile coordinates are unsigned, so this must be
  // refused and not wrap round to a huge column.
  w.players.at(id(1)).character.tile_x = 0;
  EXPECT_FALSE(w.players_fit_resize(z, {-1, 0}));
  // No shift: an edit that floods the player's tile, or a shrink north over the NPC's row.
  auto flooded = z;
  // Tiles are indexed by row first, then column. (0, 0) is where the player now stands.
  flooded.tiles[0][0] = "water";
  EXPECT_FALSE(w.players_fit_resize(flooded, {0, 0}));
  // A height of 3 leaves rows 0 to 2, and the NPC stands in row 3.
  EXPECT_FALSE(w.entities_fit_resize({0, 0}, 5, 3));

  // The shift: a path that would cross the pond once shifted is dropped, another one shifts.
  w.players.at(id(1)).path = {{0, 1}, {1, 1}};  // (1,1) becomes (2,1), the pond
  w.players.emplace(id(3), player(3, "Bo", 3, 3));
  w.players.at(id(3)).path = {{2, 3}};
  // A step already under way must keep its progress through the shift, so the count is set to
  // something other than zero.
  w.players.at(id(3)).step_ticks = 2;
  // Ada's path becomes (1, 1), (2, 1). Its first tile is still walkable, but the pond at the
  // second drops the whole path, not just its tail. Bo's single step (2, 3) becomes (3, 3) and
  // stays.
  w.apply_resize_shift(z, {1, 0});
  EXPECT_EQ(w.players.at(id(1)).character.tile_x, 1u);
  EXPECT_TRUE(w.players.at(id(1)).path.empty());
  EXPECT_EQ(w.players.at(id(3)).path, (std::deque<TilePosition>{{3, 3}}));
  EXPECT_EQ(w.players.at(id(3)).step_ticks, 2u);
  EXPECT_EQ(w.npcs.at(id(2)).tile_x, 1u);
}

TEST(WorldState, APlayerStepsEveryFifthTickAndABlockedStepEndsThePath) {
  VersionedZone z(meadow());
  WorldState w;
  w.players.emplace(id(1), player(1, "Ada", 0, 1));
  // Row 1 holds the pond at column 2, so only the first of these steps can be taken.
  w.players.at(id(1)).path = {{1, 1}, {2, 1}, {3, 1}};  // the second step would enter the pond
  std::vector<bool> moved;
  for (int t = 0; t < 12; ++t) {
    w.advance_tick(z);
    // The flag is read after every tick because it tells of that tick alone: it must be false
    // again on the tick after a step.
    moved.push_back(w.players.at(id(1)).moved);
  }
  EXPECT_EQ(w.tick, 12u);
  // Index 4 is the fifth tick, the step to (1, 1). The tenth tick, index 9, would enter the pond:
  // the player stays, the path is cleared and the step count returns to zero, so the last two
  // ticks do nothing.
  const std::vector<bool> expected = {false, false, false, false, true, false, false, false, false, false, false, false};
  EXPECT_EQ(moved, expected);
  const auto& p = w.players.at(id(1));
  EXPECT_EQ((TilePosition{p.character.tile_x, p.character.tile_y}), (TilePosition{1, 1}));
  EXPECT_TRUE(p.path.empty());
  EXPECT_EQ(p.step_ticks, 0u);
  // The vector starts with an unrelated entry. Nobody moved on the last tick, so an empty result
  // shows that moved_positions replaces old contents and does not append to them.
  std::vector<database::PositionUpdate> updates{{id(9), "x", 0, 0}};
  w.moved_positions(updates);
  EXPECT_TRUE(updates.empty());
}

TEST(WorldState, SnapshotsListEveryEntityByIdAndPlayersByName) {
  WorldState w;
  EXPECT_TRUE(w.snapshot(content()).entities.empty());
  // The ids interleave the kinds on purpose: 1 and 7 are NPCs, 2 the object, 3 the drop, and 4, 5
  // and 9 players. A list merely grouped by kind would fail the order below.
  w.players.emplace(id(9), player(9, "Ada", 1, 2));
  w.players.emplace(id(4), player(4, "Ada", 3, 3));
  w.players.emplace(id(5), player(5, "Zed", 0, 0));
  w.npcs.emplace(id(1), database::PersistedNpc{id(1), "guard", "meadow", 0, 0, 1});
  // The content has no "retired" NPC and no "gold" item. from_persisted would refuse such rows,
  // but a snapshot still lists them under the plain names "NPC" and "Item".
  w.npcs.emplace(id(7), database::PersistedNpc{id(7), "retired", "meadow", 0, 1, 1});
  w.world_objects.emplace(id(2), database::PersistedWorldObject{id(2), "chest", "meadow", 4, 0, true});
  w.ground_drops.emplace(id(3), database::PersistedGroundDrop{id(3), "gold", 12, "meadow", 4, 3});
  // With the offset of 1 this makes 48000, exactly one full day, so the cycle tick must wrap to 0
  // while the server tick stays 47999.
  w.tick = 47999;
  w.day_night_offset_ticks = 1;
  auto s = w.snapshot(content());
  std::vector<std::string> names;
  for (const auto& e : s.entities) names.push_back(e.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Guard", "Chest", "Item", "Ada", "Zed", "NPC", "Ada"}));
  EXPECT_TRUE(s.entities[1].opened);
  EXPECT_EQ(s.entities[2].quantity, 12u);
  EXPECT_EQ(s.entities[2].kind, protocol::WorldEntityKind::GroundDrop);
  // Two players are called Ada; row 2 shows that the last entity is the one with id 9.
  EXPECT_EQ(s.entities[6].tile_y, 2);
  ASSERT_EQ(s.connected_players.size(), 3u);
  // Equal names are ordered by id, so Ada with id 4 comes before Ada with id 9.
  EXPECT_EQ(s.connected_players[0].player_id, id(4));
  EXPECT_EQ(s.connected_players[1].player_id, id(9));
  EXPECT_EQ(s.connected_players[2].display_name, "Zed");
  EXPECT_EQ(s.server_tick, 47999u);
  EXPECT_EQ(s.day_night_cycle_tick, 0u);
}

TEST(WorldState, DayNightOffsetsReachTheRequestedTimeOfDay) {
  struct Case {
    std::uint64_t tick;
    double seconds;
    // An empty value means that the position must be refused.
    std::optional<std::uint64_t> offset;
  };
  // A day is 2400 s or 48000 ticks, 20 a second, and the offset is what must be added to the tick,
  // modulo a day. At tick 48100 the day stands at 100; second 1.0 is tick 20, so the offset is 20
  // - 100 + 48000 = 47920. The end of the day, 2400.0, is accepted and equals 0.
  const Case cases[] = {
      {100, 0.0, 47900},   {100, 2400.0, 47900}, {0, 0.05, 1},        {0, 0.025, 1},  // halves round up
      {48100, 1.0, 47920}, {0, 2400.5, {}},      {0, -0.01, {}},      {0, std::nan(""), {}},
      {0, INFINITY, {}},
  };
  for (const Case& c : cases) {
    auto r = day_night_cycle_offset_ticks(c.tick, c.seconds);
    if (c.offset) {
      EXPECT_EQ(r, *c.offset) << c.tick << " " << c.seconds;
    } else {
      EXPECT_EQ(r.error(), "Day/night cycle position is outside the supported range.") << c.seconds;
    }
  }
}

TEST(VersionedZone, EveryInstalledEditMovesTheRevisionAndRebuildsTheCache) {
  VersionedZone z(meadow());
  EXPECT_EQ(z.revision(), 0u);
  EXPECT_FALSE(z.walkability().is_walkable({2, 1}));
  // Edits are made on a clone, so the installed zone and its cache stay in step until install_next
  // replaces both.
  auto edited = z.definition().clone();
  auto outcome = edited.apply_edit(zone::ZoneEdit(zone::ZoneEdit::PaintTiles{{{2, 1}}, zone::GroundTilePreset::Grass}));
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(z.install_next(std::move(edited)), 1u);
  // A cache matches only for both the right definition and the right revision, so this shows that
  // it was rebuilt for revision 1.
  EXPECT_TRUE(z.walkability().matches(z.definition(), 1));
  EXPECT_TRUE(z.walkability().is_walkable({2, 1}));
  EXPECT_TRUE(z.copy().definition == z.definition());
  // A cache of the old zone disagrees with the new one.
  EXPECT_FALSE(cache_matches_zone(zone::WalkabilityCache(meadow(), 0), z.definition()));
  EXPECT_TRUE(cache_matches_zone(z.walkability(), z.definition()));
}

}  // namespace
}  // namespace kestrove::server::simulation
