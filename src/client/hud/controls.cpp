// The painters of the interactive HUD elements: dark outlines, wooden and brass faces, and the
// colour changes of hovered, pressed and inactive controls.

#include <algorithm>
#include <limits>

#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_math.hpp"
#include "client/hud/palette.hpp"
#include "client/hud/short_text.hpp"
#include "client/text/text_metrics.hpp"

namespace kestrove::hud_render {

using hud::HudRect;
using ui::Canvas;
using ui::Color;

namespace controls {

// Painted back to front: an outlined shape in the ring colour, then a smaller face inset by 3
// scale units. With the outline 1.5 units wide, a ring of about 1.5 units stays visible around the
// face. Ring and face take the state colour change, the outline does not.
void text_button(Canvas& canvas, const HudRect& r, std::string_view label, hud::ButtonTone tone, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  const Color ring = tone == hud::ButtonTone::Primary ? p[5] : p[3];
  canvas.framed(r, 4.0f * s, 1.5f * s, p[1], state_colored(ring, state));
  canvas.rect(ui::inset(r, 3.0f * s), 3.0f * s, state_colored(p[2], state));
  // The label colour comes from the tone, and an inactive button overrides it. It is not passed
  // through state_colored, so hovering and pressing change the faces but leave the label as it is.
  Color text = tone == hud::ButtonTone::Primary ? p[29] : tone == hud::ButtonTone::Quit ? p[32] : p[25];
  if (state == ElementState::Inactive) text = p[28];
  // The text height is 46 % of the button's height, capped at 26 scale units: at scale 1 a height
  // of 40 gives 18.4, while 60 would give 27.6 and is held at 26.
  canvas.colored_text(ui::inset(r, 4.0f * s), label, std::min(0.46f * r.height, 26.0f * s), text::FontWeight::Bold, text,
                      hud::TextAlign::Center);
}

// The right end of the control, a square as wide as the control is high, belongs to the arrow, and
// the label gets what is left. Being open shows in the border colour and the arrow; the state
// changes the inside only.
void dropdown(Canvas& canvas, const HudRect& r, std::string_view label, bool open, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.framed(r, 4.0f * s, 1.5f * s, open ? p[29] : ui::scaled_rgb(p[3], 0.65f), state_colored(p[10], state));
  // Points down while closed, up while open.
  const float cx = r.x + r.width - r.height / 2.0f;
  const float cy = r.y + r.height / 2.0f;
  const float a = 0.28f * r.height;
  // The sign of v turns the arrow over by swapping the heights of base and tip. With a height of
  // 20, a is 5.6; closed, the base lies at cy - 2.8 and the tip at cy + 2.8.
  const float v = open ? 0.5f : -0.5f;
  canvas.triangle({cx - a, cy + v * a}, {cx + a, cy + v * a}, {cx, cy - v * a}, p[34]);
  // The arrow's square and the left padding are taken off the width, and the floor of 0 keeps a
  // very narrow control from asking for a negative text width.
  canvas.colored_text({r.x + 8.0f * s, r.y, std::max(r.width - r.height - 8.0f * s, 0.0f), r.height}, label,
                      0.55f * r.height, text::FontWeight::Regular, p[25], hud::TextAlign::Left);
}

void dropdown_option(Canvas& canvas, const HudRect& r, std::string_view label, bool selected, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  // The unselected colour is forced to full alpha so that whatever the open list lies over does
  // not show through; Box uses the same palette entry with its own alpha.
  const Color inside = selected ? p[11] : ui::with_alpha(p[9], 1.0f);
  canvas.framed(r, 0.0f, s, p[1], state_colored(inside, state));
  canvas.colored_text({r.x + 8.0f * s, r.y, std::max(r.width - 16.0f * s, 0.0f), r.height}, label, 0.6f * r.height,
                      text::FontWeight::Regular, selected ? p[29] : p[25], hud::TextAlign::Left);
}

// Each shape covers the middle of the one before, so the order of the calls makes the rings. The
// round form leaves rings of 1.2, 2 and 1 scale units around its face.
void icon_button(Canvas& canvas, const HudRect& r, bool round, bool vector, std::uint8_t icon, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  float fraction = 0.0f;
  if (round) {
    const ui::Point c{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
    const float radius = std::min(r.width, r.height) / 2.0f;
    canvas.circle(c, radius, p[1]);
    canvas.circle(c, radius - 1.2f * s, state_colored(p[5], state));
    canvas.circle(c, radius - 3.2f * s, p[7]);
    canvas.circle(c, radius - 4.2f * s, state_colored(p[13], state));
    fraction = 0.27f;
  } else {
    canvas.rect(r, 5.0f * s, p[1]);
    canvas.rect(ui::inset(r, 1.5f * s), 3.5f * s, state_colored(p[7], state));
    canvas.rect(ui::inset(r, 3.0f * s), 3.5f * s, state_colored(p[13], state));
    fraction = 0.22f;
  }
  // The margin on each side of the icon is a share of the width, but at most half the shorter
  // side, so the icon's width and height cannot fall below 0. A round button of 40 by 40 has a
  // margin of 10.8 and an icon of 18.4; a square-cornered one of 100 by 30 would want 22 and gets
  // 15.
  const float d = hud::clampf(fraction * r.width, 0.0f, std::min(r.width / 2.0f, r.height / 2.0f));
  // A pressed button's icon sinks by one scale unit.
  const float sink = state == ElementState::Pressed ? s : 0.0f;
  image_in(canvas, {r.x + d, r.y + d + sink, r.width - 2.0f * d, r.height - 2.0f * d}, vector, icon,
           state == ElementState::Inactive);
}

// A selected tab has a wider border and a fixed lightening of its face, and does not react to
// hovering or pressing. The icon still turns grey when the state is inactive.
void tab(Canvas& canvas, const HudRect& r, bool selected, bool vector, std::uint8_t icon, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  if (selected) {
    canvas.framed(r, 4.0f * s, 1.5f * s, p[29], ui::towards_white(p[12], 0.1f));
  } else {
    canvas.framed(r, 4.0f * s, s, p[1], state_colored(p[12], state));
  }
  // The icon is a centred square of 80 % of the shorter side: in a tab of 50 by 40 it is 32 wide,
  // with 9 left at each side and 4 above and below.
  const float side = std::min(0.8f * r.height, 0.8f * r.width);
  image_in(canvas, {r.x + (r.width - side) / 2.0f, r.y + (r.height - side) / 2.0f, side, side}, vector, icon,
           state == ElementState::Inactive);
}

// Takes no ElementState: focus alone decides the border colour and whether a caret is drawn.
void text_input(Canvas& canvas, const HudRect& r, std::string_view text, std::string_view placeholder, bool focused) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.framed(r, 4.0f * s, 1.5f * s, focused ? p[29] : ui::scaled_rgb(p[3], 0.65f), p[10]);
  const float area_w = std::max(r.width - 16.0f * s, 0.0f);
  const HudRect area{r.x + 8.0f * s, r.y, area_w, r.height};
  const float size = 0.55f * r.height;
  using text::FontWeight;
  // There is no return after the placeholder, so an empty field that has the focus still gets its
  // caret below.
  if (text.empty()) {
    canvas.colored_text(area, placeholder, size, FontWeight::Regular, p[27], hud::TextAlign::Left);
  }
  // The end of a long text stays visible, with room for the caret after it.
  const std::string_view shown = canvas.fit_text_tail_view(text, size, area_w - 6.0f * s, FontWeight::Regular);
  canvas.colored_text(area, shown, size, FontWeight::Regular, p[25], hud::TextAlign::Left);
  if (focused) {
    // Measured on the shortened text with the size and weight it is drawn in; any difference
    // between the two would move the caret away from the last character.
    const float shown_w =
        ui::text_width(shown, size, area_w, 0.0f, text::table_for(canvas.glyphs(), FontWeight::Regular));
    canvas.rect({r.x + 8.0f * s + shown_w + 1.5f * s, r.y + 0.22f * r.height, 2.0f * s, 0.56f * r.height}, 0.0f, p[25]);
  }
}

// Only a hovered or pressed option paints a background; otherwise just the number and the label
// are drawn over what is already there.
void context_option(Canvas& canvas, const HudRect& r, std::uint8_t index, std::string_view label, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  using text::FontWeight;
  if (state == ElementState::Hovered || state == ElementState::Pressed) {
    canvas.rect(r, 3.0f * s, state_colored(p[11], state));
  }
  const float size = 0.6f * r.height;
  const text::GlyphTable& bold = text::table_for(canvas.glyphs(), FontWeight::Bold);
  // The number's column is always as wide as a "9", not as the actual digit, so that the labels of
  // all options start at the same x. The huge width limit keeps the measurement free of any
  // shortening.
  const float column = ui::text_width("9", size, std::numeric_limits<float>::max(), 0.0f, bold);
  const hud::ShortText number("{}", index);
  canvas.colored_text({r.x + 10.0f * s, r.y, column, r.height}, number, size, FontWeight::Bold, p[29],
                      hud::TextAlign::Left);
  // The label starts 10 scale units after the number's column and ends 10 before the right edge.
  // At scale 1, with a width of 200 and a column of 10, it starts at 30 and is 160 wide.
  canvas.colored_text(
      {r.x + 20.0f * s + column, r.y, std::max(std::max(r.width - 20.0f * s, 0.0f) - 10.0f * s - column, 0.0f), r.height},
      label, size, FontWeight::Bold, p[26], hud::TextAlign::Left);
}

// Label and detail share one line. The detail's width is taken off first, so a long label gives
// way to the detail and not the other way round.
void list_row(Canvas& canvas, const HudRect& r, std::string_view label, std::optional<std::string_view> detail,
              bool highlighted, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  using text::FontWeight;
  const bool pointed = state == ElementState::Hovered || state == ElementState::Pressed;
  if (highlighted || pointed) {
    // A highlighted row keeps its stronger alpha while pointed at, but its colour still follows
    // the state. The alpha is set last, so it replaces whatever the palette colour had.
    canvas.rect(r, 4.0f * s, ui::with_alpha(state_colored(p[11], state), highlighted ? 0.95f : 0.5f));
  }
  const HudRect area{r.x + 8.0f * s, r.y, std::max(r.width - 16.0f * s, 0.0f), r.height};
  float room = area.width;
  const float detail_size = 0.51f * r.height;
  // At scale 1 a row of 200 has an area of 184; a detail 40 wide and the gap of 10 leave 134 for
  // the label. Without a detail the label has the whole area.
  if (detail) room -= 10.0f * s + canvas.measure(*detail, detail_size, FontWeight::Regular);
  canvas.colored_text({area.x, r.y, std::max(room, 0.0f), r.height}, label, 0.6f * r.height, FontWeight::Regular, p[25],
                      hud::TextAlign::Left);
  if (detail) canvas.colored_text(area, *detail, detail_size, FontWeight::Regular, p[31], hud::TextAlign::Right);
}

// Takes no ElementState, so a slot looks the same when hovered. The lock only changes the frame
// and the inside: an occupied slot shows its gem whether unlocked or not.
void inventory_slot(Canvas& canvas, const HudRect& r, bool occupied, bool unlocked) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  if (unlocked) {
    canvas.framed(r, 3.0f * s, 1.2f * s, p[7], p[10]);
  } else {
    canvas.framed(r, 3.0f * s, 1.2f * s, p[1], p[4]);
  }
  if (!occupied) return;
  // A gem: a diamond, lit on its right half.
  const ui::Point c{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
  // Half the gem's diagonal: a slot of 50 by 50 gives 9.5, so the gem is 19 across. Both triangles
  // share the vertical diagonal and so meet without a gap.
  const float d = 0.19f * std::min(r.width, r.height);
  canvas.triangle({c[0], c[1] - d}, {c[0] + d, c[1]}, {c[0], c[1] + d}, p[6]);
  canvas.triangle({c[0], c[1] - d}, {c[0], c[1] + d}, {c[0] - d, c[1]}, p[29]);
}

// Stat 0 is drawn as HP and every other value as MP. The label's column depends on the height
// alone, so bars of equal height line up.
void stat_bar(Canvas& canvas, const HudRect& r, std::uint8_t stat, const std::optional<std::array<std::int64_t, 2>>& value) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  using text::FontWeight;
  const Color fill = stat == 0 ? p[15] : p[16];
  const float label_w = 1.35f * r.height;
  canvas.colored_text({r.x, r.y, label_w, r.height}, stat == 0 ? "HP" : "MP", 0.72f * r.height, FontWeight::Bold, fill,
                      hud::TextAlign::Left);
  const HudRect bar{r.x + label_w, r.y, std::max(r.width - label_w, 0.0f), r.height};
  canvas.framed(bar, 4.0f * s, 1.5f * s, p[1], p[17]);
  const HudRect inner = ui::inset(bar, 2.5f * s);
  float fraction = 0.0f;
  // A missing value or a maximum of 0 or less leaves the bar empty and avoids the division. The
  // numbers do not depend on this test: 5 of 0 still reads "5/0", and only a missing value reads
  // "--/--".
  if (value && (*value)[1] > 0) {
    // The division is done in double because a float cannot hold large 64-bit integers exactly.
    // Only the bar is clamped: 120 of 100 fills it completely while the text reads "120/100".
    fraction = hud::clampf(static_cast<float>(static_cast<double>((*value)[0]) / static_cast<double>((*value)[1])), 0.0f, 1.0f);
  }
  const float fill_w = inner.width * fraction;
  // A fill of half a pixel or less is left out.
  if (fill_w > 0.5f) canvas.rect({inner.x, inner.y, fill_w, inner.height}, 2.5f * s, fill);
  const hud::ShortText numbers = value ? hud::ShortText("{}/{}", (*value)[0], (*value)[1]) : hud::ShortText("--/--");
  canvas.colored_text(inner, numbers, 0.72f * 0.92f * r.height, FontWeight::Bold, p[26], hud::TextAlign::Center);
}

void resize_grip(Canvas& canvas, const HudRect& r, bool right, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.rect(r, r.width / 2.0f, p[1]);
  canvas.rect(ui::inset(r, 1.2f * s), std::max(r.width / 2.0f - 1.2f * s, 0.0f), state_colored(p[5], state));
  // Three strokes across the window's resize diagonal.
  constexpr float kDiagonal = 0.70710677f;
  const float a = kDiagonal;
  // Flipping the sign of b mirrors the strokes left to right. The offset direction (b, a) is
  // perpendicular to the stroke direction (-a, b) for either sign, so the strokes stay evenly
  // spaced.
  const float b = right ? -kDiagonal : kDiagonal;
  const ui::Point c{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
  // Half a stroke, measured from its middle. For a grip 50 wide each stroke is 22 long and the
  // three lie 8 apart.
  const ui::Point e{0.22f * r.width * -a, 0.22f * r.width * b};
  for (int k = -1; k <= 1; ++k) {
    const float step = static_cast<float>(k) * 0.16f * r.width;
    const ui::Point m{c[0] + step * b, c[1] + step * a};
    chrome::line(canvas, {m[0] - e[0], m[1] - e[1]}, {m[0] + e[0], m[1] + e[1]}, 1.2f * s, p[6]);
  }
}

void slider(Canvas& canvas, const HudRect& t, float value, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.rect(t, t.height / 2.0f, p[1]);
  canvas.rect(ui::inset(t, 1.5f * s), std::max(t.height / 2.0f - 1.5f * s, 0.0f), p[10]);
  const float v = hud::clampf(value, 0.0f, 1.0f);
  // The gap between track and fill, limited to half the track's shorter side so that the fill's
  // size cannot become negative.
  const float r = hud::clampf(2.0f * s, 0.0f, std::min(t.width / 2.0f, t.height / 2.0f));
  const float fill_w = (t.width - 2.0f * r) * v;
  if (fill_w > 0.5f) {
    canvas.rect({t.x + r, t.y + r, fill_w, t.height - 2.0f * r}, (t.height - 2.0f * r) / 2.0f, p[5]);
  }
  // The knob's centre travels the whole track, so at 0 and 1 the knob reaches past its ends. The
  // fill runs inside the gap, yet the knob hides the difference: for a track of 200 by 8 at scale
  // 1 and a value of 0.25, the fill ends at 51 and the knob, 8.8 in radius, sits at 50.
  const ui::Point knob{t.x + v * t.width, t.y + t.height / 2.0f};
  const float k = 1.1f * t.height;
  Color middle = p[7];
  Color centre = state_colored(p[6], state);
  // state_colored returns inactive colours unchanged, so the dimmed knob has to be chosen here.
  if (state == ElementState::Inactive) {
    middle = ui::scaled_rgb(p[7], 0.7f);
    centre = ui::scaled_rgb(p[5], 0.55f);
  }
  canvas.circle(knob, k, p[1]);
  canvas.circle(knob, k - 1.2f * s, middle);
  canvas.circle(knob, k - 3.0f * s, centre);
}

// The thumb is drawn over the track and uses the track's width for its corner radius, which keeps
// both equally rounded.
void scrollbar(Canvas& canvas, const HudRect& track, const HudRect& thumb) {
  const ui::Palette& p = canvas.palette();
  canvas.rect(track, track.width / 2.0f, p[10]);
  canvas.rect(thumb, track.width / 2.0f, p[3]);
}

}  // namespace controls


}  // namespace kestrove::hud_render
