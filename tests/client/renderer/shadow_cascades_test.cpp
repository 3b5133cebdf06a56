// The fit of the two sun shadow cascades, without a GPU.

#include <gtest/gtest.h>

#include <cmath>

#include "client/renderer/world_render.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

using math::Vec3;

// Light clip coordinates of a world point: x and y in -1..1 and depth in 0..1 inside the cascade.
std::array<float, 3> clip(const math::Mat4& m, const Vec3& p) {
  const auto q = math::transform_point(m, p);
  EXPECT_TRUE(q.has_value());
  return q ? std::array<float, 3>{(*q)[0], (*q)[1], (*q)[2]} : std::array<float, 3>{};
}

TEST(SunShadowCascades, NearCascadeSpanFollowsTheCameraDistance) {
  // Sun straight overhead, no placements: the span is twice the even cascade size N, so a near
  // texel is 2N / 2048 world units.
  const zone::ZoneDefinition z = test::sample_zone(10, 8);
  struct Case {
    float distance;
    float n;
  };
  for (const Case c : {Case{6.0f, 12.0f}, Case{10.0f, 16.0f}, Case{60.0f, 40.0f}, Case{18.0f, 24.0f}}) {
    const SunShadowCascades s = world_render::sun_shadow_cascades(z, {0, 1, 0}, {0, 0, 0}, c.distance);
    EXPECT_FLOAT_EQ(s.texel_size[0], 2.0f * c.n / 2048.0f) << c.distance;
    // A point on the ground at the edge of the near square lands on the cascade's edge.
    const auto edge = clip(s.view_projection[0], {c.n, 0.0f, 0.0f});
    EXPECT_NEAR(std::abs(edge[0]), 1.0f, 1e-5f) << c.distance;
  }
}

TEST(SunShadowCascades, FarCascadeHoldsTheWholeZoneAndItsModels) {
  zone::ZoneDefinition z = test::sample_zone(12, 10);  // tile size 2, x and z from -12..12, -10..10
  zone::ZoneAssetPlacement tree;
  tree.path = "models/tree.glb";
  tree.tile_x = 11;
  tree.tile_y = 9;
  tree.scale = {1.5f, 3.0f, 1.5f};
  z.assets.push_back(tree);
  // A low evening sun from the south-west and one straight overhead.
  for (const Vec3 sun : {Vec3{-0.6f, 0.34f, -0.72f}, Vec3{0.0f, 1.0f, 0.0f}, Vec3{0.0f, 0.0f, 0.0f}}) {
    const SunShadowCascades s = world_render::sun_shadow_cascades(z, sun, {0, 0, 0}, 18.0f);
    for (float x : {-12.0f, 12.0f}) {
      for (float y : {0.0f, 24.0f}) {  // the ground and the top of the tallest model
        for (float zz : {-10.0f, 10.0f}) {
          const auto c = clip(s.view_projection[1], {x, y, zz});
          EXPECT_LE(std::abs(c[0]), 1.0f) << x << " " << y << " " << zz;
          EXPECT_LE(std::abs(c[1]), 1.0f);
          EXPECT_GE(c[2], 0.0f);
          EXPECT_LE(c[2], 1.0f);
        }
      }
    }
    EXPECT_GT(s.texel_size[1], s.texel_size[0]);
  }
}

TEST(SunShadowCascades, NearCascadeIsSnappedToItsTexels) {
  const zone::ZoneDefinition z = test::sample_zone(12, 10);
  const Vec3 sun{-0.6f, 0.34f, -0.72f};
  const SunShadowCascades a = world_render::sun_shadow_cascades(z, sun, {1.0f, 0.0f, 2.0f}, 18.0f);
  // Wherever the target goes, a fixed world point moves across the near cascade by whole texels
  // (2 / 2048 in cascade units), so shadow edges do not crawl while the player walks.
  constexpr float kTexel = 2.0f / 2048.0f;
  const auto fixed = clip(a.view_projection[0], {0.5f, 0.0f, -0.25f});
  for (const Vec3 target : {Vec3{1.0f + 0.2f * a.texel_size[0], 0.0f, 2.0f}, Vec3{4.37f, 0.0f, -1.91f},
                            Vec3{-3.3f, 0.7f, 0.01f}}) {
    const SunShadowCascades c = world_render::sun_shadow_cascades(z, sun, target, 18.0f);
    const auto moved = clip(c.view_projection[0], {0.5f, 0.0f, -0.25f});
    for (int axis = 0; axis < 2; ++axis) {
      const float texels = (moved[axis] - fixed[axis]) / kTexel;
      EXPECT_NEAR(texels, std::round(texels), 5e-3f) << target[0] << " axis " << axis;
    }
    // The far cascade does not follow the camera.
    EXPECT_EQ(a.view_projection[1], c.view_projection[1]);
  }
}

TEST(SunShadowCascades, WithoutPlacementsTheMarginUsesTheDefaultHeights) {
  // A zone without placements pads by 2T + h x 8T / max(|d.y|, 0.25): a sun at the horizon
  // pads by 4 x 8T + 2T at most, so the far square stays bounded.
  const zone::ZoneDefinition z = test::sample_zone(10, 10);  // T = 2, 20 x 20 world units
  const SunShadowCascades horizon = world_render::sun_shadow_cascades(z, {1.0f, 0.0f, 0.0f}, {0, 0, 0}, 18.0f);
  const SunShadowCascades overhead = world_render::sun_shadow_cascades(z, {0.0f, 1.0f, 0.0f}, {0, 0, 0}, 18.0f);
  // Overhead: margin max(2T, 2T, T) = 4, square 28 wide; 1.02 x 28 / 2048 per texel.
  EXPECT_FLOAT_EQ(overhead.texel_size[1], 1.02f * 28.0f / 2048.0f);
  // Horizon: margin 2T + 8T / 0.25 = 68, the square 156 wide, seen along x: u spans z, w spans y.
  EXPECT_FLOAT_EQ(horizon.texel_size[1], 1.02f * 156.0f / 2048.0f);
}

}  // namespace
}  // namespace kestrove::renderer
