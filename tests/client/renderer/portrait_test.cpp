// The player portrait's camera, without a GPU.

#include "client/renderer/portrait.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "client/renderer/world_render.hpp"

namespace kestrove::renderer {
namespace {

using math::Vec3;

// Clip-space depth of a world point under a view-projection.
float depth_of(const math::Mat4& m, const Vec3& p) { return (*math::transform_point(m, p))[2]; }

TEST(PortraitCamera, FramesTheFaceOfAStandingFigure) {
  // 1.8 high at the origin, x and z within -0.3..0.3: target (0, 1.458, 0), eye (0, 1.512, 1.478),
  // the eye 1.479 from the target, near 0.074 and far 5.92.
  const geometry::MeshBounds figure{{-0.3f, 0.0f, -0.3f}, {0.3f, 1.8f, 0.3f}};
  const auto vp = portrait::portrait_view_projection(math::kIdentity, figure);
  ASSERT_TRUE(vp);
  // The eye's distance in front of the face: 0.44 x 1.8 / 2 over tan 15 degrees.
  const Vec3 target{0.0f, 1.458f, 0.0f}, eye{0.0f, 1.512f, 0.44f * 1.8f * 0.5f / 0.2679492f};
  EXPECT_NEAR(eye[2], 1.478f, 1e-3f);
  const auto centre = math::transform_point(*vp, target);
  ASSERT_TRUE(centre);
  EXPECT_NEAR((*centre)[0], 0.0f, 1e-5f);
  EXPECT_NEAR((*centre)[1], 0.0f, 1e-5f);
  const Vec3 to{target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  const float d = std::sqrt(math::dot(to, to));
  EXPECT_NEAR(d, 1.479f, 1e-3f);
  // The near plane (0.05 d) maps to depth 0 and the far plane (4 d) to 1, along the view.
  auto along = [&](float t) { return Vec3{eye[0] + to[0] / d * t, eye[1] + to[1] / d * t, eye[2] + to[2] / d * t}; };
  EXPECT_NEAR(depth_of(*vp, along(0.05f * d)), 0.0f, 1e-4f);
  EXPECT_NEAR(depth_of(*vp, along(4.0f * d)), 1.0f, 1e-4f);
  // 0.44 of the height fills the 30-degree view: the face's width of 0.22 above and below reaches
  // the top and bottom edges (y is flipped for the framebuffer).
  const auto top = math::transform_point(*vp, {0.0f, 1.458f + 0.22f * 1.8f, 0.0f});
  ASSERT_TRUE(top);
  EXPECT_NEAR(std::abs((*top)[1]), 1.0f, 0.05f);
}

TEST(PortraitCamera, FollowsTheModelsFacingAndRefusesFlatBounds) {
  const geometry::MeshBounds figure{{-0.3f, 0.0f, -0.3f}, {0.3f, 1.8f, 0.3f}};
  // Turned a quarter turn: the eye moves from +Z to +X of the model, so the point 1 m in front of
  // the face along +X is in view and the one along +Z is not at the centre.
  const math::Mat4 turned = world_render::rotation_y(1.5707964f);
  const auto vp = portrait::portrait_view_projection(turned, figure);
  ASSERT_TRUE(vp);
  const auto front = math::transform_point(*vp, {0.5f, 1.458f, 0.0f});
  ASSERT_TRUE(front);
  EXPECT_NEAR((*front)[0], 0.0f, 1e-4f);
  EXPECT_FALSE(portrait::portrait_view_projection(math::kIdentity, {{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}));
}

}  // namespace
}  // namespace kestrove::renderer
