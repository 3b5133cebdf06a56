/*
 * Checks the drawing primitives of the interface by looking at the vertices they append. Shapes
 * and text come out as triangles in device coordinates; the helpers turn these back into pixels,
 * group them by six into quads, and match texture rectangles to glyphs, so that expectations can
 * be written in pixels and characters. Text is drawn in two passes, all shadow quads first and
 * then all glyph quads, so the tests look for the glyphs in the second half of the list. The tests
 * go from single vertices up to the canvas, and end with the palette.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "client/hud/canvas.hpp"
#include "client/hud/palette.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_atlas.hpp"
#include "client/text/text_metrics.hpp"
#include "hud_test_support.hpp"

namespace kestrove::ui {
namespace {

using hud::HudRect;
using text::FontWeight;

const text::GlyphTables kGlyphs = testing::fixture_glyphs();
constexpr std::uint32_t kW = 800;
constexpr std::uint32_t kH = 600;
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kShadow{0, 0, 0, 0.5f};

// A vertex's position back in target pixels.
Point pixel(const UiVertex& v, std::uint32_t w = kW, std::uint32_t h = kH) {
  // The inverse of vertex(): with a width of 800, -1 becomes 0 and 0 becomes 400. The size has to
  // be the one the vertices were made with, so callers that leave it out must have drawn at kW by
  // kH.
  return {(v.position[0] + 1.0f) / 2.0f * static_cast<float>(w), (v.position[1] + 1.0f) / 2.0f * static_cast<float>(h)};
}

TEST(UiVertex, PixelsBecomeDeviceCoordinates) {
  struct Case {
    Point p;
    std::uint32_t w, h;
    Point ndc;
  };
  // Both axes keep their direction, with y growing downwards: 150 of 600 gives 2 * 0.25 - 1 =
  // -0.5. Counting a size of 0 as 1 avoids a division by zero, and 0.5 of 1 lands in the middle.
  const Case cases[] = {{{0, 0}, 800, 600, {-1, -1}},
                        {{800, 600}, 800, 600, {1, 1}},
                        {{400, 150}, 800, 600, {0, -0.5f}},
                        {{0.5f, 0}, 0, 600, {0, -1}},  // a width of 0 counts as 1
                        {{0, 0.5f}, 800, 0, {-1, 0}}};
  for (const Case& c : cases) {
    const UiVertex v = vertex(c.p, c.w, c.h, kRed, {0.25f, 0.75f}, 5);
    EXPECT_FLOAT_EQ(v.position[0], c.ndc[0]);
    EXPECT_FLOAT_EQ(v.position[1], c.ndc[1]);
    EXPECT_EQ(v.color, kRed);
    EXPECT_EQ(v.texture_coordinates, (std::array<float, 2>{0.25f, 0.75f}));
    EXPECT_EQ(v.texture_kind, 5u);
  }
}

TEST(UiVertex, QuadIsTwoTrianglesWithMatchingTextureCorners) {
  std::vector<UiVertex> out;
  append_quad(out, kW, kH, 100, 200, 50, 20, kRed, 2, {0.1f, 0.2f, 0.3f, 0.4f});
  ASSERT_EQ(out.size(), 6u);
  // The order is top left, top right, bottom right, then top left, bottom right, bottom left. The
  // quads() helper depends on vertices 0 and 2 being opposite corners.
  const Point corners[6] = {{100, 200}, {150, 200}, {150, 220}, {100, 200}, {150, 220}, {100, 220}};
  const std::array<float, 2> uvs[6] = {{0.1f, 0.2f}, {0.3f, 0.2f}, {0.3f, 0.4f}, {0.1f, 0.2f}, {0.3f, 0.4f}, {0.1f, 0.4f}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(pixel(out[i])[0], corners[i][0], 1e-3f) << i;
    EXPECT_NEAR(pixel(out[i])[1], corners[i][1], 1e-3f) << i;
    EXPECT_EQ(out[i].texture_coordinates, uvs[i]) << i;
    EXPECT_EQ(out[i].texture_kind, 2u);
  }
  // Neither a negative width nor a zero height drops the quad, unlike the rounded rectangle, which
  // adds nothing for an empty size.
  append_quad(out, kW, kH, 0, 0, -5, 0, kRed, 0, kNoUv);  // degenerate quads are kept
  EXPECT_EQ(out.size(), 12u);
}

TEST(UiVertex, RoundedRectangleRadiusRules) {
  struct Case {
    float w, h, radius;
    std::size_t vertices;
  };
  // A rounded shape takes 20 triangles, 60 vertices, whether the radius is 3 or limited to 5. A
  // radius of 0.4 is too small to round and gives a plain quad of 6, while a side of zero or less
  // gives nothing.
  const Case cases[] = {{10, 10, 100, 60}, {10, 10, 0.4f, 6}, {0, 10, 4, 0}, {10, -1, 4, 0}, {100, 10, 3, 60}};
  for (const Case& c : cases) {
    std::vector<UiVertex> out;
    append_rounded_rect(out, kW, kH, 20, 30, c.w, c.h, c.radius, kRed);
    EXPECT_EQ(out.size(), c.vertices) << c.w << "x" << c.h << " r " << c.radius;
  }
  // 10 x 10 with radius 100 uses radius 5: a 20-gon on the circle around the centre.
  std::vector<UiVertex> out;
  append_rounded_rect(out, kW, kH, 20, 30, 10, 10, 100, kRed);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Point p = pixel(out[i]);
    // The centre is (20 + 5, 30 + 5). With the radius limited to half of both sides the corner
    // arcs meet, so the whole rim lies on one circle.
    const float d = std::hypot(p[0] - 25.0f, p[1] - 35.0f);
    if (i % 3 == 0) {
      EXPECT_NEAR(d, 0.0f, 1e-3f);  // every triangle starts at the centre
    } else {
      EXPECT_NEAR(d, 5.0f, 1e-3f);
    }
    EXPECT_EQ(out[i].texture_kind, 0u);
    EXPECT_EQ(out[i].texture_coordinates, (std::array<float, 2>{0, 0}));
  }
  // The fan closes: the last triangle ends where the first began.
  EXPECT_EQ(out[59].position, out[1].position);
}

TEST(UiVertex, CoverCropTable) {
  struct Case {
    std::uint32_t iw, ih, tw, th;
    UvRect expected;
  };
  // The image fills the target and the excess is cut equally from both sides. For 1920 x 1080 in a
  // square, 1080 / 1920 = 0.5625 of the width stays visible, so (1 - 0.5625) / 2 = 0.21875 goes at
  // each side. Equal proportions, as with 1600 x 900 in 1920 x 1080, lose nothing.
  const Case cases[] = {{1920, 1080, 1000, 1000, {0.21875f, 0, 0.78125f, 1}},
                        {1000, 2000, 1000, 1000, {0, 0.25f, 1, 0.75f}},
                        {1600, 900, 1920, 1080, {0, 0, 1, 1}},
                        {0, 0, 1000, 500, {0, 0.25f, 1, 0.75f}}};  // sizes count as at least 1
  for (const Case& c : cases) {
    const UvRect uv = cover_uv(c.iw, c.ih, c.tw, c.th);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(uv[i], c.expected[i], 1e-6f) << c.iw << "x" << c.ih << " [" << i << "]";
  }
}

// Six vertices read back as one rectangle in target pixels. The colour is taken from the first
// vertex alone.
struct Quad {
  Point top_left;
  Point size;
  Color color;
  std::array<float, 2> uv;
  std::array<float, 2> uv_far;  // of the bottom-right corner
};
std::vector<Quad> quads(const std::vector<UiVertex>& v) {
  std::vector<Quad> out;
  // Makes sense only for lists of plain quads. Circles and rounded corners are fans of triangles,
  // and six of their vertices do not form a rectangle; leftover vertices short of six are ignored.
  for (std::size_t i = 0; i + 6 <= v.size(); i += 6) {
    const Point tl = pixel(v[i]);
    const Point br = pixel(v[i + 2]);
    out.push_back({tl, {br[0] - tl[0], br[1] - tl[1]}, v[i].color, v[i].texture_coordinates, v[i + 2].texture_coordinates});
  }
  return out;
}

// Whether a quad's texture rectangle is the glyph's (grown by the quad's margin about its centre).
bool shows(const Quad& q, const text::GlyphMetrics& g) {
  // The sum of two opposite edges is twice the centre. The margin moves both edges apart by the
  // same amount, so the centre still identifies the glyph where the edges themselves would not
  // match.
  return std::abs(q.uv[0] + q.uv_far[0] - g.uv[0] - g.uv[2]) < 1e-5f &&
         std::abs(q.uv[1] + q.uv_far[1] - g.uv[1] - g.uv[3]) < 1e-5f;
}

TEST(TextWithShadow, ShadowQuadsPrecedeGlyphQuadsOffsetByTheRoundedSize) {
  const text::GlyphTable& t = kGlyphs[0];
  struct Case {
    float size, offset;
  };
  // The offset is 0.035 of the size, rounded, and at least one pixel: size 10 gives 0.35 and still
  // moves by 1, size 100 gives 3.5 and moves by 4.
  for (const Case c : {Case{20, 1}, Case{43, 2}, Case{10, 1}, Case{100, 4}}) {  // round(0.7), round(1.505)
    std::vector<UiVertex> out;
    append_text_with_shadow(out, kW, kH, "ab", 400, 300, c.size, 1000, kRed, kShadow, 1.0f, 0.0f, t);
    // Two characters in two passes with six vertices each. Quads 0 and 1 are the shadows, 2 and 3
    // the glyphs, so vertex 12 is the first one of the glyph pass.
    ASSERT_EQ(out.size(), 24u);
    const auto q = quads(out);
    EXPECT_EQ(q[0].color, kShadow);
    EXPECT_EQ(q[1].color, kShadow);
    EXPECT_EQ(q[2].color, kRed);
    EXPECT_NEAR(q[0].top_left[0] - q[2].top_left[0], c.offset, 1e-3f) << c.size;
    EXPECT_NEAR(q[0].top_left[1] - q[2].top_left[1], c.offset, 1e-3f) << c.size;
    EXPECT_TRUE(shows(q[2], t.glyphs['a']));
    EXPECT_TRUE(shows(q[3], t.glyphs['b']));
    EXPECT_EQ(out[12].texture_kind, 1u);
  }
}

// A glyph's quad: its bitmap grown by a pixel on every side (less where that would reach past the
// cell's transparent border), the texture rectangle grown alike.
TEST(GlyphQuad, GrowsByTheMarginAndKeepsTheTextureScale) {
  const text::GlyphMetrics& g = kGlyphs[0].glyphs['H'];
  struct Case {
    float x, scale, margin;
  };
  // The position is not snapped to whole pixels: 10.3 and 10.6 keep their fractions. At scale 0.1
  // the margin stops at 0.6 pixels, which is six atlas pixels; at 0.25 the same six would be 1.5,
  // so the full pixel applies.
  for (const Case c : {Case{10.3f, 0.25f, 1.0f}, Case{10.6f, 0.25f, 1.0f}, Case{7.5f, 2.0f, 1.0f}, Case{3.2f, 0.1f, 0.6f}}) {
    const GlyphQuad q = glyph_quad(g, c.x, 20.4f, c.scale);
    EXPECT_NEAR(q.x, c.x - c.margin, 1e-5f) << c.x << " at " << c.scale;
    EXPECT_NEAR(q.y, 20.4f - c.margin, 1e-5f) << c.scale;
    EXPECT_NEAR(q.w, g.size[0] * c.scale + 2 * c.margin, 1e-4f) << c.scale;
    EXPECT_NEAR(q.h, g.size[1] * c.scale + 2 * c.margin, 1e-4f) << c.scale;
    // The texture rectangle keeps the glyph's centre and its atlas pixels per target pixel.
    EXPECT_NEAR(q.uv[0] + q.uv[2], g.uv[0] + g.uv[2], 1e-6f);
    // Texture distance per target pixel has to equal that of the bare glyph. If the quad grew
    // without its texture rectangle, the glyph would be drawn stretched.
    EXPECT_NEAR((q.uv[2] - q.uv[0]) / q.w, (g.uv[2] - g.uv[0]) / (g.size[0] * c.scale), 1e-6f);
    EXPECT_NEAR((q.uv[3] - q.uv[1]) / q.h, (g.uv[3] - g.uv[1]) / (g.size[1] * c.scale), 1e-6f);
  }
}

TEST(TextWithShadow, TextIsCentredOnItsPointAndItsLineBox) {
  const text::GlyphTable& t = kGlyphs[0];
  std::vector<UiVertex> out;
  append_text_with_shadow(out, kW, kH, "a", 400, 300, 32, 1000, kRed, kShadow, 0.5f, 0.0f, t);
  const auto q = quads(out);
  // Glyphs are measured at size 64, so size 32 means a scale of one half.
  const float scale = 0.5f;
  const float left = 400 - t.glyphs['a'].advance * scale / 2;
  // The baseline on the pixel grid.
  const float baseline = std::round(300 + (t.ascent + t.descent) / 2 * scale);
  // The expected quad is built with the same function that adds the margin, so this test covers
  // the placement and leaves the margin to the one above.
  const GlyphQuad expected =
      glyph_quad(t.glyphs['a'], left + t.glyphs['a'].offset[0] * scale, baseline + t.glyphs['a'].offset[1] * scale, scale);
  EXPECT_NEAR(q[1].top_left[0], expected.x, 1e-3f);
  EXPECT_NEAR(q[1].top_left[1], expected.y, 1e-3f);
  EXPECT_NEAR(q[1].size[0], expected.w, 1e-3f);
  EXPECT_EQ(q[1].color, (Color{0.5f, 0, 0, 1}));  // brightness scales RGB, not alpha
}

TEST(TextWithShadow, SkippedCharactersTakeNoRoomAndSpacingFollowsEachGlyphButTheLast) {
  const text::GlyphTable& t = kGlyphs[0];
  // Returns the number of quads and the distance between the left edges of the first two glyphs,
  // which start at the middle of the list. The text must draw at least two glyphs, otherwise the
  // second index lies past the end; single characters are therefore tested without this helper.
  const auto second_left = [&](const std::string& s, float spacing) {
    std::vector<UiVertex> out;
    append_text_with_shadow(out, kW, kH, s, 400, 300, 64, 10000, kRed, kShadow, 1, spacing, t);
    const auto q = quads(out);
    return std::pair(q.size(), q[q.size() / 2 + 1].top_left[0] - q[q.size() / 2].top_left[0]);
  };
  // Size 64 draws at scale 1, so atlas numbers apply as they are. Both quads grow by the same
  // margin, which cancels out in the distance.
  const float gap = t.glyphs['a'].advance + t.glyphs['b'].offset[0] - t.glyphs['a'].offset[0];
  for (const std::string s : {"ab", "a\tb"}) {  // a control character is skipped
    const auto [count, distance] = second_left(s, 0);
    EXPECT_EQ(count, 4u) << s;
    EXPECT_NEAR(distance, gap, 1e-3f) << s;
  }
  // Two glyphs have one gap between them, so the spacing of 6 counts once.
  EXPECT_NEAR(second_left("ab", 6).second, gap + 6, 1e-3f);
  // Outside ASCII a character draws: the ellipsis as itself, anything else as the missing box.
  EXPECT_EQ(second_left("a\u00e9", 0).first, 4u);
  std::vector<UiVertex> out;
  append_text_with_shadow(out, kW, kH, "\u2026", 400, 300, 64, 1000, kRed, kShadow, 1, 0, t);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_TRUE(shows(quads(out)[1], t.ellipsis));
  out.clear();
  append_text_with_shadow(out, kW, kH, " \n ", 400, 300, 64, 1000, kRed, kShadow, 1, 0, t);
  EXPECT_TRUE(out.empty());  // spaces advance but draw nothing
}

TEST(TextWithShadow, ShrinksToTheMaximumWidth) {
  const text::GlyphTable& t = kGlyphs[0];
  std::vector<UiVertex> out;
  append_text_with_shadow(out, kW, kH, "Settings", 400, 300, 64, 50, kRed, kShadow, 1, 0, t);
  const auto q = quads(out);
  const float natural = text::advance_sum("Settings", t).sum;
  // The text has eight characters, so quad 8 is the "S" after eight shadows. The scale of 1
  // shrinks to 50 / natural, and since the width alone is compared, the glyph may sit at (0, 0).
  EXPECT_NEAR(q[8].size[0], glyph_quad(t.glyphs['S'], 0, 0, 50 / natural).w, 1e-3f);
}

TEST(Canvas, CircleSegmentsFollowTheRadius) {
  struct Case {
    float radius;
    std::uint32_t segments;
  };
  // The count is 0.4 of the radius, cut to a whole number and kept from 10 to 48: 27.4 gives 10.96
  // and so 10, 27.5 gives 11. A negative radius and NaN fall back to the minimum.
  const Case cases[] = {{10, 10}, {100, 40}, {1000, 48}, {-5, 10}, {std::nanf(""), 10}, {27.4f, 10}, {27.5f, 11}};
  for (const Case& c : cases) EXPECT_EQ(Canvas::circle_segments(c.radius), c.segments) << c.radius;
  Canvas canvas({}, kGlyphs, kW, kH);
  canvas.circle({100, 100}, 100, kRed);
  EXPECT_EQ(canvas.vertices().size(), 120u);
  // The outer radius sets the count, 30 * 0.4 = 12; the inner one would give 8, raised to 10. That
  // makes 12 * 2 * 3 = 72 vertices.
  canvas.annulus({100, 100}, 30, 20, kRed);  // 12 segments of two triangles
  EXPECT_EQ(canvas.vertices().size(), 120u + 72u);
  // Four segments need five points, because the last repeats the first and closes the outline.
  const auto points = Canvas::circle_points({10, 20}, 5, 4);
  ASSERT_EQ(points.size(), 5u);
  EXPECT_NEAR(points[1][0], 10.0f, 1e-5f);
  EXPECT_NEAR(points[1][1], 25.0f, 1e-5f);  // angles run clockwise on screen
  EXPECT_NEAR(points[4][0], points[0][0], 1e-5f);
}

TEST(Canvas, RingIsFourBarsAndVanishesWithoutThickness) {
  Canvas canvas({}, kGlyphs, kW, kH);
  canvas.ring({10, 20, 100, 50}, 4, kRed);
  const auto q = quads(canvas.vertices());
  ASSERT_EQ(q.size(), 4u);
  // The order is top, bottom, left, right. The far bars start one thickness inside the edge: 20 +
  // 50 - 4 = 66 and 10 + 100 - 4 = 106. The side bars run the full height, so each corner is
  // covered by two bars.
  const HudRect bars[4] = {{10, 20, 100, 4}, {10, 66, 100, 4}, {10, 20, 4, 50}, {106, 20, 4, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(q[i].top_left[0], bars[i].x, 1e-3f) << i;
    EXPECT_NEAR(q[i].top_left[1], bars[i].y, 1e-3f) << i;
    EXPECT_NEAR(q[i].size[0], bars[i].width, 1e-3f) << i;
    EXPECT_NEAR(q[i].size[1], bars[i].height, 1e-3f) << i;
  }
  canvas.ring({0, 0, 10, 10}, 0, kRed);
  canvas.ring({0, 0, 10, 10}, -2, kRed);
  // Still the 24 vertices of the first ring: a thickness of zero or less adds nothing.
  EXPECT_EQ(canvas.vertices().size(), 24u);
  canvas.ring({0, 0, 10, 4}, 30, kRed);  // thickness limited to half the height: 2
  EXPECT_NEAR(quads(canvas.vertices())[4].size[1], 2.0f, 1e-3f);
}

TEST(Canvas, FramedDrawsTheInsideInsetByTheBorder) {
  Canvas canvas({}, kGlyphs, kW, kH);
  // A radius of 0 keeps both shapes plain quads that quads() can read. The outer one has the
  // border colour at full size, and the inner one loses 3 on each side: 40 - 6 = 34 and 20 - 6 =
  // 14.
  canvas.framed({10, 10, 40, 20}, 0, 3, kRed, kShadow);
  const auto q = quads(canvas.vertices());
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].color, kRed);
  EXPECT_NEAR(q[1].top_left[0], 13, 1e-3f);
  EXPECT_NEAR(q[1].size[0], 34, 1e-3f);
  EXPECT_NEAR(q[1].size[1], 14, 1e-3f);
  canvas.framed({0, 0, 10, 4}, 0, 5, kRed, kShadow);  // border over half the height: no inside left
  // 12 vertices from the first frame and 6 from the outer shape of the second. The inside would be
  // 4 - 10 = -6 high, so it is left out.
  EXPECT_EQ(canvas.vertices().size(), 18u);
}

TEST(Canvas, IconPicksItsCellOfTheFourByFourAtlas) {
  Canvas canvas({}, kGlyphs, kW, kH);
  canvas.icon({0, 0, 10, 10}, 6, kRed);
  const auto& v = canvas.vertices();
  // Icon 6 sits in column 6 % 4 = 2 and row 6 / 4 = 1, and a cell is a quarter of the atlas wide,
  // so it spans 0.5 to 0.75 across and 0.25 to 0.5 down.
  EXPECT_EQ(v[0].texture_coordinates, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(v[2].texture_coordinates, (std::array<float, 2>{0.75f, 0.5f}));
  EXPECT_EQ(v[0].texture_kind, 6u);
}

// The characters a vertex list draws, read back from their texture rectangles.
std::string drawn_text(const std::vector<UiVertex>& v, const text::GlyphTable& t) {
  std::string out;
  const auto q = quads(v);
  // Starting at the middle skips the shadow pass, which would give each character twice. Spaces
  // have no quad and cannot be read back, so "Sign In" comes out as "SignIn".
  for (std::size_t i = q.size() / 2; i < q.size(); ++i) {
    for (int c = 33; c < 128; ++c) {
      if (shows(q[i], t.glyphs[c])) out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(Canvas, ColoredTextShortensWithDotsWithoutTrailingSpace) {
  const text::GlyphTable& t = kGlyphs[0];
  const auto width = [&](std::string_view s) { return hud_render::scaled_width(s, 32, t); };
  struct Case {
    std::string text;
    float room;
    std::string drawn;
  };
  // The room is derived from the measured widths, so the cases sit right at the limit: an exact
  // fit is drawn whole, and 0.01 less forces the dots. When the dots do not fit either, nothing is
  // drawn at all.
  const Case cases[] = {
      {"Sign In", width("Sign In"), "SignIn"},             // fits exactly (spaces draw nothing)
      {"Sign In", width("Sign In") - 0.01f, "Sign..."},    // "Sign I..." is too wide; no space before the dots
      {"Sign In", width("Si..."), "Si..."},
      {"Sign In", width("...") - 0.01f, ""},               // not even the dots fit
      {"", 100, ""},
  };
  for (const Case& c : cases) {
    Canvas canvas({}, kGlyphs, kW, kH);
    canvas.colored_text({0, 0, c.room, 40}, c.text, 32, FontWeight::Regular, kRed, hud::TextAlign::Left);
    EXPECT_EQ(drawn_text(canvas.vertices(), t), c.drawn) << c.text << " in " << c.room;
  }
}

TEST(Canvas, ColoredTextAlignsWithinTheRectangle) {
  const text::GlyphTable& t = kGlyphs[0];
  const float w = hud_render::scaled_width("ab", 32, t);
  struct Case {
    hud::TextAlign align;
    float left;
  };
  // The rectangle runs from 100 to 300, so text aligned right starts at 300 - w and centred text
  // has half of the spare 200 - w before it.
  const Case cases[] = {{hud::TextAlign::Left, 100},
                        {hud::TextAlign::Center, 100 + (200 - w) / 2},
                        {hud::TextAlign::Right, 300 - w},
                        {static_cast<hud::TextAlign>(7), 300 - w}};  // any other value aligns right
  for (const Case& c : cases) {
    Canvas canvas({}, kGlyphs, kW, kH);
    canvas.colored_text({100, 50, 200, 40}, "ab", 32, FontWeight::Regular, kRed, c.align);
    const auto q = quads(canvas.vertices());
    ASSERT_EQ(q.size(), 4u);
    // Quad 2 is the "a" after two shadows. Its bearing is scaled by 32 / 64 = 0.5, and y can be 0
    // because x alone is compared.
    EXPECT_NEAR(q[2].top_left[0], glyph_quad(t.glyphs['a'], c.left + t.glyphs['a'].offset[0] * 0.5f, 0, 0.5f).x, 1e-3f);
    EXPECT_EQ(q[0].color, canvas.palette()[kTextShadowColor]);
  }
}

TEST(Canvas, TextStylesPickColourAndWeight) {
  struct Case {
    hud::TextStyle style;
    std::size_t color;
    FontWeight weight;
  };
  // The numbers are palette indexes. Emphasis and Accent share colour 29 and differ in weight
  // alone, so the colour check could not tell them apart.
  const Case cases[] = {{hud::TextStyle::Heading, 26, FontWeight::Bold},   {hud::TextStyle::Body, 25, FontWeight::Regular},
                        {hud::TextStyle::Muted, 27, FontWeight::Regular},  {hud::TextStyle::Emphasis, 29, FontWeight::Bold},
                        {hud::TextStyle::Accent, 29, FontWeight::Regular}, {hud::TextStyle::Info, 30, FontWeight::Regular},
                        {hud::TextStyle::Positive, 31, FontWeight::Regular}};
  for (const Case& c : cases) {
    Canvas canvas({}, kGlyphs, kW, kH);
    canvas.text({0, 0, 500, 40}, "a", 32, c.style, hud::TextAlign::Left);
    const auto q = quads(canvas.vertices());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].color, canvas.palette()[c.color]) << static_cast<int>(c.style);
    // The weight is recognised by which table's "a" the quad shows, after the shadow in quad 0.
    const auto& glyph = text::table_for(kGlyphs, c.weight).glyphs['a'];
    EXPECT_TRUE(shows(q[1], glyph)) << static_cast<int>(c.style);
  }
}

TEST(Canvas, FitTextTailKeepsTheEndThatFits) {
  Canvas canvas({}, kGlyphs, kW, kH);
  // The room is exactly the width of "yz", so a tail that fills it completely still counts as
  // fitting.
  const float two = canvas.measure("yz", 32, FontWeight::Regular);
  EXPECT_EQ(canvas.fit_text_tail("wxyz", 32, two, FontWeight::Regular), "yz");
  EXPECT_EQ(canvas.fit_text_tail("wxyz", 32, 1000, FontWeight::Regular), "wxyz");
  EXPECT_EQ(canvas.fit_text_tail("wxyz", 32, 0, FontWeight::Regular), "");
  // The accented letter takes two bytes, and the cut has to drop both of them.
  EXPECT_EQ(canvas.fit_text_tail("\u00e9z", 32, canvas.measure("z", 32, FontWeight::Regular), FontWeight::Regular), "z");
}

// With the bundled fonts' advances, which are not whole pixels, the tail of a long text is the
// longest one that fits as drawing measures it: it fits, and one character more does not. The
// text mixes letters, spaces, non-ASCII letters, control characters (no advance) and bytes that
// are not UTF-8.
TEST(Canvas, FitTextTailOfALongTextIsTheLongestTailThatFits) {
  const auto atlas = text::create_glyph_atlas_from(std::string(KESTROVE_SOURCE_DIR) + "/" + text::kRegularFontPath,
                                                   std::string(KESTROVE_SOURCE_DIR) + "/" + text::kBoldFontPath);
  ASSERT_TRUE(atlas) << atlas.error().chain();
  const std::string pieces[] = {"Wander ", "the mistwood ", "\u00e9t\u00e9 ", "\x01\x02", "\x80", "lii ", "MMW"};
  std::string long_text;
  for (std::size_t i = 0; long_text.size() < 20000; ++i) long_text += pieces[(i * 7 + i / 3) % std::size(pieces)];
  for (const FontWeight weight : {FontWeight::Regular, FontWeight::Bold}) {
    Canvas canvas({}, atlas->glyphs, kW, kH);
    // Built with the same decoder the text code uses, so a stray byte counts as a character of its
    // own. The end is included because an empty tail starts there.
    std::vector<std::size_t> starts;  // every character's first byte, and the end
    for (std::size_t pos = 0; pos < long_text.size();) {
      starts.push_back(pos);
      text::next_char(long_text, pos);
    }
    starts.push_back(long_text.size());
    for (const float size : {13.0f, 17.6f, 31.0f}) {
      for (float room = 0.0f; room < 2000.0f; room += 97.3f) {
        const std::string_view tail = canvas.fit_text_tail_view(long_text, size, room, weight);
        // The view is expected to be a suffix of the text, so its length alone gives the start;
        // the next check confirms that the bytes agree.
        const std::size_t start = long_text.size() - tail.size();
        ASSERT_EQ(long_text.substr(start), tail);
        const auto at = std::find(starts.begin(), starts.end(), start);
        ASSERT_NE(at, starts.end()) << "the tail starts inside a character";
        EXPECT_LE(canvas.measure(tail, size, weight), room) << size << " " << room;
        // One character more is too wide.
        if (at != starts.begin()) {
          // Characters without an advance matter here: if the tail left out a control character
          // just before it, adding it would not widen the text and this check would fail. When the
          // tail is the whole text there is no earlier character to try.
          EXPECT_GT(canvas.measure(std::string_view(long_text).substr(*(at - 1)), size, weight), room)
              << size << " " << room;
        }
      }
    }
  }
}

TEST(Palette, ColoursAreTheLinearFormOfTheirSrgbValues) {
  // The 8-bit sRGB value and alpha of each palette entry.
  const std::array<std::pair<std::uint32_t, float>, kPaletteColors> srgb{{
      {0x000000, 0.4f},  {0x140C06, 1}, {0x5E3D23, 1}, {0x9A6B40, 1}, {0x2E1C0F, 1}, {0xC4964C, 1}, {0xECC987, 1},
      {0x6B4B20, 1},     {0x1F1610, 0.97f}, {0x1A120C, 0.94f}, {0x120C08, 0.92f}, {0x4A3827, 0.95f}, {0x3A2717, 1},
      {0x3F2B1A, 1},     {0x1C2418, 1}, {0x3AA23A, 1}, {0x2B62C4, 1}, {0x24180E, 1}, {0xF5C842, 1}, {0x6FB0FF, 1},
      {0xF2E27A, 1},     {0xE8913A, 1}, {0x2F5A2A, 1}, {0x8D8A82, 1}, {0x7A5634, 1}, {0xF2EAD8, 1}, {0xF7EFE0, 1},
      {0xB8AA92, 1},     {0x7A6F60, 1}, {0xF2C14E, 1}, {0x74AEF0, 1}, {0x8AD85E, 1}, {0xE8836A, 1}, {0x000000, 0.9f},
      {0xF2EAD6, 1},
  }};
  // The standard sRGB decoding: a straight line for dark values and a power curve above. Byte 10
  // gives 10 / 255 = 0.0392 and is still on the line; byte 11 gives 0.0431 and takes the curve.
  const auto linear = [](std::uint32_t byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const Palette palette;
  for (std::size_t i = 0; i < kPaletteColors; ++i) {
    const auto [hex, alpha] = srgb[i];
    // Red is in the high byte. It needs no mask, since the values have just 24 bits.
    const std::uint32_t bytes[3] = {hex >> 16, (hex >> 8) & 0xFF, hex & 0xFF};
    for (int k = 0; k < 3; ++k) {
      // The tolerance has a fixed and a relative part, so dark channels near zero are not held to
      // an impossibly small difference.
      EXPECT_NEAR(palette[i][k], linear(bytes[k]), 5e-6 + 5e-6 * linear(bytes[k])) << "colour " << i << " channel " << k;
    }
    // Alpha is no light intensity, so it is stored without the conversion.
    EXPECT_FLOAT_EQ(palette[i][3], alpha) << "colour " << i;
  }
}

}  // namespace
}  // namespace kestrove::ui
