#pragma once
// Small zones drawn as text for tests. The first line is the northern row (the highest tile_y),
// so a drawing reads like a map; the first character of a line is column 0.
//   .  grass (walkable)      #  rock (not walkable)      ?  an ID that names no tile type

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "world/zone/zone.hpp"

namespace kestrove::zone::testing {

inline ZoneDefinition zone_from_drawing(std::initializer_list<std::string_view> rows_north_first,
                                        float tile_size = 1.0f) {
  ZoneDefinition z;
  z.id = "drawn";
  z.tile_size = tile_size;
  z.player_asset = "models/player.glb";
  z.tile_types["grass"] = ZoneTileType{{0.2f, 0.5f, 0.2f, 1.0f}, true};
  z.tile_types["rock"] = ZoneTileType{{0.4f, 0.4f, 0.4f, 1.0f}, false};
  std::vector<std::string_view> rows(rows_north_first);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::vector<std::string> row;
    for (char c : *it) row.push_back(c == '.' ? "grass" : c == '#' ? "rock" : "unknown");
    z.tiles.push_back(std::move(row));
  }
  return z;
}

// A house covering the w x h rectangle with lowest corner (x, y), with the given openings; the
// chimney goes on the first wall edge that holds no opening.
inline building::ZoneBuilding house_at(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                       std::vector<building::BuildingOpening> openings) {
  building::ZoneBuilding b;
  for (std::uint32_t i = 0; i < w; ++i) {
    for (std::uint32_t j = 0; j < h; ++j) b.tiles.push_back({x + i, y + j});
  }
  b.openings = std::move(openings);
  for (const auto& e : b.perimeter_edges()) {
    if (!b.opening_at(e)) {
      b.chimney = e;
      break;
    }
  }
  return b;
}

}  // namespace kestrove::zone::testing
