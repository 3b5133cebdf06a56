// What the cursor points at in the world view: the ground tile, the nearest zone asset, local
// player or snapshot entity along the cursor's ray (a drop before what stands on its tile), and
// the by-tile choice of the entity context menu; and what the hovered target resolves to for its
// outline and its name label.

#include <fmt/format.h>

#include <algorithm>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

// The point every candidate's distance limit is measured from: the camera target.
math::Vec3 reference_point(const RendererState& r) {
  return player_render_position(r).value_or(math::spawn_target(*r.world.zone));
}

float draw_distance(const RendererState& r) { return static_cast<float>(r.ui.draw_distance); }

std::optional<math::CursorRay> cursor_ray(const RendererState& r, double x, double y, std::uint32_t width,
                                          std::uint32_t height) {
  return r.world.camera.ray_at_cursor(x, y, width, height, reference_point(r));
}

// The ground tile the cursor ray meets; none without a zone.
std::optional<zone::TilePosition> ground_tile_at(const RendererState& r, double x, double y, std::uint32_t width,
                                                 std::uint32_t height) {
  if (!r.world.zone) return std::nullopt;
  return r.world.camera.tile_at_cursor(*r.world.zone, x, y, width, height, reference_point(r));
}

// Smaller is preferred: a ground drop, then an object, an NPC, a player.
int kind_preference(protocol::WorldEntityKind kind) { return static_cast<int>(kind) ^ 3; }

// Whether a snapshot entity stands on `tile`.
bool on_tile(const protocol::EntitySnapshot& e, zone::TilePosition tile) {
  return e.tile_x >= 0 && e.tile_y >= 0 && static_cast<std::uint32_t>(e.tile_x) == tile.tile_x &&
         static_cast<std::uint32_t>(e.tile_y) == tile.tile_y;
}

// Whether a snapshot entity can be targeted: it has a model within the draw distance.
bool targetable(const RendererState& r, const protocol::EntitySnapshot& e) {
  const std::optional<HoverModel> m = snapshot_hover_model(r, e);
  return m && world_render::model_bounds_within_distance(reference_point(r), m->bounds, m->transform, draw_distance(r));
}

// The tile a picked target stands on: a placement's tile, the player's, an entity's.
std::optional<zone::TilePosition> target_tile(const RendererState& r, const HoveredWorldTarget& target) {
  const WorldRenderer& w = r.world;
  if (const auto* asset = std::get_if<HoveredWorldTarget::ZoneAsset>(&target.target)) {
    if (asset->placement_index >= w.zone->assets.size()) return std::nullopt;
    const zone::ZoneAssetPlacement& p = w.zone->assets[asset->placement_index];
    return zone::TilePosition{p.tile_x, p.tile_y};
  }
  if (std::holds_alternative<HoveredWorldTarget::LocalPlayer>(target.target)) return w.player_tile;
  const Uuid& id = std::get<HoveredWorldTarget::Entity>(target.target).entity_id;
  for (const protocol::EntitySnapshot& e : w.entities) {
    if (e.entity_id != id) continue;
    if (e.kind == protocol::WorldEntityKind::GroundDrop || e.tile_x < 0 || e.tile_y < 0) return std::nullopt;
    return zone::TilePosition{static_cast<std::uint32_t>(e.tile_x), static_cast<std::uint32_t>(e.tile_y)};
  }
  return std::nullopt;
}

// The first targetable drop, in snapshot order, on the tile of a target that is not a drop itself.
const protocol::EntitySnapshot* drop_on_tile_of(const RendererState& r, const HoveredWorldTarget& target) {
  const std::optional<zone::TilePosition> tile = target_tile(r, target);
  if (!tile) return nullptr;
  for (const protocol::EntitySnapshot& e : r.world.entities) {
    if (e.kind == protocol::WorldEntityKind::GroundDrop && on_tile(e, *tile) && targetable(r, e)) return &e;
  }
  return nullptr;
}

}  // namespace

std::optional<HoveredWorldTarget> pick_hovered_world_entity(const RendererState& r, const math::CursorRay& ray) {
  const WorldRenderer& w = r.world;
  if (!w.zone) return std::nullopt;
  const math::Vec3 point = reference_point(r);
  const float limit = draw_distance(r);
  std::optional<world_render::HoverHit<HoveredWorldTarget>> best;
  // Where the ray runs through the box of the nearest zone asset it meets, and the nearest entity.
  std::optional<world::RaySpan> nearest_asset;
  std::optional<world_render::HoverHit<const protocol::EntitySnapshot*>> nearest_entity;
  // Most candidates are far from the ray: their world box rules them out before the exact
  // test's matrix inverse.
  auto may_hit = [&](const geometry::MeshBounds& bounds, const math::Mat4& transform) {
    const std::optional<geometry::MeshBounds> box = world_render::model_world_box(bounds, transform);
    return box && world_render::world_box_within_distance(point, *box, limit) &&
           world_render::ray_may_enter_world_box(ray, *box);
  };
  for (const GpuZoneAsset& asset : w.zone_assets) {
    for (const ZoneAssetInstance& i : asset.instances) {
      const math::Mat4 transform = world_render::model_matrix(i.position, i.rotation, i.scale);
      if (!may_hit(asset.bounds, transform)) continue;
      const std::optional<world::RaySpan> span = world_render::ray_model_bounds_span(ray, transform, asset.bounds);
      if (!span || (best && best->distance <= span->entry)) continue;
      best = world_render::HoverHit<HoveredWorldTarget>{span->entry, {HoveredWorldTarget::ZoneAsset{i.placement_index}}};
      nearest_asset = span;
    }
  }
  if (const std::optional<HoverModel> player = local_player_hover_model(r, w.zone->tile_size)) {
    if (may_hit(player->bounds, player->transform)) {
      world_render::consider_hover_hit(best, ray, player->bounds, player->transform, {HoveredWorldTarget::LocalPlayer{}});
    }
  }
  for (const protocol::EntitySnapshot& e : w.entities) {
    if (w.local_player_id && *w.local_player_id == e.entity_id) continue;
    const std::optional<HoverModel> m = snapshot_hover_model(r, e);
    if (!m || !may_hit(m->bounds, m->transform)) continue;
    world_render::consider_hover_hit(nearest_entity, ray, m->bounds, m->transform, &e);
  }
  if (nearest_entity && (!best || best->distance > nearest_entity->distance)) {
    best = world_render::HoverHit<HoveredWorldTarget>{nearest_entity->distance,
                                                      {HoveredWorldTarget::Entity{nearest_entity->candidate->entity_id}}};
  }
  if (!best) return std::nullopt;
  // A placed model's box is much larger than what it draws (an oak's reaches over the tiles round
  // its trunk), an entity's fits it closely: an entity the ray meets before it leaves the nearest
  // zone asset's box is what the player sees there. A box wholly in front of the entity still
  // takes the ray.
  if (nearest_asset && nearest_entity && std::holds_alternative<HoveredWorldTarget::ZoneAsset>(best->candidate.target) &&
      nearest_entity->distance <= nearest_asset->exit) {
    best->candidate = {HoveredWorldTarget::Entity{nearest_entity->candidate->entity_id}};
  }
  // What stands on the tile of the thing hit gives way to a drop lying there, as on the ground
  // under the cursor: loot spilled from a chest is taken with a click on the chest.
  if (const protocol::EntitySnapshot* drop = drop_on_tile_of(r, best->candidate)) {
    return HoveredWorldTarget{HoveredWorldTarget::Entity{drop->entity_id}};
  }
  return best->candidate;
}

std::optional<HoveredWorldTarget> pick_at_cursor(const RendererState& r, double x, double y, std::uint32_t width,
                                                 std::uint32_t height) {
  if (!r.world.zone) return std::nullopt;
  const std::optional<math::CursorRay> ray = cursor_ray(r, x, y, width, height);
  if (!ray) return std::nullopt;
  return pick_hovered_world_entity(r, *ray);
}

bool update_hovered_tile(RendererState& r, double x, double y, std::uint32_t width, std::uint32_t height,
                         bool cursor_over_hud) {
  std::optional<zone::TilePosition> next;
  if (r.ui.screen == hud::UiScreen::InWorld && !cursor_over_hud) next = ground_tile_at(r, x, y, width, height);
  const bool changed = next != r.world.hovered_tile;
  r.world.hovered_tile = next;
  return changed;
}

bool update_hovered_world_entity(RendererState& r, double x, double y, std::uint32_t width, std::uint32_t height,
                                 bool cursor_over_hud) {
  std::optional<HoveredWorldTarget> next;
  if (r.ui.screen == hud::UiScreen::InWorld && !cursor_over_hud) next = pick_at_cursor(r, x, y, width, height);
  const bool changed = next != r.world.hovered_entity;
  r.world.hovered_entity = next;
  return changed;
}

const protocol::EntitySnapshot* world_target_at_cursor(const RendererState& r, double x, double y,
                                                       std::uint32_t width, std::uint32_t height) {
  if (r.ui.screen != hud::UiScreen::InWorld || !r.world.zone) return nullptr;
  const std::optional<zone::TilePosition> tile = ground_tile_at(r, x, y, width, height);
  if (!tile) return nullptr;
  const protocol::EntitySnapshot* best = nullptr;
  // The local player's own snapshot counts here: the menu may target the player's tile.
  for (const protocol::EntitySnapshot& e : r.world.entities) {
    if (!on_tile(e, *tile) || !targetable(r, e)) continue;
    if (best == nullptr || kind_preference(e.kind) < kind_preference(best->kind)) best = &e;
  }
  return best;
}

const protocol::EntitySnapshot* hovered_snapshot(const RendererState& r) {
  const WorldRenderer& w = r.world;
  if (!w.hovered_entity) return nullptr;
  const auto* entity = std::get_if<HoveredWorldTarget::Entity>(&w.hovered_entity->target);
  if (entity == nullptr || (w.local_player_id && *w.local_player_id == entity->entity_id)) return nullptr;
  const auto it = std::find_if(w.entities.begin(), w.entities.end(),
                               [&](const protocol::EntitySnapshot& e) { return e.entity_id == entity->entity_id; });
  return it == w.entities.end() ? nullptr : &*it;
}

std::optional<HoverModel> resolve_hovered_model(const RendererState& r) {
  const WorldRenderer& w = r.world;
  if (!w.zone || !w.hovered_entity) return std::nullopt;
  const HoveredWorldTarget::Kind& t = w.hovered_entity->target;
  if (const auto* asset = std::get_if<HoveredWorldTarget::ZoneAsset>(&t)) {
    if (asset->placement_index >= w.zone->assets.size()) return std::nullopt;
    for (const GpuZoneAsset& a : w.zone_assets) {
      for (const ZoneAssetInstance& i : a.instances) {
        if (i.placement_index == asset->placement_index) {
          return HoverModel{&a.mesh, a.bounds, world_render::model_matrix(i.position, i.rotation, i.scale)};
        }
      }
    }
    return std::nullopt;
  }
  if (std::holds_alternative<HoveredWorldTarget::LocalPlayer>(t)) return local_player_hover_model(r, w.zone->tile_size);
  const protocol::EntitySnapshot* e = hovered_snapshot(r);
  return e != nullptr ? snapshot_hover_model(r, *e) : std::nullopt;
}

std::optional<std::string_view> hovered_label(RendererState& r) {
  const WorldRenderer& w = r.world;
  if (!resolve_hovered_model(r)) return std::nullopt;
  const HoveredWorldTarget::Kind& t = w.hovered_entity->target;
  const protocol::EntitySnapshot* e = hovered_snapshot(r);
  const std::string_view name = e != nullptr ? std::string_view(e->display_name) : std::string_view();
  const std::uint16_t quantity = e != nullptr ? e->quantity : 0;
  const bool opened = e != nullptr && e->opened;
  // The label is made again only when what it is made of changed, so a steady hover allocates
  // nothing.
  HoverLabel& label = r.world.hover_label;
  if (label.target == w.hovered_entity && label.zone_generation == w.zone_generation &&
      label.name == name && label.quantity == quantity && label.opened == opened) {
    return std::string_view(label.text);
  }
  if (const auto* asset = std::get_if<HoveredWorldTarget::ZoneAsset>(&t)) {
    std::optional<std::string_view> side_file_name;
    const zone::ZoneAssetPlacement& placement = w.zone->assets[asset->placement_index];
    for (const GpuZoneAsset& a : w.zone_assets) {
      if (a.path == placement.path && a.metadata) side_file_name = a.metadata->name;
    }
    label.text = placement.display_name_with_metadata(side_file_name);
  } else if (std::holds_alternative<HoveredWorldTarget::LocalPlayer>(t)) {
    label.text = kLocalPlayerLabel;
  } else if (e != nullptr && e->kind == protocol::WorldEntityKind::Object && e->opened) {
    label.text = fmt::format("{} (opened)", e->display_name);
  } else if (e != nullptr && e->kind == protocol::WorldEntityKind::GroundDrop && e->quantity > 1) {
    label.text = fmt::format("{} x{}", e->display_name, e->quantity);
  } else {
    label.text.assign(name);
  }
  label.target = w.hovered_entity;
  label.zone_generation = w.zone_generation;
  label.name.assign(name);
  label.quantity = quantity;
  label.opened = opened;
  return std::string_view(label.text);
}

}  // namespace kestrove::renderer
