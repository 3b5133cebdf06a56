#pragma once
// The one object through which the client draws. Created right after the window opens, called
// for every redraw, dropped before the window (the surface needs it). Event-loop thread only.
//
// This header carries no Vulkan or SDL declarations; the state behind it lives in
// renderer_state.hpp, which only the renderer's own files and tests include.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client/math/math.hpp"
#include "client/renderer/clock.hpp"
#include "client/renderer/frame_rate.hpp"
#include "client/renderer/validation.hpp"
#include "client/hud/screens.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/window/window.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::renderer {

struct RendererState;

struct RendererOptions {
  // Test builds only: receives every validation warning and error.
  ValidationSink validation;
  // Frame times come from here; the steady clock when null. Must outlive the renderer.
  const MonotonicClock* clock = nullptr;
  // Tests only: swapchain images and textures can be read back (TRANSFER_SRC usage) and every
  // frame is copied into a host buffer for captured_frame().
  bool readback = false;
  // The [rendering] settings: steps of the fog ray march (4 to 32) and whether walls and roofs
  // between the camera and the player are cut away.
  std::uint32_t fog_march_steps = 16;
  bool see_through_occluders = true;
  // Tests and benchmarks only: GPU timestamps between the passes of every frame.
  bool pass_timestamps = false;
};

// One frame copied back from the swapchain (tests only): 4 bytes a pixel in the swapchain format.
struct CapturedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bgra = true;  // byte order of the swapchain format
  std::vector<std::uint8_t> pixels;
};

class VulkanRenderer {
 public:
  // Builds the device, the frame's shared objects and the swapchain for the window's current
  // size. Nothing is left behind on failure.
  static Result<std::unique_ptr<VulkanRenderer>> create(window::Window& window, RendererOptions options = {});

  VulkanRenderer(const VulkanRenderer&) = delete;
  VulkanRenderer& operator=(const VulkanRenderer&) = delete;
  // Waits for the device to be idle and releases every GPU object. Cannot fail.
  ~VulkanRenderer();

  // One frame at the window's inner size. Success also covers skipped frames (a minimised window,
  // a swapchain rebuilt instead of drawing).
  Status draw(const window::Window& window);
  // The same for a given inner size.
  Status draw_frame(window::InnerSize size);
  // Frames that reached the screen as drawn so far; a skipped frame, or one whose present found
  // the swapchain out of date or suboptimal, leaves the count as it was.
  std::uint64_t frames_presented() const;

  // Set on every resize to whether both new dimensions are non-zero.
  void set_swapchain_needs_rebuild(bool value);
  bool swapchain_needs_rebuild() const;

  const FrameRateCounter& frame_rate() const;

  // Makes `zone` the shown zone with the local player on (tile_x, tile_y). Either the whole zone
  // is shown afterwards or none; the same zone again only moves the player.
  Status install_zone(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y);
  Status load_zone_definition(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y);
  // A zone from the server: the player keeps its tile when that is walkable there, else spawns.
  Status replace_server_zone(zone::ZoneDefinition zone);
  // Drops the zone and every GPU object made for it.
  void clear_world_resources();
  // Applies a zone edit from the server to the shown zone and follows it on the GPU: true when
  // the zone changed. On an error the zone may be partly changed until a fresh one is installed;
  // frames still draw it without fault.
  Result<bool> apply_server_zone_edit(const zone::ZoneEdit& edit);
  // The world clock (seconds) that decides the time of day; none or a non-finite value falls
  // back to the renderer's own clock.
  void set_world_time_seconds(std::optional<double> seconds);

  // The world entities of the newest snapshot and the local player's own entity (not drawn as an
  // entity); false when both are as they were.
  bool update_world_entities(std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id);
  // The local player's tile from the newest snapshot: the player glides there in 0.25 s, facing
  // its move. False when nothing changed.
  bool update_player_location(std::uint32_t tile_x, std::uint32_t tile_y);
  // Where the local player is drawn in the latest frame; none without a zone or a tile.
  std::optional<math::Vec3> player_render_position() const;
  // The tile the player was told to walk to; false when unchanged.
  bool set_move_target(std::optional<zone::TilePosition> tile);
  // Loops the player's clip of that name, or "Idle", or the first clip.
  void select_player_animation(std::string_view name);
  // Starts the clip of that name now; false when the player model has none.
  bool play_player_animation(std::string_view name, bool looping);
  // Once per event-loop iteration: ends finished glides; true while the player still animates
  // (the application then wakes every 16 ms rather than every 50 ms).
  bool advance_player_animation();

  // Whether the local player is gliding between two tiles.
  bool player_is_moving() const;

  // The camera and the world under the cursor, on the in-world screen only (interface_ops.cpp).
  // A wheel amount in lines: positive zooms in. False when nothing changed.
  bool zoom_camera(float lines);
  // A drag in physical pixels turns the camera. False when nothing changed.
  bool rotate_camera(double dx, double dy);
  // The ground tile under the cursor, with a zone installed.
  std::optional<zone::TilePosition> tile_at_cursor(double x, double y, std::uint32_t width, std::uint32_t height) const;

  // The interface state and its screen changes (hud::UiState's rules).
  hud::UiState& ui();
  const hud::UiState& ui() const;
  void show_menu();
  void show_menu_with_status(std::string text);
  void show_connection_failed();
  void show_connecting();
  void show_connecting_with_status(std::string text);
  void start_game();
  bool toggle_pause();
  bool apply_menu_navigation(hud::MenuAction action);
  // On the in-world and settings screens: closes both display dropdowns and, when one was open,
  // clears the hovered and pressed controls. True when one was open.
  bool close_settings_dropdown();
  // The layout pointer input is tested against; none while connecting.
  std::shared_ptr<const hud::HudLayout> ui_layout(std::uint32_t width, std::uint32_t height);
  hud::OptionalAction menu_hover_action_at(double x, double y, std::uint32_t width, std::uint32_t height);
  bool set_hovered_menu_button(hud::OptionalAction control);
  bool set_pressed_menu_button(hud::OptionalAction control);
  // Forgets the hovered tile and the hovered world target; true when one was set.
  bool clear_world_hover();

  // The in-world HUD (interface_state.cpp); every rule is hud::UiState's.
  // The HUD for a window size, recomposed only when something it shows changed.
  std::shared_ptr<const hud::HudLayout> cached_hud_layout(std::uint32_t width, std::uint32_t height);
  // The action of a click on the current interface.
  hud::OptionalAction menu_action_at(double x, double y, std::uint32_t width, std::uint32_t height);
  // A drag that began on a slider, the seek bar or a resize grip; true when a value changed.
  bool drag_menu_slider(const hud::HudAction& action, double x, double y, std::uint32_t width, std::uint32_t height);
  // The seek preview of a finished seek drag, taken out of the HUD.
  std::optional<float> take_seek_preview();
  // The wheel: none when not over the HUD (the camera's then), else whether a list moved.
  std::optional<bool> scroll_hud_at(double x, double y, std::uint32_t width, std::uint32_t height, double delta);
  bool cursor_over_hud(double x, double y, std::uint32_t width, std::uint32_t height);
  bool select_dock_tab(hud::DockTab tab);
  bool toggle_dock_tab(hud::DockTab tab);
  bool jukebox_visible() const;
  bool apply_window_action(hud::HudWindowOp op, hud::HudWindow window);
  void set_player_profile(std::string name);
  bool set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana, std::int64_t max_mana);
  bool set_player_inventory(hud::InventoryView view);
  bool set_jukebox_view(hud::JukeboxView view);
  void set_draw_distance_meters(std::uint16_t meters);
  void set_music_volume_percent(std::uint8_t percent);
  void set_available_display_resolutions(std::vector<hud::PixelSize> resolutions);
  // Starts or ends the display confirmation's countdown; starting it closes a context menu.
  bool set_display_countdown(std::optional<std::uint8_t> seconds);
  void push_chat(hud::ChatLine line);
  bool set_chat_focused(bool focused);
  bool insert_chat_text(std::string_view text);
  bool chat_backspace();
  std::optional<std::string> take_chat_draft();
  bool toggle_settings_dropdown();
  bool toggle_resolution_dropdown();
  bool toggle_minimap_rotation();
  // A right-button click in the world: the context menu of what lies under the cursor.
  bool open_entity_menu(double x, double y, std::uint32_t width, std::uint32_t height);
  bool close_entity_menu();
  std::optional<hud::UiState::ChosenOption> select_entity_menu_option(std::size_t index);
  bool examine_zone_asset(std::size_t index);
  // The hovered ground tile and the hovered world target for a cursor position in a window of
  // that size (none off the in-world screen); true when it changed, and the application asks for
  // a redraw.
  bool update_hovered_tile(double cursor_x, double cursor_y, std::uint32_t width, std::uint32_t height);
  bool update_hovered_world_entity(double cursor_x, double cursor_y, std::uint32_t width, std::uint32_t height);
  // The entity context menu's target on the ground tile under the cursor when no model lies
  // along the ray: a ground drop before an object, an NPC and a player; none for an empty tile.
  std::optional<protocol::EntitySnapshot> world_target_at_cursor(double cursor_x, double cursor_y,
                                                                 std::uint32_t width, std::uint32_t height) const;

  // Tests only (readback on): waits for the device and returns the last frame recorded.
  Result<CapturedFrame> captured_frame();

  RendererState& state() { return *state_; }
  const RendererState& state() const { return *state_; }

 private:
  explicit VulkanRenderer(std::unique_ptr<RendererState> state);
  std::unique_ptr<RendererState> state_;
};

}  // namespace kestrove::renderer
