// The renderer's side of the interface state: the hooks the interface calls back through, and
// the operations of VulkanRenderer that the application calls for the in-world HUD. Each one
// forwards to hud::UiState, which holds every rule.

#include "client/renderer/interface_state.hpp"

#include "client/renderer/vulkan_renderer.hpp"

namespace kestrove::renderer {

// Drops the tile and the entity together, while clear_hovered_world_pick drops the entity alone
// and leaves the tile hovered.
void InterfaceHooks::clear_world_hover() {
  r_.world.hovered_tile.reset();
  r_.world.hovered_entity.reset();
}

// Target and motion go together: player_is_moving reads the motion alone, so a motion left behind
// would still report movement, and a target left behind would remain as a destination nobody is
// heading for.
void InterfaceHooks::clear_player_movement() {
  r_.world.move_target.reset();
  r_.world.player_motion.reset();
}

void InterfaceHooks::clear_player_animation() { r_.world.player_playback.reset(); }

// The namespace qualifier is needed: inside the class the bare name finds this member, which hides
// the free function.
void InterfaceHooks::select_player_animation(std::string_view name) { renderer::select_player_animation(r_, name); }

// Gathers what the minimap reads into one record, which is a default one without a zone. The zone
// and the blocked tiles go in as plain pointers, so the record is to be used while the zone stays
// installed and these hooks exist.
hud::MinimapSource InterfaceHooks::minimap_source() const {
  const WorldRenderer& w = r_.world;
  if (!w.zone) return {};
  // The member holds a share of the set because the record returned below carries only its raw
  // pointer; a local share would end with this method and could leave that pointer dangling. A
  // second call replaces the held set, so a record from an earlier call should not be used after
  // it.
  blocked_ = r_.world.blocked_tiles();
  std::optional<std::array<float, 3>> position;
  // Without a render position the optional stays empty, which keeps an unknown position distinct
  // from a player standing at the origin.
  if (const auto p = player_render_position(r_)) position = std::array<float, 3>{(*p)[0], (*p)[1], (*p)[2]};
  // The optional keeps its zone at one address, so the pointer alone cannot tell a replaced zone
  // from the previous one; the generation goes along as the version for that.
  return {.zone = &*w.zone,
          .blocked_tiles = blocked_.get(),
          .player_render_position = position,
          .entities = w.entities,
          .local_player_id = w.local_player_id,
          .camera_yaw = w.camera.yaw,
          .player_facing = w.player_facing,
          .zone_version = w.zone_generation};
}

// The tables belong to UiResources, whose destroy empties them, so the reference is for use during
// the call and not for keeping.
const text::GlyphTables& InterfaceHooks::glyphs() const { return r_.interface.glyphs; }

bool InterfaceHooks::zone_installed() const { return r_.world.zone.has_value(); }

// Translates the renderer's pick into the interface's own type. With nothing under the cursor the
// default record is returned; otherwise a zone asset carries its placement index and an entity its
// id.
hud::PickedWorldTarget InterfaceHooks::pick_at_cursor(double x, double y, std::uint32_t width, std::uint32_t height) {
  hud::PickedWorldTarget out;
  const std::optional<HoveredWorldTarget> picked = renderer::pick_at_cursor(r_, x, y, width, height);
  if (!picked) return out;
  if (const auto* asset = std::get_if<HoveredWorldTarget::ZoneAsset>(&picked->target)) {
    out.kind = hud::PickedWorldTarget::Kind::ZoneAsset;
    out.placement = asset->placement_index;
  } else if (const auto* entity = std::get_if<HoveredWorldTarget::Entity>(&picked->target)) {
    out.kind = hud::PickedWorldTarget::Kind::Entity;
    out.entity = entity->entity_id;
  } else {
    // Whatever is neither a zone asset nor an entity counts as the local player, with no index or
    // id. A further alternative added to the variant would land here unnoticed unless it gets a
    // branch of its own.
    out.kind = hud::PickedWorldTarget::Kind::LocalPlayer;
  }
  return out;
}

const protocol::EntitySnapshot* InterfaceHooks::world_target_at_cursor(double x, double y, std::uint32_t width,
                                                                       std::uint32_t height) {
  return renderer::world_target_at_cursor(r_, x, y, width, height);
}

// A linear search in which the first match wins; null means that no entity of the current list has
// the id. The pointer leads into that list, so it must not be kept across a new snapshot.
const protocol::EntitySnapshot* InterfaceHooks::entity(const Uuid& id) const {
  for (const protocol::EntitySnapshot& e : r_.world.entities) {
    if (e.entity_id == id) return &e;
  }
  return nullptr;
}

std::optional<Uuid> InterfaceHooks::local_player_id() const { return r_.world.local_player_id; }

hud::ZoneAssetLookup InterfaceHooks::zone_asset(std::size_t index) const {
  const WorldRenderer& w = r_.world;
  // The index counts the zone's placements: with three of them 0 to 2 are valid, and 3 gives the
  // same empty lookup as having no zone.
  if (!w.zone || index >= w.zone->assets.size()) return {};
  const zone::ZoneAssetPlacement& placement = w.zone->assets[index];
  const model_metadata::ModelMetadata* metadata = nullptr;
  // Placements find their model by path, so several placements of one file share its metadata. The
  // loop does not stop at a match: the last asset with that path and metadata wins. Without one
  // the placement is still returned, with null metadata.
  for (const GpuZoneAsset& asset : w.zone_assets) {
    if (asset.path == placement.path && asset.metadata) metadata = &*asset.metadata;
  }
  return {&placement, metadata};
}

void InterfaceHooks::clear_hovered_world_pick() { r_.world.hovered_entity.reset(); }

// To be called once the world's entity list holds the new snapshot, because the hooks look
// entities up there; called earlier, the menu would be refreshed against the old list.
bool follow_snapshot_with_entity_menu(RendererState& r) {
  InterfaceHooks hooks(r);
  return r.ui.refresh_entity_menu(hooks);
}

// ---- VulkanRenderer -------------------------------------------------------------------------

std::shared_ptr<const hud::HudLayout> VulkanRenderer::cached_hud_layout(std::uint32_t width, std::uint32_t height) {
  InterfaceHooks hooks(*state_);
  return state_->ui.cached_hud_layout(width, height, hooks);
}

hud::OptionalAction VulkanRenderer::menu_action_at(double x, double y, std::uint32_t width, std::uint32_t height) {
  InterfaceHooks hooks(*state_);
  return state_->ui.menu_action_at(x, y, width, height, hooks);
}

bool VulkanRenderer::drag_menu_slider(const hud::HudAction& action, double x, double y, std::uint32_t width,
                                      std::uint32_t height) {
  InterfaceHooks hooks(*state_);
  return state_->ui.drag_menu_slider(action, x, y, width, height, hooks);
}

std::optional<float> VulkanRenderer::take_seek_preview() { return state_->ui.take_seek_preview(); }

// An empty result and false are different answers: testing the optional itself is true for a held
// false, so the caller must look at the value as well.
std::optional<bool> VulkanRenderer::scroll_hud_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                                  double delta) {
  InterfaceHooks hooks(*state_);
  return state_->ui.scroll_hud_at(x, y, width, height, delta, hooks);
}

bool VulkanRenderer::cursor_over_hud(double x, double y, std::uint32_t width, std::uint32_t height) {
  InterfaceHooks hooks(*state_);
  return state_->ui.cursor_over_hud(x, y, width, height, hooks);
}

// No hooks are passed for the dock and window calls, so they get no callback route to the world or
// the glyph tables.
bool VulkanRenderer::select_dock_tab(hud::DockTab tab) { return state_->ui.select_dock_tab(tab); }
bool VulkanRenderer::toggle_dock_tab(hud::DockTab tab) { return state_->ui.toggle_dock_tab(tab); }
bool VulkanRenderer::jukebox_visible() const { return state_->ui.jukebox_visible(); }
bool VulkanRenderer::apply_window_action(hud::HudWindowOp op, hud::HudWindow window) {
  return state_->ui.apply_window_action(op, window);
}

void VulkanRenderer::set_player_profile(std::string name) { state_->ui.set_player_profile(std::move(name)); }
bool VulkanRenderer::set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana,
                                       std::int64_t max_mana) {
  return state_->ui.set_player_vitals(health, max_health, mana, max_mana);
}
bool VulkanRenderer::set_player_inventory(hud::InventoryView view) { return state_->ui.set_player_inventory(std::move(view)); }
bool VulkanRenderer::set_jukebox_view(hud::JukeboxView view) { return state_->ui.set_jukebox_view(std::move(view)); }
void VulkanRenderer::set_draw_distance_meters(std::uint16_t meters) { state_->ui.set_draw_distance_meters(meters); }
void VulkanRenderer::set_music_volume_percent(std::uint8_t percent) { state_->ui.set_music_volume_percent(percent); }
void VulkanRenderer::set_available_display_resolutions(std::vector<hud::PixelSize> resolutions) {
  state_->ui.set_available_display_resolutions(std::move(resolutions));
}
// No value and 0 seconds are distinct and are passed on as such.
bool VulkanRenderer::set_display_countdown(std::optional<std::uint8_t> seconds) {
  return state_->ui.set_display_countdown(seconds);
}

void VulkanRenderer::push_chat(hud::ChatLine line) { state_->ui.push_chat(std::move(line)); }
bool VulkanRenderer::set_chat_focused(bool focused) { return state_->ui.set_chat_focused(focused); }
bool VulkanRenderer::insert_chat_text(std::string_view text) { return state_->ui.insert_chat_text(text); }
bool VulkanRenderer::chat_backspace() { return state_->ui.chat_backspace(); }
std::optional<std::string> VulkanRenderer::take_chat_draft() { return state_->ui.take_chat_draft(); }

bool VulkanRenderer::toggle_settings_dropdown() { return state_->ui.toggle_settings_dropdown(); }
bool VulkanRenderer::toggle_resolution_dropdown() { return state_->ui.toggle_resolution_dropdown(); }
bool VulkanRenderer::toggle_minimap_rotation() { return state_->ui.toggle_minimap_rotation(); }

// The hooks let the interface state find the entity under the cursor and look it up by id.
bool VulkanRenderer::open_entity_menu(double x, double y, std::uint32_t width, std::uint32_t height) {
  InterfaceHooks hooks(*state_);
  return state_->ui.open_entity_menu(x, y, width, height, hooks);
}
bool VulkanRenderer::close_entity_menu() { return state_->ui.close_entity_menu(); }
std::optional<hud::UiState::ChosenOption> VulkanRenderer::select_entity_menu_option(std::size_t index) {
  return state_->ui.select_entity_menu_option(index);
}
bool VulkanRenderer::examine_zone_asset(std::size_t index) {
  InterfaceHooks hooks(*state_);
  return state_->ui.examine_zone_asset(index, hooks);
}

}  // namespace kestrove::renderer
