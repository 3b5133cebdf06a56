// The operations of VulkanRenderer that the application calls for its screens, the interface
// under the cursor, the camera and the ground under the cursor.

#include <cmath>
#include <string>

#include "client/renderer/interface_state.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/vulkan_renderer.hpp"

namespace kestrove::renderer {

namespace {

// What a screen change asks of the renderer around the interface.
using ScreenHooks = InterfaceHooks;

// Gates zoom, rotation and tile picking: on every other screen they return early, even if a zone
// is still loaded.
bool in_world(const RendererState& r) { return r.ui.screen == hud::UiScreen::InWorld; }

}  // namespace

// Movement is the presence of a motion record, so clearing the record through
// InterfaceHooks::clear_player_movement makes this false at once.
bool VulkanRenderer::player_is_moving() const { return state_->world.player_motion.has_value(); }

bool VulkanRenderer::zoom_camera(float lines) {
  // NaN compares unequal to zero, so only the finite test keeps it, and the infinities, from
  // reaching the camera.
  if (!in_world(*state_) || lines == 0.0f || !std::isfinite(lines)) return false;
  return state_->world.camera.zoom(lines);
}

bool VulkanRenderer::rotate_camera(double dx, double dy) {
  // Unlike a zero zoom, a zero drag is passed on, and the result is then the camera's own answer.
  if (!in_world(*state_) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  return state_->world.camera.rotate(dx, dy);
}

std::optional<zone::TilePosition> VulkanRenderer::tile_at_cursor(double x, double y, std::uint32_t width,
                                                                 std::uint32_t height) const {
  const RendererState& r = *state_;
  if (!in_world(r) || !r.world.zone) return std::nullopt;
  // The spawn target stands in while the player has no render position. value_or evaluates its
  // argument even when a position exists, so the zone test above must come first: the argument
  // dereferences the zone.
  const math::Vec3 target = renderer::player_render_position(r).value_or(math::spawn_target(*r.world.zone));
  return r.world.camera.tile_at_cursor(*r.world.zone, x, y, width, height, target);
}

hud::UiState& VulkanRenderer::ui() { return state_->ui; }
const hud::UiState& VulkanRenderer::ui() const { return state_->ui; }

void VulkanRenderer::show_menu() {
  // The hooks live on the stack for this one call and refer to the same RendererState that owns
  // the interface state, so a screen change can reset hover, movement and animation before it
  // returns.
  ScreenHooks hooks(*state_);
  state_->ui.show_menu(hooks);
}

void VulkanRenderer::show_menu_with_status(std::string text) {
  ScreenHooks hooks(*state_);
  state_->ui.show_menu_with_status(std::move(text), hooks);
}

void VulkanRenderer::show_connection_failed() {
  ScreenHooks hooks(*state_);
  state_->ui.show_connection_failed(hooks);
}

void VulkanRenderer::show_connecting() {
  ScreenHooks hooks(*state_);
  state_->ui.show_connecting(hooks);
}

void VulkanRenderer::show_connecting_with_status(std::string text) {
  ScreenHooks hooks(*state_);
  state_->ui.show_connecting_with_status(std::move(text), hooks);
}

void VulkanRenderer::start_game() {
  ScreenHooks hooks(*state_);
  state_->ui.start_game(hooks);
}

bool VulkanRenderer::toggle_pause() {
  ScreenHooks hooks(*state_);
  return state_->ui.toggle_pause(hooks);
}

bool VulkanRenderer::apply_menu_navigation(hud::MenuAction action) {
  ScreenHooks hooks(*state_);
  return state_->ui.apply_menu_navigation(action, hooks);
}

bool VulkanRenderer::close_settings_dropdown() { return state_->ui.close_settings_dropdown(); }

// The caller's share keeps the layout alive even if the interface state drops its own.
std::shared_ptr<const hud::HudLayout> VulkanRenderer::ui_layout(std::uint32_t width, std::uint32_t height) {
  ScreenHooks hooks(*state_);
  return state_->ui.ui_layout(width, height, hooks);
}

hud::OptionalAction VulkanRenderer::menu_hover_action_at(double x, double y, std::uint32_t width,
                                                         std::uint32_t height) {
  ScreenHooks hooks(*state_);
  return state_->ui.menu_hover_action_at(x, y, width, height, hooks);
}

bool VulkanRenderer::set_hovered_menu_button(hud::OptionalAction control) {
  return state_->ui.set_hovered_menu_button(control);
}

bool VulkanRenderer::set_pressed_menu_button(hud::OptionalAction control) {
  return state_->ui.set_pressed_menu_button(control);
}

// The old state is read before the resets, so the result tells whether anything was cleared, and a
// second call in a row returns false. The hook of the same name makes the same resets without
// reporting.
bool VulkanRenderer::clear_world_hover() {
  WorldRenderer& w = state_->world;
  const bool had = w.hovered_tile || w.hovered_entity;
  w.hovered_tile.reset();
  w.hovered_entity.reset();
  return had;
}

}  // namespace kestrove::renderer
