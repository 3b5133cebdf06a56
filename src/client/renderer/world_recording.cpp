// The world's draws for one pass (a sun shadow cascade or the lit world pass): what is drawn at
// all, with which pipeline, which house meshes are left out, and the frame's in-place ground
// tile updates.

#include <limits>

#include "client/geometry/lod.hpp"
#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

// Heights above the player's feet the sight test aims at: feet, chest and above the head.
constexpr float kSightHeights[] = {0.2f, 0.9f, 1.6f};
// Markers on a house floor sit this far (in tiles) above the ground so the floor does not hide them.
constexpr float kMarkerFloorLift = 0.03f;

void bind_pipeline(const RendererState& r, VkCommandBuffer cmd, VkPipeline pipeline) {
  r.context->vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
}

// No house: the player stands outside every house.
constexpr std::size_t kNoHouse = std::numeric_limits<std::size_t>::max();

// Whether house `index` is drawn with the see-through cut: the player stands in it, or it hides
// the player from the eye.
bool house_is_see_through(const RendererState& r, std::size_t index, std::size_t player_house,
                          const math::WorldCameraFrame& camera) {
  if (player_house == index) return true;
  const math::Vec3& t = camera.target;
  const std::array<math::Vec3, 3> ends{math::Vec3{t[0], t[1] + kSightHeights[0], t[2]},
                                       math::Vec3{t[0], t[1] + kSightHeights[1], t[2]},
                                       math::Vec3{t[0], t[1] + kSightHeights[2], t[2]}};
  return world_render::segments_hit_boxes(camera.eye, ends, r.world.buildings[index].occluders);
}

// The ground is the plane y = 0. Lit from above, its shadow falls only below it, where nothing
// is seen (the ground hides it, and fog has no density there), so the cascades leave it out.
bool ground_casts_shadows(const RendererState& r) { return r.scene_uniform.light_direction[1] <= 0.0f; }

// How a culled model picks its level of detail: by its distance from the eye, or always the full
// model (the local player).
enum class Detail : std::uint8_t { ByDistance, Full };

// What a pass can leave out without changing the picture: a box wholly outside its clip volume
// (the view's frustum, a shadow cascade's box) draws nothing there; in a shadow pass, a caster
// whose shadow cannot reach the camera's view darkens nothing that is seen.
struct PassCulling {
  const math::Mat4& view_projection;
  const math::WorldCameraFrame& camera;
  bool shadow_pass = false;
  math::Vec3 light{0.0f, 1.0f, 0.0f};
  float shadow_floor = 0.0f;

  bool draws_nothing(const geometry::MeshBounds& box) const {
    if (world_render::world_box_outside_clip(view_projection, box)) return true;
    if (!shadow_pass) return false;
    const std::optional<geometry::MeshBounds> shadow = world_render::shadow_sweep_box(box, light, shadow_floor);
    return shadow && world_render::world_box_outside_clip(camera.view_projection, *shadow, false);
  }
};

// The level a model is drawn at, or none when it lies beyond the draw distance of the camera
// target or the pass would draw nothing of it.
std::optional<std::uint32_t> culled_level(const RendererState& r, const PassCulling& pass,
                                          const geometry::MeshBounds& bounds, const math::Mat4& model,
                                          Detail detail) {
  const math::WorldCameraFrame& camera = pass.camera;
  const float distance = static_cast<float>(r.ui.draw_distance);
  const std::optional<geometry::MeshBounds> box = world_render::model_world_box(bounds, model);
  if (!box || !world_render::world_box_within_distance(camera.target, *box, distance)) return std::nullopt;
  if (pass.draws_nothing(*box)) return std::nullopt;
  return detail == Detail::Full ? 0 : geometry::lod::select_lod(camera.eye, bounds, model, geometry::lod::kLodThresholds);
}

// The lit world pass's pipeline for each draw: the shading variant that draws its box exactly as
// the full shading would (world_shading.hpp), bound only when it changes. The shadow passes bind
// no pipeline here.
class ShadingChoice {
 public:
  ShadingChoice(const RendererState& r, VkCommandBuffer cmd, bool world_pass)
      : r_(r), cmd_(cmd), world_pass_(world_pass), bound_(r.world_pipelines.normal) {}

  // The full shading, for draws whose vertices may leave any box the CPU knows (skinned meshes).
  void full(bool see_through) { bind(WorldShading::full(see_through)); }

  // The cheapest variant for a mesh whose every vertex lies in `box`.
  void for_box(const geometry::MeshBounds& box, bool see_through, bool ground_pattern) {
    if (!r_.world_shading_variants) return full(see_through);
    bind(world_render::world_shading_for_box(r_.scene_uniform.last_block, box, see_through, ground_pattern));
  }

  void for_box(const std::optional<geometry::MeshBounds>& box, bool see_through, bool ground_pattern) {
    if (box) return for_box(*box, see_through, ground_pattern);
    full(see_through);
  }

 private:
  void bind(const WorldShading& shading) {
    if (!world_pass_) return;
    VkPipeline p = r_.world_pipelines.variants[shading.index()];
    if (p == VK_NULL_HANDLE) p = shading.see_through ? r_.world_pipelines.see_through : r_.world_pipelines.normal;
    if (p == bound_) return;
    bind_pipeline(r_, cmd_, p);
    bound_ = p;
  }

  const RendererState& r_;
  VkCommandBuffer cmd_;
  bool world_pass_;
  VkPipeline bound_;
};

// The lit world pass's ground: one mesh draw whose chunks are drawn as index ranges, each with the
// shading of its own box, those outside the view left out. The chunks must tile the ground's one
// index range exactly, else (and for the full-shading reference) the ground is drawn whole.
void record_ground(const RendererState& r, VkCommandBuffer cmd, const PassCulling& pass, ShadingChoice& shading) {
  const WorldRenderer& w = r.world;
  const GpuMesh& ground = *w.ground_mesh;
  const std::span<const GpuMeshPrimitive> primitives = ground.lod(0);
  const std::uint32_t chunked = w.ground_chunks.empty() ? 0
                                                        : w.ground_chunks.back().first_index +
                                                              w.ground_chunks.back().index_count;
  const bool by_chunk = r.world_shading_variants && primitives.size() == 1 && primitives[0].first_index == 0 &&
                        primitives[0].index_count == chunked && chunked > 0;
  if (!by_chunk) {
    // Paint edits rewrite the ground's patterns in place: drawn whole, it keeps its path surface.
    shading.full(false);
    record_mesh_draw(r, cmd, ground, pass.view_projection, math::kIdentity, 0);
    return;
  }
  const VulkanContext& c = *r.context;
  const std::array<math::Mat4, 2> transform{math::multiply_mat4(pass.view_projection, math::kIdentity), math::kIdentity};
  c.vk.CmdPushConstants(cmd, r.world_pipelines.layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(transform),
                        transform.data());
  const VkDeviceSize offset = 0;
  c.vk.CmdBindVertexBuffers(cmd, 0, 1, &ground.vertices.buffer, &offset);
  c.vk.CmdBindIndexBuffer(cmd, ground.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 1, 1,
                             &primitives[0].material, 0, nullptr);
  for (const world_render::GroundChunk& chunk : w.ground_chunks) {
    if (pass.draws_nothing(chunk.box)) continue;
    shading.for_box(chunk.box, false, chunk.path_surface);
    c.vk.CmdDrawIndexed(cmd, chunk.index_count, 1, chunk.first_index, 0, 0);
  }
}

PassCulling shadow_pass_culling(const RendererState& r, const math::Mat4& view_projection,
                                const math::WorldCameraFrame& camera) {
  return {view_projection, camera, true, r.scene_uniform.light_direction, r.scene_uniform.shadow_floor};
}

void draw_marker(const RendererState& r, VkCommandBuffer cmd, const math::Mat4& view_projection, const GpuMesh& mesh,
                 zone::TilePosition tile) {
  const zone::ZoneDefinition& z = *r.world.zone;
  const float ts = z.tile_size;
  math::Vec3 centre = z.tile_center(tile);
  centre[1] = z.building_at(tile) ? kMarkerFloorLift * ts : 0.0f;
  record_mesh_draw(r, cmd, mesh, view_projection, world_render::model_matrix(centre, 0.0f, {ts, 1.0f, ts}), 0);
}

}  // namespace

void record_ground_updates(RendererState& r, VkCommandBuffer cmd) {
  WorldRenderer& w = r.world;
  if (w.dirty_ground_tiles.empty() || !w.zone || !w.ground_mesh) return;
  const VulkanContext& c = *r.context;
  const zone::ZoneDefinition& z = *w.zone;
  const std::uint64_t width = z.width();
  const std::uint64_t tiles = width * z.height();
  const VkDeviceSize size = tiles > std::numeric_limits<std::uint64_t>::max() / world_render::kGroundTileBytes
                                ? VK_WHOLE_SIZE
                                : tiles * world_render::kGroundTileBytes;
  VkBufferMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = w.ground_mesh->vertices.buffer;
  barrier.offset = 0;
  barrier.size = size;
  c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1,
                          &barrier, 0, nullptr);
  std::vector<geometry::MeshVertex>& scratch = r.ground_update_scratch;
  world_render::for_each_ground_update_run(w.dirty_ground_tiles, [&](const world_render::GroundUpdateRun& run) {
    scratch.clear();
    for (std::uint32_t i = 0; i < run.tile_count; ++i) {
      const std::uint64_t index = std::uint64_t{run.first_tile} + i;
      const auto quad = world_render::ground_tile_vertices(z, static_cast<std::uint32_t>(index % width),
                                                           static_cast<std::uint32_t>(index / width));
      scratch.insert(scratch.end(), quad.begin(), quad.end());
      // A chunk keeps its path surface once a tile of it was a path (never wrong, at most dearer).
      const std::optional<std::size_t> chunk = world_render::ground_chunk_of_tile(z, static_cast<std::uint32_t>(index));
      if (chunk && *chunk < w.ground_chunks.size() && !(quad[0].ground_pattern <= 0.5f)) {
        w.ground_chunks[*chunk].path_surface = true;
      }
    }
    c.vk.CmdUpdateBuffer(cmd, w.ground_mesh->vertices.buffer, run.offset(), run.size(), scratch.data());
  });
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 0, nullptr, 1,
                          &barrier, 0, nullptr);
  // Every swapchain image draws from the one ground buffer, so one write is enough.
  w.dirty_ground_tiles.clear();
}

void collect_shadow_casters(const RendererState& r, const math::Mat4& view_projection, InstanceBatcher& out,
                            std::vector<const GpuMesh*>& meshes) {
  const WorldRenderer& w = r.world;
  if (!w.zone) return;
  const std::optional<math::WorldCameraFrame> frame = world_camera_frame(r);
  if (!frame) return;
  const PassCulling pass = shadow_pass_culling(r, view_projection, *frame);
  // Each transform is the product the one-by-one draw pushes, so the depths are the same.
  auto single = [&](const GpuMesh& mesh, std::uint32_t level, const math::Mat4& model) {
    out.begin_model(static_cast<std::uint32_t>(meshes.size()), mesh.levels.size());
    meshes.push_back(&mesh);
    out.add(level, math::multiply_mat4(view_projection, model));
    out.end_model();
  };
  auto culled = [&](const GpuMesh& mesh, const geometry::MeshBounds& bounds, const math::Mat4& model, Detail detail) {
    if (const std::optional<std::uint32_t> level = culled_level(r, pass, bounds, model, detail)) {
      single(mesh, *level, model);
    }
  };

  if (w.ground_mesh && ground_casts_shadows(r)) single(*w.ground_mesh, 0, math::kIdentity);
  for (const GpuBuilding& b : w.buildings) {
    if (b.bounds && pass.draws_nothing(*b.bounds)) continue;
    // Roofs cast shadows even where the view hides them; glass never does.
    for (const GpuMesh* m : {&b.floor, &b.walls, &b.roof}) single(*m, 0, math::kIdentity);
  }
  for (const GpuZoneAsset& asset : w.zone_assets) {
    out.begin_model(static_cast<std::uint32_t>(meshes.size()), asset.mesh.levels.size());
    meshes.push_back(&asset.mesh);
    for (const ZoneAssetInstance& i : asset.instances) {
      const math::Mat4 model = world_render::model_matrix(i.position, i.rotation, i.scale);
      if (const std::optional<std::uint32_t> level = culled_level(r, pass, asset.bounds, model, Detail::ByDistance)) {
        out.add(*level, math::multiply_mat4(view_projection, model));
      }
    }
    out.end_model();
  }
  if (const std::optional<HoverModel> player = local_player_hover_model(r, w.zone->tile_size)) {
    culled(*player->mesh, player->bounds, player->transform, Detail::Full);
  }
  for (const protocol::EntitySnapshot& e : w.entities) {
    if (w.local_player_id && *w.local_player_id == e.entity_id) continue;
    if (const std::optional<HoverModel> m = snapshot_hover_model(r, e)) culled(*m->mesh, m->bounds, m->transform, Detail::ByDistance);
  }
}

void record_world_geometry(const RendererState& r, VkCommandBuffer cmd, const math::Mat4& view_projection,
                           bool shadow_pass) {
  const WorldRenderer& w = r.world;
  if (!w.zone) return;
  const zone::ZoneDefinition& z = *w.zone;
  const std::optional<math::WorldCameraFrame> frame = world_camera_frame(r);
  if (!frame) return;
  const math::WorldCameraFrame& camera = *frame;
  const bool world_pass = !shadow_pass;
  const PassCulling pass = shadow_pass ? shadow_pass_culling(r, view_projection, camera)
                                       : PassCulling{view_projection, camera, false};

  ShadingChoice shading(r, cmd, world_pass);
  // A house wholly outside the pass's clip volume draws nothing in it.
  auto house_outside = [&](const GpuBuilding& b) { return b.bounds && pass.draws_nothing(*b.bounds); };
  const bool ground_casts = !shadow_pass || ground_casts_shadows(r);
  if (w.ground_mesh && world_pass) {
    record_ground(r, cmd, pass, shading);
  } else if (w.ground_mesh && ground_casts) {
    record_mesh_draw(r, cmd, *w.ground_mesh, view_projection, math::kIdentity, 0);
  }
  for (const GpuBuilding& b : w.buildings) {
    if (house_outside(b)) continue;
    shading.for_box(b.bounds, false, b.floor.ground_pattern);
    record_mesh_draw(r, cmd, b.floor, view_projection, math::kIdentity, 0);
  }

  // Placed models always take the see-through pipeline; with the cut off it draws as the normal one.
  for (const GpuZoneAsset& asset : w.zone_assets) {
    for (const ZoneAssetInstance& i : asset.instances) {
      const math::Mat4 model = world_render::model_matrix(i.position, i.rotation, i.scale);
      const std::optional<std::uint32_t> level = culled_level(r, pass, asset.bounds, model, Detail::ByDistance);
      if (!level) continue;
      shading.for_box(world_render::model_world_box(asset.bounds, model), true, asset.mesh.ground_pattern);
      record_mesh_draw(r, cmd, asset.mesh, view_projection, model, *level);
    }
  }

  const std::size_t player_house =
      w.player_tile && !z.buildings.empty() ? z.building_at(*w.player_tile).value_or(kNoHouse) : kNoHouse;
  for (std::size_t i = 0; i < w.buildings.size(); ++i) {
    const GpuBuilding& b = w.buildings[i];
    if (house_outside(b)) continue;
    const bool see_through =
        world_pass && r.see_through_occluders && house_is_see_through(r, i, player_house, camera);
    const bool roof_hidden = world_pass && (!r.ui.show_roofs || player_house == i);
    auto draw = [&](const GpuMesh& mesh) {
      shading.for_box(b.bounds, see_through, mesh.ground_pattern);
      record_mesh_draw(r, cmd, mesh, view_projection, math::kIdentity, 0);
    };
    draw(b.walls);
    if (world_pass && b.wall_windows) draw(*b.wall_windows);
    if (!roof_hidden) draw(b.roof);
    if (world_pass && b.upper_windows && !roof_hidden) draw(*b.upper_windows);
  }

  // Skinned figures may reach out of their boxes: the full shading.
  shading.full(false);
  auto draw_figure = [&](const GpuMesh& mesh, const geometry::MeshBounds& bounds, const math::Mat4& model,
                         Detail detail) {
    if (const std::optional<std::uint32_t> level = culled_level(r, pass, bounds, model, detail)) {
      record_mesh_draw(r, cmd, mesh, view_projection, model, *level);
    }
  };
  if (const std::optional<HoverModel> player = local_player_hover_model(r, z.tile_size)) {
    draw_figure(*player->mesh, player->bounds, player->transform, Detail::Full);
  }
  for (const protocol::EntitySnapshot& e : w.entities) {
    if (w.local_player_id && *w.local_player_id == e.entity_id) continue;
    if (const std::optional<HoverModel> m = snapshot_hover_model(r, e)) {
      draw_figure(*m->mesh, m->bounds, m->transform, Detail::ByDistance);
    }
  }

  if (shadow_pass) return;
  if (w.move_target_mesh && w.move_target) draw_marker(r, cmd, view_projection, *w.move_target_mesh, *w.move_target);
  if (w.tile_hover_mesh && w.hovered_tile && w.hovered_tile != w.move_target) {
    draw_marker(r, cmd, view_projection, *w.tile_hover_mesh, *w.hovered_tile);
  }
}

}  // namespace kestrove::renderer
