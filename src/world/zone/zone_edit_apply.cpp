// Applying zone edits. The server and every client run this same code on the same edit and
// the same zone and must end with identical zones: the order of the checks, every float
// expression (kept in the order written here, with no contraction) and every tie-break are part
// of the contract. Where a rule looks at a set of tiles and a message names one of them, the
// tiles are taken in ascending order so that every side names the same one.

#include <algorithm>
#include <cmath>

#include "world/zone/validation_cache.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

namespace {

// Largest number of cells one PaintTiles may list: a generous brush stroke, small enough that
// one edit stays cheap to apply on every client.
constexpr std::size_t kMaxPaintTiles = 4096;
// Largest number of tiles one ClearAssets may list.
constexpr std::size_t kMaxClearTiles = 1024;
// Largest number of tiles one SetBuildingTiles may list: the house tile limit.
constexpr std::size_t kMaxBuildingEditTiles = building::kMaxHouseTiles;
constexpr float kRotationPeriod = 360.0f;
// A rotation that moves the stored angle by no more than this (2^-23, single-precision machine
// epsilon) leaves it as it is.
constexpr float kRotationEpsilon = 1.1920929e-7f;

struct Anchor {
  TilePosition tile;
  float offset_x;
  float offset_z;
};

// The anchor tile and the offset in tiles of a world position, or nothing outside the grid.
std::optional<Anchor> anchor_of(const ZoneDefinition& zone, float world_x, float world_z) {
  const auto tile = zone.tile_at_world_position(world_x, world_z);
  if (!tile) return std::nullopt;
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  const float offset_x = (world_x - (ox + (static_cast<float>(tile->tile_x) + 0.5f) * ts)) / ts;
  const float offset_z = (world_z - (oz + (static_cast<float>(tile->tile_y) + 0.5f) * ts)) / ts;
  return Anchor{*tile, offset_x, offset_z};
}

// The angle brought into 0 up to 360, then stored only when it moves the placement's rotation
// by more than the epsilon. Returns whether it was stored.
//
// The remainder of a tiny negative angle plus 360 rounds to exactly 360, which is no valid
// rotation (the zone check wants it below 360); that result is taken as the turn it is, 0.
bool apply_rotation(ZoneAssetPlacement& placement, float angle) {
  float r = std::fmod(angle, kRotationPeriod);
  if (r < 0.0f) r = r + kRotationPeriod;
  if (r >= kRotationPeriod) r = 0.0f;
  if (std::fabs(placement.rotation_degrees - r) > kRotationEpsilon) {
    placement.rotation_degrees = r;
    return true;
  }
  return false;
}

// An index an edit names, checked against the length of the list it indexes.
Result<std::size_t> existing_placement(const ZoneDefinition& zone, std::uint64_t index) {
  if (index >= zone.assets.size()) return fail(Error::format("asset placement index {} does not exist", index));
  return static_cast<std::size_t>(index);
}
Result<std::size_t> existing_building(const ZoneDefinition& zone, std::uint64_t index) {
  if (index >= zone.buildings.size()) return fail(Error::format("building index {} does not exist", index));
  return static_cast<std::size_t>(index);
}

// Removes the placements at the ascending indices, highest first, and returns the indices in
// that order.
std::vector<std::size_t> remove_placements(ZoneDefinition& zone, const std::vector<std::size_t>& ascending) {
  std::vector<std::size_t> removed(ascending.rbegin(), ascending.rend());
  for (std::size_t i : removed) zone.remove_asset_placement(i);
  return removed;
}

class Applier {
 public:
  explicit Applier(ZoneDefinition& zone) : zone_(zone) {}

  Status operator()(const ZoneEdit::PaintTiles& e) {
    if (e.tiles.empty()) return fail("ground tile edit contains no tiles");
    if (e.tiles.size() > kMaxPaintTiles) return fail("ground tile edit contains too many tiles");
    // Cells are collected once each and come out in row-major order: a mark per cell of the
    // grid stands in for an ordered map keyed by tile_y * width + tile_x.
    const std::uint32_t width = zone_.width();
    std::vector<bool> marked(std::size_t{width} * zone_.height(), false);
    std::size_t count = 0;
    Status status = ok();
    for (const auto& t : e.tiles) {
      if (!zone_.contains(t)) {
        status = failf("ground tile ({}, {}) is outside the scene", t.tile_x, t.tile_y);
        break;
      }
      for (const auto& c : zone_.paint_tile(t.tile_x, t.tile_y, e.preset)) {
        const std::size_t key = std::size_t{c.tile_y} * width + c.tile_x;
        if (!marked[key]) {
          marked[key] = true;
          ++count;
        }
      }
    }
    if (!status) return status;
    outcome_.ground_tiles.reserve(count);
    for (std::size_t key = 0; key < marked.size() && outcome_.ground_tiles.size() < count; ++key) {
      if (marked[key]) {
        outcome_.ground_tiles.push_back(
            {static_cast<std::uint32_t>(key % width), static_cast<std::uint32_t>(key / width)});
      }
    }
    outcome_.changed = !outcome_.ground_tiles.empty();
    return ok();
  }

  Status operator()(const ZoneEdit::SetEnvironment& e) {
    KS_CHECK(e.environment.validate());
    if (!e.environment.eq(zone_.environment)) {
      zone_.environment = e.environment;
      outcome_.changed = true;
    }
    return ok();
  }

  Status operator()(const ZoneEdit::Resize& e) {
    const std::uint32_t old_width = zone_.width();
    const std::uint32_t old_height = zone_.height();
    outcome_.content_shift = KS_TRY(zone_.resize(e.width, e.height, e.direction));
    outcome_.changed = e.width != old_width || e.height != old_height;
    return ok();
  }

  Status operator()(const ZoneEdit::PlaceAsset& e) {
    if (!std::isfinite(e.rotation_degrees)) return fail("asset rotation must be finite");
    KS_CHECK(validate_asset_path(e.path));
    const auto anchor = anchor_of(zone_, e.world_x, e.world_z);
    if (!anchor) return fail("asset placement position is outside the scene");
    auto [blocks, points] = KS_TRY(ZoneDefinition::model_solidity(e.path));

    ZoneAssetPlacement p;
    p.path = e.path;
    p.tile_x = anchor->tile.tile_x;
    p.tile_y = anchor->tile.tile_y;
    p.offset = {anchor->offset_x, 0.0f, anchor->offset_z};
    p.scale = {1.0f, 1.0f, 1.0f};
    p.rotation_degrees = 0.0f;
    p.blocks_movement = blocks;
    p.ground_points = std::move(points);
    outcome_.placement_index = zone_.assets.size();
    outcome_.changed = true;
    zone_.assets.push_back(std::move(p));
    apply_rotation(zone_.assets.back(), e.rotation_degrees);
    return ok();
  }

  Status operator()(const ZoneEdit::MoveAsset& e) {
    const auto index = KS_TRY(existing_placement(zone_, e.placement_index));
    if (!std::isfinite(e.world_x) || !std::isfinite(e.world_z)) return fail("asset position must be finite");
    if (!zone_.tile_at_world_position(e.world_x, e.world_z)) return fail("asset position is outside the scene");
    outcome_.changed = zone_.set_asset_world_position(index, e.world_x, e.world_z);
    outcome_.placement_index = index;
    return ok();
  }

  Status operator()(const ZoneEdit::RotateAsset& e) {
    const auto index = KS_TRY(existing_placement(zone_, e.placement_index));
    if (!std::isfinite(e.rotation_degrees)) return fail("asset rotation must be finite");
    outcome_.changed = apply_rotation(zone_.assets[index], e.rotation_degrees);
    outcome_.placement_index = index;
    return ok();
  }

  Status operator()(const ZoneEdit::RemoveAsset& e) {
    const auto index = KS_TRY(existing_placement(zone_, e.placement_index));
    zone_.remove_asset_placement(index);
    outcome_.placement_index = index;
    outcome_.changed = true;
    return ok();
  }

  Status operator()(const ZoneEdit::SetSpawnPoint& e) {
    const auto p = e.position;
    if (!zone_.contains(p)) return failf("spawn point ({}, {}) is outside the scene", p.tile_x, p.tile_y);
    if (!zone_.is_walkable(p)) return failf("spawn point tile ({}, {}) is not walkable", p.tile_x, p.tile_y);
    outcome_.changed = p != zone_.spawn;
    zone_.spawn = p;
    return ok();
  }

  Status operator()(const ZoneEdit::ClearAssets& e) {
    if (e.tiles.empty()) return fail("asset clearing edit contains no tiles");
    if (e.tiles.size() > kMaxClearTiles) return fail("asset clearing edit contains too many tiles");
    const std::unordered_set<TilePosition> tiles(e.tiles.begin(), e.tiles.end());
    outcome_.removed_placements = remove_placements(zone_, zone_.placements_on_tiles(tiles));
    outcome_.changed = !outcome_.removed_placements.empty();
    return ok();
  }

  Status operator()(const ZoneEdit::AddBuilding& e) {
    KS_CHECK(e.building.validate(zone_.width(), zone_.height()));
    // Every placement's footprint once, rather than once per house tile; a tile is walkable
    // exactly when its type is and no footprint holds it.
    std::optional<std::unordered_set<TilePosition>> blocked;
    for (const auto& t : e.building.tiles) {
      if (zone_.building_at(t)) return failf("tile ({}, {}) is already part of a house", t.tile_x, t.tile_y);
      if (!blocked) blocked = zone_.blocked_tiles();
      if (!zone_.tile_type_is_walkable(t) || blocked->contains(t)) {
        return failf("tile ({}, {}) is not clear ground", t.tile_x, t.tile_y);
      }
    }
    zone_.buildings.push_back(e.building);
    outcome_.changed = true;
    return ok();
  }

  Status operator()(const ZoneEdit::RemoveBuilding& e) {
    const auto index = KS_TRY(existing_building(zone_, e.building_index));
    zone_.buildings.erase(zone_.buildings.begin() + static_cast<std::ptrdiff_t>(index));
    outcome_.changed = true;
    return ok();
  }

  Status operator()(const ZoneEdit::SetBuildingTiles& e) {
    if (e.tiles.size() > kMaxBuildingEditTiles) return failf("a house can cover at most {} tiles", kMaxBuildingEditTiles);
    const auto index = KS_TRY(existing_building(zone_, e.building_index));
    auto house = KS_TRY(zone_.buildings[index].reshaped(e.tiles));
    return zone_.replace_building(index, house, outcome_);
  }

  Status operator()(const ZoneEdit::MoveBuilding& e) {
    const auto index = KS_TRY(existing_building(zone_, e.building_index));
    auto house = zone_.buildings[index].transformed(e.offset, e.quarter_turns);
    if (!house) return fail("the house would be moved off the scene");
    return zone_.replace_building(index, *house, outcome_);
  }

  Status operator()(const ZoneEdit::SetBuildingStyle& e) {
    auto& house = zone_.buildings[KS_TRY(existing_building(zone_, e.building_index))];
    outcome_.changed = house.style != e.style;
    house.style = e.style;
    return ok();
  }

  Status operator()(const ZoneEdit::SetBuildingStoreys& e) {
    auto& house = zone_.buildings[KS_TRY(existing_building(zone_, e.building_index))];
    outcome_.changed = house.storeys != e.storeys;
    house.storeys = e.storeys;
    return ok();
  }

  Status operator()(const ZoneEdit::SetBuildingOpening& e) {
    auto& house = zone_.buildings[KS_TRY(existing_building(zone_, e.building_index))];
    outcome_.changed = KS_TRY(house.set_opening(e.edge, e.opening));
    return ok();
  }

  ZoneEditOutcome take_outcome() { return std::move(outcome_); }

 private:
  ZoneDefinition& zone_;
  ZoneEditOutcome outcome_;
};

}  // namespace

namespace {

// The edit's own checks and changes, then the whole-zone check `check` runs on the result.
template <class Check>
Result<ZoneEditOutcome> apply_then_check(ZoneDefinition& zone, const ZoneEdit& edit, const Check& check) {
  Applier applier(zone);
  KS_CHECK(std::visit(applier, static_cast<const ZoneEdit::variant&>(edit)));
  KS_CHECK(check());
  return applier.take_outcome();
}

}  // namespace

Result<ZoneEditOutcome> ZoneDefinition::apply_edit(const ZoneEdit& edit) {
  return apply_then_check(*this, edit, [&] { return validate(); });
}

Result<ZoneEditOutcome> ZoneDefinition::apply_edit(const ZoneEdit& edit, ValidationCache& cache) {
  return apply_then_check(*this, edit, [&] { return validate(cache); });
}

std::vector<TilePosition> ZoneDefinition::paint_tile(std::uint32_t tile_x, std::uint32_t tile_y,
                                                     GroundTilePreset preset) {
  const TilePosition cell{tile_x, tile_y};
  if (!contains(cell)) return {};
  auto& row = tiles[tile_y];
  if (tile_x >= row.size()) return {};  // a short row of an unvalidated grid
  const auto& paint = ground_preset(preset);
  const std::string id(paint.id);

  // The type stays only when it is exactly the preset's (a NaN component never equals).
  auto type = tile_types.find(id);
  const bool reinserted = type == tile_types.end() || !type->second.walkable || !(type->second.color == paint.color);
  if (reinserted) tile_types.insert_or_assign(id, ZoneTileType{paint.color, true});

  const bool cell_changed = row[tile_x] != id;
  if (cell_changed) row[tile_x] = id;

  std::vector<TilePosition> shown;
  if (reinserted) {
    const std::size_t w = width();
    for (std::size_t y = 0; y < tiles.size(); ++y) {
      // Only cells inside the grid: on an unvalidated grid a row may run past row 0's width.
      for (std::size_t x = 0; x < std::min(w, tiles[y].size()); ++x) {
        if (tiles[y][x] == id) shown.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
      }
    }
  } else if (cell_changed) {
    shown.push_back(cell);
  }
  return shown;
}

std::vector<std::size_t> ZoneDefinition::placements_on_tiles(const std::unordered_set<TilePosition>& wanted) const {
  std::vector<std::size_t> out;
  if (wanted.empty()) return out;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& p = assets[i];
    if (wanted.contains({p.tile_x, p.tile_y})) {
      out.push_back(i);
      continue;
    }
    const auto footprint = placement_footprint(p);
    if (std::any_of(footprint.begin(), footprint.end(), [&](const TilePosition& t) { return wanted.contains(t); })) {
      out.push_back(i);
    }
  }
  return out;
}

Status ZoneDefinition::replace_building(std::size_t index, const building::ZoneBuilding& house,
                                        ZoneEditOutcome& outcome) {
  KS_CHECK(house.validate(width(), height()));
  const auto& current = buildings[index];
  // A validated house holds its tiles in ascending order, so the newly covered ones come out
  // ascending too; that order decides which tile a refusal names.
  std::vector<TilePosition> newly_covered;
  for (const auto& t : house.tiles) {
    if (!current.contains(t)) newly_covered.push_back(t);
  }
  for (const auto& t : newly_covered) {
    if (building_at(t)) return failf("tile ({}, {}) is already part of another house", t.tile_x, t.tile_y);
    if (!tile_type_is_walkable(t)) return failf("tile ({}, {}) is not clear ground", t.tile_x, t.tile_y);
  }
  outcome.changed = !(house == current);
  const std::unordered_set<TilePosition> covered(newly_covered.begin(), newly_covered.end());
  outcome.removed_placements = remove_placements(*this, placements_on_tiles(covered));
  buildings[index] = house;
  return ok();
}

bool ZoneDefinition::set_asset_world_position(std::size_t index, float world_x, float world_z) {
  if (index >= assets.size()) return false;
  const auto anchor = anchor_of(*this, world_x, world_z);
  if (!anchor) return false;
  auto& p = assets[index];
  const bool same_anchor = p.tile_x == anchor->tile.tile_x && p.tile_y == anchor->tile.tile_y;
  // The height offset is kept, so it is compared with itself: only a NaN there counts as a
  // change, as with the other two components.
  const float kept_y = p.offset[1];
  if (same_anchor && p.offset[0] == anchor->offset_x && kept_y == p.offset[1] && p.offset[2] == anchor->offset_z) {
    return false;
  }
  p.tile_x = anchor->tile.tile_x;
  p.tile_y = anchor->tile.tile_y;
  p.offset[0] = anchor->offset_x;
  p.offset[2] = anchor->offset_z;
  return true;
}

bool ZoneDefinition::remove_asset_placement(std::size_t index) {
  if (index >= assets.size()) return false;
  assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

}  // namespace kestrove::zone
