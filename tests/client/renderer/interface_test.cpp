// The interface's vertex budget, its shading runs and the FPS counter's placement, without a GPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(UiShading, EachTextureKindHasTheShadingThatSamplesItsSource) {
  const std::pair<ui::TextureKind, UiShading> cases[] = {
      {ui::TextureKind::Plain, UiShading::Plain},
      {ui::TextureKind::GlyphAtlas, UiShading::Glyph},
      {ui::TextureKind::MenuTitle, UiShading::Picture},
      {ui::TextureKind::ConnectingScreen, UiShading::Picture},
      {ui::TextureKind::ProceduralBackdrop, UiShading::Backdrop},
      {ui::TextureKind::MenuBackground, UiShading::Picture},
      {ui::TextureKind::HudIcons, UiShading::Picture},
      {ui::TextureKind::PlayerPortrait, UiShading::Portrait},
  };
  for (const auto& [kind, shading] : cases) EXPECT_EQ(ui_shading(static_cast<std::uint32_t>(kind)), shading);
  // A kind the fragment program does not know is plain colour, as it always drew.
  EXPECT_EQ(ui_shading(8), UiShading::Plain);
  EXPECT_EQ(ui_shading(0xffffffffu), UiShading::Plain);
}

// Vertices of one triangle per letter: p plain, g glyph, b background, i HUD icons, d backdrop,
// o portrait.
std::vector<ui::UiVertex> triangles(std::string_view kinds, std::size_t extra_vertices = 0) {
  std::vector<ui::UiVertex> out;
  auto kind_of = [](char k) {
    switch (k) {
      case 'g': return ui::TextureKind::GlyphAtlas;
      case 'b': return ui::TextureKind::MenuBackground;
      case 'i': return ui::TextureKind::HudIcons;
      case 'd': return ui::TextureKind::ProceduralBackdrop;
      case 'o': return ui::TextureKind::PlayerPortrait;
      default: return ui::TextureKind::Plain;
    }
  };
  for (char k : kinds) {
    for (int v = 0; v < 3; ++v) out.push_back(ui::UiVertex{{0, 0}, {1, 1, 1, 1}, {0, 0}, static_cast<std::uint32_t>(kind_of(k))});
  }
  for (std::size_t i = 0; i < extra_vertices; ++i) out.push_back(out.empty() ? ui::UiVertex{} : out.back());
  return out;
}

std::vector<UiShadingRun> runs_of(const std::vector<ui::UiVertex>& vertices) {
  std::vector<UiShadingRun> out;
  for_each_shading_run(vertices, [&](const UiShadingRun& run) { out.push_back(run); });
  return out;
}

TEST(UiShadingRuns, ConsecutiveTrianglesOfOneShadingDrawTogetherInOrder) {
  using S = UiShading;
  struct Case {
    std::string_view kinds;
    std::size_t extra;
    std::vector<UiShadingRun> want;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"p", 0, {{S::Plain, 0, 3}}},
      // Background, then a plain panel, then glyph text and a title over it: order is kept, so
      // blending sees the same sequence as one list.
      {"bbppgggbp", 0,
       {{S::Picture, 0, 6}, {S::Plain, 6, 6}, {S::Glyph, 12, 9}, {S::Picture, 21, 3}, {S::Plain, 24, 3}}},
      // Different pictures share one shading, and so one run; text has its own.
      {"bib", 0, {{S::Picture, 0, 9}}},
      {"gbg", 0, {{S::Glyph, 0, 3}, {S::Picture, 3, 3}, {S::Glyph, 6, 3}}},
      {"dppoo", 0, {{S::Backdrop, 0, 3}, {S::Plain, 3, 6}, {S::Portrait, 9, 6}}},
      // Vertices after the last whole triangle stay with the last run and draw nothing.
      {"pg", 2, {{S::Plain, 0, 3}, {S::Glyph, 3, 5}}},
      {"", 2, {{S::Plain, 0, 2}}},
  };
  for (const Case& c : cases) {
    const std::vector<ui::UiVertex> vertices = triangles(c.kinds, c.extra);
    const std::vector<UiShadingRun> got = runs_of(vertices);
    EXPECT_EQ(got, c.want) << c.kinds << " + " << c.extra;
    std::uint32_t covered = 0;
    for (const UiShadingRun& run : got) {
      EXPECT_EQ(run.first, covered) << c.kinds;
      covered += run.count;
    }
    EXPECT_EQ(covered, vertices.size()) << c.kinds;
  }
}

TEST(UiShadingRuns, ATrianglesShadingIsItsFirstVertexs) {
  // The flat texture kind comes from the provoking (first) vertex, so a triangle whose other
  // vertices carry another kind still draws with its first vertex's shading.
  std::vector<ui::UiVertex> vertices = triangles("pg");
  vertices[1].texture_kind = static_cast<std::uint32_t>(ui::TextureKind::GlyphAtlas);
  vertices[4].texture_kind = static_cast<std::uint32_t>(ui::TextureKind::Plain);
  EXPECT_EQ(runs_of(vertices),
            (std::vector<UiShadingRun>{{UiShading::Plain, 0, 3}, {UiShading::Glyph, 3, 3}}));
}

TEST(KeptBackdrop, HoldsTheWholeWindowQuadAndTheQuadsOfItsShadingAfterIt) {
  constexpr std::uint32_t w = 320, h = 240;
  using K = ui::TextureKind;
  struct Quad {
    float x, y, width, height;
    K kind;
  };
  const Quad window{0, 0, w, h, K::MenuBackground};
  const Quad title{40, 10, 240, 120, K::MenuTitle};
  const Quad panel{100, 130, 120, 80, K::Plain};
  struct Case {
    const char* name;
    std::vector<Quad> quads;
    std::size_t extra;  // loose vertices appended after the quads
    std::size_t want;
  };
  const std::vector<Quad> many_pictures(12, window);
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"a partial quad", {}, 5, 0},
      {"the background alone", {window}, 0, 6},
      {"background, title picture, plain panel", {window, title, panel}, 0, 12},
      {"a panel first", {panel, window}, 0, 0},
      {"a quad one pixel short of the right edge", {{0, 0, w - 1, h, K::MenuBackground}}, 0, 0},
      {"the procedural backdrop, then a picture", {{0, 0, w, h, K::ProceduralBackdrop}, title}, 0, 6},
      {"the connecting picture and a loose vertex", {{0, 0, w, h, K::ConnectingScreen}}, 1, 6},
      {"more pictures than it holds", many_pictures, 0, kKeptBackdropMaxVertices},
  };
  for (const Case& c : cases) {
    std::vector<ui::UiVertex> vertices;
    for (const Quad& q : c.quads) {
      ui::append_quad(vertices, w, h, q.x, q.y, q.width, q.height, ui::kWhite, static_cast<std::uint32_t>(q.kind),
                      ui::kFullUv);
    }
    for (std::size_t i = 0; i < c.extra; ++i) vertices.push_back(ui::UiVertex{{1.0f, 1.0f}, {}, {}, 0});
    EXPECT_EQ(kept_backdrop_length(vertices), c.want) << c.name;
    EXPECT_EQ(starts_with_whole_target_quad(vertices), c.want > 0) << c.name;
  }
  // Six vertices on only two of the corners cover no area.
  std::vector<ui::UiVertex> sliver;
  ui::append_quad(sliver, w, h, 0, 0, w, h, ui::kWhite, static_cast<std::uint32_t>(K::MenuBackground), ui::kFullUv);
  for (ui::UiVertex& v : sliver) v.position[1] = -1.0f;
  EXPECT_EQ(kept_backdrop_length(sliver), 0u);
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
  // 7 x 32 atlas pixels at 12 / 64 is 42 pixels; its right edge at 1200 - 12 in device x, the
  // last glyph's quad reaching its margin past it.
  const text::GlyphMetrics& g = glyphs[0].glyphs['F'];
  const float margin = (ui::glyph_quad(g, 0.0f, 0.0f, 12.0f / 64.0f).w - g.size[0] * 12.0f / 64.0f) / 2.0f;
  EXPECT_NEAR((max_x + 1.0f) * 0.5f * 1200.0f - margin, 1188.0f, 0.01f);
}

}  // namespace
}  // namespace kestrove::renderer

namespace kestrove::renderer {
namespace {

TEST(InterfaceAtlas, PicturesKeepTheirSizesApartWithTheirGutters) {
  // The glyph atlas, the menu title, the connecting screen, the background and the icons.
  const std::array<PictureSize, kUiPictureCount> sizes{
      PictureSize{1280, 1280}, {775, 360}, {1920, 1080}, {1920, 1080}, {256, 256}};
  const InterfaceAtlasLayout layout = pack_interface_atlas(sizes);
  constexpr std::uint32_t g = kAtlasGutter;
  for (std::size_t i = 0; i < kUiPictureCount; ++i) {
    const PictureRect& a = layout.rects[i];
    EXPECT_EQ(a.width, sizes[i][0]);
    EXPECT_EQ(a.height, sizes[i][1]);
    EXPECT_GE(a.x, g);
    EXPECT_GE(a.y, g);
    EXPECT_LE(a.x + a.width + g, layout.width);
    EXPECT_LE(a.y + a.height + g, layout.height);
    for (std::size_t j = i + 1; j < kUiPictureCount; ++j) {
      const PictureRect& b = layout.rects[j];
      const bool apart = a.x + a.width + 2 * g <= b.x || b.x + b.width + 2 * g <= a.x ||
                         a.y + a.height + 2 * g <= b.y || b.y + b.height + 2 * g <= a.y;
      EXPECT_TRUE(apart) << i << " and " << j;
    }
  }
  // No more than a third wasted.
  std::uint64_t used = 0;
  for (const PictureSize& s : sizes) used += std::uint64_t{s[0] + 2 * g} * (s[1] + 2 * g);
  EXPECT_LT(std::uint64_t{layout.width} * layout.height, used * 3 / 2);
}

TEST(InterfaceAtlas, GuttersRepeatEachPicturesEdgeAndConstantsLocateIt) {
  // Five 2 x 1 pictures, each a pixel pair of its own colours.
  std::array<std::vector<std::uint8_t>, kUiPictureCount> pixels;
  std::array<PictureSize, kUiPictureCount> sizes{};
  for (std::size_t i = 0; i < kUiPictureCount; ++i) {
    const auto v = static_cast<std::uint8_t>(10 * i);
    pixels[i] = {v, 1, 1, 255, v, 2, 2, 255};
    sizes[i] = {2, 1};
  }
  const InterfaceAtlasLayout layout = pack_interface_atlas(sizes);
  const std::vector<std::uint8_t> atlas =
      compose_interface_atlas(layout, {pixels[0], pixels[1], pixels[2], pixels[3], pixels[4]});
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &atlas[(std::size_t{y} * layout.width + x) * 4]; };
  const auto constants = atlas_constants(layout);
  for (std::size_t i = 0; i < kUiPictureCount; ++i) {
    const PictureRect& r = layout.rects[i];
    // Left gutter = the left pixel, right gutter = the right pixel, above and below alike.
    EXPECT_EQ(at(r.x - 2, r.y)[1], 1);
    EXPECT_EQ(at(r.x - 1, r.y - 2)[1], 1);
    EXPECT_EQ(at(r.x + 3, r.y + 2)[1], 2);
    EXPECT_EQ(at(r.x + 1, r.y)[0], 10 * i);
    EXPECT_FLOAT_EQ(constants[4 * i + 0] * static_cast<float>(layout.width), static_cast<float>(r.x));
    EXPECT_FLOAT_EQ(constants[4 * i + 3] * static_cast<float>(layout.height), 1.0f);
  }
}

}  // namespace
}  // namespace kestrove::renderer
