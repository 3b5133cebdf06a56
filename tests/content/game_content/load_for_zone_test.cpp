/*
 * Runs load_for_zone against a JSON file on disk and checks its steps in turn: reading and
 * parsing, shifting positions by the zone's tile offset, then validating the shifted result
 * against the zone's tiles. The fixture makes a temporary directory the working directory, because
 * the content path is relative. Tests write a file there, load it with a small hand-built zone and
 * compare either the content or the error text.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "core/json.hpp"
#include "content/game_content/game_content.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::game_content {
namespace {

// Grid of 4 x 2 grass tiles with one water tile at (3, 1).
zone::ZoneDefinition small_zone() {
  zone::ZoneDefinition z;
  z.id = "mistwood_start";
  z.tile_size = 1.0f;
  z.player_asset = "models/rocks/stone_rock.glb";
  z.tile_types["grass"] = {{0.2f, 0.3f, 0.2f, 1.0f}, true};
  z.tile_types["water"] = {{0.1f, 0.2f, 0.6f, 1.0f}, false};
  z.tiles = {{"grass", "grass", "grass", "grass"}, {"grass", "grass", "grass", "water"}};
  return z;
}

// The warden at (1, 1) and the chest at (2, 0) both stand on grass in small_zone. The trader's row
// 9 lies outside its two rows, which passes because he belongs to another zone.
GameContent content() {
  GameContent c;
  c.inventory_capacity = 28;
  c.stats = {{"health", "Health", 10}, {"max_health", "Max health", 10}, {"mana", "Mana", 0}, {"max_mana", "Max mana", 5}};
  c.items = {{"mushroom", "Mushroom", "A pale mushroom.", true, 20, std::nullopt}};
  c.npcs = {{"old_warden", "Old warden", "Grey.", "mistwood_start", {1, 1}, 30, "Mind the fog."},
            {"far_trader", "Trader", "Far away.", "other_zone", {0, 9}, 5, ""}};
  c.objects = {{"mossy_chest", "Mossy chest", "Green.", "mistwood_start", {2, 0}, {{"mushroom", 3}}, {"mana", 2}}};
  return c;
}

class LoadForZone : public ::testing::Test {
 protected:
  // Declared before cd, whose initializer calls tree.root(). Members are destroyed in reverse
  // order, so cd goes first and the directory after it.
  test::TempDir tree;
  test::ScopedChdir cd{tree.root()};
  void write(const GameContent& c) { tree.write("assets/gameplay/game_content.json", json::to_string(c, json::Layout::Pretty)); }
};

TEST_F(LoadForZone, ReadsShiftsAndValidates) {
  write(content());
  auto z = small_zone();
  auto loaded = GameContent::load_for_zone(z);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().chain();
  EXPECT_EQ(*loaded, content());

  z.world_entity_tile_offset = {1, 0};
  loaded = GameContent::load_for_zone(z);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().chain();
  EXPECT_EQ(loaded->npc("old_warden")->position, (TilePosition{2, 1}));
  EXPECT_EQ(loaded->world_object("mossy_chest")->position, (TilePosition{3, 0}));
  EXPECT_EQ(loaded->npc("far_trader")->position, (TilePosition{0, 9}));  // another zone's NPC stays

  // Validation sees the shifted positions: (1, 1) + (2, 0) is the water tile.
  z.world_entity_tile_offset = {2, 0};
  // The chest lands on (4, 0), outside the grid as well, so the expected text also fixes that the
  // NPC is the one reported.
  auto water = GameContent::load_for_zone(z);
  ASSERT_FALSE(water.has_value());
  EXPECT_EQ(water.error().chain(), "NPC \"old_warden\" is on a blocked or out-of-bounds tile");
  EXPECT_EQ(water.error().depth(), 1u);

  // The warden's x becomes 1 - 2 = -1, which gets a message of its own, apart from the
  // blocked-tile one.
  z.world_entity_tile_offset = {-2, 0};
  auto outside = GameContent::load_for_zone(z);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().chain(), "NPC \"old_warden\" is outside the adjusted scene");
}

TEST_F(LoadForZone, WalkabilityComesFromTheZone) {
  auto c = content();
  c.objects[0].position = {4, 0};  // one past the last column
  write(c);
  auto r = GameContent::load_for_zone(small_zone());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "world object \"mossy_chest\" is on a blocked or out-of-bounds tile");
  // validate_for_zone itself changes nothing and gives the same answer.
  EXPECT_EQ(c.validate_for_zone(small_zone()).error().chain(), r.error().chain());
}

TEST_F(LoadForZone, ReadAndParseFailuresNameTheFile) {
  auto missing = GameContent::load_for_zone(small_zone());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "read game content from assets/gameplay/game_content.json");
  // One level for the path context and one for the cause beneath it.
  EXPECT_EQ(missing.error().depth(), 2u);

  tree.write("assets/gameplay/game_content.json", "{\"inventory_capacity\": 28}");
  auto partial = GameContent::load_for_zone(small_zone());
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().display(), "parse game content from assets/gameplay/game_content.json");
  EXPECT_NE(partial.error().cause().find("missing field `stats`"), std::string::npos) << partial.error().cause();

  // Byte 0xff cannot occur in UTF-8, so this counts as a failed read, not a failed parse.
  tree.write("assets/gameplay/game_content.json", "{\"inventory_capacity\": 2\xff}");
  auto bad_utf8 = GameContent::load_for_zone(small_zone());
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error().display(), "read game content from assets/gameplay/game_content.json");
}

}  // namespace
}  // namespace kestrove::game_content
