// The house mesh builder and its primitives: quads per texture key, conversion to world units,
// edge frames, wall spans at corners, hashed blocks and colours, planar texture coordinates, boxes.

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/geometry/house/building_mesh.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

using building::EdgeSide;

// Below this length a Newell normal has no usable direction.
constexpr float kDegenerateNormal = 1e-8f;
// Longest key block_lengths extends with its block index.
constexpr std::size_t kMaxBlockKey = 7;

// Staying at the limit instead of wrapping keeps a neighbour lookup from landing on the far side
// of the coordinate range. wall_neighbours recognises the unchanged coordinate as "no neighbour".
std::uint32_t saturating_add(std::uint32_t v, std::uint32_t d) {
  return v > std::numeric_limits<std::uint32_t>::max() - d ? std::numeric_limits<std::uint32_t>::max() : v + d;
}
std::uint32_t clamped_sub(std::uint32_t v) { return v == 0 ? 0 : v - 1; }

// Converting a float outside the target range to an integer is undefined in C++, so the limits are
// tested before the cast. kHigh is stored as 2^31, the nearest float, so the largest value that
// reaches the cast is 2147483520. Negative results wrap into the unsigned word: -1 becomes
// 4294967295.
std::uint32_t saturated_word(float value) {
  if (std::isnan(value)) return 0;
  constexpr float kHigh = 2147483647.0f;
  constexpr float kLow = -2147483648.0f;
  std::int32_t w = 0;
  if (value >= kHigh) {
    w = std::numeric_limits<std::int32_t>::max();
  } else if (value <= kLow) {
    w = std::numeric_limits<std::int32_t>::min();
  } else {
    w = static_cast<std::int32_t>(value);
  }
  return static_cast<std::uint32_t>(w);
}

}  // namespace

std::uint32_t rounded_word(float value) { return saturated_word(std::round(value)); }
std::uint32_t truncated_word(float value) { return saturated_word(std::trunc(value)); }

// Sums one term per edge, so slightly bent quads and quads with a repeated corner still get a
// normal. For the corners (0,0,0), (1,0,0), (1,0,1), (0,0,1) only ny is non-zero, at -2, which
// gives (0, -1, 0).
Point3 quad_normal(const QuadCorners& p) {
  float nx = 0.0f;
  float ny = 0.0f;
  float nz = 0.0f;
  // The four edges in order, written out (the sums keep their order, so the normal is the same).
  const auto edge = [&](const Point3& a, const Point3& b) {
    nx += (a[1] - b[1]) * (a[2] + b[2]);
    ny += (a[2] - b[2]) * (a[0] + b[0]);
    nz += (a[0] - b[0]) * (a[1] + b[1]);
  };
  edge(p[0], p[1]);
  edge(p[1], p[2]);
  edge(p[2], p[3]);
  edge(p[3], p[0]);
  const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
  // Written as a negation so that a NaN length also takes the fallback instead of being divided
  // by.
  if (!(length > kDegenerateNormal)) return {0.0f, 1.0f, 0.0f};
  return {nx / length, ny / length, nz / length};
}

Builder Builder::reserved_for(const Builder& counter) {
  Builder b;
  std::size_t quads = 0;
  for (std::size_t slot = 0; slot < kKeys; ++slot) {
    quads += counter.counted[slot];
    b.indices[slot].reserve(counter.counted[slot] * 6);
  }
  b.vertices.reserve(quads * 4);
  b.glass.reserve(counter.glass.size());
  // Set after the lists have their final room; from here on reserve_quads does nothing for this
  // builder.
  b.exact = true;
  return b;
}

void Builder::quad(const QuadCorners& corners, const QuadUvs& tex_coords, const Color& color,
                   std::optional<HouseTexture> texture) {
  if (counting) {
    ++counted[key_slot(texture)];
    return;
  }
  // The four vertices share one flat normal and are not reused by neighbouring quads, so edges
  // between quads stay sharp.
  const Point3 normal = quad_normal(corners);
  // The index base must be read before the vertices are appended. With 8 vertices present the quad
  // gets indices 8 9 10 and 8 10 11.
  const auto b = static_cast<std::uint32_t>(vertices.size());
  for (std::size_t k = 0; k < 4; ++k) {
    // Every field written once; joints, weights and the ground pattern keep their zeros.
    vertices.push_back(MeshVertex{.position = corners[k], .color = color, .normal = normal, .tex_coords = tex_coords[k]});
  }
  std::vector<std::uint32_t>& list = indices[key_slot(texture)];
  for (const std::uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) list.push_back(i);
}

void Builder::reserve_quads(std::size_t quads, std::optional<HouseTexture> texture) {
  if (counting || exact) return;
  const auto grow = [](auto& list, std::size_t extra) {
    const std::size_t needed = list.size() + extra;
    // Growing to at least double the capacity keeps many small reservations from reallocating each
    // time. With 96 entries, a capacity of 100 and 24 more wanted, it reserves 200 rather than
    // 120.
    if (needed > list.capacity()) list.reserve(std::max(needed, list.capacity() * 2));
  };
  grow(vertices, quads * 4);
  grow(indices[key_slot(texture)], quads * 6);
}

MeshData Builder::into_mesh(const ZoneDefinition& zone) && {
  MeshData mesh;
  const float s = zone.tile_size;
  const auto [ox, oz] = zone.tile_grid_origin();
  // The bounds of MeshBounds::from_vertices, gathered in the same pass as the move to world units
  // by plain comparisons; a NaN anywhere (which those skip) leaves the bounds to from_vertices.
  const auto world = [&](const std::array<float, 3>& p) -> std::array<float, 3> {
    return {p[0] * s + ox, p[1] * s, p[2] * s + oz};
  };
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
  // The bounds start from the first vertex, not from zero, so that a house away from the world
  // origin does not get a box stretched to it.
  if (!vertices.empty()) lo = hi = world(vertices.front().position);
  bool nan = false;
  for (MeshVertex& v : vertices) {
    const std::array<float, 3> p = world(v.position);
    v.position = p;
    for (std::size_t i = 0; i < 3; ++i) {
      nan |= std::isnan(p[i]);
      // Both comparisons are false for a NaN, so it never replaces a bound here. One in the first
      // vertex would stay, though, which is why the flag sends such meshes to from_vertices.
      lo[i] = p[i] < lo[i] ? p[i] : lo[i];
      hi[i] = hi[i] < p[i] ? p[i] : hi[i];
    }
  }
  std::size_t total = 0;
  for (const auto& list : indices) total += list.size();
  mesh.indices.reserve(total);
  for (std::size_t slot = 0; slot < kKeys; ++slot) {
    const std::vector<std::uint32_t>& list = indices[slot];
    // Unused keys give no primitive, so a primitive's texture index is the position in this mesh's
    // texture list and not the slot. With only slots 0 and 2 filled, the second primitive refers
    // to texture 0.
    if (list.empty()) continue;
    std::optional<std::uint32_t> texture;
    if (slot > 0) {
      texture = static_cast<std::uint32_t>(mesh.textures.size());
      // The name and a reference to the shared image: every house's meshes use the one copy.
      mesh.textures.push_back(building_textures::texture(static_cast<HouseTexture>(slot - 1)));
    }
    // The first index is the list's size before the insertion below, so the order of these two
    // statements matters.
    mesh.primitives.push_back(MeshPrimitive{texture, static_cast<std::uint32_t>(mesh.indices.size()),
                                            static_cast<std::uint32_t>(list.size())});
    mesh.indices.insert(mesh.indices.end(), list.begin(), list.end());
  }
  if (vertices.empty()) {
    mesh.bounds.reset();
  } else if (nan) {
    mesh.bounds = MeshBounds::from_vertices(vertices);
  } else {
    mesh.bounds = MeshBounds{lo, hi};
  }
  // The vertices are moved out last because the bounds above may still have to read them.
  mesh.vertices = std::move(vertices);
  glass.clear();
  return mesh;
}

// The panes are still in grid units, so they go through a second builder and the same conversion
// as the opaque quads. They must be copied out first, since into_mesh drops pending glass.
std::pair<MeshData, MeshData> Builder::into_meshes(const ZoneDefinition& zone) && {
  Builder panes;
  panes.reserve_quads(glass.size(), std::nullopt);
  for (const QuadCorners& pane : glass) panes.quad(pane, QuadUvs{}, kGlassColor, std::nullopt);
  glass.clear();
  MeshData opaque = std::move(*this).into_mesh(zone);
  return {std::move(opaque), std::move(panes).into_mesh(zone)};
}

// The four sides run round the tile as a loop, each ending where the next begins. For tile (2, 5)
// the north edge runs from (3, 6) to (2, 6), where the west edge starts.
EdgeFrame::EdgeFrame(const BuildingEdge& edge) {
  const auto x = static_cast<float>(edge.tile.tile_x);
  const auto y = static_cast<float>(edge.tile.tile_y);
  switch (edge.side) {
    case EdgeSide::North:
      *this = EdgeFrame({x + 1.0f, y + 1.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f});
      break;
    case EdgeSide::East:
      *this = EdgeFrame({x + 1.0f, y}, {0.0f, 1.0f}, {1.0f, 0.0f});
      break;
    case EdgeSide::South:
      *this = EdgeFrame({x, y}, {1.0f, 0.0f}, {0.0f, -1.0f});
      break;
    case EdgeSide::West:
      *this = EdgeFrame({x, y + 1.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f});
      break;
  }
}

QuadCorners EdgeFrame::face(const std::array<Point2, 4>& points, float offset) const {
  QuadCorners out{};
  for (std::size_t k = 0; k < 4; ++k) out[k] = point(points[k][0], offset, points[k][1]);
  return out;
}

std::pair<std::optional<BuildingEdge>, std::optional<BuildingEdge>> wall_neighbours(const BuildingEdge& edge,
                                                                                   const PerimeterSet& perimeter) {
  const auto [x, y] = edge.tile;
  zone::TilePosition previous{};
  zone::TilePosition next{};
  switch (edge.side) {
    case EdgeSide::North:
      // "Previous" follows the frame's direction: a north wall runs towards smaller x, so the tile
      // before its start is at x + 1. The cases must stay in step with the EdgeFrame constructor.
      previous = {saturating_add(x, 1), y};
      next = {clamped_sub(x), y};
      break;
    case EdgeSide::East:
      previous = {x, clamped_sub(y)};
      next = {x, saturating_add(y, 1)};
      break;
    case EdgeSide::South:
      previous = {clamped_sub(x), y};
      next = {saturating_add(x, 1), y};
      break;
    case EdgeSide::West:
      previous = {x, saturating_add(y, 1)};
      next = {x, clamped_sub(y)};
      break;
  }
  const auto continuing = [&](zone::TilePosition neighbour) -> std::optional<BuildingEdge> {
    const BuildingEdge e{neighbour, edge.side};
    // At the limit of the coordinate range the clamped neighbour is the tile itself, whose edge
    // may well be in the perimeter. Without the first test a south edge at x = 0 would count as
    // its own continuation.
    if (neighbour == edge.tile || !perimeter.contains(e)) return std::nullopt;
    return e;
  };
  return {continuing(previous), continuing(next)};
}

std::pair<float, float> wall_span(const BuildingEdge& edge, const PerimeterSet& perimeter) {
  const auto [previous, next] = wall_neighbours(edge, perimeter);
  const bool along_x = edge.side == EdgeSide::North || edge.side == EdgeSide::South;
  // At a corner the north or south wall fills the corner square and the other stops at its face,
  // so the slabs do not overlap. For a one-tile house the south wall spans -0.1 to 1.1 and the
  // east wall 0.1 to 0.9.
  const float e = along_x ? -0.1f : 0.1f;
  return {previous ? 0.0f : e, next ? 1.0f : 1.0f - e};
}

std::vector<std::pair<float, float>> block_lengths(float start, float end, std::span<const std::uint32_t> key) {
  std::vector<std::pair<float, float>> blocks;
  block_lengths_into(blocks, start, end, key);
  return blocks;
}

void block_lengths_into(std::vector<std::pair<float, float>>& blocks, float start, float end,
                        std::span<const std::uint32_t> key) {
  blocks.clear();
  std::array<std::uint32_t, kMaxBlockKey + 1> words{};
  // Only the first seven key words count; the slot after them holds the block index, which gives
  // each block its own hash.
  const std::size_t n = std::min(key.size(), kMaxBlockKey);
  std::copy_n(key.begin(), n, words.begin());
  float c = start;
  // The tolerance keeps rounding from adding a sliver at the end. A span that is empty or reversed
  // gives no blocks.
  for (std::uint32_t i = 0; end - c > 0.001f; ++i) {
    words[n] = i;
    const float h = building_textures::hash(std::span<const std::uint32_t>(words.data(), n + 1));
    float next = c + 0.55f + 0.34999996f * h;
    // This also cuts a block that would pass the end, as the difference is then negative. For a
    // span 0 to 1 and a hash of 0.6, next is 0.76 and the rest 0.24, so one block covers the whole
    // span.
    if (end - next < 0.275f) next = end;
    blocks.emplace_back(c, next);
    c = next;
  }
}

std::array<float, 3> jitter(std::array<float, 3> rgb, std::span<const std::uint32_t> key, float amount) {
  // One factor serves all three channels, so the brightness varies and not the hue, unless a
  // channel is clamped. A hash of 0.75 with amount 0.1 gives 1.05.
  const float f = 1.0f + (building_textures::hash(key) - 0.5f) * 2.0f * amount;
  for (float& c : rgb) c = std::clamp(c * f, 0.0f, 1.0f);
  return rgb;
}

QuadUvs stone_uvs(const QuadCorners& corners, const Point3& normal, HouseTexture texture) {
  const float a = std::abs(normal[0]);
  const float b = std::abs(normal[1]);
  const float c = std::abs(normal[2]);
  const float scale = building_textures::texture_scale(texture);
  QuadUvs out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto [x, y, z] = corners[k];
    Point2 uv{};
    // The largest normal component picks the plane, and ties go to the horizontal one, so a 45
    // degree slope is mapped by (x, z). Coordinates come from the grid and not from the quad, so
    // the pattern runs on across neighbouring quads in the same plane.
    if (b >= a && b >= c) {
      uv = {x, z};
    } else if (a >= c) {
      uv = {z, -y};
    } else {
      uv = {x, -y};
    }
    out[k] = {uv[0] / scale, uv[1] / scale};
  }
  return out;
}

void add_box(Builder& builder, const Point3& min, const Point3& max, const Color& color) {
  const auto [x0, y0, z0] = min;
  const auto [x1, y1, z1] = max;
  if (builder.count_only(6, std::nullopt)) return;
  const std::array<QuadCorners, 6> faces{{
      {{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}},
      {{{x1, y0, z1}, {x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}}},
      {{{x0, y0, z1}, {x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}}},
      {{{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}}},
      {{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}},
      {{{x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}}},
  }};
  builder.reserve_quads(faces.size(), std::nullopt);
  for (const QuadCorners& face : faces) builder.quad(face, QuadUvs{}, color, std::nullopt);
}

Point3 grid_to_world(const ZoneDefinition& zone, const Point3& p) {
  // The same mapping as in Builder::into_mesh; the two must agree, or points and boxes converted
  // here would no longer line up with the meshes.
  const float s = zone.tile_size;
  const auto [ox, oz] = zone.tile_grid_origin();
  return {p[0] * s + ox, p[1] * s, p[2] * s + oz};
}

// The corners may come in any order, as each axis is sorted after the conversion. An axis stays
// NaN only when both corners are NaN there.
MeshBounds grid_box(const ZoneDefinition& zone, const Point3& a, const Point3& b) {
  const Point3 wa = grid_to_world(zone, a);
  const Point3 wb = grid_to_world(zone, b);
  MeshBounds box;
  for (std::size_t i = 0; i < 3; ++i) {
    // A NaN coordinate does not replace a number.
    box.min[i] = std::isnan(wa[i]) ? wb[i] : (std::isnan(wb[i]) ? wa[i] : std::min(wa[i], wb[i]));
    box.max[i] = std::isnan(wa[i]) ? wb[i] : (std::isnan(wb[i]) ? wa[i] : std::max(wa[i], wb[i]));
  }
  return box;
}

}  // namespace kestrove::geometry::building_mesh
