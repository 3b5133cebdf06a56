/*
 * Checks how composed HUD elements become one flat list of coloured, textured triangles. Most
 * tests build a few elements by hand, run them through draw and look at vertices by fixed index.
 * Those indexes follow from the order of the layers and the vertex count of each shape, so a
 * change to either moves every later index in that element. The last test draws the whole title
 * menu and compares it with a stored dump, which it can also rewrite.
 */
#include "client/hud/element_vertices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/hud/layout_dump.hpp"
#include "client/hud/palette.hpp"
#include "client/hud/screens.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud_render {
namespace {

using hud::ActionSlot;
using hud::HudAction;
using hud::HudElement;
using hud::MenuAction;
using ui::Color;
using ui::UiVertex;

// Table 0 holds the glyphs the body text uses, table 1 the bold ones of the button labels. The
// expected sizes and texture coordinates are read from the same tables that draw uses.
const text::GlyphTables kGlyphs = testing::fixture_glyphs();
// Expected colours are looked up here by index, so the tests pin which entry a part uses and not
// its colour values.
const ui::Palette kPalette;

// Fills in the usual arguments: nothing hovered or pressed, and a 1920 x 1080 background, whose
// proportions decide how the backdrop picture is cropped.
std::vector<UiVertex> draw(const std::vector<HudElement>& elements, std::array<std::uint32_t, 2> layout,
                           std::uint32_t w, std::uint32_t h, hud::OptionalAction hovered = std::nullopt,
                           hud::OptionalAction pressed = std::nullopt, std::array<std::uint32_t, 2> background = {1920, 1080}) {
  return build_element_vertices(elements, layout, w, h, hovered, pressed, kGlyphs, background);
}

// Turns a position in the range -1 to 1 back into target pixels. -1 maps to 0 and 1 to the full
// size, with y growing downwards, so on a 900-pixel target 0 becomes 450.
ui::Point pixel(const UiVertex& v, std::uint32_t w, std::uint32_t h) {
  return {(v.position[0] + 1.0f) / 2.0f * static_cast<float>(w), (v.position[1] + 1.0f) / 2.0f * static_cast<float>(h)};
}

// The distinct colours of a vertex list, in order of first appearance.
std::vector<Color> colours(const std::vector<UiVertex>& v) {
  std::vector<Color> out;
  for (const UiVertex& x : v) {
    // Compares with the last colour alone, so runs are merged but a colour that returns later is
    // listed again. The panel test needs this to see its four studs one by one.
    if (out.empty() || out.back() != x.color) out.push_back(x.color);
  }
  return out;
}

TEST(ElementVertices, NothingToDrawOrNoTarget) {
  const std::vector<HudElement> one = {HudElement::Box{.rect = {0, 0, 10, 10}}};
  EXPECT_TRUE(draw({}, {100, 100}, 100, 100).empty());
  EXPECT_TRUE(draw(one, {100, 100}, 0, 100).empty());
  EXPECT_TRUE(draw(one, {100, 100}, 100, 0).empty());
  // The same box on a real target gives one rounded rectangle of 60 vertices, so the empty results
  // above come from the zero sizes.
  EXPECT_EQ(draw(one, {100, 100}, 100, 100).size(), 60u);
}

TEST(ElementVertices, LayoutPixelsScaleToTheTarget) {
  // Composed for 1280 x 720, drawn on 1920 x 1080: rectangles and text sizes grow by 1.5.
  const std::vector<HudElement> elements = {
      HudElement::TitleImage{.rect = {100, 50, 200, 100}},
      HudElement::Text{.size = 32, .rect = {0, 400, 1280, 40}, .text = "a", .style = hud::TextStyle::Body,
                       .align = hud::TextAlign::Left}};
  // In a six-vertex quad, vertex 0 is the top-left corner and vertex 2 the bottom-right. The
  // image's far corner at 300, 150 therefore lands at 450, 225.
  const auto v = draw(elements, {1280, 720}, 1920, 1080);
  // Six vertices for the image, then six for the letter's shadow and six for the letter itself,
  // which starts at index 12.
  ASSERT_EQ(v.size(), 6u + 12u);
  EXPECT_NEAR(pixel(v[0], 1920, 1080)[0], 150.0f, 1e-3f);
  EXPECT_NEAR(pixel(v[0], 1920, 1080)[1], 75.0f, 1e-3f);
  EXPECT_NEAR(pixel(v[2], 1920, 1080)[0], 450.0f, 1e-3f);
  EXPECT_NEAR(pixel(v[2], 1920, 1080)[1], 225.0f, 1e-3f);
  EXPECT_EQ(v[0].texture_kind, static_cast<std::uint32_t>(ui::TextureKind::MenuTitle));
  EXPECT_EQ(v[2].texture_coordinates, (std::array<float, 2>{1, 1}));
  // The glyph is drawn at size 48: 48 / 64 of its atlas size (with the quad's margin round it).
  const auto& a = kGlyphs[0].glyphs['a'];
  const ui::GlyphQuad expected = ui::glyph_quad(a, 0.0f, 0.0f, 0.75f);
  const ui::Point tl = pixel(v[12], 1920, 1080);
  const ui::Point br = pixel(v[14], 1920, 1080);
  EXPECT_NEAR(br[0] - tl[0], expected.w, 1e-3f);
  EXPECT_NEAR(br[1] - tl[1], expected.h, 1e-3f);
  // Here the margin makes the quad 2 pixels wider than the scaled glyph.
  EXPECT_NEAR(expected.w, a.size[0] * 0.75f + 2.0f, 1e-3f);
}

// A press on the element's own action wins over any hover, even when the cursor has moved on to
// another control. A press that began elsewhere leaves the element Normal.
TEST(ElementVertices, StateTable) {
  const HudAction play = HudAction::menu(MenuAction::Play);
  const HudAction exit = HudAction::menu(MenuAction::Exit);
  const HudElement button = HudElement::TextButton{.rect = {}, .label = "b", .action = play};
  // With no action a button counts as Inactive, while a dropdown stays Normal; that difference is
  // why both are in the table.
  const HudElement silent_button = HudElement::TextButton{.rect = {}, .label = "b", .action = ActionSlot::none()};
  const HudElement silent_dropdown = HudElement::Dropdown{.rect = {}, .label = "d", .action = ActionSlot::none()};
  const HudElement through_slider = HudElement::Slider{.rect = {}, .track = {}, .value = 0, .action = ActionSlot::pass_through()};
  // Text carries no action at all, so it is Inactive whatever is hovered or pressed.
  const HudElement text = HudElement::Text{};
  struct Case {
    const HudElement* element;
    hud::OptionalAction hovered, pressed;
    ElementState expected;
  };
  const Case cases[] = {
      {&button, std::nullopt, std::nullopt, ElementState::Normal},
      {&button, play, std::nullopt, ElementState::Hovered},
      {&button, play, play, ElementState::Pressed},
      {&button, exit, play, ElementState::Pressed},
      {&button, exit, exit, ElementState::Normal},
      {&silent_button, std::nullopt, std::nullopt, ElementState::Inactive},
      {&silent_dropdown, play, play, ElementState::Normal},  // none never matches
      {&through_slider, play, std::nullopt, ElementState::Normal},
      {&text, play, play, ElementState::Inactive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_state(*c.element, c.hovered, c.pressed), c.expected) << c.element->kind_name();
  }
}

// Hover mixes 12% white into ring and face, a press scales both to 0.78, and neither touches the
// label. A button without an action keeps its resting ring and face even under the cursor, and
// shows it by the label colour alone.
TEST(ElementVertices, TextButtonColoursFollowToneAndState) {
  const auto button = [](hud::ButtonTone tone, ActionSlot action) {
    return std::vector<HudElement>{HudElement::TextButton{.rect = {10, 10, 300, 46}, .label = "Go", .tone = tone, .action = action}};
  };
  const HudAction play = HudAction::menu(MenuAction::Play);
  struct Case {
    hud::ButtonTone tone;
    ActionSlot action;
    hud::OptionalAction hovered, pressed;
    Color ring, face, label;
  };
  const Case cases[] = {
      {hud::ButtonTone::Primary, play, std::nullopt, std::nullopt, kPalette[5], kPalette[2], kPalette[29]},
      {hud::ButtonTone::Normal, play, play, std::nullopt, ui::towards_white(kPalette[3], 0.12f),
       ui::towards_white(kPalette[2], 0.12f), kPalette[25]},
      {hud::ButtonTone::Quit, play, play, play, ui::scaled_rgb(kPalette[3], 0.78f), ui::scaled_rgb(kPalette[2], 0.78f),
       kPalette[32]},
      {hud::ButtonTone::Primary, ActionSlot::none(), play, play, kPalette[5], kPalette[2], kPalette[28]},
  };
  for (const Case& c : cases) {
    // "Go" has two glyphs of six vertices, drawn first as shadow and then in colour: 2 * 2 * 6 =
    // 24. The shadow starts at 180 and the coloured label at 192.
    const auto v = draw(button(c.tone, c.action), {900, 900}, 900, 900, c.hovered, c.pressed);
    // Outline (60), ring (60), face (60), then the label's shadow and glyphs.
    ASSERT_EQ(v.size(), 180u + 24u);
    EXPECT_EQ(v[0].color, kPalette[1]);
    EXPECT_EQ(v[60].color, c.ring);
    EXPECT_EQ(v[120].color, c.face);
    EXPECT_EQ(v[180].color, kPalette[ui::kTextShadowColor]);
    EXPECT_EQ(v[192].color, c.label);
    // Bold: the quad's texture rectangle is centred on the bold glyph's.
    const auto& g = kGlyphs[1].glyphs['G'];
    // The left and right coordinates add up to twice the centre. The quad's margin widens both
    // sides equally, so the sum still matches the glyph's own rectangle and would differ for a
    // glyph elsewhere in the atlas.
    EXPECT_NEAR(v[192].texture_coordinates[0] + v[194].texture_coordinates[0], g.uv[0] + g.uv[2], 1e-5f);
  }
}

TEST(ElementVertices, BackdropVariants) {
  const auto backdrop = [](std::uint8_t variant) { return std::vector<HudElement>{HudElement::Backdrop{.variant = variant}}; };
  const auto cover = draw(backdrop(0), {1000, 1000}, 1000, 1000);
  ASSERT_EQ(cover.size(), 6u);
  EXPECT_EQ(cover[0].texture_kind, 5u);
  // A square target shows 1080 / 1920 = 0.5625 of the picture's width, and half of the remaining
  // 0.4375 is cut from each side.
  EXPECT_NEAR(cover[0].texture_coordinates[0], 0.21875f, 1e-6f);  // 1920 x 1080 cropped to a square
  EXPECT_EQ(cover[0].color, ui::kWhite);
  EXPECT_EQ(draw(backdrop(9), {1000, 1000}, 1000, 1000), cover);  // unknown variants draw the picture
  const auto procedural = draw(backdrop(1), {1000, 1000}, 1000, 1000);
  EXPECT_EQ(procedural[0].texture_kind, 4u);
  // Unlike the picture, this variant is not cropped: its far corner reaches texture coordinate 1,
  // 1.
  EXPECT_EQ(procedural[2].texture_coordinates, (std::array<float, 2>{1, 1}));
  const auto dim = draw(backdrop(2), {1000, 1000}, 1000, 1000);
  ASSERT_EQ(dim.size(), 6u);
  EXPECT_EQ(dim[0].texture_kind, 0u);
  // A flat translucent colour with no picture of its own, so what was drawn before shows through.
  EXPECT_EQ(dim[0].color, (Color{0.015f, 0.025f, 0.03f, 0.7f}));
  EXPECT_EQ(dim[2].position, (std::array<float, 2>{1, 1}));  // over the whole target
}

TEST(ElementVertices, PanelFrameLayers) {
  // At scale 1: a 300-wide panel gets its wood grain; a 50-wide one does not.
  struct Case {
    float width, opacity;
    std::size_t vertices;
  };
  // Shadow ring 24, fill 6, four frame rings 96, grain 36, four studs of two 10-segment circles 240.
  const Case cases[] = {{300, 1, 24 + 6 + 96 + 36 + 240}, {300, 0, 24 + 96 + 36 + 240}, {50, 1, 24 + 6 + 96 + 240}};
  for (const Case& c : cases) {
    const auto v = draw({HudElement::Panel{.rect = {100, 100, c.width, 200}, .frame_width = 10, .opacity = c.opacity}},
                        {900, 900}, 900, 900);
    EXPECT_EQ(v.size(), c.vertices) << c.width << " " << c.opacity;
  }
  // Half opacity separates the fill from the rest: its alpha is halved while shadow, frame, grain
  // and studs keep their colours.
  const auto v = draw({HudElement::Panel{.rect = {100, 100, 300, 200}, .frame_width = 10, .opacity = 0.5f}}, {900, 900}, 900, 900);
  const auto layers = colours(v);
  // From back to front: shadow, fill, four frame rings, grain, then two circles for each of the
  // four studs. The order matters, as later triangles cover earlier ones.
  const std::vector<Color> expected = {kPalette[0],
                                       ui::with_alpha(kPalette[8], kPalette[8][3] * 0.5f),
                                       kPalette[1],
                                       kPalette[3],
                                       kPalette[2],
                                       ui::scaled_rgb(kPalette[4], 0.7f),
                                       ui::scaled_rgb(kPalette[2], 0.72f),
                                       kPalette[7], kPalette[6], kPalette[7], kPalette[6], kPalette[7], kPalette[6],
                                       kPalette[7], kPalette[6]};
  EXPECT_EQ(layers, expected);
  // The shadow sits 3 right and 4 down; the first stud is centred in the frame's top-left corner.
  EXPECT_NEAR(pixel(v[0], 900, 900)[0], 103.0f, 1e-3f);
  EXPECT_NEAR(pixel(v[0], 900, 900)[1], 104.0f, 1e-3f);
  // A circle begins with its centre vertex, so this index gives the stud's middle: 100 plus half
  // the frame width of 10 is 105.
  const std::size_t first_stud = 24 + 6 + 96 + 36;
  EXPECT_NEAR(pixel(v[first_stud], 900, 900)[0], 105.0f, 1e-3f);
  EXPECT_NEAR(pixel(v[first_stud], 900, 900)[1], 105.0f, 1e-3f);
}

TEST(ElementVertices, DropdownArrowPointsDownClosedAndUpOpen) {
  for (bool open : {false, true}) {
    const auto v = draw({HudElement::Dropdown{.rect = {0, 0, 300, 40}, .label = "Windowed", .open = open,
                                              .action = HudAction::settings(hud::SettingsAction::ToggleDisplayModeDropdown)}},
                        {900, 900}, 900, 900);
    // Frame (60 + 60), then the arrow's three vertices.
    const float base = pixel(v[120], 900, 900)[1];
    const float tip = pixel(v[122], 900, 900)[1];
    EXPECT_EQ(v[120].color, kPalette[34]);
    EXPECT_EQ(tip > base, !open) << open;
    // Opening the list also changes the outer frame from a darkened colour to a bright one,
    // without any hover.
    EXPECT_EQ(v[0].color, open ? kPalette[29] : ui::scaled_rgb(kPalette[3], 0.65f));
  }
}

TEST(ElementVertices, SliderFillAndKnobFollowTheValue) {
  const HudAction volume = HudAction::settings(hud::SettingsAction::MusicVolume);
  // Takes no hover or press, so the hovered case at the end calls draw itself.
  const auto slider = [&](float value, ActionSlot action) {
    return draw({HudElement::Slider{.rect = {0, 0, 300, 28}, .track = {100, 10, 200, 6}, .value = value, .action = action}},
                {900, 900}, 900, 900);
  };
  // Track (two rounded rectangles), fill, then three 10-segment knob circles.
  const auto half = slider(0.5f, volume);
  // The knob's circles are 30 vertices each and start at 180, 210 and 240, as long as the fill is
  // there.
  ASSERT_EQ(half.size(), 120u + 60u + 90u);
  EXPECT_EQ(half[120].color, kPalette[5]);
  // 100 + 0.5 * 200 = 200.
  EXPECT_NEAR(pixel(half[180], 900, 900)[0], 200.0f, 1e-3f);  // knob centre at x + value * w
  EXPECT_EQ(slider(0.0f, volume).size(), 120u + 90u);         // no fill at 0
  // Comparing whole lists shows that -3 puts the knob at the start of the track as well as leaving
  // out the fill.
  EXPECT_EQ(slider(-3.0f, volume), slider(0.0f, volume));     // the value is clamped
  const auto inactive = slider(0.5f, ActionSlot::none());
  // Without an action the two inner circles are darkened by different factors, so each is checked
  // on its own.
  EXPECT_EQ(inactive[210].color, ui::scaled_rgb(kPalette[7], 0.7f));
  EXPECT_EQ(inactive[240].color, ui::scaled_rgb(kPalette[5], 0.55f));
  EXPECT_EQ(draw({HudElement::Slider{.rect = {}, .track = {100, 10, 200, 6}, .value = 0.5f, .action = volume}},
                 {900, 900}, 900, 900, volume)[240].color,
            ui::towards_white(kPalette[6], 0.12f));
}

// --- golden vertex dump of the title menu ---

const std::string kGoldenPath = std::string(KESTROVE_SOURCE_DIR) + "/tests/client/hud/golden/title_menu_vertices.txt";

// Every vertex of the title menu at 1280 x 720 with a status line, "Create Account" hovered and a
// 1920 x 1080 background, drawn with the fixture glyphs: the whole path from the screen state to
// the vertex list, without fonts or a rasteriser.
std::vector<UiVertex> title_menu_vertices() {
  testing::RecordingHooks hooks;
  hud::UiState ui;
  // Both image sizes are set by hand, so the layout and the backdrop crop do not depend on loading
  // any picture.
  ui.title_size = {1600, 800};
  ui.background_size = {1920, 1080};
  ui.show_menu_with_status("Checking for a remembered sign-in\u2026", hooks);
  ui.set_hovered_menu_button(HudAction::menu(MenuAction::CreateAccount));
  const auto layout = ui.screen_layout(1280, 720);
  // The target has the layout's own size, so the scale is 1 and the dump holds unscaled layout
  // pixels mapped to the range -1 to 1.
  return build_element_vertices(layout->elements(), layout->size(), 1280, 720, ui.hovered_control, ui.pressed_control,
                                kGlyphs, ui.background_size);
}

std::string vertex_line(const UiVertex& v) {
  char line[256];
  // Double spaces set position, colour, texture coordinates and kind apart for a reader; the
  // comparison skips any run of spaces. Seven significant digits keep the rounding far below its
  // tolerance.
  std::snprintf(line, sizeof line, "%.7g %.7g  %.7g %.7g %.7g %.7g  %.7g %.7g  %u", v.position[0], v.position[1],
                v.color[0], v.color[1], v.color[2], v.color[3], v.texture_coordinates[0], v.texture_coordinates[1],
                v.texture_kind);
  return line;
}

TEST(ElementVertices, TitleMenuMatchesItsGoldenDump) {
  const auto vertices = title_menu_vertices();
  // Any value of the variable, even an empty one, writes the file. That run ends as skipped and
  // compares nothing, so the test has to run again without the variable to check the result.
  if (std::getenv("KESTROVE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(kGoldenPath);
    out << "# title menu, 1280x720: x y  r g b a  u v  kind\n";
    for (const UiVertex& v : vertices) out << vertex_line(v) << "\n";
    GTEST_SKIP() << "wrote " << kGoldenPath;
  }
  std::ifstream in(kGoldenPath);
  ASSERT_TRUE(in) << "missing " << kGoldenPath << " (KESTROVE_UPDATE_GOLDEN=1 writes it)";
  std::string line;
  std::getline(in, line);  // header
  std::size_t i = 0;
  while (std::getline(in, line)) {
    // Has to come before vertices[i] is read: a dump longer than the drawn list would otherwise
    // index past its end.
    ASSERT_LT(i, vertices.size()) << "the golden dump has more vertices";
    std::istringstream fields(line);
    float f[8];
    std::uint32_t kind = 0;
    // Reads in the order vertex_line writes, which is also the order of got below. A new vertex
    // field has to be added in all three places and the dump written again.
    for (float& x : f) fields >> x;
    fields >> kind;
    const UiVertex& v = vertices[i];
    const float got[8] = {v.position[0], v.position[1], v.color[0], v.color[1], v.color[2], v.color[3],
                          v.texture_coordinates[0], v.texture_coordinates[1]};
    for (int k = 0; k < 8; ++k) {
      // In position, 2e-5 is about 0.013 pixels across a width of 1280, which allows for rounding
      // but not for a visible shift. It stops at the first difference, because one extra vertex
      // would make nearly all later ones differ too.
      ASSERT_NEAR(got[k], f[k], 2e-5f) << "vertex " << i << " field " << k << "\n  golden " << line << "\n  drawn  "
                                       << vertex_line(v);
    }
    ASSERT_EQ(v.texture_kind, kind) << "vertex " << i;
    ++i;
  }
  // The loop ends with the file, so a dump that is too short shows up only in this count.
  EXPECT_EQ(i, vertices.size()) << "the golden dump has fewer vertices";
}

}  // namespace
}  // namespace kestrove::hud_render
