/*
 * Turns a frame's lighting, camera, shadow cascades and settings into the float block the shaders
 * read. SceneUniform::create does the packing: it multiplies colours by their intensities,
 * converts angles and exposure, and copies in an InteriorLighting that was built beforehand from
 * the nearest window lights. WorldClock supplies two separate times, one that can be overridden
 * and one that only measures time since creation. Apart from the clock's setter, everything here
 * computes from its arguments and keeps no state between frames.
 */
#include "client/renderer/scene_uniform.hpp"

#include <algorithm>
#include <cmath>

namespace kestrove::renderer {

namespace {

Vec4 v4(const std::array<float, 3>& c, float w) { return {c[0], c[1], c[2], w}; }

Vec4 scaled(const std::array<float, 3>& c, float s, float w) { return {c[0] * s, c[1] * s, c[2] * s, w}; }

float length3(const math::Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Whole seconds and the nanoseconds past them.
std::pair<std::int64_t, std::int64_t> split_seconds(std::chrono::nanoseconds elapsed) {
  // The cast truncates, so 2.5 s splits into 2 and 500,000,000.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return {whole.count(), (elapsed - whole).count()};
}

}  // namespace

InteriorLighting InteriorLighting::create(std::span<const WindowLight> lights, Vec4 bounds, math::Vec3 point) {
  // Squared distance sorts the same as distance, so no square root is needed.
  auto distance2 = [&](const WindowLight& l) {
    const float dx = l.position[0] - point[0], dy = l.position[1] - point[1], dz = l.position[2] - point[2];
    return dx * dx + dy * dy + dz * dz;
  };
  // The nearest 16 by insertion into a short sorted list, without allocating: a light goes after
  // every kept one that is not farther, so equal distances keep the building's order. The total
  // order of floats puts a NaN distance after every number.
  auto nearer = [](float a, float b) {
    // A plain a < b is false whenever a NaN is involved, which would let a NaN entry block nearer
    // lights from moving ahead of it.
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return !na && nb;
    return a < b;
  };
  // Indices into lights and their squared distances move in step; only the first count entries are
  // meaningful. Distances 9, 4, 4 end up as indices 1, 2, 0.
  std::array<std::size_t, kMaxWindowLights> kept{};
  std::array<float, kMaxWindowLights> kept_distance{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    const float d = distance2(lights[i]);
    std::size_t at = count;
    while (at > 0 && nearer(d, kept_distance[at - 1])) --at;
    // Reached only when the list is full and this light is no nearer than the last one kept.
    if (at >= kMaxWindowLights) continue;
    // With 5 kept, entries shift up into slot 5; with 16 kept, last is 15 and the farthest light
    // is overwritten. This keeps the shift inside the arrays.
    const std::size_t last = std::min(count, kMaxWindowLights - 1);
    for (std::size_t j = last; j > at; --j) {
      kept[j] = kept[j - 1];
      kept_distance[j] = kept_distance[j - 1];
    }
    kept[at] = i;
    kept_distance[at] = d;
    count = std::min(count + 1, kMaxWindowLights);
  }
  InteriorLighting out;
  out.bounds = bounds;
  // An empty light list still gets its bounds and reach, with a count of 0.
  out.params = {static_cast<float>(count), kWindowLightReach, 0.0f, 0.0f};
  for (std::size_t i = 0; i < count; ++i) {
    const WindowLight& l = lights[kept[i]];
    out.window_positions[i] = v4(l.position, 0.0f);
    out.window_inward[i] = v4(l.inward, 0.0f);
  }
  return out;
}

namespace scene_uniform {

math::Vec3 sun_direction(const environment::ZoneEnvironment& lit) {
  const float a = lit.sun.azimuth_degrees * kRadiansPerDegree;
  const float e = lit.sun.elevation_degrees * kRadiansPerDegree;
  // Azimuth 0 at the horizon gives +Z, azimuth 90 gives +X, and elevation 90 gives +Y.
  return {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
}

Vec4 see_through_target(const std::optional<math::WorldCameraFrame>& camera, bool enabled) {
  if (!enabled || !camera) return {0.0f, 0.0f, 0.0f, 0.0f};
  const math::Vec3& t = camera->target;
  const math::Vec3 d{camera->eye[0] - t[0], camera->eye[1] - t[1], camera->eye[2] - t[2]};
  // An eye 15 units away gives a radius of about 3.5; at 12 units the product is about 2.8, so the
  // minimum of 3 applies.
  const float radius = std::max(kSeeThroughRadiusPerDistance * length3(d), kMinSeeThroughRadius);
  return {t[0], t[1] + kSeeThroughTargetHeight, t[2], radius};
}

}  // namespace scene_uniform

SceneUniform SceneUniform::create(const environment::ZoneEnvironment& lit,
                                  const std::optional<math::WorldCameraFrame>& camera,
                                  const SunShadowCascades& cascades, std::uint32_t fog_march_steps,
                                  bool see_through_occluders, float daylight, float seconds,
                                  const InteriorLighting& interior) {
  SceneUniform s;
  s.camera_position = {0.0f, 0.0f, 0.0f, seconds};
  if (camera) {
    // Both matrices and the eye are set together or not at all, so a singular view-projection
    // leaves the identity pair and a zero eye, with the seconds still in w.
    if (auto inverse = math::inverse_mat4(camera->view_projection)) {
      s.view_projection = camera->view_projection;
      s.inverse_view_projection = *inverse;
      s.camera_position = {camera->eye[0], camera->eye[1], camera->eye[2], seconds};
    }
  }
  s.shadow_view_projection = cascades.view_projection;
  const math::Vec3 sun = scene_uniform::sun_direction(lit);
  s.sun_direction = {sun[0], sun[1], sun[2], std::cos(lit.sky.sun_disc_degrees * kRadiansPerDegree)};
  s.sun_radiance = scaled(lit.sun.color, lit.sun.intensity, 0.0f);
  s.ambient_sky = scaled(lit.ambient.sky_color, lit.ambient.intensity, 0.0f);
  s.ambient_ground = scaled(lit.ambient.ground_color, lit.ambient.intensity, 0.0f);
  const float sky = lit.sky.intensity;
  // The colours are already multiplied by the sky intensity; w of the first entry also carries it
  // on its own.
  s.sky_day = {scaled(lit.sky.day.zenith_color, sky, sky), scaled(lit.sky.day.middle_color, sky, 0.0f),
               scaled(lit.sky.day.horizon_color, sky, 0.0f)};
  s.sky_night = {scaled(lit.sky.night.zenith_color, sky, sky), scaled(lit.sky.night.middle_color, sky, 0.0f),
                 scaled(lit.sky.night.horizon_color, sky, 0.0f)};
  s.sky_params = {std::clamp(daylight, 0.0f, 1.0f), lit.sky.cloud_coverage, lit.sky.star_brightness, lit.sky.sun_glow};
  const environment::FogEnvironment& fog = lit.fog;
  s.fog_color_density = v4(fog.color, fog.density);
  s.fog_height = {fog.base_height, fog.height_falloff, fog.noise_scale, fog.noise_strength};
  s.fog_scattering = {fog.max_distance, fog.ambient_scattering, fog.sun_scattering, fog.anisotropy};
  s.fog_march = {static_cast<float>(fog_march_steps), fog.wind[0], fog.wind[1], 0.0f};
  s.shadow_params = {cascades.texel_size[0], cascades.texel_size[1], kNearCascadeEdgeBlend, 0.0f};
  const environment::PostProcessEnvironment& post = lit.post;
  // Exposure is in stops: 0 gives a factor of 1, 1 gives 2 and -1 gives 0.5.
  s.post_tone = {std::exp2(post.exposure_ev), post.contrast, post.saturation, post.vignette};
  s.post_white_balance = v4(post.white_balance, 0.0f);
  s.post_bloom = {post.bloom_intensity, post.bloom_threshold, 0.0f, 0.0f};
  s.see_through = scene_uniform::see_through_target(camera, see_through_occluders);
  s.interior = interior;
  return s;
}

double WorldClock::world_time_seconds(std::chrono::nanoseconds now) const {
  // A set world time is returned as it is and does not advance with now; it holds until the setter
  // changes or clears it.
  if (world_time) return *world_time;
  const auto [whole, nanos] = split_seconds(now - created);
  return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

void WorldClock::set_world_time_seconds(std::optional<double> seconds) {
  if (seconds && std::isfinite(*seconds)) {
    world_time = *seconds;
  } else {
    world_time.reset();
  }
}

// Ignores the world time override, so setting the time of day does not make this value jump. Float
// precision coarsens as it grows: past 131,072 s, about 36 hours, steps are 1/64 s.
float WorldClock::seconds_since_created(std::chrono::nanoseconds now) const {
  const auto [whole, nanos] = split_seconds(now - created);
  return static_cast<float>(whole) + static_cast<float>(nanos) / 1e9f;
}

}  // namespace kestrove::renderer
