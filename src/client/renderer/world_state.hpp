#pragma once
// Everything the renderer knows about the zone being shown: its own copy of the zone, the GPU
// meshes built from it, the local player's tile, model and movement, the world entities of the
// latest snapshot, and the hover and move-target state. Filled and emptied as a whole by zone
// installation and clearing (world.cpp); read by every frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "client/geometry/animation.hpp"
#include "client/geometry/mesh.hpp"
#include "client/math/orbit_camera.hpp"
#include "client/renderer/resources.hpp"
#include "client/renderer/scene_uniform.hpp"
#include "client/renderer/world_render.hpp"
#include "core/uuid.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/validation_cache.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::renderer {

// The folder every model path of a zone is relative to.
inline constexpr std::string_view kAssetFolder = "assets";
// The marker, relative to the asset folder: drawn for world objects and ground drops whose kind
// has no model of its own in the asset tree.
inline constexpr std::string_view kEntityMarkerModel = "models/rocks/stone_rock.glb";
// Each kind's own model, drawn in the marker's place where the asset tree has it: a chest for
// world objects and a sack for ground drops.
inline constexpr std::string_view kWorldObjectModel = "models/props/chest.glb";
inline constexpr std::string_view kGroundDropModel = "models/props/item_bag.glb";
// The clip a standing player plays.
inline constexpr std::string_view kIdleClip = "Idle";
// A glide from one tile to the next.
inline constexpr std::chrono::nanoseconds kGlideDuration = std::chrono::milliseconds(250);

// One distinct model path placed in the zone, loaded once and drawn once per placement.
struct GpuZoneAsset {
  std::string path;  // as written in the placements, relative to the asset folder
  GpuMesh mesh;
  std::vector<ZoneAssetInstance> instances;
  std::optional<model_metadata::ModelMetadata> metadata;
  geometry::MeshBounds bounds;
};

// One house on the GPU: its five meshes, its window lights, see-through boxes and footprint.
struct GpuBuilding {
  GpuMesh floor;
  GpuMesh walls;
  GpuMesh roof;
  std::optional<GpuMesh> wall_windows;
  std::optional<GpuMesh> upper_windows;
  std::vector<WindowLight> window_lights;
  std::vector<geometry::MeshBounds> occluders;  // world units
  std::array<float, 4> footprint{};              // min X, min Z, max X, max Z
  // The box of every vertex of the five meshes (world units); none when none has a vertex.
  std::optional<geometry::MeshBounds> bounds;

  void destroy(const VulkanContext& c);
};

// A running tile-to-tile glide of the local player.
struct PlayerMotion {
  std::chrono::nanoseconds started{};
  math::Vec3 from{};
  math::Vec3 to{};
};

// The clip the local player plays.
struct PlayerAnimationPlayback {
  std::chrono::nanoseconds started{};
  std::size_t clip = 0;
  bool looping = true;
};

// The pose the latest frame wrote into the joint palette.
struct PlayerPose {
  std::vector<math::Mat4> joints;
  math::Mat4 skinned_node = math::kIdentity;
};

// What the cursor rests on in the world view.
struct HoveredWorldTarget {
  struct ZoneAsset {
    std::size_t placement_index = 0;
    friend bool operator==(const ZoneAsset&, const ZoneAsset&) = default;
  };
  struct LocalPlayer {
    friend bool operator==(const LocalPlayer&, const LocalPlayer&) = default;
  };
  struct Entity {
    Uuid entity_id{};
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  using Kind = std::variant<ZoneAsset, LocalPlayer, Entity>;
  Kind target;
  friend bool operator==(const HoveredWorldTarget&, const HoveredWorldTarget&) = default;
};

// The label of the hovered target: "You" for the local player.
inline constexpr std::string_view kLocalPlayerLabel = "You";

// The hovered target's name label and what it was made from.
struct HoverLabel {
  std::optional<HoveredWorldTarget> target;  // none until the first label
  std::uint64_t zone_generation = 0;
  std::string name;  // the entity's display name
  std::uint16_t quantity = 0;
  bool opened = false;
  std::string text;
};

// A drawable, pickable model: exactly what the world pass draws for a candidate.
struct HoverModel {
  const GpuMesh* mesh = nullptr;
  geometry::MeshBounds bounds;
  math::Mat4 transform = math::kIdentity;
};

struct WorldRenderer {
  std::optional<zone::ZoneDefinition> zone;
  std::optional<zone::TilePosition> player_tile;
  // Changes whenever the installed zone is replaced, cleared or edited.
  std::uint64_t zone_generation = 0;
  std::shared_ptr<const std::unordered_set<zone::TilePosition>> blocked_tiles_cache;
  // What the zone check keeps of the placements and houses between server edits.
  zone::ValidationCache validation_cache;

  std::optional<GpuMesh> ground_mesh;  // indices in chunk order (world_render::chunked_ground_mesh_data)
  std::vector<world_render::GroundChunk> ground_chunks;
  std::optional<GpuMesh> player_mesh;
  std::optional<GpuMesh> npc_placeholder_mesh;
  std::optional<GpuMesh> entity_marker_mesh;
  // None when the asset tree has no model of the kind's own, or one that does not load: the
  // marker is drawn instead.
  std::optional<GpuMesh> world_object_mesh;
  // The world object model in its opened look (darker), drawn for an opened object at full size.
  std::optional<GpuMesh> opened_world_object_mesh;
  std::optional<GpuMesh> ground_drop_mesh;
  std::optional<GpuMesh> tile_hover_mesh;
  std::optional<GpuMesh> move_target_mesh;
  std::optional<geometry::MeshBounds> player_bounds;
  std::optional<geometry::MeshBounds> npc_placeholder_bounds;
  std::optional<geometry::MeshBounds> entity_marker_bounds;
  std::optional<geometry::MeshBounds> world_object_bounds;
  std::optional<geometry::MeshBounds> ground_drop_bounds;

  std::shared_ptr<const geometry::SkeletalAnimation> player_animation;
  std::optional<PlayerAnimationPlayback> player_playback;
  std::optional<PlayerPose> last_pose;
  std::optional<PlayerMotion> player_motion;
  float player_facing = 0.0f;
  // Working memory of the frame's pose sampling, kept so a steady frame allocates nothing.
  geometry::PoseScratch pose_scratch;
  geometry::SkeletonPose sampled_pose;
  // Set once a clip of the installed player model failed to sample (logged the first time).
  bool pose_failure_logged = false;
  // Set once a kind's own model file failed to load; kept across installations, so the warning
  // is logged once while every installation draws the marker in its place.
  bool world_object_model_failure_logged = false;
  bool ground_drop_model_failure_logged = false;

  std::vector<GpuZoneAsset> zone_assets;
  std::vector<GpuBuilding> buildings;
  DirtyGroundTiles dirty_ground_tiles;

  std::vector<protocol::EntitySnapshot> entities;
  std::optional<Uuid> local_player_id;
  std::optional<zone::TilePosition> hovered_tile;
  std::optional<HoveredWorldTarget> hovered_entity;
  HoverLabel hover_label;
  std::optional<zone::TilePosition> move_target;

  math::OrbitCamera camera;

  // The tiles covered by solid placements of the installed zone (empty without one), built at
  // most once per zone state and shared.
  std::shared_ptr<const std::unordered_set<zone::TilePosition>> blocked_tiles();

  // After a placement moved or turned: the first instance of that placement, if any, takes the
  // placement's current position, scale and turn; nothing happens otherwise (zone_objects.cpp).
  void update_zone_asset_instance(std::size_t placement_index);
  // After placement `removed` left the zone: its instances go, later ones move down by one. A
  // model whose last instance goes stays loaded.
  static void reindex_removed_scene_asset(std::vector<GpuZoneAsset>& assets, std::size_t removed);
};

}  // namespace kestrove::renderer
