// The look of the in-world element kinds and their controls: counts, bounds and chosen colours
// of the vertices each draws.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/hud/element_vertices.hpp"
#include "client/hud/icon_numbers.hpp"
#include "client/hud/minimap.hpp"
#include "client/hud/palette.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud_render {
namespace {

using hud::ActionSlot;
using hud::HudAction;
using hud::HudElement;
using hud::HudRect;
using ui::Color;
using ui::UiVertex;

const text::GlyphTables kHudGlyphs = testing::fixture_glyphs();
const ui::Palette kHudPalette;
constexpr std::uint32_t kW = 900;
constexpr std::uint32_t kH = 900;  // s = 1

// Draws with nothing hovered or pressed unless told otherwise. The list comes back in painting
// order, so v[0] is the bottom layer and v.back() the top one.
std::vector<UiVertex> draw_hud(const std::vector<HudElement>& elements, hud::OptionalAction hovered = std::nullopt,
                           hud::OptionalAction pressed = std::nullopt, std::uint32_t w = kW, std::uint32_t h = kH) {
  return build_element_vertices(elements, {w, h}, w, h, hovered, pressed, kHudGlyphs, {1, 1});
}

// Undoes the mapping to the -1..1 range: on a 900-pixel target, position 0 gives 450. y grows
// downwards here, as -1 maps to the top row, and w and h must be those given to draw_hud or the
// pixels come out wrong.
ui::Point hud_pixel(const UiVertex& v, std::uint32_t w = kW, std::uint32_t h = kH) {
  return {(v.position[0] + 1.0f) / 2.0f * static_cast<float>(w), (v.position[1] + 1.0f) / 2.0f * static_cast<float>(h)};
}

// Colours are compared exactly, so an expected colour has to be computed by the same steps as the
// drawn one; a difference in the last bit counts as a different colour.
bool has_colour(const std::vector<UiVertex>& v, const Color& c) {
  return std::any_of(v.begin(), v.end(), [&](const UiVertex& x) { return x.color == c; });
}

// Keeps the order of drawing, and the tests lean on it: where each triangle has one colour, the
// result still splits into whole triangles, six vertices to a quad.
std::vector<UiVertex> of_colour(const std::vector<UiVertex>& v, const Color& c) {
  std::vector<UiVertex> out;
  for (const UiVertex& x : v) {
    if (x.color == c) out.push_back(x);
  }
  return out;
}

std::vector<UiVertex> of_kind(const std::vector<UiVertex>& v, ui::TextureKind kind) {
  std::vector<UiVertex> out;
  for (const UiVertex& x : v) {
    if (x.texture_kind == static_cast<std::uint32_t>(kind)) out.push_back(x);
  }
  return out;
}

// The area the triangles of a vertex list cover, counting overlaps twice.
float triangle_area(const std::vector<UiVertex>& v) {
  float area = 0.0f;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
    const auto a = hud_pixel(v[i]);
    const auto b = hud_pixel(v[i + 1]);
    const auto c = hud_pixel(v[i + 2]);
    area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0f;
  }
  return area;
}

struct Bounds {
  // The limits start inverted so that the first vertex sets all four. An empty list keeps them,
  // with x0 = 1e9 above x1 = -1e9.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};
Bounds bounds_of(const std::vector<UiVertex>& v) {
  Bounds b;
  for (const UiVertex& x : v) {
    const auto p = hud_pixel(x);
    b.x0 = std::min(b.x0, p[0]);
    b.y0 = std::min(b.y0, p[1]);
    b.x1 = std::max(b.x1, p[0]);
    b.y1 = std::max(b.y1, p[1]);
  }
  return b;
}

// --- the minimap ---

// The disc's polygon as the drawing builds it, and the area of its part inside a rectangle found
// by sampling the rectangle on a fine grid.
float sampled_area(ui::Point c, float r, const HudRect& cell) {
  // The polygon must come from the same functions as the drawing, since a true circle has a little
  // more area than its segments. points holds n + 1 entries, the last closing the loop, because i
  // + 1 is read up to n.
  const std::uint32_t n = ui::Canvas::circle_segments(r);
  const auto points = ui::Canvas::circle_points(c, r, n);
  auto inside = [&](float x, float y) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto& a = points[i];
      const auto& b = points[i + 1];
      // For a corner order that runs clockwise on screen, where y points down, a negative cross
      // product puts the point outside that edge; one such edge is enough, as the polygon is
      // convex.
      if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0.0f) return false;
    }
    return true;
  };
  constexpr int kSteps = 400;
  int hits = 0;
  for (int i = 0; i < kSteps; ++i) {
    for (int j = 0; j < kSteps; ++j) {
      const float x = cell.x + (static_cast<float>(i) + 0.5f) * cell.width / kSteps;
      const float y = cell.y + (static_cast<float>(j) + 0.5f) * cell.height / kSteps;
      if (inside(x, y)) ++hits;
    }
  }
  return cell.width * cell.height * static_cast<float>(hits) / (kSteps * kSteps);
}

TEST(MapCellsDrawing, CellsAreClippedToTheDisc) {
  const HudRect square{100, 100, 200, 200};  // centre (200, 200), radius 100
  const Color colour{0.2f, 0.6f, 0.2f, 1.0f};
  struct Case {
    std::string name;
    HudRect cell;
    std::size_t vertices;  // 0: any number
  };
  const Case cases[] = {
      {"well inside: one quad", {190, 190, 20, 20}, 6},
      {"wholly outside: nothing", {100, 100, 10, 10}, 0},
      {"straddling the right edge", {290, 195, 30, 10}, 0},
      {"straddling a corner", {250, 250, 40, 40}, 0},
      {"bigger than the disc", {50, 50, 300, 300}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<HudElement> e = {HudElement::MapCells{.rect = square, .cells = {{c.cell.x, c.cell.y, c.cell.width, c.cell.height, colour}}}};
    const auto cells = of_colour(draw_hud(e), colour);
    if (c.vertices != 0) {
      EXPECT_EQ(cells.size(), c.vertices) << c.name;
    }
    // The corner case is cut by the curve, as (250, 250) lies 71 from the centre and (290, 290)
    // lies 127 away. The tolerance covers the sampling: 1 % of the area plus half a pixel, so 0.51
    // where nothing should be drawn. Overlaps count twice in triangle_area, so a clip whose
    // triangles overlap fails here too.
    const float expected = sampled_area({200, 200}, 100, c.cell);
    EXPECT_NEAR(triangle_area(cells), expected, 0.01f * std::max(expected, 1.0f) + 0.5f) << c.name;
  }
  // The disc itself comes first, in its colour.
  const auto v = draw_hud({HudElement::MapCells{.rect = square, .cells = {}}});
  EXPECT_EQ(v.size(), 3u * 40u);  // clamp(floor(0.4 * 100), 10, 48) segments
  EXPECT_EQ(v[0].color, kHudPalette[14]);
}

TEST(MapCellsDrawing, ClipKeepsTheConvexPart) {
  const std::vector<ui::Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Clipping a convex polygon against one edge adds at most one point, so four corners and four
  // edges need up to 8 places.
  ui::Point out[8];
  // The rectangle spans x 5 to 25 and y -5 to 15, so just its left edge cuts the square. The
  // points are looked up without regard to order, so the clip may start at any corner.
  ASSERT_EQ(minimap_drawing::clip_to_rect(square, {5, -5, 20, 20}, out), 4u);
  const std::vector<ui::Point> kept(out, out + 4);
  for (const ui::Point p : {ui::Point{5, 0}, ui::Point{10, 0}, ui::Point{10, 10}, ui::Point{5, 10}}) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), p), kept.end()) << p[0] << ", " << p[1];
  }
  EXPECT_EQ(minimap_drawing::clip_to_rect(square, {20, 20, 5, 5}, out), 0u);
  EXPECT_EQ(minimap_drawing::clip_to_rect(square, {-1, -1, 12, 12}, out), 4u);  // untouched
}

TEST(MarkerDrawing, KindsAndColours) {
  struct Case {
    hud::MinimapMarkerKind kind;
    std::size_t vertices;
    Color main;
  };
  const float size = 20;  // circles of radius 10 and 11 have 10 segments
  // A radius-10 circle gets floor(0.4 * 10) = 4 segments, raised to the minimum of 10, which makes
  // 30 vertices. So 90 fits three circles, 60 two and 30 one, while 6 is a single quad.
  const Case cases[] = {
      {hud::MinimapMarkerKind::LocalPlayer, 12, kHudPalette[18]},
      {hud::MinimapMarkerKind::Player, 90, kHudPalette[26]},
      {hud::MinimapMarkerKind::Npc, 60, kHudPalette[20]},
      {hud::MinimapMarkerKind::Object, 12, kHudPalette[21]},
      {hud::MinimapMarkerKind::Tree, 90, kHudPalette[22]},
      {hud::MinimapMarkerKind::Rock, 6, kHudPalette[23]},
      {hud::MinimapMarkerKind::Bush, 30, ui::towards_white(kHudPalette[22], 0.15f)},
      {hud::MinimapMarkerKind::Prop, 12, kHudPalette[24]},
  };
  for (const Case& c : cases) {
    const auto v = draw_hud({HudElement::MapMarkers{.position = {400, 400}, .size = size, .rotation = 0,
                                                .marker = static_cast<std::uint8_t>(c.kind)}});
    EXPECT_EQ(v.size(), c.vertices) << static_cast<int>(c.kind);
    EXPECT_TRUE(has_colour(v, c.main)) << static_cast<int>(c.kind);
  }
  EXPECT_TRUE(draw_hud({HudElement::MapMarkers{.position = {400, 400}, .size = size, .marker = 8}}).empty());
}

TEST(MarkerDrawing, ThePlayersArrowPointsAlongItsRotation) {
  auto tip = [](float rotation) {
    const auto v = draw_hud({HudElement::MapMarkers{.position = {400, 400}, .size = 20, .rotation = rotation, .marker = 0}});
    return hud_pixel(v[6]);  // the fill's first vertex is its tip
  };
  const auto up = tip(0);
  EXPECT_NEAR(up[0], 400, 1e-3);
  EXPECT_NEAR(up[1], 400 - 12, 1e-3);  // 0.6 * 20 above
  // Rotation is clockwise from straight up: the tip sits at 12 * (sin, -cos) from the centre, so a
  // quarter turn moves it from (400, 388) to (412, 400).
  const auto east = tip(std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(east[0], 412, 1e-3);
  EXPECT_NEAR(east[1], 400, 1e-3);
}

TEST(ViewConeDrawing, FanAndEdges) {
  const auto v = draw_hud({HudElement::ViewCone{.centre = {400, 400}, .radius = 100, .direction = 0, .half_angle = 0.5f}});
  // 16 triangles make the fan and a quad makes each of the two edges: 48 + 12 = 60.
  ASSERT_EQ(v.size(), 16u * 3 + 2 * 6);
  EXPECT_EQ(v[0].color, ui::with_alpha(kHudPalette[26], 0.16f));
  EXPECT_EQ(v.back().color, ui::with_alpha(kHudPalette[26], 0.45f));
  // Just the fan is measured, as the strokes along the edges have a width of their own. An even
  // number of segments puts a corner of the arc exactly in the middle, so the top reaches 400 -
  // 100 = 300.
  const Bounds b = bounds_of(std::vector<UiVertex>(v.begin(), v.begin() + 48));
  EXPECT_NEAR(b.y0, 300, 1e-3);  // the arc's middle straight up
  EXPECT_NEAR(b.x1, 400 + 100 * std::sin(0.5f), 1e-3);
}

TEST(RoundFrames, PortraitAndRing) {
  const auto portrait = draw_hud({HudElement::Portrait{.frame = 10, .rect = {100, 100, 112, 112}}});
  const auto picture = of_kind(portrait, ui::TextureKind::PlayerPortrait);
  ASSERT_EQ(picture.size(), 6u);
  const Bounds b = bounds_of(picture);
  EXPECT_NEAR(b.x0, 156 - 46, 1e-3);  // inner radius 56 - 10
  EXPECT_NEAR(b.x1, 156 + 46, 1e-3);
  EXPECT_EQ(picture[0].color, ui::kWhite);
  EXPECT_EQ(portrait[0].color, kHudPalette[4]);  // the backing first
  EXPECT_TRUE(has_colour(portrait, kHudPalette[1]));
  EXPECT_TRUE(has_colour(portrait, kHudPalette[6]));  // the studs' highlights

  const auto ring = draw_hud({HudElement::MapRing{.width = 10, .rect = {100, 100, 200, 200}}});
  EXPECT_EQ(ring.back().color, ui::with_alpha(kHudPalette[0], 0.25f));  // the inner shadow last
  const Bounds rb = bounds_of(ring);
  // The ring spans 100 to 300 in both directions; the shadow, shifted 4 down, takes the lower
  // bound to 304.
  EXPECT_NEAR(rb.x0, 100, 0.1);
  EXPECT_NEAR(rb.y1, 304, 0.1);  // the shadow, 4 lower
}

// --- text ---

TEST(RichTextDrawing, SpansInOrderAndCutAtTheEdge) {
  using hud::TextSpan;
  const HudElement line = HudElement::RichText{
      .size = 17, .rect = {10, 10, 1000, 22}, .spans = {TextSpan{"[Zone] Bo: ", hud::TextStyle::Info}, TextSpan{"hi", hud::TextStyle::Body}}};
  const auto v = draw_hud({line});
  const auto glyphs = of_kind(v, ui::TextureKind::GlyphAtlas);
  // "[Zone]", "Bo:" and "hi": 11 glyphs, shadow and text each.
  EXPECT_EQ(glyphs.size(), 11u * 12u);
  EXPECT_TRUE(has_colour(v, kHudPalette[30]));
  EXPECT_TRUE(has_colour(v, kHudPalette[25]));

  // A second span that overflows is cut with "...", and no span after it is drawn.
  const HudElement cut = HudElement::RichText{.size = 17,
                                              .rect = {10, 10, 120, 22},
                                              .spans = {TextSpan{"[System] ", hud::TextStyle::Accent},
                                                        TextSpan{"a long message here", hud::TextStyle::Body},
                                                        TextSpan{"tail", hud::TextStyle::Positive}}};
  // The cut span still shows in its own colour, so the line is shortened and not dropped. The
  // absence of colour 31 shows that the third span is left out.
  const auto cv = draw_hud({cut});
  EXPECT_TRUE(has_colour(cv, kHudPalette[25]));
  EXPECT_FALSE(has_colour(cv, kHudPalette[31]));
  EXPECT_LE(bounds_of(of_kind(cv, ui::TextureKind::GlyphAtlas)).x1, 10 + 120 + 2);  // the shadow's pixel
}

TEST(TextInputDrawing, LongTextShowsItsEndWithTheCaret) {
  const std::string text = "the beginning of a long draft that ends here";
  const auto v = draw_hud({HudElement::TextInput{.rect = {10, 10, 200, 32}, .text = text, .placeholder = "", .focused = true}});
  const auto caret = of_colour(v, kHudPalette[25]);
  ASSERT_FALSE(caret.empty());
  // Caret and text share one colour, and the caret is drawn last, so its quad is the final six
  // vertices of that colour. The glyph filter below leaves the caret out of the text's bounds.
  const Bounds bar = bounds_of(std::vector<UiVertex>(caret.end() - 6, caret.end()));
  EXPECT_NEAR(bar.x1 - bar.x0, 2.0f, 1e-3);
  EXPECT_NEAR(bar.y0, 10 + 0.22f * 32, 1e-3);
  // The last glyph ends just before the caret; the text field's border is the focused colour.
  const Bounds text_bounds = bounds_of(of_colour(of_kind(v, ui::TextureKind::GlyphAtlas), kHudPalette[25]));
  EXPECT_LT(text_bounds.x1, bar.x0);
  EXPECT_GT(text_bounds.x1, bar.x0 - 12.0f);
  // The field keeps 8 pixels free on the right, so text that is too long gives up its beginning
  // and its end stays in view.
  EXPECT_LE(text_bounds.x1, 10 + 200 - 8);
  EXPECT_TRUE(has_colour(v, kHudPalette[29]));

  const auto idle = draw_hud({HudElement::TextInput{.rect = {10, 10, 200, 32}, .text = "", .placeholder = "Press Enter to chat", .focused = false}});
  EXPECT_TRUE(has_colour(idle, kHudPalette[27]));
  EXPECT_FALSE(has_colour(idle, kHudPalette[25]));  // no caret, no text
}

// --- controls ---

TEST(StatBarDrawing, FillAndNumbers) {
  struct Case {
    std::optional<std::array<std::int64_t, 2>> value;
    float fraction;
    std::size_t digits;  // glyphs of the number text
  };
  // 150 of 100 is clamped to a full bar, and 0 of 0 has to give an empty one instead of dividing
  // by zero. The glyph counts leave out spaces: three digits, a separator and three digits make 7.
  // A missing value still draws a text of 5 glyphs.
  const Case cases[] = {{std::nullopt, 0.0f, 5}, {std::array<std::int64_t, 2>{150, 100}, 1.0f, 7},
                        {std::array<std::int64_t, 2>{0, 0}, 0.0f, 3}, {std::array<std::int64_t, 2>{25, 100}, 0.25f, 6}};
  const HudRect r{10, 10, 300, 24};
  for (const Case& c : cases) {
    const auto v = draw_hud({HudElement::StatBar{.rect = r, .stat = 0, .value = c.value}});
    const auto fill = of_colour(v, kHudPalette[15]);
    const std::size_t label_vertices = 2 * 6;  // "HP" in the fill colour (its shadow is not)
    // 300 - 32.4 - 5 = 262.6 pixels are left for the fill, so 25 of 100 is 65.65 wide.
    const float inner_w = 300 - 1.35f * 24 - 5;
    // At 0 the fill is not drawn at all, not even as a quad without width.
    if (c.fraction == 0.0f) {
      EXPECT_EQ(fill.size(), label_vertices);
    } else {
      // The label shares the fill's colour and comes first, so its 12 vertices are skipped;
      // otherwise the bounds would reach from the label to the fill.
      const Bounds b = bounds_of(std::vector<UiVertex>(fill.begin() + label_vertices, fill.end()));
      EXPECT_NEAR(b.x1 - b.x0, inner_w * c.fraction, 1e-2);
    }
    EXPECT_EQ(of_colour(v, kHudPalette[26]).size(), c.digits * 6);
  }
  const auto mp = draw_hud({HudElement::StatBar{.rect = r, .stat = 1, .value = std::array<std::int64_t, 2>{1, 2}}});
  EXPECT_TRUE(has_colour(mp, kHudPalette[16]));
  EXPECT_FALSE(has_colour(mp, kHudPalette[15]));
}

TEST(IconButtonDrawing, PressedIconSinksAndInactiveGoesGrey) {
  const HudAction play = HudAction::jukebox(hud::JukeboxControl::TogglePlay);
  const HudElement button = HudElement::IconButton{.rect = {100, 100, 28, 28}, .round = true, .vector = false,
                                                   .icon = hud::icon(hud::HudIcon::Play), .action = play};
  auto icon_top = [&](hud::OptionalAction hovered, hud::OptionalAction pressed) {
    return bounds_of(of_kind(draw_hud({button}, hovered, pressed), ui::TextureKind::HudIcons)).y0;
  };
  // y grows downwards, so a top edge one larger means the pressed icon sits one pixel lower than
  // the hovered one.
  EXPECT_NEAR(icon_top(play, std::nullopt) + 1.0f, icon_top(std::nullopt, play), 1e-4);
  EXPECT_NEAR(icon_top(play, play), icon_top(std::nullopt, play), 1e-4);  // pressed beats hovered
  // Atlas icons from 8 on are tinted with the light colour; the face is state-coloured.
  const auto hovered = draw_hud({button}, play);
  EXPECT_EQ(of_kind(hovered, ui::TextureKind::HudIcons)[0].color, kHudPalette[34]);
  EXPECT_TRUE(has_colour(hovered, state_colored(kHudPalette[13], ElementState::Hovered)));
  EXPECT_TRUE(has_colour(draw_hud({button}, std::nullopt, play), state_colored(kHudPalette[13], ElementState::Pressed)));
  const auto icon = of_kind(hovered, ui::TextureKind::HudIcons);
  // Each cell is a quarter of the texture high, so row 2 starts at 2 / 4 = 0.5.
  EXPECT_EQ(icon[0].texture_coordinates, (std::array<float, 2>{0.0f, 0.5f}));  // cell (0, 2)

  // A "Coming soon" tab: no action, so its vector icon is grey at 0.4 alpha.
  const auto quests = draw_hud({HudElement::Tab{.rect = {0, 0, 33, 33}, .label = "Quests", .selected = false, .vector = true,
                                            .icon = hud::vector_icons::kQuest, .action = ActionSlot::none()}});
  // Grey is the plain mean of the three channels, added in this order so that the exact comparison
  // below holds.
  const float mean = (kHudPalette[5][0] + kHudPalette[5][1] + kHudPalette[5][2]) / 3.0f;
  EXPECT_TRUE(has_colour(quests, (Color{mean, mean, mean, 0.4f})));  // the quill
  // The grey level may differ by 1e-5 from the expected value, but the three channels must be
  // equal to the last bit and the alpha exactly 0.4.
  const bool grey_parchment = std::any_of(quests.begin(), quests.end(), [](const UiVertex& v) {
    return std::fabs(v.color[0] - 0.641865f) < 1e-5f && v.color[0] == v.color[1] && v.color[1] == v.color[2] &&
           v.color[3] == 0.4f;
  });
  EXPECT_TRUE(grey_parchment);
  EXPECT_FALSE(has_colour(quests, kHudPalette[5]));
  const auto backpack = draw_hud({HudElement::Tab{.rect = {0, 0, 33, 33}, .label = "Backpack", .selected = true, .vector = false,
                                              .icon = hud::icon(hud::HudIcon::Backpack), .action = HudAction::dock_tab(hud::DockTab::Backpack)}});
  EXPECT_EQ(of_kind(backpack, ui::TextureKind::HudIcons)[0].color, ui::kWhite);
  EXPECT_EQ(backpack[0].color, kHudPalette[29]);  // the selected tab's border
}

TEST(WindowButtonIcons, SymbolsDrawFromShapes) {
  for (std::uint8_t icon = 0; icon <= hud::vector_icons::kClose; ++icon) {
    const auto v = draw_hud({HudElement::IconButton{.rect = {0, 0, 40, 40}, .round = false, .vector = true, .icon = icon,
                                                .action = HudAction::window(hud::HudWindowOp::Maximize, hud::HudWindow::Chat)}});
    // A vector icon must not touch the icon texture. Its symbol adds vertices to the 180 of the
    // button's faces, so an icon number that drew nothing would fail the count.
    EXPECT_TRUE(of_kind(v, ui::TextureKind::HudIcons).empty()) << int(icon);
    EXPECT_GT(v.size(), 3u * 60u) << int(icon);  // more than the three faces
  }
}

TEST(ListRowAndSlots, HighlightDetailAndGem) {
  const HudAction play = HudAction::play_track(2);
  const HudElement row = HudElement::ListRow{.rect = {0, 0, 300, 30}, .label = "3. Marsh", .detail = hud::HudString("Playing"),
                                             .highlighted = true, .action = play};
  const auto v = draw_hud({row});
  // The row is drawn from the back, so its first vertex tells the background: 0.95 alpha for a
  // highlighted row and 0.5 for one that is merely pointed at.
  EXPECT_EQ(v[0].color, ui::with_alpha(kHudPalette[11], 0.95f));
  EXPECT_TRUE(has_colour(v, kHudPalette[31]));  // the detail
  const HudElement plain = HudElement::ListRow{.rect = {0, 0, 300, 30}, .label = "4. Dawn", .detail = std::nullopt,
                                               .highlighted = false, .action = HudAction::play_track(3)};
  EXPECT_NE(draw_hud({plain})[0].color[3], 0.5f);  // no background unless pointed at
  EXPECT_EQ(draw_hud({plain}, HudAction::play_track(3))[0].color,
            ui::with_alpha(state_colored(kHudPalette[11], ElementState::Hovered), 0.5f));

  const auto filled = draw_hud({HudElement::InventorySlot{.rect = {0, 0, 33, 33}, .occupied = true, .unlocked = true}});
  // Two rounded faces of 60 vertices each, then one quad for the gem, which a locked slot lacks:
  // 126 against 120.
  EXPECT_EQ(filled.size(), 60u + 60u + 6u);
  EXPECT_EQ(filled[0].color, kHudPalette[7]);
  EXPECT_EQ(filled.back().color, kHudPalette[29]);
  const auto locked = draw_hud({HudElement::InventorySlot{.rect = {0, 0, 33, 33}, .occupied = false, .unlocked = false}});
  EXPECT_EQ(locked.size(), 120u);
  EXPECT_EQ(locked[0].color, kHudPalette[1]);
  EXPECT_EQ(locked.back().color, kHudPalette[4]);
}

TEST(ContextOptionDrawing, NumberAndLabelHighlightOnlyWhenPointed) {
  const HudAction option = HudAction::entity_menu_option(0);
  // The number column is as wide as "9" (the fixture's digits differ in width; the font's do not).
  const HudElement e = HudElement::ContextOption{.rect = {0, 0, 200, 28}, .index = 9, .label = "Talk to", .action = option};
  const auto idle = draw_hud({e});
  EXPECT_FALSE(has_colour(idle, kHudPalette[11]));
  // The shadow has another colour, so a glyph counts 6 vertices here and not 12.
  EXPECT_EQ(of_colour(idle, kHudPalette[29]).size(), 6u);  // "9"
  EXPECT_EQ(of_colour(idle, kHudPalette[26]).size(), 6u * 6u);  // "Talk to" without its space
  EXPECT_TRUE(has_colour(draw_hud({e}, option), state_colored(kHudPalette[11], ElementState::Hovered)));
}

HudElement grip(bool right, hud::ActionSlot action = ActionSlot::none()) {
  HudElement::ResizeGrip g;
  g.rect = {100, 100, 14, 14};
  g.right = right;
  g.action = action;
  return g;
}

TEST(ResizeGripDrawing, FaceAndThreeStrokes) {
  const HudAction resize = HudAction::window(hud::HudWindowOp::Resize, hud::HudWindow::Chat);
  const auto v = draw_hud({grip(true, resize)});
  EXPECT_EQ(v.size(), 60u + 60u + 3u * 6u);
  EXPECT_EQ(of_colour(v, kHudPalette[6]).size(), 18u);
  EXPECT_TRUE(has_colour(draw_hud({grip(true, resize)}, resize),
                         state_colored(kHudPalette[5], ElementState::Hovered)));
  // The chat's grip strokes run from lower left to upper right, across its top-right corner's
  // diagonal; the dock's the other way.
  auto first_stroke_slope = [](bool right) {
    const auto v = draw_hud({grip(right)});
    const auto strokes = of_colour(v, kHudPalette[6]);
    // Two vertices of the first stroke give a direction in pixels, where y grows downwards. Only
    // the sign is used, so the check does not depend on the stroke's width or length, but it does
    // depend on the order of a quad's corners.
    const auto a = hud_pixel(strokes[0]);
    const auto b = hud_pixel(strokes[1]);
    return (b[1] - a[1]) / (b[0] - a[0]);
  };
  EXPECT_GT(first_stroke_slope(true), 0.0f);
  EXPECT_LT(first_stroke_slope(false), 0.0f);
}

}  // namespace
}  // namespace kestrove::hud_render
