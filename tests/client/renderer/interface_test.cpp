// The interface's vertex budget and the FPS counter's placement, without a GPU.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/renderer/interface.hpp"

namespace kestrove::renderer {
namespace {

using Action = UiVertexPlan::Action;

TEST(UiVertexBudget, GrowsBetweenFramesUpToTheCapThenSkipsWithOneWarning) {
  UiVertexBudget budget;
  EXPECT_EQ(budget.plan(0, 65536), (UiVertexPlan{Action::None, 65536, false}));
  EXPECT_EQ(budget.plan(65536, 65536), (UiVertexPlan{Action::Draw, 65536, false}));
  EXPECT_EQ(budget.plan(65537, 65536), (UiVertexPlan{Action::Grow, 131072, false}));
  EXPECT_EQ(budget.plan(300000, 65536), (UiVertexPlan{Action::Grow, 524288, false}));
  EXPECT_EQ(budget.plan(kMaxUiVertices, 524288), (UiVertexPlan{Action::Grow, kMaxUiVertices, false}));
  EXPECT_EQ(budget.plan(kMaxUiVertices, kMaxUiVertices), (UiVertexPlan{Action::Draw, kMaxUiVertices, false}));
  // Past the cap nothing is drawn; only the first such frame warns.
  EXPECT_EQ(budget.plan(kMaxUiVertices + 1, kMaxUiVertices), (UiVertexPlan{Action::Skip, kMaxUiVertices, true}));
  EXPECT_EQ(budget.plan(kMaxUiVertices * 4, kMaxUiVertices), (UiVertexPlan{Action::Skip, kMaxUiVertices, false}));
  // Smaller interfaces draw again.
  EXPECT_EQ(budget.plan(10, kMaxUiVertices).action, Action::Draw);
}

TEST(FpsCounter, TextSizeAndInsetFollowTheWindowHeight) {
  struct Case {
    std::uint32_t height;
    FpsPlacement want;
  };
  const Case cases[] = {{600, {12.0f, 12.0f}}, {1200, {16.0f, 19.2f}}, {900, {14.4f, 14.4f}},
                        {400, {12.0f, 12.0f}}, {2160, {16.0f, 20.0f}}};
  for (const Case& c : cases) {
    const FpsPlacement got = fps_placement(c.height);
    EXPECT_FLOAT_EQ(got.size, c.want.size) << c.height;
    EXPECT_FLOAT_EQ(got.inset, c.want.inset) << c.height;
  }
}

// A glyph table where every printable character is 32 atlas pixels wide and fills its cell.
text::GlyphTables wide_glyphs() {
  text::GlyphTables t{};
  for (text::GlyphTable& table : t) {
    table.ascent = 48.0f;
    table.descent = -16.0f;
    for (std::uint32_t c = 33; c < 127; ++c) {
      text::GlyphMetrics& g = table.glyphs[c];
      g.present = 1;
      g.uv = {0.0f, 0.0f, 0.1f, 0.1f};
      g.offset = {0.0f, -48.0f};
      g.size = {32.0f, 64.0f};
      g.advance = 32.0f;
    }
    table.glyphs[32].present = 1;
    table.glyphs[32].advance = 32.0f;
  }
  return t;
}

TEST(FpsCounter, RightEdgeSitsAtTheInsetFromTheWindowsRightSide) {
  const text::GlyphTables glyphs = wide_glyphs();
  std::vector<ui::UiVertex> out;
  append_fps_text(out, 1200, 600, 60, glyphs);  // "FPS: 60": 7 characters, size 12, inset 12
  ASSERT_FALSE(out.empty());
  float max_x = -2.0f;
  for (const ui::UiVertex& v : out) {
    if (v.color[3] == 0.88f && v.color[0] == 0.78f) max_x = std::max(max_x, v.position[0]);
  }
  // 7 x 32 atlas pixels at 12 / 64 is 42 pixels; its right edge at 1200 - 12 in device x.
  EXPECT_NEAR((max_x + 1.0f) * 0.5f * 1200.0f, 1188.0f, 0.01f);
}

}  // namespace
}  // namespace kestrove::renderer
