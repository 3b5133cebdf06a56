/*
 * Turns a zone's tile grid and asset placements into ground and marker meshes, model placements
 * and sun shadow matrices, and answers the box, ray and clip tests that drawing and picking need.
 * Ground vertices stay in row-major tile order, while the indices can be regrouped by chunk so
 * that a chunk is one contiguous index range; the chunk list, the regrouping and the tile lookup
 * must agree on that order. The ray tests end in ray_aabb_span, after a step into model space
 * where a model is involved. Matrices are column-major with the translation in elements 12 to 14.
 * The functions keep no state between calls.
 */
#include "client/renderer/world_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/math/orbit_camera.hpp"
#include "core/text.hpp"

namespace kestrove::renderer {

namespace {

using geometry::MeshData;
using geometry::MeshVertex;
using math::Vec3;

constexpr float kEps = math::kEpsilon;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float length(const Vec3& v) { return std::sqrt(math::dot(v, v)); }
bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

constexpr Vec3 kUp{0.0f, 1.0f, 0.0f};

// Sets only position, colour and normal; the other fields keep the defaults of MeshVertex, so a
// ground pattern has to be written afterwards, as write_tile does.
MeshVertex plain_vertex(const Vec3& p, const std::array<float, 4>& color, const Vec3& normal = kUp) {
  MeshVertex v;
  v.position = p;
  v.color = color;
  v.normal = normal;
  return v;
}

// Four corners and the indices 1, 2, 3, 1, 3, 4 counted from the mesh's first vertex, all with
// the face's outward normal.
void append_quad(MeshData& mesh, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d,
                 const std::array<float, 4>& color, const Vec3& normal = kUp) {
  // Taken before the corners are pushed, so the indices point at this quad's own vertices. A
  // second quad in a mesh has base 4 and adds 4, 5, 6, 4, 6, 7.
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  for (const Vec3* p : {&a, &b, &c, &d}) mesh.vertices.push_back(plain_vertex(*p, color, normal));
  for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
}

// The colour and path pattern of one cell.
std::pair<std::array<float, 4>, float> cell_look(const zone::ZoneDefinition& zone, std::uint32_t tile_x,
                                                 std::uint32_t tile_y) {
  // The rows are checked one by one, so a row shorter than the zone's width gives the fallback
  // look for its missing cells instead of a read past its end.
  if (tile_y >= zone.tiles.size() || tile_x >= zone.tiles[tile_y].size()) {
    return {world_render::kFallbackGroundColor, 0.0f};
  }
  const std::string& type = zone.tiles[tile_y][tile_x];
  const auto it = zone.tile_types.find(type);
  // A type name without an entry in tile_types gets the fallback colour, but its pattern still
  // comes from the name, so an undefined "dirt-path" is still drawn as a path.
  const std::array<float, 4> color = it != zone.tile_types.end() ? it->second.color : world_render::kFallbackGroundColor;
  return {color, world_render::ground_pattern(type)};
}

// Writes four vertices to out, which must have room for them. This is the single source of tile
// positions for both the full mesh and single tile updates, so the two match bit for bit. With an
// origin of -8 and a tile size of 2, tile_x 3 spans x from -2 to 0.
void write_tile(const zone::ZoneDefinition& zone, std::uint32_t tile_x, std::uint32_t tile_y, MeshVertex* out) {
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  const auto [color, pattern] = cell_look(zone, tile_x, tile_y);
  const float x = ox + static_cast<float>(tile_x) * ts;
  const float z = oz + static_cast<float>(tile_y) * ts;
  const Vec3 corners[4] = {{x, 0.0f, z}, {x + ts, 0.0f, z}, {x + ts, 0.0f, z + ts}, {x, 0.0f, z + ts}};
  for (int i = 0; i < 4; ++i) {
    out[i] = plain_vertex(corners[i], color);
    out[i].ground_pattern = pattern;
  }
}

// The two rings of an outline mesh.
struct Ring {
  // Half side lengths of the square, measured from the mesh's centre: an outer of 0.58 gives a
  // ring 1.16 across.
  float outer;
  float inner;
  float height;
  std::array<float, 4> color;
};

// The wide ring goes in first, so its indices come before those of the line. Each ring adds four
// quads, which makes 32 vertices and 48 indices together.
MeshData outline_mesh(const Ring& wide, const Ring& line) {
  MeshData m;
  for (const Ring* r : {&wide, &line}) world_render::append_square_ring(m, r->outer, r->inner, r->height, r->color);
  return m;
}

}  // namespace

namespace world_render {

Status check_ground_memory(const zone::ZoneDefinition& zone) {
  const std::uint64_t width = zone.width();
  const std::uint64_t height = zone.height();
  // Both factors are below 2^32, so the tile count fits; the byte count is checked by division.
  const std::uint64_t tiles = width * height;
  // Dividing the limit avoids the product of tiles and bytes, which could pass 64 bits. Rounding
  // the quotient down does not change the answer: with a limit of 100 and 30 bytes per tile, 3
  // tiles pass and 4 fail, just as 90 and 120 bytes would.
  if (tiles > kMaxGroundBytes / kGroundBytesPerTile) {
    return failf("zone {} is too large to draw: its {} x {} tiles need {} bytes of ground, over the limit of {} bytes",
                 text::quote(zone.id), width, height, tiles * kGroundBytesPerTile, kMaxGroundBytes);
  }
  return ok();
}

// The match is exact and case-sensitive, and other names give 0. ground_chunks treats a value over
// 0.5 as a path, so a new path pattern has to stay above that.
float ground_pattern(std::string_view tile_type) {
  if (tile_type == "dirt-path") return 1.0f;
  if (tile_type == "stone-path") return 2.0f;
  return 0.0f;
}

// Tile (x, y) is number k = y * width + x and owns the vertices from k * kGroundVerticesPerTile
// on; in a zone 10 tiles wide, tile (3, 2) is number 23. order_ground_indices_by_chunk relies on
// the indices being in this same order.
MeshData ground_mesh_data(const zone::ZoneDefinition& zone) {
  const std::uint32_t width = zone.width();
  const std::uint32_t height = zone.height();
  const std::size_t tiles = std::size_t{width} * height;
  MeshData mesh;
  // The vertices are sized up front because write_tile fills them in place, while the indices are
  // only reserved and then appended.
  mesh.vertices.resize(tiles * kGroundVerticesPerTile);
  mesh.indices.reserve(tiles * kGroundIndicesPerTile);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t k = std::size_t{y} * width + x;
      write_tile(zone, x, y, &mesh.vertices[k * kGroundVerticesPerTile]);
      const auto base = static_cast<std::uint32_t>(k * kGroundVerticesPerTile);
      for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
    }
  }
  return mesh;
}

namespace {

// Rounds up, so a partly filled last chunk counts. With chunks of 16 tiles, 33 tiles would give
// (33 + 15) / 16 = 3 chunks, and 0 tiles give none.
std::uint32_t ground_chunk_count(std::uint32_t tiles) { return (tiles + kGroundChunkTiles - 1) / kGroundChunkTiles; }

// Calls visit(tile_x, tile_y) for each tile of chunk (cx, cy), in row-major order.
template <typename Visit>
void for_each_chunk_tile(const zone::ZoneDefinition& zone, std::uint32_t cx, std::uint32_t cy, Visit&& visit) {
  // The clamp cuts off the chunks at the zone's right and lower edges, which may hold fewer tiles
  // than a full one.
  const std::uint32_t x_end = std::min(zone.width(), (cx + 1) * kGroundChunkTiles);
  const std::uint32_t y_end = std::min(zone.height(), (cy + 1) * kGroundChunkTiles);
  for (std::uint32_t y = cy * kGroundChunkTiles; y < y_end; ++y) {
    for (std::uint32_t x = cx * kGroundChunkTiles; x < x_end; ++x) visit(x, y);
  }
}

}  // namespace

// Lists the chunks row by row with their index ranges laid end to end. The ranges only fit a mesh
// whose indices went through order_ground_indices_by_chunk, which walks chunks and tiles in the
// same order; changing one loop means changing the other.
std::vector<GroundChunk> ground_chunks(const zone::ZoneDefinition& zone) {
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  std::vector<GroundChunk> out;
  std::uint32_t next = 0;
  for (std::uint32_t cy = 0; cy < ground_chunk_count(zone.height()); ++cy) {
    for (std::uint32_t cx = 0; cx < ground_chunk_count(zone.width()); ++cx) {
      GroundChunk c;
      c.first_index = next;
      // The box from the vertices' own arithmetic (write_tile), so that it holds them exactly.
      c.box.min = {std::numeric_limits<float>::max(), 0.0f, std::numeric_limits<float>::max()};
      c.box.max = {std::numeric_limits<float>::lowest(), 0.0f, std::numeric_limits<float>::lowest()};
      for_each_chunk_tile(zone, cx, cy, [&](std::uint32_t x, std::uint32_t y) {
        const float x0 = ox + static_cast<float>(x) * ts;
        const float z0 = oz + static_cast<float>(y) * ts;
        c.box.min[0] = std::min(c.box.min[0], x0);
        c.box.min[2] = std::min(c.box.min[2], z0);
        c.box.max[0] = std::max(c.box.max[0], x0 + ts);
        c.box.max[2] = std::max(c.box.max[2], z0 + ts);
        // One path tile is enough to mark the whole chunk. Once it is marked, the short circuit
        // skips the look-up for the remaining tiles.
        c.path_surface = c.path_surface || cell_look(zone, x, y).second > 0.5f;
        c.index_count += kGroundIndicesPerTile;
      });
      next += c.index_count;
      out.push_back(c);
    }
  }
  return out;
}

// Takes a row-major tile number and returns a position in the list from ground_chunks. With chunks
// of 16 tiles and a width of 40, tile 700 would be column 20 of row 17, so chunk (1, 1), and 1 * 3
// + 1 = 4.
std::optional<std::size_t> ground_chunk_of_tile(const zone::ZoneDefinition& zone, std::uint32_t tile_index) {
  const std::uint32_t width = zone.width();
  // The width test must come first, since the division and the remainder below both use it as
  // divisor.
  if (width == 0 || tile_index / width >= zone.height()) return std::nullopt;
  const std::uint32_t cx = (tile_index % width) / kGroundChunkTiles;
  const std::uint32_t cy = (tile_index / width) / kGroundChunkTiles;
  return std::size_t{cy} * ground_chunk_count(width) + cx;
}

// Moves whole tiles' worth of indices and leaves their values alone, so the vertices keep their
// row-major places and a tile can still be updated by its number. It expects row-major input:
// running it on indices that are already grouped would shuffle them.
void order_ground_indices_by_chunk(const zone::ZoneDefinition& zone, std::vector<std::uint32_t>& indices) {
  const std::uint32_t width = zone.width();
  // A list of any other length does not belong to this zone's full ground and is left as it is.
  if (indices.size() != std::size_t{width} * zone.height() * kGroundIndicesPerTile) return;
  // The copy is needed because the loop overwrites indices in a different order from the one it
  // reads; reading in place would pick up entries already replaced.
  const std::vector<std::uint32_t> row_major = indices;
  std::size_t next = 0;
  for (std::uint32_t cy = 0; cy < ground_chunk_count(zone.height()); ++cy) {
    for (std::uint32_t cx = 0; cx < ground_chunk_count(width); ++cx) {
      for_each_chunk_tile(zone, cx, cy, [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t tile = std::size_t{y} * width + x;
        for (std::uint32_t i = 0; i < kGroundIndicesPerTile; ++i) {
          indices[next++] = row_major[tile * kGroundIndicesPerTile + i];
        }
      });
    }
  }
}

MeshData chunked_ground_mesh_data(const zone::ZoneDefinition& zone) {
  MeshData mesh = ground_mesh_data(zone);
  order_ground_indices_by_chunk(zone, mesh.indices);
  return mesh;
}

// Gives the same four vertices that ground_mesh_data stores for the tile, so they can replace
// those in place after a tile changes, with no change to the indices.
std::array<MeshVertex, 4> ground_tile_vertices(const zone::ZoneDefinition& zone, std::uint32_t tile_x,
                                               std::uint32_t tile_y) {
  std::array<MeshVertex, 4> out;
  write_tile(zone, tile_x, tile_y, out.data());
  return out;
}

// a is the outer and b the inner half side. The first two strips run the full width and the other
// two only from -b to b, so the corners are covered once; overlapping strips would blend a
// translucent colour twice there.
void append_square_ring(MeshData& mesh, float a, float b, float y, std::array<float, 4> c) {
  append_quad(mesh, {-a, y, -a}, {a, y, -a}, {a, y, -b}, {-a, y, -b}, c);
  append_quad(mesh, {-a, y, b}, {a, y, b}, {a, y, a}, {-a, y, a}, c);
  append_quad(mesh, {-a, y, -b}, {-b, y, -b}, {-b, y, b}, {-a, y, b}, c);
  append_quad(mesh, {b, y, -b}, {a, y, -b}, {a, y, b}, {b, y, b}, c);
}

// Centred on the origin. The faint band runs from 0.42 to 0.58 and the brighter line from 0.46 to
// 0.505 within it; the line lies 0.012 higher, so the two do not share a plane and compete in the
// depth test.
MeshData tile_hover_mesh_data() {
  return outline_mesh({0.58f, 0.42f, 0.016f, {1.0f, 0.76f, 0.1f, 0.16f}},
                      {0.505f, 0.46f, 0.028f, {1.0f, 0.88f, 0.24f, 0.78f}});
}

// Uses the same ring sizes and heights as the hover marker, so the two outlines coincide and
// differ only in colour and opacity.
MeshData tile_move_target_mesh_data() {
  return outline_mesh({0.58f, 0.42f, 0.016f, {0.24f, 0.62f, 1.0f, 0.18f}},
                      {0.505f, 0.46f, 0.028f, {0.44f, 0.76f, 1.0f, 0.88f}});
}

// A box 0.6 wide, 1.25 high and 0.12 deep, centred in x and z with its base at y = 0, so its
// position is the point it stands on.
MeshData npc_placeholder_mesh_data() {
  constexpr float w = 0.3f, h = 1.25f, d = 0.06f;
  constexpr std::array<float, 4> c{1.0f, 0.88f, 0.0f, 1.0f};
  MeshData m;
  // Every face carries its outward normal: with the up normal on the sides, the world shading's
  // turn towards the viewer would decide each side pixel's light on rounding noise.
  append_quad(m, {-w, 0, d}, {w, 0, d}, {w, h, d}, {-w, h, d}, c, {0, 0, 1});      // front (+Z)
  append_quad(m, {w, 0, -d}, {-w, 0, -d}, {-w, h, -d}, {w, h, -d}, c, {0, 0, -1});  // back (-Z)
  append_quad(m, {w, 0, d}, {w, 0, -d}, {w, h, -d}, {w, h, d}, c, {1, 0, 0});       // right (+X)
  append_quad(m, {-w, 0, -d}, {-w, 0, d}, {-w, h, d}, {-w, h, -d}, c, {-1, 0, 0});  // left (-X)
  append_quad(m, {-w, h, d}, {w, h, d}, {w, h, -d}, {-w, h, -d}, c, {0, 1, 0});     // top
  append_quad(m, {-w, 0, -d}, {w, 0, -d}, {w, 0, d}, {-w, 0, d}, c, {0, -1, 0});    // bottom
  // append_quad does not touch the bounds, so they are set by hand from the same three sizes.
  m.bounds = geometry::MeshBounds{{-w, 0.0f, -d}, {w, h, d}};
  return m;
}

std::vector<GroundUpdateRun> ground_update_runs(const DirtyGroundTiles& dirty) {
  std::vector<GroundUpdateRun> runs;
  for_each_ground_update_run(dirty, [&](const GroundUpdateRun& r) { runs.push_back(r); });
  return runs;
}

// Offsets and scales are stored in tiles and are multiplied by the tile size here. Without an
// offset, a placement stands at the centre of its tile, at height 0.
std::optional<ZoneAssetInstance> zone_asset_instance(const zone::ZoneDefinition& zone, std::size_t placement_index) {
  if (placement_index >= zone.assets.size()) return std::nullopt;
  const zone::ZoneAssetPlacement& p = zone.assets[placement_index];
  const auto [ox, oz] = zone.tile_grid_origin();
  const float ts = zone.tile_size;
  ZoneAssetInstance out;
  out.placement_index = placement_index;
  // The half tile moves from the tile's corner to its centre. With an origin of 0, a tile size of
  // 2, tile_x 3 and an offset of 0.25, x is 3.5 * 2 + 0.5 = 7.5.
  out.position = {ox + (static_cast<float>(p.tile_x) + 0.5f) * ts + p.offset[0] * ts, p.offset[1] * ts,
                  oz + (static_cast<float>(p.tile_y) + 0.5f) * ts + p.offset[2] * ts};
  out.scale = {p.scale[0] * ts, p.scale[1] * ts, p.scale[2] * ts};
  // The factor is pi / 180, since the matrix functions take radians.
  out.rotation = p.rotation_degrees * 0.017453292f;
  return out;
}

// A positive angle turns +Z towards +X: at 90 degrees, (0, 0, 1) goes to (1, 0, 0) and (1, 0, 0)
// goes to (0, 0, -1).
math::Mat4 rotation_y(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

math::Mat4 translation(const Vec3& p) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p[0], p[1], p[2], 1}; }

math::Mat4 scale_matrix(const Vec3& s) { return {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, 0, 0, 0, 1}; }

// The product translation * rotation_y * scale_matrix written out, so a point is scaled first,
// then turned, then moved. Changing the sign or order in one of those functions means changing it
// here too.
math::Mat4 model_matrix(const Vec3& position, float rotation, const Vec3& scale) {
  const float c = std::cos(rotation), s = std::sin(rotation);
  return {c * scale[0], 0, -s * scale[0], 0, 0, scale[1], 0, 0, s * scale[2], 0, c * scale[2], 0,
          position[0],  position[1], position[2], 1};
}

// Transforms the eight corners and takes their extremes, so the result holds the turned box but
// can be larger: a square of side 1 turned by 45 degrees gives a box about 1.41 across. One corner
// that cannot be transformed voids the whole result, as a box from the rest could be too small.
std::optional<geometry::MeshBounds> model_world_box(const geometry::MeshBounds& bounds, const math::Mat4& transform) {
  geometry::MeshBounds box;
  box.min = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
  box.max = {-box.min[0], -box.min[1], -box.min[2]};
  for (int corner = 0; corner < 8; ++corner) {
    // The three low bits of corner choose min or max for x, y and z, so 0 to 7 covers each
    // combination once.
    const Vec3 p{(corner & 1) ? bounds.max[0] : bounds.min[0], (corner & 2) ? bounds.max[1] : bounds.min[1],
                 (corner & 4) ? bounds.max[2] : bounds.min[2]};
    const auto q = math::transform_point(transform, p);
    if (!q) return std::nullopt;
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::min(box.min[a], (*q)[a]);
      box.max[a] = std::max(box.max[a], (*q)[a]);
    }
  }
  return box;
}

bool world_box_within_distance(const Vec3& point, const geometry::MeshBounds& box, float distance) {
  // The sign has to be checked here because the comparison below squares the distance, and -5
  // would pass as 5.
  if (!std::isfinite(distance) || distance < 0.0f) return false;
  float gap2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    // The gap along an axis is zero while the point lies within the box's extent there, so a point
    // inside the box has distance 0. Gaps of 3, 4 and 0 give 25, which is just within a distance
    // of 5.
    const float gap =
        point[a] < box.min[a] ? box.min[a] - point[a] : (point[a] > box.max[a] ? point[a] - box.max[a] : 0.0f);
    gap2 += gap * gap;
  }
  return gap2 <= distance * distance;
}

bool model_bounds_within_distance(const Vec3& point, const geometry::MeshBounds& bounds, const math::Mat4& transform,
                                  float distance) {
  if (!std::isfinite(distance) || distance < 0.0f) return false;
  const std::optional<geometry::MeshBounds> box = model_world_box(bounds, transform);
  return box && world_box_within_distance(point, *box, distance);
}

// Returns true only when all eight corners lie beyond the same plane. A box beyond two planes with
// its corners split between them is reported as not outside, so the test may keep an unseen box
// but does not drop one that crosses the view. With near_plane false, lying in front of the near
// plane does not count.
bool world_box_outside_clip(const math::Mat4& view_projection, const geometry::MeshBounds& box, bool near_plane) {
  const math::Mat4& m = view_projection;
  // Per plane, how many corners lie beyond it: -x > w, x > w, -y > w, y > w, z < 0, z > w.
  std::array<int, 6> beyond{};
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? box.max[0] : box.min[0];
    const float y = (corner & 2) ? box.max[1] : box.min[1];
    const float z = (corner & 4) ? box.max[2] : box.min[2];
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float cz = m[2] * x + m[6] * y + m[10] * z + m[14];
    const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    // An unusable corner answers "not outside", so the box is kept rather than dropped.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz) || !std::isfinite(cw)) return false;
    // Comparing with w instead of dividing by it also works for corners behind the eye, where w is
    // negative and a division would flip the sign.
    beyond[0] += cx < -cw;
    beyond[1] += cx > cw;
    beyond[2] += cy < -cw;
    beyond[3] += cy > cw;
    beyond[4] += near_plane && cz < 0.0f;
    beyond[5] += cz > cw;
  }
  return std::any_of(beyond.begin(), beyond.end(), [](int n) { return n == 8; });
}

// light points from the scene towards the light. Its length cancels out of the shift and matters
// only for the minimum height test, which refuses a light so low that the division by light[1]
// would stretch the sweep without useful bound.
std::optional<geometry::MeshBounds> shadow_sweep_box(const geometry::MeshBounds& box, const Vec3& light,
                                                     float floor) {
  if (!std::isfinite(light[0]) || !std::isfinite(light[1]) || !std::isfinite(light[2]) || !std::isfinite(floor) ||
      light[1] < kMinShadowSweepLightHeight) {
    return std::nullopt;
  }
  // Every shadowed point lies between a point of the box and the same point moved against the
  // light until the box's top reaches the floor; the box around both ends holds them all.
  const float along = std::max(box.max[1] - floor, 0.0f) / light[1];
  geometry::MeshBounds out = box;
  for (int a = 0; a < 3; ++a) {
    // With a box top of 6, a floor of 0 and a light of (0.6, 0.8, 0), along is 7.5 and the shifts
    // are -4.5, -6 and 0. A box whose top is at or below the floor has along 0 and comes back
    // unchanged.
    const float shift = -light[a] * along;
    out.min[a] = std::min(box.min[a], box.min[a] + shift);
    out.max[a] = std::max(box.max[a], box.max[a] + shift);
  }
  return out;
}

// Starts two tiles below the ground and goes lower for placements that reach further: an offset of
// -1 with a scale of 1.5 gives -4 tiles. sun_shadow_cascades uses the same value as the bottom of
// its depth range.
float shadow_receiver_floor(const zone::ZoneDefinition& zone) {
  const float t = zone.tile_size;
  float bottom = -2.0f * t;
  for (const zone::ZoneAssetPlacement& p : zone.assets) bottom = std::min(bottom, (p.offset[1] - 2.0f * p.scale[1]) * t);
  return bottom;
}

// A cheap first test: false rules the box out, while true only means that the exact test,
// ray_model_bounds_span, is still needed.
bool ray_may_enter_world_box(const math::CursorRay& ray, const geometry::MeshBounds& box) {
  // The exact test works in the model's space after a matrix inverse; its rounding differs from
  // this box's, so the box is widened by a small share of its size (and an absolute floor).
  constexpr float kRelativeMargin = 1e-3f;
  constexpr float kAbsoluteMargin = 1e-3f;
  Vec3 lo = box.min;
  Vec3 hi = box.max;
  for (int a = 0; a < 3; ++a) {
    // A side 10 long grows by 0.001 + 0.01 = 0.011 at each end; the absolute part keeps a flat box
    // from staying infinitely thin.
    const float margin = kAbsoluteMargin + kRelativeMargin * (hi[a] - lo[a]);
    lo[a] -= margin;
    hi[a] += margin;
  }
  return world::ray_aabb_distance(ray.origin, ray.direction, lo, hi).has_value();
}

std::optional<float> ray_model_bounds_distance(const math::CursorRay& ray, const math::Mat4& transform,
                                               const geometry::MeshBounds& bounds) {
  const std::optional<world::RaySpan> span = ray_model_bounds_span(ray, transform, bounds);
  if (!span) return std::nullopt;
  return span->entry;
}

// Carries the ray into the model's space with the inverse transform and tests it there against the
// untransformed bounds, which is tighter than a world box around a turned model. A transform
// without an inverse gives no hit.
std::optional<world::RaySpan> ray_model_bounds_span(const math::CursorRay& ray, const math::Mat4& transform,
                                                    const geometry::MeshBounds& bounds) {
  const std::optional<math::Mat4> inverse = math::inverse_mat4(transform);
  if (!inverse) return std::nullopt;
  const math::Mat4& m = *inverse;
  const Vec3& o = ray.origin;
  const float x = m[0] * o[0] + m[4] * o[1] + m[8] * o[2] + m[12];
  const float y = m[1] * o[0] + m[5] * o[1] + m[9] * o[2] + m[13];
  const float z = m[2] * o[0] + m[6] * o[1] + m[10] * o[2] + m[14];
  const float w = m[3] * o[0] + m[7] * o[1] + m[11] * o[2] + m[15];
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w) || std::abs(w) <= kEps) {
    return std::nullopt;
  }
  const Vec3 origin{x / w, y / w, z / w};
  const Vec3& d = ray.direction;
  // The direction is deliberately not normalised: for an affine transform, the same t then marks
  // the same point on both rays, so the returned span can be used directly with the world ray.
  const Vec3 direction{m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2],
                       m[2] * d[0] + m[6] * d[1] + m[10] * d[2]};
  return world::ray_aabb_span(origin, direction, bounds.min, bounds.max);
}

// Returns a pixel position only for points inside the view. There is no flip of y: ny = -1 lands
// at 0 and ny = 1 at height, so the matrix must already have y running the way the pixels count.
// With a width of 800, nx = 0.5 gives 600.
std::optional<std::array<float, 2>> project_world_position(const math::Mat4& m, const Vec3& p, std::uint32_t width,
                                                           std::uint32_t height) {
  const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
  const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
  const float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
  const float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
  // A point behind the eye has a negative w, and dividing by it would mirror the point into the
  // view.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w) || w <= kEps) {
    return std::nullopt;
  }
  const float nx = x / w, ny = y / w, depth = z / w;
  if (std::abs(nx) > 1.0f || std::abs(ny) > 1.0f || depth < 0.0f || depth > 1.0f) return std::nullopt;
  return std::array<float, 2>{(nx * 0.5f + 0.5f) * static_cast<float>(width),
                              (ny * 0.5f + 0.5f) * static_cast<float>(height)};
}

// Sight segments stop counting a hit just before their end point, so a box that the target
// itself stands in does not count as hiding it.
constexpr float kSegmentHitLimit = 0.98f;

// The direction is the full segment, so t is a fraction of it with 1 at the end: on a segment 10
// long, a hit at 9.9 has t = 0.99 and is ignored. An origin inside a box gives t = 0 and counts as
// a hit. With no ends or no boxes the answer is false.
bool segments_hit_boxes(const Vec3& origin, std::span<const Vec3> ends, std::span<const geometry::MeshBounds> boxes) {
  for (const Vec3& end : ends) {
    const Vec3 direction = sub(end, origin);
    for (const geometry::MeshBounds& box : boxes) {
      const auto t = world::ray_aabb_distance(origin, direction, box.min, box.max);
      if (t && *t >= 0.0f && *t < kSegmentHitLimit) return true;
    }
  }
  return false;
}

// Sample rings of the cut: the centre, then 12 points at 0.4 and 12 at 0.8 radii.
constexpr float kRingScales[] = {0.0f, 0.4f, 0.8f};
// Matched with kRingScales by index. The first ring has radius 0, where more samples would all
// fall on the same point.
constexpr int kRingSamples[] = {1, 12, 12};
// The cut only removes what lies this far or more in front of the sample point.
constexpr float kCutClearance = 0.35f;

// cut holds the centre in its first three values and the radius in the fourth. The function casts
// up to 25 rays from the eye to a disc that faces it at the centre, and returns true as soon as
// one meets the model's bounds well before the disc.
bool see_through_cuts_into(const Vec3& eye, const std::array<float, 4>& cut, const math::Mat4& model,
                           const geometry::MeshBounds& bounds) {
  const Vec3 target{cut[0], cut[1], cut[2]};
  const Vec3 to = sub(target, eye);
  const float d = length(to);
  // Written as a negated comparison so that a NaN radius is refused along with zero and negative
  // ones.
  if (!std::isfinite(d) || d <= kEps || !(cut[3] > 0.0f)) return false;
  const Vec3 axis = mul(to, 1.0f / d);
  Vec3 right = math::cross(axis, {0.0f, 1.0f, 0.0f});
  const float right_length = length(right);
  // When the eye looks straight up or down, the cross product with the up axis vanishes, and the X
  // axis stands in for it.
  right = (std::isfinite(right_length) && right_length > kEps) ? mul(right, 1.0f / right_length) : Vec3{1, 0, 0};
  const Vec3 up = math::cross(right, axis);
  const auto inverse = math::inverse_mat4(model);
  if (!inverse) return false;
  const auto local_eye = math::transform_point(*inverse, eye);
  if (!local_eye) return false;
  const math::Mat4& m = *inverse;
  for (int ring = 0; ring < 3; ++ring) {
    const int n = kRingSamples[ring];
    for (int j = 0; j < n; ++j) {
      const float a = (static_cast<float>(j) / static_cast<float>(n)) * math::kTwoPi;
      const Vec3 p = add(target, mul(add(mul(right, std::cos(a)), mul(up, std::sin(a))), kRingScales[ring] * cut[3]));
      const Vec3 dp = sub(p, eye);
      const float l = length(dp);
      if (!std::isfinite(l) || l <= kEps) continue;
      const Vec3 dir = mul(dp, 1.0f / l);
      // Directions ignore the translation column.
      const Vec3 local_dir{m[0] * dir[0] + m[4] * dir[1] + m[8] * dir[2], m[1] * dir[0] + m[5] * dir[1] + m[9] * dir[2],
                           m[2] * dir[0] + m[6] * dir[1] + m[10] * dir[2]};
      const auto t = world::ray_aabb_distance(*local_eye, local_dir, bounds.min, bounds.max);
      // dir has length 1 in the world, so t is a world distance even though the test runs in model
      // space. For a sample 10 away, a hit at 9.6 counts and one at 9.7 does not.
      if (t && *t < l - kCutClearance) return true;
    }
  }
  return false;
}

// Builds two orthographic light views with a common depth range. The far one depends only on the
// zone and the sun, while the near one follows target and grows with camera_distance.
SunShadowCascades sun_shadow_cascades(const zone::ZoneDefinition& zone, const Vec3& sun, const Vec3& target,
                                      float camera_distance) {
  const float t = zone.tile_size;
  // 1. How far placed models reach: their largest scale, footprint and height.
  float s_max = 1.0f, reach = 0.0f, top = 8.0f * t;
  const float bottom = shadow_receiver_floor(zone);
  for (const zone::ZoneAssetPlacement& p : zone.assets) {
    s_max = std::max({s_max, p.scale[0], p.scale[1], p.scale[2]});
    // Counted in tiles, unlike top and bottom, which are already multiplied by the tile size.
    reach = std::max(reach, 2.0f * std::max(p.scale[0], p.scale[2]) + std::max(std::abs(p.offset[0]), std::abs(p.offset[2])));
    top = std::max(top, std::max(p.offset[1] + 4.0f * p.scale[1], 0.0f) * t);
  }
  // 2. The zone's rectangle.
  const auto [ox, oz] = zone.tile_grid_origin();
  const float columns = static_cast<float>(zone.width());
  const float rows = static_cast<float>(zone.height());
  float x0 = ox, x1 = ox + columns * t, z0 = oz, z1 = oz + rows * t;
  // 3. The light direction.
  const float sun_length = length(sun);
  // A zero or non-finite sun falls back to a light from straight above, so the basis below stays
  // usable.
  const Vec3 d = sun_length > kEps && std::isfinite(sun_length) ? mul(sun, 1.0f / sun_length) : Vec3{0.0f, 1.0f, 0.0f};
  // The horizontal part of the light. h / |d[1]| times a height is the length of its shadow on the
  // ground: for d = (0.6, 0.8, 0) and a top of 8 that is 6. The padding puts a floor under |d[1]|
  // so that a low sun cannot stretch it without limit.
  const float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
  // 4. The padded rectangle and the far box.
  const float pad = std::max({2.0f * t + h * top / std::max(std::abs(d[1]), kMinShadowLightHeight), 2.0f * s_max * t,
                              (reach + 1.0f) * t});
  x0 -= pad;
  x1 += pad;
  z0 -= pad;
  z1 += pad;
  // 5. The light's basis.
  const Vec3 flat{d[2], 0.0f, -d[0]};
  const float flat_length = length(flat);
  // flat is level and perpendicular to d, but vanishes when the light is straight above; the X
  // axis is perpendicular to d in that case.
  const Vec3 u = flat_length > kEps && std::isfinite(flat_length) ? mul(flat, 1.0f / flat_length) : Vec3{1.0f, 0.0f, 0.0f};
  const Vec3 w = math::cross(d, u);
  // 6, 7. Depth range and the far square over the eight corners.
  float dmin = std::numeric_limits<float>::max(), dmax = std::numeric_limits<float>::lowest();
  float umin = dmin, umax = dmax, wmin = dmin, wmax = dmax;
  for (float x : {x0, x1}) {
    for (float y : {bottom, top}) {
      for (float z : {z0, z1}) {
        const Vec3 corner{x, y, z};
        const float cd = math::dot(d, corner), cu = math::dot(u, corner), cw = math::dot(w, corner);
        dmin = std::min(dmin, cd);
        dmax = std::max(dmax, cd);
        umin = std::min(umin, cu);
        umax = std::max(umax, cu);
        wmin = std::min(wmin, cw);
        wmax = std::max(wmax, cw);
      }
    }
  }
  // Puts the eye beyond the corner nearest the light, so all corners lie behind the near plane.
  // With a tile size of 1 the nearest corner is 1 away, the near plane 0.1 and the far plane dmax
  // - dmin + 1.
  const float eye = dmax + std::max(t, 0.1f);
  const float near_plane = std::max(0.1f * std::max(t, 0.1f), 0.01f);
  const float far_plane = std::max(eye - dmin, near_plane + 1.0f);
  const float far_half = kFarCascadeSlack * 0.5f * std::max(umax - umin, wmax - wmin);
  // 8. The near square: an even span from the camera's distance, widened for a tilted light.
  const float span = 2.0f * std::ceil(std::clamp(camera_distance * kNearCascadeSpanPerDistance + kNearCascadeSpanBase,
                                                 kMinNearCascadeSpan, kMaxNearCascadeSpan) *
                                      0.5f);
  // The square root is how long a ground distance appears along w, and the |w[1]| term adds what
  // the height range takes up there. A light from straight above with a span of 20 gives m = 10
  // and near_half = 20. Rounding up makes the size, and with it the texel size, change in steps
  // rather than with each small camera move.
  const float m = std::ceil(
      0.5f * std::max(span, span * std::sqrt(w[0] * w[0] + w[2] * w[2]) + 0.5f * std::abs(w[1]) * (top - bottom)));
  const float near_half = 2.0f * m;
  // 9. Texel sizes.
  SunShadowCascades out;
  out.texel_size = {2.0f * near_half / kShadowMapTexels, 2.0f * far_half / kShadowMapTexels};
  // 10. The near centre, snapped to its own texels.
  const Vec3 ground{target[0], 0.0f, target[2]};
  const float texel = out.texel_size[0];
  // Moving the centre only by whole texels keeps shadow edges from shimmering while the target
  // moves. With a texel of 0.05, 1.23 becomes 25 * 0.05 = 1.25.
  const float near_u = std::round(math::dot(u, ground) / texel) * texel;
  // The last term centres the square on the middle of the height range. It does not depend on the
  // target, so the snapping still holds.
  const float near_w = std::round(math::dot(w, ground) / texel) * texel + 0.5f * (bottom + top) * w[1];
  // 11. Projection x view of each cascade.
  auto cascade = [&](float cu, float cw, float half) {
    // The light's eye point: the cascade's centre in the u, w plane, moved out along d to the
    // shared eye depth.
    const Vec3 e = add(add(mul(u, cu), mul(w, cw)), mul(d, eye));
    math::Mat4 view = math::kIdentity;
    const Vec3* axes[3] = {&u, &w, &d};
    for (int row = 0; row < 3; ++row) {
      const Vec3& a = *axes[row];
      // The axes u, w and d become the rows of the view matrix. d points back towards the light,
      // so what the light sees has a negative view z.
      view[0 + row] = a[0];
      view[4 + row] = a[1];
      view[8 + row] = a[2];
      view[12 + row] = -math::dot(a, e);
    }
    math::Mat4 projection{};
    projection[0] = 1.0f / half;
    // The minus sign turns y over, so +w points towards negative clip y.
    projection[5] = -1.0f / half;
    // Maps view z = -near_plane to 0 and z = -far_plane to 1. With element 15 at 1, w stays 1 and
    // there is no perspective division.
    projection[10] = 1.0f / (near_plane - far_plane);
    projection[14] = near_plane / (near_plane - far_plane);
    projection[15] = 1.0f;
    return math::multiply_mat4(projection, view);
  };
  out.view_projection = {cascade(near_u, near_w, near_half),
                         cascade((umin + umax) * 0.5f, (wmin + wmax) * 0.5f, far_half)};
  return out;
}

}  // namespace world_render

namespace world {

std::optional<float> ray_aabb_distance(const Vec3& origin, const Vec3& direction, const Vec3& min, const Vec3& max) {
  const std::optional<RaySpan> span = ray_aabb_span(origin, direction, min, max);
  if (!span) return std::nullopt;
  return span->entry;
}

// Clips the ray against the three pairs of box planes and keeps the range of t inside all of them.
// t counts in lengths of direction, so it is a distance only for a unit direction. Non-finite
// input or a box with min above max gives no hit.
std::optional<RaySpan> ray_aabb_span(const Vec3& origin, const Vec3& direction, const Vec3& min, const Vec3& max) {
  if (!finite(origin) || !finite(direction) || !finite(min) || !finite(max)) return std::nullopt;
  for (int a = 0; a < 3; ++a) {
    if (min[a] > max[a]) return std::nullopt;
  }
  // Starting at 0 cuts off what lies behind the origin, so an origin inside the box has an entry
  // of 0.
  float t_near = 0.0f;
  float t_far = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A ray nearly parallel to these planes is not divided by its tiny component; it passes only
    // if its origin already lies between them.
    if (std::abs(direction[a]) <= kEps) {
      if (origin[a] < min[a] || origin[a] > max[a]) return std::nullopt;
      continue;
    }
    const float t1 = (min[a] - origin[a]) / direction[a];
    const float t2 = (max[a] - origin[a]) / direction[a];
    // Taking min and max of the two crossings handles both directions of travel. For an origin of
    // -5, a direction of 2 and a box from -1 to 1, the crossings are 2 and 3.
    t_near = std::max(t_near, std::min(t1, t2));
    t_far = std::min(t_far, std::max(t1, t2));
    if (t_near > t_far) return std::nullopt;
  }
  // t_far is still infinite when all three axes were skipped, so a direction of nearly zero length
  // is no hit, even from inside the box.
  if (std::isinf(t_far) || std::isnan(t_far) || t_far < 0.0f) return std::nullopt;
  return RaySpan{t_near, t_far};
}

}  // namespace world

}  // namespace kestrove::renderer
