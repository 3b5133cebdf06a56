#include <gtest/gtest.h>

#include "world/building/building.hpp"

namespace kestrove::building {
namespace {

std::vector<TilePosition> block(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::vector<TilePosition> out;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    for (std::uint32_t y = y0; y <= y1; ++y) out.push_back({x, y});
  }
  return out;
}

BuildingEdge edge(std::uint32_t x, std::uint32_t y, EdgeSide side) { return BuildingEdge{{x, y}, side}; }

// A 4 x 5 house: tiles x 10 to 13, y 20 to 24, the door on the south side of (11, 20), the
// chimney on the north side of (13, 24).
ZoneBuilding sample() {
  ZoneBuilding h;
  h.style = BuildingStyle::StoneTiled;
  h.tiles = block(10, 13, 20, 24);
  h.openings = {{edge(11, 20, EdgeSide::South), OpeningKind::Door}};
  h.chimney = edge(13, 24, EdgeSide::North);
  h.storeys = 2;
  return h;
}

TEST(HouseChanges, CreateSortsTilesAndChoosesTheChimney) {
  auto tiles = block(0, 4, 0, 3);
  std::reverse(tiles.begin(), tiles.end());
  tiles.push_back({2, 2});
  const auto door = edge(2, 0, EdgeSide::South);
  const auto h = ZoneBuilding::create(BuildingStyle::WoodThatch, tiles, door);
  EXPECT_EQ(h.tiles, block(0, 4, 0, 3));
  EXPECT_EQ(h.openings, (std::vector<BuildingOpening>{{door, OpeningKind::Door}}));
  EXPECT_EQ(h.chimney, edge(0, 3, EdgeSide::North));
  EXPECT_EQ(h.storeys, 1);
  EXPECT_EQ(h.style, BuildingStyle::WoodThatch);

  const auto bare = ZoneBuilding::create(BuildingStyle::StoneCastle, {}, door);
  EXPECT_EQ(bare.chimney, door);
}

TEST(HouseChanges, Turning) {
  const auto h = sample();
  struct Case {
    std::uint8_t turns;
    std::vector<TilePosition> tiles;
    BuildingEdge door;
    BuildingEdge chimney;
  };
  const Case cases[] = {
      {0, block(10, 13, 20, 24), edge(11, 20, EdgeSide::South), edge(13, 24, EdgeSide::North)},
      {1, block(10, 14, 20, 23), edge(10, 22, EdgeSide::West), edge(14, 20, EdgeSide::East)},
      {2, block(10, 13, 20, 24), edge(12, 24, EdgeSide::North), edge(10, 20, EdgeSide::South)},
      {4, block(10, 13, 20, 24), edge(11, 20, EdgeSide::South), edge(13, 24, EdgeSide::North)},
      {5, block(10, 14, 20, 23), edge(10, 22, EdgeSide::West), edge(14, 20, EdgeSide::East)},
  };
  for (const auto& c : cases) {
    auto t = h.transformed({0, 0}, c.turns);
    ASSERT_TRUE(t) << int(c.turns);
    EXPECT_EQ(t->tiles, c.tiles) << int(c.turns);
    ASSERT_EQ(t->openings.size(), 1u);
    EXPECT_EQ(t->openings[0].edge, c.door) << int(c.turns);
    EXPECT_EQ(t->chimney, c.chimney) << int(c.turns);
    EXPECT_EQ(t->style, h.style);
    EXPECT_EQ(t->storeys, h.storeys);
    // A turned valid house is still valid on a large enough grid.
    EXPECT_TRUE(t->validate(100, 100)) << int(c.turns);
  }
}

TEST(HouseChanges, TurningKeepsOpeningsSortedByEdge) {
  auto h = sample();
  h.openings.insert(h.openings.begin(), {edge(10, 23, EdgeSide::West), OpeningKind::Window});
  auto t = h.transformed({0, 0}, 1);
  ASSERT_TRUE(t);
  // The window comes first before the turn and second after it.
  EXPECT_EQ(t->openings, (std::vector<BuildingOpening>{{edge(10, 22, EdgeSide::West), OpeningKind::Door},
                                                       {edge(13, 23, EdgeSide::North), OpeningKind::Window}}));
}

TEST(HouseChanges, MovingOffTheRangeIsAbsent) {
  const auto h = sample();
  EXPECT_FALSE(h.transformed({-11, 0}, 0));
  auto moved = h.transformed({-10, 0}, 0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->tiles, block(0, 3, 20, 24));
  EXPECT_FALSE(ZoneBuilding{}.transformed({0, 0}, 0));
  // A house at the top of the range cannot move further up.
  ZoneBuilding top = sample();
  top.tiles = {{4294967295u, 0}};
  top.chimney = edge(4294967295u, 0, EdgeSide::East);
  top.openings = {};
  EXPECT_FALSE(top.transformed({1, 0}, 0));
  EXPECT_TRUE(top.transformed({0, 0}, 3));
}

TEST(HouseChanges, Shifting) {
  const auto h = sample();
  auto s = h.shifted({-10, -20});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tiles, block(0, 3, 0, 4));
  EXPECT_EQ(s->openings[0].edge, edge(1, 0, EdgeSide::South));
  EXPECT_EQ(s->chimney, edge(3, 4, EdgeSide::North));
  EXPECT_FALSE(h.shifted({0, -21}));
  EXPECT_TRUE(ZoneBuilding{}.shifted({5, 5}));
}

TEST(HouseChanges, Reshaping) {
  const auto h = sample();
  // The top row removed: the door stays, the chimney's tile is gone.
  auto lower = h.reshaped(block(10, 13, 20, 23));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->openings, h.openings);
  EXPECT_EQ(lower->chimney, edge(13, 23, EdgeSide::North));
  EXPECT_EQ(lower->style, h.style);
  EXPECT_EQ(lower->storeys, h.storeys);

  // The bottom row removed: the door's tile is gone.
  auto upper = h.reshaped(block(10, 13, 21, 24));
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().chain(), "the new foundation leaves the house without a door");

  // A window whose wall becomes interior is dropped; tiles come out sorted and unique.
  auto w = h;
  w.openings.push_back({edge(13, 22, EdgeSide::East), OpeningKind::Window});
  auto tiles = block(10, 17, 20, 24);
  tiles.push_back({10, 20});
  std::reverse(tiles.begin(), tiles.end());
  auto wider = w.reshaped(tiles);
  ASSERT_TRUE(wider);
  EXPECT_EQ(wider->tiles, block(10, 17, 20, 24));
  EXPECT_EQ(wider->openings, h.openings);
  EXPECT_EQ(wider->chimney, h.chimney);
}

TEST(HouseChanges, ReshapedChimneyMayLandOnAKeptWindow) {
  // The chimney is lost with the top row; the new choice for the door on (11, 20) south is the
  // north side of (13, 23), where a window already stands. The house is returned as is and the
  // zone validation refuses it later.
  auto h = sample();
  h.openings.push_back({edge(13, 23, EdgeSide::North), OpeningKind::Window});
  auto r = h.reshaped(block(10, 13, 20, 23));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->chimney, edge(13, 23, EdgeSide::North));
  ASSERT_FALSE(r->validate(100, 100));
  EXPECT_EQ(r->validate(100, 100).error().chain(), "the chimney wall cannot hold an opening");
}

TEST(HouseChanges, SettingOpenings) {
  struct Case {
    BuildingEdge edge;
    std::optional<OpeningKind> kind;
    std::optional<bool> changed;  // absent: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {edge(11, 20, EdgeSide::North), OpeningKind::Window, std::nullopt, "openings must be in an outer wall"},
      {edge(11, 20, EdgeSide::North), std::nullopt, std::nullopt, "openings must be in an outer wall"},
      {edge(9, 20, EdgeSide::East), OpeningKind::Door, std::nullopt, "openings must be in an outer wall"},
      {edge(13, 24, EdgeSide::North), OpeningKind::Window, std::nullopt, "the chimney stands against that wall"},
      {edge(11, 20, EdgeSide::South), OpeningKind::Window, std::nullopt, "a house needs at least one door"},
      {edge(11, 20, EdgeSide::South), std::nullopt, std::nullopt, "a house needs at least one door"},
      {edge(11, 20, EdgeSide::South), OpeningKind::Door, false, ""},
      {edge(13, 24, EdgeSide::North), std::nullopt, false, ""},
      {edge(10, 21, EdgeSide::West), std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    auto h = sample();
    auto r = h.set_opening(c.edge, c.kind);
    if (c.changed) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(*r, *c.changed);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), c.error);
    }
    EXPECT_EQ(h, sample());
  }
}

TEST(HouseChanges, OpeningsStaySortedAndDoorsCanMove) {
  auto h = sample();
  auto r = h.set_opening(edge(10, 22, EdgeSide::West), OpeningKind::Window);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(h.openings, (std::vector<BuildingOpening>{{edge(10, 22, EdgeSide::West), OpeningKind::Window},
                                                      {edge(11, 20, EdgeSide::South), OpeningKind::Door}}));
  // With a second door the first may become a window, then be cleared.
  ASSERT_TRUE(h.set_opening(edge(12, 20, EdgeSide::South), OpeningKind::Door));
  r = h.set_opening(edge(11, 20, EdgeSide::South), OpeningKind::Window);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  r = h.set_opening(edge(11, 20, EdgeSide::South), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(h.openings, (std::vector<BuildingOpening>{{edge(10, 22, EdgeSide::West), OpeningKind::Window},
                                                      {edge(12, 20, EdgeSide::South), OpeningKind::Door}}));
  // The last door cannot go.
  EXPECT_FALSE(h.set_opening(edge(12, 20, EdgeSide::South), std::nullopt));
  EXPECT_FALSE(ZoneBuilding{}.set_opening(edge(0, 0, EdgeSide::North), OpeningKind::Door));
}

}  // namespace
}  // namespace kestrove::building
