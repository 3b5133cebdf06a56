/*
 * Checks how a zone maps between tile cells and world coordinates, and how lookups answer when
 * there is nothing to find. Most tests start from a uniform grass grid and change the one property
 * they are about. Lookups outside the grid, or on cells with an unknown type, must return an empty
 * or false result even though these zones are never validated. The remaining tests cover the names
 * and texts of placements and what a cloned zone shares with its source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "world/zone/zone.hpp"

namespace kestrove::zone {
namespace {

// Rows come first: tiles[y][x], with h rows of w cells. No scene origin is set, so the grid is
// centred on the world origin.
ZoneDefinition grid(std::uint32_t w, std::uint32_t h, float tile_size) {
  ZoneDefinition z;
  z.id = "test";
  z.tile_size = tile_size;
  z.tile_types["grass"] = ZoneTileType{{0.2f, 0.3f, 0.1f, 1.0f}, true};
  z.tiles.assign(h, std::vector<std::string>(w, "grass"));
  return z;
}

TEST(ZoneGeometry, EmptyZoneCoversNothing) {
  ZoneDefinition z;
  EXPECT_EQ(z.width(), 0u);
  EXPECT_EQ(z.height(), 0u);
  EXPECT_FALSE(z.contains({0, 0}));
  EXPECT_FALSE(z.tile_at_world_position(0.0f, 0.0f));
  // One row without cells has a height but no width, which must count as empty too.
  z.tiles.push_back({});
  EXPECT_FALSE(z.contains({0, 0}));
  EXPECT_FALSE(z.tile_at_world_position(0.0f, 0.0f));
}

TEST(ZoneGeometry, CentredGridOriginBoundsAndLookups) {
  // 10 x 4 tiles of size 2 span 20 x 8 units, so the corner lies at (-10, -4) and the first centre
  // one unit further in on both axes.
  const auto z = grid(10, 4, 2.0f);
  EXPECT_EQ(z.tile_grid_origin(), (std::array{-10.0f, -4.0f}));
  EXPECT_EQ(z.world_bounds_xz(), (std::array{-10.0f, -4.0f, 10.0f, 4.0f}));
  EXPECT_EQ(z.tile_center({0, 0}), (std::array{-9.0f, 0.0f, -3.0f}));
  struct Case {
    float x, z;
    std::optional<TilePosition> tile;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Comparisons with NaN are false, so a check that only rejects x < min or x >= max would let it
  // through to the index conversion.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The lower edges belong to the grid and the upper ones do not: x = -10 is column 0, while x =
  // 10 is already outside.
  const Case cases[] = {
      {-10.0f, -4.0f, TilePosition{0, 0}}, {10.0f, 0.0f, std::nullopt},  {0.0f, 4.0f, std::nullopt},
      {9.999f, 3.999f, TilePosition{9, 3}}, {-10.001f, 0.0f, std::nullopt}, {0.0f, -4.001f, std::nullopt},
      {inf, 0.0f, std::nullopt},            {0.0f, nan, std::nullopt},     {nan, nan, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(z.tile_at_world_position(c.x, c.z), c.tile) << c.x << ", " << c.z;
}

TEST(ZoneGeometry, SceneOriginReplacesCentring) {
  auto z = grid(3, 3, 1.5f);
  z.scene_origin = std::array{100.0f, -50.0f};
  EXPECT_EQ(z.tile_grid_origin(), (std::array{100.0f, -50.0f}));
  // (104.4 - 100) / 1.5 = 2.93 and (-46 + 50) / 1.5 = 2.67, both rounded down to 2.
  EXPECT_EQ(z.tile_at_world_position(104.4f, -46.0f), (TilePosition{2, 2}));
}

TEST(ZoneGeometry, PlacementTranslation) {
  auto z = grid(10, 4, 2.0f);
  ZoneAssetPlacement p;
  p.path = "models/rocks/stone_rock.glb";
  p.tile_x = 1;
  p.tile_y = 2;
  p.offset = {0.25f, 0.5f, -0.5f};
  z.assets.push_back(p);
  // Offsets count in tiles, not world units. Tile (1, 2) has its centre at (-7, 0, 1); adding the
  // offset times 2 gives (-6.5, 1, 0).
  EXPECT_EQ(z.asset_world_translation(0), (std::array{-6.5f, 1.0f, 0.0f}));
  EXPECT_FALSE(z.asset_world_translation(1));
}

TEST(ZoneGeometry, CellLookupsOnUnvalidatedGrids) {
  auto z = grid(2, 2, 1.0f);
  // "lava" has no entry in tile_types, so the cell exists but has neither a colour nor
  // walkability.
  z.tiles[1][1] = "lava";
  z.tiles[0].push_back("grass");  // ragged: row 0 is longer
  EXPECT_TRUE(z.tile_color({0, 0}));
  EXPECT_FALSE(z.tile_color({1, 1}));
  EXPECT_FALSE(z.tile_type_is_walkable({1, 1}));
  EXPECT_FALSE(z.tile_color({5, 0}));
  EXPECT_FALSE(z.tile_type_is_walkable({2, 1}));  // inside row 0's width, past the end of row 1
  z.tile_types["grass"].walkable = false;
  EXPECT_FALSE(z.tile_type_is_walkable({0, 0}));
}

TEST(ZoneGeometry, BuildingAtTakesTheFirstHouse) {
  auto z = grid(8, 8, 1.0f);
  building::ZoneBuilding a, b;
  a.tiles = {{1, 1}, {1, 2}, {2, 1}};
  b.tiles = {{2, 1}, {3, 3}};
  // Both houses claim tile (2, 1); the lower index wins, so the order of the list decides.
  z.buildings = {a, b};
  EXPECT_EQ(z.building_at({2, 1}), 0u);
  EXPECT_EQ(z.building_at({3, 3}), 1u);
  EXPECT_FALSE(z.building_at({0, 0}));
}

TEST(ZonePlacement, DisplayNamesAndExamineTexts) {
  struct Case {
    std::string path;
    std::optional<std::string> own;
    std::optional<std::string_view> side;
    std::string name;
  };
  // The placement's own name goes before the side file's, and that before one made from the path;
  // a name that is blank after trimming counts as absent. From a path, the extension goes, '_' and
  // '-' become spaces and the first letter is capitalised, which can lengthen the text: "ß" turns
  // into "SS".
  const Case cases[] = {
      {"models/old_oak-tree.glb", std::nullopt, std::nullopt, "Old oak tree"},
      {"models/stone_well-big.glb", std::nullopt, std::nullopt, "Stone well big"},
      {"models/", std::nullopt, std::nullopt, "Models"},
      {"", std::nullopt, std::nullopt, "Asset"},
      {"models/..", std::nullopt, std::nullopt, "Asset"},
      {"models/.hidden", std::nullopt, std::nullopt, ".hidden"},
      {"models/\xC3\x9F" "ig.glb", std::nullopt, std::nullopt, "SSig"},
      {"models/x.glb", "  Well ", "Side", "Well"},
      {"models/x.glb", " \t", " Side ", "Side"},
      {"models/x.glb", "", "", "X"},
  };
  for (const auto& c : cases) {
    ZoneAssetPlacement p;
    p.path = c.path;
    p.display_name = c.own;
    EXPECT_EQ(p.display_name_with_metadata(c.side), c.name) << c.path;
  }
  ZoneAssetPlacement p;
  p.path = "models/old_oak-tree.glb";
  EXPECT_EQ(p.examine_text(), "You see Old oak tree.");
  // A blank examine text falls through to the "You see" sentence, built from the name that the
  // same call resolves.
  EXPECT_EQ(p.examine_text_with_metadata("Oak", " "), "You see Oak.");
  EXPECT_EQ(p.examine_text_with_metadata("Oak", " Gnarled. "), "Gnarled.");
  p.examine = " Mine. ";
  EXPECT_EQ(p.examine_text_with_metadata("Oak", "Gnarled."), "Mine.");
}

TEST(ZoneCopy, SharesGroundPointsAndComparesEqual) {
  auto z = grid(4, 4, 1.0f);
  ZoneAssetPlacement p;
  p.path = "models/rocks/stone_rock.glb";
  p.blocks_movement = true;
  p.ground_points = std::make_shared<const std::vector<GroundPoint>>(std::vector<GroundPoint>{{0.5f, 0.0f, 0.5f}});
  z.assets.push_back(p);
  const ZoneDefinition copy = z.clone();
  EXPECT_EQ(copy, z);
  // Comparing the raw pointers shows that the clone refers to the same list; equal contents alone
  // would not.
  EXPECT_EQ(copy.assets[0].ground_points.get(), z.assets[0].ground_points.get());
  // The tile rows are not shared: a write to the source must leave the clone as it was.
  z.tiles[0][0] = "stone";
  EXPECT_NE(copy, z);
}

}  // namespace
}  // namespace kestrove::zone
