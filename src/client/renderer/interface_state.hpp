#pragma once
// What the interface state (hud::UiState) needs of the renderer around it: the world hover, the
// player's movement and animation, what the minimap and the entity context menu read of the
// zone, the snapshots and the camera, and the glyph tables. One per call into the interface; it
// holds nothing of its own beyond the call.

#include <memory>
#include <unordered_set>

#include "client/hud/screens.hpp"
#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

class InterfaceHooks final : public hud::RendererHooks {
 public:
  explicit InterfaceHooks(RendererState& r) : r_(r) {}

  void clear_world_hover() override;
  void clear_player_movement() override;
  void clear_player_animation() override;
  void select_player_animation(std::string_view name) override;
  hud::MinimapSource minimap_source() const override;
  const text::GlyphTables& glyphs() const override;

  bool zone_installed() const override;
  hud::PickedWorldTarget pick_at_cursor(double x, double y, std::uint32_t width, std::uint32_t height) override;
  const protocol::EntitySnapshot* world_target_at_cursor(double x, double y, std::uint32_t width,
                                                         std::uint32_t height) override;
  const protocol::EntitySnapshot* entity(const Uuid& id) const override;
  std::optional<Uuid> local_player_id() const override;
  hud::ZoneAssetLookup zone_asset(std::size_t index) const override;
  void clear_hovered_world_pick() override;

 private:
  RendererState& r_;
  // Kept alive while the minimap reads it.
  mutable std::shared_ptr<const std::unordered_set<zone::TilePosition>> blocked_;
};

// An open entity context menu follows the entities of a new snapshot: rebuilt for its target,
// or closed when the target is gone. True when the menu changed.
bool follow_snapshot_with_entity_menu(RendererState& r);

}  // namespace kestrove::renderer
