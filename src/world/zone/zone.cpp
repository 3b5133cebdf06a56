/*
 * Answers read-only questions about a zone: how its placements compare and are described, where
 * its tile grid lies in the world, and what occupies a tile. The world-space answers all start
 * from tile_grid_origin(), so grid, placements and point lookups shift together when the origin
 * changes. Results are computed from the current contents on each call, so they follow edits at
 * once. Lookups that can miss return nullopt or false.
 */
#include "world/zone/zone.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

#include "core/path.hpp"
#include "core/text.hpp"

namespace kestrove::zone {

// ---- Placements --------------------------------------------------------------------------

bool operator==(const ZoneAssetPlacement& a, const ZoneAssetPlacement& b) {
  // Ground points are compared by value, so separately built but equal lists match; lists of
  // different lengths do not.
  auto pa = a.points();
  auto pb = b.points();
  return a.path == b.path && a.display_name == b.display_name && a.examine == b.examine && a.tile_x == b.tile_x &&
         a.tile_y == b.tile_y && a.offset == b.offset && a.scale == b.scale &&
         a.rotation_degrees == b.rotation_degrees && a.blocks_movement == b.blocks_movement &&
         std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

namespace {

// The first of the texts present that is not blank, trimmed.
std::optional<std::string> first_non_blank(std::initializer_list<std::optional<std::string_view>> texts) {
  // Order sets priority: an absent text and a blank one are both passed over.
  for (const auto& candidate : texts) {
    if (!candidate) continue;
    const auto t = text::trim(*candidate);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

}  // namespace

std::string ZoneAssetPlacement::display_name_with_metadata(std::optional<std::string_view> side_file_name) const {
  // The placement's own name wins over the side file's; the path is used only when both are absent
  // or blank.
  if (auto name = first_non_blank({display_name, side_file_name})) return std::move(*name);
  std::string stem = "asset";
  // "asset" stays when the path gives no stem, an empty one or invalid UTF-8. A stem
  // "old_oak-tree" becomes "old oak tree" before capitalization.
  if (auto s = path::file_stem(path); s && !s->empty() && text::is_valid_utf8(*s)) stem = std::string(*s);
  std::replace(stem.begin(), stem.end(), '_', ' ');
  std::replace(stem.begin(), stem.end(), '-', ' ');
  return text::capitalize_first(stem);
}

std::string ZoneAssetPlacement::examine_text_with_metadata(std::optional<std::string_view> side_file_name,
                                                           std::optional<std::string_view> side_file_examine) const {
  if (auto shown = first_non_blank({examine, side_file_examine})) return std::move(*shown);
  return "You see " + display_name_with_metadata(side_file_name) + ".";
}

// ---- Geometry ----------------------------------------------------------------------------

std::uint32_t ZoneDefinition::width() const {
  // The first row sets the width for the whole zone, so code that indexes another row must also
  // check that row's own length.
  return tiles.empty() ? 0 : static_cast<std::uint32_t>(tiles.front().size());
}

std::uint32_t ZoneDefinition::height() const { return static_cast<std::uint32_t>(tiles.size()); }

bool ZoneDefinition::contains(TilePosition p) const {
  return !tiles.empty() && p.tile_x < width() && p.tile_y < height();
}

std::array<float, 2> ZoneDefinition::tile_grid_origin() const {
  // Without an explicit origin the grid is centred on world zero: 10 tiles of size 2 start at -10
  // and end at 10.
  if (scene_origin) return *scene_origin;
  const float w = static_cast<float>(width());
  const float h = static_cast<float>(height());
  return {w * tile_size * -0.5f, h * tile_size * -0.5f};
}

std::array<float, 3> ZoneDefinition::tile_center(TilePosition p) const {
  const auto [ox, oz] = tile_grid_origin();
  return {ox + (static_cast<float>(p.tile_x) + 0.5f) * tile_size, 0.0f,
          oz + (static_cast<float>(p.tile_y) + 0.5f) * tile_size};
}

std::array<float, 4> ZoneDefinition::world_bounds_xz() const {
  const auto [ox, oz] = tile_grid_origin();
  return {ox, oz, ox + static_cast<float>(width()) * tile_size, oz + static_cast<float>(height()) * tile_size};
}

namespace {

std::uint32_t saturate_u32(float v) {
  // The negated test also sends NaN to 0. Both limits come before the cast, which is undefined for
  // values outside the integer's range.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<TilePosition> ZoneDefinition::tile_at_world_position(float x, float z) const {
  // NaN would pass every bounds comparison below, so it is rejected first.
  if (!std::isfinite(x) || !std::isfinite(z)) return std::nullopt;
  const auto [ox, oz] = tile_grid_origin();
  const float w = static_cast<float>(width()) * tile_size;
  const float h = static_cast<float>(height()) * tile_size;
  // Low edges belong to the grid and high edges do not, so an empty grid contains no point. With
  // origin -10 and tile size 2, x = -7 gives 1.5, hence column 1.
  if (z >= oz + h || z < oz || x < ox || x >= ox + w) return std::nullopt;
  return TilePosition{saturate_u32(std::floor((x - ox) / tile_size)), saturate_u32(std::floor((z - oz) / tile_size))};
}

std::optional<std::array<float, 3>> ZoneDefinition::asset_world_translation(std::size_t index) const {
  if (index >= assets.size()) return std::nullopt;
  const auto& p = assets[index];
  const auto [ox, oz] = tile_grid_origin();
  // Offsets are in tiles, not world units: 0.25 at tile size 2 moves the model by 0.5 from its
  // anchor's centre.
  return std::array<float, 3>{
      ox + (static_cast<float>(p.tile_x) + 0.5f) * tile_size + p.offset[0] * tile_size,
      p.offset[1] * tile_size,
      oz + (static_cast<float>(p.tile_y) + 0.5f) * tile_size + p.offset[2] * tile_size,
  };
}

std::optional<std::array<float, 4>> ZoneDefinition::tile_color(TilePosition p) const {
  if (p.tile_y >= tiles.size()) return std::nullopt;
  const auto& row = tiles[p.tile_y];
  if (p.tile_x >= row.size()) return std::nullopt;
  auto it = tile_types.find(row[p.tile_x]);
  if (it == tile_types.end()) return std::nullopt;
  return it->second.color;
}

bool ZoneDefinition::tile_type_is_walkable(TilePosition p) const {
  if (!contains(p)) return false;
  const auto& row = tiles[p.tile_y];
  // Rows may be shorter than the first, which contains() does not notice.
  if (p.tile_x >= row.size()) return false;
  auto it = tile_types.find(row[p.tile_x]);
  return it != tile_types.end() && it->second.walkable;
}

std::optional<std::size_t> ZoneDefinition::building_at(TilePosition p) const {
  for (std::size_t i = 0; i < buildings.size(); ++i) {
    const auto& t = buildings[i].tiles;
    // The search needs each house's tiles sorted by TilePosition's ordering; if houses overlap,
    // the lowest index wins.
    if (std::binary_search(t.begin(), t.end(), p)) return i;
  }
  return std::nullopt;
}

}  // namespace kestrove::zone
