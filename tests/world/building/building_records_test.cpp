/*
 * Checks how building records are read from JSON, written back, ordered and encoded as bytes. The
 * reading tests show which spellings are accepted and the single compact form that comes out; the
 * refusals list input that must fail to parse. Parsing alone does not enforce the building rules,
 * so a record with 0 or 255 storeys reads successfully here.
 */
#include <gtest/gtest.h>

#include "world/building/building.hpp"
#include "core/codec.hpp"
#include "core/json.hpp"

namespace kestrove::building {
namespace {

// Mixes the accepted spellings: structs as keyed objects or positional arrays, and a side as a
// string or as an object with one null member. The unknown key `note` is skipped, and `storeys` is
// left out to show its default.
constexpr const char* kHouse =
    R"({"style": "stone_tiled", "tiles": [{"tile_x": 3, "tile_y": 4}, [3, 4], [1, 0]],
        "openings": [[{"tile": [3, 4], "side": "west"}, "window"]],
        "chimney": {"tile": {"tile_x": 1, "tile_y": 0}, "side": {"south": null}, "note": {"x": [1]}}})";

TEST(HouseRecords, ReadingRules) {
  auto h = json::parse<ZoneBuilding>(kHouse);
  ASSERT_TRUE(h) << h.error().chain();
  EXPECT_EQ(h->style, BuildingStyle::StoneTiled);
  EXPECT_EQ(h->tiles, (std::vector<TilePosition>{{3, 4}, {3, 4}, {1, 0}}));  // kept as given
  ASSERT_EQ(h->openings.size(), 1u);
  EXPECT_EQ(h->openings[0], (BuildingOpening{{{3, 4}, EdgeSide::West}, OpeningKind::Window}));
  EXPECT_EQ(h->chimney.side, EdgeSide::South);
  EXPECT_EQ(h->storeys, 1);
  // Output does not echo the input's spelling: structs are written with keys, sides as plain
  // strings, and the defaulted storeys are included.
  EXPECT_EQ(json::to_string(*h, json::Layout::Compact),
            R"({"style":"stone_tiled","tiles":[{"tile_x":3,"tile_y":4},{"tile_x":3,"tile_y":4},{"tile_x":1,"tile_y":0}],)"
            R"("openings":[{"edge":{"tile":{"tile_x":3,"tile_y":4},"side":"west"},"kind":"window"}],)"
            R"("chimney":{"tile":{"tile_x":1,"tile_y":0},"side":"south"},"storeys":1})");

  // In positional form only the trailing storeys may be omitted; the next case supplies them at
  // the 8-bit maximum.
  auto four = json::parse<ZoneBuilding>(R"(["wood_thatch", [], [], [[0, 0], "north"]])");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->storeys, 1);
  auto five = json::parse<ZoneBuilding>(R"(["wood_thatch", [], [], [[0, 0], "north"], 255])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->storeys, 255);
  // Keys are case-sensitive, so `Style` is an unknown key, and repeating an unknown key is
  // allowed.
  auto zero = json::parse<ZoneBuilding>(R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "east"], "storeys": 0, "Style": 1, "Style": 2})");
  ASSERT_TRUE(zero) << zero.error().chain();
  EXPECT_EQ(zero->storeys, 0);
}

TEST(HouseRecords, Refusals) {
  // In order: too few and too many positions, storeys out of range or fractional, a required key
  // missing because of its case, a repeated known key, malformed sides, and an opening without its
  // kind.
  for (const char* text : {
           R"(["wood_thatch", [], []])",
           R"(["wood_thatch", [], [], [[0, 0], "north"], 1, 1])",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "north"], "storeys": 256})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "north"], "storeys": -1})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "north"], "storeys": 1.5})",
           R"({"Style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "north"]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "north"], "chimney": [[0, 0], "north"]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], "North"]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], {"north": 1}]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], {"north": null, "east": null}]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [], "chimney": [[0, 0], 0]})",
           R"({"style": "wood_thatch", "tiles": [], "openings": [[[[0, 0], "north"]]], "chimney": [[0, 0], "north"]})",
       }) {
    EXPECT_FALSE(json::parse<ZoneBuilding>(text)) << text;
  }
}

TEST(HouseRecords, OrderingAndBinaryForm) {
  // Edges compare by tile x, then tile y, then side, with north before east: `a` comes first on x
  // alone, despite its larger y.
  const BuildingEdge a{{2, 5}, EdgeSide::West}, b{{3, 0}, EdgeSide::North}, c{{3, 0}, EdgeSide::East},
      d{{3, 1}, EdgeSide::North};
  EXPECT_TRUE(a < b && b < c && c < d);
  ZoneBuilding h;
  for (std::uint32_t x = 0; x < 4; ++x)
    for (std::uint32_t y = 0; y < 4; ++y) h.tiles.push_back({x, y});
  h.openings = {{{{0, 0}, EdgeSide::South}, OpeningKind::Door}};
  h.storeys = 2;
  auto bytes = codec::encode(h, 65536);
  ASSERT_TRUE(bytes);
  // The 8 * 16 term is the sixteen tiles, each two 32-bit coordinates; the total is 177 bytes.
  EXPECT_EQ(bytes->size(), 33u + 8 * 16 + 16);
  // Storeys are encoded last, in a single byte.
  EXPECT_EQ(bytes->back(), 2);
  EXPECT_EQ(*codec::decode<ZoneBuilding>(*bytes), h);
}

}  // namespace
}  // namespace kestrove::building
