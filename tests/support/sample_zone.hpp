#pragma once
// A small valid zone without placements (so nothing is read from model files), and a large one.

#include <string>

#include "world/zone/zone.hpp"

namespace kestrove::test {

inline zone::ZoneDefinition sample_zone(std::uint32_t width = 3, std::uint32_t height = 2,
                                        const std::string& tile_type = "grass") {
  zone::ZoneDefinition z;
  z.id = "meadow";
  z.tile_size = 2.0f;
  z.spawn = {.tile_x = 1, .tile_y = 1};
  z.player_asset = "models/characters/player.glb";
  z.tile_types[tile_type] = zone::ZoneTileType{{0.2f, 0.6f, 0.2f, 1.0f}, true};
  z.tiles.assign(height, std::vector<std::string>(width, tile_type));
  return z;
}

}  // namespace kestrove::test
