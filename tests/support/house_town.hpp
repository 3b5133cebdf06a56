#pragma once
// A valid zone of the largest grid (256 x 256 tiles of grass) filled with square houses of 4 x 4
// tiles on a 5-tile pitch, one free tile between neighbours: 50 x 50 = 2,500 houses at most,
// filled row by row from the south-west corner (a smaller grid holds fewer in each row). Styles
// and storeys cycle (wood_thatch, stone_tiled, stone_castle; one storey, then two), and each
// house has a door on its south wall, two windows and its chimney on the west wall. Built in
// code for the house memory tests and benchmarks; the player starts on tile (0, 0), outside
// every house.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/sample_zone.hpp"

namespace kestrove::test {

// Tiles along one side of the town's grid and of each house, and the pitch between houses.
inline constexpr std::uint32_t kTownSide = 256;
inline constexpr std::uint32_t kTownHouseSide = 4;
inline constexpr std::uint32_t kTownPitch = kTownHouseSide + 1;
// Houses in one row of the town, and in the whole town; the last row and column end inside the grid.
inline constexpr std::uint32_t kTownRowHouses = 50;
inline constexpr std::size_t kTownMostHouses = std::size_t{kTownRowHouses} * kTownRowHouses;
static_assert(1 + (kTownRowHouses - 1) * kTownPitch + kTownHouseSide <= kTownSide);

// Houses in one row of a town on a grid of `side` tiles (kTownRowHouses on the largest).
inline constexpr std::uint32_t town_row_houses(std::uint32_t side) {
  return side < kTownPitch + 1 ? 1 : std::min(kTownRowHouses, (side - 1) / kTownPitch);
}

// The `index`th house of the town (from 0, row by row) on a grid of `side` tiles.
inline building::ZoneBuilding town_house(std::size_t index, std::uint32_t side = kTownSide) {
  using building::EdgeSide;
  const auto column = static_cast<std::uint32_t>(index % town_row_houses(side));
  const auto row = static_cast<std::uint32_t>(index / town_row_houses(side));
  const std::uint32_t x = 1 + column * kTownPitch;
  const std::uint32_t y = 1 + row * kTownPitch;
  constexpr building::BuildingStyle kStyles[] = {building::BuildingStyle::WoodThatch,
                                                 building::BuildingStyle::StoneTiled,
                                                 building::BuildingStyle::StoneCastle};
  std::vector<zone::TilePosition> tiles;
  for (std::uint32_t i = x; i < x + kTownHouseSide; ++i) {
    for (std::uint32_t j = y; j < y + kTownHouseSide; ++j) tiles.push_back({i, j});
  }
  building::ZoneBuilding house =
      building::ZoneBuilding::create(kStyles[index % 3], std::move(tiles), {{x + 1, y}, EdgeSide::South});
  house.storeys = static_cast<std::uint8_t>(1 + (index / 3) % 2);
  house.openings.push_back({{{x + 3, y + 1}, EdgeSide::East}, building::OpeningKind::Window});
  house.openings.push_back({{{x + 2, y + 3}, EdgeSide::North}, building::OpeningKind::Window});
  house.chimney = {{x, y + 2}, EdgeSide::West};
  return house;
}

// The town with its first `houses` houses (at most kTownMostHouses, and as many rows as fit), on a
// grid of `side` x `side` tiles: the largest grid unless a test wants a smaller one.
inline zone::ZoneDefinition house_town(std::size_t houses, std::uint32_t side = kTownSide) {
  zone::ZoneDefinition z = sample_zone(side, side);
  z.id = "house_town";
  z.spawn = {0, 0};
  const std::size_t most = std::min<std::size_t>(kTownMostHouses, std::size_t{town_row_houses(side)} *
                                                                      town_row_houses(side));
  z.buildings.reserve(std::min(houses, most));
  for (std::size_t i = 0; i < houses && i < most; ++i) z.buildings.push_back(town_house(i, side));
  return z;
}

// The most houses of the town whose costs (estimate(house), in any unit) add up to at most `limit`.
template <class Estimate>
std::size_t town_houses_within(std::uint64_t limit, Estimate&& estimate) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kTownMostHouses; ++i) {
    total += estimate(town_house(i));
    if (total > limit) return i;
  }
  return kTownMostHouses;
}

}  // namespace kestrove::test
