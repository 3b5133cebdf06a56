#pragma once
// What the whole-zone check derives from each placement and house, kept between checks of a zone that
// changes a little at a time.
//
// Checking a zone after an edit re-reads every placement: its asset path is parsed and, for the
// spawn rule, the footprint of every solid placement is built from its ground outline. Almost no
// edit changes a placement, so a zone's owner that applies edits (the server's running zone, the
// renderer's copy) keeps one of these beside the zone and passes it to
// ZoneDefinition::validate(cache) and ZoneDefinition::apply_edit(edit, cache).
//
// Every entry is keyed by everything its answer is computed from, and compared on each use, so a
// cache never answers for a zone it was not filled from: it can be used with any zone, a copy or
// another zone altogether, and the answers are those of the zone's own operations. The one thing
// taken on trust is the zone's rule that a ground-point list never changes once built (the entry
// holds the list, so its address is not reused while the entry lives).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "world/tile/tile_position.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

class ValidationCache {
 public:
  ValidationCache() = default;

  // validate_asset_path of placement `index`'s path, remembered while the path stays the same.
  Status asset_path(std::size_t index, std::string_view path);
  // ZoneDefinition::placement_footprint of placement `index`, remembered while the placement's
  // anchor, offset, scale, rotation, solidity and ground points and the zone's grid size, tile
  // size and origin stay the same.
  const std::vector<TilePosition>& footprint(const ZoneDefinition& zone, std::size_t index);

  // ZoneBuilding::validate of house `index` on a grid of this size, remembered while the house
  // and the size stay the same.
  Status house(std::size_t index, const ZoneBuilding& house, std::uint32_t width, std::uint32_t height);
  // A scratch mark per grid cell for the house overlap rule, kept so that a check allocates
  // nothing once the cache has seen the grid's size.
  std::vector<std::uint8_t>& tile_marks() { return tile_marks_; }

  // Forgets every entry (the memory stays for the next fill).
  void clear();

 private:
  // What a footprint reads of the zone: width, height, tile size and the grid origin's X and Z
  // (floats by their bits, so that a NaN matches itself and -0 does not match 0).
  using GridKey = std::array<std::uint32_t, 5>;
  // What it reads of the placement, besides its ground points: solidity, anchor, offset, scale
  // and rotation.
  using PlacementKey = std::array<std::uint32_t, 10>;

  struct Entry {
    bool path_valid = false;
    std::string path;
    bool footprint_known = false;
    PlacementKey key{};
    // Held so that the list, and so its address, outlives the entry.
    SharedGroundPoints ground_points;
    std::vector<TilePosition> footprint;
  };

  static GridKey grid_key(const ZoneDefinition& zone);
  static PlacementKey placement_key(const ZoneAssetPlacement& placement);
  Entry& entry(std::size_t index);

  // A house that passed its check on a grid of this size.
  struct HouseEntry {
    bool valid = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ZoneBuilding house;
  };

  GridKey grid_{};
  bool grid_known_ = false;
  std::vector<Entry> entries_;
  std::vector<HouseEntry> houses_;
  std::vector<std::uint8_t> tile_marks_;
};

}  // namespace kestrove::zone
