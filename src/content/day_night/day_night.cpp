#include "content/day_night/day_night.hpp"

#include <algorithm>
#include <cmath>

namespace kestrove::day_night {

namespace {

using environment::Color;
using environment::ZoneEnvironment;

// The sun stands at its configured azimuth at a quarter of the cycle (600 s).
constexpr float kAzimuthOffsetDegrees = -90.0f;
constexpr float kFullTurnDegrees = 360.0f;
constexpr float kHalfTurnDegrees = 180.0f;
constexpr float kPi = 3.1415927f;
// Sun and moon factors ramp up over the first 8 degrees above (below) the horizon.
constexpr float kSunRamp = 0.125f;
// Daylight ramps from -8 to +8 degrees.
constexpr float kDaylightLead = 8.0f;
constexpr float kDaylightRamp = 0.0625f;
// The sun keeps its warm low colour up to 2 degrees and takes its configured colour by 16.
constexpr float kLowSunStart = 2.0f;
constexpr float kLowSunSpan = 14.0f;
constexpr Color kLowSunColor{1.0f, 0.34f, 0.12f};
constexpr Color kMoonColor{0.75f, 0.45f, 0.95f};
constexpr float kMoonIntensityShare = 0.35f;
constexpr Color kNightAmbientSky{0.42f, 0.30f, 0.62f};
constexpr Color kNightAmbientGround{0.20f, 0.10f, 0.30f};
// Ambient intensity share: 0.45 at night rising to 1 by day.
constexpr float kAmbientDayGain = 0.55f;
constexpr float kAmbientNightShare = 0.45f;
constexpr Color kNightFogColor{0.45f, 0.14f, 0.50f};
// Fog ambient scattering share: 0.7 at night rising to 1 by day.
constexpr float kFogDayGain = 0.3f;
constexpr float kFogNightShare = 0.7f;

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// For an argument already in 0..1.
float smoothstep(float a) { return a * a * (3.0f - 2.0f * a); }

// Remainder of x / 360 with the quotient truncated toward zero, brought into 0 up to 360.
float wrap_degrees(float x) {
  float r = std::fmod(x, kFullTurnDegrees);
  if (r < 0.0f) r = r + kFullTurnDegrees;
  return r;
}

double cycle_time(double time_seconds) {
  const double r = std::fmod(time_seconds, kCycleSeconds);
  return r < 0.0 ? r + kCycleSeconds : r;
}

// Elevation of the sun (negative below the horizon) at cycle time c.
float elevation_at(const ZoneEnvironment& env, double c) {
  double phase = c;
  float height = env.sun.elevation_degrees;
  if (!(c < kHalfCycleSeconds)) {
    phase = c - kHalfCycleSeconds;
    height = -env.sun.elevation_degrees;
  }
  const float angle = static_cast<float>(phase / kHalfCycleSeconds) * kPi;
  return std::sin(angle) * height;
}

float daylight_factor(float e) { return smoothstep(clamp01((e + kDaylightLead) * kDaylightRamp)); }

// n + (x - n) * d, formed as (x - n) * d, then plus n.
void blend(Color& x, const Color& night, float d) {
  for (std::size_t i = 0; i < 3; ++i) x[i] = (x[i] - night[i]) * d + night[i];
}

}  // namespace

ZoneEnvironment environment_at_time(const ZoneEnvironment& environment, double time_seconds) {
  const double c = cycle_time(time_seconds);
  const float a = static_cast<float>(c / kCycleSeconds) * kFullTurnDegrees + environment.sun.azimuth_degrees +
                  kAzimuthOffsetDegrees;
  const float az = wrap_degrees(a);
  const float e = elevation_at(environment, c);

  const float s = smoothstep(clamp01(e * kSunRamp));
  const float m = smoothstep(clamp01(e * -kSunRamp));
  const float d = daylight_factor(e);

  ZoneEnvironment out = environment;
  if (e >= 0.0f) {
    out.sun.azimuth_degrees = az;
    out.sun.elevation_degrees = e;
    const float k = smoothstep(clamp01((e - kLowSunStart) / kLowSunSpan));
    for (std::size_t i = 0; i < 3; ++i) {
      out.sun.color[i] = kLowSunColor[i] + (out.sun.color[i] - kLowSunColor[i]) * k;
    }
    out.sun.intensity = out.sun.intensity * s;
  } else {
    out.sun.azimuth_degrees = wrap_degrees(az + kHalfTurnDegrees);
    out.sun.elevation_degrees = -e;
    out.sun.color = kMoonColor;
    out.sun.intensity = kMoonIntensityShare * m * out.sun.intensity;
    out.sky.sun_disc_degrees = 0.0f;
  }

  blend(out.ambient.sky_color, kNightAmbientSky, d);
  blend(out.ambient.ground_color, kNightAmbientGround, d);
  out.ambient.intensity = (kAmbientDayGain * d + kAmbientNightShare) * out.ambient.intensity;
  out.sky.sun_glow = out.sky.sun_glow * s;
  blend(out.fog.color, kNightFogColor, d);
  out.fog.ambient_scattering = (kFogDayGain * d + kFogNightShare) * out.fog.ambient_scattering;
  out.fog.sun_scattering = std::max(s, m) * out.fog.sun_scattering;
  return out;
}

float daylight_at_time(const ZoneEnvironment& environment, double time_seconds) {
  return daylight_factor(elevation_at(environment, cycle_time(time_seconds)));
}

}  // namespace kestrove::day_night
