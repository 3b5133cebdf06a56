// Matrix math and the orbit camera against hand-worked values.

#include "client/math/math.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "client/math/orbit_camera.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::math {
namespace {

constexpr float kTol = 1e-4f;

void expect_near(const Vec3& a, const Vec3& b, float tol = kTol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

Mat4 translation(float x, float y, float z) {
  Mat4 m = kIdentity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Mat4 scale(float x, float y, float z) {
  Mat4 m = kIdentity;
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

TEST(Matrix, ProductAppliesTheRightOperandFirst) {
  // translate x scale: the point is scaled, then moved.
  const Mat4 ts = multiply_mat4(translation(1, 2, 3), scale(2, 2, 2));
  expect_near(*transform_point(ts, {1, 1, 1}), {3, 4, 5});
  const Mat4 st = multiply_mat4(scale(2, 2, 2), translation(1, 2, 3));
  expect_near(*transform_point(st, {1, 1, 1}), {4, 6, 8});
}

TEST(Matrix, InverseUndoesAndPivots) {
  const Mat4 m = multiply_mat4(translation(4, -2, 7), scale(2, 0.5f, 4));
  const std::optional<Mat4> inv = inverse_mat4(m);
  ASSERT_TRUE(inv);
  const Mat4 product = multiply_mat4(m, *inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], kIdentity[i], 1e-6f) << i;
  // A zero on the diagonal needs a row swap: the permutation swapping x and y is its own inverse.
  Mat4 swap{};
  swap[1] = 1;  // column 0, row 1
  swap[4] = 1;  // column 1, row 0
  swap[10] = 1;
  swap[15] = 1;
  EXPECT_EQ(*inverse_mat4(swap), swap);
  // Singular and non-finite matrices have none.
  EXPECT_FALSE(inverse_mat4(scale(1, 0, 1)));
  Mat4 nan = kIdentity;
  nan[5] = std::nanf("");
  EXPECT_FALSE(inverse_mat4(nan));
}

TEST(Matrix, TransformPointNeedsAUsableW) {
  Mat4 project = kIdentity;
  project[15] = 2.0f;  // w = 2
  expect_near(*transform_point(project, {2, 4, 6}), {1, 2, 3});
  project[15] = 0.0f;
  EXPECT_FALSE(transform_point(project, {2, 4, 6}));
  EXPECT_FALSE(transform_point(kIdentity, {INFINITY, 0, 0}));
}

TEST(Matrix, NormalizeAndLookAt) {
  expect_near(*normalize_vector({3, 0, 4}), {0.6f, 0, 0.8f});
  EXPECT_FALSE(normalize_vector({0, 0, 0}));
  EXPECT_FALSE(normalize_vector({1e-8f, 0, 0}));
  // The eye at +Z looking at the origin: the origin lands 5 ahead on -Z.
  const std::optional<Mat4> view = look_at({0, 0, 5}, {0, 0, 0});
  ASSERT_TRUE(view);
  expect_near(*transform_point(*view, {0, 0, 0}), {0, 0, -5});
  expect_near(*transform_point(*view, {1, 2, 0}), {1, 2, -5});
  // Straight above the target there is no right axis.
  EXPECT_FALSE(look_at({0, 10, 0}, {0, 0, 0}));
  EXPECT_FALSE(look_at({1, 1, 1}, {1, 1, 1}));
}

TEST(Matrix, PerspectiveMapsNearAndFarToZeroAndOne) {
  const Mat4 p = perspective_projection(kVerticalFov, 2.0f, 0.1f, 100.0f);
  EXPECT_NEAR(p[0], kFovCotangent / 2.0f, 1e-5f);
  EXPECT_NEAR(p[5], -kFovCotangent, 1e-5f);
  EXPECT_NEAR((*transform_point(p, {0, 0, -0.1f}))[2], 0.0f, 1e-5f);
  EXPECT_NEAR((*transform_point(p, {0, 0, -100.0f}))[2], 1.0f, 1e-5f);
  // World up is drawn upward: negative y in Vulkan's clip space.
  EXPECT_LT((*transform_point(p, {0, 1, -5}))[1], 0.0f);
}

TEST(OrbitCamera, StartsAboveAndBehindTheTarget) {
  const OrbitCamera camera;
  expect_near(camera.position({0, 0, 0}), {0, 17.387f, 4.659f}, 1e-3f);
  expect_near(camera.position({10, 0, -3}), {10, 17.387f, 1.659f}, 1e-3f);
}

TEST(OrbitCamera, ViewProjectionCentresTheTargetInsideTheDepthRange) {
  OrbitCamera camera;
  camera.yaw = 1.0f;
  const Vec3 target{3, 0, -2};
  const Mat4 vp = camera.view_projection_with_far_plane(16.0f / 9.0f, target, 100.0f);
  const Vec3 ndc = *transform_point(vp, target);
  EXPECT_NEAR(ndc[0], 0.0f, kTol);
  EXPECT_NEAR(ndc[1], 0.0f, kTol);
  EXPECT_GT(ndc[2], 0.0f);
  EXPECT_LT(ndc[2], 1.0f);
  // A point past the far plane falls outside; a far plane below the minimum is raised to 0.11.
  const Vec3 eye = camera.position(target);
  const Vec3 back = camera.back();
  const Vec3 beyond{eye[0] - back[0] * 120, eye[1] - back[1] * 120, eye[2] - back[2] * 120};
  EXPECT_GT((*transform_point(vp, beyond))[2], 1.0f);
  const Mat4 tiny = camera.view_projection_with_far_plane(1.0f, target, 0.0f);
  const Mat4 min_far = camera.view_projection_with_far_plane(1.0f, target, kMinFarPlane);
  EXPECT_EQ(tiny, min_far);
}

TEST(OrbitCamera, PitchZeroStillHasAViewWhereLookAtHasNone) {
  OrbitCamera camera;
  camera.pitch = 0.0f;
  camera.yaw = 0.5f;
  const Mat4 vp = camera.view_projection_with_far_plane(1.0f, {0, 0, 0}, 50.0f);
  for (float v : vp) EXPECT_TRUE(std::isfinite(v));
  EXPECT_FALSE(look_at(camera.position({0, 0, 0}), {0, 0, 0}));
  // The top of the screen points along the ground heading.
  const float h = camera.ground_heading();
  const Vec3 ahead{std::sin(h) * 5.0f, 0.0f, std::cos(h) * 5.0f};
  EXPECT_LT((*transform_point(vp, ahead))[1], -0.1f);
}

TEST(OrbitCamera, ZoomClampsAmountAndDistance) {
  struct Case {
    float start, amount, expected;
    bool changed;
  };
  const Case cases[] = {
      {18, 1, 18 * std::exp(-0.12f), true},   // 15.964
      {18, 1000, 6, true},                    // acts as +20: 1.63, clamped to 6
      {18, -1000, 60, true},
      {18, 0, 18, false},
      {18, -0.0f, 18, false},
      {18, NAN, 18, false},
      {18, INFINITY, 18, false},
      {6, 5, 6, false},  // already at the nearest distance
  };
  for (const Case& c : cases) {
    OrbitCamera camera;
    camera.distance = c.start;
    EXPECT_EQ(camera.zoom(c.amount), c.changed) << c.amount;
    EXPECT_NEAR(camera.distance, c.expected, 1e-3f) << c.amount;
  }
}

TEST(OrbitCamera, RotateWrapsYawAndClampsPitch) {
  OrbitCamera camera;
  EXPECT_TRUE(camera.rotate(2000, 0));  // yaw 0 - 10 rad, wrapped into [0, 2 pi)
  EXPECT_NEAR(camera.yaw, std::fmod(-10.0f, kTwoPi) + kTwoPi, 1e-4f);
  EXPECT_GE(camera.yaw, 0.0f);
  EXPECT_LT(camera.yaw, kTwoPi);
  EXPECT_TRUE(camera.rotate(0, -400));  // pitch 15 degrees + 2 rad, clamped to 80 degrees
  EXPECT_FLOAT_EQ(camera.pitch, kMaxCameraPitch);
  EXPECT_FALSE(camera.rotate(0, -10));  // already at the clamp
  EXPECT_TRUE(camera.rotate(0, 1e9));   // clamped to 10000 px = 50 rad: straight down
  EXPECT_FLOAT_EQ(camera.pitch, 0.0f);
  const OrbitCamera before = camera;
  EXPECT_FALSE(camera.rotate(NAN, 1));
  EXPECT_FALSE(camera.rotate(1, INFINITY));
  EXPECT_EQ(camera.yaw, before.yaw);
}

TEST(OrbitCamera, HeadingAndHorizontalFov) {
  OrbitCamera camera;  // yaw 0: looking toward -Z
  EXPECT_NEAR(std::fabs(camera.ground_heading()), 3.14159265f, 1e-5f);
  camera.yaw = 3.14159265f / 2;  // eye on +X, looking toward -X
  EXPECT_NEAR(camera.ground_heading(), -3.14159265f / 2, 1e-5f);
  EXPECT_NEAR(OrbitCamera::horizontal_fov(1.0f), 2 * std::atan(kFovTangent), 1e-6f);
  EXPECT_NEAR(OrbitCamera::horizontal_fov(0.0f), 2 * std::atan(kMinAspect * kFovTangent), 1e-8f);
}

TEST(OrbitCamera, CursorRays) {
  const OrbitCamera camera;
  const Vec3 target{1, 0, 2};
  // One past the last pixel, negative and empty windows give no ray.
  EXPECT_FALSE(camera.ray_at_cursor(640, 100, 640, 480, target));
  EXPECT_FALSE(camera.ray_at_cursor(100, 480, 640, 480, target));
  EXPECT_FALSE(camera.ray_at_cursor(-0.5, 100, 640, 480, target));
  EXPECT_FALSE(camera.ray_at_cursor(0, 0, 0, 480, target));
  const std::optional<CursorRay> centre = camera.ray_at_cursor(320, 240, 640, 480, target);
  ASSERT_TRUE(centre);
  const Vec3 b = camera.back();
  expect_near(centre->direction, {-b[0], -b[1], -b[2]});
  expect_near(centre->origin, camera.position(target));
  // The top-left pixel's ray runs toward the upper left of the view.
  const std::optional<CursorRay> corner = camera.ray_at_cursor(0, 0, 640, 480, target);
  ASSERT_TRUE(corner);
  EXPECT_LT(dot(corner->direction, camera.right()), 0.0f);
  EXPECT_GT(dot(corner->direction, camera.up()), 0.0f);
}

TEST(OrbitCamera, TileAtCursorFollowsTheProjection) {
  // 3 x 2 tiles of size 2 centred on the origin: x in [-3, 3), z in [-2, 2); spawn (1, 1).
  const zone::ZoneDefinition zone = test::sample_zone();
  OrbitCamera camera;
  const Vec3 target = spawn_target(zone);
  expect_near(target, {0, 0, 1});
  EXPECT_EQ(camera.tile_at_cursor(zone, 320, 240, 640, 480, target), (zone::TilePosition{1, 1}));
  // Every tile centre projected to the screen picks that tile back.
  camera.yaw = 0.7f;
  camera.pitch = 0.5f;
  const Mat4 vp = camera.view_projection_with_far_plane(640.0f / 480.0f, target, 100.0f);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      const std::array<float, 3> centre = zone.tile_center({x, y});
      const Vec3 ndc = *transform_point(vp, centre);
      const double px = (ndc[0] + 1.0) * 0.5 * 640.0;
      const double py = (ndc[1] + 1.0) * 0.5 * 480.0;
      EXPECT_EQ(camera.tile_at_cursor(zone, px, py, 640, 480, target), (zone::TilePosition{x, y})) << x << "," << y;
    }
  }
  // Looking straight down from far above, the window's corners lie off the 6 x 4 m grid.
  camera = OrbitCamera{};
  camera.pitch = 0.0f;
  camera.distance = 60.0f;
  EXPECT_FALSE(camera.tile_at_cursor(zone, 0, 0, 640, 480, target));
  // A ray toward the sky never meets the ground.
  camera.pitch = kMaxCameraPitch;
  camera.distance = 6.0f;
  EXPECT_FALSE(camera.tile_at_cursor(zone, 320, 0, 640, 480, {0, 0, 0}));
}

TEST(OrbitCamera, WorldCameraFrameUsesDrawDistanceAsFarPlane) {
  OrbitCamera camera;
  const WorldCameraFrame frame = make_world_camera_frame(camera, 1280, 720, {0, 0, 0}, 50.0f);
  EXPECT_EQ(frame.view_projection, camera.view_projection_with_far_plane(1280.0f / 720.0f, {0, 0, 0}, 68.0f));
  expect_near(frame.eye, camera.position({0, 0, 0}));
}

}  // namespace
}  // namespace kestrove::math
