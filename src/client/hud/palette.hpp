#pragma once
// The HUD's 35 colours and the text styles. Each colour is the standard sRGB-to-linear
// conversion of an 8-bit sRGB value (stored rounded to 6 digits) with a separate straight alpha.

#include <array>
#include <cstddef>

#include "client/hud/hud_layout.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"

namespace kestrove::ui {

inline constexpr std::size_t kPaletteColors = 35;

struct Palette {
  std::array<Color, kPaletteColors> colors{{
    {0.0f, 0.0f, 0.0f, 0.4f},  //  0 #000000 drop shadows of panel and round frames; minimap inner shadow (alpha 0.25)
    {0.00699541f, 0.00367651f, 0.00182116f, 1.0f},  //  1 #140C06 outermost frame layer; outlines of buttons, fields, bars, markers and icons
    {0.111932f, 0.0466651f, 0.0168074f, 1.0f},  //  2 #5E3D23 third frame layer; wood grain (×0.72); text button face
    {0.323143f, 0.147027f, 0.0512695f, 1.0f},  //  3 #9A6B40 second frame layer; scrollbar thumb; Normal and Quit button ring; idle field border (×0.65)
    {0.0273209f, 0.0116122f, 0.00477695f, 1.0f},  //  4 #2E1C0F innermost frame line (×0.7); portrait backing; locked slot fill; icon window fill
    {0.552011f, 0.304987f, 0.0722719f, 1.0f},  //  5 #C4964C Primary button ring; icon button ring; slider fill; resize grip face
    {0.838799f, 0.584078f, 0.242281f, 1.0f},  //  6 #ECC987 stud highlight; resize grip strokes; slider knob centre; gem right half
    {0.147027f, 0.0703601f, 0.0144438f, 1.0f},  //  7 #6B4B20 studs; icon button rings; unlocked slot border; slider knob ring
    {0.0137021f, 0.00802319f, 0.00518152f, 0.97f},  //  8 #1F1610 panel fill (alpha × panel opacity)
    {0.0103298f, 0.00604883f, 0.00367651f, 0.94f},  //  9 #1A120C Box fill; unselected dropdown option fill
    {0.00604883f, 0.00367651f, 0.00242822f, 0.92f},  // 10 #120C08 scrollbar and slider track; text field and dropdown fill; unlocked slot fill
    {0.0684782f, 0.0395462f, 0.0202886f, 0.95f},  // 11 #4A3827 selected dropdown option; hovered context option; list row highlight
    {0.0423114f, 0.0202886f, 0.00856812f, 1.0f},  // 12 #3A2717 tab face
    {0.0497066f, 0.0241576f, 0.0103298f, 1.0f},  // 13 #3F2B1A icon button face
    {0.0116122f, 0.017642f, 0.00913406f, 1.0f},  // 14 #1C2418 minimap disc
    {0.0423114f, 0.361307f, 0.0423114f, 1.0f},  // 15 #3AA23A HP bar fill and label
    {0.0241576f, 0.122139f, 0.552011f, 1.0f},  // 16 #2B62C4 MP bar fill and label
    {0.017642f, 0.00913406f, 0.00439144f, 1.0f},  // 17 #24180E stat bar inside
    {0.913099f, 0.577581f, 0.0544803f, 1.0f},  // 18 #F5C842 LocalPlayer marker
    {0.158961f, 0.434154f, 1.0f, 1.0f},  // 19 #6FB0FF centre of the Player marker
    {0.887923f, 0.760525f, 0.194618f, 1.0f},  // 20 #F2E27A Npc marker
    {0.806952f, 0.283149f, 0.0423114f, 1.0f},  // 21 #E8913A Object marker
    {0.028426f, 0.102242f, 0.0231534f, 1.0f},  // 22 #2F5A2A Tree and Bush markers
    {0.266356f, 0.254152f, 0.223228f, 1.0f},  // 23 #8D8A82 Rock marker
    {0.194618f, 0.093059f, 0.0343398f, 1.0f},  // 24 #7A5634 Prop marker
    {0.887923f, 0.822786f, 0.686685f, 1.0f},  // 25 #F2EAD8 text style Body; field text and caret; Normal button label
    {0.930111f, 0.863157f, 0.745404f, 1.0f},  // 26 #F7EFE0 text style Heading; view cone; context option label; stat bar text; Player marker
    {0.47932f, 0.401978f, 0.287441f, 1.0f},  // 27 #B8AA92 text style Muted; field placeholder
    {0.194618f, 0.158961f, 0.116971f, 1.0f},  // 28 #7A6F60 label of an inactive text button
    {0.887923f, 0.533276f, 0.0761854f, 1.0f},  // 29 #F2C14E text styles Emphasis and Accent; Primary button label; focused field and open dropdown border; selected tab border
    {0.174647f, 0.423268f, 0.871367f, 1.0f},  // 30 #74AEF0 text style Info
    {0.254152f, 0.686685f, 0.111932f, 1.0f},  // 31 #8AD85E text style Positive; list row detail
    {0.806952f, 0.226966f, 0.144128f, 1.0f},  // 32 #E8836A Quit button label
    {0.0f, 0.0f, 0.0f, 0.9f},  // 33 #000000 text shadow
    {0.887923f, 0.822786f, 0.672443f, 1.0f},  // 34 #F2EAD6 dropdown arrow; light parts of vector icons; tint of atlas icons 8 to 15
  }};

  const Color& operator[](std::size_t n) const { return colors[n]; }
  friend bool operator==(const Palette&, const Palette&) = default;
};

// Palette indices of the text colours and of the text shadow.
inline constexpr std::size_t kTextShadowColor = 33;

struct StyleLook {
  std::size_t color;  // palette index
  text::FontWeight weight;
};

// 0 Heading (26, bold), 1 Body (25), 2 Muted (27), 3 Emphasis (29, bold), 4 Accent (29),
// 5 Info (30), 6 Positive (31); a value beyond the table looks like Body.
constexpr StyleLook style_look(hud::TextStyle style) {
  using text::FontWeight;
  switch (style) {
    case hud::TextStyle::Heading: return {26, FontWeight::Bold};
    case hud::TextStyle::Muted: return {27, FontWeight::Regular};
    case hud::TextStyle::Emphasis: return {29, FontWeight::Bold};
    case hud::TextStyle::Accent: return {29, FontWeight::Regular};
    case hud::TextStyle::Info: return {30, FontWeight::Regular};
    case hud::TextStyle::Positive: return {31, FontWeight::Regular};
    default: return {25, FontWeight::Regular};
  }
}

// R, G and B times `factor`, alpha unchanged.
constexpr Color scaled_rgb(Color c, float factor) { return {c[0] * factor, c[1] * factor, c[2] * factor, c[3]}; }
// R, G and B moved `amount` of the way towards white, alpha unchanged.
constexpr Color towards_white(Color c, float amount) {
  return {c[0] + (1.0f - c[0]) * amount, c[1] + (1.0f - c[1]) * amount, c[2] + (1.0f - c[2]) * amount, c[3]};
}
constexpr Color with_alpha(Color c, float alpha) { return {c[0], c[1], c[2], alpha}; }

}  // namespace kestrove::ui
