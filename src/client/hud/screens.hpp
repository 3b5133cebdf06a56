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
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "client/hud/settings_tab.hpp"
#include "config/settings/settings.hpp"

namespace kestrove::hud {

enum class UiScreen : std::uint8_t { Title = 0, Connecting = 1, InWorld = 2, Paused = 3, Settings = 4 };

// The status line of a failed connection, shown under the title menu.
inline constexpr std::string_view kConnectionFailedStatus = "Connection failed. Reconnect or sign in again.";
// The player animation a new game starts with.
inline constexpr std::string_view kIdleAnimation = "Idle";

// Which menu to compose.
struct ScreenKind {
  struct Title {
    std::optional<std::string_view> status;  // the status line under the panel
    bool remembered = false;  // a remembered sign-in is stored
    bool connection_failed = false;
  };
  struct Paused {
    bool remembered = false;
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

// The HUD's own mutable state, reset when a game starts.
struct HudState {
  SettingsTabState settings;  // settings-row scroll offset and both dropdowns
  friend bool operator==(const HudState&, const HudState&) = default;
};

// Composes the menu of `kind` for a window of width x height into `layout` (reset first, its
// storage kept). A window of zero width or height gives an empty layout.
void compose_screen_into(HudLayout& layout, std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                         const HudState& state, const MenuView& view);
HudLayout compose_screen(std::uint32_t width, std::uint32_t height, const ScreenKind& kind, const HudState& state,
                         const MenuView& view);

// What screen changes need of the renderer that owns the interface.
class RendererHooks {
 public:
  virtual ~RendererHooks() = default;
  virtual bool context_menu_open() const = 0;
  virtual void close_context_menu() = 0;
  // Forgets the hovered ground tile and the hovered world entity.
  virtual void clear_world_hover() = 0;
  // Forgets the move-target marker and the player's movement tween.
  virtual void clear_player_movement() = 0;
  virtual void clear_player_animation() = 0;
  // Starts the player model's clip of that name (ignoring ASCII case), else "Idle".
  virtual void select_player_animation(std::string_view name) = 0;
  // The cached in-world HUD layout for the window size.
  virtual std::shared_ptr<const HudLayout> cached_hud_layout(std::uint32_t width, std::uint32_t height) = 0;
};

struct UiState {
  // Screen fields.
  UiScreen screen = UiScreen::Title;
  std::optional<UiScreen> settings_return;  // the screen the settings menu returns to
  std::optional<std::string> menu_status;  // under the title menu's panel
  std::optional<std::string> connecting_status;
  // Written by the application: the last connection attempt failed (the title offers "Reconnect
  // to server"); a remembered sign-in is stored (the title offers "Play" and "Forget Saved
  // Login", the pause menu "Sign Out").
  bool connection_failed = false;
  bool remembered_sign_in = false;
  OptionalAction hovered_control;  // drawn highlighted
  OptionalAction pressed_control;  // drawn pressed

  HudState hud;

  // HUD-facing settings and display state, written by the application.
  std::vector<PixelSize> display_resolutions{{1920, 1080}};
  PixelSize current_size{1920, 1080};
  std::optional<std::uint8_t> display_countdown;  // seconds left to confirm a display change
  std::uint16_t draw_distance = 100;  // metres
  bool show_fps = false;
  bool show_roofs = true;
  settings::DisplayMode display_mode = settings::DisplayMode::Windowed;
  std::uint8_t music_volume = 100;  // percent
  std::uint8_t chat_transparency = 20;  // percent
  bool rotate_minimap = true;
  settings::WindowLayout chat_window;
  settings::WindowLayout dock_window;

  // Pixel sizes of the menu pictures as loaded.
  PixelSize title_size{0, 0};
  PixelSize background_size{0, 0};

  // Screen changes.
  void show_menu(RendererHooks& hooks);
  void show_menu_with_status(std::string text, RendererHooks& hooks);
  // The title menu with "Connection failed. Reconnect or sign in again." and "Reconnect to server".
  void show_connection_failed(RendererHooks& hooks);
  void show_connecting(RendererHooks& hooks);
  void show_connecting_with_status(std::string text, RendererHooks& hooks);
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

  // Both dropdowns closed; true when one was open.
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
  // The layout pointer input is tested against: the cached in-world HUD on InWorld, the menu
  // elsewhere, none while connecting.
  std::shared_ptr<const HudLayout> ui_layout(std::uint32_t width, std::uint32_t height, RendererHooks& hooks) const;
  OptionalAction menu_action_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                RendererHooks& hooks) const;
  OptionalAction menu_hover_action_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                      RendererHooks& hooks) const;

 private:
  void clear_controls();
  // What show_menu, show_connecting and start_game do before switching.
  void common_reset(RendererHooks& hooks);
};

}  // namespace kestrove::hud
