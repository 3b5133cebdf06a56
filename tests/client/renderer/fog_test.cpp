// Which sky program the fog pass picks for a frame's daylight factor, without a GPU.

#include <gtest/gtest.h>

#include <limits>

#include "client/renderer/fog.hpp"

namespace kestrove::renderer {
namespace {

TEST(FogSky, OnlyTheSkyWithAWeightIsDrawn) {
  struct Case {
    float daylight;
    SkyKind want;
  };
  const Case cases[] = {
      {1.0f, SkyKind::Day},
      {1.5f, SkyKind::Day},
      {0.0f, SkyKind::Night},
      {-0.0f, SkyKind::Night},
      {-0.25f, SkyKind::Night},
      {0.5f, SkyKind::Blend},
      // The smallest weights of either sky still blend both.
      {std::numeric_limits<float>::denorm_min(), SkyKind::Blend},
      {1.0f - std::numeric_limits<float>::epsilon() / 2.0f, SkyKind::Blend},
      // No number: both skies, as the blend would evaluate them.
      {std::numeric_limits<float>::quiet_NaN(), SkyKind::Blend},
  };
  for (const Case& c : cases) EXPECT_EQ(sky_kind(c.daylight), c.want) << c.daylight;
}

}  // namespace
}  // namespace kestrove::renderer
