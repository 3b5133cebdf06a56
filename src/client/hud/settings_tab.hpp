#pragma once
// The settings rows (display mode, resolution, three sliders, three On/Off toggles) that both the
// dock's Settings tab and the full-screen Settings menu show, and the modal that asks the player
// to keep a changed display mode before its countdown runs out. The rows yield only
// HudAction::Settings actions; the application applies them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "config/settings/settings.hpp"

namespace kestrove::hud {

using PixelSize = std::array<std::uint32_t, 2>;  // width, height

// Everything the settings rows show, compared field by field by the HUD cache.
struct SettingsView {
  std::vector<PixelSize> resolutions{{1920, 1080}};  // offered for exclusive fullscreen
  PixelSize current_size{1920, 1080};  // the current resolution or window size
  std::optional<std::uint8_t> confirmation_seconds;  // while a display change awaits confirmation
  std::uint16_t draw_distance_meters = 100;
  bool resolution_selectable = true;  // false in borderless fullscreen, which keeps the native size
  bool rotate_minimap = true;
  bool show_fps_counter = false;
  bool show_roofs = true;
  settings::DisplayMode display_mode = settings::DisplayMode::Windowed;
  std::uint8_t music_volume_percent = 100;
  std::uint8_t chat_transparency_percent = 20;
  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

struct SettingsTabState {
  std::size_t scroll = 0;  // rows scrolled past
  bool display_dropdown_open = false;
  bool resolution_dropdown_open = false;

  // current = min(scroll, max); the new offset is min(current + delta, max), saturating at 0;
  // true when it differs from current.
  bool scroll_by(std::int32_t delta, std::size_t max);
  friend bool operator==(const SettingsTabState&, const SettingsTabState&) = default;
};

// "Windowed", "Borderless Fullscreen", "Exclusive Fullscreen".
std::string_view display_mode_name(settings::DisplayMode mode);

namespace settings_tab {

// Rows in the tab, in order: Display, Resolution, Music volume, Chat transparency, Draw
// distance, Rotate minimap, FPS counter, Roofs.
inline constexpr std::size_t kRows = 8;

// Appends the tab's title, rows, open option lists and (when not every row fits) a scroll area
// and scrollbar, laid out in `content` at scale `scale`.
void compose(HudLayout& layout, const HudRect& content, float scale, const SettingsView& view,
             const SettingsTabState& state);

// Appends the modal "Keep display settings?" centred in `area`: from its panel on, only the
// modal takes the pointer, and a click outside the panel reverts the display change.
void compose_display_confirmation(HudLayout& layout, const HudRect& area, float scale, std::uint8_t seconds);

}  // namespace settings_tab

}  // namespace kestrove::hud
