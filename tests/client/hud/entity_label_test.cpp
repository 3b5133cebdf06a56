// The hovered entity's name label: its size, its clamps to the screen's edges and its colour.

#include "client/hud/entity_label.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrove::ui {
namespace {

// Every printable character 32 atlas pixels wide in both weights.
text::GlyphTables wide_glyphs() {
  text::GlyphTables t{};
  for (text::GlyphTable& table : t) {
    table.ascent = 48.0f;
    table.descent = -16.0f;
    for (std::uint32_t c = 32; c < 127; ++c) {
      text::GlyphMetrics& g = table.glyphs[c];
      g.present = 1;
      g.offset = {0.0f, -48.0f};
      g.size = {c == 32 ? 0.0f : 32.0f, 64.0f};
      g.advance = 32.0f;
    }
  }
  return t;
}

TEST(EntityLabel, SizeFollowsTheTargetHeight) {
  const text::GlyphTables g = wide_glyphs();
  struct Case {
    std::uint32_t width, height;
    float size;
  };
  for (const Case c : {Case{1920, 1080, 27.0f}, Case{1280, 720, 18.72f}, Case{640, 480, 17.0f}}) {
    const auto p = world_entity_label_placement(c.width, c.height, {400.0f, 300.0f}, "Crate", g);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->size, c.size) << c.height;
    // Five glyphs and four gaps of 0.25, scaled from the 64-pixel atlas line.
    EXPECT_FLOAT_EQ(p->half_width, (5 * 32.0f + 4 * 0.25f) * c.size / 64.0f / 2.0f);
    EXPECT_FLOAT_EQ(p->centre_y, 300.0f - 0.68f * c.size);
  }
}

TEST(EntityLabel, StaysOnScreen) {
  const text::GlyphTables g = wide_glyphs();
  const auto left = world_entity_label_placement(1280, 720, {0.0f, 300.0f}, "Crate", g);
  ASSERT_TRUE(left);
  EXPECT_FLOAT_EQ(left->centre_x - left->half_width, 8.0f);
  const auto right = world_entity_label_placement(1280, 720, {1280.0f, 300.0f}, "Crate", g);
  EXPECT_FLOAT_EQ(right->centre_x + right->half_width, 1280.0f - 8.0f);
  const auto below = world_entity_label_placement(1280, 720, {640.0f, 2000.0f}, "Crate", g);
  EXPECT_FLOAT_EQ(below->centre_y, 720.0f - 0.55f * below->size);
  const auto above = world_entity_label_placement(1280, 720, {640.0f, -50.0f}, "Crate", g);
  EXPECT_FLOAT_EQ(above->centre_y, 0.55f * above->size);
  // Wider than 55 % of the screen: shrunk to that width and held at the left margin.
  const auto wide = world_entity_label_placement(400, 720, {0.0f, 300.0f}, "A very long name for a crate", g);
  ASSERT_TRUE(wide);
  EXPECT_FLOAT_EQ(2.0f * wide->half_width, 0.55f * 400.0f);
  EXPECT_FLOAT_EQ(wide->centre_x - wide->half_width, 8.0f);
}

TEST(EntityLabel, NothingForAnEmptyTargetOrANameWithoutAsciiGlyphs) {
  const text::GlyphTables g = wide_glyphs();
  EXPECT_TRUE(build_world_entity_label_vertices(0, 720, {1, 1}, "Crate", g).empty());
  EXPECT_TRUE(build_world_entity_label_vertices(1280, 720, {1, 1}, "", g).empty());
  EXPECT_TRUE(build_world_entity_label_vertices(1280, 720, {1, 1}, "\xC3\x84\xC3\x96", g).empty());  // "ÄÖ"
  // Characters above 127 are left out of a mixed name: "Käse" draws as "Kse", 3 glyphs.
  const std::vector<UiVertex> mixed = build_world_entity_label_vertices(1280, 720, {600, 400}, "K\xC3\xA4se", g);
  EXPECT_EQ(mixed.size(), 3u * 12u);
  // Shadow first (one pixel below right), then the text in the label colour.
  ASSERT_FALSE(mixed.empty());
  EXPECT_EQ(mixed.front().color, kLabelShadow);
  EXPECT_EQ(mixed.back().color, kLabelColor);
  EXPECT_NEAR((mixed[0].position[0] - mixed[18].position[0]) * 0.5f * 1280.0f, 1.0f, 1e-3f);
}

}  // namespace
}  // namespace kestrove::ui
