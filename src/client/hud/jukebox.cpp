/*
 * Keeps the scroll and seek-preview state of the music panel and lays the panel out from what the
 * player reports. The compose function places a title at the top and a control row at the bottom,
 * and gives the track list whatever height is left between them. It changes neither view nor
 * state; clicks and drags are described by the actions attached to the elements. While a seek
 * preview is set, it replaces the playing position on the bar, and also in the time text if the
 * track can be sought.
 */
#include "client/hud/jukebox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/hud/icon_numbers.hpp"
#include "client/hud/hud_math.hpp"
#include "client/hud/short_text.hpp"

namespace kestrove::hud {

bool JukeboxState::scroll_by(std::int32_t delta, std::size_t max) {
  const std::size_t before = scroll;
  // The result is compared with the stored offset, so a cut made by max alone counts as a change:
  // scroll 9, delta 0 and max 4 give 4 and true.
  scroll = std::min(saturating_add(scroll, delta), max);
  return scroll != before;
}

bool JukeboxState::preview_seek(float fraction) {
  const float clamped = clampf(fraction, 0.0f, 1.0f);
  // Compared after clamping and before storing, so a drag beyond the end reports one change: 1.2
  // and then 1.5 both become 1.0, and the second call returns false.
  const bool changed = !seek_preview || *seek_preview != clamped;
  seek_preview = clamped;
  return changed;
}

namespace jukebox {

namespace {

// The result owns the characters, so it must outlive any view() taken from it.
ShortText time_text(std::uint32_t seconds) { return ShortText("{}:{:02}", seconds / 60, seconds % 60); }

// round(fraction * duration) as whole seconds: negative gives 0, beyond the u32 range its
// largest value.
std::uint32_t preview_seconds(float fraction, std::uint32_t duration) {
  // A double holds every 32-bit integer exactly, which a float does not. Halves round away from
  // zero: 0.5 of 125 seconds is 62.5 and becomes 63.
  const double t = std::round(static_cast<double>(fraction) * static_cast<double>(duration));
  // Written as a negation so that NaN also ends here; converting it to an integer would be
  // undefined.
  if (!(t > 0.0)) return 0;
  if (t >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(t);
}

}  // namespace

std::string format_time(std::uint32_t seconds) { return std::string(time_text(seconds).view()); }

void compose(HudLayout& layout, const HudRect& content, float scale, const JukeboxView& view,
             const JukeboxState& state) {
  const float s = scale;
  const float x = content.x;
  const float y = content.y;
  const float w = content.width;
  const float h = content.height;
  const float row_h = 30.0f * s;
  const std::size_t tracks = view.tracks.size();

  layout.push(HudElement::Text{.size = 21.0f * s,
                               .rect = {x, y, w, row_h},
                               .text = "JUKEBOX",
                               .style = TextStyle::Emphasis,
                               .align = TextAlign::Center});

  // The list between the title row and the control row, rows at a pitch of 32s.
  const float ly = y + row_h + 6.0f * s;
  // 72 is the title row and the control row of 30 each, plus a gap of 6 below the title and
  // another above the controls.
  const float lh = std::max(0.0f, h - 72.0f * s);
  const float pitch = 32.0f * s;
  // Rows are 30 high at a pitch of 32, and the last needs no gap below it, hence the extra 2: at
  // scale 1 a height of 126 gives 128 / 32 = 4 rows instead of 3.
  const float fitting_f = std::floor(std::max(0.0f, (2.0f * s + lh) / pitch));
  const std::size_t rows_fit = static_cast<std::size_t>(fitting_f);
  const std::size_t shown = std::min(rows_fit, tracks);
  const std::size_t max_offset = tracks - shown;
  const std::size_t offset = std::min(state.scroll, max_offset);
  layout.push_scroll_area({.rect = {x, ly, w, lh}, .limit = max_offset, .target = ScrollTarget::Jukebox});

  if (tracks == 0) {
    layout.push(HudElement::Text{.size = 16.0f * s,
                                 .rect = {x, ly, w, lh},
                                 .text = "No music found",
                                 .style = TextStyle::Muted,
                                 .align = TextAlign::Center});
  } else {
    const bool scrolls = rows_fit < tracks;
    // The scrollbar takes 7 and the space beside it 6.
    const float row_w = scrolls ? w - 7.0f * s - 6.0f * s : w;
    for (std::size_t j = 0; j < shown; ++j) {
      const std::size_t i = offset + j;
      // An empty current equals no index, so no row is marked when no track is loaded.
      const bool is_current = view.current == i;
      // The row may still hold content from an earlier composition, so every field has to be set
      // on each path, including the detail of a row that shows none.
      HudElement::ListRow& row = layout.next<HudElement::ListRow>();
      row.rect = {x, ly + static_cast<float>(j) * pitch, row_w, row_h};
      row.label.clear();
      row.label.append(ShortText("{}. ", i + 1));
      row.label.append(view.tracks[i].title);
      if (is_current) {
        const std::string_view detail = view.playing ? "Playing" : "Paused";
        if (row.detail) {
          *row.detail = detail;
        } else {
          row.detail.emplace(detail);
        }
      } else {
        row.detail.reset();
      }
      row.highlighted = is_current;
      // The action carries the track index and not the row number: at offset 3 the top row reads
      // "4. " and plays track 3.
      row.action = HudAction::play_track(static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX)));
    }
    if (scrolls) {
      const float thumb_h = static_cast<float>(shown) * lh / static_cast<float>(tracks);
      // Here shown is less than tracks, so max_offset is at least 1. With 4 of 10 tracks in a
      // height of 126 the thumb is 50.4 high, and offset 3 of 6 puts it 37.8 below the top.
      const float thumb_y = ly + (lh - thumb_h) * static_cast<float>(offset) / static_cast<float>(max_offset);
      layout.push(HudElement::Scrollbar{.track = {x + w - 7.0f * s, ly, 7.0f * s, lh},
                                        .thumb = {x + w - 7.0f * s, thumb_y, 7.0f * s, thumb_h}});
    }
  }

  // The control row: previous, play or pause, next; then the seek bar and the time.
  const float cy = y + h - row_h;
  const float cc = cy + 15.0f * s;
  const float small = std::min(15.0f * s, row_h);
  const float play = std::min(28.0f * s, row_h);
  const bool has_current = view.current.has_value();
  layout.push(HudElement::IconButton{.rect = {x, cc - small / 2.0f, small, small},
                                     .round = true,
                                     .vector = false,
                                     .icon = icon(HudIcon::Previous),
                                     .action = HudAction::jukebox(JukeboxControl::Previous)});
  const float play_x = x + small + 5.0f * s;
  layout.push(HudElement::IconButton{.rect = {play_x, cc - play / 2.0f, play, play},
                                     .round = true,
                                     .vector = false,
                                     .icon = has_current && view.playing ? icon(HudIcon::Pause) : icon(HudIcon::Play),
                                     .action = HudAction::jukebox(JukeboxControl::TogglePlay)});
  const float next_x = play_x + play + 5.0f * s;
  layout.push(HudElement::IconButton{.rect = {next_x, cc - small / 2.0f, small, small},
                                     .round = true,
                                     .vector = false,
                                     .icon = icon(HudIcon::Next),
                                     .action = HudAction::jukebox(JukeboxControl::Next)});

  // The bar can seek only a valid current track of known, non-zero length.
  std::optional<std::uint32_t> duration;
  // The index comes from the view and is checked against the track list before use. A zero length
  // is dropped as well because progress divides by the duration.
  if (view.current && *view.current < tracks) {
    const auto& d = view.tracks[*view.current].duration_seconds;
    if (d && *d > 0) duration = d;
  }
  const bool active = duration.has_value();
  // The position can run past the stated length, so the quotient is held at 1; 90 of 120 seconds
  // gives 0.75.
  const float progress =
      active ? std::min(static_cast<float>(view.position_seconds) / static_cast<float>(*duration), 1.0f) : 0.0f;
  const float bar_x = next_x + small + 5.0f * s + 4.0f * s;
  const float time_x = x + w - 46.0f * s;
  // The bar gets what the buttons and the time leave. At scale 1 and width 300 it starts at 77 and
  // the time at 254, so it is 254 - 6 - 77 = 171 wide; a narrow panel gives 0.
  const float bar_w = std::max(0.0f, time_x - 6.0f * s - bar_x);
  // Without a usable duration the bar is still drawn but carries no action.
  layout.push(HudElement::Slider{.rect = {bar_x, cy, bar_w, row_h},
                                 .track = {bar_x + 8.0f * s, cc - 3.0f * s, std::max(1.0f, bar_w - 16.0f * s), 6.0f * s},
                                 .value = state.seek_preview.value_or(progress),
                                 .action = active ? ActionSlot(HudAction::jukebox(JukeboxControl::Seek))
                                                  : ActionSlot::none()});

  std::uint32_t seconds = view.position_seconds;
  // The duration may be read only when active is true. A preview of 0.5 on a track of 125 seconds
  // shows "1:03".
  if (active && state.seek_preview) seconds = preview_seconds(*state.seek_preview, *duration);
  // Only the presence of a current index matters here, so a track of unknown length still shows
  // its position.
  layout.push(HudElement::Text{.size = 16.0f * s,
                               .rect = {time_x, cy, 46.0f * s, row_h},
                               .text = has_current ? time_text(seconds).view() : std::string_view("--:--"),
                               .style = TextStyle::Body,
                               .align = TextAlign::Right});
}

}  // namespace jukebox

}  // namespace kestrove::hud
