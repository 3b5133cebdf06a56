// The chimney of pitched-roof houses: a stone stack on the chimney edge in courses, its cap and
// flue opening, and the hearth inside at its foot with a glowing fire.

#include <algorithm>
#include <cmath>

#include "client/geometry/house/building_mesh.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

// The stack stands 0.6 above the highest roof surface over it.
constexpr float kStackAboveRoof = 0.6f;
// Courses aim at this height; the ground part takes 2.6 / 0.35 rounded, 7 courses.
constexpr float kCourseHeight = 0.35f;
constexpr std::uint32_t kGroundCourses = 7;
constexpr float kChamfer = 0.02f;
// Along the edge (u) and across the wall line (o, outwards), from the table of chimney pieces.
constexpr std::array<float, 2> kStackU = kChimneyStackAlong;
constexpr std::array<float, 2> kStackO = kChimneyStackAcross;
constexpr std::array<float, 2> kCapU{0.075f, 0.925f};
constexpr std::array<float, 2> kCapO{-0.35f, 0.3f};
constexpr Color kSoot{0.04f, 0.035f, 0.03f, 1.0f};
// Brighter than white on purpose: the fire glows through the bloom.
constexpr Color kGlow{1.6f, 0.55f, 0.12f, 1.0f};

// The ground point at (u, o) of the chimney edge.
Point2 ground(const EdgeFrame& f, float u, float o) {
  return {f.start[0] + u * f.direction[0] + o * f.normal[0], f.start[1] + u * f.direction[1] + o * f.normal[1]};
}

void footprint_block(Builder& b, const EdgeFrame& f, std::array<float, 2> u, std::array<float, 2> o, float y0,
                     float y1, const Color& color) {
  const Point2 p = ground(f, u[0], o[0]);
  const Point2 q = ground(f, u[1], o[1]);
  add_bevelled_block(b, {std::min(p[0], q[0]), y0, std::min(p[1], q[1])}, {std::max(p[0], q[0]), y1, std::max(p[1], q[1])},
                     kChamfer, color);
}

}  // namespace

float chimney_roof_height(const ZoneBuilding& house, std::span<const Gable> blocks, float wall_top) {
  const auto params = roof_params(house.style, wall_top);
  const float slope = params ? params->slope : 0.0f;
  float roof = wall_top + 0.12f - kEaveOverhang * slope;
  const EdgeFrame f(house.chimney);
  for (const float u : kStackU) {
    for (const float o : kStackO) {
      const Point2 corner = ground(f, u, o);
      for (const Gable& g : blocks) {
        const float half = (g.across[1] - g.across[0]) * 0.5f;
        const float s0 = g.along[0] - (g.open_start ? half : kGableOverhang);
        const float E = g.along[1] + (g.open_end ? half : kGableOverhang);
        const float s = g.axis == 1 ? corner[0] : corner[1];
        const float c = g.axis == 1 ? corner[1] : corner[0];
        const float d = std::min(c - g.across[0], g.across[1] - c);
        if (!(s0 <= s && s <= E && d >= -kEaveOverhang)) continue;
        const float height = (std::min(d, half) + kEaveOverhang) * g.slope + g.eave_y;
        if (height > roof) roof = height;
      }
    }
  }
  return roof;
}

void add_chimney(Builder& ground_builder, Builder& upper, const ZoneBuilding& house, std::span<const Gable> blocks,
                 float wall_top) {
  const EdgeFrame f(house.chimney);
  const std::uint32_t k0 = rounded_word(f.start[0] * 4.0f);
  const std::uint32_t k1 = rounded_word(f.start[1] * 4.0f);
  const float top = chimney_roof_height(house, blocks, wall_top) + kStackAboveRoof;

  const float ground_step = kStoreyHeight / static_cast<float>(kGroundCourses);
  for (std::uint32_t i = 0; i < kGroundCourses; ++i) {
    const float bottom = static_cast<float>(i) * ground_step;
    footprint_block(ground_builder, f, kStackU, kStackO, bottom, bottom + ground_step,
                    opaque(building_textures::dressed_stone_color({k0, k1, 0, i, 50})));
  }
  const float h = top - kStoreyHeight;
  const float rounded = std::round(h / kCourseHeight);
  const std::uint32_t n = rounded >= 1.0f ? static_cast<std::uint32_t>(rounded) : 1u;
  const float step = h / static_cast<float>(n);
  for (std::uint32_t j = 0; j < n; ++j) {
    const float bottom = kStoreyHeight + static_cast<float>(j) * step;
    footprint_block(upper, f, kStackU, kStackO, bottom, bottom + step,
                    opaque(building_textures::dressed_stone_color({k0, k1, 1, j, 50})));
  }
  footprint_block(upper, f, kCapU, kCapO, top, top + 0.1f, opaque(building_textures::dressed_stone_color({k0, k1, 51})));

  const float flue = top + 0.101f;
  const auto flat = [&](float u, float o) {
    const Point2 p = ground(f, u, o);
    return Point3{p[0], flue, p[1]};
  };
  upper.quad({flat(0.32f, -0.18f), flat(0.68f, -0.18f), flat(0.68f, 0.18f), flat(0.32f, 0.18f)}, QuadUvs{}, kSoot,
             std::nullopt);
  ground_builder.quad(f.face({{{0.26f, 0.04f}, {0.74f, 0.04f}, {0.74f, 0.62f}, {0.26f, 0.62f}}}, -0.305f), QuadUvs{},
                      kSoot, std::nullopt);
  ground_builder.quad(f.face({{{0.34f, 0.05f}, {0.66f, 0.05f}, {0.66f, 0.16f}, {0.34f, 0.16f}}}, -0.307f), QuadUvs{},
                      kGlow, std::nullopt);
}

}  // namespace kestrove::geometry::building_mesh
