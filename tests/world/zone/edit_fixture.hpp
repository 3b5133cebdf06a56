#pragma once
// Zones for the edit tests, drawn as text. The first line is the northern row (highest tile_y),
// so a drawing reads like a map; the first character of a line is column 0.
//   .  "grass", the Grass preset's colour, walkable
//   s  "stone", the Stone preset's colour, walkable
//   #  "rock", not walkable
// The tile size is 1 and the grid is centred (no scene origin) unless a test sets them.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "world/zone/zone.hpp"

namespace kestrove::zone::edit_testing {

inline ZoneDefinition drawn(std::initializer_list<std::string_view> rows_north_first) {
  ZoneDefinition z;
  z.id = "edits";
  z.tile_size = 1.0f;
  z.player_asset = "models/player.glb";
  z.tile_types["grass"] = ZoneTileType{ground_preset(GroundTilePreset::Grass).color, true};
  z.tile_types["stone"] = ZoneTileType{ground_preset(GroundTilePreset::Stone).color, true};
  z.tile_types["rock"] = ZoneTileType{{0.4f, 0.4f, 0.4f, 1.0f}, false};
  std::vector<std::string_view> rows(rows_north_first);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::vector<std::string> row;
    for (char c : *it) row.push_back(c == '.' ? "grass" : c == 's' ? "stone" : c == '#' ? "rock" : "unknown");
    z.tiles.push_back(std::move(row));
  }
  return z;
}

// A uniform grass field.
inline ZoneDefinition field(std::uint32_t width, std::uint32_t height) {
  ZoneDefinition z = drawn({});
  z.tiles.assign(height, std::vector<std::string>(width, "grass"));
  return z;
}

inline building::BuildingEdge edge(std::uint32_t x, std::uint32_t y, building::EdgeSide side) {
  return building::BuildingEdge{{x, y}, side};
}

// A house on the w x h rectangle with lowest corner (x, y) and its door on the south side of
// (door_x, y); the chimney is the default one.
inline building::ZoneBuilding house(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t door_x) {
  std::vector<TilePosition> tiles;
  for (std::uint32_t i = 0; i < w; ++i) {
    for (std::uint32_t j = 0; j < h; ++j) tiles.push_back({x + i, y + j});
  }
  return building::ZoneBuilding::create(building::BuildingStyle::WoodThatch, tiles,
                                        edge(door_x, y, building::EdgeSide::South));
}

// A placement of a model that does not block movement.
inline ZoneAssetPlacement decoration(std::uint32_t x, std::uint32_t y, std::string path = "models/flower.glb") {
  ZoneAssetPlacement p;
  p.path = std::move(path);
  p.tile_x = x;
  p.tile_y = y;
  return p;
}

// A solid placement whose ground outline is a rectangle `half_x` by `half_z` tiles either side
// of the anchor's centre (tile size 1, scale 1).
inline ZoneAssetPlacement solid(std::uint32_t x, std::uint32_t y, float half_x = 0.3f, float half_z = 0.3f) {
  ZoneAssetPlacement p = decoration(x, y, "models/rock.glb");
  p.blocks_movement = true;
  p.ground_points = std::make_shared<const std::vector<GroundPoint>>(std::vector<GroundPoint>{
      {-half_x, 0.0f, -half_z}, {half_x, 0.0f, -half_z}, {half_x, 0.0f, half_z}, {-half_x, 0.0f, half_z}});
  return p;
}

}  // namespace kestrove::zone::edit_testing
