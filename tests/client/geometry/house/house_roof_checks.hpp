#pragma once
// Where roof pieces must not be: parts of a roof block that run on into a neighbouring block and
// come out in front of that neighbour's gable end, and roof timbers across the face of a chimney
// stack on a gable or standing out of it. Shared by the roof tests and the house depth check.

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "client/geometry/house/house_fixtures.hpp"

namespace kestrove::geometry::house_test {

// A piece counts as lying in a region when more than this much of its area (grid units squared)
// does; edges that only touch the region's border do not.
inline constexpr float kAreaTolerance = 1e-5f;
// The stack's courses are chamfered by 0.02, so that the joints between them are grooves this
// deep in its face; a timber ending behind them is hidden in the stack.
inline constexpr float kStackGroove = 0.02f;

// A half-space a . p < b of grid space.
struct HalfSpace {
  Point3 a{};
  float b = 0.0f;
};

// The area of the part of the triangle inside every half-space (the triangle clipped plane by
// plane).
inline float area_inside(const std::array<Point3, 3>& triangle, std::span<const HalfSpace> region) {
  std::vector<Point3> poly(triangle.begin(), triangle.end());
  for (const HalfSpace& h : region) {
    std::vector<Point3> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const Point3& p = poly[i];
      const Point3& q = poly[(i + 1) % poly.size()];
      const float dp = h.b - dot3(h.a, p);
      const float dq = h.b - dot3(h.a, q);
      if (dp > 0.0f) out.push_back(p);
      if ((dp > 0.0f) != (dq > 0.0f)) {
        const float t = dp / (dp - dq);
        out.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t, p[2] + (q[2] - p[2]) * t});
      }
    }
    poly = std::move(out);
    if (poly.size() < 3) return 0.0f;
  }
  Point3 sum{};
  for (std::size_t i = 1; i + 1 < poly.size(); ++i) {
    const Point3 c = cross3(sub3(poly[i], poly[0]), sub3(poly[i + 1], poly[0]));
    for (std::size_t k = 0; k < 3; ++k) sum[k] += c[k];
  }
  return 0.5f * std::sqrt(dot3(sum, sum));
}

inline std::vector<std::array<Point3, 3>> triangles_of(const Builder& b, std::optional<Color> only = std::nullopt) {
  std::vector<std::array<Point3, 3>> out;
  for (const auto texture : {std::optional<HouseTexture>{}, std::optional{HouseTexture::Stone},
                             std::optional{HouseTexture::Flagstone}, std::optional{HouseTexture::Thatch}}) {
    for (const StoredQuad& q : quads_of(b, texture)) {
      if (only && q.color != *only) continue;
      out.push_back({q.corners[0], q.corners[1], q.corners[2]});
      out.push_back({q.corners[0], q.corners[2], q.corners[3]});
    }
  }
  return out;
}

// The half-space of the points whose coordinate on one axis (0 x, 2 z) is below (or above) v.
inline HalfSpace below(std::size_t axis, float v) {
  HalfSpace h;
  h.a[axis] = 1.0f;
  h.b = v;
  return h;
}
inline HalfSpace above(std::size_t axis, float v) {
  HalfSpace h;
  h.a[axis] = -1.0f;
  h.b = -v;
  return h;
}

// Triangles of a roof block's run-on part (beyond its own rectangle, where an open end runs on
// into the neighbouring block) that lie in front of the outer face of another block's closed
// gable end, within that gable's width.
inline std::size_t roof_through_gables(const ZoneBuilding& house) {
  const HouseLayout layout(house);
  const auto params = roof_params(house.style, layout.wall_top);
  if (!params) return 0;
  const std::vector<Gable> blocks = gables(house.tiles, layout.roof_rects, *params);
  constexpr float kMargin = 1e-3f;
  std::size_t count = 0;
  for (std::size_t w = 0; w < blocks.size(); ++w) {
    const Gable& wing = blocks[w];
    Builder b;
    add_roof_block(b, layout, blocks, w);
    const auto tris = triangles_of(b);
    const std::size_t wing_along = wing.axis == 1 ? 0 : 2;
    for (std::size_t n = 0; n < blocks.size(); ++n) {
      const Gable& main = blocks[n];
      if (n == w) continue;
      const std::size_t along = main.axis == 1 ? 0 : 2;
      const std::size_t across = 2 - along;
      for (const bool far_end : {false, true}) {
        if (far_end ? main.open_end : main.open_start) continue;
        const HalfSpace outside = far_end ? above(along, main.along[1] + 0.1f + kMargin)
                                          : below(along, main.along[0] - 0.1f - kMargin);
        for (const bool wing_far : {false, true}) {
          if (!(wing_far ? wing.open_end : wing.open_start)) continue;
          const HalfSpace run_on = wing_far ? above(wing_along, wing.along[1] + kMargin)
                                            : below(wing_along, wing.along[0] - kMargin);
          const std::array<HalfSpace, 4> region{outside, run_on, above(across, main.across[0] + kMargin),
                                                below(across, main.across[1] - kMargin)};
          for (const auto& t : tris) count += area_inside(t, region) > kAreaTolerance ? 1 : 0;
        }
      }
    }
  }
  return count;
}

// Timber triangles of the roof (ridge beams, barge boards) across the chimney stack's face, or
// beside the stack and standing out further than its face (a ridge beam's stub).
inline std::size_t timber_at_chimney(const ZoneBuilding& house) {
  const HouseLayout layout(house);
  if (!roof_params(house.style, layout.wall_top)) return 0;
  Builder b;
  add_roof(b, layout);
  const EdgeFrame f(house.chimney);
  const Point3 d{f.direction[0], 0.0f, f.direction[1]};
  const Point3 n{f.normal[0], 0.0f, f.normal[1]};
  const Point3 o{f.start[0], 0.0f, f.start[1]};
  // Beside the stack: as far to either side as a ridge beam is wide.
  constexpr float kBeside = 0.15f;
  constexpr float kMargin = 1e-3f;
  // u along the edge at the stack, and in front of the bottom of the grooves of its face.
  const std::array<HalfSpace, 3> region{
      HalfSpace{{-d[0], 0.0f, -d[2]}, -dot3(d, o) - (kChimneyStackAlong[0] - kBeside) - kMargin},
      HalfSpace{d, dot3(d, o) + kChimneyStackAlong[1] + kBeside - kMargin},
      HalfSpace{{-n[0], 0.0f, -n[2]}, -dot3(n, o) - (kChimneyStackAcross[1] - kStackGroove) - kMargin}};
  std::size_t count = 0;
  for (const auto& t : triangles_of(b, kTimberColor)) count += area_inside(t, region) > kAreaTolerance ? 1 : 0;
  return count;
}

}  // namespace kestrove::geometry::house_test
