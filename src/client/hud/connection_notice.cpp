/*
 * Turns a connection state into a two-line panel appended to a HUD layout. The composing step
 * takes both lines from the lookups, measures them to size the panel, picks a place clear of its
 * neighbours, then pushes panel, heading, detail and region. No state is kept between calls, so
 * each composition starts from the arguments alone.
 */
#include "client/hud/connection_notice.hpp"

#include <algorithm>

#include "client/hud/in_world_hud.hpp"

namespace kestrove::hud::connection_notice {

std::string_view heading(ConnectionNotice notice) {
  switch (notice) {
    case ConnectionNotice::Interrupted: return kInterruptedHeading;
    case ConnectionNotice::Lost: return kLostHeading;
    case ConnectionNotice::SignedInElsewhere: return kSignedInElsewhereHeading;
  }
  // Reached only by a value outside the enumerators, which reads as a lost connection.
  return kLostHeading;
}

std::string_view detail(ConnectionNotice notice) {
  switch (notice) {
    case ConnectionNotice::Interrupted: return kInterruptedDetail;
    case ConnectionNotice::Lost: return kLostDetail;
    case ConnectionNotice::SignedInElsewhere: return kSignedInElsewhereDetail;
  }
  return kLostDetail;
}

void compose(HudLayout& layout, ConnectionNotice notice, float width, float s, float left, float right, float below,
             const hud_render::TextMeasure& measure) {
  const std::string_view top_line = heading(notice);
  const std::string_view bottom_line = detail(notice);
  const float m = in_world::kMargin * s;
  const float inset = (kFrame + kPadding) * s;
  const float lines = std::max(measure(top_line, kHeadingSize * s, text::FontWeight::Bold),
                               measure(bottom_line, kDetailSize * s, text::FontWeight::Regular));
  // The inner max keeps the cap from going negative in a window narrower than its two margins.
  const float w = std::min(lines + 2.0f * inset, std::max(width - 2.0f * m, 0.0f));
  const float h = kHeight * s;

  // Centred on the window between the player frame and the minimap, else centred between them,
  // else below them.
  const float from = left + kGap * s;
  const float to = right - kGap * s;
  float x = (width - w) / 2.0f;
  float y = m + kTop * s;
  // At scale 1 with width 800, w 348, left 250 and right 640, x starts at 226, short of from =
  // 262; the gap up to 628 is 366 wide, so x becomes 271.
  if (x < from || x + w > to) {
    if (to - from >= w) {
      x = from + (to - from - w) / 2.0f;
    } else {
      y = below;
    }
  }

  const HudRect panel{x, y, w, h};
  layout.push(HudElement::Panel{.rect = panel, .frame_width = kFrame * s, .opacity = 1.0f});
  const float text_x = x + inset;
  const float text_w = std::max(w - 2.0f * inset, 0.0f);
  const float inside = h - 2.0f * kFrame * s;
  // The shares 0.08, 0.46 and 0.38 leave another 0.08 under the detail line, so the pair sits
  // centred inside the frame.
  const float first = y + kFrame * s + inside * 0.08f;
  layout.push(HudElement::Text{.size = kHeadingSize * s,
                               .rect = {text_x, first, text_w, inside * 0.46f},
                               .text = top_line,
                               .style = TextStyle::Emphasis,
                               .align = TextAlign::Center});
  layout.push(HudElement::Text{.size = kDetailSize * s,
                               .rect = {text_x, first + inside * 0.46f, text_w, inside * 0.38f},
                               .text = bottom_line,
                               .style = TextStyle::Body,
                               .align = TextAlign::Center});
  layout.push_region(panel);
}

}  // namespace kestrove::hud::connection_notice
