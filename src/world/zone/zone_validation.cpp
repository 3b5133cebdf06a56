// Whole-zone validation and the asset path rule.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/path.hpp"
#include "core/text.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "world/zone/validation_cache.hpp"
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

namespace {

// What the check asks of each placement and house, answered from the zone itself.
struct DirectAnswers {
  const ZoneDefinition& zone;
  Status asset_path(std::size_t, const ZoneAssetPlacement& p) const { return validate_asset_path(p.path); }
  Status house(std::size_t, const ZoneBuilding& b, std::uint32_t w, std::uint32_t h) const { return b.validate(w, h); }
  bool spawn_walkable() const { return zone.is_walkable(zone.spawn); }
  std::vector<std::uint8_t>& tile_marks() const { return marks; }
  mutable std::vector<std::uint8_t> marks;
};

// The same answers through a cache of per-placement and per-house results.
struct CachedAnswers {
  const ZoneDefinition& zone;
  ValidationCache& cache;
  Status asset_path(std::size_t index, const ZoneAssetPlacement& p) const { return cache.asset_path(index, p.path); }
  Status house(std::size_t index, const ZoneBuilding& b, std::uint32_t w, std::uint32_t h) const {
    return cache.house(index, b, w, h);
  }
  std::vector<std::uint8_t>& tile_marks() const { return cache.tile_marks(); }
  // ZoneDefinition::is_walkable with each solid placement's footprint from the cache.
  bool spawn_walkable() const {
    const TilePosition spawn = zone.spawn;
    if (!zone.contains(spawn) || !zone.tile_type_is_walkable(spawn)) return false;
    for (std::size_t i = 0; i < zone.assets.size(); ++i) {
      if (!zone.assets[i].blocks_movement) continue;
      const auto& footprint = cache.footprint(zone, i);
      if (std::find(footprint.begin(), footprint.end(), spawn) != footprint.end()) return false;
    }
    return true;
  }
};

// The whole-zone check; the numbers are the rules' order, which decides the error a zone with
// several faults gets.
template <class Answers>
Status check_zone(const ZoneDefinition& zone, const Answers& answers) {
  // 1-3: identity and placement in the world.
  if (!text::is_identifier(zone.id)) return failf("invalid zone ID {}", text::quote(zone.id));
  if (!(std::isfinite(zone.tile_size) && zone.tile_size > 0.0f && zone.tile_size <= kMaxTileSize)) {
    return fail("zone tile size must be finite and positive");
  }
  if (zone.scene_origin && !(std::isfinite((*zone.scene_origin)[0]) && std::isfinite((*zone.scene_origin)[1]))) {
    return fail("scene origin must be finite");
  }

  // 4-8: the grid's shape and its tile types.
  if (zone.tiles.empty()) return fail("zone has no tile rows");
  if (zone.tiles.front().empty()) return fail("zone has no tile columns");
  // Compared as full lengths: a row longer than the 32-bit width must not pass as a short one.
  const std::size_t columns = zone.tiles.front().size();
  if (columns > kMaxZoneDimension || zone.tiles.size() > kMaxZoneDimension) {
    return fail(std::string(kZoneTooLargeText));
  }
  for (const auto& row : zone.tiles) {
    if (row.size() != columns) return fail("zone tile rows must all have the same width");
  }
  if (zone.tile_types.empty()) return fail("zone has no tile types");

  // 9-11: the player's model, the tile types and every cell.
  KS_CHECK(validate_asset_path(zone.player_asset));
  for (const auto& [type_id, type] : zone.tile_types) {
    if (!text::is_identifier(type_id)) return failf("invalid tile type ID {}", text::quote(type_id));
    for (float c : type.color) {
      if (!(c >= 0.0f && c <= 1.0f)) return failf("tile type {} has an invalid color", text::quote(type_id));
    }
  }
  {
    // Neighbouring cells mostly name the same type: remember the last one looked up.
    const std::string* known = nullptr;
    for (const auto& row : zone.tiles) {
      for (const auto& cell : row) {
        if (known != nullptr && cell == *known) continue;
        auto it = zone.tile_types.find(cell);
        if (it == zone.tile_types.end()) return failf("zone tile references unknown tile type {}", text::quote(cell));
        known = &it->first;
      }
    }
  }

  // 12-13: the spawn tile and the placements.
  const std::uint32_t w = zone.width();
  const std::uint32_t h = zone.height();
  if (zone.spawn.tile_x >= w || zone.spawn.tile_y >= h) {
    return failf("zone spawn tile ({}, {}) is outside the zone", zone.spawn.tile_x, zone.spawn.tile_y);
  }
  for (std::size_t i = 0; i < zone.assets.size(); ++i) {
    const auto& p = zone.assets[i];
    if (p.tile_x >= w || p.tile_y >= h) {
      return failf("asset placement at tile ({}, {}) is outside the zone", p.tile_x, p.tile_y);
    }
    KS_CHECK(answers.asset_path(i, p));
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

  // 14: every house valid, and no tile in two houses. A valid house's tiles are inside the grid,
  // so a mark per cell records the tiles taken.
  std::vector<std::uint8_t>& taken = answers.tile_marks();
  taken.assign(std::size_t{w} * h, 0);
  for (std::size_t i = 0; i < zone.buildings.size(); ++i) {
    const auto& house = zone.buildings[i];
    KS_CHECK(answers.house(i, house, w, h));
    for (const auto& t : house.tiles) {
      std::uint8_t& mark = taken[std::size_t{t.tile_y} * w + t.tile_x];
      if (mark != 0) return failf("houses overlap at tile ({}, {})", t.tile_x, t.tile_y);
      mark = 1;
    }
  }

  // 15-16: the spawn can be stood on, and the lighting is in range.
  if (!answers.spawn_walkable()) return fail("zone spawn tile is not walkable");
  return zone.environment.validate();
}

}  // namespace

Status ZoneDefinition::validate() const { return check_zone(*this, DirectAnswers{*this, {}}); }

Status ZoneDefinition::validate(ValidationCache& cache) const { return check_zone(*this, CachedAnswers{*this, cache}); }

}  // namespace kestrove::zone
