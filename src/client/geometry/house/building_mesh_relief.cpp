// The masonry of stone storeys: raised relief stones cut from the stone texture's layout, dressed
// quoins on the outer corners and the base course the ground storey stands on. None of them
// covers a door or window.

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/geometry/house/building_mesh.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

using building::EdgeSide;

// Relief stones stand 0.12 to 0.145 in front of the wall line; their sides start just in front
// of the wall face so that they never fight with it.
constexpr float kReliefDepth = 0.12f;
constexpr float kReliefDepthRange = 0.025000002f;
constexpr float kReliefSidePlane = 0.102f;
// Each corner moves this far towards the stone's centre, at most 40 % of the way.
constexpr float kReliefInset = 0.025f;
constexpr float kReliefInsetLimit = 0.4f;
// Stones narrower or lower than this are left out.
constexpr float kSmallestStone = 0.06f;
// Quads per relief stone: the front and four sides.
constexpr std::size_t kQuadsPerStone = 5;
// Corner quoins reach this far inside the wall line, and next to an opening on their face no
// further from the corner than its frame allows: a window's frame starts 0.2 from the corner, a
// door's at 0.06 (its jambs stand 0.06 to 0.12), so that no stone passes through the frame or
// ends on the plane of a jamb's face.
constexpr float kQuoinInside = 0.08f;
constexpr float kQuoinBesideWindow = 0.12f;
constexpr float kQuoinBesideDoor = 0.06f;

bool overlaps(const Hole& h, float umin, float umax, float ymin, float ymax) {
  return h.u0 < umax && ymin < h.top && h.bottom < ymax && umin < h.u1;
}

// Inside a closed gable's triangle: between wall top and apex and under both roof slopes.
struct Triangle {
  float wall_top;
  float apex;
  float mid;
  float half;
};

// The relief stones of one wall rectangle. Without a triangle a stone must lie inside the span;
// with one, every corner must lie inside the triangle.
void add_relief_stones(Builder& builder, const EdgeFrame& frame, float a, float d, std::pair<float, float> u_range,
                       std::pair<float, float> height_range, std::span<const Hole> holes,
                       const std::optional<Triangle>& triangle) {
  const auto [u_start, u_end] = u_range;
  const auto [bottom, top] = height_range;
  const float lo = std::min(a + d * u_start, a + d * u_end);
  const float hi = std::max(a + d * u_start, a + d * u_end);
  std::vector<building_textures::StoneOutline>& outlines = builder.outline_scratch;
  building_textures::stone_outlines_into(outlines, {lo, hi}, {bottom, top});
  builder.reserve_quads(outlines.size() * kQuadsPerStone, HouseTexture::Stone);
  for (const building_textures::StoneOutline& stone : outlines) {
    std::array<Point2, 4> corner{};
    for (std::size_t k = 0; k < 4; ++k) corner[k] = {(stone.corners[k][0] - a) / d, stone.corners[k][1]};

    bool inside = true;
    for (const auto& [u, y] : corner) {
      if (triangle) {
        const float H = triangle->apex - triangle->wall_top;
        inside = inside && triangle->wall_top <= y && y <= triangle->apex &&
                 std::abs(u - triangle->mid) <= triangle->half * std::clamp((triangle->apex - y) / H, 0.0f, 1.0f);
      } else {
        inside = inside && !(y < bottom || y > top || u > u_end || u < u_start);
      }
    }
    if (!inside) continue;

    float umin = corner[0][0];
    float umax = corner[0][0];
    float ymin = corner[0][1];
    float ymax = corner[0][1];
    for (const auto& [u, y] : corner) {
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
    if (std::any_of(holes.begin(), holes.end(), [&](const Hole& h) { return overlaps(h, umin, umax, ymin, ymax); })) {
      continue;
    }
    if (umax - umin < kSmallestStone || ymax - ymin < kSmallestStone) continue;
    if (builder.count_only(kQuadsPerStone, HouseTexture::Stone)) continue;

    const float cu = (corner[0][0] + corner[1][0] + corner[2][0] + corner[3][0]) * 0.25f;
    const float cy = (corner[0][1] + corner[1][1] + corner[2][1] + corner[3][1]) * 0.25f;
    const float depth =
        kReliefDepth + kReliefDepthRange * building_textures::hash({static_cast<std::uint32_t>(stone.tile_x),
                                                                    static_cast<std::uint32_t>(stone.tile_y),
                                                                    stone.course, stone.block});
    QuadCorners front{};
    QuadCorners base{};
    for (std::size_t k = 0; k < 4; ++k) {
      const auto [u, y] = corner[k];
      const float r = std::hypot(cu - u, cy - y);
      const float f = std::min(kReliefInset / std::max(r, 0.0001f), kReliefInsetLimit);
      front[k] = frame.point(u + (cu - u) * f, depth, y + (cy - y) * f);
      base[k] = frame.point(u, kReliefSidePlane, y);
    }
    const QuadUvs uv = stone_uvs(front, quad_normal(front), HouseTexture::Stone);
    builder.quad(front, uv, kWhite, HouseTexture::Stone);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t j = (k + 1) % 4;
      builder.quad({base[k], base[j], front[j], front[k]}, {uv[k], uv[j], uv[j], uv[k]}, kWhite, HouseTexture::Stone);
    }
  }
}

Point2 end_point(const EdgeFrame& f) { return {f.start[0] + f.direction[0], f.start[1] + f.direction[1]}; }

}  // namespace

std::vector<Hole> run_holes(std::span<const BuildingEdge> run, std::size_t storey_index, const Storey& storey,
                            const ZoneBuilding& house, const PerimeterSet& perimeter) {
  std::vector<Hole> holes;
  const float b = storey.base;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto opening = storey_opening(house, run[i], storey_index, perimeter);
    if (!opening) continue;
    const auto at = static_cast<float>(i);
    if (*opening == OpeningKind::Window) {
      holes.push_back({at + 0.19999998f - 0.15f, at + 0.8f + 0.15f, b + 0.9f - 0.08f, b + 1.7f + 0.18f});
    } else {
      holes.push_back({at + 0.06f - 0.18f, at + 0.94f + 0.18f, b, b + 2.0f + 0.18f});
    }
  }
  return holes;
}

void add_stone_relief(Builder& builder, const EdgeFrame& frame, float axis_start, float axis_sign,
                      std::pair<float, float> u_range, std::pair<float, float> height_range,
                      std::span<const Hole> holes) {
  add_relief_stones(builder, frame, axis_start, axis_sign, u_range, height_range, holes, std::nullopt);
}

void add_stone_gable(Builder& builder, const Gable& gable, bool far_end, float wall_top) {
  // The frame starts on the gable's wall line at across 0 and runs across the ridge, so that a
  // stone's u is its across coordinate, as the wall's texture coordinates have it.
  const float line = far_end ? gable.along[1] : gable.along[0];
  const float out = far_end ? 1.0f : -1.0f;
  const EdgeFrame frame = gable.axis == 1 ? EdgeFrame({line, 0.0f}, {0.0f, 1.0f}, {out, 0.0f})
                                          : EdgeFrame({0.0f, line}, {1.0f, 0.0f}, {0.0f, out});
  const float apex = gable.ridge_y - 0.02f;
  const Triangle triangle{wall_top, apex, (gable.across[0] + gable.across[1]) * 0.5f,
                          (gable.across[1] - gable.across[0]) * 0.5f};
  add_relief_stones(builder, frame, 0.0f, 1.0f, {gable.across[0], gable.across[1]}, {wall_top, apex}, {}, triangle);
}

void add_wall_relief(Builder& builder, std::span<const BuildingEdge> run, std::size_t storey_index,
                     const Storey& storey, const ZoneBuilding& house, const PerimeterSet& perimeter) {
  if (run.empty()) return;
  const EdgeFrame f(run.front());
  const float u_start = wall_span(run.front(), perimeter).first;
  const float u_end = static_cast<float>(run.size() - 1) + wall_span(run.back(), perimeter).second;
  const std::vector<Hole> holes = run_holes(run, storey_index, storey, house, perimeter);
  // East and west walls are textured along z, north and south walls along x.
  const bool along_z = f.direction[1] != 0.0f;
  const float a = along_z ? f.start[1] : f.start[0];
  const float d = along_z ? f.direction[1] : f.direction[0];
  add_stone_relief(builder, f, a, d, {u_start, u_end}, {storey.base, storey.top}, holes);
}

std::vector<OuterCorner> outer_corners(const ZoneBuilding& house) {
  std::vector<OuterCorner> corners;
  std::vector<std::array<std::int64_t, 2>> seen;
  const auto is_house_tile = [&house](std::int64_t x, std::int64_t z) {
    if (x < 0 || z < 0 || x > std::numeric_limits<std::uint32_t>::max() ||
        z > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    return house.contains({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z)});
  };
  for (const BuildingEdge& edge : building::perimeter_edges(house.tiles)) {
    const EdgeFrame f(edge);
    for (const Point2 p : {f.start, end_point(f)}) {
      const std::array<std::int64_t, 2> point{std::llround(p[0]), std::llround(p[1])};
      if (std::find(seen.begin(), seen.end(), point) != seen.end()) continue;
      seen.push_back(point);
      const auto [px, pz] = point;
      std::size_t found = 0;
      std::array<std::int64_t, 2> offset{};
      for (const auto& [dx, dz] : {std::pair{-1, -1}, std::pair{0, -1}, std::pair{-1, 0}, std::pair{0, 0}}) {
        if (is_house_tile(px + dx, pz + dz)) {
          ++found;
          offset = {dx, dz};
        }
      }
      if (found != 1) continue;
      corners.push_back({{static_cast<float>(px), static_cast<float>(pz)},
                         {offset[0] == 0 ? 1.0f : -1.0f, offset[1] == 0 ? 1.0f : -1.0f}});
    }
  }
  return corners;
}

void add_corner_quoins(Builder& builder, const HouseLayout& layout, std::size_t storey_index) {
  const Storey& storey = layout.storeys[storey_index];
  const float b = storey.base;
  const float h = storey.top;
  if (h - 0.01f <= b) return;
  constexpr float kNoLimit = std::numeric_limits<float>::infinity();
  for (const OuterCorner& corner : layout.corners) {
    const auto [px, pz] = corner.point;
    const auto [sx, sz] = corner.inward;
    const zone::TilePosition tile{static_cast<std::uint32_t>(px + std::min(sx, 0.0f)),
                                  static_cast<std::uint32_t>(pz + std::min(sz, 0.0f))};
    const BuildingEdge ns_edge{tile, sz > 0.0f ? EdgeSide::South : EdgeSide::North};
    const BuildingEdge ew_edge{tile, sx > 0.0f ? EdgeSide::West : EdgeSide::East};
    const auto opening = [&](const BuildingEdge& edge) {
      return storey_opening(*layout.house, edge, storey_index, layout.perimeter_set);
    };
    const auto ns_opening = opening(ns_edge);
    const auto ew_opening = opening(ew_edge);
    const auto limit = [](std::optional<OpeningKind> kind) {
      return !kind ? kNoLimit : (*kind == OpeningKind::Door ? kQuoinBesideDoor : kQuoinBesideWindow);
    };
    const float lim_ns = limit(ns_opening);
    const float lim_ew = limit(ew_opening);
    // Blocks reach from 0.08 inside the wall line to 0.18 outside it; beside a door on the other
    // face they keep out of its frame.
    const float ns_in = ew_opening == OpeningKind::Door ? kQuoinBesideDoor : kQuoinInside;
    const float ew_in = ns_opening == OpeningKind::Door ? kQuoinBesideDoor : kQuoinInside;
    const float ns_z0 = std::min(pz + ns_in * sz, pz - 0.18f * sz);
    const float ns_z1 = std::max(pz + ns_in * sz, pz - 0.18f * sz);
    const float ew_x0 = std::min(px + ew_in * sx, px - 0.18f * sx);
    const float ew_x1 = std::max(px + ew_in * sx, px - 0.18f * sx);
    const auto wx = rounded_word(px);
    const auto wz = rounded_word(pz);

    float bottom = b;
    for (std::uint32_t c = 0;; ++c) {
      const float top = std::min(bottom + 0.5f, h);
      const bool even = c % 2 == 0;
      const float s = even ? -0.18f : 0.08f;
      const float e = std::min(even ? 0.8f : 0.45f, lim_ns);
      const float s2 = even ? 0.08f : -0.18f;
      const float e2 = std::min(even ? 0.45f : 0.8f, lim_ew);
      const auto key = static_cast<std::uint32_t>(storey_index);
      if (!(e - s < 0.1f)) {
        const float x0 = px + sx * s;
        const float x1 = px + sx * e;
        add_bevelled_block(builder, {std::min(x0, x1), bottom, ns_z0}, {std::max(x0, x1), top - 0.02f, ns_z1}, 0.03f,
                           opaque(building_textures::dressed_stone_color({wx, wz, key, c, 0})));
      }
      if (!(e2 - s2 < 0.1f)) {
        const float z0 = pz + sz * s2;
        const float z1 = pz + sz * e2;
        add_bevelled_block(builder, {ew_x0, bottom, std::min(z0, z1)}, {ew_x1, top - 0.02f, std::max(z0, z1)}, 0.03f,
                           opaque(building_textures::dressed_stone_color({wx, wz, key, c, 1})));
      }
      bottom = top;
      if (!(h - 0.01f > top)) break;
    }
  }
}

void add_base_course(Builder& builder, const HouseLayout& layout) {
  for (const BuildingEdge& edge : layout.perimeter) {
    const EdgeFrame f(edge);
    const auto [s, e] = wall_span(edge, layout.perimeter_set);
    const float s0 = s == 0.0f ? 0.0f : -0.16f;
    const float s1 = e == 1.0f ? 1.0f : 1.16f;
    const bool door = layout.house->opening_at(edge) == OpeningKind::Door;
    const std::array<std::pair<float, float>, 2> door_segments{{{s0, -0.12f}, {1.12f, s1}}};
    const std::array<std::pair<float, float>, 1> whole{{{s0, s1}}};
    const std::span<const std::pair<float, float>> segments =
        door ? std::span<const std::pair<float, float>>(door_segments) : std::span<const std::pair<float, float>>(whole);
    const std::uint32_t k0 = rounded_word(4.0f * f.start[0]);
    const std::uint32_t k1 = rounded_word(4.0f * f.start[1]);
    for (std::uint32_t m = 0; m < segments.size(); ++m) {
      const auto [from, to] = segments[m];
      if (to - from < 0.01f) continue;
      const std::array<std::uint32_t, 4> key{k0, k1, m, 30};
      std::vector<std::pair<float, float>>& blocks = builder.block_scratch;
      block_lengths_into(blocks, from, to, key);
      builder.reserve_quads(blocks.size() * kQuadsPerBlock, std::nullopt);
      for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        const auto [u0, u1] = blocks[i];
        const Point3 p = f.point(u0, 0.08f, 0.0f);
        const Point3 q = f.point(u1, 0.16f, 0.0f);
        add_bevelled_block(builder, {std::min(p[0], q[0]), 0.0f, std::min(p[2], q[2])},
                           {std::max(p[0], q[0]), 0.4f, std::max(p[2], q[2])}, 0.02f,
                           opaque(building_textures::dressed_stone_color({k0, k1, m, i, 31})));
      }
    }
  }
}

}  // namespace kestrove::geometry::building_mesh
