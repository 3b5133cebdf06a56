#pragma once
// Shared by the house module's own .cpp files only: tile-set and edge helpers that validation,
// changes and layout all use.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "world/building/building.hpp"

namespace kestrove::building::detail {

inline constexpr std::uint32_t kMaxCoordinate = std::numeric_limits<std::uint32_t>::max();

inline void sort_unique(std::vector<TilePosition>& tiles) {
  std::sort(tiles.begin(), tiles.end());
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
}

inline std::vector<TilePosition> sorted_distinct(std::vector<TilePosition> tiles) {
  sort_unique(tiles);
  return tiles;
}

inline bool holds(const std::vector<TilePosition>& ascending, TilePosition t) {
  return std::binary_search(ascending.begin(), ascending.end(), t);
}

// The tile at these coordinates; absent outside the unsigned 32-bit range.
inline std::optional<TilePosition> tile_at(std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x > std::int64_t{kMaxCoordinate} || y > std::int64_t{kMaxCoordinate}) return std::nullopt;
  return TilePosition{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

// The edge faces away from an ascending tile set: its outside tile is absent or not in the set.
inline bool faces_out(const std::vector<TilePosition>& ascending, const BuildingEdge& e) {
  const auto outside = e.outside_tile();
  return !outside || !holds(ascending, *outside);
}

// On the outer wall of an ascending tile set: its tile in the set, facing out.
inline bool on_outer_wall(const std::vector<TilePosition>& ascending, const BuildingEdge& e) {
  return holds(ascending, e.tile) && faces_out(ascending, e);
}

// The unit segment of an edge in tile units, running anticlockwise around its tile.
inline std::array<std::array<float, 2>, 2> edge_segment(const BuildingEdge& e) {
  const float x = static_cast<float>(e.tile.tile_x);
  const float y = static_cast<float>(e.tile.tile_y);
  switch (e.side) {
    case EdgeSide::North:
      return {{{x + 1.0f, y + 1.0f}, {x, y + 1.0f}}};
    case EdgeSide::East:
      return {{{x + 1.0f, y}, {x + 1.0f, y + 1.0f}}};
    case EdgeSide::South:
      return {{{x, y}, {x + 1.0f, y}}};
    case EdgeSide::West:
      return {{{x, y + 1.0f}, {x, y}}};
  }
  return {};
}

}  // namespace kestrove::building::detail
