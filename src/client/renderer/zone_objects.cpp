// Placed models and houses of the installed zone on the GPU: one model per distinct path with
// one instance record per placement, and per house its five meshes, window lights, see-through
// boxes and footprint.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "client/geometry/house/building_mesh.hpp"
#include "client/renderer/zone_objects.hpp"
#include "core/text.hpp"

namespace kestrove::renderer {

namespace {

namespace bm = geometry::building_mesh;

// Wall boxes reach this far to either side of the wall line, in grid units.
constexpr float kWallHalfThickness = 0.1f;

// The top of a house's see-through wall boxes in grid units.
float occluder_top(const building::ZoneBuilding& house) {
  // The last storey listed is taken as the highest, and back() needs a house with at least one
  // storey. A castle whose walls end at 3.0 gets 3.0 + 1.15 = 4.15, while other styles stay at
  // 3.0.
  const float wall_top = bm::storeys(house).back().top;
  return house.style == building::BuildingStyle::StoneCastle ? wall_top + kBattlementHeight : wall_top;
}

// Four slabs per roof block, narrowing towards the ridge.
void append_roof_boxes(const zone::ZoneDefinition& zone, const building::ZoneBuilding& house,
                       std::vector<geometry::MeshBounds>& boxes) {
  // Roof boxes are placed from the bare wall top, without the battlement height that occluder_top
  // adds for a castle. A style without roof parameters adds no boxes.
  const float wall_top = bm::storeys(house).back().top;
  const auto params = bm::roof_params(house.style, wall_top);
  if (!params) return;
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  for (const bm::Gable& g : bm::gables(house.tiles, building::roof_rectangles(house.tiles), *params)) {
    const float half = (g.across[1] - g.across[0]) / 2.0f;
    // An open end is lengthened by half the block's width, any other end by 0.3 grid units. With
    // across running from 2 to 6, half is 2, so an open start at along 5 moves back to 3.
    const float e0 = g.open_start ? half : 0.3f;
    const float e1 = g.open_end ? half : 0.3f;
    const float a0 = g.along[0] - e0;
    const float a1 = g.along[1] + e1;
    const float h = g.ridge_y - g.eave_y;
    const float mid = (g.across[0] + g.across[1]) / 2.0f;
    for (std::size_t k = 0; k < kRoofOccluderSlabs; ++k) {
      // The divisor 4.0f has to equal kRoofOccluderSlabs, or the stack would end below or above
      // the ridge. With the eave at 3 and the ridge at 5, slab 1 spans 3.5 to 4.0.
      const float y0 = g.eave_y + h * static_cast<float>(k) / 4.0f;
      const float y1 = g.eave_y + h * static_cast<float>(k + 1) / 4.0f;
      // Half the roof's width at the slab's bottom, its widest level, so the box encloses the
      // sloping roof within the slab. For eave 3, ridge 5 and slope 1 the four slabs get 2, 1.5, 1
      // and 0.5.
      const float w = (g.ridge_y - y0) / g.slope;
      // Axis 1 means the block's length runs along X and its width along Z; any other value swaps
      // the two.
      const std::array<float, 2> x = g.axis == 1 ? std::array{a0, a1} : std::array{mid - w, mid + w};
      const std::array<float, 2> z = g.axis == 1 ? std::array{mid - w, mid + w} : std::array{a0, a1};
      // Grid units become world units here: X and Z are scaled by the tile size and shifted by the
      // grid origin, while height is only scaled.
      const math::Vec3 p{ox + x[0] * ts, y0 * ts, oz + z[0] * ts};
      const math::Vec3 q{ox + x[1] * ts, y1 * ts, oz + z[1] * ts};
      boxes.push_back({{std::min(p[0], q[0]), std::min(p[1], q[1]), std::min(p[2], q[2])},
                       {std::max(p[0], q[0]), std::max(p[1], q[1]), std::max(p[2], q[2])}});
    }
  }
}

void destroy_meshes(const VulkanContext& c, std::vector<GpuMesh>& meshes) {
  for (GpuMesh& m : meshes) destroy_gpu_mesh(c, m);
  meshes.clear();
}

// The five meshes of one house on the device: floor, walls and roof always, the glass meshes
// when they have vertices. On failure nothing of this house stays.
Status upload_building(RendererState& r, const zone::ZoneDefinition& zone, const building::ZoneBuilding& house,
                       std::size_t number, GpuBuilding& out) {
  const bm::BuildingMeshes meshes = bm::building_meshes(zone, house);
  // The order carries meaning: entries from index 3 on are glass and may be skipped, and the moves
  // at the end take the uploads in this same sequence.
  const std::array<std::pair<const char*, const geometry::MeshData*>, 5> parts{{{"floor", &meshes.floor},
                                                                                {"walls", &meshes.walls},
                                                                                {"roof", &meshes.roof},
                                                                                {"wall windows", &meshes.wall_windows},
                                                                                {"upper windows", &meshes.upper_windows}}};
  std::vector<GpuMesh> uploaded;
  std::vector<bool> present;
  out.bounds.reset();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [name, mesh] = parts[i];
    // The mesher gives every mesh the bounds of its vertices.
    if (const std::optional<geometry::MeshBounds>& box = mesh->bounds) {
      // The first box found seeds the house's bounds, and later ones only widen them.
      if (!out.bounds) out.bounds = *box;
      for (int a = 0; a < 3; ++a) {
        out.bounds->min[a] = std::min(out.bounds->min[a], box->min[a]);
        out.bounds->max[a] = std::max(out.bounds->max[a], box->max[a]);
      }
    }
    const bool glass = i >= 3;
    // A skipped glass mesh leaves a false in present but no entry in uploaded, so the two lists
    // can differ in length.
    if (glass && mesh->vertices.empty()) {
      present.push_back(false);
      continue;
    }
    auto gpu = create_mesh_resources(r.upload_target(), r.materials, *mesh);
    if (!gpu) {
      // The meshes are still owned by the local list at this point, so destroying them releases
      // everything this house has uploaded; out has received no mesh yet.
      destroy_meshes(*r.context, uploaded);
      return fail(std::move(gpu.error()).context(fmt::format("upload the {} of house {}", name, number)));
    }
    uploaded.push_back(std::move(*gpu));
    present.push_back(true);
  }
  // Uploads are handed over only once all of them have succeeded. next counts uploaded meshes, not
  // parts: if the wall windows were skipped, the upper windows are at uploaded[3], not at 4.
  std::size_t next = 0;
  out.floor = std::move(uploaded[next++]);
  out.walls = std::move(uploaded[next++]);
  out.roof = std::move(uploaded[next++]);
  if (present[3]) out.wall_windows = std::move(uploaded[next++]);
  if (present[4]) out.upper_windows = std::move(uploaded[next++]);
  return ok();
}

}  // namespace

std::vector<geometry::MeshBounds> building_occluder_boxes(const zone::ZoneDefinition& zone,
                                                          const building::ZoneBuilding& house) {
  const auto perimeter = building::perimeter_edges(house.tiles);
  const bm::PerimeterSet set(perimeter.begin(), perimeter.end());
  // The wall boxes come first and the roof boxes are appended behind them.
  std::vector<geometry::MeshBounds> boxes = bm::building_occluders(zone, house, set, kWallHalfThickness, occluder_top(house));
  append_roof_boxes(zone, house, boxes);
  return boxes;
}

std::array<float, 4> building_footprint(const zone::ZoneDefinition& zone, const building::ZoneBuilding& house) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  // The limits start inverted so that the first tile replaces all four; a house without tiles
  // would keep them, with minimum above maximum. With the origin at -10, -10 and tiles of size 2,
  // tile 3, 4 gives -4, -2, -2, 0. The tile's Y runs along world Z.
  std::array<float, 4> f{kLargest, kLargest, -kLargest, -kLargest};
  for (const zone::TilePosition& t : house.tiles) {
    const auto x = static_cast<float>(t.tile_x);
    const auto y = static_cast<float>(t.tile_y);
    f[0] = std::min(f[0], ox + x * ts);
    f[1] = std::min(f[1], oz + y * ts);
    f[2] = std::max(f[2], ox + (x + 1.0f) * ts);
    f[3] = std::max(f[3], oz + (y + 1.0f) * ts);
  }
  return f;
}

std::vector<WindowLight> building_window_lights(const zone::ZoneDefinition& zone, const building::ZoneBuilding& house) {
  std::vector<WindowLight> out;
  for (const bm::WindowLight& l : bm::window_lights(zone, house)) out.push_back({l.position, l.inward});
  return out;
}

Result<GpuZoneAsset> create_zone_asset(RendererState& r, const std::string& path, const std::string& resolved,
                                       std::vector<ZoneAssetInstance> instances) {
  const geometry::MeshData mesh =
      KS_TRY_CTX(fmt::format("load zone asset {}", resolved), geometry::MeshData::load_gltf_with_lods(resolved));
  // Animation and missing bounds are refused before the upload, so neither refusal leaves device
  // resources behind.
  if (mesh.animation) return failf("animated model {} cannot be used as a static zone placement", resolved);
  if (!mesh.bounds) return fail("static zone asset has no mesh bounds");
  auto metadata = KS_TRY_CTX(fmt::format("load metadata for zone asset {}", path),
                             model_metadata::ModelMetadata::load_for_model(resolved));
  GpuZoneAsset asset;
  // The upload is the last step that can fail, which is why no later path has to destroy the mesh.
  asset.mesh = KS_TRY_CTX(fmt::format("upload zone asset {} from {}", path, resolved),
                          create_mesh_resources(r.upload_target(), r.materials, mesh));
  // The path as the zone writes it is stored, not the resolved one, because
  // append_zone_asset_instance and preload_placed_model find the model by comparing it with
  // placement paths.
  asset.path = path;
  asset.instances = std::move(instances);
  asset.metadata = std::move(metadata);
  asset.bounds = *mesh.bounds;
  return asset;
}

// Runs after the edit has reached the zone copy, since it reads the new placement from there, and
// after the model has been loaded.
Status append_zone_asset_instance(RendererState& r, std::size_t placement_index) {
  WorldRenderer& w = r.world;
  if (!w.zone) return fail("no zone is loaded");
  const std::optional<ZoneAssetInstance> instance = world_render::zone_asset_instance(*w.zone, placement_index);
  // This check also guards the next line, which uses the same index on the zone's asset list.
  if (!instance) return fail("scene asset placement does not exist");
  const std::string& path = w.zone->assets[placement_index].path;
  const auto asset = std::find_if(w.zone_assets.begin(), w.zone_assets.end(),
                                  [&](const GpuZoneAsset& a) { return a.path == path; });
  if (asset == w.zone_assets.end()) return failf("scene asset model {} has not been loaded", text::quote(path));
  asset->instances.push_back(*instance);
  return ok();
}

// Rebuilds the record from the zone's current state and overwrites it in place, so the zone must
// be edited first. An absent zone, placement or record changes nothing. The search stops at the
// first match, as a placement has one record.
void WorldRenderer::update_zone_asset_instance(std::size_t placement_index) {
  if (!zone) return;
  const std::optional<ZoneAssetInstance> fresh = world_render::zone_asset_instance(*zone, placement_index);
  if (!fresh) return;
  for (GpuZoneAsset& asset : zone_assets) {
    for (ZoneAssetInstance& i : asset.instances) {
      if (i.placement_index == placement_index) {
        i = *fresh;
        return;
      }
    }
  }
}

// Keeps record numbers equal to positions in the zone's placement list after one entry has gone:
// removing 3 from records 1, 3, 4, 7 leaves 1, 3, 6. A model that loses its last instance stays in
// the list, so placing it again needs no new load.
void WorldRenderer::reindex_removed_scene_asset(std::vector<GpuZoneAsset>& assets, std::size_t removed) {
  for (GpuZoneAsset& asset : assets) {
    // Erasing must come before renumbering; otherwise the record that was removed + 1 would have
    // taken the removed number and be erased too.
    std::erase_if(asset.instances, [removed](const ZoneAssetInstance& i) { return i.placement_index == removed; });
    for (ZoneAssetInstance& i : asset.instances) {
      if (i.placement_index > removed) --i.placement_index;
    }
  }
}

Result<std::vector<GpuBuilding>> create_buildings(RendererState& r, const zone::ZoneDefinition& zone) {
  std::vector<GpuBuilding> buildings;
  buildings.reserve(zone.buildings.size());
  for (std::size_t i = 0; i < zone.buildings.size(); ++i) {
    const building::ZoneBuilding& house = zone.buildings[i];
    GpuBuilding b;
    if (Status uploaded = upload_building(r, zone, house, i + 1, b); !uploaded) {
      // upload_building has already released the meshes of the house that failed, so only the
      // finished houses before it are destroyed here.
      for (GpuBuilding& built : buildings) built.destroy(*r.context);
      return fail(std::move(uploaded.error()));
    }
    b.window_lights = building_window_lights(zone, house);
    b.footprint = building_footprint(zone, house);
    b.occluders = building_occluder_boxes(zone, house);
    buildings.push_back(std::move(b));
  }
  return buildings;
}

Status rebuild_buildings(RendererState& r) {
  WorldRenderer& w = r.world;
  if (!w.zone) return fail("no scene is loaded");
  const zone::ZoneDefinition copy = w.zone->clone();
  const VulkanContext& c = *r.context;
  // Frames in flight may still use the old houses' buffers, so the device must be idle before they
  // are destroyed.
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait before rebuilding houses"));
  std::vector<GpuBuilding> old = std::move(w.buildings);
  // The list is emptied before anything is destroyed or built, so a failure in create_buildings
  // leaves it empty instead of holding destroyed meshes.
  w.buildings.clear();
  for (GpuBuilding& b : old) b.destroy(c);
  w.buildings = KS_TRY(create_buildings(r, copy));
  // Shadow casters are prepared only once the new houses are in place. An error from here is
  // returned with the houses already replaced.
  return prepare_shadow_casters(r);
}

}  // namespace kestrove::renderer
