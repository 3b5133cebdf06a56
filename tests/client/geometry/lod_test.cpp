// Level-of-detail choice by distance in model radii.
#include "client/geometry/lod.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrove::geometry::lod {
namespace {

// Scales about the origin, so the centre moves too: with sx = 3, (1, 0, 0) becomes (3, 0, 0).
math::Mat4 scaled(float sx, float sy, float sz) { return {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1}; }

TEST(SelectLod, SwitchesAtMultiplesOfTheModelRadius) {
  // Bounds from the origin to (2, 0, 0): centre (1, 0, 0), half diagonal 1.
  const MeshBounds unit{{0, 0, 0}, {2, 0, 0}};
  // A tiny model: half diagonal 0.1 counts as 0.5.
  const MeshBounds tiny{{0, 0, 0}, {0.2f, 0, 0}};
  struct Case {
    const char* name;
    MeshBounds bounds;
    math::Mat4 transform;
    float distance;  // from the transformed centre, along +Z
    std::uint32_t level;
  };
  // The limits are 20 and 45 radii, and a distance equal to a limit already takes the coarser
  // level. Scaling by 3 along X makes the radius 3, which moves the first limit to 20 * 3 = 60.
  // For the tiny model they lie at 20 * 0.5 = 10 and 45 * 0.5 = 22.5; with its real radius of 0.1,
  // 9.9 would be 99 radii and give level 2.
  const Case cases[] = {
      {"near", unit, math::kIdentity, 19.9f, 0},
      {"exactly 20 radii", unit, math::kIdentity, 20.0f, 1},
      {"just short of 45 radii", unit, math::kIdentity, 44.9f, 1},
      {"exactly 45 radii", unit, math::kIdentity, 45.0f, 2},
      {"scaled by 3 along X, at 59", unit, scaled(3, 1, 1), 59.0f, 0},
      {"scaled by 3 along X, at 60", unit, scaled(3, 1, 1), 60.0f, 1},
      {"scaled by 3 along Z, at 135", unit, scaled(1, 1, 3), 135.0f, 2},
      {"tiny, at 9.9", tiny, math::kIdentity, 9.9f, 0},
      {"tiny, at 10", tiny, math::kIdentity, 10.0f, 1},
      {"tiny, at 22.5", tiny, math::kIdentity, 22.5f, 2},
  };
  for (const auto& c : cases) {
    // Only X is averaged, as both boxes are flat at zero in Y and Z; bounds with extent there
    // would need those axes too.
    const auto centre = math::transform_point(c.transform, {(c.bounds.min[0] + c.bounds.max[0]) / 2, 0, 0}).value();
    const math::Vec3 eye{centre[0], centre[1], centre[2] + c.distance};
    EXPECT_EQ(select_lod(eye, c.bounds, c.transform, kLodThresholds), c.level) << c.name;
  }
}

TEST(SelectLod, DegenerateTransformsAndDistancesDrawFullDetail) {
  const MeshBounds unit{{0, 0, 0}, {2, 0, 0}};
  const float inf = std::numeric_limits<float>::infinity();
  math::Mat4 far_away = math::kIdentity;
  far_away[12] = inf;
  math::Mat4 no_w = math::kIdentity;
  no_w[15] = 0.0f;
  // 1000 radii from an untransformed model would be level 2, so the 0 expected below comes from
  // the unusable matrix and not from a short distance.
  const math::Vec3 eye{0, 0, 1000};
  EXPECT_EQ(select_lod(eye, unit, far_away, kLodThresholds), 0u);
  EXPECT_EQ(select_lod(eye, unit, no_w, kLodThresholds), 0u);
  EXPECT_EQ(select_lod({std::numeric_limits<float>::quiet_NaN(), 0, 0}, unit, math::kIdentity, kLodThresholds), 0u);
  // Unlike NaN, an infinite eye distance still compares as beyond 45 radii, so it gives the
  // coarsest level.
  EXPECT_EQ(select_lod({inf, 0, 0}, unit, math::kIdentity, kLodThresholds), 2u);
}

}  // namespace
}  // namespace kestrove::geometry::lod
