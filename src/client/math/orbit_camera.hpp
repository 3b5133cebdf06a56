#pragma once
// The third-person camera that circles the player: distance from the wheel, yaw and pitch from
// a mouse drag. Gives the frame's view-projection and eye, the world ray under the cursor and the
// ground tile that ray meets.
//
// Axes for yaw y and pitch p (pitch 0 = eye straight above the target):
//   back  = (sin y sin p, cos p, cos y sin p)   from the target toward the eye
//   right = (cos y, 0, -sin y)
//   up    = back x right = (-cos p sin y, sin p, -cos p cos y)

#include <cstdint>
#include <optional>

#include "client/math/math.hpp"
#include "world/tile/tile_position.hpp"

namespace kestrove::zone {
struct ZoneDefinition;
}

namespace kestrove::math {

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kMinCameraDistance = 6.0f;
inline constexpr float kMaxCameraDistance = 60.0f;
// 80 degrees: the lowest the eye may go toward the horizon.
inline constexpr float kMaxCameraPitch = 1.3962635f;
// Vertical field of view 50 degrees: cot and tan of its half angle.
inline constexpr float kFovCotangent = 2.1445069f;
inline constexpr float kFovTangent = 0.46630767f;
inline constexpr float kVerticalFov = 0.87266463f;
inline constexpr float kNearPlane = 0.1f;
inline constexpr float kMinFarPlane = 0.11f;
inline constexpr float kMinAspect = 1e-4f;
// Radians per pixel of drag; a drag is clamped to this many pixels per axis first.
inline constexpr float kRadiansPerPixel = 0.005f;
inline constexpr double kMaxDragPixels = 10000.0;
// Wheel amounts are clamped to this magnitude; each unit scales the distance by exp(-0.12).
inline constexpr float kMaxZoomAmount = 20.0f;
inline constexpr float kZoomRate = 0.12f;

struct CursorRay {
  Vec3 origin{};
  Vec3 direction{};  // unit length
};

struct OrbitCamera {
  float distance = 18.0f;
  float yaw = 0.0f;
  float pitch = 0.2617994f;  // 15 degrees

  Vec3 back() const;
  Vec3 right() const;
  Vec3 up() const;

  // target + distance x back.
  Vec3 position(const Vec3& target) const;
  // Projection x view for the eye around `target`, with far = max(far, 0.11).
  Mat4 view_projection_with_far_plane(float aspect, const Vec3& target, float far_plane) const;
  // The world ray through a cursor pixel, from the eye; none outside the window or for an empty one.
  std::optional<CursorRay> ray_at_cursor(double cursor_x, double cursor_y, std::uint32_t width, std::uint32_t height,
                                         const Vec3& target) const;
  // The ground tile (y = 0) the cursor ray meets; none when it misses the ground or the grid.
  std::optional<zone::TilePosition> tile_at_cursor(const zone::ZoneDefinition& zone, double cursor_x, double cursor_y,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const Vec3& target) const;
  // A positive amount moves closer. Returns whether the distance changed.
  bool zoom(float amount);
  // Drag in window pixels: right turns yaw down, down lowers pitch. Returns whether it changed.
  bool rotate(double dx, double dy);
  // atan2(-sin yaw, -cos yaw): the heading of the view direction on the ground.
  float ground_heading() const;
  // 2 atan(max(aspect, 1e-4) x tan(25 degrees)).
  static float horizontal_fov(float aspect);
};

// The camera of one frame.
struct WorldCameraFrame {
  Mat4 view_projection{};
  Vec3 eye{};
  Vec3 target{};
};

// The frame's camera around `target`: aspect = width / height, far = draw distance + distance.
WorldCameraFrame make_world_camera_frame(const OrbitCamera& camera, std::uint32_t width, std::uint32_t height,
                                         const Vec3& target, float draw_distance_meters);

// The orbit target when the player has no drawn position: the spawn tile's centre on the ground.
Vec3 spawn_target(const zone::ZoneDefinition& zone);

}  // namespace kestrove::math
