// Resizing a zone by moving one side of its grid. Content keeps its place in the world: a
// change at the west or south side shifts every cell, the spawn, every placement anchor, every
// house and the world-entity offset by the change, and the grid's origin is pinned.

#include <algorithm>
#include <limits>

#include "world/zone/zone.hpp"

namespace kestrove::zone {

namespace {

// Kept in 64 bits, so that a sum below zero or past 32 bits can be compared before it is narrowed.
constexpr std::int64_t kMaxTile = std::numeric_limits<std::uint32_t>::max();

bool fits_tile(std::int64_t v) { return v >= 0 && v <= kMaxTile; }
bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Tests the upper bounds only, and a negative value would pass. Callers with signed results run
// fits_tile first; house tiles are unsigned already.
bool inside(std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h) { return x < w && y < h; }

}  // namespace

// Works out the moved spawn, anchors and houses beside the zone and checks them against the new
// size before writing anything, so a refusal up to that point leaves the zone unchanged. The
// closing validate judges the zone as already changed. The result is the shift applied to content:
// widening 10 to 14 at West returns {4, 0}, at East {0, 0}.
Result<std::array<std::int32_t, 2>> ZoneDefinition::resize(std::uint32_t w, std::uint32_t h,
                                                           SceneResizeDirection direction) {
  using D = SceneResizeDirection;
  if (w == 0 || h == 0 || w > kMaxZoneDimension || h > kMaxZoneDimension) {
    return failf("scene dimensions must be between 1 and {} tiles", kMaxZoneDimension);
  }
  const std::uint32_t old_w = width();
  const std::uint32_t old_h = height();
  // An unchanged size succeeds whatever the direction, which is why this comes before the
  // direction checks.
  if (w == old_w && h == old_h) return std::array<std::int32_t, 2>{0, 0};
  if (w == old_w) {
    if (direction != D::North && direction != D::South) return fail("choose North or South to adjust scene height");
  } else {
    if (h != old_h) return fail("adjust only one scene dimension at a time");
    if (direction != D::East && direction != D::West) return fail("choose East or West to adjust scene width");
  }

  // Formed wide: the old size of an unvalidated zone need not fit the signed range.
  const std::int64_t dx = direction == D::West ? std::int64_t{w} - old_w : 0;
  // Shrinking a height of 10 to 7 at South gives dy = -3: row 3 becomes row 0, and anything on
  // rows 0 to 2 gets a negative coordinate and is refused below.
  const std::int64_t dy = direction == D::South ? std::int64_t{h} - old_h : 0;

  const std::int64_t offset_x = std::int64_t{world_entity_tile_offset[0]} + dx;
  if (!fits_i32(offset_x)) return fail("static world entity tile X offset overflow");
  const std::int64_t offset_y = std::int64_t{world_entity_tile_offset[1]} + dy;
  if (!fits_i32(offset_y)) return fail("static world entity tile Y offset overflow");

  const std::int64_t spawn_x = std::int64_t{spawn.tile_x} + dx;
  const std::int64_t spawn_y = std::int64_t{spawn.tile_y} + dy;
  if (!fits_tile(spawn_x) || !fits_tile(spawn_y)) {
    return fail("cannot resize scene: spawn would be outside the retained scene");
  }
  if (!inside(spawn_x, spawn_y, w, h)) {
    return failf("cannot resize scene: spawn tile ({}, {}) would be outside {}\u00d7{}", spawn_x, spawn_y, w, h);
  }

  std::vector<TilePosition> anchors;
  anchors.reserve(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const std::int64_t x = std::int64_t{assets[i].tile_x} + dx;
    const std::int64_t y = std::int64_t{assets[i].tile_y} + dy;
    if (!fits_tile(x) || !fits_tile(y)) return failf("cannot resize scene: placement {} would be removed", i + 1);
    if (!inside(x, y, w, h)) {
      return failf("cannot resize scene: placement {} at tile ({}, {}) would be outside {}\u00d7{}", i + 1, x, y, w, h);
    }
    anchors.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
  }

  std::vector<ZoneBuilding> houses;
  houses.reserve(buildings.size());
  for (std::size_t i = 0; i < buildings.size(); ++i) {
    // Stays empty when the shift does not fit 32 bits. An empty value counts as cut off, and the
    // || below stops there, before the tiles are read through it.
    std::optional<ZoneBuilding> moved;
    if (fits_i32(dx) && fits_i32(dy)) {
      moved = buildings[i].shifted({static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)});
    }
    const bool cut_off = !moved || std::any_of(moved->tiles.begin(), moved->tiles.end(), [&](const TilePosition& t) {
                           return !inside(t.tile_x, t.tile_y, w, h);
                         });
    if (cut_off) return failf("cannot resize scene: house {} would be cut off", i + 1);
    houses.push_back(std::move(*moved));
  }

  // Nothing has changed so far.
  const auto [origin_x, origin_z] = tile_grid_origin();
  // Added cells name the default ground type, so it must be in the table or the closing validate
  // would reject them as unknown. An entry already there under that ID is replaced by the
  // preset's. A shrink leaves the table alone.
  if (w > old_w || h > old_h) {
    const auto& fill = ground_preset(GroundTilePreset::Default);
    tile_types.insert_or_assign(std::string(fill.id), ZoneTileType{fill.color, true});
  }
  const std::string fill_id(ground_preset(GroundTilePreset::Default).id);
  std::vector<std::vector<std::string>> grid(h, std::vector<std::string>(w, fill_id));
  for (std::uint32_t y = 0; y < h; ++y) {
    // Looks up where each new row came from. Growing by 3 at South gives dy = 3: rows 0 to 2 map
    // below zero and keep the fill, and row 3 takes old row 0.
    const std::int64_t from_y = std::int64_t{y} - dy;
    if (from_y < 0 || from_y >= static_cast<std::int64_t>(tiles.size())) continue;
    auto& old_row = tiles[static_cast<std::size_t>(from_y)];
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int64_t from_x = std::int64_t{x} - dx;
      // Inside the old grid: within its width and within the row (rows of an unvalidated grid
      // may be short).
      if (from_x < 0 || from_x >= old_w || from_x >= static_cast<std::int64_t>(old_row.size())) continue;
      // Each old cell maps to at most one new cell, so its text can be moved out instead of
      // copied.
      grid[y][x] = std::move(old_row[static_cast<std::size_t>(from_x)]);
    }
  }
  tiles = std::move(grid);

  spawn = {static_cast<std::uint32_t>(spawn_x), static_cast<std::uint32_t>(spawn_y)};
  for (std::size_t i = 0; i < assets.size(); ++i) {
    assets[i].tile_x = anchors[i].tile_x;
    assets[i].tile_y = anchors[i].tile_y;
  }
  buildings = std::move(houses);
  // The origin moves against the shift. With a tile size of 2 and dx = 3 it drops by 6, so the old
  // column 0, now column 3, stays at the same world position. This also sets an origin on a zone
  // that had none.
  scene_origin = std::array<float, 2>{origin_x - static_cast<float>(dx) * tile_size,
                                      origin_z - static_cast<float>(dy) * tile_size};
  world_entity_tile_offset = {static_cast<std::int32_t>(offset_x), static_cast<std::int32_t>(offset_y)};

  KS_CHECK(validate());
  return std::array<std::int32_t, 2>{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
}

}  // namespace kestrove::zone
