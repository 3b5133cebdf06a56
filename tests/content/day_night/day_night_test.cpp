/*
 * Pins the cycle that environment_at_time derives from a zone's configured environment and a time.
 * One cycle lasts 2400: sunrise at 0, noon at 600, sunset at 1200, midnight at 1800. The
 * configured sun is the noon sun, and daylight_at_time gives the weight, 0 at midnight and 1 at
 * noon, that mixes night values with the configured ones. Exact comparison is the norm here;
 * EXPECT_FLOAT_EQ covers results whose rounding may differ.
 */
#include "content/day_night/day_night.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kestrove::day_night {
namespace {

using environment::Color;
using environment::ZoneEnvironment;

bool same_bits(const ZoneEnvironment& a, const ZoneEnvironment& b) {
  // A byte comparison needs a struct without padding, so the size must be exactly 59 floats;
  // adding a field means changing this count. Unlike ==, memcmp also tells 0.0 from -0.0.
  static_assert(sizeof(ZoneEnvironment) == 59 * sizeof(float));
  return std::memcmp(&a, &b, sizeof(ZoneEnvironment)) == 0;
}

void expect_color(const Color& got, const Color& want) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], want[i]) << "channel " << i;
}

TEST(DayNight, SunriseAtTimeZero) {
  const ZoneEnvironment env;
  const auto out = environment_at_time(env, 0.0);
  // The configured azimuth, 200, belongs to noon; sunrise is a quarter turn earlier, 200 - 90 =
  // 110.
  EXPECT_EQ(out.sun.azimuth_degrees, 110.0f);
  EXPECT_EQ(out.sun.elevation_degrees, 0.0f);
  expect_color(out.sun.color, {1.0f, 0.34f, 0.12f});
  EXPECT_EQ(out.sun.intensity, 0.0f);
  EXPECT_EQ(out.sky.sun_glow, 0.0f);
  EXPECT_EQ(out.fog.sun_scattering, 0.0f);
  EXPECT_EQ(out.sky.sun_disc_degrees, env.sky.sun_disc_degrees);
  EXPECT_EQ(daylight_at_time(env, 0.0), 0.5f);
  // Half daylight: the blends sit half way between night and day.
  EXPECT_FLOAT_EQ(out.ambient.intensity, (0.55f * 0.5f + 0.45f) * 0.5f);
  EXPECT_FLOAT_EQ(out.ambient.sky_color[0], (0.56f - 0.42f) * 0.5f + 0.42f);
}

TEST(DayNight, NoonKeepsTheConfiguredValues) {
  const ZoneEnvironment env;
  const auto out = environment_at_time(env, 600.0);
  EXPECT_EQ(out.sun.azimuth_degrees, 200.0f);
  EXPECT_EQ(out.sun.elevation_degrees, 20.0f);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out.sun.color[i], env.sun.color[i]);
  EXPECT_EQ(out.sun.intensity, 3.0f);
  EXPECT_EQ(out.ambient.intensity, 0.5f);
  EXPECT_EQ(out.fog.ambient_scattering, 1.0f);
  EXPECT_EQ(out.fog.sun_scattering, 0.3f);
  EXPECT_EQ(out.sky.sun_glow, 1.0f);
  expect_color(out.ambient.sky_color, env.ambient.sky_color);
  expect_color(out.fog.color, env.fog.color);
  EXPECT_EQ(daylight_at_time(env, 600.0), 1.0f);
}

TEST(DayNight, MidnightIsMoonlit) {
  const ZoneEnvironment env;
  const auto out = environment_at_time(env, 1800.0);
  // The light is now the moon, which stands opposite the sun, so at midnight it takes the sun's
  // noon place.
  EXPECT_EQ(out.sun.azimuth_degrees, 200.0f);
  EXPECT_EQ(out.sun.elevation_degrees, 20.0f);
  expect_color(out.sun.color, {0.75f, 0.45f, 0.95f});
  EXPECT_EQ(out.sun.intensity, 0.35f * 1.0f * 3.0f);
  EXPECT_EQ(out.sky.sun_disc_degrees, 0.0f);
  expect_color(out.ambient.sky_color, {0.42f, 0.30f, 0.62f});
  expect_color(out.ambient.ground_color, {0.20f, 0.10f, 0.30f});
  expect_color(out.fog.color, {0.45f, 0.14f, 0.50f});
  EXPECT_EQ(out.ambient.intensity, 0.45f * 0.5f);
  EXPECT_EQ(out.fog.ambient_scattering, 0.7f * 1.0f);
  EXPECT_EQ(out.fog.sun_scattering, 0.3f);
  EXPECT_EQ(out.sky.sun_glow, 0.0f);
  EXPECT_EQ(daylight_at_time(env, 1800.0), 0.0f);
}

TEST(DayNight, DuskCountsNegativeZeroAsSunUp) {
  const ZoneEnvironment env;
  const auto out = environment_at_time(env, 1200.0);
  EXPECT_EQ(out.sun.elevation_degrees, 0.0f);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check. The expectations
  // below show that -0.0 keeps the low-sun colour and the disc; a test on the sign bit would
  // switch to the moon here.
  EXPECT_TRUE(std::signbit(out.sun.elevation_degrees));
  EXPECT_EQ(out.sun.intensity, 0.0f);
  expect_color(out.sun.color, {1.0f, 0.34f, 0.12f});
  EXPECT_EQ(out.sky.sun_disc_degrees, env.sky.sun_disc_degrees);
}

TEST(DayNight, TimesWrap) {
  ZoneEnvironment env;
  env.sun.azimuth_degrees = 37.5f;
  env.sun.elevation_degrees = 55.0f;
  const auto midnight = environment_at_time(env, 1800.0);
  // Both times reduce to 1800: -600 + 2400 and 4200 - 2400.
  EXPECT_TRUE(same_bits(environment_at_time(env, -600.0), midnight));
  EXPECT_TRUE(same_bits(environment_at_time(env, 4200.0), midnight));
  EXPECT_TRUE(same_bits(environment_at_time(env, 0.0), environment_at_time(env, 2400.0)));
  // 7.25 and 7200 are exact in a double, so wrapping loses nothing and the results can match bit
  // for bit.
  EXPECT_TRUE(same_bits(environment_at_time(env, 7.25), environment_at_time(env, 7.25 - 2400.0 * 3)));
}

TEST(DayNight, LowestSunKeepsTheLowSunColour) {
  ZoneEnvironment env;
  // This is the lowest elevation that validation accepts. The sun peaks so low that even noon, at
  // 600, keeps the low-sun colour.
  env.sun.elevation_degrees = 2.0f;
  for (double t : {100.0, 600.0, 1000.0}) expect_color(environment_at_time(env, t).sun.color, {1.0f, 0.34f, 0.12f});
}

TEST(DayNight, TwilightBlendsStrictlyBetween) {
  ZoneEnvironment env;
  env.sun.elevation_degrees = 90.0f;
  // Just past sunset: elevation between -8 and 0.
  const double t = 1200.0 + 20.0;
  // 20 of 2400 is a turn of 3 degrees, which leaves the sun inside the twilight band even on this
  // steepest path, so daylight is under its horizon value of 0.5 but not yet 0.
  const float d = daylight_at_time(env, t);
  ASSERT_GT(d, 0.0f);
  ASSERT_LT(d, 0.5f);
  const auto out = environment_at_time(env, t);
  EXPECT_GT(out.fog.color[0], 0.45f);
  EXPECT_LT(out.fog.color[0], env.fog.color[0]);
  EXPECT_GT(out.ambient.sky_color[0], 0.42f);
  EXPECT_LT(out.ambient.sky_color[0], env.ambient.sky_color[0]);
  // The factor runs from 0.45 at no daylight to 0.55 + 0.45 = 1 at full daylight, which is why
  // noon keeps the configured intensity.
  EXPECT_EQ(out.ambient.intensity, (0.55f * d + 0.45f) * env.ambient.intensity);
  // The moon lights it, opposite the sun.
  EXPECT_EQ(out.sun.color, (Color{0.75f, 0.45f, 0.95f}));
}

TEST(DayNight, InputIsUnchangedAndOtherValuesPassThrough) {
  ZoneEnvironment env;
  env.fog.density = 0.1f;
  env.post.exposure_ev = -1.5f;
  env.sky.star_brightness = 3.0f;
  const ZoneEnvironment copy = env;
  const auto out = environment_at_time(env, 1500.0);
  EXPECT_TRUE(same_bits(env, copy));
  EXPECT_EQ(out.post, env.post);
  EXPECT_EQ(out.sky.day, env.sky.day);
  EXPECT_EQ(out.sky.night, env.sky.night);
  EXPECT_EQ(out.sky.star_brightness, 3.0f);
  EXPECT_EQ(out.fog.density, 0.1f);
  EXPECT_EQ(out.fog.wind, env.fog.wind);
}

}  // namespace
}  // namespace kestrove::day_night
