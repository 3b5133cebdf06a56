// The per-draw choice of world shading variants: which parts a box can reach, and that a part
// left out is one the world fragment program would not have used at any point of the box.

#include "client/renderer/world_shading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace kestrove::renderer {
namespace {

using geometry::MeshBounds;
using math::Vec3;

// A light looking straight down: cascade x follows world x, cascade y world z, depth falls with
// height. The near cascade spans 20 world units across and 50 up, the far one 200 and 500.
math::Mat4 downward_cascade(float half_width, float depth) {
  math::Mat4 m{};
  m[0] = 1.0f / half_width;  // clip x = x / half
  m[9] = 1.0f / half_width;  // clip y = z / half
  m[6] = -1.0f / depth;      // clip z = 0.5 - y / depth
  m[14] = 0.5f;
  m[15] = 1.0f;
  return m;
}

SceneUniform test_scene() {
  SceneUniform s;
  s.shadow_view_projection = {downward_cascade(10.0f, 100.0f), downward_cascade(100.0f, 1000.0f)};
  s.shadow_params = {0.02f, 0.2f, 0.1f, 0.0f};
  s.camera_position = {0.0f, 10.0f, 10.0f, 0.0f};
  s.see_through = {0.0f, 0.9f, 0.0f, 3.0f};
  s.interior.bounds = {-2.0f, -2.0f, 2.0f, 2.0f};
  s.interior.params = {3.0f, 6.0f, 0.0f, 0.0f};
  return s;
}

MeshBounds box_at(Vec3 centre, float half) {
  return {{centre[0] - half, centre[1] - half, centre[2] - half}, {centre[0] + half, centre[1] + half, centre[2] + half}};
}

TEST(WorldShading, VariantIndicesAreDistinctAndTheFullOnesAreAllOn) {
  std::set<std::size_t> seen;
  for (int bits = 0; bits < 32; ++bits) {
    const WorldShading s{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
    EXPECT_LT(s.index(), kWorldShadingVariants);
    seen.insert(s.index());
  }
  EXPECT_EQ(seen.size(), kWorldShadingVariants);
  EXPECT_EQ(WorldShading::full(false), (WorldShading{false, true, true, true, true}));
  EXPECT_EQ(WorldShading::full(true), (WorldShading{true, true, true, true, true}));
}

TEST(WorldShading, EachPartIsLeftOutOnlyWhereTheBoxCannotReachIt) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    MeshBounds box;
    bool see_through_pipeline;
    bool near, far, see_through, lights;
  };
  const Case cases[] = {
      // Cascades (lights and cut left out: the boxes lie beyond the player's house and the target).
      {"well inside the near cascade", box_at({0, 0.5f, -4}, 0.5f), false, true, false, false, false},
      {"in the near cascade's blend band", box_at({8.5f, 0.5f, -4}, 0.2f), false, true, true, false, false},
      // Inside the band's edge by itself, pushed across it by the normal offset of a lookup.
      {"just inside, lookups cross into the band", {{7.0f, 0, -5}, {7.99f, 1, -4}}, false, true, true, false, false},
      {"just inside with room for the offset", {{7.0f, 0, -5}, {7.9f, 1, -4}}, false, true, false, false, false},
      {"beyond the near cascade, in the far one", box_at({50, 0.5f, -4}, 1.0f), false, false, true, false, false},
      {"beyond both cascades", box_at({500, 0.5f, -4}, 1.0f), false, false, false, false, false},
      {"below the near cascade's depth range", box_at({0, 60, -4}, 1.0f), false, false, true, false, false},
      {"straddling the near cascade's side", box_at({10, 0.5f, -4}, 1.0f), false, true, true, false, false},
      {"not finite", {{kNaN, 0, 0}, {1, 1, 1}}, false, true, true, false, true},
      // The cut: eye at (0, 10, 10), target (0, 0.9, 0).
      {"between the eye and the target", box_at({0, 5, 5}, 0.5f), true, true, false, true, false},
      {"between, normal pipeline", box_at({0, 5, 5}, 0.5f), false, true, false, false, false},
      {"behind the target", box_at({0, 0.5f, -4}, 0.5f), true, true, false, false, false},
      {"reaching the target's clearance", box_at({0, 1.5f, 0.5f}, 0.3f), true, true, false, true, true},
      {"behind the eye", box_at({0, 20, 20}, 1.0f), true, false, true, false, false},
      // Window lights: footprint (-2, -2) to (2, 2), widened by 0.1.
      {"in the player's house", box_at({0, 0.5f, -1}, 0.5f), false, true, false, false, true},
      {"within the widened footprint", {{2.05f, 0, -1}, {3, 1, 0}}, false, true, false, false, true},
      {"past the widened footprint", {{2.2f, 0, -1}, {3, 1, 0}}, false, true, false, false, false},
  };
  const SceneUniform scene = test_scene();
  for (const Case& c : cases) {
    const WorldShading s = world_render::world_shading_for_box(scene, c.box, c.see_through_pipeline, false);
    EXPECT_EQ(s.near_cascade, c.near) << c.what;
    EXPECT_EQ(s.far_cascade, c.far) << c.what;
    EXPECT_EQ(s.see_through, c.see_through) << c.what;
    EXPECT_EQ(s.window_lights, c.lights) << c.what;
    EXPECT_FALSE(s.path_surface) << c.what;
    EXPECT_TRUE(world_render::world_shading_for_box(scene, c.box, c.see_through_pipeline, true).path_surface) << c.what;
  }
}

TEST(WorldShading, SceneSwitchesLeavePartsOut) {
  SceneUniform scene = test_scene();
  const MeshBounds inside = box_at({0, 5, 5}, 0.5f);  // between eye and target, over the house
  const MeshBounds in_house = box_at({0, 0.5f, -1}, 0.5f);
  EXPECT_TRUE(world_render::world_shading_for_box(scene, inside, true, false).see_through);
  EXPECT_TRUE(world_render::world_shading_for_box(scene, in_house, false, false).window_lights);
  scene.see_through = {};                        // the cut is off
  scene.interior.params = {0.9f, 6, 0, 0};       // the shader's count: int(0.9) = 0 lights
  EXPECT_FALSE(world_render::world_shading_for_box(scene, inside, true, false).see_through);
  EXPECT_FALSE(world_render::world_shading_for_box(scene, in_house, false, false).window_lights);
  scene = test_scene();
  scene.see_through = {0.0f, 10.0f, 10.0f, 3.0f};  // target at the eye: the shader cuts nothing
  EXPECT_FALSE(world_render::world_shading_for_box(scene, inside, true, false).see_through);
  // A light projection that folds behind its eye says nothing: every cascade part stays.
  scene = test_scene();
  scene.shadow_view_projection[0][11] = -1.0f;  // w = -z
  scene.shadow_view_projection[0][15] = 0.0f;
  const WorldShading s = world_render::world_shading_for_box(scene, box_at({0, 0.5f, 0.5f}, 1.0f), false, false);
  EXPECT_TRUE(s.near_cascade && s.far_cascade);
}

// The world fragment program's decisions at one point, in float as the shader takes them.
struct Reference {
  float near_weight = 0.0f;
  bool far_inside = false;
  bool cut_exits = true;
  bool lit_by_windows = false;
};

std::array<float, 3> cascade_coordinates(const math::Mat4& m, const Vec3& q) {
  std::array<float, 4> clip{};
  for (int r = 0; r < 4; ++r) clip[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r];
  return {clip[0] / clip[3] * 0.5f + 0.5f, clip[1] / clip[3] * 0.5f + 0.5f, clip[2] / clip[3]};
}

Reference reference(const SceneUniform& s, const Vec3& p, const Vec3& n, float n_dot_l) {
  Reference out;
  const float k = 1.5f + 1.5f * (1.0f - n_dot_l);
  auto offset = [&](float by) { return Vec3{p[0] + n[0] * by * k, p[1] + n[1] * by * k, p[2] + n[2] * by * k}; };
  const auto near = cascade_coordinates(s.shadow_view_projection[0], offset(s.shadow_params[0]));
  const float edge = std::min({near[0], near[1], 1.0f - near[0], 1.0f - near[1]});
  if (edge > 0.0f && near[2] >= 0.0f && near[2] <= 1.0f) {
    out.near_weight = std::clamp(edge / std::max(s.shadow_params[2], 0.0001f), 0.0f, 1.0f);
  }
  const auto far = cascade_coordinates(s.shadow_view_projection[1], offset(s.shadow_params[1]));
  out.far_inside = std::all_of(far.begin(), far.end(), [](float c) { return c >= 0.0f && c <= 1.0f; });
  const Vec3 eye{s.camera_position[0], s.camera_position[1], s.camera_position[2]};
  const Vec3 to{s.see_through[0] - eye[0], s.see_through[1] - eye[1], s.see_through[2] - eye[2]};
  const float d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
  if (s.see_through[3] > 0.0f && d > 0.0001f) {
    const float depth = ((p[0] - eye[0]) * to[0] + (p[1] - eye[1]) * to[1] + (p[2] - eye[2]) * to[2]) / d;
    out.cut_exits = depth > d - 0.35f || depth <= 0.0001f;
  }
  const Vec4& b = s.interior.bounds;
  out.lit_by_windows = static_cast<int>(s.interior.params[0]) > 0 && !(p[0] < b[0] - 0.1f || p[0] > b[2] + 0.1f ||
                                                                       p[2] < b[1] - 0.1f || p[2] > b[3] + 0.1f);
  return out;
}

// Random boxes all over both cascades, the cut and the house, and random points, normals and
// light angles in them: wherever a part is left out, the shader would not have used it.
TEST(WorldShading, NoPointOfABoxNeedsAPartItsVariantLeavesOut) {
  const SceneUniform scene = test_scene();
  std::mt19937 random(20261216);
  std::uniform_real_distribution<float> centre(-14.0f, 14.0f), height(-2.0f, 24.0f), size(0.01f, 3.0f),
      unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
  int left_out[4] = {0, 0, 0, 0};
  for (int b = 0; b < 3000; ++b) {
    const Vec3 c{centre(random), height(random), centre(random)};
    const Vec3 h{size(random), size(random), size(random)};
    const MeshBounds box{{c[0] - h[0], c[1] - h[1], c[2] - h[2]}, {c[0] + h[0], c[1] + h[1], c[2] + h[2]}};
    const WorldShading s = world_render::world_shading_for_box(scene, box, true, false);
    left_out[0] += !s.near_cascade;
    left_out[1] += !s.far_cascade;
    left_out[2] += !s.see_through;
    left_out[3] += !s.window_lights;
    for (int i = 0; i < 40; ++i) {
      // Corners and faces as well as the inside.
      Vec3 p{};
      for (int a = 0; a < 3; ++a) {
        const float t = i < 8 ? static_cast<float>((i >> a) & 1) : unit(random);
        p[a] = box.min[a] + (box.max[a] - box.min[a]) * t;
      }
      Vec3 n{signed_unit(random), signed_unit(random), signed_unit(random)};
      const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (l < 0.01f) continue;
      n = {n[0] / l, n[1] / l, n[2] / l};
      const float n_dot_l = i % 5 == 0 ? 1e-6f : unit(random);
      const Reference ref = reference(scene, p, n, n_dot_l);
      if (!s.near_cascade) {
        EXPECT_EQ(ref.near_weight, 0.0f) << b;
      }
      if (!s.far_cascade) {
        EXPECT_TRUE(ref.near_weight == 1.0f || !ref.far_inside) << b;
      }
      if (!s.see_through) {
        EXPECT_TRUE(ref.cut_exits) << b;
      }
      if (!s.window_lights) {
        EXPECT_FALSE(ref.lit_by_windows) << b;
      }
    }
  }
  // The boxes exercise every choice, not only the full shading.
  for (int part = 0; part < 4; ++part) EXPECT_GT(left_out[part], 100) << part;
}

}  // namespace
}  // namespace kestrove::renderer
