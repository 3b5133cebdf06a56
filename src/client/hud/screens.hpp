#pragma once
// The screen the interface is on, every transition between screens, the three full-screen menus
// (title, paused, settings) composed into a HudLayout, and the menu-level pointer queries.
//
// UiState is the interface's own state inside the renderer: the screen fields, the HUD state and
// the HUD-facing settings the application copies in. What a screen change does to the renderer
// around the interface (hover of the world, the movement marker, the player's animation, the
// entity context menu, the cached in-world HUD) goes through RendererHooks.
//
// Screens and what moves between them:
//   from               event                                            to
//   any                show_menu, show_menu_with_status,                Title
//                      show_connection_failed
//   any                show_connecting, show_connecting_with_status     Connecting
//   any                start_game                                       InWorld
//   InWorld            Escape (nothing open)                            Paused
//   Paused             Escape, MenuAction::Continue                     InWorld
//   Title, Paused      MenuAction::Settings (the screen left is kept)   Settings
//   Settings           Escape, MenuAction::Back                         Paused if opened from there, else Title

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/hud/context_menu.hpp"
#include "client/hud/hud_layout.hpp"
#include "client/hud/hud_state.hpp"
#include "client/hud/hud_windows.hpp"
#include "client/hud/in_world_hud.hpp"
#include "client/hud/minimap.hpp"
#include "client/hud/settings_tab.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"
#include "config/settings/settings.hpp"

namespace kestrove::hud {

enum class UiScreen : std::uint8_t { Title = 0, Connecting = 1, InWorld = 2, Paused = 3, Settings = 4 };

// The status line of a failed connection, shown under the title menu.
inline constexpr std::string_view kConnectionFailedStatus = "Connection failed. Reconnect or sign in again.";
// The player animation a new game starts with.
inline constexpr std::string_view kIdleAnimation = "Idle";

// The pause menu's way back to the server, below "Continue".
enum class PauseReconnect : std::uint8_t {
  Reconnect = 0,        // "Reconnect to server"
  PlayHereInstead = 1,  // the account plays elsewhere now: "Play Here Instead" takes the game back
  None = 2,             // no server to go back to (the world was entered without one)
};
inline constexpr std::string_view kReconnectLabel = "Reconnect to server";
inline constexpr std::string_view kPlayHereInsteadLabel = "Play Here Instead";

// Which menu to compose.
struct ScreenKind {
  struct Title {
    std::optional<std::string_view> status;  // the status line above the panel
    std::optional<std::string_view> hint = std::nullopt;  // what the player can do meanwhile, under the panel
    bool remembered = false;  // a remembered sign-in is stored
    bool connection_failed = false;
  };
  struct Paused {
    bool remembered = false;
    std::optional<std::string_view> notice = std::nullopt;  // what is wrong with the connection, above the panel
    PauseReconnect reconnect = PauseReconnect::Reconnect;
  };
  struct Settings {
    bool from_pause = false;  // the menu returns to the pause menu
  };
  std::variant<Title, Paused, Settings> kind;
};

// The read-only data the menus show besides the screen itself.
struct MenuView {
  const SettingsView* settings = nullptr;  // never null when composing
  float title_aspect = 1.0f;  // title picture width / height
};

// Composes the menu of `kind` for a window of width x height into `layout` (reset first, its
// storage kept). A window of zero width or height gives an empty layout.
void compose_screen_into(HudLayout& layout, std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                         const HudState& state, const MenuView& view);
HudLayout compose_screen(std::uint32_t width, std::uint32_t height, const ScreenKind& kind, const HudState& state,
                         const MenuView& view);

// The menu that pointer input is tested against, kept by value between queries: a query whose
// screen, size and shown values equal the last one's returns the same layout; otherwise the menu
// is composed into the layout before last (unless a caller still holds it), so cursor moves over
// a menu neither compose nor allocate.
class MenuCache {
 public:
  std::shared_ptr<const HudLayout> layout(std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                                          const SettingsTabState& tab, const SettingsView& settings,
                                          float title_aspect);
  // Seam for tests and benchmarks: how many compositions ran.
  std::uint64_t compositions() const { return compositions_; }

 private:
  // What the last layout was composed from, as values. Menus read nothing of the HUD's state but
  // the settings tab's, so the composition gets a state holding only that.
  struct Inputs {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t kind = 0;  // the ScreenKind alternative
    std::optional<std::string> status;
    std::optional<std::string> hint;
    bool remembered = false;
    bool connection_failed = false;
    bool from_pause = false;
    PauseReconnect reconnect = PauseReconnect::Reconnect;
    SettingsView settings;
    float title_aspect = 1.0f;
  };
  bool matches(std::uint32_t width, std::uint32_t height, const ScreenKind& kind, const SettingsTabState& tab,
               const SettingsView& settings, float title_aspect) const;

  std::optional<Inputs> last_inputs_;
  HudState state_;  // the settings tab's state of the last composition; nothing else is set
  std::shared_ptr<HudLayout> last_layout_;
  std::shared_ptr<HudLayout> spare_;
  std::uint64_t compositions_ = 0;
};

// What the interface needs of the renderer that owns it: the world around the interface (hover
// of the world, the movement marker, the player's animation), what the minimap and the context
// menu read of the world shown, and the glyph tables texts are measured with.
class RendererHooks : public WorldTargetPicker {
 public:
  // Forgets the hovered ground tile and the hovered world entity.
  virtual void clear_world_hover() = 0;
  // Forgets the move-target marker and the player's movement tween.
  virtual void clear_player_movement() = 0;
  virtual void clear_player_animation() = 0;
  // Starts the player model's clip of that name (ignoring ASCII case), else "Idle".
  virtual void select_player_animation(std::string_view name) = 0;
  // The zone, the player's drawn position, the snapshots and the camera the minimap reads.
  virtual MinimapSource minimap_source() const = 0;
  virtual const text::GlyphTables& glyphs() const = 0;
};

struct UiState {
  // Screen fields.
  UiScreen screen = UiScreen::Title;
  std::optional<UiScreen> settings_return;  // the screen the settings menu returns to
  std::optional<std::string> menu_status;  // above the title menu's panel
  // Under the title menu's panel, written by the application after the status (what the player
  // can do while a sign-in waits); every screen change clears it with the status.
  std::optional<std::string> menu_hint;
  std::optional<std::string> connecting_status;
  // Written by the application: the last connection attempt failed (the title offers "Reconnect
  // to server"); a remembered sign-in is stored (the title offers "Play" and "Forget Saved
  // Login", the pause menu "Sign Out").
  bool connection_failed = false;
  bool remembered_sign_in = false;
  // Written by the application while the game connection is not as it should be: the in-world
  // HUD and the pause menu say so, and for an account signed in elsewhere the pause menu's way
  // back reads "Play Here Instead". Every screen change but pausing clears it.
  std::optional<ConnectionNotice> connection_notice;
  // Written by the application after start_game: the world on screen has no server (it was
  // entered without one), so the pause menu offers no reconnect. Cleared like the notice.
  bool offline = false;
  // Written by the application: the next start_game carries the chat's history and the line in
  // its input into the world (a Reconnect), and clears this.
  bool keep_chat_on_entry = false;
  OptionalAction hovered_control;  // drawn highlighted
  OptionalAction pressed_control;  // drawn pressed
  std::optional<ContextMenuState> context_menu;  // the open entity context menu

  HudState hud;

  // What the HUD shows, kept across world entries.
  JukeboxView jukebox_view;
  std::optional<PlayerVitals> vitals;
  std::string player_name;
  InventoryView inventory_view;
  DockTab dock_tab = DockTab::Jukebox;

  // HUD-facing settings and display state, written by the application.
  std::vector<PixelSize> display_resolutions{{1920, 1080}};
  PixelSize current_size{1920, 1080};
  // Seconds left to confirm a display change; set it through set_display_countdown, which also
  // closes an open context menu (the layout has room for one modal only).
  std::optional<std::uint8_t> display_countdown;
  std::uint16_t draw_distance = 100;  // metres
  bool show_fps = false;
  bool show_roofs = true;
  settings::DisplayMode display_mode = settings::DisplayMode::Windowed;
  std::uint8_t music_volume = 100;  // percent
  std::uint8_t chat_transparency = 20;  // percent
  bool rotate_minimap = true;
  WindowLayouts windows;  // the chat window's and the dock window's layouts

  // Pixel sizes of the menu pictures as loaded.
  PixelSize title_size{0, 0};
  PixelSize background_size{0, 0};

  // ---- Screen changes (screens.cpp) ------------------------------------------------------
  void show_menu(RendererHooks& hooks);
  void show_menu_with_status(std::string text, RendererHooks& hooks);
  // The title menu with "Connection failed. Reconnect or sign in again." and "Reconnect to server".
  void show_connection_failed(RendererHooks& hooks);
  void show_connecting(RendererHooks& hooks);
  void show_connecting_with_status(std::string text, RendererHooks& hooks);
  // Into the world with a fresh HUD state (empty chat, offsets 0, dropdowns closed); windows,
  // dock tab, preferences and views stay. With keep_chat_on_entry the chat's history and draft
  // stay too (its view back on the newest line, the input unfocused).
  void start_game(RendererHooks& hooks);
  // The Escape key: closes an open dropdown, then an open context menu, then moves between the
  // world, the pause menu and the settings menu. False (nothing changed) on Title and Connecting.
  bool toggle_pause(RendererHooks& hooks);
  // The screen changes of the menu actions that the application carries out: Settings from Title
  // or Paused, Back from Settings, Continue from Paused, CloseEntityMenu. True when something
  // changed; other actions and screens change nothing.
  bool apply_menu_navigation(MenuAction action, RendererHooks& hooks);

  // Hover and press highlight: a control given on the connecting screen counts as none. True
  // when the stored control changed.
  bool set_hovered_menu_button(OptionalAction control);
  bool set_pressed_menu_button(OptionalAction control);

  // Both dropdowns closed; true when one was open (hover and press are left alone).
  bool close_settings_dropdowns();

  // The settings rows' snapshot of this state.
  SettingsView settings_view() const;
  void settings_view_into(SettingsView& out) const;
  // The title picture's width / max(height, 1).
  float title_aspect() const;
  // The menu to compose on the current screen; none on Connecting and InWorld.
  std::optional<ScreenKind> screen_kind() const;

  // The menu of the current screen; none on Connecting and InWorld. The `_into` form reuses the
  // layout's and the view's storage, as a frame does.
  std::optional<HudLayout> screen_layout(std::uint32_t width, std::uint32_t height) const;
  bool screen_layout_into(HudLayout& layout, SettingsView& view, std::uint32_t width, std::uint32_t height) const;
  // The layout pointer input is tested against: the cached in-world HUD on InWorld, the cached
  // menu elsewhere, none while connecting.
  std::shared_ptr<const HudLayout> ui_layout(std::uint32_t width, std::uint32_t height, RendererHooks& hooks);
  OptionalAction menu_action_at(double x, double y, std::uint32_t width, std::uint32_t height, RendererHooks& hooks);
  OptionalAction menu_hover_action_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                      RendererHooks& hooks);

  // ---- The in-world HUD and its cache (hud_operations.cpp) ---------------------------------
  // The in-world HUD for a window size, recomposed only when something it shows changed.
  std::shared_ptr<const HudLayout> cached_hud_layout(std::uint32_t width, std::uint32_t height, RendererHooks& hooks);
  // While a drag that began on a control goes on: a window's resize grip (in the world), a
  // settings slider (any screen) or the jukebox seek bar (in the world). True when a stored
  // value changed.
  bool drag_menu_slider(const HudAction& action, double x, double y, std::uint32_t width, std::uint32_t height,
                        RendererHooks& hooks);
  // The seek preview of a finished seek drag, taken out of the HUD state.
  std::optional<float> take_seek_preview();
  // The wheel: none when the cursor is not over the HUD (the camera zooms instead); else whether
  // the list under it moved, by exactly one step per event whatever the delta.
  std::optional<bool> scroll_hud_at(double x, double y, std::uint32_t width, std::uint32_t height, double delta,
                                    RendererHooks& hooks);
  // In the world, over an opaque HUD region.
  bool cursor_over_hud(double x, double y, std::uint32_t width, std::uint32_t height, RendererHooks& hooks);

  // ---- Windows and the dock (hud_operations.cpp) -------------------------------------------
  // A click on a dock tab; "Character" and "Quests" are ignored. A hidden dock (or a maximised
  // chat window) is brought back.
  bool select_dock_tab(DockTab tab);
  // The J key: minimises the dock when that tab shows already, else shows it.
  bool toggle_dock_tab(DockTab tab);
  // The jukebox tab is on screen (the application refreshes its view only then).
  bool jukebox_visible() const;
  // A title-bar button or a close of a window (in the world only).
  bool apply_window_action(HudWindowOp op, HudWindow window);

  // ---- Setters of what the HUD shows (hud_operations.cpp) ----------------------------------
  // A new player: the name for the player frame, no vitals, the empty inventory view.
  void set_player_profile(std::string name);
  // True when they differ from the stored ones and the world is on screen.
  bool set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana, std::int64_t max_mana);
  void set_draw_distance_meters(std::uint16_t meters);  // clamped to 25..200
  void set_music_volume_percent(std::uint8_t percent);  // at most 100
  void set_available_display_resolutions(std::vector<PixelSize> resolutions);
  // False when equal to the stored view; else stored, and true when the tab is on screen.
  bool set_jukebox_view(JukeboxView view);
  bool set_player_inventory(InventoryView view);
  // Starts (or ends, with none) the display confirmation's countdown; starting it closes an open
  // context menu. True when anything changed.
  bool set_display_countdown(std::optional<std::uint8_t> seconds);

  // ---- Chat input (hud_operations.cpp) -----------------------------------------------------
  void push_chat(ChatLine line);
  // Focusing works in the world only; it reopens a closed chat window and un-maximises the dock.
  bool set_chat_focused(bool focused);
  // In the world with the chat focused only.
  bool insert_chat_text(std::string_view text);
  bool chat_backspace();
  std::optional<std::string> take_chat_draft();

  // ---- Settings toggles (hud_operations.cpp); in the world and on the settings menu --------
  bool toggle_settings_dropdown();
  bool toggle_resolution_dropdown();
  // Closes both dropdowns; true (hover and press cleared) when one was open.
  bool close_settings_dropdown();
  bool toggle_minimap_rotation();

  // ---- The entity context menu (hud_operations.cpp) ----------------------------------------
  // A right-button click in the world: the menu for what lies under the cursor replaces the open
  // one (none when nothing does); true when a menu was open before or is now. Nothing opens
  // over an opaque HUD region or while a display change awaits confirmation.
  bool open_entity_menu(double x, double y, std::uint32_t width, std::uint32_t height, RendererHooks& hooks);
  bool close_entity_menu();
  // Closes the menu and returns its target with the option's kind; none (the menu stays) for an
  // index past its options.
  struct ChosenOption {
    ContextMenuTarget target;
    EntityMenuOptionKind kind;
  };
  std::optional<ChosenOption> select_entity_menu_option(std::size_t index);
  // The zone asset's examine text as a system chat line; false without a zone or for an index
  // past the placements.
  bool examine_zone_asset(std::size_t index, RendererHooks& hooks);
  // New snapshots arrived: an open menu follows its target (rebuilt for it, or closed when it
  // is gone). True when the menu changed.
  bool refresh_entity_menu(RendererHooks& hooks);

  // ---- The in-world HUD's vertices of a frame (interface_pass.cpp) ------------------------
  // Appends, in the world, `world_label` (the hovered entity's name, left out while a context
  // menu is open) and then the HUD for a drawing target of that size, widget by widget from the
  // cache; nothing on other screens or for an empty target.
  void append_world_overlay(std::vector<ui::UiVertex>& out, std::uint32_t width, std::uint32_t height,
                            RendererHooks& hooks, std::span<const ui::UiVertex> world_label);

  // Tests and benchmarks: the caches behind the in-world HUD and the menus.
  const HudCache& hud_cache() const { return hud_cache_; }
  const MenuCache& menu_cache() const { return menu_cache_; }

 private:
  void clear_controls();
  // What show_menu, show_connecting and start_game do before switching.
  void common_reset(RendererHooks& hooks);
  bool in_world() const { return screen == UiScreen::InWorld; }
  // Whether a dock tab is on screen.
  bool dock_tab_visible(DockTab tab) const;
  void store_context_menu(bool open);

  HudCache hud_cache_;
  MenuCache menu_cache_;
  // Reused storage of the queries.
  SettingsView settings_scratch_;
  std::optional<MinimapInputs> minimap_scratch_;
  // The storage of the last closed context menu, reused by the next one.
  ContextMenuState closed_menu_;
};

}  // namespace kestrove::hud
