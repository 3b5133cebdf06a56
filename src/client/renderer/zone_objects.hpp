#pragma once
// The installed zone's houses and placed models on the GPU, and the renderer's side of a zone
// edit: each edit updates only what it touched (ground tiles, one instance record, the instance
// numbering, the ground mesh or the houses as a whole set).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

// Grid units the battlements of a castle stand above its wall top: parapet 0.5, coping 0.1 and
// merlon 0.55; the see-through boxes reach that high.
inline constexpr float kBattlementHeight = 0.5f + 0.1f + 0.55f;
// Stacked slabs per roof block in the see-through boxes, each as wide as the roof at its bottom.
inline constexpr std::size_t kRoofOccluderSlabs = 4;

// ---- Without a device ------------------------------------------------------------------------

// The see-through boxes of a house in world units: one per perimeter wall edge (wall half-thickness
// 0.1, up to the top of the highest storey, battlements included), then four per roof block.
std::vector<geometry::MeshBounds> building_occluder_boxes(const zone::ZoneDefinition& zone,
                                                          const building::ZoneBuilding& house);
// Minimum X, minimum Z, maximum X, maximum Z of the squares under the house's tiles.
std::array<float, 4> building_footprint(const zone::ZoneDefinition& zone, const building::ZoneBuilding& house);
// The house's window lights in the renderer's form.
std::vector<WindowLight> building_window_lights(const zone::ZoneDefinition& zone, const building::ZoneBuilding& house);

// ---- On the device -----------------------------------------------------------------------------

// Loads, checks and uploads one distinct placed model with its instances. Errors under "load
// zone asset {file}", "animated model {file} cannot be used as a static zone placement", "static
// zone asset has no mesh bounds", "load metadata for zone asset {path}", "upload zone asset {path}
// from {file}".
Result<GpuZoneAsset> create_zone_asset(RendererState& r, const std::string& path, const std::string& resolved,
                                       std::vector<ZoneAssetInstance> instances);
// The instance of a placement just added to the installed zone, appended to its model's list.
// Errors: "no zone is loaded", "scene asset placement does not exist", "scene asset model {} has
// not been loaded".
Status append_zone_asset_instance(RendererState& r, std::size_t placement_index);
// Every house of the zone with its five meshes uploaded (empty glass meshes are not), window
// lights, see-through boxes and footprint. A failed upload reports "upload the {mesh} of house
// {n}" (n from 1) and leaves no building of this call alive.
Result<std::vector<GpuBuilding>> create_buildings(RendererState& r, const zone::ZoneDefinition& zone);
// Replaces the houses of the installed zone with ones built from its current state, which holds
// no more than the house budget (an edit's houses are weighed before they reach it). Errors: "no
// scene is loaded" and "wait before rebuilding houses" (the old houses stay), and those of
// create_buildings (no houses are left).
Status rebuild_buildings(RendererState& r);
// Applies a zone edit from the server to the renderer's copy of the zone and follows it on the
// GPU; true when the zone changed. A model placed under a new path is loaded before the zone
// changes, so a failed load leaves the zone as it was; a house edit is tried on a copy, so one
// that fails or that the house budget refuses leaves it as it was too. After any other error the
// zone copy may be partly changed, and the application asks the server for a fresh one.
Result<bool> apply_server_zone_edit(RendererState& r, const zone::ZoneEdit& edit);

}  // namespace kestrove::renderer
