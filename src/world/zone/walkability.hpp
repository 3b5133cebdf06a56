#pragma once
// Movement on a zone's tile grid, kept outside the zone.
//
// The zone's own walkability questions (ZoneDefinition::is_walkable, can_step_between, find_path)
// compute everything from the zone's current contents on every call, so they follow edits and
// metadata resolution at once. A server asks them many times per tick on an unchanged zone; it
// keeps a WalkabilityCache instead, built from the zone at one revision, and rebuilds it when the
// revision moves. The cache answers exactly what the zone would answer at that revision.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/tile/tile_position.hpp"

namespace kestrove::zone {

struct ZoneDefinition;

namespace detail {

// The zone's grid with a border of closed cells on every side, so that a step never needs a
// bounds test. Cell (x, y) of the zone, x and y from -1 to width and height, is entry
// (y + 1) * stride + (x + 1); this index orders cells exactly as y * width + x does.
struct WalkGrid {
  // The tile may be stood on: its type is known and walkable and no solid model covers it.
  static constexpr std::uint8_t kOpen = 1;
  // A wall on the boundary to the west neighbour, that is TileEdge (X, x, y).
  static constexpr std::uint8_t kWestWall = 2;
  // A wall on the boundary to the south neighbour, that is TileEdge (Y, x, y).
  static constexpr std::uint8_t kSouthWall = 4;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 2;
  std::vector<std::uint8_t> cells;
  // Per open cell, one bit per allowed step, in the search's neighbour order: bit d is set when
  // the step to neighbour d of (-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (1, -1), (-1, 1),
  // (1, 1) is allowed by the step rule. Zero for closed cells.
  std::vector<std::uint8_t> moves;
  // Optional: per cell the number of its connected region of open cells (steps are symmetric
  // between open cells, so regions are well defined), 0 for closed cells. When present, a search
  // between two regions answers at once that no path exists.
  std::vector<std::uint32_t> regions;

  std::size_t index(TilePosition p) const { return (std::size_t{p.tile_y} + 1) * stride + p.tile_x + 1; }
  TilePosition position(std::size_t index) const {
    return {static_cast<std::uint32_t>(index % stride - 1), static_cast<std::uint32_t>(index / stride - 1)};
  }
  bool open(TilePosition p) const { return p.tile_x < width && p.tile_y < height && (cells[index(p)] & kOpen); }

  // Builds the grid from the zone's tile types, the given footprints and the zone's house walls.
  static WalkGrid build(const ZoneDefinition& zone, const std::vector<std::vector<TilePosition>>& footprints);

  // Fills `regions`.
  void label_regions();
  // The step bits of one open cell.
  std::uint8_t allowed_moves(std::size_t index) const;
  // The step rule on this grid.
  bool can_step_between(TilePosition from, TilePosition to) const;
  // The shortest path on this grid; the zone's path rules.
  std::optional<std::vector<TilePosition>> find_path(TilePosition start, TilePosition goal) const;
};

}  // namespace detail

// What movement needs of one zone at one revision: every placement's footprint, the open tiles
// and the house walls. Built once per revision and then read only; answers are identical to the
// zone's own operations on the zone it was built from.
class WalkabilityCache {
 public:
  // An empty cache that matches no zone.
  WalkabilityCache() = default;
  // Built from the zone as it is now; `revision` is the caller's edit revision of that zone.
  WalkabilityCache(const ZoneDefinition& zone, std::uint64_t revision);

  // True when this cache was built from the zone with this identifier at this revision. The
  // owner bumps the revision on every change of the zone (edits, resizes, metadata resolution).
  bool matches(const ZoneDefinition& zone, std::uint64_t revision) const;
  // Rebuilds from the zone unless the cache already matches it.
  void refresh(const ZoneDefinition& zone, std::uint64_t revision);

  const std::string& zone_id() const { return zone_id_; }
  std::uint64_t revision() const { return revision_; }

  bool is_walkable(TilePosition p) const { return grid_.open(p); }
  bool can_step_between(TilePosition from, TilePosition to) const { return grid_.can_step_between(from, to); }
  std::optional<std::vector<TilePosition>> find_path(TilePosition start, TilePosition goal) const {
    return grid_.find_path(start, goal);
  }
  // The footprint of placement `index` (empty for an index past the placements).
  const std::vector<TilePosition>& placement_footprint(std::size_t index) const;

 private:
  bool built_ = false;
  std::string zone_id_;
  std::uint64_t revision_ = 0;
  std::vector<std::vector<TilePosition>> footprints_;
  detail::WalkGrid grid_;
};

}  // namespace kestrove::zone
