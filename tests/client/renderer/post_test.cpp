// Bloom level sizes and the tonemap's sRGB choice, without a GPU.

#include <gtest/gtest.h>

#include "client/renderer/post.hpp"

namespace kestrove::renderer {
namespace {

// Pins the bloom chain's sizes for a swapchain size and the tonemap's sRGB flag for a swapchain
// format.
TEST(BloomLevels, HalvingChainLimitedBySwapchainSize) {
  struct Case {
    std::uint32_t width, height;
    std::vector<BloomLevelSize> want;
  };
  // Each side halves and rounds down, as in 135 to 67 to 33, but stays at least 1. A smaller side
  // of 31 gives one level and 32 gives two, while 4096 still stops at six.
  const Case cases[] = {
      {1920, 1080, {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}}},
      // Level 4 needs both sides at least 256.
      {640, 200, {{320, 100}, {160, 50}, {80, 25}, {40, 12}}},
      {31, 1000, {{15, 500}}},
      {32, 32, {{16, 16}, {8, 8}}},
      {1, 1, {{1, 1}}},
      {4096, 4096, {{2048, 2048}, {1024, 1024}, {512, 512}, {256, 256}, {128, 128}, {64, 64}}},
      {1280, 720, {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 22}, {20, 11}}},
  };
  for (const Case& c : cases) EXPECT_EQ(bloom_level_sizes(c.width, c.height), c.want) << c.width << "x" << c.height;
}

// Vulkan encodes colour writes to an SRGB format itself, so a shader encoding too would apply the
// curve twice.
TEST(Tonemap, EncodesSrgbItselfOnlyForUnormSwapchains) {
  EXPECT_EQ(tonemap_encodes_srgb(VK_FORMAT_B8G8R8A8_SRGB), 0u);
  EXPECT_EQ(tonemap_encodes_srgb(VK_FORMAT_R8G8B8A8_SRGB), 0u);
  EXPECT_EQ(tonemap_encodes_srgb(VK_FORMAT_A8B8G8R8_SRGB_PACK32), 0u);
  EXPECT_EQ(tonemap_encodes_srgb(VK_FORMAT_B8G8R8A8_UNORM), 1u);
  EXPECT_EQ(tonemap_encodes_srgb(VK_FORMAT_A2B10G10R10_UNORM_PACK32), 1u);
}

}  // namespace
}  // namespace kestrove::renderer
