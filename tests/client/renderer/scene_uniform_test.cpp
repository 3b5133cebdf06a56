// The Scene block's packing, the see-through target, the window lights of the player's house
// and the world clock, without a GPU.

#include "client/renderer/scene_uniform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kestrove::renderer {
namespace {

using environment::ZoneEnvironment;

// Builds small camera, light and clock inputs, runs the packing code on them and compares the
// resulting vectors component by component. SceneUniform::create is tried with no camera, a usable
// camera and a singular one; see_through_target, InteriorLighting::create and WorldClock are then
// called directly, so a failure points at one calculation. The tests share no state apart from the
// two helpers, expect_vec4 and camera_at, and expected numbers are written out so that a changed
// default or a swapped component shows up.
void expect_vec4(const Vec4& got, const Vec4& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << what << "[" << i << "]";
}

math::WorldCameraFrame camera_at(math::Vec3 eye, math::Vec3 target) {
  math::WorldCameraFrame f;
  // Projection times view, in that order, so a world point is taken to view space first. The field
  // of view is 50 degrees in radians. look_at returns an optional that is dereferenced unchecked,
  // so callers must pass an eye and target for which a view exists.
  f.view_projection = math::multiply_mat4(math::perspective_projection(0.87266463f, 4.0f / 3.0f, 0.1f, 100.0f),
                                          *math::look_at(eye, target));
  f.eye = eye;
  f.target = target;
  return f;
}

TEST(SceneUniform, WithoutCameraCarriesTheEnvironmentAndIdentityMatrices) {
  const ZoneEnvironment env;  // the defaults the renderer uses with no zone
  SunShadowCascades cascades;
  // Two different sizes, so that shadow_params below shows both are copied and in which order.
  cascades.texel_size = {0.25f, 1.5f};
  // 16, 0.75 and 12.5 are distinct on purpose: they come back in fog_march[0], sky_params[0] and
  // camera_position[3], which ties each argument to its slot.
  const SceneUniform s = SceneUniform::create(env, std::nullopt, cascades, 16, true, 0.75f, 12.5f, {});
  EXPECT_EQ(s.view_projection, math::kIdentity);
  EXPECT_EQ(s.inverse_view_projection, math::kIdentity);
  // With no camera the eye is zero, yet the fourth component still carries the time argument.
  expect_vec4(s.camera_position, {0, 0, 0, 12.5f}, "camera_position");
  // Azimuth 200, elevation 20 degrees.
  const float a = 200.0f * kRadiansPerDegree, e = 20.0f * kRadiansPerDegree;
  // Azimuth 0 points along +Z and 90 along +X. Here the direction is about (-0.321, 0.342,
  // -0.883), and w holds the cosine of 1.4 degrees rather than a length.
  expect_vec4(s.sun_direction,
              {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e), std::cos(1.4f * kRadiansPerDegree)},
              "sun_direction");
  expect_vec4(s.sun_radiance, {3.0f, 2.22f, 1.41f, 0}, "sun_radiance");
  expect_vec4(s.ambient_sky, {0.28f, 0.25f, 0.3f, 0}, "ambient_sky");
  expect_vec4(s.ambient_ground, {0.19f, 0.13f, 0.085f, 0}, "ambient_ground");
  // The colours arrive already multiplied by the 1.6 intensity, which is also stored in w of the
  // first entry; w of the third entry stays 0.
  expect_vec4(s.sky_day[0], {0.112f * 1.6f, 0.144f * 1.6f, 0.687f * 1.6f, 1.6f}, "sky_day[0]");
  expect_vec4(s.sky_day[2], {0.888f * 1.6f, 0.242f * 1.6f, 0.048f * 1.6f, 0}, "sky_day[2]");
  expect_vec4(s.sky_night[0], {0.004f * 1.6f, 0.018f * 1.6f, 0.162f * 1.6f, 1.6f}, "sky_night[0]");
  expect_vec4(s.sky_params, {0.75f, 0.3f, 1.0f, 1.0f}, "sky_params");
  expect_vec4(s.fog_color_density, {1.0f, 0.84f, 0.64f, 0.022f}, "fog_color_density");
  expect_vec4(s.fog_height, {0.5f, 0.14f, 0.07f, 0.35f}, "fog_height");
  expect_vec4(s.fog_scattering, {100.0f, 1.0f, 0.3f, 0.6f}, "fog_scattering");
  expect_vec4(s.fog_march, {16.0f, 0.35f, 0.12f, 0}, "fog_march");
  expect_vec4(s.shadow_params, {0.25f, 1.5f, 0.1f, 0}, "shadow_params");
  expect_vec4(s.post_tone, {1.0f, 1.08f, 1.05f, 0.3f}, "post_tone");
  expect_vec4(s.post_white_balance, {1.0f, 0.97f, 0.92f, 0}, "post_white_balance");
  expect_vec4(s.post_bloom, {0.25f, 1.0f, 0, 0}, "post_bloom");
  expect_vec4(s.see_through, {0, 0, 0, 0}, "see_through");
  EXPECT_EQ(s.interior, InteriorLighting{});
}

TEST(SceneUniform, CameraGivesItsMatrixInverseAndEyeUnlessSingular) {
  const math::WorldCameraFrame camera = camera_at({0, 17, 4}, {1, 0, 2});
  const SceneUniform s = SceneUniform::create(ZoneEnvironment{}, camera, {}, 4, true, 1.0f, 0.0f, {});
  EXPECT_EQ(s.view_projection, camera.view_projection);
  const math::Mat4 product = math::multiply_mat4(s.view_projection, s.inverse_view_projection);
  // Inverting and multiplying in floats leaves rounding errors, hence a tolerance where the other
  // matrix checks are exact.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], math::kIdentity[i], 1e-4) << i;
  expect_vec4(s.camera_position, {0, 17, 4, 0}, "camera_position");
  // Exposure +1 EV doubles the light; daylight is clamped to 1.
  ZoneEnvironment bright;
  bright.post.exposure_ev = 1.0f;
  // The gain is 2 to the power of the EV value: 0 gives the 1.0 of the default test, +1 gives 2.0.
  EXPECT_FLOAT_EQ(SceneUniform::create(bright, camera, {}, 4, true, 3.0f, 0, {}).post_tone[0], 2.0f);
  EXPECT_FLOAT_EQ(SceneUniform::create(bright, camera, {}, 4, true, 3.0f, 0, {}).sky_params[0], 1.0f);

  // A matrix without inverse: identity and no eye, but the cut still follows the camera.
  math::WorldCameraFrame flat = camera;
  // A value-initialised matrix is all zeros and so has no inverse, while eye and target stay
  // usable.
  flat.view_projection = math::Mat4{};
  const SceneUniform f = SceneUniform::create(ZoneEnvironment{}, flat, {}, 4, true, 1.0f, 2.0f, {});
  EXPECT_EQ(f.view_projection, math::kIdentity);
  EXPECT_EQ(f.inverse_view_projection, math::kIdentity);
  expect_vec4(f.camera_position, {0, 0, 0, 2.0f}, "camera_position");
  EXPECT_GT(f.see_through[3], 0.0f);
}

TEST(SceneUniform, SeeThroughTargetAimsAboveThePlayerWithAFlooredRadius) {
  struct Case {
    const char* name;
    math::Vec3 eye;
    bool enabled;
    bool camera;
    Vec4 want;
  };
  // Both eyes below stand straight above this point, so the camera distance is simply the height,
  // 2 or 30.
  const math::Vec3 target{2, 0, -1};
  // The aim point is the target raised by 0.9. A radius of 7.0 at 30 units is about 0.233 per
  // unit, which gives 0.47 at 2 units; the 3.0 floor therefore wins below roughly 12.9 units. All
  // zeros means no cut.
  const Case cases[] = {
      {"eye 2 units away: the 3.0 floor, not 0.47", {2, 2, -1}, true, true, {2, 0.9f, -1, 3.0f}},
      {"eye 30 units away", {2, 30, -1}, true, true, {2, 0.9f, -1, 7.0f}},
      {"switched off", {2, 30, -1}, false, true, {0, 0, 0, 0}},
      {"no camera", {2, 30, -1}, true, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::optional<math::WorldCameraFrame> camera;
    if (c.camera) camera = math::WorldCameraFrame{math::kIdentity, c.eye, target};
    const Vec4 got = scene_uniform::see_through_target(camera, c.enabled);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5) << c.name;
  }
}

TEST(InteriorLighting, KeepsTheSixteenNearestInDistanceOrderStably) {
  // Light i stands at x = 19 - i, which is its distance from the point at the origin; light 14
  // is moved next to light 15 (both at 4), so only the building's order can tell them apart.
  std::vector<WindowLight> lights;
  for (int i = 0; i < 20; ++i) lights.push_back({{static_cast<float>(19 - i), 0, 0}, {0, 0, 1}});
  lights[14].position[0] = 4.0f;
  lights[14].inward = {1, 0, 0};
  // A NaN distance compares false with everything and would upset a sort, so this light has to be
  // dropped first. Inserting it at the front shifts the others up by one index.
  lights.insert(lights.begin(), WindowLight{{std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 1, 0}});
  const Vec4 bounds{-1, -2, 20, 3};
  const InteriorLighting got = InteriorLighting::create(lights, bounds, {0, 0, 0});
  EXPECT_EQ(got.bounds, bounds);
  expect_vec4(got.params, {16.0f, 6.0f, 0, 0}, "params");
  // No light stands at 5 any more and two stand at 4. The four farthest, at 16 to 19, find no
  // slot.
  const float want_x[16] = {0, 1, 2, 3, 4, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got.window_positions[i][0], want_x[i]) << i;
  // Light 14 comes before light 15 in the list, so the tie at distance 4 must leave its inward
  // vector first.
  EXPECT_EQ(got.window_inward[4], (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(got.window_inward[5], (Vec4{0, 0, 1, 0}));
  for (const Vec4& p : got.window_positions) EXPECT_FALSE(std::isnan(p[0]));

  // Fewer lights than slots: the rest stay zero.
  const InteriorLighting two = InteriorLighting::create(std::span(lights).subspan(1, 2), bounds, {0, 0, 0});
  expect_vec4(two.params, {2.0f, 6.0f, 0, 0}, "params");
  expect_vec4(two.window_positions[0], {18, 0, 0, 0}, "nearer of the two");
  EXPECT_EQ(two.window_positions[2], (Vec4{}));
  EXPECT_EQ(InteriorLighting::create({}, bounds, {0, 0, 0}).params[0], 0.0f);
}

TEST(WorldClock, WorldTimeWinsWhileSetAndFiniteElseTheLocalClock) {
  using namespace std::chrono;
  WorldClock clock;
  clock.created = seconds(100);
  const nanoseconds now = seconds(103) + milliseconds(250);
  EXPECT_DOUBLE_EQ(clock.world_time_seconds(now), 3.25);
  EXPECT_FLOAT_EQ(clock.seconds_since_created(now), 3.25f);
  clock.set_world_time_seconds(1234.5);
  EXPECT_DOUBLE_EQ(clock.world_time_seconds(now), 1234.5);
  // The local clock for drift and twinkle keeps running from creation.
  EXPECT_FLOAT_EQ(clock.seconds_since_created(now), 3.25f);
  // Infinity replaces the 1234.5 set before, so falling back to 3.25 shows that the older world
  // time is not kept.
  clock.set_world_time_seconds(std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(clock.world_time_seconds(now), 3.25);
  // A finite value goes in first so that the nullopt after it has something to clear.
  clock.set_world_time_seconds(50.0);
  clock.set_world_time_seconds(std::nullopt);
  EXPECT_DOUBLE_EQ(clock.world_time_seconds(now), 3.25);
}

}  // namespace
}  // namespace kestrove::renderer
