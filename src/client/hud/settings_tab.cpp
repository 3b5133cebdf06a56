/*
 * Turns the settings values and the tab's own scroll and dropdown state into HUD elements, pushed
 * onto a layout in the order they are to lie over one another. Composing reads the view and state
 * without changing them, so it can be repeated for each new layout; a player's choice leaves here
 * only as the action attached to an element. One scroll offset, counted in whole rows, ties the
 * rows, the option lists and the scrollbar together. The confirmation for a display change is
 * composed separately and depends on none of that state.
 */
#include "client/hud/settings_tab.hpp"

#include <fmt/format.h>

#include <cmath>

#include "client/hud/hud_math.hpp"
#include "client/hud/short_text.hpp"

namespace kestrove::hud {

namespace {

using settings::DisplayMode;

// The order the display-mode list offers the modes in.
constexpr std::array<DisplayMode, 3> kModeOptions{DisplayMode::Windowed, DisplayMode::Fullscreen,
                                                 DisplayMode::WindowedBorderless};

HudAction settings_action(SettingsAction a) { return HudAction::settings(a); }

}  // namespace

// The stored offset can exceed `max` once more rows fit, so it is clamped before the step is
// added; otherwise the first steps back would seem to do nothing. With scroll 5, max 3 and delta
// -1, current is 3 and the new offset 2. The result compares against the clamped value: delta 0 in
// the same case stores 3 yet returns false.
bool SettingsTabState::scroll_by(std::int32_t delta, std::size_t max) {
  const std::size_t current = std::min(scroll, max);
  scroll = std::min(saturating_add(current, delta), max);
  return scroll != current;
}

// The views refer to string literals, so they stay valid for the whole run. A value outside the
// enumerators also reads "Windowed".
std::string_view display_mode_name(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::WindowedBorderless: return "Borderless Fullscreen";
    case DisplayMode::Fullscreen: return "Exclusive Fullscreen";
    default: return "Windowed";
  }
}

namespace settings_tab {

// Works from the outside in: title, how many rows fit, column widths, the visible rows, then
// whatever lies over them. Every fixed measure is multiplied by `scale`.
void compose(HudLayout& layout, const HudRect& content, float scale, const SettingsView& view,
             const SettingsTabState& state) {
  const float s = scale;
  const float x = content.x;
  const float y = content.y;
  const float w = content.width;
  const float h = content.height;
  constexpr float kRowsF = static_cast<float>(kRows);

  layout.push(HudElement::Text{
      .size = 21.0f * s, .rect = {x, y, w, 30.0f * s}, .text = "SETTINGS", .style = TextStyle::Emphasis, .align = TextAlign::Center});

  // The list below the title: rows 28s tall at a pitch of 40s; the last row needs no gap below.
  const float ly = y + 30.0f * s + 8.0f * s;
  // 38 is the title's 30 plus the gap of 8; content shorter than that leaves a list of height 0,
  // not a negative one.
  const float lh = std::max(0.0f, h - 38.0f * s);
  const float row_h = 28.0f * s;
  const float pitch = 40.0f * s;
  // n rows need 40n - 12 units, so one gap of 12 is added to the height before dividing. At scale
  // 1 with h = 200, lh is 162 and 174 / 40 gives 4 rows, which take 148.
  const float fitting = std::floor(std::max(0.0f, (12.0f * s + lh) / pitch));
  // Compared as floats first, so only a value below 8 is converted and the subtraction from kRows
  // cannot wrap.
  const std::size_t rows_fit = fitting >= kRowsF ? kRows : static_cast<std::size_t>(fitting);
  const std::size_t max_offset = kRows - rows_fit;
  // A stale scroll is clamped for this drawing only; the state keeps its value until scroll_by
  // runs. With 4 rows fitting, scroll 6 is drawn as offset 4, showing rows 4 to 7.
  const std::size_t offset = std::min(state.scroll, max_offset);
  const std::size_t shown_end = std::min(rows_fit + offset, kRows);
  const bool scrolls = rows_fit < kRows;
  float wc = w;
  if (scrolls) {
    // The limit is in rows, the same unit as the scroll offset, not in pixels.
    layout.push_scroll_area({.rect = {x, ly, w, lh}, .limit = max_offset, .target = ScrollTarget::Settings});
    // Gives up 7 units for the scrollbar and 5 for the gap beside it, so the controls end before
    // the bar.
    wc = std::max(0.0f, w - 7.0f * s - 5.0f * s);
  }
  // Labels take 42% of the width up to 150 units, and the controls get the rest. At scale 1, a
  // width of 300 splits into 126 and 174, and 400 into 150 and 250.
  const float lw = std::min(0.42f * wc, 150.0f * s);
  const float cw = std::max(0.0f, wc - lw);
  const float cx = x + lw;
  // Only for rows at or past `offset`: the subtraction is unsigned and would wrap for a row
  // scrolled off the top. Callers outside the row loop test shown() first.
  const auto row_y = [&](std::size_t k) { return ly + static_cast<float>(k - offset) * pitch; };
  const auto shown = [&](std::size_t k) { return offset <= k && k < shown_end; };

  const auto label = [&](float ry, std::string_view text) {
    layout.push(HudElement::Text{.size = 16.0f * s,
                                 .rect = {x, ry, lw - 8.0f * s, row_h},
                                 .text = text,
                                 .style = TextStyle::Body,
                                 .align = TextAlign::Left});
  };
  const auto slider = [&](float ry, float value, std::string_view value_text, SettingsAction action) {
    // Keeps 44 units at the right for the value text and 4 for the gap before it.
    const float sw = std::max(0.0f, cw - 44.0f * s - 4.0f * s);
    // The 6-unit track is centred on the 28-unit row (11 to 17) and inset by 8 at each end, but is
    // kept at least one pixel wide.
    layout.push(HudElement::Slider{.rect = {cx, ry, sw, row_h},
                                   .track = {cx + 8.0f * s, ry + 14.0f * s - 3.0f * s, std::max(1.0f, sw - 16.0f * s),
                                             6.0f * s},
                                   .value = value,
                                   .action = settings_action(action)});
    layout.push(HudElement::Text{.size = 16.0f * s,
                                 .rect = {cx + cw - 44.0f * s, ry, 44.0f * s, row_h},
                                 .text = value_text,
                                 .style = TextStyle::Body,
                                 .align = TextAlign::Right});
  };
  // The button's label is the current state, and its action names only the setting, not the value
  // to change to.
  const auto toggle = [&](float ry, bool on, SettingsAction action) {
    layout.push(HudElement::TextButton{
        .rect = {cx, ry, cw, row_h}, .label = on ? "On" : "Off", .tone = ButtonTone::Normal, .action = settings_action(action)});
  };

  for (std::size_t k = offset; k < shown_end; ++k) {
    const float ry = row_y(k);
    // The row number selects the setting, so the cases must agree with kRows. The default takes
    // row 7; raising kRows without adding a case would draw "Roofs" twice.
    switch (k) {
      case 0:
        label(ry, "Display");
        layout.push(HudElement::Dropdown{.rect = {cx, ry, cw, row_h},
                                         .label = display_mode_name(view.display_mode),
                                         .open = state.display_dropdown_open,
                                         .action = settings_action(SettingsAction::ToggleDisplayModeDropdown)});
        break;
      case 1: {
        label(ry, "Resolution");
        if (view.resolution_selectable) {
          const ShortText size_text("{} x {}", view.current_size[0], view.current_size[1]);
          layout.push(HudElement::Dropdown{.rect = {cx, ry, cw, row_h},
                                           .label = size_text.view(),
                                           .open = state.resolution_dropdown_open,
                                           .action = settings_action(SettingsAction::ToggleResolutionDropdown)});
        } else {
          const ShortText native("Native: {} x {}", view.current_size[0], view.current_size[1]);
          layout.push(HudElement::Text{.size = 16.0f * s,
                                       .rect = {cx, ry, cw, row_h},
                                       .text = native.view(),
                                       .style = TextStyle::Muted,
                                       .align = TextAlign::Right});
        }
        break;
      }
      case 2: {
        label(ry, "Music volume");
        const ShortText value("{}%", view.music_volume_percent);
        // Only the slider position is capped: 120 would read "120%" beside a full slider.
        slider(ry, static_cast<float>(std::min<std::uint8_t>(view.music_volume_percent, 100)) / 100.0f, value.view(),
               SettingsAction::MusicVolume);
        break;
      }
      case 3: {
        label(ry, "Chat transparency");
        const ShortText value("{}%", view.chat_transparency_percent);
        slider(ry, static_cast<float>(std::min<std::uint8_t>(view.chat_transparency_percent, 100)) / 100.0f,
               value.view(), SettingsAction::ChatTransparency);
        break;
      }
      case 4: {
        label(ry, "Draw distance");
        const ShortText value("{}m", view.draw_distance_meters);
        // Clamping first keeps the difference below from going negative, so the minimum distance
        // maps to 0 and the maximum to 1. The text shows the unclamped distance.
        const auto clamped = std::clamp<std::uint16_t>(view.draw_distance_meters, settings::kMinDrawDistanceMeters,
                                                       settings::kMaxDrawDistanceMeters);
        slider(ry,
               static_cast<float>(clamped - settings::kMinDrawDistanceMeters) /
                   static_cast<float>(settings::kMaxDrawDistanceMeters - settings::kMinDrawDistanceMeters),
               value.view(), SettingsAction::DrawDistance);
        break;
      }
      case 5:
        label(ry, "Rotate minimap");
        toggle(ry, view.rotate_minimap, SettingsAction::RotateMinimap);
        break;
      case 6:
        label(ry, "FPS counter");
        toggle(ry, view.show_fps_counter, SettingsAction::FpsCounter);
        break;
      default:
        label(ry, "Roofs");
        toggle(ry, view.show_roofs, SettingsAction::Roofs);
        break;
    }
  }

  // The open option lists come after every row, so they are drawn over the rows below them.
  constexpr float kOptionHeight = 26.0f;
  // Row 0 is visible only at offset 0; without this test an open list would be placed from a
  // wrapped row number.
  if (shown(0) && state.display_dropdown_open) {
    const float top = row_y(0) + row_h;
    for (std::size_t i = 0; i < kModeOptions.size(); ++i) {
      const DisplayMode mode = kModeOptions[i];
      // The action carries the enumerator's value, not the list index, so the options can be
      // reordered freely.
      layout.push(HudElement::DropdownOption{
          .rect = {cx, top + static_cast<float>(i) * kOptionHeight * s, cw, kOptionHeight * s},
          .label = display_mode_name(mode),
          .selected = mode == view.display_mode,
          .action = HudAction::select_display_mode(static_cast<std::uint8_t>(mode))});
    }
  }
  // The open flag alone is not enough: when the resolution is not selectable the row holds plain
  // text with no dropdown for the list to belong to.
  if (shown(1) && view.resolution_selectable && state.resolution_dropdown_open && !view.resolutions.empty()) {
    const float list_h = static_cast<float>(view.resolutions.size()) * kOptionHeight * s;
    float start = row_y(1) + row_h;
    // Opens upwards, ending at the row's top, when it would run past the bottom of the layout.
    if (static_cast<float>(layout.height()) - start < list_h) start = row_y(1) - list_h;
    for (std::size_t i = 0; i < view.resolutions.size(); ++i) {
      const PixelSize r = view.resolutions[i];
      const ShortText text("{} x {}", r[0], r[1]);
      layout.push(HudElement::DropdownOption{.rect = {cx, start + static_cast<float>(i) * kOptionHeight * s, cw,
                                                      kOptionHeight * s},
                                             .label = text.view(),
                                             .selected = r == view.current_size,
                                             .action = HudAction::select_resolution(r[0], r[1])});
    }
  }

  // Scrolling means fewer than kRows fit, so max_offset is at least 1 and can be divided by.
  if (scrolls) {
    const float shown_rows = static_cast<float>(shown_end - offset);
    // The thumb's share of the track equals the share of rows shown, and its travel is the
    // remainder. With lh = 162 and 4 rows shown it is 81 high; offset 2 of 4 puts it 40.5 down,
    // and offset 4 brings it exactly to the track's end.
    const float thumb_h = shown_rows * lh / kRowsF;
    const float thumb_y =
        ly + static_cast<float>(offset) * std::max(0.0f, lh - thumb_h) / static_cast<float>(max_offset);
    layout.push(HudElement::Scrollbar{.track = {x + w - 7.0f * s, ly, 7.0f * s, lh},
                                      .thumb = {x + w - 7.0f * s, thumb_y, 7.0f * s, thumb_h}});
  }
}

void compose_display_confirmation(HudLayout& layout, const HudRect& area, float scale, std::uint8_t seconds) {
  const float s = scale;
  // Leaves at least 12 units on each side in a narrow area: at scale 1, a width of 300 gives a
  // panel of 276. The height does not shrink.
  const float pw = std::min(380.0f * s, std::max(0.0f, area.width - 24.0f * s));
  const float ph = 156.0f * s;
  const float px = area.x + area.width / 2.0f - pw / 2.0f;
  const float py = area.y + area.height / 2.0f - ph / 2.0f;
  const HudRect panel{px, py, pw, ph};

  // Opened before the panel is pushed, because the modal covers what comes after this point. Its
  // action is the same one the Revert button carries.
  layout.open_modal(HudAction::settings(SettingsAction::RevertDisplay));
  layout.push(HudElement::Panel{.rect = panel, .frame_width = 10.0f * s, .opacity = 1.0f});
  layout.push_region(panel);
  layout.push(HudElement::Text{.size = 19.0f * s,
                               .rect = {px, py + 16.0f * s, pw, 28.0f * s},
                               .text = "Keep display settings?",
                               .style = TextStyle::Emphasis,
                               .align = TextAlign::Center});
  const ShortText countdown("Reverting in {} seconds", seconds);
  layout.push(HudElement::Text{.size = 15.0f * s,
                               .rect = {px, py + 49.0f * s, pw, 24.0f * s},
                               .text = countdown.view(),
                               .style = TextStyle::Body,
                               .align = TextAlign::Center});
  // 44 is the two side margins of 16 plus the 12 between the buttons. A panel of 380 gives buttons
  // of 168, at 16 to 184 and 196 to 364.
  const float bw = std::max(0.0f, pw - 44.0f * s) / 2.0f;
  // Buttons 34 high that start 48 above the panel's bottom edge leave 14 below them.
  const float by = py + ph - 48.0f * s;
  layout.push(HudElement::TextButton{.rect = {px + 16.0f * s, by, bw, 34.0f * s},
                                     .label = "Keep",
                                     .tone = ButtonTone::Normal,
                                     .action = HudAction::settings(SettingsAction::KeepDisplay)});
  layout.push(HudElement::TextButton{.rect = {px + 16.0f * s + bw + 12.0f * s, by, bw, 34.0f * s},
                                     .label = "Revert",
                                     .tone = ButtonTone::Normal,
                                     .action = HudAction::settings(SettingsAction::RevertDisplay)});
}

}  // namespace settings_tab

}  // namespace kestrove::hud
