// Zone installation, replacement and clearing, and the parts of the world state every frame
// reads: the player's drawn position, the frame's camera and the models drawn for the player
// and the snapshot entities.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "client/geometry/animation.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/zone_objects.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::renderer {

namespace {


Result<GpuMesh> upload(RendererState& r, const geometry::MeshData& mesh, std::string_view phrase) {
  return with_context(create_mesh_resources(r.upload_target(), r.materials, mesh), std::string(phrase));
}

void destroy_mesh(const VulkanContext& c, std::optional<GpuMesh>& mesh) {
  if (mesh) destroy_gpu_mesh(c, *mesh);
  mesh.reset();
}

// The words an entity model's failures are reported in.
struct EntityModelTexts {
  std::string_view load;      // "... {}": the model's path
  std::string_view animated;  // the refusal of a skinned model
  std::string_view upload;
};

constexpr EntityModelTexts kMarkerTexts{"load world entity marker {}", "world entity marker model cannot be animated",
                                        "upload the world entity marker"};
constexpr EntityModelTexts kWorldObjectTexts{"load world object model {}", "world object model cannot be animated",
                                             "upload the world object model"};
constexpr EntityModelTexts kGroundDropTexts{"load ground drop model {}", "ground drop model cannot be animated",
                                            "upload the ground drop model"};

constexpr std::string_view kWorldLogTarget = "kestrove_online::renderer";
// A world object's size in tiles.
constexpr float kWorldObjectScale = 0.7f;
// How much of its colour an opened world object keeps: darker, at its full size.
constexpr float kOpenedObjectShade = 0.35f;
// The marker has no colours of its own to darken: an opened object's marker is this much smaller.
constexpr float kOpenedMarkerScale = 0.5f;
// A ground drop's size in tiles: the sample sack comes to half a chest's width, plain to see from
// the camera's usual distance.
constexpr float kGroundDropScale = 0.3f;
// The drops on a tile lie in rows off its centre, where the object they spilled from (or a figure)
// stands: the first row this far towards +Z (the side the camera starts on), the second as far
// towards -Z, in tiles from the centre, clear of the sample chest and inside the tile.
constexpr float kDropRowOffset = 0.34f;
// Neighbouring drops of a row are this far apart in tiles: the sample sacks do not touch.
constexpr float kDropSpacing = 0.3f;
// Three drops to a row, so that a row stays inside its tile; past two rows the places repeat.
constexpr std::size_t kDropsPerRow = 3;
constexpr std::size_t kDropRows = 2;

// A model drawn for snapshot entities, from its file below the asset folder: loaded without
// levels of detail, never animated.
Result<geometry::MeshData> read_entity_model(const std::string& path, const EntityModelTexts& texts) {
  geometry::MeshData model = KS_TRY_CTX(fmt::format(fmt::runtime(texts.load), path), geometry::MeshData::load_gltf(path));
  if (model.animation) return fail(std::string(texts.animated));
  return model;
}

Status load_entity_model(RendererState& r, const std::string& path, const EntityModelTexts& texts,
                         std::optional<GpuMesh>& mesh, std::optional<geometry::MeshBounds>& bounds) {
  const geometry::MeshData model = KS_TRY(read_entity_model(path, texts));
  bounds = model.bounds;
  mesh = KS_TRY(upload(r, model, texts.upload));
  return ok();
}

// The model a kind draws in the marker's place, and where the installation keeps it.
struct KindModel {
  std::string_view asset_path;
  const EntityModelTexts& texts;
  std::optional<GpuMesh>& mesh;
  std::optional<geometry::MeshBounds>& bounds;
  bool& failure_logged;
  // Also uploaded in the darker look of an opened object, when set.
  std::optional<GpuMesh>* opened_mesh = nullptr;
};

// A kind's own entity model where the asset tree has its file. Without the file, or with one
// that does not load, the kind keeps the marker: a broken file is a warning (the first time),
// never a failed installation.
Status load_kind_model(RendererState& r, const KindModel& kind) {
  const std::string path = KS_TRY(zone::ZoneDefinition::resolve_asset_path(kind.asset_path));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return ok();
  Result<geometry::MeshData> read = read_entity_model(path, kind.texts);
  if (!read) {
    if (!std::exchange(kind.failure_logged, true)) {
      log::warn(kWorldLogTarget, "an entity model did not load; drawing the marker in its place",
                {{"path", path}, {"error", read.error().chain()}});
    }
    return ok();
  }
  geometry::MeshData& model = *read;
  kind.bounds = model.bounds;
  kind.mesh = KS_TRY(upload(r, model, kind.texts.upload));
  if (kind.opened_mesh != nullptr) {
    for (geometry::MeshVertex& v : model.vertices) {
      for (std::size_t c = 0; c < 3; ++c) v.color[c] *= kOpenedObjectShade;
    }
    *kind.opened_mesh = KS_TRY(upload(r, model, kind.texts.upload));
  }
  return ok();
}

// Steps 5 to 12 of an installation; the caller clears everything again when one fails.
Status build_world(RendererState& r, const zone::ZoneDefinition& zone) {
  WorldRenderer& w = r.world;
  w.ground_mesh = KS_TRY(upload(r, world_render::chunked_ground_mesh_data(zone), "upload the zone ground tiles"));
  w.ground_chunks = world_render::ground_chunks(zone);

  KS_CHECK(zone::validate_asset_path(zone.player_asset));
  const std::string player_path = path::join_below(kAssetFolder, zone.player_asset);
  const geometry::MeshData player =
      KS_TRY_CTX(fmt::format("load player asset {}", player_path), geometry::MeshData::load_gltf_with_lods(player_path));
  w.player_animation = player.animation;
  w.last_pose.reset();
  select_player_animation(r, kIdleClip);
  w.player_mesh = KS_TRY(upload(r, player, "upload the zone player asset"));
  w.player_bounds = player.bounds;

  const geometry::MeshData placeholder = world_render::npc_placeholder_mesh_data();
  w.npc_placeholder_bounds = placeholder.bounds;
  w.npc_placeholder_mesh = KS_TRY(upload(r, placeholder, "upload the NPC placeholder mesh"));

  const std::string marker_path = KS_TRY(zone::ZoneDefinition::resolve_asset_path(kEntityMarkerModel));
  KS_CHECK(load_entity_model(r, marker_path, kMarkerTexts, w.entity_marker_mesh, w.entity_marker_bounds));
  KS_CHECK(load_kind_model(r, {kWorldObjectModel, kWorldObjectTexts, w.world_object_mesh, w.world_object_bounds,
                               w.world_object_model_failure_logged, &w.opened_world_object_mesh}));
  KS_CHECK(load_kind_model(r, {kGroundDropModel, kGroundDropTexts, w.ground_drop_mesh, w.ground_drop_bounds,
                               w.ground_drop_model_failure_logged}));

  w.tile_hover_mesh = KS_TRY(upload(r, world_render::tile_hover_mesh_data(), "upload the ground tile hover outline"));
  w.move_target_mesh =
      KS_TRY(upload(r, world_render::tile_move_target_mesh_data(), "upload the ground tile move-target outline"));

  // One model per distinct path, in byte-wise path order; its instances in placement order.
  std::map<std::string, std::vector<ZoneAssetInstance>> by_path;
  for (std::size_t i = 0; i < zone.assets.size(); ++i) {
    by_path[zone.assets[i].path].push_back(*world_render::zone_asset_instance(zone, i));
  }
  for (auto& [asset_path, instances] : by_path) {
    const std::string resolved = KS_TRY(zone::ZoneDefinition::resolve_asset_path(asset_path));
    w.zone_assets.push_back(KS_TRY(create_zone_asset(r, asset_path, resolved, std::move(instances))));
  }

  w.buildings = KS_TRY(create_buildings(r, zone));
  KS_CHECK(prepare_shadow_casters(r));
  return ok();
}

// Where a drop lies on its tile, from the centre in tiles (x, z): its place among the drops on
// that tile, in snapshot order (a drop not among the snapshots counts as the last).
std::array<float, 2> drop_place(const WorldRenderer& w, const protocol::EntitySnapshot& drop) {
  std::size_t count = 0;
  std::optional<std::size_t> index;
  for (const protocol::EntitySnapshot& e : w.entities) {
    if (e.kind != protocol::WorldEntityKind::GroundDrop || e.tile_x != drop.tile_x || e.tile_y != drop.tile_y) continue;
    if (!index && e.entity_id == drop.entity_id) index = count;
    ++count;
  }
  if (!index) index = count++;
  constexpr std::size_t kPlaces = kDropsPerRow * kDropRows;
  const std::size_t place = *index % kPlaces;
  const std::size_t row = place / kDropsPerRow;
  const std::size_t first = row * kDropsPerRow;
  // A row holds what is left for it, centred on the tile; once the places repeat, every row is full.
  const std::size_t in_row = count > kPlaces ? kDropsPerRow : std::min(kDropsPerRow, count - first);
  const float across = (static_cast<float>(place - first) - static_cast<float>(in_row - 1) * 0.5f) * kDropSpacing;
  return {across, row == 0 ? kDropRowOffset : -kDropRowOffset};
}

}  // namespace

void GpuBuilding::destroy(const VulkanContext& c) {
  for (GpuMesh* m : {&floor, &walls, &roof}) destroy_gpu_mesh(c, *m);
  for (std::optional<GpuMesh>* m : {&wall_windows, &upper_windows}) destroy_mesh(c, *m);
  window_lights.clear();
  occluders.clear();
}

std::shared_ptr<const std::unordered_set<zone::TilePosition>> WorldRenderer::blocked_tiles() {
  if (!blocked_tiles_cache) {
    blocked_tiles_cache = std::make_shared<const std::unordered_set<zone::TilePosition>>(
        zone ? zone->blocked_tiles() : std::unordered_set<zone::TilePosition>{});
  }
  return blocked_tiles_cache;
}

Status install_zone(RendererState& r, zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y) {
  WorldRenderer& w = r.world;
  if (zone.tiles.empty() || tile_x >= zone.tiles.front().size() || tile_y >= zone.tiles.size()) {
    return failf("player tile ({}, {}) is outside zone {}", tile_x, tile_y, text::quote(zone.id));
  }
  KS_CHECK(world_render::check_ground_memory(zone));
  KS_CHECK(building::check_house_budget(zone.id, zone.buildings));
  if (w.zone && *w.zone == zone) {
    // The same zone again: no GPU work, only the player's placement starts over.
    w.player_tile = zone::TilePosition{tile_x, tile_y};
    w.player_motion.reset();
    w.player_facing = 0.0f;
    select_player_animation(r, kIdleClip);
    w.hovered_tile.reset();
    w.move_target.reset();
    return ok();
  }
  const VulkanContext& c = *r.context;
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait before loading a world zone"));
  clear_world_resources(r);
  if (Status built = build_world(r, zone); !built) {
    clear_world_resources(r);
    return built;
  }
  w.player_tile = zone::TilePosition{tile_x, tile_y};
  w.zone = std::move(zone);
  ++w.zone_generation;
  w.blocked_tiles_cache.reset();
  w.hovered_tile.reset();
  return ok();
}

Status replace_server_zone(RendererState& r, zone::ZoneDefinition zone) {
  const std::optional<zone::TilePosition>& kept = r.world.player_tile;
  const zone::TilePosition tile = kept && zone.is_walkable(*kept) ? *kept : zone.spawn;
  return install_zone(r, std::move(zone), tile.tile_x, tile.tile_y);
}

void clear_world_resources(RendererState& r) {
  WorldRenderer& w = r.world;
  if (r.context && r.context->device != VK_NULL_HANDLE) {
    const VulkanContext& c = *r.context;
    for (std::optional<GpuMesh>* m : {&w.ground_mesh, &w.player_mesh, &w.npc_placeholder_mesh, &w.entity_marker_mesh,
                                      &w.world_object_mesh, &w.opened_world_object_mesh, &w.ground_drop_mesh,
                                      &w.tile_hover_mesh, &w.move_target_mesh}) {
      destroy_mesh(c, *m);
    }
    for (GpuZoneAsset& a : w.zone_assets) destroy_gpu_mesh(c, a.mesh);
    for (GpuBuilding& b : w.buildings) b.destroy(c);
    // Sized for this zone's placements.
    for (HostVisibleBuffer& b : r.shadow.instance_buffers) b.destroy(c);
    r.shadow.instance_capacity = {};
    r.materials.clear_cache(c);
  }
  w.ground_chunks.clear();
  w.zone_assets.clear();
  w.buildings.clear();
  ++w.zone_generation;
  w.blocked_tiles_cache.reset();
  w.validation_cache.clear();
  w.zone.reset();
  w.player_tile.reset();
  w.entities.clear();
  w.local_player_id.reset();
  w.player_motion.reset();
  w.player_facing = 0.0f;
  w.player_animation.reset();
  w.player_playback.reset();
  w.last_pose.reset();
  w.pose_failure_logged = false;
  w.hovered_tile.reset();
  w.hovered_entity.reset();
  w.move_target.reset();
  w.player_bounds.reset();
  w.npc_placeholder_bounds.reset();
  w.entity_marker_bounds.reset();
  w.world_object_bounds.reset();
  w.ground_drop_bounds.reset();
  w.dirty_ground_tiles.clear();
}

std::optional<math::Vec3> player_render_position(const RendererState& r) {
  const WorldRenderer& w = r.world;
  if (w.player_motion) {
    const PlayerMotion& m = *w.player_motion;
    const double elapsed = std::max(0.0, std::chrono::duration<double>(r.frame_time - m.started).count());
    const float t = static_cast<float>(std::min(1.0, elapsed / std::chrono::duration<double>(kGlideDuration).count()));
    return math::Vec3{m.from[0] + (m.to[0] - m.from[0]) * t, m.from[1] + (m.to[1] - m.from[1]) * t,
                      m.from[2] + (m.to[2] - m.from[2]) * t};
  }
  if (w.zone && w.player_tile) return w.zone->tile_center(*w.player_tile);
  return std::nullopt;
}

std::optional<math::WorldCameraFrame> world_camera_frame(const RendererState& r) {
  const WorldRenderer& w = r.world;
  if (!w.zone) return std::nullopt;
  const math::Vec3 target = player_render_position(r).value_or(math::spawn_target(*w.zone));
  return math::make_world_camera_frame(w.camera, r.swapchain.extent.width, r.swapchain.extent.height, target,
                                       static_cast<float>(r.ui.draw_distance));
}

void mark_ground_tiles_dirty(RendererState& r, std::span<const zone::TilePosition> tiles) {
  if (!r.world.zone) return;
  const zone::ZoneDefinition& z = *r.world.zone;
  for (const zone::TilePosition& t : tiles) {
    if (z.contains(t)) r.world.dirty_ground_tiles.insert(t.tile_y * z.width() + t.tile_x);
  }
}

std::optional<HoverModel> local_player_hover_model(const RendererState& r, float tile_size) {
  const WorldRenderer& w = r.world;
  if (!w.player_mesh || !w.player_bounds) return std::nullopt;
  const std::optional<math::Vec3> position = player_render_position(r);
  if (!position) return std::nullopt;
  math::Mat4 transform = world_render::model_matrix(*position, w.player_facing, {tile_size, tile_size, tile_size});
  if (w.last_pose) transform = math::multiply_mat4(transform, w.last_pose->skinned_node);
  return HoverModel{&*w.player_mesh, *w.player_bounds, transform};
}

std::optional<HoverModel> snapshot_hover_model(const RendererState& r, const protocol::EntitySnapshot& entity) {
  const WorldRenderer& w = r.world;
  if (!w.zone || entity.tile_x < 0 || entity.tile_y < 0) return std::nullopt;
  const zone::TilePosition tile{static_cast<std::uint32_t>(entity.tile_x), static_cast<std::uint32_t>(entity.tile_y)};
  if (!w.zone->contains(tile)) return std::nullopt;
  const float ts = w.zone->tile_size;
  math::Vec3 position = w.zone->tile_center(tile);
  const std::optional<GpuMesh>* mesh = nullptr;
  const std::optional<geometry::MeshBounds>* bounds = nullptr;
  float scale = ts;
  switch (entity.kind) {
    case protocol::WorldEntityKind::Player:
      mesh = &w.player_mesh;
      bounds = &w.player_bounds;
      break;
    case protocol::WorldEntityKind::Npc:
      mesh = &w.npc_placeholder_mesh;
      bounds = &w.npc_placeholder_bounds;
      break;
    case protocol::WorldEntityKind::Object:
      scale = kWorldObjectScale * ts;
      if (w.world_object_mesh) {
        // The object's own model keeps its size; opened, it is drawn darker.
        mesh = entity.opened && w.opened_world_object_mesh ? &w.opened_world_object_mesh : &w.world_object_mesh;
        bounds = &w.world_object_bounds;
      } else {
        // The marker tells an opened object by its halved size.
        mesh = &w.entity_marker_mesh;
        bounds = &w.entity_marker_bounds;
        if (entity.opened) scale *= kOpenedMarkerScale;
      }
      break;
    case protocol::WorldEntityKind::GroundDrop: {
      mesh = w.ground_drop_mesh ? &w.ground_drop_mesh : &w.entity_marker_mesh;
      bounds = w.ground_drop_mesh ? &w.ground_drop_bounds : &w.entity_marker_bounds;
      scale = kGroundDropScale * ts;
      const std::array<float, 2> place = drop_place(w, entity);
      position[0] += place[0] * ts;
      position[2] += place[1] * ts;
      // Resting on the ground, whatever the model's origin.
      if (*bounds) position[1] = -(**bounds).min[1] * scale;
      break;
    }
  }
  if (mesh == nullptr || !*mesh || !*bounds) return std::nullopt;
  return HoverModel{&**mesh, **bounds, world_render::model_matrix(position, 0.0f, {scale, scale, scale})};
}

}  // namespace kestrove::renderer
