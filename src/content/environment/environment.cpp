/*
 * Checks a zone's lighting and atmosphere values against fixed ranges whose bounds are themselves
 * allowed. The zone check walks its records in order, leaves the two sky palettes and the
 * post-processing record to their own checks, and ends at the first failure, so a caller learns of
 * one bad value at a time. Values are never clamped or changed. The dotted name passed along with
 * a value serves only the message.
 */
#include "content/environment/environment.hpp"

#include <cmath>

#include "core/float_text.hpp"

namespace kestrove::environment {

namespace {

Error out_of_range(std::string_view name, Range range) {
  return Error::format("zone environment {} must be finite and between {} and {}", name,
                       float_text::message_form(range.min), float_text::message_form(range.max));
}

// NaN and both infinities fail whatever the range; a value equal to a bound passes, so an azimuth
// of 360 is accepted.
bool in_range(float v, Range r) { return std::isfinite(v) && r.min <= v && v <= r.max; }

constexpr Range kUnit{0.0f, 1.0f};

}  // namespace

Status ensure_in_range(std::string_view name, float value, Range range) {
  if (!in_range(value, range)) return fail(out_of_range(name, range));
  return ok();
}

Status ensure_color(std::string_view name, const Color& color) {
  for (float c : color) {
    if (!in_range(c, kUnit)) return fail(out_of_range(name, kUnit));
  }
  return ok();
}

Status SkyPalette::validate(std::string_view name) const {
  KS_CHECK(ensure_color(fmt::format("sky.{}.zenith_color", name), zenith_color));
  KS_CHECK(ensure_color(fmt::format("sky.{}.middle_color", name), middle_color));
  KS_CHECK(ensure_color(fmt::format("sky.{}.horizon_color", name), horizon_color));
  return ok();
}

Status PostProcessEnvironment::validate() const {
  KS_CHECK(ensure_in_range("post.exposure_ev", exposure_ev, {-6.0f, 6.0f}));
  KS_CHECK(ensure_in_range("post.contrast", contrast, {0.5f, 2.0f}));
  KS_CHECK(ensure_in_range("post.saturation", saturation, {0.0f, 2.0f}));
  // Not ensure_color, because these channels may go up to 2, while that check stops at 1.
  for (float c : white_balance) KS_CHECK(ensure_in_range("post.white_balance", c, {0.0f, 2.0f}));
  KS_CHECK(ensure_in_range("post.vignette", vignette, {0.0f, 1.0f}));
  KS_CHECK(ensure_in_range("post.bloom_intensity", bloom_intensity, {0.0f, 2.0f}));
  KS_CHECK(ensure_in_range("post.bloom_threshold", bloom_threshold, {0.0f, 8.0f}));
  return ok();
}

Status ZoneEnvironment::validate() const {
  KS_CHECK(ensure_in_range("sun.azimuth_degrees", sun.azimuth_degrees, {0.0f, 360.0f}));
  // This is the peak of the sun's arc, which the day/night cycle scales by a sine and negates for
  // the night half: 20 here gives 20 at 600 s and about -20 at 1800 s. The lower bound of 2 keeps
  // the peak above the horizon. The check suits the configured zone, not the result of
  // environment_at_time, whose elevation is 0 at time 0 and would be refused.
  KS_CHECK(ensure_in_range("sun.elevation_degrees", sun.elevation_degrees, {2.0f, 90.0f}));
  KS_CHECK(ensure_color("sun.color", sun.color));
  KS_CHECK(ensure_in_range("sun.intensity", sun.intensity, {0.0f, 16.0f}));
  KS_CHECK(ensure_color("ambient.sky_color", ambient.sky_color));
  KS_CHECK(ensure_color("ambient.ground_color", ambient.ground_color));
  KS_CHECK(ensure_in_range("ambient.intensity", ambient.intensity, {0.0f, 4.0f}));
  KS_CHECK(sky.day.validate("day"));
  KS_CHECK(sky.night.validate("night"));
  KS_CHECK(ensure_in_range("sky.intensity", sky.intensity, {0.0f, 16.0f}));
  KS_CHECK(ensure_in_range("sky.sun_disc_degrees", sky.sun_disc_degrees, {0.0f, 10.0f}));
  KS_CHECK(ensure_in_range("sky.sun_glow", sky.sun_glow, {0.0f, 8.0f}));
  KS_CHECK(ensure_in_range("sky.cloud_coverage", sky.cloud_coverage, {0.0f, 1.0f}));
  KS_CHECK(ensure_in_range("sky.star_brightness", sky.star_brightness, {0.0f, 4.0f}));
  KS_CHECK(ensure_color("fog.color", fog.color));
  KS_CHECK(ensure_in_range("fog.density", fog.density, {0.0f, 0.5f}));
  KS_CHECK(ensure_in_range("fog.base_height", fog.base_height, {-100.0f, 100.0f}));
  KS_CHECK(ensure_in_range("fog.height_falloff", fog.height_falloff, {0.0f, 5.0f}));
  KS_CHECK(ensure_in_range("fog.noise_scale", fog.noise_scale, {0.0f, 10.0f}));
  KS_CHECK(ensure_in_range("fog.noise_strength", fog.noise_strength, {0.0f, 1.0f}));
  // Both components share one name, so the message does not tell which failed.
  for (float w : fog.wind) KS_CHECK(ensure_in_range("fog.wind", w, {-10.0f, 10.0f}));
  KS_CHECK(ensure_in_range("fog.max_distance", fog.max_distance, {1.0f, 100.0f}));
  KS_CHECK(ensure_in_range("fog.ambient_scattering", fog.ambient_scattering, {0.0f, 4.0f}));
  KS_CHECK(ensure_in_range("fog.sun_scattering", fog.sun_scattering, {0.0f, 4.0f}));
  KS_CHECK(ensure_in_range("fog.anisotropy", fog.anisotropy, {-0.9f, 0.9f}));
  // Runs last, so a bad post-processing value is reported only once sun, ambient, sky and fog have
  // passed.
  return post.validate();
}

}  // namespace kestrove::environment
