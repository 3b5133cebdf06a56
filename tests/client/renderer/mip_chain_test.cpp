// The CPU mip chain and texture size checks.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "client/renderer/resources.hpp"

namespace kestrove::renderer {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
  return out;
}

TEST(MipChain, LevelSizesHalveDownToOne) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  };
  const std::vector<Case> cases = {
      {1, 1, {}},
      {1, 8, {{1, 4}, {1, 2}, {1, 1}}},
      {5, 5, {{2, 2}, {1, 1}}},
      {8, 3, {{4, 1}, {2, 1}, {1, 1}}},
      {7, 2, {{3, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    const auto levels = mip_chain(solid(c.w, c.h, {1, 2, 3, 4}), c.w, c.h);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const MipLevel& l : levels) {
      sizes.emplace_back(l.width, l.height);
      EXPECT_EQ(l.rgba.size(), std::size_t{l.width} * l.height * 4);
    }
    EXPECT_EQ(sizes, c.sizes) << c.w << "x" << c.h;
    // floor(log2(max)) + 1 levels with level 0.
    EXPECT_EQ(levels.size() + 1, static_cast<std::size_t>(std::floor(std::log2(std::max(c.w, c.h)))) + 1);
  }
}

TEST(MipChain, AveragesInLinearLight) {
  // Uniform 128 round-trips through linear unchanged at every level.
  for (const MipLevel& l : mip_chain(solid(4, 4, {128, 128, 128, 128}), 4, 4)) {
    for (std::uint8_t b : l.rgba) EXPECT_EQ(b, 128);
  }
  // Two black and two white pixels average to 188 in sRGB, not 128.
  const std::vector<std::uint8_t> block = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  const auto levels = mip_chain(block, 2, 2);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].rgba, (std::vector<std::uint8_t>{188, 188, 188, 255}));
}

TEST(MipChain, AlphaIsAveragedSeparatelyAndColourIsNotWeighted) {
  // A transparent red texel next to opaque black: its red counts at full weight.
  const std::vector<std::uint8_t> px = {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const auto levels = mip_chain(px, 2, 2);
  ASSERT_EQ(levels.size(), 1u);
  // Linear 0.25 encodes to 137; alpha (0 + 3 x 255 + 2) / 4 = 191.
  EXPECT_EQ(levels[0].rgba, (std::vector<std::uint8_t>{137, 0, 0, 191}));
}

TEST(MipChain, OddSizesDropTheLastColumnAndEachLevelComesFromTheOneAbove) {
  // 3x1: columns 0 and 1 make the one pixel; column 2 (white) is not sampled.
  const std::vector<std::uint8_t> px = {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  const auto levels = mip_chain(px, 3, 1);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].rgba, (std::vector<std::uint8_t>{0, 0, 0, 255}));
  // 4x1 of 0, 28, 0, 0: level 1 is (17, 0); level 2 is made from those bytes and gives 9, where
  // averaging level 0 directly would give 10.
  const std::vector<std::uint8_t> row = {0, 0, 0, 255, 28, 28, 28, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const auto chain = mip_chain(row, 4, 1);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].rgba, (std::vector<std::uint8_t>{17, 17, 17, 255, 0, 0, 0, 255}));
  EXPECT_EQ(chain[1].rgba, (std::vector<std::uint8_t>{9, 9, 9, 255}));
}

TEST(TextureSize, RgbaBytesRefusesOverflow) {
  EXPECT_EQ(*rgba_bytes(5, 3), 60u);
  EXPECT_EQ(*rgba_bytes(0xFFFFFFFFu, 1), 0xFFFFFFFFull * 4);
  EXPECT_EQ(*rgba_bytes(0x80000000u, 0x7FFFFFFFu), 0x80000000ull * 0x7FFFFFFFull * 4);
  auto over = rgba_bytes(0x80000000u, 0x80000000u);  // exactly 2^62 texels
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "texture dimensions overflow memory limits");
}

}  // namespace
}  // namespace kestrove::renderer
