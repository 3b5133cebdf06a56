// The renderer's generated meshes, in-place ground update runs, placed-model transforms and the
// ray, box and distance tests, without a GPU.

#include "client/renderer/world_render.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "support/house_town.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

using geometry::MeshBounds;
using math::Vec3;

// Exercises the geometry the renderer works out on the CPU, with results small enough to follow by
// hand. The ground tests start from a zone's tile grid and follow it through vertices, chunked
// indices, byte ranges for in-place updates and the memory limit. The later ones turn placements
// into model matrices and test boxes against rays, sight lines, a distance, a clip volume and the
// sweep of a shadow. Tables of named cases cover the edges, among them NaN, inverted boxes and
// singular matrices.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four vertices and six indices for each of the 3 x 2 tiles give 24 and 36. Tiles are indexed
// [row][column] in the zone, so tile (x, y) has number y * 3 + x and starts at vertex four times
// that.
TEST(GroundMesh, OneQuadPerTileInRowMajorOrderCentredOnTheOrigin) {
  zone::ZoneDefinition z = test::sample_zone(3, 2);  // tile size 2, all "grass"
  z.tile_types["dirt-path"] = {{0.36f, 0.27f, 0.16f, 1.0f}, true};
  z.tiles[1][2] = "dirt-path";
  z.tiles[0][1] = "lava";  // no such tile type
  const geometry::MeshData m = world_render::ground_mesh_data(z);
  ASSERT_EQ(m.vertices.size(), 24u);
  ASSERT_EQ(m.indices.size(), 36u);
  EXPECT_TRUE(m.primitives.empty());
  EXPECT_FALSE(m.bounds.has_value());
  // Tile (2, 1) owns vertices 20..23: x from 1 to 3, z from 0 to 2 (the grid spans -3..3, -2..2).
  const Vec3 corners[4] = {{1, 0, 0}, {3, 0, 0}, {3, 0, 2}, {1, 0, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.vertices[20 + i].position, corners[i]) << i;
    EXPECT_EQ(m.vertices[20 + i].ground_pattern, 1.0f);
    EXPECT_EQ(m.vertices[20 + i].color, (std::array<float, 4>{0.36f, 0.27f, 0.16f, 1.0f}));
    EXPECT_EQ(m.vertices[20 + i].normal, (Vec3{0, 1, 0}));
  }
  // Two triangles share the diagonal from corner 0 to corner 2. Tile number 5 starts at index 30,
  // which is 5 x 6.
  const std::uint32_t quad[6] = {20, 21, 22, 20, 22, 23};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.indices[30 + i], quad[i]);
  EXPECT_EQ(m.vertices[4].color, world_render::kFallbackGroundColor);  // tile (1, 0): unknown type
  EXPECT_EQ(m.vertices[4].ground_pattern, 0.0f);
  EXPECT_EQ(m.vertices[0].position, (Vec3{-3, 0, -2}));

  // With a scene origin the grid starts exactly there.
  z.scene_origin = std::array<float, 2>{10.0f, -4.0f};
  EXPECT_EQ(world_render::ground_mesh_data(z).vertices[0].position, (Vec3{10, 0, -4}));
}

// The uploaded ground lists the same triangles chunk by chunk: each chunk's range holds exactly the
// quads of its tiles, its box holds their vertices, and it knows whether any of them is a path.
TEST(GroundMesh, ChunksTileTheGroundAndHoldTheirQuads) {
  struct Case {
    std::uint32_t width, height;
  };
  // The sizes cover a grid smaller than a chunk, exactly one chunk, and partial chunks on both
  // axes: 17 x 9 needs 3 x 2 chunks, 1 x 20 needs 1 x 3.
  for (const Case c : {Case{3, 2}, Case{8, 8}, Case{17, 9}, Case{1, 20}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    zone::ZoneDefinition z = test::sample_zone(c.width, c.height);
    z.tile_types["dirt-path"] = {{0.36f, 0.27f, 0.16f, 1.0f}, true};
    // The one path tile is in the last cell, so only the last chunk may report a path surface.
    z.tiles[c.height - 1][c.width - 1] = "dirt-path";
    const geometry::MeshData row_major = world_render::ground_mesh_data(z);
    const geometry::MeshData chunked = world_render::chunked_ground_mesh_data(z);
    // Chunking reorders indices alone. Vertices stay in row-major order, so a tile's vertices can
    // still be found, and rewritten in place, from its number.
    EXPECT_EQ(chunked.vertices, row_major.vertices);
    const std::vector<world_render::GroundChunk> chunks = world_render::ground_chunks(z);
    // Rounds up to whole chunks of 8 x 8 tiles: 17 columns give (17 + 7) / 8 = 3.
    const std::uint32_t columns = (c.width + 7) / 8, rows = (c.height + 7) / 8;
    ASSERT_EQ(chunks.size(), std::size_t{columns} * rows);
    std::uint32_t next = 0;
    std::vector<int> seen(std::size_t{c.width} * c.height, 0);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const world_render::GroundChunk& chunk = chunks[k];
      // Ranges must follow each other without gap or overlap; next ends up at the total index
      // count.
      EXPECT_EQ(chunk.first_index, next) << k;
      next += chunk.index_count;
      bool path = false;
      for (std::uint32_t i = chunk.first_index; i < chunk.first_index + chunk.index_count; i += 6) {
        // A whole quad of one tile, as the row-major mesh has it.
        const std::uint32_t tile = chunked.indices[i] / 4;
        ASSERT_LT(tile, seen.size());
        // Counting visits, not just marking them, catches a tile drawn by two chunks as well as
        // one left out.
        ++seen[tile];
        for (std::uint32_t j = 0; j < 6; ++j) EXPECT_EQ(chunked.indices[i + j], row_major.indices[tile * 6 + j]);
        EXPECT_EQ(world_render::ground_chunk_of_tile(z, tile), k);
        for (std::uint32_t v = 0; v < 4; ++v) {
          const Vec3& p = chunked.vertices[tile * 4 + v].position;
          EXPECT_TRUE(p[0] >= chunk.box.min[0] && p[0] <= chunk.box.max[0] && p[2] >= chunk.box.min[2] &&
                      p[2] <= chunk.box.max[2] && p[1] == 0.0f && chunk.box.min[1] == 0.0f && chunk.box.max[1] == 0.0f)
              << tile;
        }
        path = path || chunked.vertices[tile * 4].ground_pattern > 0.5f;
      }
      EXPECT_EQ(chunk.path_surface, path) << k;
    }
    EXPECT_EQ(next, row_major.indices.size());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    EXPECT_TRUE(chunks.back().path_surface);
    // With a single chunk, front and back are the same and hold the path, so both sides are false.
    // With several, the front one must have no path.
    EXPECT_EQ(chunks.size() > 1, !chunks.front().path_surface);
    // Valid tile numbers end at width x height - 1, so this is the first one past the grid.
    EXPECT_EQ(world_render::ground_chunk_of_tile(z, c.width * c.height), std::nullopt);
  }
}

TEST(GroundMesh, SingleTileVerticesMatchTheWholeMeshAndHandleCellsOffTheGrid) {
  zone::ZoneDefinition z = test::sample_zone(4, 3);
  z.tiles[2].pop_back();  // a short last row: cell (3, 2) lies outside its row
  const geometry::MeshData m = world_render::ground_mesh_data(z);
  // Includes the missing cell (3, 2): the full mesh must still reserve its four vertices, or later
  // tiles would lose their fixed place.
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const auto quad = world_render::ground_tile_vertices(z, x, y);
      for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(quad[i], m.vertices[(y * 4 + x) * 4 + i]) << x << "," << y;
    }
  }
  EXPECT_EQ(world_render::ground_tile_vertices(z, 3, 2)[0].color, world_render::kFallbackGroundColor);
  const auto far = world_render::ground_tile_vertices(z, 9, 9);
  EXPECT_EQ(far[0].color, world_render::kFallbackGroundColor);
  // Positions are extrapolated beyond the grid and not clamped: nine tiles of size 2 from the
  // corner (-4, -3) give (14, 15).
  EXPECT_EQ(far[0].position, (Vec3{-4.0f + 18.0f, 0, -3.0f + 18.0f}));
}

TEST(GroundMesh, PathPatternsNeedTheExactTileTypeName) {
  struct Case {
    const char* type;
    float pattern;
  };
  for (const Case& c : {Case{"dirt-path", 1.0f}, Case{"stone-path", 2.0f}, Case{"Dirt-Path", 0.0f},
                        Case{"STONE-PATH", 0.0f}, Case{"path", 0.0f}, Case{"", 0.0f}}) {
    EXPECT_EQ(world_render::ground_pattern(c.type), c.pattern) << c.type;
  }
}

TEST(GeneratedMeshes, OutlinesAndPlaceholderHaveTheirShapes) {
  for (const geometry::MeshData& ring : {world_render::tile_hover_mesh_data(), world_render::tile_move_target_mesh_data()}) {
    // Two bands of four strips, each strip a quad of its own: 8 x 4 vertices and 8 x 6 indices.
    EXPECT_EQ(ring.vertices.size(), 32u);
    EXPECT_EQ(ring.indices.size(), 48u);
    // The wide faint band, then the narrow strong line straddling the tile edge, higher up.
    EXPECT_EQ(ring.vertices[0].position, (Vec3{-0.58f, 0.016f, -0.58f}));
    // The second band starts at vertex 16. On a unit tile, whose edge lies at 0.5, its outer
    // border is at 0.505, and it sits 0.012 above the wide band.
    EXPECT_EQ(ring.vertices[16].position, (Vec3{-0.505f, 0.028f, -0.505f}));
    EXPECT_LT(ring.vertices[0].color[3], ring.vertices[16].color[3]);
  }
  // The +X strip of the first ring: (b, -b), (a, -b), (a, b), (b, b).
  const geometry::MeshData hover = world_render::tile_hover_mesh_data();
  // With a = 0.58 and b = 0.42 this strip runs only from -b to b in z, leaving the corner squares
  // to the neighbouring strips.
  EXPECT_EQ(hover.vertices[12].position, (Vec3{0.42f, 0.016f, -0.42f}));
  EXPECT_EQ(hover.vertices[14].position, (Vec3{0.58f, 0.016f, 0.42f}));
  // The last quad uses vertices 28 to 31 and ends on its fourth corner.
  EXPECT_EQ(hover.indices[47], 31u);

  const geometry::MeshData slab = world_render::npc_placeholder_mesh_data();
  // A box needs 24 vertices and not 8 because every corner belongs to three faces with different
  // normals.
  EXPECT_EQ(slab.vertices.size(), 24u);
  EXPECT_EQ(slab.indices.size(), 36u);
  ASSERT_TRUE(slab.bounds);
  EXPECT_EQ(*slab.bounds, (MeshBounds{{-0.3f, 0.0f, -0.06f}, {0.3f, 1.25f, 0.06f}}));
  // The stored bounds have to match what the vertices themselves span, since the two could drift
  // apart when the shape is changed.
  EXPECT_EQ(MeshBounds::from_vertices(slab.vertices), slab.bounds);
  for (const auto& v : slab.vertices) EXPECT_EQ(v.color, (std::array<float, 4>{1.0f, 0.88f, 0.0f, 1.0f}));
  // Each face's four corners carry the face's outward normal: from the slab's centre through the
  // face's centre, along one axis.
  const Vec3 centre{0.0f, 0.625f, 0.0f};
  for (std::size_t face = 0; face < 6; ++face) {
    Vec3 mid{};
    for (std::size_t k = 0; k < 4; ++k) {
      // Averages the four corners, which gives the centre of the face.
      for (int a = 0; a < 3; ++a) mid[a] += slab.vertices[4 * face + k].position[a] / 4.0f;
    }
    Vec3 out{};
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      // Dividing by the half extent puts the axes on one scale although the slab is 0.06 deep and
      // 0.625 high from its centre. A face's centre lies at 1 on its own axis and about 0 on the
      // other two.
      if (std::abs(mid[a] - centre[a]) / std::abs(slab.bounds->max[a] - centre[a]) >
          std::abs(mid[axis] - centre[axis]) / std::abs(slab.bounds->max[axis] - centre[axis])) {
        axis = a;
      }
    }
    out[axis] = mid[axis] > centre[axis] ? 1.0f : -1.0f;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(slab.vertices[4 * face + k].normal, out) << face;
  }
}

// Marks count consecutive tiles from first on: range(7, 196) covers tiles 7 to 202. A count of 0
// gives an empty set.
DirtyGroundTiles range(std::uint32_t first, std::uint32_t count) {
  DirtyGroundTiles s;
  for (std::uint32_t i = 0; i < count; ++i) s.insert(first + i);
  return s;
}

TEST(GroundUpdateRuns, ConsecutiveTilesShareOneUpdateOfAtMost195Tiles) {
  using Run = world_render::GroundUpdateRun;
  struct Case {
    const char* name;
    DirtyGroundTiles dirty;
    std::vector<Run> want;
  };
  // A run ends at a gap or at 195 tiles, whichever comes first. So 196 tiles from 7 split into 195
  // and a single tile at 202, and tiles 0, 2 and 4 are not merged across the clean ones between
  // them.
  const Case cases[] = {
      {"none", {}, {}},
      {"tiles 3, 4, 5 and 9", {3, 4, 5, 9}, {{3, 3}, {9, 1}}},
      {"400 in a row", range(0, 400), {{0, 195}, {195, 195}, {390, 10}}},
      {"exactly 195", range(7, 195), {{7, 195}}},
      {"196", range(7, 196), {{7, 195}, {202, 1}}},
      {"gaps of one", {0, 2, 4}, {{0, 1}, {2, 1}, {4, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(world_render::ground_update_runs(c.dirty), c.want) << c.name;
  // In bytes: 1008 at 1008, then 336 at 3024, each within vkCmdUpdateBuffer's 65,536.
  const auto runs = world_render::ground_update_runs({3, 4, 5, 9});
  // A tile takes 336 bytes, four vertices of 84 each, so tile 3 starts at 3 x 336 = 1008 and tile
  // 9 at 3024.
  EXPECT_EQ(runs[0].offset(), 1008u);
  EXPECT_EQ(runs[0].size(), 1008u);
  EXPECT_EQ(runs[1].offset(), 3024u);
  EXPECT_EQ(runs[1].size(), 336u);
  // One tile more would make 65,856 bytes, above the 65,536 that a single vkCmdUpdateBuffer call
  // may write.
  EXPECT_EQ((Run{0, 195}).size(), 65520u);
}

TEST(GroundMemory, ZonesBeyondTheGroundLimitAreRefusedByName) {
  // The largest valid grid fits.
  EXPECT_TRUE(world_render::check_ground_memory(test::sample_zone(256, 256)));
  // 1000 rows of 200 tiles: 200,000 x 360 bytes = 72 MB, over the 64 MiB limit.
  const zone::ZoneDefinition big = test::sample_zone(200, 1000);
  // The 360 bytes per tile are 336 for its vertices plus 24, the size of six 32-bit indices.
  const Status refused = world_render::check_ground_memory(big);
  // Stops the test here if the zone was accepted, because the next check reads the error.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "zone \"meadow\" is too large to draw: its 200 x 1000 tiles need 72000000 bytes of ground, over the limit "
            "of 67108864 bytes");
  EXPECT_TRUE(world_render::check_ground_memory(zone::ZoneDefinition{}));
}

TEST(ZoneAssetInstances, PlacementsBecomeWorldTransforms) {
  zone::ZoneDefinition z = test::sample_zone(4, 4);  // tile size 2, origin (-4, -4)
  zone::ZoneAssetPlacement p;
  p.path = "models/rocks/stone_rock.glb";
  p.tile_x = 1;
  p.tile_y = 2;
  p.offset = {0.25f, 0.5f, -0.5f};
  p.scale = {1.0f, 2.0f, 0.5f};
  p.rotation_degrees = 90.0f;
  z.assets.push_back(p);
  const auto i = world_render::zone_asset_instance(z, 0);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->placement_index, 0u);
  // Offsets count in tiles. In x the tile's centre is (1 + 0.5) x 2 = 3 from the corner at -4, and
  // the offset adds 0.25 x 2, giving -0.5. The height is 0.5 x 2 = 1, and z comes to 0.
  EXPECT_EQ(i->position, (Vec3{-4 + 3 + 0.5f, 1.0f, -4 + 5 - 1.0f}));
  // The scale is multiplied by the tile size as well, so a model of scale 1 is enlarged by 2 here.
  EXPECT_EQ(i->scale, (Vec3{2, 4, 1}));
  EXPECT_FLOAT_EQ(i->rotation, 1.5707963f);
  // There is one placement, so index 1 is past the end and yields nothing.
  EXPECT_FALSE(world_render::zone_asset_instance(z, 1));

  // translation x rotation x scale, the one product of the code base.
  const math::Mat4 want = math::multiply_mat4(
      world_render::translation(i->position),
      math::multiply_mat4(world_render::rotation_y(i->rotation), world_render::scale_matrix(i->scale)));
  const math::Mat4 got = world_render::model_matrix(i->position, i->rotation, i->scale);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << k;
  // A quarter turn takes +X to -Z.
  const auto x = math::transform_point(world_render::rotation_y(1.5707963f), {1, 0, 0});
  EXPECT_NEAR((*x)[2], -1.0f, 1e-6);
}

TEST(RayBox, EntryAndExitOrNothing) {
  const Vec3 lo{0, 0, 0}, hi{1, 1, 1};
  struct Case {
    const char* name;
    Vec3 origin, direction;
    std::optional<float> want;
    // Read only when a hit is expected; the cases without one leave it at 0.
    float exit = 0.0f;
  };
  // Results are multiples of the direction's length: with direction 4, the face 2 units away is
  // met at 0.5. An origin inside gives an entry of 0, not a negative one. Across the corner, x
  // allows 0.5 to 1.5 and z allows 0 to 1, so the ray is inside from 0.5 to 1.
  const Case cases[] = {
      {"from outside", {-2, 0.5f, 0.5f}, {1, 0, 0}, 2.0f, 3.0f},
      {"direction not unit", {-2, 0.5f, 0.5f}, {4, 0, 0}, 0.5f, 0.75f},
      {"origin inside", {0.5f, 0.5f, 0.5f}, {0, 1, 0}, 0.0f, 0.5f},
      {"across a corner", {-0.5f, 0.5f, 0}, {1, 0, 1}, 0.5f, 1.0f},
      {"pointing away", {-2, 0.5f, 0.5f}, {-1, 0, 0}, std::nullopt},
      {"parallel outside the slab", {-2, 3, 0.5f}, {1, 0, 0}, std::nullopt},
      {"passes beside", {-2, 0.5f, 3}, {1, 0, 0.1f}, std::nullopt},
      {"no direction", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, std::nullopt},
      {"non-finite origin", {kNaN, 0.5f, 0.5f}, {1, 0, 0}, std::nullopt},
      {"infinite direction", {-2, 0.5f, 0.5f}, {kInf, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = world::ray_aabb_distance(c.origin, c.direction, lo, hi);
    const auto span = world::ray_aabb_span(c.origin, c.direction, lo, hi);
    // Both functions must agree on hit or miss before the optionals are dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    ASSERT_EQ(span.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want) << c.name;
      EXPECT_FLOAT_EQ(span->entry, *c.want) << c.name;
      EXPECT_FLOAT_EQ(span->exit, c.exit) << c.name;
    }
  }
  EXPECT_FALSE(world::ray_aabb_distance({-2, 0.5f, 0.5f}, {1, 0, 0}, hi, lo)) << "inverted box";
}

TEST(SightSegments, OnlyBoxesEnteredBeforeTheEndHide) {
  const Vec3 eye{0, 0, 0};
  const Vec3 ends[] = {{10, 0, 0}};
  struct Case {
    const char* name;
    MeshBounds box;
    bool hit;
  };
  // The segment is 10 long, so the limit of 0.98 falls at x = 9.8. A box entered at 9.79 hides the
  // end, one entered at exactly 9.8 does not, which spares things standing right at the end point.
  // A box around the eye counts as entered at 0.
  const Case cases[] = {
      {"in the middle", {{4, -1, -1}, {5, 1, 1}}, true},
      {"entered just before 0.98", {{9.79f, -1, -1}, {12, 1, 1}}, true},
      {"entered at 0.98", {{9.8f, -1, -1}, {12, 1, 1}}, false},
      {"behind the eye", {{-5, -1, -1}, {-4, 1, 1}}, false},
      {"around the eye", {{-1, -1, -1}, {1, 1, 1}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_render::segments_hit_boxes(eye, ends, std::span(&c.box, 1)), c.hit) << c.name;
  }
  // With no boxes there is nothing to hide the end.
  EXPECT_FALSE(world_render::segments_hit_boxes(eye, ends, {}));
}

TEST(SeeThroughCut, CutsModelsInFrontOfTheTargetOnly) {
  const Vec3 eye{0, 10, 10};
  // The first three numbers are the point looked at and the fourth is the radius, the layout that
  // see_through_target returns.
  const std::array<float, 4> cut{0, 0.9f, 0, 3.0f};
  const MeshBounds unit{{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}};
  // Places the unit box with its base at p, so at({0, 5, 5}) spans heights 5 to 6; the sight line
  // passes z = 5 at a height of 5.45.
  auto at = [](Vec3 p) { return world_render::model_matrix(p, 0.0f, {1, 1, 1}); };
  EXPECT_TRUE(world_render::see_through_cuts_into(eye, cut, at({0, 5, 5}), unit)) << "on the sight line";
  EXPECT_FALSE(world_render::see_through_cuts_into(eye, cut, at({0, 0, -4}), unit)) << "behind the target";
  EXPECT_FALSE(world_render::see_through_cuts_into(eye, cut, at({20, 0, 0}), unit)) << "off to the side";
  EXPECT_FALSE(world_render::see_through_cuts_into(eye, {0, 0.9f, 0, 0.0f}, at({0, 5, 5}), unit)) << "radius 0";
  EXPECT_FALSE(world_render::see_through_cuts_into(eye, cut, math::Mat4{}, unit)) << "singular model";
}

TEST(DrawDistance, TransformedBoundsWithinTheSphere) {
  const MeshBounds unit{{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}};
  auto at = [](Vec3 p, float s) { return world_render::model_matrix(p, 0.0f, {s, s, s}); };
  const Vec3 player{0, 0, 0};
  // The nearest face is at 249.5, still beyond 200.
  EXPECT_FALSE(world_render::model_bounds_within_distance(player, unit, at({250, 0, 0}, 1), 200.0f));
  // A 20-unit box centred at 205 reaches back to 195.
  EXPECT_TRUE(world_render::model_bounds_within_distance(player, unit, at({205, 0, 0}, 20), 200.0f));
  // The player stands on the box's bottom face, so the distance is 0 and a limit of 0 is just met.
  // Negative zero must act the same, while a negative or NaN limit accepts nothing.
  EXPECT_TRUE(world_render::model_bounds_within_distance(player, unit, at({0, 0, 0}, 1), 0.0f)) << "inside";
  EXPECT_TRUE(world_render::model_bounds_within_distance(player, unit, at({0, 0, 0}, 1), -0.0f));
  EXPECT_FALSE(world_render::model_bounds_within_distance(player, unit, at({0, 0, 0}, 1), -1.0f));
  EXPECT_FALSE(world_render::model_bounds_within_distance(player, unit, at({0, 0, 0}, 1), kNaN));
  math::Mat4 projective = math::kIdentity;
  // On the identity matrix this makes w zero for any point, so no corner has a position to
  // measure.
  projective[15] = 0.0f;  // every corner has w = 0
  EXPECT_FALSE(world_render::model_bounds_within_distance(player, unit, projective, 200.0f));
}

// A camera 10 units from the origin, looking down at it from (0, 5, 10).
math::Mat4 test_camera(float near_plane = 0.1f, float far_plane = 100.0f) {
  // The view exists because eye and target differ and the view direction is not vertical, so the
  // optional can be dereferenced on the next line.
  const auto view = math::look_at({0.0f, 5.0f, 10.0f}, {0.0f, 0.0f, 0.0f});
  return math::multiply_mat4(math::perspective_projection(1.0f, 16.0f / 9.0f, near_plane, far_plane), *view);
}

// half is half the edge length: cube({0, 0, 0}, 0.5f) has edges of 1.
MeshBounds cube(Vec3 centre, float half) {
  return {{centre[0] - half, centre[1] - half, centre[2] - half}, {centre[0] + half, centre[1] + half, centre[2] + half}};
}

TEST(ClipCulling, OnlyBoxesWhollyBeyondOnePlaneAreOutside) {
  const math::Mat4 camera = test_camera();
  // The clip volume of the identity matrix is the box -1..1 x -1..1 x 0..1, as a cascade's is.
  const math::Mat4 cascade = math::kIdentity;
  struct Case {
    const char* what;
    // Refers to one of the two matrices above, which must outlive the table.
    const math::Mat4& view_projection;
    MeshBounds box;
    bool outside;
  };
  // A box is outside only when its eight corners all lie beyond the same plane. That can keep a
  // box which is not visible, but does not drop one that reaches into the view. A box touching the
  // edge at x = 1 counts as inside.
  const Case cases[] = {
      {"at the target", camera, cube({0, 0, 0}, 0.5f), false},
      {"far to the left", camera, cube({-200, 0, 0}, 1.0f), true},
      {"far to the right", camera, cube({200, 0, 0}, 1.0f), true},
      {"high above the view", camera, cube({0, 200, 0}, 1.0f), true},
      {"behind the eye", camera, cube({0, 5, 30}, 1.0f), true},
      {"beyond the far plane", camera, cube({0, -60, -120}, 1.0f), true},
      // Every corner is outside some plane, but no single plane has all eight: kept.
      {"around the whole view", camera, cube({0, 0, 0}, 500.0f), false},
      {"straddling a cascade side", cascade, {{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, false},
      {"beside a cascade", cascade, {{1.5f, 0, 0.2f}, {2, 0.5f, 0.8f}}, true},
      {"in front of a cascade", cascade, {{0, 0, -2}, {0.5f, 0.5f, -1}}, true},
      {"behind a cascade", cascade, {{0, 0, 1.5f}, {0.5f, 0.5f, 2}}, true},
      {"touching a cascade's edge", cascade, {{1, 0, 0}, {2, 0.5f, 0.5f}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(world_render::world_box_outside_clip(c.view_projection, c.box), c.outside) << c.what;
  // A box not finite in clip space is kept.
  EXPECT_FALSE(world_render::world_box_outside_clip(camera, {{-200, 0, 0}, {kNaN, 1, 1}}));
}

TEST(ClipCulling, WithoutTheNearPlaneTheVolumeReachesBackToTheEye) {
  // Between the eye and a near plane 2 units ahead: not drawn, but a fog sample can lie there.
  const math::Mat4 camera = test_camera(2.0f);
  // Lies on the line of sight about 0.89 units ahead of the eye, short of the near plane at 2.
  const MeshBounds by_the_eye = cube({0.0f, 4.6f, 9.2f}, 0.05f);
  EXPECT_TRUE(world_render::world_box_outside_clip(camera, by_the_eye));
  EXPECT_FALSE(world_render::world_box_outside_clip(camera, by_the_eye, false));
  // Behind the eye stays outside either way.
  EXPECT_TRUE(world_render::world_box_outside_clip(camera, cube({0, 5, 30}, 1.0f), false));
  // Here z from -2 to -1 breaks the near plane alone, so the last argument decides the result by
  // itself.
  EXPECT_TRUE(world_render::world_box_outside_clip(math::kIdentity, {{0, 0, -2}, {0.5f, 0.5f, -1}}, true));
  EXPECT_FALSE(world_render::world_box_outside_clip(math::kIdentity, {{0, 0, -2}, {0.5f, 0.5f, -1}}, false));
}

TEST(ShadowSweep, TheBoxReachesAgainstTheLightDownToTheFloor) {
  // Its top is at 3, and the height from there to the floor sets how far the box is swept.
  const MeshBounds pole{{0, 2, 0}, {1, 3, 1}};
  struct Case {
    const char* what;
    Vec3 light;
    float floor;
    std::optional<MeshBounds> want;
  };
  // The light vector points towards the sun, so the shadow moves the opposite way. The whole box
  // is shifted by the fall of its top, which is why its lower end goes from 2 to -1, below the
  // floor, and the result spans both positions. A floor above the box leaves it unchanged. A sun
  // too low, below the horizon or NaN gives no box, because the sweep would have no usable length.
  const Case cases[] = {
      {"straight down", {0, 1, 0}, 0.0f, MeshBounds{{0, -1, 0}, {1, 3, 1}}},
      // 3 units of height at 0.8 per unit of travel: 3.75 along the light, 2.25 sideways.
      {"slanted", {0.6f, 0.8f, 0}, 0.0f, MeshBounds{{-2.25f, -1, 0}, {1, 3, 1}}},
      {"from the other side", {0, 0.8f, -0.6f}, 0.0f, MeshBounds{{0, -1, 0}, {1, 3, 3.25f}}},
      {"floor above the box", {0, 1, 0}, 5.0f, pole},
      {"too low a sun", {0.999f, 0.04f, 0}, 0.0f, std::nullopt},
      {"light from below", {0, -1, 0}, 0.0f, std::nullopt},
      {"not a number", {kNaN, 1, 0}, 0.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MeshBounds> got = world_render::shadow_sweep_box(pole, c.light, c.floor);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(got->min[a], c.want->min[a], 1e-5f) << c.what << " min " << a;
      EXPECT_NEAR(got->max[a], c.want->max[a], 1e-5f) << c.what << " max " << a;
    }
  }
}

TEST(ShadowSweep, ACasterOutsideTheViewIsKeptWhenItsShadowFallsInIt) {
  const math::Mat4 camera = test_camera();
  // A tall pole well to the right of the view.
  const MeshBounds pole{{39, 0, -1}, {41, 30, 1}};
  // If the pole itself were in view, the check on its shadow below would prove nothing.
  ASSERT_TRUE(world_render::world_box_outside_clip(camera, pole));
  // A low sun on the right throws its shadow left, across the target: it must stay in the cascades.
  const Vec3 from_the_right{0.8f, 0.6f, 0.0f};
  // The top falls 30 units at 0.6 per unit of travel, so the sweep is 50 long and moves 40 to the
  // left. The box then spans x from -1 to 41 and covers the target at 0.
  const auto towards_view = world_render::shadow_sweep_box(pole, from_the_right, 0.0f);
  ASSERT_TRUE(towards_view.has_value());
  // Tested without the near plane, so a shadow falling between the eye and that plane would count
  // too.
  EXPECT_FALSE(world_render::world_box_outside_clip(camera, *towards_view, false));
  // The sun on the left throws it further right, where nothing is seen.
  const auto away = world_render::shadow_sweep_box(pole, {-0.8f, 0.6f, 0.0f}, 0.0f);
  ASSERT_TRUE(away.has_value());
  EXPECT_TRUE(world_render::world_box_outside_clip(camera, *away, false));
}

TEST(ShadowSweep, ReceiversReachDownToTheLowestPlacedModel) {
  zone::ZoneDefinition z = test::sample_zone(3, 2);
  // Removes the sample zone's own placements, so that the first value is the floor of an empty
  // zone.
  z.assets.clear();
  EXPECT_FLOAT_EQ(world_render::shadow_receiver_floor(z), -2.0f * z.tile_size);
  zone::ZoneAssetPlacement sunk;
  sunk.offset = {0.0f, -1.0f, 0.0f};
  sunk.scale = {1.0f, 1.5f, 1.0f};
  z.assets.push_back(sunk);
  // The result is in tiles times the tile size: the offset of -1 less twice the height scale of
  // 1.5 makes -4, lower than the -2 of the empty zone.
  EXPECT_FLOAT_EQ(world_render::shadow_receiver_floor(z), -4.0f * z.tile_size);
}

}  // namespace
}  // namespace kestrove::renderer
