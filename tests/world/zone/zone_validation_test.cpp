/*
 * Checks the rules a zone must meet after it has been built, and the order in which they are
 * applied. Each case takes a fresh copy of a valid zone, changes it, calls `validate` and compares
 * the complete error text. Because `validate` reports a single failure, several cases plant two
 * faults at once, and the one reported shows which check runs first. The later tests cover the
 * grid limit and the asset path rule, which `validate` applies to the player asset and placements
 * and `resolve_asset_path` applies before giving a file path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "world/zone/zone.hpp"
#include "world/zone/zone_drawing.hpp"

namespace kestrove::zone {
namespace {

using building::EdgeSide;
using building::OpeningKind;
using testing::house_at;
using testing::zone_from_drawing;

// Comparisons such as `x < 0` and `x > 1` are both false for NaN, so a check written that way
// would let it through. The NaN cases below guard against this in several fields.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// An 8 x 6 meadow with a rock, one placed model and one house at (2, 1) whose door opens south.
ZoneDefinition valid_zone() {
  // The last line of the drawing is row 0, so y grows upwards and the rock is tile (7, 0), as the
  // spawn-on-rock case relies on. Valid columns are 0 to 7 and rows 0 to 5.
  auto z = zone_from_drawing({
      "........",
      "........",
      "........",
      "........",
      "........",
      ".......#",
  });
  z.id = "mistwood_start";
  // Stands on the corner tile (7, 5), clear of the house and the rock. Raising its column by one
  // is therefore enough to put it outside the grid.
  ZoneAssetPlacement p;
  p.path = "models/rocks/stone_rock.glb";
  p.tile_x = 7;
  p.tile_y = 5;
  z.assets.push_back(p);
  // The house covers columns 2 to 5 and rows 1 to 4, and the door is on the south edge of tile (3,
  // 1), in its lowest row. The door is needed for the zone to be valid, since a house without one
  // is refused.
  z.buildings.push_back(house_at(2, 1, 4, 4, {{{{3, 1}, EdgeSide::South}, OpeningKind::Door}}));
  return z;
}

// The numbers in the table mark the steps of `validate` in order. Moving a check changes which
// message a zone with two faults gives, and the cases with "before" in their label catch that.
TEST(ZoneValidation, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(ZoneDefinition&)> change;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"the base zone", [](ZoneDefinition&) {}, nullptr},
      // 1
      {"empty id", [](ZoneDefinition& z) { z.id = ""; }, R"(invalid zone ID "")"},
      {"id with a space and a quote, before the tile size",
       [](ZoneDefinition& z) {
         // Both the ID and the tile size are wrong here, and the ID must be the one reported. The
         // quotes within the ID appear escaped in the message.
         z.id = "bad \"id\"";
         z.tile_size = 0.0f;
       },
       R"(invalid zone ID "bad \"id\"")"},
      {"id with a non-ASCII letter", [](ZoneDefinition& z) { z.id = "caf\xc3\xa9"; }, "invalid zone ID \"caf\xc3\xa9\""},
      {"identifier characters", [](ZoneDefinition& z) { z.id = "Town_01-b"; }, nullptr},
      // 2
      {"tile size 100", [](ZoneDefinition& z) { z.tile_size = 100.0f; }, nullptr},
      {"tile size above 100", [](ZoneDefinition& z) { z.tile_size = 100.01f; }, "zone tile size must be finite and positive"},
      {"tile size 0", [](ZoneDefinition& z) { z.tile_size = 0.0f; }, "zone tile size must be finite and positive"},
      {"negative tile size", [](ZoneDefinition& z) { z.tile_size = -1.0f; }, "zone tile size must be finite and positive"},
      {"tile size NaN", [](ZoneDefinition& z) { z.tile_size = kNaN; }, "zone tile size must be finite and positive"},
      // 3
      {"infinite scene origin", [](ZoneDefinition& z) { z.scene_origin = std::array{0.0f, kInfinity}; }, "scene origin must be finite"},
      {"NaN scene origin, before the rows",
       [](ZoneDefinition& z) {
         // The missing rows would be an error of their own, so this shows that the origin is
         // checked before the grid.
         z.scene_origin = std::array{kNaN, 0.0f};
         z.tiles.clear();
       },
       "scene origin must be finite"},
      {"finite scene origin", [](ZoneDefinition& z) { z.scene_origin = std::array{-40.0f, 12.5f}; }, nullptr},
      // 4-7
      {"no rows", [](ZoneDefinition& z) { z.tiles.clear(); }, "zone has no tile rows"},
      {"row 0 empty", [](ZoneDefinition& z) { z.tiles[0].clear(); }, "zone has no tile columns"},
      {"257 columns, before the ragged rows", [](ZoneDefinition& z) { z.tiles[0].resize(257, "grass"); },
       "zone dimensions exceed the supported limit of 256 tiles"},
      {"257 rows", [](ZoneDefinition& z) {
         // Fills up to 257 rows with copies of row 0, which keeps the grid rectangular, so the row
         // count is the only fault. The column case above widens row 0 alone and leaves the others
         // at 8, so there the size limit must win over the uneven widths.
         const auto row = z.tiles[0];
         z.tiles.resize(257, row);
       },
       "zone dimensions exceed the supported limit of 256 tiles"},
      {"ragged rows", [](ZoneDefinition& z) { z.tiles[3].pop_back(); }, "zone tile rows must all have the same width"},
      {"a longer later row", [](ZoneDefinition& z) { z.tiles[5].push_back("grass"); },
       "zone tile rows must all have the same width"},
      // 8-9
      {"no tile types", [](ZoneDefinition& z) { z.tile_types.clear(); }, "zone has no tile types"},
      {"player asset escaping, before the tile types",
       [](ZoneDefinition& z) {
         // Plants a bad tile type ID as well, to show that the player asset's path is checked
         // first.
         z.player_asset = "../secret.glb";
         z.tile_types["bad id"] = {};
       },
       R"(asset path must not escape the assets directory: "../secret.glb")"},
      {"player asset naming a level-of-detail file", [](ZoneDefinition& z) { z.player_asset = "models/player.lod1.glb"; },
       R"(asset path names a level-of-detail file, not a model: "models/player.lod1.glb")"},
      // 10
      {"tile type ID", [](ZoneDefinition& z) { z.tile_types["bad id"] = {{0, 0, 0, 1}, true}; },
       R"(invalid tile type ID "bad id")"},
      {"tile types in ascending ID order",
       [](ZoneDefinition& z) {
         // `grass` sorts before `zz top`, so its colour is reported although the other type has an
         // invalid ID. Each type thus has its ID and colour checked before the next type is looked
         // at. 1.0001 lies just above the upper bound of 1, which is itself allowed.
         z.tile_types["zz top"] = {{0, 0, 0, 1}, true};
         z.tile_types["grass"].color[2] = 1.0001f;
       },
       R"(tile type "grass" has an invalid color)"},
      {"ID before colour in one tile type", [](ZoneDefinition& z) { z.tile_types["a b"] = {{2, 0, 0, 1}, true}; },
       R"(invalid tile type ID "a b")"},
      {"NaN colour", [](ZoneDefinition& z) { z.tile_types["rock"].color[3] = kNaN; }, R"(tile type "rock" has an invalid color)"},
      {"negative colour", [](ZoneDefinition& z) { z.tile_types["rock"].color[0] = -0.001f; },
       R"(tile type "rock" has an invalid color)"},
      {"colours of exactly 0 and 1", [](ZoneDefinition& z) { z.tile_types["rock"].color = {0, 1, 0, 1}; }, nullptr},
      {"an unused tile type", [](ZoneDefinition& z) { z.tile_types["water"] = {{0, 0, 1, 1}, false}; }, nullptr},
      // 11-12
      {"unknown cell, before the spawn outside",
       [](ZoneDefinition& z) {
         // Cells are searched from row 0 upwards, so `mud` in row 2 is found before `lava` in row
         // 4, although `lava` is set first. The spawn at column 8 is one past the last column, 7,
         // and would fail too, but only after the cells have passed.
         z.tiles[4][6] = "lava";
         z.tiles[2][1] = "mud";
         z.spawn = {8, 0};
       },
       R"(zone tile references unknown tile type "mud")"},
      {"spawn column outside", [](ZoneDefinition& z) { z.spawn = {8, 0}; }, "zone spawn tile (8, 0) is outside the zone"},
      {"spawn row outside", [](ZoneDefinition& z) { z.spawn = {0, 6}; }, "zone spawn tile (0, 6) is outside the zone"},
      // 13
      {"placement outside, by its tile and before its path",
       [](ZoneDefinition& z) {
         // The message names the tile rather than the path, because the position is checked first.
         // With eight columns, index 8 is already outside.
         z.assets[0].tile_x = 8;
         z.assets[0].path = "/abs.glb";
       },
       "asset placement at tile (8, 5) is outside the zone"},
      {"placement path", [](ZoneDefinition& z) { z.assets[0].path = "C:/models/tree.glb"; },
       R"(asset path must be relative: "C:/models/tree.glb")"},
      {"blank display name", [](ZoneDefinition& z) { z.assets[0].display_name = " \t\u3000"; },
       R"(asset placement "models/rocks/stone_rock.glb" has an empty display name)"},
      {"empty display name before empty examine text",
       [](ZoneDefinition& z) {
         // Both texts are blank, and the display name is the one reported. Blank goes beyond
         // ASCII: the display name case above includes U+3000, the ideographic space.
         z.assets[0].display_name = "";
         z.assets[0].examine = "";
       },
       R"(asset placement "models/rocks/stone_rock.glb" has an empty display name)"},
      {"blank examine text", [](ZoneDefinition& z) { z.assets[0].examine = "\n"; },
       R"(asset placement "models/rocks/stone_rock.glb" has empty examine text)"},
      {"texts present", [](ZoneDefinition& z) {
         // Spaces around real text are accepted; only a text with nothing else in it is refused.
         z.assets[0].display_name = " Well ";
         z.assets[0].examine = "Deep.";
       },
       nullptr},
      {"infinite offset", [](ZoneDefinition& z) { z.assets[0].offset[1] = -kInfinity; },
       R"(asset placement "models/rocks/stone_rock.glb" has a non-finite offset)"},
      {"scale 0", [](ZoneDefinition& z) { z.assets[0].scale[2] = 0.0f; },
       R"(asset placement "models/rocks/stone_rock.glb" has an invalid scale)"},
      {"NaN scale", [](ZoneDefinition& z) { z.assets[0].scale[0] = kNaN; },
       R"(asset placement "models/rocks/stone_rock.glb" has an invalid scale)"},
      {"rotation 360", [](ZoneDefinition& z) { z.assets[0].rotation_degrees = 360.0f; },
       R"(asset placement "models/rocks/stone_rock.glb" has an invalid rotation)"},
      {"negative rotation", [](ZoneDefinition& z) { z.assets[0].rotation_degrees = -0.5f; },
       R"(asset placement "models/rocks/stone_rock.glb" has an invalid rotation)"},
      {"rotation 359.9", [](ZoneDefinition& z) { z.assets[0].rotation_degrees = 359.9f; }, nullptr},
      {"every check of one placement before the next",
       [](ZoneDefinition& z) {
         // The copy is taken before the rotation is spoiled, so the second placement has one
         // fault, its column 9. The rotation of the first is still what gets reported, so all
         // checks run on one placement before the next, not one check over all placements.
         auto second = z.assets[0];
         second.tile_x = 9;
         z.assets[0].rotation_degrees = 400.0f;
         z.assets.push_back(second);
       },
       R"(asset placement "models/rocks/stone_rock.glb" has an invalid rotation)"},
      {"placements on a house and on each other",
       [](ZoneDefinition& z) {
         // Tile (3, 2) lies inside the house, and the same placement is added twice. Neither is an
         // error, so placements are not required to have a tile to themselves.
         auto p = z.assets[0];
         p.tile_x = 3;
         p.tile_y = 2;
         z.assets = {p, p};
       },
       nullptr},
      // 14
      {"a house's own failure", [](ZoneDefinition& z) { z.buildings[0].storeys = 3; }, "a house has 1 to 2 storeys"},
      {"a house past the grid", [](ZoneDefinition& z) { z.buildings.push_back(house_at(5, 2, 4, 4, {})); },
       "building foundation is outside the scene"},
      {"overlapping houses",
       [](ZoneDefinition& z) {
         // The new house covers columns 3 to 6 and rows 2 to 5, sharing columns 3 to 5 and rows 2
         // to 4 with the first. The message names the shared tile with the lowest column and row,
         // (3, 2). It has a door of its own, so the overlap is its only fault.
         z.buildings.push_back(house_at(3, 2, 4, 4, {{{{6, 2}, EdgeSide::East}, OpeningKind::Door}}));
       },
       "houses overlap at tile (3, 2)"},
      {"the later house is checked before the overlap",
       [](ZoneDefinition& z) {
         // Overlaps the first house in the same way but has only a window. The missing door is
         // reported, so a house must pass its own checks before it is compared with earlier ones.
         auto later = house_at(3, 2, 4, 4, {{{{4, 5}, EdgeSide::North}, OpeningKind::Window}});
         z.buildings.push_back(later);
       },
       "a house needs at least one door"},
      // 15-16
      {"spawn on rock", [](ZoneDefinition& z) { z.spawn = {7, 0}; }, "zone spawn tile is not walkable"},
      {"spawn under a solid model",
       [](ZoneDefinition& z) {
         // Tile (0, 0) is the base zone's spawn. Its ground is walkable, so the failure comes from
         // the solid model standing on it.
         z.assets[0].blocks_movement = true;
         z.assets[0].tile_x = 0;
         z.assets[0].tile_y = 0;
       },
       "zone spawn tile is not walkable"},
      {"spawn on a house tile", [](ZoneDefinition& z) { z.spawn = {3, 3}; }, nullptr},
      {"environment", [](ZoneDefinition& z) { z.environment.sun.intensity = kNaN; }, nullptr},
  };
  // Starts again from `valid_zone` for every row, so a change never leaks into the next case. A
  // failed ASSERT leaves the test at once, and the remaining rows are then not tried.
  for (const auto& c : cases) {
    auto z = valid_zone();
    c.change(z);
    auto r = z.validate();
    // This row's null message does not mean valid: its expected text is worked out below, so the
    // label has to stay `environment`. The label is wrapped in a `string_view` because `==` on two
    // `const char*` would compare addresses.
    if (std::string_view(c.what) == "environment") {
      ASSERT_FALSE(r);
      // Builds an environment with the same single fault and takes its own error as the expected
      // text. Equality of the two chains means the zone passes the error on without adding
      // context.
      EXPECT_EQ(r.error().chain(), environment::ZoneEnvironment{.sun = {.intensity = kNaN}}.validate().error().chain());
      EXPECT_TRUE(r.error().chain().starts_with("zone environment ")) << r.error().chain();
      continue;
    }
    // The error is read only when the expectation fails, as the streamed text is not evaluated
    // otherwise.
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().chain(), c.message) << c.what;
    }
  }
}

// Replaces the whole grid, rock included, with 256 by 256 tiles of grass; the house and the
// placement keep their tiles and stay inside.
TEST(ZoneValidation, LargestGrid) {
  auto z = valid_zone();
  z.tiles.assign(256, std::vector<std::string>(256, "grass"));
  EXPECT_TRUE(z.validate());
  // Row 255 now has 257 cells, yet the message is about uneven widths. The limit is applied to the
  // number of rows and the width of row 0, and both are still 256.
  z.tiles[255].push_back("grass");
  EXPECT_EQ(z.validate().error().chain(), "zone tile rows must all have the same width");
}

// Applies the path rule directly. Backslashes count as separators just like slashes, so a path is
// judged the same way however it was typed.
TEST(AssetPaths, Rule) {
  struct Case {
    const char* path;
    const char* message;  // nullptr: accepted
  };
  // Two messages cover paths that are not plainly relative. A drive with a separator, or a double
  // leading separator, "must be relative"; a single leading separator, `C:models`, a leading `.`
  // or a `..` anywhere "must not escape". A `.` further in is accepted. The path is quoted with
  // escapes, so a single backslash in the input shows as two in the expected raw strings.
  const Case cases[] = {
      {"models/tree.glb", nullptr},
      {"models/./tree.glb", nullptr},
      {"models\\trees\\oak.glb", nullptr},
      {"models//tree.glb/", nullptr},
      {"tree.lod3.glb", nullptr},
      {"", "asset path cannot be empty"},
      {"C:/models/tree.glb", R"(asset path must be relative: "C:/models/tree.glb")"},
      {"c:\\models\\tree.glb", R"(asset path must be relative: "c:\\models\\tree.glb")"},
      {"//server/share/tree.glb", R"(asset path must be relative: "//server/share/tree.glb")"},
      {"\\\\?\\C:\\tree.glb", R"(asset path must be relative: "\\\\?\\C:\\tree.glb")"},
      {"/models/tree.glb", R"(asset path must not escape the assets directory: "/models/tree.glb")"},
      {"\\models\\tree.glb", R"(asset path must not escape the assets directory: "\\models\\tree.glb")"},
      {"C:models/tree.glb", R"(asset path must not escape the assets directory: "C:models/tree.glb")"},
      {"./models/tree.glb", R"(asset path must not escape the assets directory: "./models/tree.glb")"},
      {".", R"(asset path must not escape the assets directory: ".")"},
      {"models/../tree.glb", R"(asset path must not escape the assets directory: "models/../tree.glb")"},
      {"..\\tree.glb", R"(asset path must not escape the assets directory: "..\\tree.glb")"},
      {"models/tree.lod1.glb", R"(asset path names a level-of-detail file, not a model: "models/tree.lod1.glb")"},
      {"models/tree.lod02.gltf", R"(asset path names a level-of-detail file, not a model: "models/tree.lod02.gltf")"},
      {"models/tr\"ee\n.lod1.glb", R"(asset path names a level-of-detail file, not a model: "models/tr\"ee\n.lod1.glb")"},
  };
  for (const auto& c : cases) {
    auto r = validate_asset_path(c.path);
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.path;
      // The whole chain is compared, so the path must be quoted exactly as it was given, not in a
      // tidied form.
      EXPECT_EQ(r.error().chain(), c.message) << c.path;
    }
  }

  struct Resolved {
    const char* path;
    const char* file;
  };
  // Resolving puts `assets` in front and tidies the path: `.` parts, doubled separators and a
  // trailing separator vanish, and backslashes become slashes. So `models/./trees\oak.glb` gives
  // `assets/models/trees/oak.glb`.
  for (const auto& c : {Resolved{"models/tree.glb", "assets/models/tree.glb"},
                        Resolved{"models/./trees\\oak.glb", "assets/models/trees/oak.glb"},
                        Resolved{"models//tree.glb/", "assets/models/tree.glb"}}) {
    auto r = ZoneDefinition::resolve_asset_path(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(*r, c.file);
  }
  // A refused path gives the same error from both functions, so callers may resolve directly
  // without validating first. The `..` is refused even though `a/../b.glb` would end up inside the
  // directory.
  EXPECT_EQ(ZoneDefinition::resolve_asset_path("a/../b.glb").error(), validate_asset_path("a/../b.glb").error());
}

}  // namespace
}  // namespace kestrove::zone
