// The operations of the in-world HUD that the application calls between frames: windows and the
// dock, the setters of what the HUD shows, chat input, the settings toggles, pointer drags and
// the wheel, and the entity context menu.

#include <algorithm>
#include <cmath>

#include "client/hud/hud_math.hpp"
#include "client/hud/hud_metrics.hpp"
#include "client/hud/screens.hpp"

namespace kestrove::hud {

namespace {

// Assigns only when the value differs and returns whether it did, so callers can merge several
// results with |= into one "something changed" answer. Storing 40 over 40 returns false and leaves
// the field untouched. The value is taken by copy so that a large view can be moved in.
template <class T>
bool store(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

// ---- The in-world HUD and its cache ---------------------------------------------------------

std::shared_ptr<const HudLayout> UiState::cached_hud_layout(std::uint32_t width, std::uint32_t height,
                                                            RendererHooks& hooks) {
  const MinimapSource source = hooks.minimap_source();
  // inputs_into writes into an existing object, so the optional must hold one first. When it
  // returns false the optional is emptied again, and the layout then sees a pointer to an empty
  // optional instead of half-filled minimap data.
  if (!minimap_scratch_) minimap_scratch_.emplace();
  if (!minimap::inputs_into(*minimap_scratch_, source, width, height, rotate_minimap)) minimap_scratch_.reset();
  // Must run before the layout call below, which reads settings_scratch_ through a pointer.
  settings_view_into(settings_scratch_);
  // Mostly pointers to members, so gathering the inputs copies no window, inventory or settings
  // data. The struct borrows from this UiState and must not outlive it.
  const HudInputsRef current{.width = width,
                             .height = height,
                             .windows = &windows,
                             .dock_tab = dock_tab,
                             .rotate_minimap = rotate_minimap,
                             .chat_transparency = chat_transparency,
                             .hud = &hud,
                             .player_name = &player_name,
                             .vitals = &vitals,
                             .jukebox_view = &jukebox_view,
                             .inventory_view = &inventory_view,
                             .settings = &settings_scratch_,
                             .context_menu = &context_menu,
                             .minimap = &minimap_scratch_,
                             .connection_notice = connection_notice};
  const MinimapView zone_view{.inputs = nullptr, .zone = source.zone, .blocked_tiles = source.blocked_tiles};
  return hud_cache_.layout(current, zone_view, hud_render::text_measure(hooks.glyphs()));
}

// Serves two kinds of drag. A window resize works on the cached HUD layout and only in the world;
// everything else is treated as a slider and looked up in the layout of the current screen. True
// means that the drag changed something.
bool UiState::drag_menu_slider(const HudAction& action, double x, double y, std::uint32_t width,
                               std::uint32_t height, RendererHooks& hooks) {
  if (action.window_op() == HudWindowOp::Resize) {
    if (!in_world()) return false;
    const auto layout = cached_hud_layout(width, height, hooks);
    const auto size = layout->resized_window_size(action, x, y, width, height);
    if (!size) return false;
    // The window code gets the same scale as the drawing: 1.0 at a height of 900, while 450 would
    // give 0.5 and is raised to 0.65.
    return window::resize(windows, *action.hud_window(), *size, HudMetrics::for_height(height));
  }
  const auto layout = ui_layout(width, height, hooks);
  if (!layout) return false;
  const std::optional<float> value = layout->slider_value_at(action, x, width, height);
  if (!value) return false;
  const float v = *value;
  // Treats v as a fraction from 0 to 1 and rounds to a whole percent: 0.426 gives 42.6, stored as
  // 43. No clamp follows, so v must already be in range for the cast to uint8 to hold.
  auto percent = [&] { return static_cast<std::uint8_t>(std::round(v * 100.0f)); };
  if (const auto setting = action.settings_action()) {
    switch (*setting) {
      case SettingsAction::MusicVolume: return store(music_volume, percent());
      case SettingsAction::ChatTransparency: return store(chat_transparency, percent());
      case SettingsAction::DrawDistance:
        // Maps the fraction linearly onto the permitted range: 0 gives the minimum, 1 the maximum.
        // Only the part above the minimum is rounded, so the result is a whole number of metres.
        return store(draw_distance, static_cast<std::uint16_t>(settings::kMinDrawDistanceMeters +
                                                               std::round(v * static_cast<float>(
                                                                                  settings::kMaxDrawDistanceMeters -
                                                                                  settings::kMinDrawDistanceMeters))));
      default: return false;
    }
  }
  if (action.jukebox_control() == JukeboxControl::Seek && in_world()) return hud.jukebox.preview_seek(v);
  return false;
}

// Reads and clears in one step, so a preview is handed out once; a second call returns nullopt
// until another preview is set.
std::optional<float> UiState::take_seek_preview() {
  const std::optional<float> preview = hud.jukebox.seek_preview;
  hud.jukebox.seek_preview.reset();
  return preview;
}

// The result has three states. nullopt means the wheel event was not over the HUD, or the player
// is not in the world; false means it was over the HUD but nothing scrolled; otherwise the answer
// comes from the panel under the pointer.
std::optional<bool> UiState::scroll_hud_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                           double delta, RendererHooks& hooks) {
  if (!in_world()) return std::nullopt;
  const auto layout = cached_hud_layout(width, height, hooks);
  if (!layout->contains(x, y, width, height)) return std::nullopt;
  const std::optional<ScrollArea> area = layout->scroll_area_at(x, y, width, height);
  if (!area) return false;
  // One step per wheel event, whatever its size: up (a positive delta) is -1, and shows older
  // chat lines.
  const std::int32_t step = delta > 0.0 ? -1 : (delta < 0.0 ? 1 : 0);
  const std::size_t limit = static_cast<std::size_t>(area->limit);
  switch (area->target) {
    case ScrollTarget::Chat: return hud.chat.scroll(step, limit);
    case ScrollTarget::Inventory: return hud.inventory.scroll_by(step, limit);
    case ScrollTarget::Settings: return hud.settings.scroll_by(step, limit);
    case ScrollTarget::Jukebox: return hud.jukebox.scroll_by(step, limit);
  }
  return false;
}

bool UiState::cursor_over_hud(double x, double y, std::uint32_t width, std::uint32_t height, RendererHooks& hooks) {
  if (!in_world()) return false;
  return cached_hud_layout(width, height, hooks)->contains(x, y, width, height);
}

// ---- Windows and the dock -------------------------------------------------------------------

bool UiState::dock_tab_visible(DockTab tab) const {
  // A maximized chat counts as hiding the dock, even when the dock's own mode says it is visible.
  return in_world() && windows.chat.mode != WindowMode::Maximized && window::is_visible(windows.dock) &&
         dock_tab == tab;
}

bool UiState::jukebox_visible() const { return dock_tab_visible(DockTab::Jukebox); }

namespace {

// These tabs cannot be opened by select_dock_tab or toggle_dock_tab.
bool is_coming_soon(DockTab tab) { return tab == DockTab::Character || tab == DockTab::Quests; }

}  // namespace

// Shows the tab, restoring the dock and leaving a maximized chat if needed. Unlike toggle_dock_tab
// it never hides anything, so repeating the call is harmless.
bool UiState::select_dock_tab(DockTab tab) {
  if (!in_world() || is_coming_soon(tab)) return false;
  bool changed = false;
  const bool dock_hidden = windows.dock.mode == WindowMode::Minimized || windows.dock.mode == WindowMode::Closed;
  // On this path at least one window mode goes back to Normal, so the result is true even when
  // dock_tab already equals the requested tab.
  if (windows.chat.mode == WindowMode::Maximized || dock_hidden) {
    changed |= store(dock_tab, tab);
    changed |= close_settings_dropdowns();
    if (dock_hidden) changed |= store(windows.dock.mode, WindowMode::Normal);
    if (windows.chat.mode == WindowMode::Maximized) changed |= store(windows.chat.mode, WindowMode::Normal);
  } else {
    // Choosing the tab already on screen leaves open dropdowns and controls as they are.
    if (dock_tab == tab) return false;
    dock_tab = tab;
    close_settings_dropdowns();
    changed = true;
  }
  if (changed) clear_controls();
  return changed;
}

bool UiState::toggle_dock_tab(DockTab tab) {
  if (!in_world()) return false;
  const bool dock_shown = windows.chat.mode != WindowMode::Maximized && window::is_visible(windows.dock);
  // Tested before the coming-soon check, so a dock that shows such a tab can still be minimized.
  // dock_tab keeps its value, and toggling an available tab again brings the dock back on it.
  if (dock_shown && dock_tab == tab) {
    windows.dock.mode = WindowMode::Minimized;
  } else if (is_coming_soon(tab)) {
    return false;
  } else {
    dock_tab = tab;
    close_settings_dropdowns();
    if (!dock_shown) {
      windows.dock.mode = WindowMode::Normal;
      // Without this the dock would be Normal yet still count as hidden, because a maximized chat
      // overrides it.
      if (windows.chat.mode == WindowMode::Maximized) windows.chat.mode = WindowMode::Normal;
    }
  }
  clear_controls();
  return true;
}

bool UiState::apply_window_action(HudWindowOp op, HudWindow window) {
  if (!in_world()) return false;
  if (!window::apply_mode_action(windows, op, window)) return false;
  clear_controls();
  return true;
}

// ---- Setters of what the HUD shows ----------------------------------------------------------

void UiState::set_player_profile(std::string name) {
  player_name = std::move(name);
  // Vitals and inventory belong to the previous profile; they are emptied so that they don't
  // appear under the new name before fresh values are set.
  vitals.reset();
  inventory_view = InventoryView{};
}

bool UiState::set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana,
                                std::int64_t max_mana) {
  const bool changed = store(vitals, std::optional<PlayerVitals>(PlayerVitals{health, max_health, mana, max_mana}));
  // The values are stored on every screen, but a change is reported only in the world. The store
  // therefore comes first, on its own line, and isn't skipped by a short-circuit.
  return changed && in_world();
}

void UiState::set_draw_distance_meters(std::uint16_t meters) {
  draw_distance = std::clamp(meters, settings::kMinDrawDistanceMeters, settings::kMaxDrawDistanceMeters);
}

void UiState::set_music_volume_percent(std::uint8_t percent) {
  // Only the upper bound needs a check, since the type is unsigned.
  music_volume = std::min(percent, settings::kMaxPercent);
}

void UiState::set_available_display_resolutions(std::vector<PixelSize> resolutions) {
  display_resolutions = std::move(resolutions);
}

bool UiState::set_jukebox_view(JukeboxView view) {
  // The view is kept even while its tab is hidden; the return value is true only if the change can
  // be seen now. set_player_inventory follows the same pattern.
  if (!store(jukebox_view, std::move(view))) return false;
  return dock_tab_visible(DockTab::Jukebox);
}

bool UiState::set_player_inventory(InventoryView view) {
  if (!store(inventory_view, std::move(view))) return false;
  return dock_tab_visible(DockTab::Backpack);
}

bool UiState::set_display_countdown(std::optional<std::uint8_t> seconds) {
  // Going from 10 to 9 reports a change, 9 to 9 does not. A countdown of 0 still counts as running
  // below, because the test is whether the optional holds a value.
  bool changed = store(display_countdown, seconds);
  // The confirmation is the HUD's one modal while it runs: a click on a menu option would
  // otherwise count as a click outside the confirmation and revert the display change.
  if (seconds && context_menu) changed |= close_entity_menu();
  return changed;
}

// ---- Chat input -----------------------------------------------------------------------------

void UiState::push_chat(ChatLine line) { hud.chat.push(std::move(line)); }

bool UiState::set_chat_focused(bool focused) {
  // Focus can be dropped on any screen, but gained only in the world.
  if (!focused) return store(hud.chat_focused, false);
  if (!in_world()) return false;
  // Runs even when the chat already has focus, so the call can return true just for raising the
  // window.
  bool changed = window::bring_forward(windows, HudWindow::Chat);
  changed |= store(hud.chat_focused, true);
  return changed;
}

bool UiState::insert_chat_text(std::string_view text) {
  if (!in_world() || !hud.chat_focused) return false;
  return hud.chat.insert(text);
}

bool UiState::chat_backspace() {
  if (!in_world() || !hud.chat_focused) return false;
  return hud.chat.backspace();
}

// Unlike typing and backspace, this needs neither chat focus nor the in-world screen.
std::optional<std::string> UiState::take_chat_draft() { return hud.chat.take_draft(); }

// ---- Settings toggles -----------------------------------------------------------------------

namespace {

// The settings screen and the in-world HUD work on the same hud.settings state, so the toggles
// below accept both.
bool settings_shown(UiScreen screen) { return screen == UiScreen::InWorld || screen == UiScreen::Settings; }

}  // namespace

bool UiState::toggle_settings_dropdown() {
  if (!settings_shown(screen)) return false;
  hud.settings.display_dropdown_open = !hud.settings.display_dropdown_open;
  // Opening one list closes the other, so at most one of the two dropdowns is open after a toggle.
  hud.settings.resolution_dropdown_open = false;
  clear_controls();
  return true;
}

bool UiState::toggle_resolution_dropdown() {
  if (!settings_shown(screen)) return false;
  hud.settings.resolution_dropdown_open = !hud.settings.resolution_dropdown_open;
  hud.settings.display_dropdown_open = false;
  clear_controls();
  return true;
}

bool UiState::close_settings_dropdown() {
  if (!settings_shown(screen)) return false;
  if (!close_settings_dropdowns()) return false;
  clear_controls();
  return true;
}

bool UiState::toggle_minimap_rotation() {
  if (!settings_shown(screen)) return false;
  rotate_minimap = !rotate_minimap;
  clear_controls();
  return true;
}

// ---- The entity context menu ----------------------------------------------------------------

void UiState::store_context_menu(bool open) {
  if (open || !context_menu) return;
  // The closed menu is kept as a spare, so that open_entity_menu can fill the same storage again.
  // The reset is still needed: moving out of an optional's value leaves the optional engaged.
  closed_menu_ = std::move(*context_menu);
  context_menu.reset();
}

bool UiState::open_entity_menu(double x, double y, std::uint32_t width, std::uint32_t height,
                               RendererHooks& hooks) {
  if (!in_world()) return false;
  // One modal at a time: the display confirmation's countdown keeps its own.
  if (display_countdown) return false;
  // A right-click on a window or panel is not a click on the world behind it.
  if (cursor_over_hud(x, y, width, height, hooks)) return false;
  const bool was_open = context_menu.has_value();
  // Takes the storage from the open menu or from the spare. After the move context_menu may still
  // be engaged with a moved-from value, so both branches below must either refill or reset it.
  ContextMenuState storage = was_open ? std::move(*context_menu) : std::move(closed_menu_);
  const bool found = context_menu::menu_for_cursor(storage, hooks, x, y, width, height);
  if (found) {
    context_menu = std::move(storage);
  } else {
    context_menu.reset();
    closed_menu_ = std::move(storage);
  }
  clear_controls();
  if (found) hooks.clear_hovered_world_pick();
  // True when a menu opened or an earlier one went away. A click that finds nothing while no menu
  // was open returns false, although the controls have been cleared.
  return was_open || found;
}

bool UiState::close_entity_menu() {
  if (!context_menu) return false;
  store_context_menu(false);
  clear_controls();
  return true;
}

std::optional<UiState::ChosenOption> UiState::select_entity_menu_option(std::size_t index) {
  if (!context_menu || index >= context_menu->options.size()) return std::nullopt;
  // Read before closing, because close_entity_menu moves the menu away and resets context_menu.
  const ChosenOption chosen{context_menu->target, context_menu->options[index].kind};
  close_entity_menu();
  return chosen;
}

bool UiState::examine_zone_asset(std::size_t index, RendererHooks& hooks) {
  if (!hooks.zone_installed()) return false;
  const ZoneAssetLookup asset = hooks.zone_asset(index);
  // The placement is required, the metadata optional: without it, name and examine stay empty and
  // the placement builds its text from what it has.
  if (asset.placement == nullptr) return false;
  std::optional<std::string_view> name;
  std::optional<std::string_view> examine;
  if (asset.metadata != nullptr) {
    name = asset.metadata->name;
    examine = asset.metadata->examine;
  }
  push_chat(ChatLine::system(asset.placement->examine_text_with_metadata(name, examine)));
  return true;
}

bool UiState::refresh_entity_menu(RendererHooks& hooks) {
  if (!context_menu) return false;
  const context_menu::Refresh refreshed = context_menu::refresh(*context_menu, hooks);
  // The refresh works on the open menu in place and may ask for it to be closed; closing goes
  // through close_entity_menu so that the storage is kept and the controls are cleared.
  if (refreshed.close) return close_entity_menu();
  return refreshed.changed;
}

}  // namespace kestrove::hud
