/*
 * Turns a seed into a stream of edits, each built from the size, placements and houses of the zone
 * passed in. next() sets up small generators for tiles, world positions and angles, then picks one
 * of sixteen edit kinds with equal chance and fills in its fields. One random engine serves the
 * draws, so adding or reordering a draw shifts the edits that follow. The caller passes the zone
 * as it stands before each edit; otherwise indices and house edges would describe an older state.
 */
#pragma once
// Random zone edits of every kind for the property tests, drawn from the zone they will be
// applied to: tiles and indices mostly valid, some just outside the grid or past the end, angles
// near the rotation thresholds.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "world/zone/edit_fixture.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone::edit_testing {

class EditMaker {
 public:
  explicit EditMaker(std::uint32_t seed) : rng_(seed) {}

  ZoneEdit next(const ZoneDefinition& z) {
    const std::uint32_t w = z.width();
    const std::uint32_t h = z.height();
    const auto [ox, oz] = z.tile_grid_origin();
    // Both bounds are inclusive, so w and w + 1 lie outside: on a grid 16 wide, 16 of the 18
    // possible columns are valid.
    auto tile = [&] { return TilePosition{pick(0, w + 1), pick(0, h + 1)}; };
    // Positions reach up to one tile beyond either side of the grid; scaling by tile_size keeps
    // that true at other tile sizes.
    auto world_x = [&] { return ox + uniform(-1.0f, static_cast<float>(w) + 1.0f) * z.tile_size; };
    auto world_z = [&] { return oz + uniform(-1.0f, static_cast<float>(h) + 1.0f) * z.tile_size; };
    auto angle = [&] {
      switch (pick(0, 4)) {
        // Added to 360 in float, this tiny negative angle rounds to exactly 360, an edge that
        // wrapping into a single turn can run into.
        case 0: return -1e-6f;
        case 1: return uniform(-720.0f, 720.0f);
        // Exact quarter turns from -360 (pick 0) to 360 (pick 8).
        case 2: return static_cast<float>(pick(0, 8)) * 90.0f - 360.0f;
        case 3: return uniform(-1e-5f, 1e-5f);
        default: return uniform(0.0f, 360.0f);
      }
    };
    // pick64(count + 1) also returns count and count + 1: with 5 placements the indices run from 0
    // to 6, and 5 and 6 are past the end.
    const std::uint64_t placements = z.assets.size();
    const std::uint64_t houses = z.buildings.size();
    switch (pick(0, 15)) {
      case 0: {
        std::vector<TilePosition> tiles(pick(0, 12));
        for (auto& t : tiles) t = tile();
        return ZoneEdit::PaintTiles{tiles, static_cast<GroundTilePreset>(pick(0, 4))};
      }
      case 1: {
        environment::ZoneEnvironment env;
        env.sun.intensity = uniform(0.0f, 17.0f);
        // Negative zero compares equal to zero but has another sign bit.
        env.fog.density = pick(0, 3) == 0 ? -0.0f : uniform(0.0f, 0.4f);
        return ZoneEdit::SetEnvironment{env};
      }
      case 2: {
        const bool wide = pick(0, 1) == 0;
        // Only one axis changes. Raising w to at least 3 before subtracting keeps the unsigned
        // value from wrapping: w = 2 gives 0 to 5, w = 16 gives 13 to 19.
        const std::uint32_t nw = wide ? pick(std::max<std::uint32_t>(w, 3) - 3, w + 3) : w;
        const std::uint32_t nh = wide ? h : pick(std::max<std::uint32_t>(h, 3) - 3, h + 3);
        return ZoneEdit::Resize{nw, nh, static_cast<SceneResizeDirection>(pick(0, 3))};
      }
      case 3:
        return ZoneEdit::PlaceAsset{pick(0, 9) == 0 ? "../escape.glb" : "models/test/parity.glb", world_x(), world_z(),
                                    angle()};
      case 4: return ZoneEdit::MoveAsset{pick64(placements + 1), world_x(), world_z()};
      case 5: return ZoneEdit::RotateAsset{pick64(placements + 1), angle()};
      case 6: return ZoneEdit::RemoveAsset{pick64(placements + 1)};
      case 7: return ZoneEdit::SetSpawnPoint{tile()};
      case 8: {
        std::vector<TilePosition> tiles(pick(0, 4));
        for (auto& t : tiles) t = tile();
        return ZoneEdit::ClearAssets{tiles};
      }
      case 9: {
        const std::uint32_t x = pick(0, w), y = pick(0, h);
        // The door column stays within the house, whose width is at least 3, but the house itself
        // may reach past the grid.
        return ZoneEdit::AddBuilding{house(x, y, pick(3, 6), pick(4, 5), x + pick(0, 2))};
      }
      case 10: return ZoneEdit::RemoveBuilding{pick64(houses + 1)};
      case 11: {
        const std::uint64_t i = pick64(houses + 1);
        std::vector<TilePosition> tiles;
        if (i < houses) {
          const auto& b = z.buildings[static_cast<std::size_t>(i)];
          const TilePosition c = b.tiles.front();
          // Moves the corner by -1, 0 or 1, leaving out -1 at column 0, where the unsigned
          // subtraction would wrap.
          const std::uint32_t x0 = c.tile_x + pick(c.tile_x > 0 ? 0 : 1, 2) - 1;
          const std::uint32_t y0 = c.tile_y + pick(c.tile_y > 0 ? 0 : 1, 2) - 1;
          const std::uint32_t columns = pick(3, 6), rows = pick(3, 6);
          for (std::uint32_t x = x0; x < x0 + columns; ++x) {
            for (std::uint32_t y = y0; y < y0 + rows; ++y) tiles.push_back({x, y});
          }
        }
        return ZoneEdit::SetBuildingTiles{i, tiles};
      }
      case 12:
        return ZoneEdit::MoveBuilding{pick64(houses + 1),
                                      {static_cast<std::int32_t>(pick(0, 6)) - 3, static_cast<std::int32_t>(pick(0, 6)) - 3},
                                      static_cast<std::uint8_t>(pick(0, 7))};
      case 13: return ZoneEdit::SetBuildingStyle{pick64(houses + 1), static_cast<building::BuildingStyle>(pick(0, 2))};
      case 14: return ZoneEdit::SetBuildingStoreys{pick64(houses + 1), static_cast<std::uint8_t>(pick(0, 3))};
      default: {
        const std::uint64_t i = pick64(houses + 1);
        building::BuildingEdge e{tile(), static_cast<building::EdgeSide>(pick(0, 3))};
        if (i < houses && pick(0, 3) != 0) {
          const auto perimeter = z.buildings[static_cast<std::size_t>(i)].perimeter_edges();
          // Three times in four a valid house gets one of its own outer edges. The perimeter must
          // not be empty, or size() - 1 would wrap.
          e = perimeter[pick(0, static_cast<std::uint32_t>(perimeter.size() - 1))];
        }
        std::optional<building::OpeningKind> kind;
        if (pick(0, 2) != 0) kind = static_cast<building::OpeningKind>(pick(0, 1));
        return ZoneEdit::SetBuildingOpening{i, e, kind};
      }
    }
  }

 private:
  std::uint32_t pick(std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_); }
  std::uint64_t pick64(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng_); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  std::mt19937 rng_;
};

}  // namespace kestrove::zone::edit_testing
