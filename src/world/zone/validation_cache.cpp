// Per-placement and per-house results of the whole-zone check, kept while their inputs stay the same.

#include "world/zone/validation_cache.hpp"

#include <bit>

namespace kestrove::zone {

// Keeps the results of path checks, footprints and house validation by index, so unchanged items
// cost a comparison instead of a new computation. Each slot stores its result's inputs beside a
// flag, and is reused only while the flag is set and the inputs match. Footprints also depend on
// one grid key shared by all slots.
ValidationCache::GridKey ValidationCache::grid_key(const ZoneDefinition& zone) {
  const auto [ox, oz] = zone.tile_grid_origin();
  return {zone.width(), zone.height(), std::bit_cast<std::uint32_t>(zone.tile_size), std::bit_cast<std::uint32_t>(ox),
          std::bit_cast<std::uint32_t>(oz)};
}

// Floats are compared by their bits: 0.0 and -0.0 differ, which costs only a recomputation, while
// a NaN matches itself. ground_points is compared separately in footprint().
ValidationCache::PlacementKey ValidationCache::placement_key(const ZoneAssetPlacement& p) {
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  return {p.blocks_movement ? 1u : 0u, p.tile_x,          p.tile_y,          bits(p.offset[0]),
          bits(p.offset[1]),           bits(p.offset[2]), bits(p.scale[0]),  bits(p.scale[1]),
          bits(p.scale[2]),            bits(p.rotation_degrees)};
}

ValidationCache::Entry& ValidationCache::entry(std::size_t index) {
  // Growing may move the entries, so a reference from an earlier call should not be kept across
  // this one.
  if (index >= entries_.size()) entries_.resize(index + 1);
  return entries_[index];
}

Status ValidationCache::asset_path(std::size_t index, std::string_view path) {
  Entry& e = entry(index);
  if (e.path_valid && e.path == path) return ok();
  Status checked = validate_asset_path(path);
  // Only valid paths are kept: a refused one is checked again, so its error is made afresh.
  e.path_valid = static_cast<bool>(checked);
  if (e.path_valid) e.path.assign(path);
  return checked;
}

const std::vector<TilePosition>& ValidationCache::footprint(const ZoneDefinition& zone, std::size_t index) {
  const GridKey grid = grid_key(zone);
  if (!grid_known_ || grid != grid_) {
    // A footprint from another grid must not survive, even if its placement is unchanged, so this
    // comes before the entry's own test.
    for (Entry& e : entries_) e.footprint_known = false;
    grid_ = grid;
    grid_known_ = true;
  }
  Entry& e = entry(index);
  const ZoneAssetPlacement& p = zone.assets[index];
  const PlacementKey key = placement_key(p);
  if (!e.footprint_known || e.key != key || e.ground_points != p.ground_points) {
    e.footprint = zone.placement_footprint(p);
    e.key = key;
    e.ground_points = p.ground_points;
    e.footprint_known = true;
  }
  return e.footprint;
}

Status ValidationCache::house(std::size_t index, const ZoneBuilding& house, std::uint32_t width, std::uint32_t height) {
  if (index >= houses_.size()) houses_.resize(index + 1);
  HouseEntry& e = houses_[index];
  // The size is part of the match because a house that fits one grid may reach outside a smaller
  // one.
  if (e.valid && e.width == width && e.height == height && e.house == house) return ok();
  Status checked = house.validate(width, height);
  // As with paths, only a house that passed is kept.
  e.valid = static_cast<bool>(checked);
  if (e.valid) {
    e.width = width;
    e.height = height;
    e.house = house;
  }
  return checked;
}

void ValidationCache::clear() {
  // Slots and stored paths stay allocated; with the flags off they are ignored until refilled.
  for (Entry& e : entries_) {
    e.path_valid = false;
    e.footprint_known = false;
    e.ground_points.reset();
  }
  for (HouseEntry& e : houses_) e.valid = false;
  grid_known_ = false;
}

}  // namespace kestrove::zone
