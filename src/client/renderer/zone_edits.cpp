// A zone edit from the server, applied to the renderer's copy of the zone with the same rules
// as on the server and followed on the GPU by what the edit changed: painted ground tiles are
// rewritten by the next frame, a resize rebuilds the ground, placement edits touch instance
// records only, house edits rebuild the houses as a whole set.

#include <fmt/format.h>

#include <type_traits>

#include "client/renderer/vulkan_renderer.hpp"
#include "client/renderer/zone_objects.hpp"
#include "core/path.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::renderer {

namespace {

namespace edits = zone::edits;

// The ground of the resized zone replaces the old one, which stays when the new one cannot be
// made; hover, move target and queued tile updates belong to the old grid.
Status rebuild_ground(RendererState& r) {
  WorldRenderer& w = r.world;
  const geometry::MeshData ground = world_render::chunked_ground_mesh_data(*w.zone);
  const VulkanContext& c = *r.context;
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait before applying a server scene resize"));
  GpuMesh fresh = KS_TRY_CTX("upload server-resized scene ground tiles",
                             create_mesh_resources(r.upload_target(), r.materials, ground));
  if (w.ground_mesh) destroy_gpu_mesh(c, *w.ground_mesh);
  w.ground_mesh = std::move(fresh);
  w.ground_chunks = world_render::ground_chunks(*w.zone);
  w.hovered_tile.reset();
  w.move_target.reset();
  w.dirty_ground_tiles.clear();
  return ok();
}

void drop_removed_placements(WorldRenderer& w, const zone::ZoneEditOutcome& outcome) {
  // Highest first, as the outcome lists them, so that each index is still the one removed.
  for (const std::size_t index : outcome.removed_placements) {
    WorldRenderer::reindex_removed_scene_asset(w.zone_assets, index);
  }
}

// A model placed under a path no model of the zone has yet, loaded before the zone changes.
Status preload_placed_model(RendererState& r, const edits::PlaceAsset& place) {
  WorldRenderer& w = r.world;
  const bool loaded = std::any_of(w.zone_assets.begin(), w.zone_assets.end(),
                                  [&](const GpuZoneAsset& a) { return a.path == place.path; });
  if (loaded) return ok();
  if (!w.zone) return fail("no zone is loaded");
  KS_CHECK(zone::validate_asset_path(place.path));
  const std::string resolved = path::join_below(kAssetFolder, place.path);
  w.zone_assets.push_back(KS_TRY(create_zone_asset(r, place.path, resolved, {})));
  return ok();
}

// The edit applied to the zone copy. A house edit is tried on a copy of it and weighed there,
// the one time the edit's houses are weighed: one that the house budget refuses (or that fails)
// leaves the copy as it was, at the revision the application shows, instead of holding houses
// that are not drawn.
Result<zone::ZoneEditOutcome> apply_to_zone_copy(WorldRenderer& w, const zone::ZoneEdit& edit) {
  if (!zone::changes_houses(edit)) return w.zone->apply_edit(edit, w.validation_cache);
  zone::ZoneDefinition edited = w.zone->clone();
  zone::ZoneEditOutcome outcome = KS_TRY(edited.apply_edit(edit, w.validation_cache));
  if (!outcome.changed) return outcome;
  KS_CHECK(building::check_house_budget(edited.id, edited.buildings));
  *w.zone = std::move(edited);
  return outcome;
}

}  // namespace

Result<bool> apply_server_zone_edit(RendererState& r, const zone::ZoneEdit& edit) {
  WorldRenderer& w = r.world;
  if (const auto* place = std::get_if<edits::PlaceAsset>(&edit)) KS_CHECK(preload_placed_model(r, *place));
  ++w.zone_generation;
  // A paint changes tile types only, which no placement's footprint depends on.
  if (!std::holds_alternative<edits::PaintTiles>(edit)) w.blocked_tiles_cache.reset();
  if (!w.zone) return fail("no server scene is loaded");
  const zone::ZoneEditOutcome outcome = KS_TRY(apply_to_zone_copy(w, edit));
  if (!outcome.changed) return false;
  if (zone::changes_houses(edit)) {
    // A house that now covers tiles took the placements there (SetBuildingTiles, MoveBuilding).
    drop_removed_placements(w, outcome);
    KS_CHECK(rebuild_buildings(r));
    return true;
  }

  Status followed = std::visit(
      [&](const auto& e) -> Status {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, edits::PaintTiles>) {
          mark_ground_tiles_dirty(r, outcome.ground_tiles);
        } else if constexpr (std::is_same_v<E, edits::Resize>) {
          return rebuild_ground(r);
        } else if constexpr (std::is_same_v<E, edits::PlaceAsset>) {
          if (!outcome.placement_index) return fail("placed scene asset has no placement index");
          return append_zone_asset_instance(r, *outcome.placement_index);
        } else if constexpr (std::is_same_v<E, edits::MoveAsset> || std::is_same_v<E, edits::RotateAsset>) {
          w.update_zone_asset_instance(static_cast<std::size_t>(e.placement_index));
        } else if constexpr (std::is_same_v<E, edits::RemoveAsset>) {
          WorldRenderer::reindex_removed_scene_asset(w.zone_assets, static_cast<std::size_t>(e.placement_index));
        } else if constexpr (std::is_same_v<E, edits::ClearAssets>) {
          drop_removed_placements(w, outcome);
        }
        // SetEnvironment and SetSpawnPoint: the frame reads both from the zone.
        return ok();
      },
      static_cast<const zone::ZoneEdit::variant&>(edit));
  KS_CHECK(std::move(followed));
  return true;
}

Result<bool> VulkanRenderer::apply_server_zone_edit(const zone::ZoneEdit& edit) {
  return renderer::apply_server_zone_edit(*state_, edit);
}

}  // namespace kestrove::renderer
