// House textures: the hash's golden values, the hashed split, the course layouts, the stone
// outlines across texture repeats, and the three images, recorded by SHA-256 after looking at them.
#include "client/geometry/house/building_textures.hpp"

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cmath>
#include <numeric>
#include <string>

namespace kestrove::geometry::building_textures {
namespace {

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), bytes.data());
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  std::string hex;
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

TEST(HouseTextureHash, GoldenValues) {
  struct Case {
    std::vector<std::uint32_t> key;
    std::uint32_t numerator;
  };
  const Case cases[] = {{{}, 34126}, {{0}, 16083}, {{1}, 43940}, {{1, 1, 0}, 32120}};
  for (const Case& c : cases) {
    EXPECT_EQ(hash(c.key), static_cast<float>(c.numerator) / 65536.0f) << c.key.size();
  }
  EXPECT_FLOAT_EQ(hash(std::span<const std::uint32_t>{}), 0.52072144f);
  // Word order and every byte of a word matter.
  EXPECT_NE(hash({1, 2}), hash({2, 1}));
  EXPECT_NE(hash({0x100}), hash({0x1}));
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const float h = hash({i, i * 7919u, 3});
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
  }
}

TEST(HouseTextureSplit, PartsFillTheTotal) {
  const std::array<std::uint32_t, 2> key{5, 1};
  EXPECT_TRUE(split(0.0f, {1.0f, 2.0f}, key).empty());
  EXPECT_TRUE(split(-3.0f, {1.0f, 2.0f}, key).empty());
  // A total below the smallest part: one part drawn, kept and scaled to the total.
  const auto one = split(0.5f, {1.0f, 2.0f}, key);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0], 0.5f);
  for (const float total : {3.0f, 17.5f, 256.0f}) {
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      const std::array<std::uint32_t, 2> k{seed, 9};
      const auto parts = split(total, {22.0f, 34.0f}, k);
      ASSERT_FALSE(parts.empty());
      EXPECT_NEAR(std::accumulate(parts.begin(), parts.end(), 0.0f), total, total * 1e-5f);
    }
  }
}

std::vector<float> heights(const std::vector<Course>& layout) {
  std::vector<float> out;
  for (const Course& c : layout) out.push_back(c.height);
  return out;
}

TEST(HouseTextureLayout, CourseHeightsOfBothMasonryImages) {
  const std::vector<float> stone = heights(masonry_layout(kStoneMasonry));
  const std::vector<float> expected_stone{29.99f, 24.61f, 25.82f, 27.43f, 25.93f, 30.29f, 29.01f, 27.56f, 35.38f};
  ASSERT_EQ(stone.size(), expected_stone.size());
  for (std::size_t i = 0; i < stone.size(); ++i) EXPECT_NEAR(stone[i], expected_stone[i], 0.006f) << i;
  const std::vector<float> flag = heights(masonry_layout(kFlagstoneMasonry));
  const std::vector<float> expected_flag{85.24f, 71.84f, 98.93f};
  ASSERT_EQ(flag.size(), expected_flag.size());
  for (std::size_t i = 0; i < flag.size(); ++i) EXPECT_NEAR(flag[i], expected_flag[i], 0.006f) << i;

  for (const MasonryParams* params : {&kStoneMasonry, &kFlagstoneMasonry}) {
    const auto layout = masonry_layout(*params);
    float y = 0.0f;
    for (const Course& c : layout) {
      EXPECT_FLOAT_EQ(c.y, y);
      y += c.height;
      ASSERT_FALSE(c.joints.empty());
      ASSERT_EQ(c.joints.size(), c.block_lengths.size());
      EXPECT_NEAR(std::accumulate(c.block_lengths.begin(), c.block_lengths.end(), 0.0f), 256.0f, 0.01f);
      for (const auto& j : c.joints) {
        EXPECT_GE(j.x, 0.0f);
        EXPECT_LT(j.x, 256.0f);
        EXPECT_LE(std::abs(j.skew), params->joint_skew);
      }
    }
    EXPECT_NEAR(y, 256.0f, 0.01f);
  }
}

TEST(HouseTextureOutlines, WallAcrossATextureRepeat) {
  // u 2.0 .. 3.0 crosses the repeat at 2.5; v 0 .. 0.5 lies in the repeat above row 0.
  const auto outlines = stone_outlines({2.0f, 3.0f}, {0.0f, 0.5f});
  ASSERT_FALSE(outlines.empty());
  bool first_repeat = false;
  bool second_repeat = false;
  for (const StoneOutline& s : outlines) {
    // The joint that opens a stone lies in its own repeat.
    const float left = s.corners[0][0] / 2.5f;
    const float top = -s.corners[0][1] / 2.5f;
    EXPECT_GE(left, static_cast<float>(s.tile_x) - 0.01f);
    EXPECT_LE(left, static_cast<float>(s.tile_x + 1) + 0.01f);
    EXPECT_GE(top, static_cast<float>(s.tile_y));
    EXPECT_LE(top, static_cast<float>(s.tile_y + 1));
    first_repeat = first_repeat || s.tile_x == 0;
    second_repeat = second_repeat || s.tile_x == 1;
    // Corners: top-left, top-right, bottom-right, bottom-left (v grows upwards).
    EXPECT_LT(s.corners[0][0], s.corners[1][0]);
    EXPECT_GT(s.corners[0][1], s.corners[3][1]);
  }
  EXPECT_TRUE(first_repeat && second_repeat);

  // The same stone in the next repeat is the same outline moved by one repeat.
  const auto shifted = stone_outlines({4.5f, 5.5f}, {0.0f, 0.5f});
  for (const StoneOutline& s : outlines) {
    const auto it = std::find_if(shifted.begin(), shifted.end(), [&](const StoneOutline& o) {
      return o.tile_x == s.tile_x + 1 && o.tile_y == s.tile_y && o.course == s.course && o.block == s.block;
    });
    if (it == shifted.end()) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(it->corners[k][0], s.corners[k][0] + 2.5f, 1e-4f);
      EXPECT_FLOAT_EQ(it->corners[k][1], s.corners[k][1]);
    }
  }
}

TEST(HouseTextureImages, ThreeImagesAsRecorded) {
  struct Case {
    HouseTexture texture;
    std::string_view name;
    std::string_view sha256;
  };
  const Case cases[] = {
      {HouseTexture::Stone, "building:stone", "6247304aa67352eda15e0d7cf8d393af5d77110c3ab9aeacc1b7a17b3c59a763"},
      {HouseTexture::Flagstone, "building:flagstone", "fc066bcae8083add42319b394c2382fe08e0a30e1cc93e039a20a977f2c5d464"},
      {HouseTexture::Thatch, "building:thatch", "db3b0df6bb63b4a8ea0fbe757dd8f6b359fdd274c2978491706f93b0376497de"},
  };
  for (const Case& c : cases) {
    const MeshTexture& t = texture(c.texture);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.width, 256u);
    EXPECT_EQ(t.height, 256u);
    ASSERT_EQ(t.rgba.size(), kTextureBytes);
    for (std::size_t i = 3; i < t.rgba.size(); i += 4) ASSERT_EQ(t.rgba[i], 255) << c.name << " pixel " << i / 4;
    EXPECT_EQ(sha256_hex(t.rgba), c.sha256) << c.name;
    // Shared: every call returns the one image.
    EXPECT_EQ(&texture(c.texture), &t);
  }
  // Built again from scratch, byte for byte the same.
  EXPECT_EQ(masonry(kStoneMasonry), texture(HouseTexture::Stone).rgba);
  EXPECT_EQ(thatch(), texture(HouseTexture::Thatch).rgba);
}

TEST(HouseTextureNoise, LatticeValuesRepeatWithTheirPeriod) {
  // At lattice points the noise is the corner's hash; the lattice wraps with its period, so
  // every image tiles.
  EXPECT_EQ(value_noise(3.0f, 5.0f, 16, 7), hash({3, 5, 7}));
  EXPECT_EQ(value_noise(-1.0f, 17.0f, 16, 7), hash({15, 1, 7}));
  for (const float x : {0.25f, 3.5f, 15.75f}) {
    for (const float y : {0.125f, 9.5f}) {
      EXPECT_EQ(value_noise(x + 32.0f, y, 32, 10), value_noise(x, y, 32, 10));
      EXPECT_EQ(value_noise(x, y - 32.0f, 32, 10), value_noise(x, y, 32, 10));
      const float v = value_noise(x, y, 32, 10);
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1.0f);
    }
  }
}

TEST(HouseTexturePixels, PushPixelRoundsAndClamps) {
  std::vector<std::uint8_t> px;
  push_pixel(px, {-4.0f, 2.5f, 300.0f});
  push_pixel(px, {254.49f, 0.5f, 127.5f});
  EXPECT_EQ(px, (std::vector<std::uint8_t>{0, 3, 255, 255, 254, 1, 128, 255}));
  EXPECT_EQ(mix({0, 10, 20}, {10, 30, 40}, 2.0f), (std::array<float, 3>{10, 30, 40}));
  EXPECT_EQ(mix({0, 10, 20}, {10, 30, 40}, -1.0f), (std::array<float, 3>{0, 10, 20}));
}

TEST(HouseTexturePixels, DressedStoneIsTheStoneColourBrightenedInLinearLight) {
  // Brightening by 1 + 0.2 hash: never darker than the stone texture's colour, at most 20 % brighter
  // before the transfer function.
  const auto linear = [](float v) { return std::pow((v / 255.0f + 0.055f) / 1.055f, 2.4f); };
  for (std::uint32_t i = 0; i < 50; ++i) {
    const auto c = dressed_stone_color({i, 20});
    EXPECT_GE(c[0], linear(172.0f) - 1e-6f);
    EXPECT_LE(c[2], linear(178.0f * 1.2f) + 1e-6f);
    EXPECT_LT(c[0], c[2]);  // the stone is slightly blue
  }
}

}  // namespace
}  // namespace kestrove::geometry::building_textures
