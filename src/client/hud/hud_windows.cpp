/*
 * Turns the stored modes and sizes of the chat and dock windows into layout elements, and applies
 * the rules that change them. compose_window pushes the frame, grip and title buttons and returns
 * the content rectangle, which for the dock goes on to dock::compose. The grip carries its anchor,
 * bounds and minimum in pixels, the values size_for_grip takes to turn a pointer position into a
 * size; resize then stores such a size in interface units. Nothing is cached here: the caller owns
 * the WindowLayouts, and the functions that modify it return whether something changed.
 */
#include "client/hud/hud_windows.hpp"

#include <algorithm>
#include <cmath>

#include "client/hud/icon_numbers.hpp"
#include "client/hud/hud_math.hpp"

namespace kestrove::hud {

namespace window {

namespace {

// Largest stored side: the settings keep window sizes as 16-bit interface units.
constexpr float kMaxStoredSide = 65535.0f;

// The clamp comes before the cast because converting a float outside the 16-bit range is
// undefined. 700 pixels at scale 1.4 are stored as 500; a side that rounds to 0 is stored as 1.
// The scale must be positive.
std::uint16_t stored_side(float pixels, float scale) {
  return static_cast<std::uint16_t>(clampf(std::round(pixels / scale), 1.0f, kMaxStoredSide));
}

// The window's size in layout pixels: the stored one (or the default), raised to the minimum.
std::array<float, 2> scaled_size(const WindowLayout& layout, const WindowMetrics& m, float s) {
  std::array<float, 2> size = m.default_size;
  // Stored and minimum sizes are both in interface units, so both are scaled before they are
  // compared. A chat window stored as 100 x 300 at scale 2 becomes 520 x 600: its width is raised
  // to the minimum of 260 units.
  if (layout.size) size = {static_cast<float>((*layout.size)[0]), static_cast<float>((*layout.size)[1])};
  return {std::max(size[0] * s, m.min_size[0] * s), std::max(size[1] * s, m.min_size[1] * s)};
}

// The button needs a region of its own because it straddles the window's top edge: its upper half
// lies outside the region pushed for the panel.
void push_button(HudLayout& layout, const HudRect& rect, std::uint8_t icon, HudAction action) {
  layout.push(HudElement::IconButton{.rect = rect, .round = false, .vector = true, .icon = icon, .action = action});
  layout.push_region(rect);
}

}  // namespace

std::optional<HudRect> compose_window(HudLayout& layout, HudWindow window, const WindowLayouts& layouts,
                                      const WindowAreas& areas, float scale, float title_height, float opacity) {
  const WindowLayout& own = layouts.of(window);
  if (own.mode == WindowMode::Closed) return std::nullopt;
  const float s = scale;
  const float grip = 14.0f * s;
  const WindowMetrics& m = metrics(window);
  const bool chat = window == HudWindow::Chat;
  const HudRect& a = areas.normal;
  // Half a grip is kept free above the window for the grip and buttons that stick out of its top
  // edge. With scale 1 and an area starting at y = 100, the window starts at 107 or lower and its
  // buttons at 100 or lower.
  const float top = a.y + grip / 2.0f;
  const float room = std::max(a.height - grip / 2.0f, 0.0f);

  const std::array<float, 2> size = scaled_size(own, m, s);
  // The area's limit is applied after the minimum size, so in a narrow area the window becomes
  // smaller than its minimum rather than leaving the area.
  float width = std::min(size[0], a.width);
  float height = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  if (own.mode == WindowMode::Maximized) {
    const HudRect& mx = areas.maximized;
    x = mx.x;
    width = mx.width;
    y = mx.y + grip / 2.0f;
    height = std::max(mx.height - grip / 2.0f, 0.0f);
  } else {
    // The extra 20 units are the two 10-unit insets taken off again at the end, so a minimised
    // window's content is as high as its title bar. For the dock at scale 1 that is 33 + 20 = 53,
    // and 53 - 2 * 10 = 33.
    height = own.mode == WindowMode::Minimized ? std::min(title_height + 20.0f * s, room) : std::min(size[1], room);
    // Normal and minimised windows are pinned to the bottom of the area, so a change of height
    // moves the top edge.
    y = top + room - height;
    x = chat ? a.x : a.x + a.width - width;
  }
  // Written as negated comparisons so that a NaN side is rejected along with zero and negative
  // ones.
  if (!(width > 0.0f) || !(height > 0.0f)) return std::nullopt;

  const HudRect rect{x, y, width, height};
  layout.push(HudElement::Panel{.rect = rect, .frame_width = 10.0f * s, .opacity = opacity});
  layout.push_region(rect);

  if (own.mode == WindowMode::Normal) {
    // The grip sits on the top corner away from the screen's edge; the opposite bottom corner
    // stays put while it is dragged.
    const float corner_x = chat ? x + width : x;
    const HudRect grip_rect{corner_x - grip / 2.0f, y - grip / 2.0f, grip, grip};
    // The bounds start at the lowered top, not at a.y, so a size dragged to the limit is one this
    // function can show without cutting it.
    layout.push(HudElement::ResizeGrip{.rect = grip_rect,
                                       .right = chat,
                                       .anchor = {chat ? x : x + width, y + height},
                                       .bounds = {a.x, top, a.width, room},
                                       .min_size = {m.min_size[0] * s, m.min_size[1] * s},
                                       .action = HudAction::window(HudWindowOp::Resize, window)});
    layout.push_region(grip_rect);
  }

  // Title-bar buttons from the right edge leftwards; the chat window's grip takes that corner.
  float right = x + width - 10.0f * s;
  if (chat && own.mode == WindowMode::Normal) right -= 10.0f * s;
  const float button_y = y - grip / 2.0f;
  right -= grip;
  push_button(layout, {right, button_y, grip, grip},
              own.mode == WindowMode::Maximized ? vector_icons::kRestore : vector_icons::kMaximize,
              HudAction::window(HudWindowOp::Maximize, window));
  // The second button stands 3 units left of the first. With scale 1 and a dock ending at x = 500,
  // maximise covers 476 to 490 and minimise 459 to 473.
  right -= 3.0f * s + grip;
  push_button(layout, {right, button_y, grip, grip},
              own.mode == WindowMode::Minimized ? vector_icons::kRestore : vector_icons::kMinimize,
              HudAction::window(HudWindowOp::Minimize, window));

  // Limiting the inset to half of the shorter side keeps the content from getting a negative size:
  // a window 12 pixels wide has an inset of 6 and content of width 0.
  const float inset = std::max(0.0f, min3(10.0f * s, width / 2.0f, height / 2.0f));
  return HudRect{x + inset, y + inset, width - 2.0f * inset, height - 2.0f * inset};
}

bool resize(WindowLayouts& layouts, HudWindow window, std::array<float, 2> size, float scale) {
  WindowLayout& own = layouts.of(window);
  const std::array<std::uint16_t, 2> stored{stored_side(size[0], scale), stored_side(size[1], scale)};
  // Must be worked out before the two assignments below. A window without a stored size counts as
  // changed, even if the new size equals its default.
  const bool unchanged = own.mode == WindowMode::Normal && own.size == stored;
  own.mode = WindowMode::Normal;
  own.size = stored;
  return !unchanged;
}

std::array<float, 2> size_for_grip(std::array<float, 2> anchor, std::array<float, 2> point, const HudRect& bounds,
                                   std::array<float, 2> min_size) {
  // With the anchor at (0, 600), the pointer at (900, 550), bounds from (0, 100) to (800, 600) and
  // a minimum of 260 x 120, the width is cut from 900 to 800 and the height raised from 50 to 120.
  const float room_x = point[0] >= anchor[0] ? bounds.x + bounds.width - anchor[0] : anchor[0] - bounds.x;
  const float room_y = point[1] >= anchor[1] ? bounds.y + bounds.height - anchor[1] : anchor[1] - bounds.y;
  return {std::max(std::min(std::fabs(point[0] - anchor[0]), room_x), std::min(min_size[0], room_x)),
          std::max(std::min(std::fabs(point[1] - anchor[1]), room_y), std::min(min_size[1], room_y))};
}

bool bring_forward(WindowLayouts& layouts, HudWindow window) {
  bool changed = false;
  WindowLayout& own = layouts.of(window);
  if (own.mode == WindowMode::Closed) {
    own.mode = WindowMode::Normal;
    changed = true;
  }
  WindowLayout& other = layouts.of(window == HudWindow::Chat ? HudWindow::Dock : HudWindow::Chat);
  // A maximised window keeps the other one from being composed, so it has to give way before this
  // one can appear.
  if (other.mode == WindowMode::Maximized) {
    other.mode = WindowMode::Normal;
    changed = true;
  }
  return changed;
}

std::optional<HudWindow> maximized(const WindowLayouts& layouts) {
  // apply_mode_action leaves the other window alone, so both layouts may say Maximized; chat then
  // wins.
  if (layouts.chat.mode == WindowMode::Maximized) return HudWindow::Chat;
  if (layouts.dock.mode == WindowMode::Maximized) return HudWindow::Dock;
  return std::nullopt;
}

bool apply_mode_action(WindowLayouts& layouts, HudWindowOp op, HudWindow window) {
  WindowLayout& own = layouts.of(window);
  const WindowMode before = own.mode;
  switch (op) {
    case HudWindowOp::Minimize:
      // Leaving Minimized leads to Normal even if the window was maximised before, since the
      // earlier mode is not remembered. The stored size is untouched.
      own.mode = own.mode == WindowMode::Minimized ? WindowMode::Normal : WindowMode::Minimized;
      break;
    case HudWindowOp::Maximize:
      own.mode = own.mode == WindowMode::Maximized ? WindowMode::Normal : WindowMode::Maximized;
      break;
    case HudWindowOp::Close: own.mode = WindowMode::Closed; break;
    case HudWindowOp::Resize: break;
  }
  return own.mode != before;
}

}  // namespace window

namespace dock {

namespace {

// The vector flag says which numbering the icon belongs to, as the two overlap: 1 is Backpack in
// the atlas and kQuest among the symbols.
struct TabSpec {
  std::string_view label;
  bool vector;
  std::uint8_t icon;
  std::optional<DockTab> tab;  // none: "Coming soon", no action
};

// Right to left.
constexpr std::array<TabSpec, 5> kTabs{{
    {"Settings", false, icon(HudIcon::Settings), DockTab::Settings},
    {"Jukebox", false, icon(HudIcon::Jukebox), DockTab::Jukebox},
    {"Quests", true, vector_icons::kQuest, std::nullopt},
    {"Character", true, vector_icons::kCharacter, std::nullopt},
    {"Backpack", false, icon(HudIcon::Backpack), DockTab::Backpack},
}};

}  // namespace

void compose(HudLayout& layout, const HudRect& content, float scale, const DockViews& views,
             const DockPanelStates& states, bool minimized) {
  const float s = scale;
  const float x = content.x;
  const float y = content.y;
  const float w = content.width;
  const float h = content.height;
  const float t = std::min(33.0f * s, h);

  for (std::size_t k = 0; k < kTabs.size(); ++k) {
    const float kf = static_cast<float>(k);
    // Tabs are squares of side t with 3-unit gaps. At scale 1 in a width of 100 they start at 67
    // and 31; the third would start at -5, so the row stops after two.
    const float left = x + w - (kf + 1.0f) * t - 3.0f * kf * s;
    if (!(left >= x)) break;
    const TabSpec& tab_def = kTabs[k];
    // An entry without a tab compares unequal to every DockTab, so it is not shown as selected
    // even when views.tab is Quests or Character.
    layout.push(HudElement::Tab{
        .rect = {left, y, t, t},
        .label = tab_def.label,
        .selected = tab_def.tab == views.tab && !minimized,
        .vector = tab_def.vector,
        .icon = tab_def.icon,
        .action = tab_def.tab ? ActionSlot(HudAction::dock_tab(*tab_def.tab)) : ActionSlot::none(),
    });
  }
  if (minimized) return;

  const float box_h = std::max(h - t, 0.0f);
  layout.push(HudElement::Box{.rect = {x, y + t, w, box_h}});
  const float inset = std::max(0.0f, min3(8.0f * s, w / 2.0f, (h - t) / 2.0f));
  const HudRect inner{x + inset, y + t + inset, w - 2.0f * inset, box_h - 2.0f * inset};
  // The chosen panel's view and state are dereferenced unchecked, so both pointers must be set for
  // the current tab. A minimised dock has returned by now and needs neither.
  switch (views.tab) {
    case DockTab::Backpack: inventory::compose(layout, inner, s, *views.inventory, *states.inventory); break;
    case DockTab::Jukebox: jukebox::compose(layout, inner, s, *views.jukebox, *states.jukebox); break;
    case DockTab::Settings: settings_tab::compose(layout, inner, s, *views.settings, *states.settings); break;
    case DockTab::Character:
    case DockTab::Quests:
      layout.push(HudElement::Text{.size = 16.0f * s,
                                   .rect = inner,
                                   .text = kComingSoon,
                                   .style = TextStyle::Muted,
                                   .align = TextAlign::Center});
      break;
  }
}

}  // namespace dock

std::optional<DockTab> dock_tab_for_key(PhysicalKey key) {
  if (key == keys::kJ) return DockTab::Jukebox;
  return std::nullopt;
}

}  // namespace kestrove::hud
