#pragma once
// The per-frame `Scene` uniform block: camera, lighting, sky, fog, shadow, post-processing,
// see-through and interior-light values that the world, fog and tonemap shaders read (set 0;
// binding 1 in the world fragment program, binding 2 in the fog and tonemap programs). One
// buffer per frame slot, rewritten every frame after the slot's fence was waited for.
//
// std140 layout, 1136 bytes; every vector is four floats, "0" marks a lane always written 0:
//
//   offset  field                     content
//        0  view_projection    mat4    camera view-projection; identity without a camera
//       64  inverse_view_proj  mat4    its inverse; identity without a camera or inverse
//      128  shadow_view_proj   mat4[2] light view-projection of cascade 0 (near), 1 (far)
//      256  camera_position    vec4    eye xyz (0 without a camera), w = seconds since creation
//      272  sun_direction      vec4    unit direction to the sun or moon, w = cos(sun disc)
//      288  sun_radiance       vec4    sun colour x intensity, 0
//      304  ambient_sky        vec4    ambient sky colour x intensity, 0
//      320  ambient_ground     vec4    ambient ground colour x intensity, 0
//      336  sky_day            vec4[3] zenith, middle, horizon x sky intensity; [0].w = intensity
//      384  sky_night          vec4[3] the same for the night palette
//      432  sky_params         vec4    daylight 0..1, cloud coverage, star brightness, sun glow
//      448  fog_color_density  vec4    fog colour, density
//      464  fog_height         vec4    base height, height falloff, noise scale, noise strength
//      480  fog_scattering     vec4    max distance, ambient scattering, sun scattering, anisotropy
//      496  fog_march          vec4    march steps, wind x, wind z, 0
//      512  shadow_params      vec4    normal offset of cascade 0, of cascade 1, edge blend 0.1, 0
//      528  post_tone          vec4    2^exposure, contrast, saturation, vignette
//      544  post_white_balance vec4    white balance rgb, 0
//      560  post_bloom         vec4    bloom intensity, bloom threshold, 0, 0
//      576  see_through        vec4    cut target xyz, cut radius (all 0 when the cut is off)
//      592  interior_bounds    vec4    footprint of the player's house: min X, min Z, max X, max Z
//      608  interior_params    vec4    window light count 0..16, reach 6.0, 0, 0
//      624  window_positions   vec4[16] light position xyz, 0
//      880  window_inward      vec4[16] inward unit direction xyz, 0
//     1136  end

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "client/math/math.hpp"
#include "client/math/orbit_camera.hpp"
#include "content/environment/environment.hpp"

namespace kestrove::renderer {

using Vec4 = std::array<float, 4>;

inline constexpr std::size_t kSceneUniformBytes = 1136;
// Window lights one frame packs: the nearest to the player of the house the player is in.
inline constexpr std::size_t kMaxWindowLights = 16;
// How far, in world units, a window's light reaches into the room.
inline constexpr float kWindowLightReach = 6.0f;
// Width of the near cascade's border band, in cascade coordinates, over which the world shading
// blends into the far cascade.
inline constexpr float kNearCascadeEdgeBlend = 0.1f;
// The see-through cut aims this far above the player's feet and never gets narrower than this.
inline constexpr float kSeeThroughTargetHeight = 0.9f;
inline constexpr float kMinSeeThroughRadius = 3.0f;
inline constexpr float kSeeThroughRadiusPerDistance = 0.23333332f;
// Degrees to radians, in the precision the shaders' inputs are computed with.
inline constexpr float kRadiansPerDegree = 0.017453292f;

// The light of one window: its outer edge centre at sill height and the direction into the room.
struct WindowLight {
  math::Vec3 position{};
  math::Vec3 inward{};
  friend bool operator==(const WindowLight&, const WindowLight&) = default;
};

// The two sun shadow cascades of one frame: light view-projections (world to light clip space)
// and the width of one shadow texel in world units, which the shaders use as the normal offset.
struct SunShadowCascades {
  std::array<math::Mat4, 2> view_projection{math::kIdentity, math::kIdentity};
  std::array<float, 2> texel_size{0.0f, 0.0f};
  friend bool operator==(const SunShadowCascades&, const SunShadowCascades&) = default;
};

// The tail of the Scene block: the windows of the house the player stands in. All zero when the
// player is in no house, so the shaders add no window light.
struct InteriorLighting {
  Vec4 bounds{};
  Vec4 params{};
  std::array<Vec4, kMaxWindowLights> window_positions{};
  std::array<Vec4, kMaxWindowLights> window_inward{};

  // The lights nearest to `point` first (stable for equal distances), at most 16 of them.
  static InteriorLighting create(std::span<const WindowLight> lights, Vec4 bounds, math::Vec3 point);
  friend bool operator==(const InteriorLighting&, const InteriorLighting&) = default;
};
static_assert(sizeof(InteriorLighting) == 544);

struct SceneUniform {
  math::Mat4 view_projection = math::kIdentity;
  math::Mat4 inverse_view_projection = math::kIdentity;
  std::array<math::Mat4, 2> shadow_view_projection{math::kIdentity, math::kIdentity};
  Vec4 camera_position{};
  Vec4 sun_direction{};
  Vec4 sun_radiance{};
  Vec4 ambient_sky{};
  Vec4 ambient_ground{};
  std::array<Vec4, 3> sky_day{};
  std::array<Vec4, 3> sky_night{};
  Vec4 sky_params{};
  Vec4 fog_color_density{};
  Vec4 fog_height{};
  Vec4 fog_scattering{};
  Vec4 fog_march{};
  Vec4 shadow_params{};
  Vec4 post_tone{};
  Vec4 post_white_balance{};
  Vec4 post_bloom{};
  Vec4 see_through{};
  InteriorLighting interior{};

  // Packs the block from the lit environment (after the time of day was applied), the optional
  // camera, the frame's cascades and settings, the daylight factor and the renderer's seconds.
  static SceneUniform create(const environment::ZoneEnvironment& lit,
                             const std::optional<math::WorldCameraFrame>& camera, const SunShadowCascades& cascades,
                             std::uint32_t fog_march_steps, bool see_through_occluders, float daylight, float seconds,
                             const InteriorLighting& interior);
};

static_assert(sizeof(SceneUniform) == kSceneUniformBytes);
static_assert(offsetof(SceneUniform, inverse_view_projection) == 64);
static_assert(offsetof(SceneUniform, shadow_view_projection) == 128);
static_assert(offsetof(SceneUniform, camera_position) == 256);
static_assert(offsetof(SceneUniform, sun_direction) == 272);
static_assert(offsetof(SceneUniform, sun_radiance) == 288);
static_assert(offsetof(SceneUniform, ambient_sky) == 304);
static_assert(offsetof(SceneUniform, ambient_ground) == 320);
static_assert(offsetof(SceneUniform, sky_day) == 336);
static_assert(offsetof(SceneUniform, sky_night) == 384);
static_assert(offsetof(SceneUniform, sky_params) == 432);
static_assert(offsetof(SceneUniform, fog_color_density) == 448);
static_assert(offsetof(SceneUniform, fog_height) == 464);
static_assert(offsetof(SceneUniform, fog_scattering) == 480);
static_assert(offsetof(SceneUniform, fog_march) == 496);
static_assert(offsetof(SceneUniform, shadow_params) == 512);
static_assert(offsetof(SceneUniform, post_tone) == 528);
static_assert(offsetof(SceneUniform, post_white_balance) == 544);
static_assert(offsetof(SceneUniform, post_bloom) == 560);
static_assert(offsetof(SceneUniform, see_through) == 576);
static_assert(offsetof(SceneUniform, interior) == 592);
static_assert(offsetof(SceneUniform, interior) + offsetof(InteriorLighting, params) == 608);
static_assert(offsetof(SceneUniform, interior) + offsetof(InteriorLighting, window_positions) == 624);
static_assert(offsetof(SceneUniform, interior) + offsetof(InteriorLighting, window_inward) == 880);

namespace scene_uniform {

// Towards the sun (or moon) of an environment: (sin a cos e, sin e, cos a cos e) with azimuth a
// and elevation e.
math::Vec3 sun_direction(const environment::ZoneEnvironment& lit);

// The see-through cut of a frame: 0.9 above the camera target with a radius of 0.2333 x the
// eye's distance (at least 3); all zero when disabled or without a camera.
Vec4 see_through_target(const std::optional<math::WorldCameraFrame>& camera, bool enabled);

}  // namespace scene_uniform

// The world clock of the Scene block: the application's world time when it has one, else the
// seconds since the scene resources were made. `now` and `created` are monotonic instants.
struct WorldClock {
  std::optional<double> world_time;
  std::chrono::nanoseconds created{};

  double world_time_seconds(std::chrono::nanoseconds now) const;
  // Kept only when present and finite; a non-finite value clears it.
  void set_world_time_seconds(std::optional<double> seconds);
  // Seconds since creation as f32 (cloud drift, star twinkle and fog wind follow this clock).
  float seconds_since_created(std::chrono::nanoseconds now) const;
};

}  // namespace kestrove::renderer
