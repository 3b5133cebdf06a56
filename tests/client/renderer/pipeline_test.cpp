// SPIR-V word streams and the embedded modules.

#include <gtest/gtest.h>

#include <vector>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {
namespace {

// Checks that read_spirv_words turns a byte stream into 32-bit words whichever byte order it came
// in, and that the embedded shaders pass through it whole. Test bytes are written as plain ints
// and cast here, because std::byte has no implicit conversion from int.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(SpirvWords, ReadsEitherByteOrderAndRejectsTheRest) {
  // Little-endian: 03 02 23 07, then the word 0x00010000.
  EXPECT_EQ(*read_spirv_words(bytes({0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00})),
            (std::vector<std::uint32_t>{kSpirvMagic, 0x00010000u}));
  // Big-endian streams are swapped word by word.
  EXPECT_EQ(*read_spirv_words(bytes({0x07, 0x23, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00})),
            (std::vector<std::uint32_t>{kSpirvMagic, 0x00010000u}));
  struct Bad {
    std::vector<std::byte> input;
    const char* error;
  };
  // Zero bytes divide by 4, so empty input fails on the magic number, while three bytes fail on
  // length first. The last row swaps two bytes of the magic, which then matches neither byte
  // order.
  const std::vector<Bad> bad = {
      {{}, "input missing SPIR-V magic number"},
      {bytes({0x03, 0x02, 0x23}), "input length not divisible by 4"},
      {bytes({0x03, 0x02, 0x23, 0x07, 0x00}), "input length not divisible by 4"},
      {bytes({0x02, 0x03, 0x23, 0x07}), "input missing SPIR-V magic number"},
  };
  for (const Bad& b : bad) {
    auto r = read_spirv_words(b.input);
    // Stops the test on success, since error() needs a failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), b.error);
  }
}

TEST(EmbeddedShaders, AreWholeSpirvModules) {
  for (auto words : {shaders::world_vert(), shaders::fullscreen_triangle_vert(), shaders::hover_selection_mask_frag()}) {
    auto read = read_spirv_words(shaders::bytes(words));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), words.size());
    // Header: magic, version, generator, bound, schema 0.
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(words[4], 0u);
  }
}

}  // namespace
}  // namespace kestrove::renderer
