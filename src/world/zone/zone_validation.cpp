// Whole-zone validation and the asset path rule.

#include <cmath>
#include <unordered_set>

#include "core/path.hpp"
#include "core/text.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

namespace {

// A present text that is empty after trimming white space. Texts that are not UTF-8 (which no
// reader lets through) are not blank: they hold at least one byte that is not white space.
bool blank(const std::optional<std::string>& t) {
  return t && text::is_valid_utf8(*t) && text::is_blank(*t);
}

bool finite_all(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

Status validate_asset_path(std::string_view p) {
  if (p.empty()) return fail("asset path cannot be empty");
  if (path::is_absolute(p)) return failf("asset path must be relative: {}", text::quote(p));
  for (const auto& c : path::components(p)) {
    if (c.kind != path::ComponentKind::Normal) {
      return failf("asset path must not escape the assets directory: {}", text::quote(p));
    }
  }
  if (model_metadata::is_model_lod_path(p)) {
    return failf("asset path names a level-of-detail file, not a model: {}", text::quote(p));
  }
  return ok();
}

Status ZoneDefinition::validate() const {
  // 1-3: identity and placement in the world.
  if (!text::is_identifier(id)) return failf("invalid zone ID {}", text::quote(id));
  if (!(std::isfinite(tile_size) && tile_size > 0.0f && tile_size <= kMaxTileSize)) {
    return fail("zone tile size must be finite and positive");
  }
  if (scene_origin && !(std::isfinite((*scene_origin)[0]) && std::isfinite((*scene_origin)[1]))) {
    return fail("scene origin must be finite");
  }

  // 4-8: the grid's shape and its tile types.
  if (tiles.empty()) return fail("zone has no tile rows");
  if (tiles.front().empty()) return fail("zone has no tile columns");
  // Compared as full lengths: a row longer than the 32-bit width must not pass as a short one.
  const std::size_t columns = tiles.front().size();
  if (columns > kMaxZoneDimension || tiles.size() > kMaxZoneDimension) {
    return failf("zone dimensions exceed the supported limit of {} tiles", kMaxZoneDimension);
  }
  for (const auto& row : tiles) {
    if (row.size() != columns) return fail("zone tile rows must all have the same width");
  }
  if (tile_types.empty()) return fail("zone has no tile types");

  // 9-11: the player's model, the tile types and every cell.
  KS_CHECK(validate_asset_path(player_asset));
  for (const auto& [type_id, type] : tile_types) {
    if (!text::is_identifier(type_id)) return failf("invalid tile type ID {}", text::quote(type_id));
    for (float c : type.color) {
      if (!(c >= 0.0f && c <= 1.0f)) return failf("tile type {} has an invalid color", text::quote(type_id));
    }
  }
  {
    // Neighbouring cells mostly name the same type: remember the last one looked up.
    const std::string* known = nullptr;
    for (const auto& row : tiles) {
      for (const auto& cell : row) {
        if (known != nullptr && cell == *known) continue;
        auto it = tile_types.find(cell);
        if (it == tile_types.end()) return failf("zone tile references unknown tile type {}", text::quote(cell));
        known = &it->first;
      }
    }
  }

  // 12-13: the spawn tile and the placements.
  const std::uint32_t w = width();
  const std::uint32_t h = height();
  if (spawn.tile_x >= w || spawn.tile_y >= h) {
    return failf("zone spawn tile ({}, {}) is outside the zone", spawn.tile_x, spawn.tile_y);
  }
  for (const auto& p : assets) {
    if (p.tile_x >= w || p.tile_y >= h) {
      return failf("asset placement at tile ({}, {}) is outside the zone", p.tile_x, p.tile_y);
    }
    KS_CHECK(validate_asset_path(p.path));
    if (blank(p.display_name)) return failf("asset placement {} has an empty display name", text::quote(p.path));
    if (blank(p.examine)) return failf("asset placement {} has empty examine text", text::quote(p.path));
    if (!finite_all(p.offset)) return failf("asset placement {} has a non-finite offset", text::quote(p.path));
    if (!(finite_all(p.scale) && p.scale[0] > 0.0f && p.scale[1] > 0.0f && p.scale[2] > 0.0f)) {
      return failf("asset placement {} has an invalid scale", text::quote(p.path));
    }
    if (!(std::isfinite(p.rotation_degrees) && p.rotation_degrees >= 0.0f && p.rotation_degrees < 360.0f)) {
      return failf("asset placement {} has an invalid rotation", text::quote(p.path));
    }
  }

  // 14: every house valid, and no tile in two houses.
  std::unordered_set<TilePosition> taken;
  for (const auto& house : buildings) {
    KS_CHECK(house.validate(w, h));
    for (const auto& t : house.tiles) {
      if (!taken.insert(t).second) return failf("houses overlap at tile ({}, {})", t.tile_x, t.tile_y);
    }
  }

  // 15-16: the spawn can be stood on, and the lighting is in range.
  if (!is_walkable(spawn)) return fail("zone spawn tile is not walkable");
  return environment.validate();
}

}  // namespace kestrove::zone
