#pragma once
// KestroveApp: the client's application object. It owns the window, the renderer, the settings,
// the music player, the game connection, the running sign-in flow and all interface and
// connection state, on the event-loop thread and without locks.
//
// The event loop drives it through five handlers, one at a time:
//   resumed        windows may be created: settings, window, display mode, renderer, first screen
//   window_event   every event of its window (input.cpp)
//   user_event     every AppUserEvent a worker posted (user_events.cpp)
//   about_to_wait  the end of each iteration: network, animation, music, display, wake-up
//                  (iteration.cpp, service_network.cpp)
//   exiting        once, when the loop ends: cancel sign-in, stop music, revert the display,
//                  save settings, renderer then window
//
// Where the rest lives: the HUD and menu actions in hud_actions.cpp, the sign-in flows in
// user_events.cpp and auth_flows.cpp, the connection phase and zone following in
// service_network.cpp.
//
// When the object is released, its parts go in this order: renderer, window, runtime settings,
// proxy, sign-in flow, connection (its worker is joined), zone following, pending entity
// requests, music player, exit error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/app/app_user_event.hpp"
#include "client/app/ports.hpp"
#include "client/hud/hud_action.hpp"
#include "client/hud/jukebox.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "config/settings/settings.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "platform/window/events.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::app {

// Log target of the application.
inline constexpr std::string_view kLogTarget = "kestrove_online::app";
// The window's title.
inline constexpr std::string_view kWindowTitle = "Kestrove Online";
// Shown on the title menu while the start-up check of the credential store runs.
inline constexpr std::string_view kCheckingSavedSessionStatus = "Checking for a remembered sign-in…";
// Wake-up periods of the loop: while the player animates, and otherwise.
inline constexpr std::chrono::milliseconds kAnimatingWakeInterval{16};
inline constexpr std::chrono::milliseconds kIdleWakeInterval{50};
// How long after window creation a saved exclusive fullscreen mode must show.
inline constexpr std::chrono::seconds kStartupFullscreenCheckDelay{1};
// The scroll amount of one line of a precise wheel: pixel deltas are divided by it.
inline constexpr double kPixelsPerWheelLine = 120.0;
// The connecting screen stays at least this long after its first drawn frame, so that entering
// the world or a failure never flashes past.
inline constexpr std::chrono::seconds kConnectingScreenMinimum{2};
// While the world is on screen it is redrawn at least this often, so the day/night light moves.
inline constexpr std::chrono::milliseconds kWorldRedrawInterval{100};
// System chat lines of the connection.
inline constexpr std::string_view kConnectedChatLine = "Connected to the server.";
inline constexpr std::string_view kDisconnectedChatLine = "Disconnected from the server.";
// The server ended the connection because the account signed in on another one: in the chat when
// it happens in the world, under the title when it happens before.
inline constexpr std::string_view kSignedInElsewhereChatLine =
    "Your account was signed in elsewhere, so you were disconnected here.";
inline constexpr std::string_view kSignedInElsewhereStatus =
    "Your account was signed in elsewhere, so this connection was closed.";
// While no world snapshot has come for this long on a live connection in the world, the HUD says
// that the connection is interrupted: the server sends twenty a second, so a few seconds without
// one is an outage, not a late datagram.
inline constexpr std::chrono::seconds kSnapshotSilenceNotice{3};
// What the log says the player's unsent walks, chat lines and actions ran into.
inline constexpr std::string_view kNotConnectedError = "not connected to the game server";
// Under the title menu when the server's zone is past the house budget, which no client draws.
inline constexpr std::string_view kTooManyHousesStatus = "This server's zone has more houses than the game can draw.";

// Where a connection attempt stands (service_network.cpp moves it).
enum class ConnectionPhase : std::uint8_t { None = 0, Connecting = 1, Welcomed = 2, Failed = 3 };

// The server's day/night time as last sampled from a world snapshot.
struct DayNightAnchor {
  std::uint64_t server_tick = 0;
  double cycle_seconds = 0.0;
  Instant received_at{};
};

// The running sign-in flow.
struct AuthFlowTask {
  std::unique_ptr<AuthFlowWorker> worker;
  std::uint64_t flow_id = 0;
  AuthFlowKind kind;
  // A browser sign-in asked the browser to open its page and has not yet reported that it did.
  bool opening_page = false;
};

// The zone the server assigned in its Welcome and the tile the player enters on.
struct WelcomeZone {
  std::string zone_id;
  zone::TilePosition start_tile;
};

// Everything the application object reaches the outside through, owned by it.
struct AppServices {
  std::unique_ptr<AppPlatform> platform;
  std::unique_ptr<Clock> clock;
  std::shared_ptr<const AppEventProxy> event_proxy;
  std::unique_ptr<AuthFlowRunner> auth_flows;
  std::unique_ptr<GameConnector> connector;
  std::unique_ptr<MusicPort> music;
  std::unique_ptr<DisplayModes> display;
};

class KestroveApp {
 public:
  KestroveApp(runtime_config::ClientRuntimeSettings runtime_settings, AppServices services);
  KestroveApp(const KestroveApp&) = delete;
  KestroveApp& operator=(const KestroveApp&) = delete;
  ~KestroveApp();

  // ---- Event-loop handlers ----
  void resumed(LoopControl& loop);
  void window_event(LoopControl& loop, window::WindowId id, const window::WindowEvent& event);
  void user_event(LoopControl& loop, AppUserEvent event);
  void about_to_wait(LoopControl& loop);
  void exiting(LoopControl& loop);

  // ---- Start-up and exit (app.cpp) ----
  Status create_window_and_renderer();
  // Writes the settings; a failure is only logged ("could not save Kestrove settings").
  void save_settings();
  // Takes the error that ends the run (a start-up failure or a failed frame).
  std::optional<Error> take_exit_error() { return std::exchange(exit_error, std::nullopt); }

  // ---- Sign-in flows ----
  // Starts a flow on a worker thread unless one runs; true when it started.
  bool spawn_auth_flow(AuthFlowKind kind);
  // The start-up check of the credential store.
  void check_saved_session();
  // Signals the running flow to stop and forgets it, without waiting for its thread.
  void cancel_authentication();
  // Starts a browser sign-in, or asks the one that waits to open its page again.
  void begin_authentication(auth_client::AuthScreen screen);  // user_events.cpp
  void begin_saved_session_play();                            // user_events.cpp
  void forget_saved_login();                                  // user_events.cpp
  void finish_authentication(const AuthFlowTask& flow, std::variant<AuthFlowCompletion, std::string> result);

  // ---- Input (input.cpp) ----
  // A pointer state reset: buttons and camera drag released, the world hover refreshed, redraw.
  void reset_pointer_state();

  // ---- Iteration (iteration.cpp, service_network.cpp) ----
  // Steps 1 to 5 of the iteration: the newest world snapshot, every network event, the
  // connecting screen.
  void service_network(Instant now);
  // The day/night time and the periodic redraw of the world view.
  void service_world_time(Instant now);
  // Sends a pending request for a fresh zone.
  void service_scene_network();
  // A completed zone snapshot: held until entry while Welcomed, else replaces the zone shown.
  void install_server_zone_snapshot(std::uint64_t revision, zone::ZoneDefinition zone);
  // A zone edit of another editor, applied only when it carries exactly the next revision.
  void handle_server_zone_edit(std::uint64_t request_id, const Uuid& editor_id, std::uint64_t revision,
                               const zone::ZoneEdit& edit);
  // Starts the game connection with a ticket from a finished sign-in flow.
  void connect_with_ticket(protocol::GameTicket ticket, bool storage_update_failed);

  // ---- HUD and menu actions (hud_actions.cpp) ----
  void handle_menu_action(LoopControl& loop, hud::MenuAction action, std::uint8_t option_index);
  void handle_hud_action(const hud::HudAction& action);
  void finish_hud_drag(const hud::HudAction& action);
  void handle_chat_key(const window::WindowEvent::KeyboardInput& key);
  // Takes the draft out of the chat input and queues it for the server when it is sendable.
  void send_chat_draft();
  void toggle_dock_tab(hud::DockTab tab);
  void select_entity_menu_option(std::uint8_t index);
  void return_to_title();
  // Leaves the connection or the world for the title menu with the reason a zone the server sent
  // cannot be shown: its houses are past the house budget (`weighed`, logged with `message`).
  void refuse_zone_past_house_budget(std::string_view message, const Error& weighed);
  // The music step of each iteration; true when the jukebox view on screen changed.
  bool service_music();
  // Copy the window layouts, the minimap rotation and the chat transparency (respectively the
  // draw distance, the FPS counter and the roofs flags) from the interface state into the
  // settings, and save them when anything differs.
  void save_hud_settings();
  void save_player_render_settings();
  // After a layout change: the hovered control is looked up again under the cursor, the world
  // hover recomputed, and the window redraws.
  void hud_layout_changed();
  // The hovered tile and world target recomputed for the cursor (with a renderer and a cursor).
  void rehover();
  // Sends one game action with the next request id; the id when it was queued. After the world's
  // connection was lost, the player is told that it was not sent.
  std::optional<std::uint64_t> send_game_action(protocol::GameAction action, std::string_view description);
  // Something the player tried in the world did not go out because the world's connection was
  // lost: logged under `message` with `description`, and answered in the chat ("You are not
  // connected to the server, so {what} was not sent. …"), once while it is the newest line.
  void report_not_sent(std::string_view message, std::string_view description, std::string_view what);

  // ---- Display ----
  bool display_change_pending() const;
  void revert_display_change();

  // ---- Helpers ----
  // Asks the window for a redraw (nothing without a window).
  void request_redraw();
  window::InnerSize window_size() const;
  DisplayContext display_context();

  // ---- State ----
  // Owned parts; released in the order given at the top of this file.
  std::unique_ptr<RendererPort> renderer;
  std::shared_ptr<WindowPort> window;
  runtime_config::ClientRuntimeSettings runtime_settings;
  std::shared_ptr<const AppEventProxy> event_proxy;
  std::optional<AuthFlowTask> auth_flow;
  std::unique_ptr<GameConnection> quic_client;

  // Zone following (service_network.cpp).
  std::optional<WelcomeZone> welcome_zone;
  std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>> held_zone;
  protocol::ZoneSnapshotAssembly zone_snapshot_assembly;
  std::uint64_t zone_revision = 0;
  bool needs_fresh_zone = false;

  // Game actions whose result text becomes a chat line: Interact and Examine from the context
  // menu, and EquipBestAvailable from its key.
  std::unordered_set<std::uint64_t> pending_entity_requests;
  std::unique_ptr<MusicPort> music;
  // The jukebox view rebuilt from the player, kept to reuse its storage.
  hud::JukeboxView jukebox_view;
  std::optional<Error> exit_error;

  // Input state (input.cpp).
  std::optional<CursorPosition> cursor_position;
  hud::OptionalAction pressed_control;
  bool left_button_down = false;
  // The left press went down on the world itself, under no interface element: only such a
  // gesture may end in a move request. A press on a modal, a menu or the HUD keeps its release
  // from the world even when that element has gone or the window moved by the release.
  bool press_on_world = false;
  bool camera_drag_active = false;
  std::optional<CursorPosition> camera_drag_anchor;
  std::optional<std::uint64_t> pending_move_request;

  // Id of the last request sent to the server; every new request takes the counter plus one.
  std::uint64_t request_counter = 0;
  // Id of the last sign-in flow started; the first flow has id 1.
  std::uint64_t last_flow_id = 0;

  // Connection state (service_network.cpp).
  ConnectionPhase connection_phase = ConnectionPhase::None;
  std::optional<Instant> connecting_since;
  std::optional<Instant> last_world_redraw;
  std::optional<DayNightAnchor> day_night_anchor;
  std::optional<Uuid> player_id;
  std::uint16_t server_tick_rate = 0;
  // The events of one iteration, collected before any is handled (kept to reuse its storage).
  std::vector<network::NetworkEvent> network_events;
  // An event of this iteration failed the attempt: the cleanup runs once after the last event.
  bool failure_this_iteration = false;
  // The world's game connection ended while the world stays on screen: nothing the player does
  // reaches the server until they reconnect or leave.
  bool connection_lost = false;
  // The server ended the connection (in the world or before) because the account signed in on
  // another connection: the player is told so, and getting back in says it takes the game back.
  bool signed_in_elsewhere = false;
  // The last sheet of this session, which the next one's log line is told against.
  std::optional<protocol::PlayerStateSnapshot> last_player_state;
  // When the newest world snapshot came (from the world's entry on), while the world's connection
  // is live.
  std::optional<Instant> last_snapshot_at;

  // The window's outer position in windowed mode, taken at window creation.
  std::optional<window::Position> windowed_position;
  settings::GameSettings settings;

  // Services.
  std::unique_ptr<AppPlatform> platform;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<AuthFlowRunner> auth_flows;
  std::unique_ptr<GameConnector> connector;
  std::unique_ptr<DisplayModes> display;

 private:
  // Start-up failure: logged, kept as the run's error, window released, loop told to exit.
  void fail_startup(LoopControl& loop, Error error);
  // Starting in the world without a connection: the server's default zone at its spawn tile.
  Status start_in_world();

  // Input handlers (input.cpp).
  void on_resized(std::uint32_t width, std::uint32_t height);
  void on_moved();
  void on_focus_lost();
  void on_cursor_moved(CursorPosition cursor);
  void on_cursor_left();
  void on_wheel(const window::WindowEvent::MouseWheel& wheel);
  void on_mouse_input(LoopControl& loop, const window::WindowEvent::MouseInput& input);
  void on_keyboard(LoopControl& loop, const window::WindowEvent::KeyboardInput& key);
  void on_redraw(LoopControl& loop);
  void start_left_press();
  void finish_left_press(LoopControl& loop);
  // The action and the control under the cursor in the current layout; none without a
  // renderer, a layout or a cursor.
  hud::OptionalAction action_under_cursor();
  hud::OptionalAction control_under_cursor();
  // A known cursor over no opaque interface region (the world view, or a menu's background).
  bool on_world_under_cursor();
  // Applies a drag of `control` at the cursor; the music slider's value reaches the settings
  // and the player at once. True when something changed.
  bool apply_drag(const hud::HudAction& control);
  // Hover of the HUD and of the world at the cursor, for the current window size; true when
  // anything changed.
  bool refresh_hud_hover();
  bool refresh_world_hover();
  // Forgets the world hover and the hovered and pressed controls; true when one was set.
  bool clear_hover_feedback();

  // Network event handling (service_network.cpp).
  void apply_world_snapshot(protocol::ServerDatagram::WorldSnapshot& snapshot, Instant now);
  void handle_network_event(network::NetworkEvent& event);
  void handle_server_message(protocol::ServerControlMessage& message);
  void handle_disconnect(const network::NetworkEvent::Disconnected& disconnected);
  // The info line of a sheet (what changed since the last one) and its debug line (all of it).
  void log_player_state(const protocol::PlayerStateSnapshot& sheet);
  // The phase becomes Failed and the cleanup runs at the end of the event list.
  void fail_connection();
  void run_failure_cleanup();
  void resolve_connecting_screen(Instant now);
  // The HUD's connection notice follows the world's connection: lost, interrupted (no snapshot
  // for kSnapshotSilenceNotice), or none.
  void service_connection_notice(Instant now);
  // A new session, or none: the world's connection is neither lost nor waited for.
  void forget_world_connection();
  // Connection phase None, connecting time and own player cleared (a sign-in starts or fails).
  void clear_connection_attempt();
  // The waiting browser sign-in opens its page again, unless the page is on its way already.
  void reopen_sign_in_page(auth_client::AuthScreen screen);
  // The title with a browser sign-in's status and, under it, how to cancel or get the page back.
  void show_browser_sign_in_status(std::string_view status, auth_client::AuthScreen screen);
  // The settings rows' actions (part of handle_hud_action).
  void handle_settings_action(const hud::HudAction& action);
  // The jukebox view rebuilt from the player and handed to the interface; true when the view on
  // screen changed.
  bool refresh_jukebox_view();
};

// Whether a control follows the cursor while the left button is held.
bool is_drag_control(const hud::HudAction& action);
// The four controls of the two settings dropdowns.
bool is_dropdown_control(const hud::HudAction& action);
// The digit keys 1 to 9, top row or keypad, give the option indices 0 to 8.
std::optional<std::uint8_t> entity_menu_option_for_key(window::KeyCode key);

}  // namespace kestrove::app
