#pragma once
// What the renderer computes about a zone without the GPU: the meshes it generates itself (the
// ground, single ground tiles, the tile outline rings, the placeholder figure), the in-place
// ground updates of a frame, placed-model transforms, and the ray, box and distance tests behind
// culling and the see-through cut.
//
// Ground vertex buffer layout: one quad of four 84-byte vertices per tile, tiles in row-major
// order (index k = tile_y x width + tile_x), so tile k owns vertices 4k .. 4k + 3 at byte offset
// 336 k. In-place updates after a paint edit rely on this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "client/geometry/mesh.hpp"
#include "client/math/math.hpp"
#include "client/math/orbit_camera.hpp"
#include "client/renderer/scene_uniform.hpp"
#include "core/error.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::renderer {

// The grid's tiles whose ground vertices the next frame rewrites, by tile index.
using DirtyGroundTiles = std::set<std::uint32_t>;

// One placement of a zone asset model, in world units.
struct ZoneAssetInstance {
  std::size_t placement_index = 0;
  math::Vec3 position{};
  math::Vec3 scale{1.0f, 1.0f, 1.0f};
  float rotation = 0.0f;  // about the vertical axis, radians
  friend bool operator==(const ZoneAssetInstance&, const ZoneAssetInstance&) = default;
};

namespace world {

// Where a ray runs through a box: the ray parameters at which it enters and leaves it.
struct RaySpan {
  float entry = 0.0f;
  float exit = 0.0f;
};

}  // namespace world

namespace world_render {

inline constexpr std::array<float, 4> kFallbackGroundColor{0.34f, 0.34f, 0.34f, 1.0f};
inline constexpr std::uint32_t kGroundVerticesPerTile = 4;
inline constexpr std::uint32_t kGroundIndicesPerTile = 6;
inline constexpr std::uint64_t kGroundTileBytes = kGroundVerticesPerTile * geometry::kMeshVertexBytes;  // 336
// vkCmdUpdateBuffer writes at most 65,536 bytes; 195 tiles (65,520 bytes) is the longest run.
inline constexpr std::uint64_t kMaxUpdateBufferBytes = 65536;
inline constexpr std::uint32_t kMaxGroundTilesPerUpdate =
    static_cast<std::uint32_t>(kMaxUpdateBufferBytes / kGroundTileBytes);
static_assert(kMaxGroundTilesPerUpdate == 195);
// What one tile of ground costs up front when a zone is installed, in each of the CPU mesh, the
// staging buffer and device memory: four vertices and six 32-bit indices.
inline constexpr std::uint64_t kGroundBytesPerTile = kGroundTileBytes + kGroundIndicesPerTile * 4;  // 360
// The most ground one installation may allocate in each of those places: 64 MiB, about 186,000
// tiles. The largest valid grid (256 x 256 tiles, 23.6 MB) fits with room to spare; a zone past
// it is refused before any memory is allocated rather than failing inside the driver.
inline constexpr std::uint64_t kMaxGroundBytes = std::uint64_t{64} << 20;

// Refuses a zone whose ground would need more than kMaxGroundBytes.
Status check_ground_memory(const zone::ZoneDefinition& zone);

// 1 for a cell of exactly "dirt-path", 2 for exactly "stone-path", else 0.
float ground_pattern(std::string_view tile_type);

// The whole ground: one quad per cell in row-major order, coloured by the cell's tile type (the
// fallback grey when the type is unknown), storage reserved once for the exact tile count.
geometry::MeshData ground_mesh_data(const zone::ZoneDefinition& zone);
// The four vertices of one cell in the zone's current state; a cell outside the grid gets the
// fallback colour and pattern 0.
std::array<geometry::MeshVertex, 4> ground_tile_vertices(const zone::ZoneDefinition& zone, std::uint32_t tile_x,
                                                         std::uint32_t tile_y);

// The ground in square chunks for the lit world pass, so that each chunk takes the shading its
// box needs (world_shading.hpp) and chunks out of view are left out. The uploaded ground's index
// buffer lists the tiles chunk by chunk (`order_ground_indices_by_chunk`); its vertices stay in
// row-major order for the in-place updates. Chunks are kGroundChunkTiles tiles on a side (less at
// the grid's far edges), in row-major order of chunks, each chunk's tiles in row-major order.
inline constexpr std::uint32_t kGroundChunkTiles = 8;  // 64 tiles: a few dozen draws for a village
struct GroundChunk {
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  geometry::MeshBounds box;      // the chunk's tiles on the plane y = 0
  bool path_surface = false;     // some tile of it was a path when last built or rewritten
  friend bool operator==(const GroundChunk&, const GroundChunk&) = default;
};
std::vector<GroundChunk> ground_chunks(const zone::ZoneDefinition& zone);
// The chunk of a tile, by the tile's row-major index; none off the grid.
std::optional<std::size_t> ground_chunk_of_tile(const zone::ZoneDefinition& zone, std::uint32_t tile_index);
// Rewrites the row-major quads of `ground_mesh_data` into chunk order (the same triangles).
void order_ground_indices_by_chunk(const zone::ZoneDefinition& zone, std::vector<std::uint32_t>& indices);
// The ground as uploaded: `ground_mesh_data` with its indices in chunk order.
geometry::MeshData chunked_ground_mesh_data(const zone::ZoneDefinition& zone);

// Appends the four strips of a square ring around the origin: outer half-size `outer_half`,
// inner half-size `inner_half`, at height `height`.
void append_square_ring(geometry::MeshData& mesh, float outer_half, float inner_half, float height,
                        std::array<float, 4> color);
// The hovered tile's and the move target's outline rings, in tile units.
geometry::MeshData tile_hover_mesh_data();
geometry::MeshData tile_move_target_mesh_data();
// A flat upright slab 0.6 x 1.25 x 0.12 on the ground, for models not yet loaded.
geometry::MeshData npc_placeholder_mesh_data();

// A run of consecutive ground tiles written by one vkCmdUpdateBuffer.
struct GroundUpdateRun {
  std::uint32_t first_tile = 0;
  std::uint32_t tile_count = 0;
  std::uint64_t offset() const { return std::uint64_t{first_tile} * kGroundTileBytes; }
  std::uint64_t size() const { return std::uint64_t{tile_count} * kGroundTileBytes; }
  friend bool operator==(const GroundUpdateRun&, const GroundUpdateRun&) = default;
};

// Calls `emit(run)` for each run of consecutive dirty indices, ascending, each at most 195 tiles.
template <class Emit>
void for_each_ground_update_run(const DirtyGroundTiles& dirty, Emit&& emit) {
  GroundUpdateRun run;
  for (std::uint32_t index : dirty) {
    if (run.tile_count > 0 && index == run.first_tile + run.tile_count && run.tile_count < kMaxGroundTilesPerUpdate) {
      ++run.tile_count;
      continue;
    }
    if (run.tile_count > 0) emit(run);
    run = {index, 1};
  }
  if (run.tile_count > 0) emit(run);
}

std::vector<GroundUpdateRun> ground_update_runs(const DirtyGroundTiles& dirty);

// A placement's instance: position at the tile centre plus the offset (both scaled by the tile
// size), scale x tile size, rotation in radians. None for an index past the placements.
std::optional<ZoneAssetInstance> zone_asset_instance(const zone::ZoneDefinition& zone, std::size_t placement_index);

// translation(position) x rotation about Y x scale.
math::Mat4 model_matrix(const math::Vec3& position, float rotation, const math::Vec3& scale);
// Columns (cos a, 0, -sin a, 0), (0, 1, 0, 0), (sin a, 0, cos a, 0).
math::Mat4 rotation_y(float angle);
math::Mat4 translation(const math::Vec3& position);
math::Mat4 scale_matrix(const math::Vec3& scale);

// Whether the transformed box of `bounds` comes within `distance` of `point`.
bool model_bounds_within_distance(const math::Vec3& point, const geometry::MeshBounds& bounds,
                                  const math::Mat4& transform, float distance);

// The axis-aligned world box around the eight transformed corners of `bounds`; none when a corner
// does not transform to a finite point.
std::optional<geometry::MeshBounds> model_world_box(const geometry::MeshBounds& bounds, const math::Mat4& transform);

// Whether a world box comes within `distance` of `point`.
bool world_box_within_distance(const math::Vec3& point, const geometry::MeshBounds& box, float distance);

// Whether a world box lies wholly outside the clip volume of `view_projection` (column-major,
// Vulkan's volume -w <= x, y <= w and 0 <= z <= w): all eight corners beyond one of its six
// planes. Such a box draws no pixel and writes no depth in that view (the shadow cascades' boxes
// and the camera's frustum alike), so leaving it out changes nothing; a box that straddles a
// plane, or has a corner that is not finite in clip space, is kept. Without `near_plane` the
// volume reaches back to the eye (fog samples a view ray from the eye on).
bool world_box_outside_clip(const math::Mat4& view_projection, const geometry::MeshBounds& box,
                            bool near_plane = true);

// A light lower than this above the horizon (the y of its unit direction) sweeps shadows too far
// for the box below to be worth testing.
inline constexpr float kMinShadowSweepLightHeight = 0.05f;

// The box around every point a caster's world box can shadow: the box swept against the unit light
// direction `light` (pointing towards the light) down to the height `floor`, below which no point
// receives a shadow. None when the light is lower than kMinShadowSweepLightHeight (or not finite).
// A caster whose swept box lies outside the camera's clip volume shadows nothing that is seen.
std::optional<geometry::MeshBounds> shadow_sweep_box(const geometry::MeshBounds& box, const math::Vec3& light,
                                                     float floor);

// The lowest height a shadow receiver has in a zone: the bottom of the far cascade's box, 2 tiles
// below the ground or the lowest placed model's reach, whichever is lower (world units).
float shadow_receiver_floor(const zone::ZoneDefinition& zone);

// Whether a segment from the origin to any end point enters any box at t in [0, 0.98).
bool segments_hit_boxes(const math::Vec3& origin, std::span<const math::Vec3> ends,
                        std::span<const geometry::MeshBounds> boxes);

// Whether a model (bounds in model space) lies in front of the see-through cut: a ray from the eye
// to one of 25 sample points on rings around the cut target enters the model's box more than
// 0.35 before reaching the point. A radius (cut.w) of 0 never cuts.
bool see_through_cuts_into(const math::Vec3& eye, const std::array<float, 4>& cut, const math::Mat4& model,
                           const geometry::MeshBounds& bounds);

// ---- Picking ------------------------------------------------------------------------------

// Where a ray enters a model's box: the ray taken into model space by the inverse transform (its
// direction not renormalised, so the distance is along the world ray); 0 from inside the box,
// none on a miss or when the transform has no inverse.
std::optional<float> ray_model_bounds_distance(const math::CursorRay& ray, const math::Mat4& transform,
                                               const geometry::MeshBounds& bounds);
// The same, with where the ray leaves the box again.
std::optional<world::RaySpan> ray_model_bounds_span(const math::CursorRay& ray, const math::Mat4& transform,
                                                    const geometry::MeshBounds& bounds);

template <class Candidate>
struct HoverHit {
  float distance = 0.0f;
  Candidate candidate;
};

// The nearest-hit rule: a candidate the ray hits replaces the best so far only when strictly
// nearer, so a tie keeps the earlier candidate.
// Whether the ray may enter a model whose world box is `box`: the box holds the model's own box,
// so a ray that misses it, widened for rounding, misses the model too.
bool ray_may_enter_world_box(const math::CursorRay& ray, const geometry::MeshBounds& box);

template <class Candidate>
void consider_hover_hit(std::optional<HoverHit<Candidate>>& best, const math::CursorRay& ray,
                        const geometry::MeshBounds& bounds, const math::Mat4& transform, const Candidate& candidate) {
  const std::optional<float> distance = ray_model_bounds_distance(ray, transform, bounds);
  if (!distance) return;
  if (!best || best->distance > *distance) best = HoverHit<Candidate>{*distance, candidate};
}

// A world point's pixel (origin top-left, y down) in a target of width x height; none behind the
// camera (w at most 2^-23), outside the view or beyond the depth range.
std::optional<std::array<float, 2>> project_world_position(const math::Mat4& view_projection, const math::Vec3& point,
                                                           std::uint32_t width, std::uint32_t height);

// ---- Sun shadow cascades -------------------------------------------------------------------

// The side of each cascade map in texels.
inline constexpr float kShadowMapTexels = 2048.0f;
// The near cascade spans clamp(camera distance x 1.1 + 4, 12, 40) world units, rounded up to an
// even number, so its texel grid only moves when the camera's distance does.
inline constexpr float kNearCascadeSpanPerDistance = 1.1f;
inline constexpr float kNearCascadeSpanBase = 4.0f;
inline constexpr float kMinNearCascadeSpan = 12.0f;
inline constexpr float kMaxNearCascadeSpan = 40.0f;
// The far cascade's square is this much larger than the padded zone, so nothing sits on its edge.
inline constexpr float kFarCascadeSlack = 1.02f;
// Light below this steepness pads the zone as if at this height, bounding long low shadows.
inline constexpr float kMinShadowLightHeight = 0.25f;

// The two cascades of a frame: the near one around the camera target, snapped to its own texels,
// and the far one over the whole zone, padded by how far shadows and placed models reach.
SunShadowCascades sun_shadow_cascades(const zone::ZoneDefinition& zone, const math::Vec3& sun,
                                      const math::Vec3& target, float camera_distance);

}  // namespace world_render

namespace world {

// The ray parameter at which the ray enters the box (0 when the origin is inside); none on a miss,
// for non-finite input, an inverted box or a ray with no direction. `direction` need not be unit.
std::optional<float> ray_aabb_distance(const math::Vec3& origin, const math::Vec3& direction, const math::Vec3& min,
                                       const math::Vec3& max);
// The same, with the parameter at which it leaves the box (never below the entry).
std::optional<RaySpan> ray_aabb_span(const math::Vec3& origin, const math::Vec3& direction, const math::Vec3& min,
                                     const math::Vec3& max);

}  // namespace world

}  // namespace kestrove::renderer
