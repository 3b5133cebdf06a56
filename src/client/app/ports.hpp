#pragma once
// What the application object reaches the outside world through: small interfaces with one real
// adapter each (adapters.hpp: SDL window and event loop, VulkanRenderer, the sign-in worker
// threads, QuicClient, the music player, the display modes) and fakes in the tests, so that
// KestroveApp's behaviour is tested as scenarios without a window, a GPU, a network or sound.
//
// Every port is used on the event-loop thread only, except AppEventProxy, which worker threads
// post through. None of these headers pulls in SDL, Vulkan or Asio.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/app_user_event.hpp"
#include "client/hud/hud_action.hpp"
#include "client/hud/hud_layout.hpp"
#include "client/hud/jukebox.hpp"
#include "client/hud/screens.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "config/settings/settings.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "net/network/quic_client.hpp"
#include "net/protocol/game_ticket.hpp"
#include "net/protocol/messages.hpp"
#include "platform/window/events.hpp"
#include "platform/window/window.hpp"
#include "world/zone/zone.hpp"
#include "world/zone/zone_edit.hpp"

namespace kestrove::app {

using Instant = std::chrono::steady_clock::time_point;

// A cursor position in physical pixels of the window's client area.
struct CursorPosition {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// ---- Time ------------------------------------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// ---- The event loop ----------------------------------------------------------------------------

// What a handler may tell the running event loop.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  // The loop calls KestroveApp::exiting next and returns.
  virtual void exit() = 0;
  // The loop sleeps until this instant at the latest (or until the next event).
  virtual void wait_until(Instant deadline) = 0;
};

// Posts AppUserEvent to the event loop from any thread. A post after the loop began shutting down
// is refused (false) and the event dropped; nothing else happens.
class AppEventProxy {
 public:
  virtual ~AppEventProxy() = default;
  virtual bool send_event(AppUserEvent event) const = 0;
};

// ---- The window --------------------------------------------------------------------------------

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual window::WindowId id() const = 0;
  // Physical pixels; 0 x 0 while minimised.
  virtual window::InnerSize inner_size() const = 0;
  virtual std::optional<window::Position> outer_position() const = 0;
  // The window manager's frame round the window; none while the window waits for it (see
  // window::Window::frame_extents).
  virtual std::optional<window::FrameExtents> frame_extents() const { return window::FrameExtents{}; }
  // One RedrawRequested comes through the loop; requests before it coalesce.
  virtual void request_redraw() = 0;
  virtual void set_text_input(bool enabled) = 0;

  // Display modes.
  virtual std::optional<window::Monitor> current_monitor() const = 0;
  virtual window::FullscreenState fullscreen_state() const = 0;
  // Out of fullscreen, with the window manager's decoration or without.
  virtual void leave_fullscreen(bool decorated) = 0;
  virtual void enter_borderless_fullscreen(const window::Monitor& monitor) = 0;
  virtual bool enter_exclusive_fullscreen(const window::VideoMode& mode) = 0;
  virtual void set_decorations(bool decorated) = 0;
  virtual void unmaximize() = 0;
  virtual void set_outer_position(window::Position position) = 0;
  virtual void request_inner_size(window::InnerSize size) = 0;

  // The platform window behind the port, for the real renderer; null in fakes.
  virtual window::Window* platform_window() { return nullptr; }
};

// What the window is opened with.
struct WindowAttributes {
  std::string title;
  window::InnerSize size;
  bool decorated = true;
  // None leaves the place to the window library.
  std::optional<window::Position> position;
};

// ---- The renderer ------------------------------------------------------------------------------

// What a wheel turn over the interface did.
enum class HudScroll : std::uint8_t {
  NotOverHud,  // the cursor is not over an opaque HUD region: the camera takes the wheel
  Unchanged,   // over the HUD, but no scroll area moved: the wheel stops there
  Scrolled,    // a scroll area moved
};

// The renderer and the interface state it holds, as the application uses them. The real adapter
// forwards to VulkanRenderer; an operation the renderer does not offer yet does nothing there.
class RendererPort {
 public:
  virtual ~RendererPort() = default;

  // Frames and the swapchain. A draw may succeed without showing anything (a minimised window,
  // a swapchain rebuilt instead): the count of frames handed to the screen tells them apart.
  virtual Status draw(WindowPort& window) = 0;
  virtual std::uint64_t frames_presented() const = 0;
  virtual void set_swapchain_needs_rebuild(bool value) = 0;

  // The zone and the world. A zone whose houses are past the house budget is refused with the
  // budget's own error (building::is_past_house_budget), before anything is built.
  virtual Status install_zone(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y) = 0;
  virtual Status replace_server_zone(zone::ZoneDefinition zone) = 0;
  virtual Status apply_server_zone_edit(const zone::ZoneEdit& edit) = 0;
  virtual bool update_world_entities(std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id) = 0;
  virtual bool update_player_location(std::uint32_t tile_x, std::uint32_t tile_y) = 0;
  virtual bool player_is_moving() const = 0;
  virtual bool advance_player_animation() = 0;
  virtual void set_world_time_seconds(std::optional<double> seconds) = 0;
  virtual bool set_move_target(std::optional<zone::TilePosition> tile) = 0;

  // The world under the cursor and the camera.
  virtual std::optional<zone::TilePosition> tile_at_cursor(CursorPosition cursor, window::InnerSize size) = 0;
  virtual bool update_hovered_tile(CursorPosition cursor, window::InnerSize size) = 0;
  virtual bool update_hovered_world_entity(CursorPosition cursor, window::InnerSize size) = 0;
  // Forgets the hovered tile and the hovered world target; true when one was set.
  virtual bool clear_world_hover() = 0;
  virtual bool zoom_camera(float lines) = 0;
  virtual bool rotate_camera(double dx, double dy) = 0;

  // Screens.
  virtual void show_menu() = 0;
  virtual void show_menu_with_status(std::string text) = 0;
  virtual void show_connection_failed() = 0;
  virtual void show_connecting() = 0;
  virtual void show_connecting_with_status(std::string text) = 0;
  virtual void start_game() = 0;
  virtual bool toggle_pause() = 0;
  virtual bool close_settings_dropdown() = 0;
  // The screen changes of Settings, Back, Continue and CloseEntityMenu (hud::UiState's rules);
  // true when something changed.
  virtual bool apply_menu_navigation(hud::MenuAction action) = 0;

  // The interface under the cursor.
  virtual std::shared_ptr<const hud::HudLayout> ui_layout(window::InnerSize size) = 0;
  virtual hud::OptionalAction menu_hover_action_at(CursorPosition cursor, window::InnerSize size) = 0;
  virtual bool set_hovered_menu_button(hud::OptionalAction control) = 0;
  virtual bool set_pressed_menu_button(hud::OptionalAction control) = 0;
  virtual bool cursor_over_hud(CursorPosition cursor, window::InnerSize size) = 0;
  virtual HudScroll scroll_hud_at(CursorPosition cursor, window::InnerSize size, float lines) = 0;
  virtual bool drag_menu_slider(const hud::HudAction& control, CursorPosition cursor, window::InnerSize size) = 0;

  // Chat, the entity context menu and the player frame.
  virtual bool chat_focused() const = 0;
  virtual bool set_chat_focused(bool focused) = 0;
  virtual bool context_menu_open() const = 0;
  virtual bool open_entity_menu(CursorPosition cursor, window::InnerSize size) = 0;
  virtual bool examine_zone_asset(std::size_t placement_index) = 0;
  virtual void set_player_profile(std::string display_name) = 0;
  virtual bool set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana,
                                 std::int64_t max_mana) = 0;
  // A chat line from the server or the client itself (the 100-line history keeps its scroll).
  virtual void push_chat(hud::ChatLine line) = 0;
  // The backpack's contents from the player's state; true when the shown view changed.
  virtual bool set_player_inventory(hud::InventoryView view) = 0;

  // The interface state the application reads and writes directly (screen, HUD-facing settings,
  // display state, hover and press highlights).
  virtual hud::UiState& ui() = 0;
  virtual const hud::UiState& ui() const = 0;
};

// What the renderer is created with.
struct RendererConfig {
  settings::DisplayMode display_mode = settings::DisplayMode::Windowed;
  std::uint32_t fog_march_steps = 16;
  bool see_through_occluders = true;
};

// Opens the window and creates the renderer for it.
class AppPlatform {
 public:
  virtual ~AppPlatform() = default;
  // The usable area of the display a window opens on when no position is given; none when the
  // platform cannot tell.
  virtual std::optional<window::Rect> usable_display_area() = 0;
  virtual Result<std::shared_ptr<WindowPort>> create_window(const WindowAttributes& attributes) = 0;
  virtual Result<std::unique_ptr<RendererPort>> create_renderer(WindowPort& window, const RendererConfig& config) = 0;
};

// ---- Sign-in flows -----------------------------------------------------------------------------

// Everything one flow's worker gets: copies of the values it needs and a proxy to post through.
struct AuthFlowRequest {
  std::uint64_t flow_id = 0;
  AuthFlowKind kind;
  std::string auth_url;
  std::optional<std::string> auth_ca;
  std::shared_ptr<const AppEventProxy> proxy;
};

// A running flow's worker thread.
class AuthFlowWorker {
 public:
  // Releasing a worker never waits for its thread.
  virtual ~AuthFlowWorker() = default;
  // Signals the flow to stop, without waiting; only a browser sign-in reacts.
  virtual void cancel() = 0;
  // Asks a browser sign-in that waits for the browser to open its page again, on that screen;
  // other flows never look.
  virtual void reopen_browser(auth_client::AuthScreen screen) = 0;
  // Waits for the thread; called once its last event has arrived, so it returns at once.
  virtual void join() = 0;
};

// Starts flows on the "kestrove-auth-flow" worker thread.
class AuthFlowRunner {
 public:
  virtual ~AuthFlowRunner() = default;
  // Fails when the thread cannot be started.
  virtual Result<std::unique_ptr<AuthFlowWorker>> start(AuthFlowRequest request) = 0;
};

// ---- The game connection -----------------------------------------------------------------------

// What the application uses of network::QuicClient. Releasing it stops and joins the worker.
class GameConnection {
 public:
  virtual ~GameConnection() = default;
  virtual Status send_control(protocol::ClientControlMessage message) = 0;
  virtual Status set_player_input(const protocol::PlayerInput& input) = 0;
  virtual std::optional<protocol::ServerDatagram> take_latest_snapshot() = 0;
  virtual std::optional<network::NetworkEvent> try_recv() = 0;
};

class GameConnector {
 public:
  virtual ~GameConnector() = default;
  // network::QuicClient::from_settings.
  virtual Result<std::unique_ptr<GameConnection>> connect(const runtime_config::ClientRuntimeSettings& settings,
                                                          protocol::GameTicket ticket) = 0;
};

// ---- Music -------------------------------------------------------------------------------------

// What the application calls of the music player.
class MusicPort {
 public:
  virtual ~MusicPort() = default;
  virtual void set_volume_percent(std::uint8_t percent) = 0;
  // Clears the zone and the jukebox selection, stops the track, closes the audio output.
  virtual void stop() = 0;
  virtual void set_zone(std::optional<std::string> zone_id) = 0;
  virtual void apply(hud::JukeboxControl control, std::uint32_t index) = 0;
  virtual void seek_to_fraction(float fraction) = 0;
  // Advances after a finished track; true when it did.
  virtual bool update() = 0;
  // The jukebox panel's view of the catalogue and the active track, into reused storage.
  virtual void view_into(hud::JukeboxView& out) const = 0;
};

// ---- Display modes -----------------------------------------------------------------------------

// What a display mode was applied as.
struct AppliedDisplay {
  settings::DisplayMode mode = settings::DisplayMode::Windowed;
  window::InnerSize size;
  // Windowed while the window waits for its frame: the place and the size are asked for once the
  // window manager has framed it, and `size` is the one asked for, fitted without the frame.
  bool awaits_frame = false;
  // Windowed and placed: the place asked for (none when the window's own was kept) and the frame
  // the place and size were fitted to.
  std::optional<window::Position> place = std::nullopt;
  window::FrameExtents frame = {};
};

// What the display-mode operations work on besides the window.
struct DisplayContext {
  WindowPort& window;
  RendererPort* renderer;  // null without one
  settings::GameSettings& settings;
  std::optional<window::Position>& windowed_position;
  // KestroveApp::save_settings: writes the settings; a failure is only logged.
  std::function<void()> save_settings;
};

// The display modes and the confirmation of a change. The application applies the saved mode
// when it opens the window, asks the controller every iteration to check a pending change,
// reverts it on Escape and at exit, and includes its deadlines in the next wake-up.
class DisplayModes {
 public:
  virtual ~DisplayModes() = default;
  // Applies a mode and size to the window; reports what was applied.
  virtual AppliedDisplay apply_to_window(WindowPort& window, const settings::DisplaySettings& display,
                                         std::optional<window::Position> windowed_position) = 0;
  // The start-up check of a saved exclusive fullscreen mode: at `deadline` the window must show
  // a video mode of `size`, or the borderless fallback runs.
  virtual void arm_startup_fullscreen_check(Instant deadline, window::InnerSize size) = 0;
  // The list the settings offer: the current monitor's video mode sizes plus `current`.
  virtual std::vector<hud::PixelSize> display_resolutions(WindowPort& window, window::InnerSize current) = 0;
  // The size of the window's current monitor.
  virtual window::InnerSize monitor_resolution(WindowPort& window) = 0;

  // The settings' choices: a display mode (0 windowed, 1 borderless, 2 exclusive) or a
  // resolution starts a change that asks for confirmation; Keep confirms one whose check held.
  virtual void select_mode(DisplayContext& context, std::uint8_t mode, Instant now) = 0;
  virtual void select_resolution(DisplayContext& context, std::uint32_t width, std::uint32_t height, Instant now) = 0;
  virtual void confirm_change(DisplayContext& context) = 0;

  virtual bool change_pending() const = 0;
  // Undoes a pending change (the previous settings come back, nothing is saved); true when there
  // was one.
  virtual bool revert_change(DisplayContext& context) = 0;
  // One check step; true when it changed something on screen (the caller redraws). A change that
  // settles into a new mode (the borderless fallback) saves through `save_settings`.
  virtual bool service(DisplayContext& context, Instant now) = 0;
  // A frame of `size` reached the screen at `at`, with the confirmation question on it when
  // `confirmation_shown`.
  virtual void frame_presented(window::InnerSize size, bool confirmation_shown, Instant at) = 0;
  // The earliest instant service must run again at; none when nothing waits.
  virtual std::optional<Instant> next_deadline() const = 0;
};

}  // namespace kestrove::app
