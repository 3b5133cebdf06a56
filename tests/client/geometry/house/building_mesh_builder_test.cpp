// The house mesh builder's primitives: quads per texture key and their Newell normals, the
// conversion to world units, glass panes, edge frames, wall spans, blocks, texture coordinates.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "client/geometry/house/house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

// Checks how house parts, given as quads in grid units, turn into finished meshes. Most tests fill
// a Builder with quads, then move it into into_mesh or into_meshes together with a zone, which
// supplies the tile size and origin for world positions. Normals are settled earlier, when a quad
// is added, from the order of its corners. The wall, block and texture coordinate helpers are
// called directly and compared with worked values in grid or wall units. The quad built here is
// the common input: one tile wide, level at height y, and wound so that its normal points down.
QuadCorners unit_quad(float y = 0.0f) { return {{{0, y, 0}, {1, y, 0}, {1, y, 1}, {0, y, 1}}}; }

TEST(HouseBuilder, EmptyBuilderGivesAnEmptyMesh) {
  const MeshData mesh = Builder{}.into_mesh(grid_zone());
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
  EXPECT_TRUE(mesh.primitives.empty());
  EXPECT_TRUE(mesh.textures.empty());
  // With no vertices there is no box to report, so the bounds stay unset instead of collapsing to
  // a point at the origin.
  EXPECT_FALSE(mesh.bounds);
}

TEST(HouseBuilder, PrimitivesInKeyOrderWithTheirOwnTextures) {
  Builder only_plain;
  only_plain.quad(unit_quad(), QuadUvs{}, kWhite, std::nullopt);
  only_plain.quad(unit_quad(1), QuadUvs{}, kWhite, std::nullopt);
  const MeshData plain = std::move(only_plain).into_mesh(grid_zone());
  ASSERT_EQ(plain.primitives.size(), 1u);
  // Quads without a texture share one range: two quads of two triangles each give 12 indices,
  // starting at index 0.
  EXPECT_EQ(plain.primitives[0], (MeshPrimitive{std::nullopt, 0, 12}));

  Builder b;
  // Thatch goes in first and again last, so the expected order below can only come from the keys,
  // not from the order of insertion.
  b.quad(unit_quad(0), QuadUvs{}, kWhite, HouseTexture::Thatch);
  b.quad(unit_quad(1), QuadUvs{}, kWhite, std::nullopt);
  b.quad(unit_quad(2), QuadUvs{}, kWhite, HouseTexture::Stone);
  b.quad(unit_quad(3), QuadUvs{}, kWhite, HouseTexture::Thatch);
  const MeshData mesh = std::move(b).into_mesh(grid_zone());
  ASSERT_EQ(mesh.primitives.size(), 3u);
  EXPECT_EQ(mesh.primitives[0], (MeshPrimitive{std::nullopt, 0, 6}));
  EXPECT_EQ(mesh.primitives[1], (MeshPrimitive{0, 6, 6}));
  // The fields are texture slot, first index and index count. Thatch has slot 1 because stone
  // takes slot 0 and the untextured range takes none; it starts at 6 + 6 = 12 and its two quads
  // fill 12 indices.
  EXPECT_EQ(mesh.primitives[2], (MeshPrimitive{1, 12, 12}));
  ASSERT_EQ(mesh.textures.size(), 2u);
  EXPECT_EQ(mesh.textures[0].name, "building:stone");
  EXPECT_EQ(mesh.textures[1].name, "building:thatch");
  EXPECT_EQ(mesh.textures[1].rgba, building_textures::texture(HouseTexture::Thatch).rgba);
  // Each range indexes the quads of its key: the thatch range holds quads 0 and 3 (vertices 0..3, 12..15).
  EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 12, mesh.indices.end()),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 12, 13, 14, 12, 14, 15}));
  // Vertices stay in insertion order while indices are regrouped by key, so an index that was
  // relative to its own range would point at the wrong quad.
  for (std::uint32_t i : mesh.indices) EXPECT_LT(i, mesh.vertices.size());
}

TEST(HouseBuilder, NewellNormalFollowsTheCornerOrder) {
  struct Case {
    QuadCorners corners;
    Point3 normal;
  };
  // Reversing the corners flips the normal. A repeated corner adds an edge of length zero, which
  // contributes nothing to the Newell sum, whereas collinear or coincident corners sum to the zero
  // vector, which has no direction, so +y is expected instead.
  const Case cases[] = {
      // Counter-clockwise seen from +y.
      {{{{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}}}, {0, 1, 0}},
      // The floors' corner order points down.
      {unit_quad(0.03f), {0, -1, 0}},
      {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, {0, 0, 1}},
      // Not planar: a tilted quad still gets a unit normal.
      {{{{0, 0, 0}, {2, 0, 0}, {2, 2, 2}, {0, 2, 2}}}, {0, -std::sqrt(0.5f), std::sqrt(0.5f)}},
      // Degenerate: a triangle written as a quad keeps its normal; a line or a point falls back.
      {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}}}, {0, 0, 1}},
      {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, {0, 1, 0}},
      {{{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}}}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const Point3 n = quad_normal(c.corners);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(n[i], c.normal[i], 1e-6f);
    Builder b;
    b.quad(c.corners, QuadUvs{}, kWhite, std::nullopt);
    ASSERT_EQ(b.vertices.size(), 4u);
    // Exact equality, unlike the tolerance above: the builder has to store the very value
    // quad_normal returns, down to the last of the four vertices.
    EXPECT_EQ(b.vertices[3].normal, n);
    EXPECT_EQ(b.vertices[2].joint_weights, (std::array<float, 4>{0, 0, 0, 0}));
  }
}

TEST(HouseBuilder, WorldUnitsFromTheGridOrigin) {
  // No scene origin: the grid is centred on the world origin.
  const auto centred = grid_zone(10, 6, 2.0f, std::nullopt);
  // Ten by six tiles of size 2 span 20 by 12, so the grid's corner lies at x -10 and z -6. Height
  // is scaled too: y 1 becomes 2.
  EXPECT_EQ(grid_to_world(centred, {0, 1, 0}), (Point3{-10, 2, -6}));
  const auto moved = grid_zone(10, 6, 2.0f, std::array<float, 2>{3.0f, -4.0f});
  // A given origin is the grid's corner, not its centre: x is 3 + 1 * 2 = 5 and z is -4 + 2 * 2 =
  // 0.
  EXPECT_EQ(grid_to_world(moved, {1, 1, 2}), (Point3{5, 2, 0}));

  Builder b;
  b.quad({{{0, 1, 0}, {1, 1, 0}, {1, 2, 3}, {0, 2, 3}}}, QuadUvs{}, kWhite, std::nullopt);
  const MeshData mesh = std::move(b).into_mesh(centred);
  EXPECT_EQ(mesh.vertices[0].position, (Point3{-10, 2, -6}));
  EXPECT_EQ(mesh.bounds->min, (Point3{-10, 2, -6}));
  // The far corner (1, 2, 3) gives -10 + 2, 2 * 2 and -6 + 6, so the bounds are in world units
  // like the vertices.
  EXPECT_EQ(mesh.bounds->max, (Point3{-8, 4, 0}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two corners may come in any order on each axis: z 1 and 0 become -2 and -4 and are sorted.
  // A NaN gives way to the other corner's value, so x is 3 + 1 * 2 = 5 on both sides.
  const MeshBounds box = grid_box(moved, {nan, 0, 1}, {1, 2, 0});
  EXPECT_EQ(box.min, (Point3{5, 0, -4}));
  EXPECT_EQ(box.max, (Point3{5, 4, -2}));
}

// The mesh's bounds are those of its vertices by MeshBounds::from_vertices, NaN coordinates and
// negative zeros included: lists whose first, middle or last vertex differs.
TEST(HouseBuilder, BoundsAreThoseOfTheVertices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<QuadCorners>> cases{
      {unit_quad(), unit_quad(3)},
      {{{{-0.0f, 0, 0}, {0.0f, 0, -0.0f}, {1, -0.0f, 1}, {0, 0, 1}}}},
      {{{{nan, 0, 0}, {1, 0, 0}, {1, 5, 1}, {0, 0, 1}}}, unit_quad(-2)},
      {unit_quad(1), {{{0, nan, 0}, {1, 0, nan}, {-3, 0, 1}, {0, 0, 1}}}, unit_quad(2)},
      {unit_quad(), {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {nan, nan, nan}}}},
      {{{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}}},
      {{{{-inf, 0, 0}, {inf, 0, 0}, {1, 0, 1}, {0, 0, 1}}}},
  };
  const auto moved = grid_zone(10, 6, 2.0f, std::array<float, 2>{3.0f, -4.0f});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Builder b;
    for (const QuadCorners& q : cases[i]) b.quad(q, QuadUvs{}, kWhite, std::nullopt);
    const MeshData mesh = std::move(b).into_mesh(moved);
    // Computed from the finished vertices, so both sides start from the same world positions and a
    // difference can only come from how the bounds were gathered.
    const auto expected = MeshBounds::from_vertices(mesh.vertices);
    // Even a mesh whose coordinates are all NaN must have bounds; they are missing only when there
    // are no vertices. Stopping here also protects the dereferences below.
    ASSERT_TRUE(mesh.bounds) << i;
    for (std::size_t a = 0; a < 3; ++a) {
      // Bit for bit: NaN for NaN, the sign of a zero.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(mesh.bounds->min[a]), std::bit_cast<std::uint32_t>(expected->min[a]))
          << "case " << i << " axis " << a;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(mesh.bounds->max[a]), std::bit_cast<std::uint32_t>(expected->max[a]))
          << "case " << i << " axis " << a;
    }
  }
}

TEST(HouseBuilder, GlassPanesBecomeTheirOwnMesh) {
  Builder b;
  b.quad(unit_quad(), QuadUvs{}, kTimberColor, std::nullopt);
  // Panes go straight into the glass list as bare corners, without colour or texture coordinates;
  // those are filled in when the meshes are made.
  for (int i = 0; i < 3; ++i) b.glass.push_back(unit_quad(static_cast<float>(i)));
  auto [opaque, glass] = std::move(b).into_meshes(grid_zone());
  EXPECT_EQ(opaque.vertices.size(), 4u);
  ASSERT_EQ(glass.vertices.size(), 12u);
  for (const auto& v : glass.vertices) {
    EXPECT_EQ(v.color, kGlassColor);
    EXPECT_EQ(v.tex_coords, (Point2{0, 0}));
  }
  ASSERT_EQ(glass.primitives.size(), 1u);
  // Three panes of 6 indices share one untextured range of 18, counted from 0 because the glass
  // mesh has its own vertices and indices.
  EXPECT_EQ(glass.primitives[0], (MeshPrimitive{std::nullopt, 0, 18}));
  // into_mesh alone drops the panes.
  Builder c;
  c.glass.push_back(unit_quad());
  EXPECT_TRUE(std::move(c).into_mesh(grid_zone()).vertices.empty());
}

TEST(HouseBuilder, EdgeFramesWalkEachTileCounterClockwise) {
  struct Case {
    EdgeSide side;
    Point2 start, direction, normal;
  };
  // Tile (3, 7) covers x 3 to 4 and z 7 to 8, and north is the +z side. Each edge ends where
  // another starts: south runs from (3, 7) to (4, 7), east goes on to (4, 8), north to (3, 8) and
  // west back to (3, 7). The normals point out of the tile.
  const Case cases[] = {
      {EdgeSide::North, {4, 8}, {-1, 0}, {0, 1}},
      {EdgeSide::East, {4, 7}, {0, 1}, {1, 0}},
      {EdgeSide::South, {3, 7}, {1, 0}, {0, -1}},
      {EdgeSide::West, {3, 8}, {0, -1}, {-1, 0}},
  };
  for (const Case& c : cases) {
    const EdgeFrame f(BuildingEdge{{3, 7}, c.side});
    EXPECT_EQ(f.start, c.start);
    EXPECT_EQ(f.direction, c.direction);
    EXPECT_EQ(f.normal, c.normal);
    // A face point is (distance along the edge, height), and the last argument pushes it out along
    // the normal. For the north edge, (1, 0) at 0.1 lands at x 4 - 1 = 3, y 0, z 8 + 0.1.
    const auto q = f.face({{{0, 0}, {1, 0}, {1, 2}, {0.5f, 1}}}, 0.1f);
    EXPECT_EQ(q[1], (Point3{c.start[0] + c.direction[0] + 0.1f * c.normal[0], 0,
                            c.start[1] + c.direction[1] + 0.1f * c.normal[1]}));
    EXPECT_EQ(q[2][1], 2.0f);
  }
}

TEST(HouseBuilder, WallSpanAtCornersAndAlongWalls) {
  // A 3 x 2 house at (1, 1): every span, by its neighbours along the wall.
  const auto tiles = rect_tiles(1, 1, 3, 2);
  const auto perimeter = building::perimeter_edges(tiles);
  const PerimeterSet set(perimeter.begin(), perimeter.end());
  struct Case {
    BuildingEdge edge;
    std::pair<float, float> span;
  };
  // North and south walls reach 0.1 past an outer corner and east and west walls stop 0.1 before
  // it, so the two do not overlap there. Spans run in the edge's own direction, which is why the
  // north-east corner changes the start of a north edge but the end of an east edge.
  const Case cases[] = {
      {{{2, 2}, EdgeSide::North}, {0.0f, 1.0f}},   // middle of the north wall
      {{{3, 2}, EdgeSide::North}, {-0.1f, 1.0f}},  // its start is the north-east corner
      {{{1, 2}, EdgeSide::North}, {0.0f, 1.1f}},
      {{{3, 1}, EdgeSide::East}, {0.1f, 1.0f}},  // east walls stop short of the corners
      {{{3, 2}, EdgeSide::East}, {0.0f, 0.9f}},
      {{{1, 1}, EdgeSide::South}, {-0.1f, 1.0f}},
      {{{1, 1}, EdgeSide::West}, {0.0f, 0.9f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wall_span(c.edge, set), c.span) << c.edge.tile.tile_x << "," << c.edge.tile.tile_y;
  }
  // Lone edges, also on the grid's first row and column, where a neighbour below 0 clamps to the
  // edge's own tile.
  const auto lone = building::perimeter_edges({{0, 0}});
  const PerimeterSet lone_set(lone.begin(), lone.end());
  // Both ends of a lone tile's edges are corners, so both ends shift: a north or south span grows
  // to 1.2, an east span shrinks to 0.8.
  EXPECT_EQ(wall_span({{0, 0}, EdgeSide::North}, lone_set), (std::pair{-0.1f, 1.1f}));
  EXPECT_EQ(wall_span({{0, 0}, EdgeSide::East}, lone_set), (std::pair{0.1f, 0.9f}));
  EXPECT_EQ(wall_span({{0, 0}, EdgeSide::South}, lone_set), (std::pair{-0.1f, 1.1f}));
}

TEST(HouseBuilder, BlockLengthsCoverTheSpan) {
  // Blocks of 0.55 to 0.9: a unit span is one block when the first is longer than 0.725.
  for (std::uint32_t k = 0; k < 40; ++k) {
    const std::array<std::uint32_t, 2> key{k, 30};
    const auto blocks = block_lengths(0.0f, 1.0f, key);
    const std::array<std::uint32_t, 3> first_key{k, 30, 0};
    // Repeats the length rule for block 0, whose index is appended to the caller's key, to predict
    // the number of blocks.
    const float first = 0.55f + 0.34999996f * building_textures::hash(first_key);
    // A first block of 0.8 would leave 0.2, less than half the shortest block (0.275), so it takes
    // the rest and becomes 1.0 long. One of 0.6 leaves 0.4, enough for a second block.
    ASSERT_EQ(blocks.size(), first > 0.725f ? 1u : 2u) << k;
    EXPECT_EQ(blocks.back().second, 1.0f);
  }
  const std::array<std::uint32_t, 1> key{7};
  // A sliver of a span, or one whose end lies before its start, gives no blocks at all.
  EXPECT_TRUE(block_lengths(0.0f, 0.001f, key).empty());
  EXPECT_TRUE(block_lengths(2.0f, 1.0f, key).empty());
  // The end 0.3 makes a span of 0.46, shorter than the shortest regular block, yet it still has to
  // be covered exactly.
  for (const float end : {0.3f, 2.0f, 7.3f}) {
    const auto blocks = block_lengths(-0.16f, end, key);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().first, -0.16f);
    EXPECT_EQ(blocks.back().second, end);
    // The last block is left out of the length check, since it may be cut short or stretched to
    // meet the end. The others must join without a gap, hence the exact comparison.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].second, blocks[i + 1].first);
      const float length = blocks[i].second - blocks[i].first;
      EXPECT_GE(length, 0.55f - 1e-6f);
      EXPECT_LE(length, 0.9f + 1e-6f);
    }
  }
}

TEST(HouseBuilder, StoneTextureCoordinatesFollowGridSpace) {
  const QuadCorners floor{{{2, 0.03f, 3}, {3, 0.03f, 3}, {3, 0.03f, 4}, {2, 0.03f, 4}}};
  // On a level face the coordinates are x and z divided by the size of one repeat, here 2 for
  // flagstone: (2, 3) becomes (1, 1.5).
  EXPECT_EQ(stone_uvs(floor, quad_normal(floor), HouseTexture::Flagstone),
            (QuadUvs{{{1, 1.5f}, {1.5f, 1.5f}, {1.5f, 2}, {1, 2}}}));
  const QuadCorners north{{{5, 0, 2}, {0, 0, 2}, {0, 2.5f, 2}, {5, 2.5f, 2}}};
  // On a face across z, u follows x and v falls as height grows. Stone repeats every 2.5 units, so
  // (5, 2.5) becomes (2, -1).
  EXPECT_EQ(stone_uvs(north, quad_normal(north), HouseTexture::Stone),
            (QuadUvs{{{2, 0}, {0, 0}, {0, -1}, {2, -1}}}));
  const QuadCorners east{{{1, 0, 0}, {1, 0, 2.5f}, {1, 1.25f, 2.5f}, {1, 1.25f, 0}}};
  EXPECT_EQ(stone_uvs(east, quad_normal(east), HouseTexture::Stone), (QuadUvs{{{0, 0}, {1, 0}, {1, -0.5f}, {0, -0.5f}}}));
  // A 45-degree face ties between horizontal and vertical and counts as horizontal.
  EXPECT_EQ(stone_uvs(east, {0.5f, 0.5f, 0.0f}, HouseTexture::Thatch)[2], (Point2{1, 2.5f}));
}

TEST(HouseBuilder, BoxNormalsPointIntoTheBox) {
  Builder b;
  add_box(b, {0, 0, 0}, {1, 2, 3}, kTimberColor);
  const auto quads = quads_of(b, std::nullopt);
  ASSERT_EQ(quads.size(), 6u);
  for (const auto& q : quads) {
    Point3 centre{};
    for (const auto& p : q.corners) {
      for (std::size_t i = 0; i < 3; ++i) centre[i] += p[i] / 4.0f;
    }
    const Point3 towards{0.5f - centre[0], 1.0f - centre[1], 1.5f - centre[2]};
    // A positive dot product means the normal leans towards the box's centre. The face at y 2 has
    // its centre 1 above the middle, so its normal must point down.
    EXPECT_GT(q.normal[0] * towards[0] + q.normal[1] * towards[1] + q.normal[2] * towards[2], 0.0f);
    EXPECT_EQ(q.color, kTimberColor);
  }
}

}  // namespace
}  // namespace kestrove::geometry::house_test
