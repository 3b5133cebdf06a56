#pragma once
// The zone: a rectangular grid of square tiles with tile types, placed models, houses, a spawn
// tile and lighting. Plain data shared by client and server; validated as a whole after every
// read, decode and edit.
//
// World axes: X grows east, Y is up, Z grows north. tile_x follows world X, tile_y follows world
// Z; row 0 of the grid is the southern row, entry 0 of a row the western cell.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "world/building/building.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "content/environment/environment.hpp"
#include "world/tile/tile_position.hpp"
#include "world/zone/zone_edit.hpp"

namespace kestrove::json {
class Writer;
}

namespace kestrove::zone {

using building::ZoneBuilding;
using environment::ZoneEnvironment;

class ValidationCache;

// A point of a model's ground outline in model space (x, y, z).
using GroundPoint = std::array<float, 3>;
// Immutable once built and shared between every placement of one model and every copy of a zone.
using SharedGroundPoints = std::shared_ptr<const std::vector<GroundPoint>>;

// Grids are at most this many tiles on each side: large enough for any zone we ship, small
// enough that per-tile work on a whole zone stays within a server tick.
inline constexpr std::uint32_t kMaxZoneDimension = 256;
// The refusal of a grid past kMaxZoneDimension on either side: by validation, and by the reader
// at the first row or cell past the limit, so that a hostile grid is never held whole.
inline constexpr std::string_view kZoneTooLargeText = "zone dimensions exceed the supported limit of 256 tiles";
static_assert(kMaxZoneDimension == 256, "kZoneTooLargeText names the limit");
// Largest accepted tile edge length in world units.
inline constexpr float kMaxTileSize = 100.0f;

struct ZoneTileType {
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 0.0f};
  bool walkable = true;
  friend bool operator==(const ZoneTileType&, const ZoneTileType&) = default;
};

struct ZoneAssetPlacement {
  // File fields.
  std::string path;
  std::optional<std::string> display_name;
  std::optional<std::string> examine;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  std::array<float, 3> offset{0.0f, 0.0f, 0.0f};
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
  float rotation_degrees = 0.0f;
  // Runtime only, filled by metadata resolution; never written to a file or snapshot.
  bool blocks_movement = false;
  SharedGroundPoints ground_points;

  // The model's ground points (empty unless the model blocks movement).
  std::span<const GroundPoint> points() const {
    return ground_points ? std::span<const GroundPoint>(*ground_points) : std::span<const GroundPoint>();
  }

  // Name shown for the model: the placement's own name, else the side file's, else one derived
  // from the file stem ("models/old_oak-tree.glb" -> "Old oak tree"). Never empty.
  std::string display_name_with_metadata(std::optional<std::string_view> side_file_name) const;
  std::string examine_text_with_metadata(std::optional<std::string_view> side_file_name,
                                         std::optional<std::string_view> side_file_examine) const;
  std::string display_name_text() const { return display_name_with_metadata(std::nullopt); }
  std::string examine_text() const { return examine_text_with_metadata(std::nullopt, std::nullopt); }

  friend bool operator==(const ZoneAssetPlacement& a, const ZoneAssetPlacement& b);
};

struct ZoneDefinition {
  std::string id;
  float tile_size = 1.0f;
  std::optional<std::array<float, 2>> scene_origin;
  std::array<std::int32_t, 2> world_entity_tile_offset{0, 0};
  TilePosition spawn{};
  std::string player_asset;
  std::map<std::string, ZoneTileType> tile_types;
  // tiles[tile_y][tile_x]
  std::vector<std::vector<std::string>> tiles;
  std::vector<ZoneAssetPlacement> assets;
  ZoneEnvironment environment{};
  std::vector<ZoneBuilding> buildings;

  friend bool operator==(const ZoneDefinition&, const ZoneDefinition&) = default;

  // ---- Geometry (zone.cpp); none of these fails -------------------------------------------
  std::uint32_t width() const;
  std::uint32_t height() const;
  bool contains(TilePosition p) const;
  // World X and Z of the grid's minimum corner.
  std::array<float, 2> tile_grid_origin() const;
  std::array<float, 3> tile_center(TilePosition p) const;
  // Minimum X, minimum Z, maximum X, maximum Z.
  std::array<float, 4> world_bounds_xz() const;
  std::optional<TilePosition> tile_at_world_position(float world_x, float world_z) const;
  std::optional<std::array<float, 3>> asset_world_translation(std::size_t placement_index) const;
  std::optional<std::array<float, 4>> tile_color(TilePosition p) const;
  bool tile_type_is_walkable(TilePosition p) const;
  std::optional<std::size_t> building_at(TilePosition p) const;
  // An independent copy that shares the placements' ground-point lists.
  ZoneDefinition clone() const { return *this; }

  // ---- JSON form (zone_json.cpp) -----------------------------------------------------------
  // Appends the zone to the writer's buffer in the writer's layout.
  void serialize(json::Writer& writer) const;

  // ---- Loading, validation and saving (zone_io.cpp, zone_validation.cpp) -------------------
  static Result<ZoneDefinition> load_by_id(std::string_view zone_id);
  Status validate() const;
  // The same answer as validate(), reusing what the cache (zone/validation_cache.hpp) holds for
  // placements that have not changed since it was filled, and filling it.
  Status validate(ValidationCache& cache) const;
  static Result<std::string> resolve_asset_path(std::string_view asset_path);
  static Result<std::pair<bool, SharedGroundPoints>> model_solidity(std::string_view asset_path);
  Status resolve_asset_metadata();
  Status save() const;

  // ---- Walkability, steps and paths (walkability.cpp) ---------------------------------------
  // A server that asks these often on an unchanged zone keeps a WalkabilityCache
  // (zone/walkability.hpp) instead; nothing is cached inside the zone.
  bool is_walkable(TilePosition p) const;
  // The tiles a solid placement covers, anchor tile first, then by row and column.
  std::vector<TilePosition> placement_footprint(const ZoneAssetPlacement& placement) const;
  std::unordered_set<TilePosition> blocked_tiles() const;
  std::unordered_set<building::TileEdge> wall_edges() const;
  bool can_step_between(TilePosition from, TilePosition to) const;
  std::optional<std::vector<TilePosition>> find_path(TilePosition start, TilePosition goal) const;

  // ---- Edits (zone_edit_apply.cpp, zone_resize.cpp) -----------------------------------------
  Result<ZoneEditOutcome> apply_edit(const ZoneEdit& edit);
  // The same edit with the same outcome or error, its closing whole-zone check through the cache.
  Result<ZoneEditOutcome> apply_edit(const ZoneEdit& edit, ValidationCache& cache);
  Result<std::array<std::int32_t, 2>> resize(std::uint32_t new_width, std::uint32_t new_height,
                                             SceneResizeDirection direction);

  // The zone operations only edits use.
  // Paints one cell with the preset's tile type, re-inserting that type when it differs from
  // the preset; returns the cells whose shown colour changed, in row-major order.
  std::vector<TilePosition> paint_tile(std::uint32_t tile_x, std::uint32_t tile_y, GroundTilePreset preset);
  // Puts a new version of the house at a valid index in its place, removing the placements on
  // the tiles it newly covers; fills the outcome's `changed` and `removed_placements`. Nothing
  // changes when it fails.
  Status replace_building(std::size_t building_index, const building::ZoneBuilding& house, ZoneEditOutcome& outcome);
  // Indices, ascending, of the placements whose anchor or footprint touches one of the tiles.
  std::vector<std::size_t> placements_on_tiles(const std::unordered_set<TilePosition>& tiles) const;
  // Moves a placement so that it stands at the world position (keeping its height offset);
  // false, changing nothing, when the position is outside the grid or nothing would change.
  bool set_asset_world_position(std::size_t placement_index, float world_x, float world_z);
  // Removes one placement, later ones moving down; false when the index is past the end.
  bool remove_asset_placement(std::size_t placement_index);
};

// ---- JSON entry points (zone_json.cpp) -------------------------------------------------------
// Reads one whole zone document (object or array form); only JSON white space may follow it.
// The text entry serves zone files and recovery records, the bytes entry joined snapshots; both
// refuse strings that are not UTF-8. The result is not validated, but a grid past
// kMaxZoneDimension is refused while its rows are read, with kZoneTooLargeText alone.
Result<ZoneDefinition> parse_zone_json(std::string_view text);
// Whether a failed read is that refusal of a grid too large: callers return it unchanged, as
// they return validation's, rather than as a fault of the document.
bool is_zone_too_large(const Error& error);

// ---- Asset paths (zone_io.cpp) ---------------------------------------------------------------
Status validate_asset_path(std::string_view asset_path);
Status save_to_path(const ZoneDefinition& zone, const std::string& target);
// The file of a zone, assets/zones/{id}.json, as load_by_id and save read and write it; only for
// identifiers that follow the identifier rule.
std::string zone_file_path(std::string_view zone_id);

}  // namespace kestrove::zone

namespace kestrove::describe {

template <>
struct Record<zone::ZoneTileType> {
  using T = zone::ZoneTileType;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = true};
  static constexpr auto fields = std::tuple{
      field("color", &T::color).required(),
      field("walkable", &T::walkable).written_if(+[](const T& t) { return !t.walkable; }),
  };
};

template <>
struct Record<zone::ZoneAssetPlacement> {
  using T = zone::ZoneAssetPlacement;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = true};
  static constexpr auto fields = std::tuple{
      field("path", &T::path).required(),
      field("display_name", &T::display_name).written_if(+[](const T& p) { return p.display_name.has_value(); }),
      field("examine", &T::examine).written_if(+[](const T& p) { return p.examine.has_value(); }),
      field("tile_x", &T::tile_x).required(),
      field("tile_y", &T::tile_y).required(),
      field("offset", &T::offset),
      field("scale", &T::scale),
      field("rotation_degrees", &T::rotation_degrees).written_if(+[](const T& p) { return p.rotation_degrees != 0.0f; }),
  };
};

template <>
struct Record<zone::ZoneDefinition> {
  using T = zone::ZoneDefinition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = true};
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("tile_size", &T::tile_size).required(),
      field("scene_origin", &T::scene_origin).written_if(+[](const T& z) { return z.scene_origin.has_value(); }),
      field("world_entity_tile_offset", &T::world_entity_tile_offset).written_if(+[](const T& z) {
        return z.world_entity_tile_offset[0] != 0 || z.world_entity_tile_offset[1] != 0;
      }),
      field("spawn", &T::spawn).required(),
      field("player_asset", &T::player_asset).required(),
      field("tile_types", &T::tile_types).required(),
      field("tiles", &T::tiles).required().at_most(zone::kMaxZoneDimension, zone::kZoneTooLargeText),
      field("assets", &T::assets),
      field("environment", &T::environment),
      field("buildings", &T::buildings).written_if(+[](const T& z) { return !z.buildings.empty(); }),
  };
};

}  // namespace kestrove::describe
