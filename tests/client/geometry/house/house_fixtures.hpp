#pragma once
// Houses, zones and mesh readers shared by the house mesh tests.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/geometry/house/building_mesh.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::geometry::house_test {

using namespace building_mesh;
using building::BuildingOpening;
using building::BuildingStyle;
using building::EdgeSide;
using zone::TilePosition;

// Tolerance of the mesh tests' coordinate comparisons.
inline constexpr float kEps = 1e-4f;

inline Point3 sub3(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float dot3(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Point3 cross3(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Point3 unit3(const Point3& a) {
  const float l = std::sqrt(dot3(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

// A zone whose grid corner sits at the world origin, so that world and grid coordinates agree
// for tile size 1.
inline zone::ZoneDefinition grid_zone(std::uint32_t width = 16, std::uint32_t height = 16, float tile_size = 1.0f,
                                      std::optional<std::array<float, 2>> origin = std::array<float, 2>{0.0f, 0.0f}) {
  zone::ZoneDefinition z;
  z.id = "house_test";
  z.tile_size = tile_size;
  z.scene_origin = origin;
  z.tiles.assign(height, std::vector<std::string>(width, "grass"));
  z.tile_types["grass"] = zone::ZoneTileType{{0.2f, 0.5f, 0.2f, 1.0f}, true};
  return z;
}

inline std::vector<TilePosition> rect_tiles(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::vector<TilePosition> tiles;
  for (std::uint32_t i = x; i < x + w; ++i) {
    for (std::uint32_t j = y; j < y + h; ++j) tiles.push_back({i, j});
  }
  return tiles;
}

// An 8 x 4 block with a 4 x 4 block on top of its western half.
inline std::vector<TilePosition> l_tiles() {
  auto tiles = rect_tiles(0, 0, 8, 4);
  const auto top = rect_tiles(0, 4, 4, 4);
  tiles.insert(tiles.end(), top.begin(), top.end());
  std::sort(tiles.begin(), tiles.end());
  return tiles;
}

inline ZoneBuilding make_house(BuildingStyle style, std::vector<TilePosition> tiles,
                               std::vector<BuildingOpening> openings = {}, BuildingEdge chimney = {},
                               std::uint8_t storeys = 1) {
  std::sort(tiles.begin(), tiles.end());
  ZoneBuilding h;
  h.style = style;
  h.tiles = std::move(tiles);
  h.openings = std::move(openings);
  h.chimney = chimney;
  h.storeys = storeys;
  return h;
}

inline BuildingOpening door(std::uint32_t x, std::uint32_t y, EdgeSide side) {
  return {{{x, y}, side}, building::OpeningKind::Door};
}
inline BuildingOpening window(std::uint32_t x, std::uint32_t y, EdgeSide side) {
  return {{{x, y}, side}, building::OpeningKind::Window};
}

// One quad as the builder stored it.
struct StoredQuad {
  QuadCorners corners;
  QuadUvs uvs;
  Color color;
  Point3 normal;
  std::optional<HouseTexture> texture;

  Point3 min() const {
    Point3 m = corners[0];
    for (const auto& p : corners) {
      for (std::size_t i = 0; i < 3; ++i) m[i] = std::min(m[i], p[i]);
    }
    return m;
  }
  Point3 max() const {
    Point3 m = corners[0];
    for (const auto& p : corners) {
      for (std::size_t i = 0; i < 3; ++i) m[i] = std::max(m[i], p[i]);
    }
    return m;
  }
};

// The quads of one texture key (none: untextured) in the order they were added.
inline std::vector<StoredQuad> quads_of(const Builder& b, std::optional<HouseTexture> texture) {
  std::vector<StoredQuad> out;
  const auto& list = b.indices[Builder::key_slot(texture)];
  for (std::size_t i = 0; i + 6 <= list.size(); i += 6) {
    const std::uint32_t first = list[i];
    StoredQuad q{};
    for (std::size_t k = 0; k < 4; ++k) {
      q.corners[k] = b.vertices[first + k].position;
      q.uvs[k] = b.vertices[first + k].tex_coords;
    }
    q.color = b.vertices[first].color;
    q.normal = b.vertices[first].normal;
    q.texture = texture;
    out.push_back(q);
  }
  return out;
}

// Axis boxes of a run of untextured quads that came six at a time from add_box (or 26 at a time
// from add_bevelled_block): the bounds of each group.
struct Box {
  Point3 min;
  Point3 max;
  Color color;
};
inline std::vector<Box> grouped_boxes(const std::vector<StoredQuad>& quads, std::size_t per_box,
                                      std::size_t first = 0) {
  std::vector<Box> out;
  for (std::size_t i = first; i + per_box <= quads.size(); i += per_box) {
    Box box{quads[i].min(), quads[i].max(), quads[i].color};
    for (std::size_t k = i; k < i + per_box; ++k) {
      const Point3 lo = quads[k].min();
      const Point3 hi = quads[k].max();
      for (std::size_t a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], lo[a]);
        box.max[a] = std::max(box.max[a], hi[a]);
      }
    }
    out.push_back(box);
  }
  return out;
}

// A grid point in a wall's own coordinates (u along the edge, w out of the house, y).
inline Point3 wall_coords(const EdgeFrame& f, const Point3& p) {
  const float dx = p[0] - f.start[0];
  const float dz = p[2] - f.start[1];
  return {dx * f.direction[0] + dz * f.direction[1], dx * f.normal[0] + dz * f.normal[1], p[1]};
}

// The (u, w, y) ranges of a quad or box on an edge.
struct WallRange {
  Point3 lo;
  Point3 hi;
};
inline WallRange wall_range(const EdgeFrame& f, const Point3& min, const Point3& max) {
  const Point3 a = wall_coords(f, min);
  const Point3 b = wall_coords(f, max);
  return {{std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])},
          {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])}};
}

}  // namespace kestrove::geometry::house_test
