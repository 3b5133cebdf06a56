#include "client/renderer/world_shading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace kestrove::renderer {

std::size_t WorldShading::index() const {
  return (see_through ? 1u : 0u) | (path_surface ? 2u : 0u) | (near_cascade ? 4u : 0u) | (far_cascade ? 8u : 0u) |
         (window_lights ? 16u : 0u);
}

WorldShading WorldShading::full(bool see_through) { return WorldShading{.see_through = see_through}; }

namespace world_render {

namespace {

// How far the GPU's positions may stray from the CPU's box: a fixed part in world units and a
// part of the largest coordinate (float rounding of the model transform and interpolation).
constexpr float kShadingBoxSlack = 1e-3f;
constexpr float kShadingRelativeSlack = 1e-4f;
// How close, in cascade coordinates (0..1 across the map, 0..1 in depth), a corner may come to a
// border the decision depends on; far beyond the rounding of one projection.
constexpr float kCascadeCoordinateSlack = 1e-4f;
// A lookup is offset along the unit normal by k x the cascade's normal offset, k = 1.5 + 1.5 x
// (1 - N.L) at most 3; a little more for the normal's rounding.
constexpr float kMaxNormalOffsetScale = 3.01f;
// The shader widens the house footprint by this much before it lights a fragment from a window.
constexpr float kWindowLightFootprintMargin = 0.1f;
// The cut's early exits: no cut for a target nearer the eye than this, or at depths (along the eye
// axis) at or below kCutMinDepth or beyond the target's depth less kCutTargetClearance.
constexpr float kCutMinTargetDistance = 0.0001f;
constexpr float kCutMinDepth = 0.0001f;
constexpr float kCutTargetClearance = 0.35f;

using Corners = std::array<math::Vec3, 8>;

float largest_coordinate(const geometry::MeshBounds& b) {
  float m = 0.0f;
  for (int a = 0; a < 3; ++a) m = std::max({m, std::abs(b.min[a]), std::abs(b.max[a])});
  return m;
}

// The corners of `box` grown by `by` plus the rounding slack; none when a coordinate is not finite.
std::optional<Corners> grown_corners(const geometry::MeshBounds& box, float by) {
  const float grow = by + kShadingBoxSlack + kShadingRelativeSlack * largest_coordinate(box);
  if (!std::isfinite(grow)) return std::nullopt;
  Corners out;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t a = 0; a < 3; ++a) {
      out[i][a] = (i >> a) & 1u ? box.max[a] + grow : box.min[a] - grow;
    }
  }
  return out;
}

// Where the lookups of a box fall in one cascade: wholly outside its volume (every lookup reads
// lit, and the near weight is 0), or wholly inside it at least `border` from the map's sides.
struct CascadeCover {
  bool outside = false;
  bool inside = false;
};

CascadeCover cascade_cover(const math::Mat4& m, const Corners& corners, float border) {
  const float s = kCascadeCoordinateSlack;
  bool below[3] = {true, true, true};
  bool above[3] = {true, true, true};
  bool inside = true;
  for (const math::Vec3& p : corners) {
    std::array<float, 4> clip{};
    for (int r = 0; r < 4; ++r) clip[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    // Behind the light's eye the projection folds over: nothing can be said about the box.
    if (!(clip[3] > 0.0f) || !std::isfinite(clip[3])) return {};
    const std::array<float, 3> c{clip[0] / clip[3] * 0.5f + 0.5f, clip[1] / clip[3] * 0.5f + 0.5f, clip[2] / clip[3]};
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(c[a])) return {};
      below[a] = below[a] && c[a] < -s;
      above[a] = above[a] && c[a] > 1.0f + s;
    }
    const float edge = std::min({c[0], c[1], 1.0f - c[0], 1.0f - c[1]});
    inside = inside && edge >= border && c[2] >= s && c[2] <= 1.0f - s;
  }
  CascadeCover out;
  for (int a = 0; a < 3; ++a) out.outside = out.outside || below[a] || above[a];
  out.inside = inside;
  return out;
}

// Whether the see-through cut may discard or darken a fragment of the box.
bool cut_may_reach(const SceneUniform& scene, const geometry::MeshBounds& box) {
  const float radius = scene.see_through[3];
  if (radius <= 0.0f) return false;
  const math::Vec3 eye{scene.camera_position[0], scene.camera_position[1], scene.camera_position[2]};
  const math::Vec3 to{scene.see_through[0] - eye[0], scene.see_through[1] - eye[1], scene.see_through[2] - eye[2]};
  const float d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
  if (!std::isfinite(d)) return true;
  if (d < kCutMinTargetDistance * 0.5f) return false;
  if (d <= kCutMinTargetDistance * 2.0f) return true;
  const std::optional<Corners> corners = grown_corners(box, 0.0f);
  if (!corners) return true;
  float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
  for (const math::Vec3& p : *corners) {
    const float depth = ((p[0] - eye[0]) * to[0] + (p[1] - eye[1]) * to[1] + (p[2] - eye[2]) * to[2]) / d;
    lowest = std::min(lowest, depth);
    highest = std::max(highest, depth);
  }
  const float slack =
      kShadingBoxSlack + kShadingRelativeSlack * (d + largest_coordinate(box) + std::abs(eye[0]) + std::abs(eye[1]) +
                                                  std::abs(eye[2]));
  if (!std::isfinite(lowest) || !std::isfinite(highest) || !std::isfinite(slack)) return true;
  return !(lowest > d - kCutTargetClearance + slack || highest < kCutMinDepth - slack);
}

// Whether a window of the player's house may light a fragment of the box.
bool window_lights_may_reach(const InteriorLighting& interior, const geometry::MeshBounds& box) {
  // The shader takes the integer part of the count: below 1 there is no light at all.
  if (interior.params[0] < 1.0f) return false;
  const float m = kWindowLightFootprintMargin + kShadingBoxSlack + kShadingRelativeSlack * largest_coordinate(box);
  const Vec4& b = interior.bounds;
  const bool apart = box.max[0] < b[0] - m || box.min[0] > b[2] + m || box.max[2] < b[1] - m || box.min[2] > b[3] + m;
  return !apart;
}

}  // namespace

WorldShading world_shading_for_box(const SceneUniform& scene, const geometry::MeshBounds& box, bool see_through,
                                   bool ground_pattern) {
  WorldShading out;
  out.see_through = see_through && cut_may_reach(scene, box);
  out.path_surface = ground_pattern;
  out.window_lights = window_lights_may_reach(scene.interior, box);
  const std::optional<Corners> near_corners = grown_corners(box, kMaxNormalOffsetScale * std::abs(scene.shadow_params[0]));
  const std::optional<Corners> far_corners = grown_corners(box, kMaxNormalOffsetScale * std::abs(scene.shadow_params[1]));
  if (!near_corners || !far_corners) return WorldShading::full(see_through);
  // The near weight is edge / blend width clamped to 1: a corner that far from every side gives 1.
  const float blend = std::max(scene.shadow_params[2], 0.0001f);
  const float border = blend * (1.0f + 1e-3f) + kCascadeCoordinateSlack;
  const CascadeCover near = cascade_cover(scene.shadow_view_projection[0], *near_corners, border);
  const CascadeCover far = cascade_cover(scene.shadow_view_projection[1], *far_corners, 0.0f);
  out.near_cascade = !near.outside;
  out.far_cascade = !near.inside && !far.outside;
  return out;
}

}  // namespace world_render

}  // namespace kestrove::renderer
