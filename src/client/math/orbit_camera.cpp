/*
 * Turns a distance, yaw and pitch into view matrices, cursor rays and ground picks, and updates
 * those three values from wheel and drag input. The axes are computed from the angles on each
 * call, so zoom and rotate leave no cached state to refresh. ray_at_cursor reverses the
 * field-of-view scaling and Y flip of view_projection_with_far_plane, so the two must change
 * together or picks drift away from what is drawn.
 */
#include "client/math/orbit_camera.hpp"

#include <algorithm>
#include <cmath>

#include "world/zone/zone.hpp"

namespace kestrove::math {

Vec3 OrbitCamera::back() const {
  return {std::sin(yaw) * std::sin(pitch), std::cos(pitch), std::cos(yaw) * std::sin(pitch)};
}

// Pitch plays no part, so the axis stays defined with the eye straight above, where a cross
// product of world up and back would vanish.
Vec3 OrbitCamera::right() const { return {std::cos(yaw), 0.0f, -std::sin(yaw)}; }

Vec3 OrbitCamera::up() const {
  return {-std::cos(pitch) * std::sin(yaw), std::sin(pitch), -std::cos(pitch) * std::cos(yaw)};
}

// back has unit length, so distance is the true eye distance: 18 at 15 degrees of pitch puts the
// eye about 17.4 above the target and 4.7 to the side.
Vec3 OrbitCamera::position(const Vec3& target) const {
  const Vec3 b = back();
  return {target[0] + distance * b[0], target[1] + distance * b[1], target[2] + distance * b[2]};
}

Mat4 OrbitCamera::view_projection_with_far_plane(float aspect, const Vec3& target, float far_plane) const {
  // The minimum lies just above kNearPlane, which keeps near - far negative and the divisions
  // below away from zero.
  const float far_clamped = std::max(far_plane, kMinFarPlane);
  const float aspect_clamped = std::max(aspect, kMinAspect);
  const Mat4 view = view_from_axes(right(), up(), back(), position(target));
  Mat4 p{};
  p[0] = kFovCotangent / aspect_clamped;                                // [0][0]
  p[5] = -kFovCotangent;                                                // [1][1]
  p[10] = far_clamped / (kNearPlane - far_clamped);                     // [2][2]
  p[14] = kNearPlane * far_clamped / (kNearPlane - far_clamped);        // [2][3]
  p[11] = -1.0f;                                                        // [3][2]
  return multiply_mat4(p, view);
}

std::optional<CursorRay> OrbitCamera::ray_at_cursor(double cursor_x, double cursor_y, std::uint32_t width,
                                                    std::uint32_t height, const Vec3& target) const {
  if (width == 0 || height == 0) return std::nullopt;
  // Written as a negated conjunction so that a NaN cursor is refused too.
  if (!(cursor_x >= 0.0 && cursor_x < width && cursor_y >= 0.0 && cursor_y < height)) return std::nullopt;
  const auto ndc_x = static_cast<float>(2.0 * cursor_x / width - 1.0);
  const auto ndc_y = static_cast<float>(2.0 * cursor_y / height - 1.0);
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // The view-space point at depth 1 that projects to this pixel. At 1600 x 900 the right edge
  // gives 1.778 / 2.1445, about 0.83.
  const float vx = ndc_x * aspect / kFovCotangent;
  const float vy = -ndc_y / kFovCotangent;
  const Vec3 r = right();
  const Vec3 u = up();
  const Vec3 b = back();
  // The camera looks along -back, so the window centre, where vx and vy are 0, gives exactly that
  // direction.
  const Vec3 d{vx * r[0] + vy * u[0] - b[0], vx * r[1] + vy * u[1] - b[1], vx * r[2] + vy * u[2] - b[2]};
  const std::optional<Vec3> unit = normalize_vector(d);
  if (!unit) return std::nullopt;
  return CursorRay{position(target), *unit};
}

std::optional<zone::TilePosition> OrbitCamera::tile_at_cursor(const zone::ZoneDefinition& zone, double cursor_x,
                                                              double cursor_y, std::uint32_t width,
                                                              std::uint32_t height, const Vec3& target) const {
  const std::optional<CursorRay> ray = ray_at_cursor(cursor_x, cursor_y, width, height, target);
  if (!ray) return std::nullopt;
  if (std::fabs(ray->direction[1]) <= kEpsilon) return std::nullopt;
  const float t = (0.0f - ray->origin[1]) / ray->direction[1];
  // A negative t means the plane lies behind the eye, as when the ray points at the sky.
  if (!std::isfinite(t) || t < 0.0f) return std::nullopt;  // -0 compares equal to 0
  const Vec3 hit{ray->origin[0] + t * ray->direction[0], ray->origin[1] + t * ray->direction[1],
                 ray->origin[2] + t * ray->direction[2]};
  if (!std::isfinite(hit[0]) || !std::isfinite(hit[1]) || !std::isfinite(hit[2])) return std::nullopt;
  return zone.tile_at_world_position(hit[0], hit[2]);
}

bool OrbitCamera::zoom(float amount) {
  if (amount == 0.0f || !std::isfinite(amount)) return false;
  const float a = std::clamp(amount, -kMaxZoomAmount, kMaxZoomAmount);
  // The exponential makes equal steps scale equally: one unit takes 18 to about 15.97, and the
  // opposite unit returns it unless a limit was reached.
  const float next = std::clamp(distance * std::exp(-kZoomRate * a), kMinCameraDistance, kMaxCameraDistance);
  const bool changed = next != distance;
  distance = next;
  return changed;
}

bool OrbitCamera::rotate(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  // Clamping in double before narrowing bounds a drag to 50 radians; 100 pixels give 0.5.
  const float ax = static_cast<float>(std::clamp(dx, -kMaxDragPixels, kMaxDragPixels)) * kRadiansPerPixel;
  const float ay = static_cast<float>(std::clamp(dy, -kMaxDragPixels, kMaxDragPixels)) * kRadiansPerPixel;
  // fmod keeps the sign of its first argument, so yaw 0 minus 0.5 stays -0.5 and is wrapped to
  // about 5.78.
  float next_yaw = std::fmod(yaw - ax, kTwoPi);
  if (next_yaw < 0.0f) next_yaw += kTwoPi;
  // fmod of a value just below 0 can round up to exactly 2 pi after the addition.
  if (next_yaw >= kTwoPi) next_yaw = 0.0f;
  const float next_pitch = std::clamp(pitch - ay, 0.0f, kMaxCameraPitch);
  const bool changed = next_yaw != yaw || next_pitch != pitch;
  yaw = next_yaw;
  pitch = next_pitch;
  return changed;
}

// The common factor sin(pitch) is left out, so the heading stays defined at pitch 0.
float OrbitCamera::ground_heading() const { return std::atan2(-std::sin(yaw), -std::cos(yaw)); }

float OrbitCamera::horizontal_fov(float aspect) { return 2.0f * std::atan(std::max(aspect, kMinAspect) * kFovTangent); }

WorldCameraFrame make_world_camera_frame(const OrbitCamera& camera, std::uint32_t width, std::uint32_t height,
                                         const Vec3& target, float draw_distance_meters) {
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // Adding the orbit distance keeps the draw distance measured from the target: 100 metres at
  // distance 18 gives a far plane of 118, so zooming out does not cut the view short.
  const float far_plane = draw_distance_meters + camera.distance;
  return {camera.view_projection_with_far_plane(aspect, target, far_plane), camera.position(target), target};
}

Vec3 spawn_target(const zone::ZoneDefinition& zone) {
  return zone.tile_center(zone.spawn);
}

}  // namespace kestrove::math
