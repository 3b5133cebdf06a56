/*
 * Checks the zone environment record in four uses: range validation, JSON reading, the binary
 * block and equality. Validation goes through the fields in a fixed order and stops at the first
 * bad one, naming its path and range. JSON may leave fields out, and each gap takes the default of
 * the record it belongs to; the binary block carries no names and has no such gaps, so its size is
 * fixed.
 */
#include "content/environment/environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/codec.hpp"
#include "core/json.hpp"

namespace kestrove::environment {
namespace {

TEST(Environment, DefaultValidates) { EXPECT_TRUE(ZoneEnvironment{}.validate()); }

TEST(Environment, ValidationNamesTheFirstBadValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::function<void(ZoneEnvironment&)> change;
    const char* message;  // empty: valid
  };
  // Cases with two bad values pin the order of the checks: sun before ambient, day palette before
  // night, fog before post. Bounds are inclusive, so elevations 2 and 90 pass while 1.99 and 90.01
  // fail. NaN and infinity are refused with the same message as a value out of range.
  const Case cases[] = {
      {[](auto& e) { e.fog.max_distance = 100.001f; }, "zone environment fog.max_distance must be finite and between 1 and 100"},
      {[](auto& e) { e.sun.elevation_degrees = 2.0f; }, ""},
      {[](auto& e) { e.sun.elevation_degrees = 1.99f; }, "zone environment sun.elevation_degrees must be finite and between 2 and 90"},
      {[](auto& e) { e.sun.elevation_degrees = 90.0f; }, ""},
      {[](auto& e) { e.sun.elevation_degrees = 90.01f; }, "zone environment sun.elevation_degrees must be finite and between 2 and 90"},
      {[](auto& e) { e.post.exposure_ev = -0.0f; e.sky.cloud_coverage = -0.0f; }, ""},
      {[&](auto& e) { e.sky.night.horizon_color[2] = nan; }, "zone environment sky.night.horizon_color must be finite and between 0 and 1"},
      {[&](auto& e) { e.fog.anisotropy = inf; }, "zone environment fog.anisotropy must be finite and between -0.9 and 0.9"},
      {[&](auto& e) { e.fog.base_height = -inf; }, "zone environment fog.base_height must be finite and between -100 and 100"},
      {[](auto& e) { e.fog.wind[1] = 10.5f; }, "zone environment fog.wind must be finite and between -10 and 10"},
      {[](auto& e) { e.post.white_balance = {2.0f, 2.0f, 2.0f}; }, ""},
      {[](auto& e) { e.sun.color[0] = 1.5f; e.ambient.intensity = 9.0f; }, "zone environment sun.color must be finite and between 0 and 1"},
      {[](auto& e) { e.sky.day.zenith_color[0] = 2.0f; e.sky.night.zenith_color[0] = 2.0f; },
       "zone environment sky.day.zenith_color must be finite and between 0 and 1"},
      {[](auto& e) { e.fog.density = 0.6f; e.post.contrast = 0.0f; }, "zone environment fog.density must be finite and between 0 and 0.5"},
      {[](auto& e) { e.post.contrast = 0.4f; }, "zone environment post.contrast must be finite and between 0.5 and 2"},
      {[](auto& e) { e.sun.azimuth_degrees = 360.0f; }, ""},
  };
  for (const auto& c : cases) {
    ZoneEnvironment e;
    c.change(e);
    auto r = e.validate();
    if (*c.message == '\0') {
      EXPECT_TRUE(r) << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().chain(), c.message);
    }
  }
}

TEST(Environment, JsonDefaultsComeFromEachRecord) {
  auto empty_object = json::parse<ZoneEnvironment>("{}");
  // An empty array is a record with all its trailing fields left out, so it gives the same result
  // as an empty object.
  auto empty_array = json::parse<ZoneEnvironment>("[]");
  ASSERT_TRUE(empty_object && empty_array);
  EXPECT_EQ(*empty_object, ZoneEnvironment{});
  EXPECT_EQ(*empty_array, ZoneEnvironment{});

  auto night = json::parse<ZoneEnvironment>(R"({"sky": {"night": {"zenith_color": [0.5, 0.5, 0.5]}}})");
  ASSERT_TRUE(night) << night.error().chain();
  EXPECT_EQ(night->sky.night.zenith_color, (Color{0.5f, 0.5f, 0.5f}));
  // Once a night object is present, its gaps are filled from SkyPalette's own defaults and not
  // from night_default().
  EXPECT_EQ(night->sky.night.middle_color, SkyPalette{}.middle_color);  // the day palette's colour
  EXPECT_EQ(night->sky.day, SkyPalette{});

  auto no_night = json::parse<ZoneEnvironment>(R"({"sky": {"intensity": 2}})");
  ASSERT_TRUE(no_night);
  // With the night key absent altogether, the enclosing sky record supplies the default, which is
  // night_default().
  EXPECT_EQ(no_night->sky.night, SkyPalette::night_default());
  EXPECT_EQ(no_night->sky.intensity, 2.0f);

  // Arrays are positional: the first element is the sun, and inside it 10 is the azimuth and 30
  // the elevation. The trailing fields left out keep their defaults.
  auto short_array = json::parse<ZoneEnvironment>(R"([[10, 30]])");
  ASSERT_TRUE(short_array) << short_array.error().chain();
  EXPECT_EQ(short_array->sun.elevation_degrees, 30.0f);
  EXPECT_EQ(short_array->sun.intensity, 3.0f);
}

TEST(Environment, JsonRefusals) {
  // The sun has four fields and the zone five, so the arrays of five and six elements are each one
  // too long. Null does not ask for a default; only leaving the key out does.
  for (const char* text : {R"({"lighting": {}})", R"({"sun": {"heading": 1}})", R"({"sun": {}, "sun": {}})",
                           R"({"sun": {"color": [1, 1]}})", R"({"sun": {"color": [1, 1, 1, 1]}})",
                           R"({"sun": [1, 2, [1, 1, 1], 4, 5]})", R"({"sun": {"intensity": "3"}})",
                           R"({"sun": {"intensity": null}})", R"([{}, {}, {}, {}, {}, {}])"}) {
    EXPECT_FALSE(json::parse<ZoneEnvironment>(text)) << text;
  }
}

TEST(Environment, BinaryBlock) {
  ZoneEnvironment e;
  auto bytes = codec::encode(e, 65536);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), kBinarySize);
  const float first = 200.0f;
  EXPECT_EQ(std::memcmp(bytes->data(), &first, 4), 0);
  const float last = 1.0f;  // bloom_threshold
  // The last float fills bytes 232 to 235, so the block is 236 bytes, or 59 floats of four bytes.
  EXPECT_EQ(std::memcmp(bytes->data() + 232, &last, 4), 0);
  auto back = codec::decode<ZoneEnvironment>(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // Losing one byte cuts the last float short; decoding then fails instead of using a default as
  // JSON does.
  bytes->pop_back();
  EXPECT_EQ(codec::decode<ZoneEnvironment>(*bytes).error().chain(), "io error: unexpected end of file");
}

TEST(Environment, EqualityIsIeee) {
  ZoneEnvironment a, b;
  a.post.exposure_ev = 0.0f;
  b.post.exposure_ev = -0.0f;
  // Values are compared as numbers, not bits: the two zeros are equal, and a NaN makes a record
  // differ even from its own copy.
  EXPECT_TRUE(a.eq(b));
  a.fog.density = std::numeric_limits<float>::quiet_NaN();
  ZoneEnvironment copy = a;
  EXPECT_FALSE(a.eq(copy));
}

}  // namespace
}  // namespace kestrove::environment
