#pragma once
// The two movable, resizable HUD windows, chat (bottom left) and dock (bottom right): their
// chrome (panel, resize grip, minimise and maximise buttons), their modes and sizes and the rules
// that change them, and the dock's right-to-left tab row over the Backpack, Jukebox or Settings
// panel. Window layouts are part of the game settings; sizes are kept in interface units
// (pixels / s), so a window keeps its proportion to the interface when the window height changes.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/hud/hud_layout.hpp"
#include "client/hud/inventory.hpp"
#include "client/hud/jukebox.hpp"
#include "client/hud/settings_tab.hpp"
#include "config/settings/settings.hpp"

namespace kestrove::hud {

using settings::WindowLayout;
using settings::WindowMode;

// The chat window's layout, then the dock window's: the operations take both, because
// maximising one hides the other.
struct WindowLayouts {
  WindowLayout chat;
  WindowLayout dock;

  WindowLayout& of(HudWindow window) { return window == HudWindow::Chat ? chat : dock; }
  const WindowLayout& of(HudWindow window) const { return window == HudWindow::Chat ? chat : dock; }
  friend bool operator==(const WindowLayouts&, const WindowLayouts&) = default;
};

// Physical key codes: the USB HID keyboard usage ids, which are the window library's scancodes.
using PhysicalKey = std::uint32_t;
namespace keys {
inline constexpr PhysicalKey kJ = 13;
inline constexpr PhysicalKey kDigit1 = 30;  // top row 1..9 are 30..38, 0 is 39
inline constexpr PhysicalKey kDigit9 = 38;
inline constexpr PhysicalKey kKeypad1 = 89;  // keypad 1..9 are 89..97, 0 is 98
inline constexpr PhysicalKey kKeypad9 = 97;
}  // namespace keys

namespace window {

// Per window, in interface units: the size before the player resizes it, the least it can be
// dragged to, and the title bar's height.
struct WindowMetrics {
  std::array<float, 2> default_size;
  std::array<float, 2> min_size;
  float title_height;
};
inline constexpr WindowMetrics kChatMetrics{{500.0f, 250.0f}, {260.0f, 120.0f}, 44.0f};
inline constexpr WindowMetrics kDockMetrics{{370.0f, 340.0f}, {250.0f, 200.0f}, 33.0f};
constexpr const WindowMetrics& metrics(HudWindow window) {
  return window == HudWindow::Chat ? kChatMetrics : kDockMetrics;
}

// Where a window may be: its normal area, and the one it fills when maximised.
struct WindowAreas {
  HudRect normal;
  HudRect maximized;
};

// Pushes the window's panel (with `opacity`), its resize grip in Normal mode and its minimise and
// maximise buttons, with their opaque regions; returns the content rectangle inside the frame,
// or none for a closed window or one with no room.
std::optional<HudRect> compose_window(HudLayout& layout, HudWindow window, const WindowLayouts& layouts,
                                      const WindowAreas& areas, float scale, float title_height, float opacity);

// Stores a size given in layout pixels as (clamp(round(w / s), 1, 65535), clamp(round(h / s), 1,
// 65535)) and makes the window Normal; false when it already was Normal with that size.
bool resize(WindowLayouts& layouts, HudWindow window, std::array<float, 2> size, float scale);

// The size a window takes when its grip is dragged to `point`: per axis the distance from the
// anchor, within the room the bounds leave on the pointer's side, and at least the minimum
// while there is room for it.
std::array<float, 2> size_for_grip(std::array<float, 2> anchor, std::array<float, 2> point, const HudRect& bounds,
                                   std::array<float, 2> min_size);

// A closed window becomes Normal, and the other one, if maximised, Normal; true when anything
// changed.
bool bring_forward(WindowLayouts& layouts, HudWindow window);

// The chat window if it is maximised, else the dock window if it is, else none.
std::optional<HudWindow> maximized(const WindowLayouts& layouts);

// The mode change of a title-bar button or a close: Minimize restores a minimised window and
// minimises any other, Maximize toggles Maximized and Normal, Close closes, Resize (a drag)
// changes nothing. True when the mode changed.
bool apply_mode_action(WindowLayouts& layouts, HudWindowOp op, HudWindow window);

// Whether the window shows its content (Normal or Maximized).
constexpr bool is_visible(const WindowLayout& layout) {
  return layout.mode == WindowMode::Normal || layout.mode == WindowMode::Maximized;
}

}  // namespace window

// What the dock's panels show.
struct DockViews {
  DockTab tab = DockTab::Jukebox;
  const InventoryView* inventory = nullptr;
  const JukeboxView* jukebox = nullptr;
  const SettingsView* settings = nullptr;
};

// The panels' own state.
struct DockPanelStates {
  const InventoryState* inventory = nullptr;
  const JukeboxState* jukebox = nullptr;
  const SettingsTabState* settings = nullptr;
};

namespace dock {

inline constexpr std::string_view kComingSoon = "Coming soon";

// The tab row, right to left (Settings, Jukebox, Quests, Character, Backpack) as far as it fits,
// then, unless minimised, the content box with the current tab's panel.
void compose(HudLayout& layout, const HudRect& content, float scale, const DockViews& views,
             const DockPanelStates& states, bool minimized);

}  // namespace dock

// The J key opens the Jukebox tab; every other key gives none.
std::optional<DockTab> dock_tab_for_key(PhysicalKey key);

}  // namespace kestrove::hud
