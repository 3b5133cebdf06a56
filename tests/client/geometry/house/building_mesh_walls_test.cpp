// House walls: the storey table, floors, wall runs, corner posts, the wall pieces of door and
// window edges in timber and stone, the openings of upper storeys, and which mesh gets what.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "client/geometry/house/house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

constexpr Color kDoorLeaf{0.46f, 0.3f, 0.16f, 1.0f};

TEST(HouseStoreys, TableByStyleAndCount) {
  struct Case {
    BuildingStyle style;
    std::uint8_t count;
    std::vector<Storey> storeys;
  };
  const Case cases[] = {
      {BuildingStyle::WoodThatch, 1, {{0.0f, 2.6f, false}}},
      {BuildingStyle::WoodThatch, 2, {{0.0f, 2.6f, true}, {2.8f, 5.2f, false}}},
      {BuildingStyle::WoodThatch, 0, {{0.0f, 2.6f, false}}},
      {BuildingStyle::StoneTiled, 1, {{0.0f, 2.6f, true}}},
      {BuildingStyle::StoneTiled, 2, {{0.0f, 2.6f, true}, {2.6f, 5.2f, true}}},
      {BuildingStyle::StoneCastle, 2, {{0.0f, 2.6f, true}, {2.6f, 5.2f, true}}},
      {BuildingStyle::StoneCastle, 0, {{0.0f, 2.6f, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storeys(make_house(c.style, {{0, 0}}, {}, {}, c.count)), c.storeys)
        << static_cast<int>(c.style) << " x" << int{c.count};
  }
}

TEST(HouseFloors, PlanksForTimberHousesFlagstonesForStone) {
  const auto zone = grid_zone();
  const BuildingMeshes wood = building_meshes(zone, make_house(BuildingStyle::WoodThatch, rect_tiles(2, 3, 4, 4)));
  EXPECT_EQ(wood.floor.vertices.size(), 256u);
  EXPECT_EQ(wood.floor.indices.size(), 384u);
  ASSERT_EQ(wood.floor.primitives.size(), 1u);
  EXPECT_FALSE(wood.floor.primitives[0].texture);
  EXPECT_TRUE(wood.floor.textures.empty());
  for (const auto& v : wood.floor.vertices) {
    EXPECT_FLOAT_EQ(v.position[1], 0.03f);
    EXPECT_EQ(v.normal, (Point3{0, -1, 0}));
  }
  // Planks run along x, a quarter tile deep.
  EXPECT_EQ(wood.floor.vertices[0].position, (Point3{2, 0.03f, 3}));
  EXPECT_EQ(wood.floor.vertices[2].position, (Point3{3, 0.03f, 3.25f}));

  const BuildingMeshes stone = building_meshes(zone, make_house(BuildingStyle::StoneTiled, rect_tiles(2, 3, 4, 4)));
  EXPECT_EQ(stone.floor.vertices.size(), 64u);
  ASSERT_EQ(stone.floor.primitives.size(), 1u);
  EXPECT_EQ(stone.floor.primitives[0], (MeshPrimitive{0, 0, 96}));
  ASSERT_EQ(stone.floor.textures.size(), 1u);
  EXPECT_EQ(stone.floor.textures[0].name, "building:flagstone");
  for (const auto& v : stone.floor.vertices) {
    EXPECT_EQ(v.tex_coords, (Point2{v.position[0] / 2.0f, v.position[2] / 2.0f}));
  }
}

std::vector<std::pair<EdgeSide, std::size_t>> run_shape(const std::vector<std::vector<BuildingEdge>>& runs) {
  std::vector<std::pair<EdgeSide, std::size_t>> out;
  for (const auto& r : runs) out.emplace_back(r.front().side, r.size());
  return out;
}

TEST(HouseWallRuns, RectangleLShapeAndGap) {
  const auto rect = wall_runs(building::perimeter_edges(rect_tiles(0, 0, 5, 4)));
  EXPECT_EQ(run_shape(rect), (std::vector<std::pair<EdgeSide, std::size_t>>{
                                 {EdgeSide::North, 5}, {EdgeSide::East, 4}, {EdgeSide::South, 5}, {EdgeSide::West, 4}}));
  // The north run follows its direction (-x): highest tile_x first.
  std::vector<std::uint32_t> north_x;
  for (const auto& e : rect[0]) north_x.push_back(e.tile.tile_x);
  EXPECT_EQ(north_x, (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(rect[1].front().tile, (TilePosition{4, 0}));
  EXPECT_EQ(rect[3].front().tile, (TilePosition{0, 3}));

  const auto l = wall_runs(building::perimeter_edges(l_tiles()));
  EXPECT_EQ(run_shape(l), (std::vector<std::pair<EdgeSide, std::size_t>>{{EdgeSide::North, 4},
                                                                         {EdgeSide::North, 4},
                                                                         {EdgeSide::East, 4},
                                                                         {EdgeSide::East, 4},
                                                                         {EdgeSide::South, 8},
                                                                         {EdgeSide::West, 8}}));
  EXPECT_EQ(l[0].front().tile, (TilePosition{7, 3}));  // the lower block's northern wall, line 3
  EXPECT_EQ(l[1].front().tile, (TilePosition{3, 7}));

  // Two edges of one side on one line with a gap between them make two runs.
  const auto gap = wall_runs(building::perimeter_edges({{0, 0}, {2, 0}}));
  ASSERT_EQ(gap.size(), 8u);
  EXPECT_EQ(gap[0].size(), 1u);
  EXPECT_EQ(gap[0].front().tile, (TilePosition{2, 0}));  // north runs go towards -x: tile 2 first
  EXPECT_EQ(gap[1].front().tile, (TilePosition{0, 0}));
}

TEST(HouseCornerPosts, EveryWallLineEnd) {
  struct Case {
    std::vector<TilePosition> tiles;
    std::vector<Point2> posts;
  };
  const Case cases[] = {
      {rect_tiles(0, 0, 5, 4), {{0, 0}, {5, 0}, {0, 4}, {5, 4}}},
      // Five outer corners and the inner one at (4, 4).
      {l_tiles(), {{0, 0}, {8, 0}, {0, 8}, {4, 8}, {8, 4}, {4, 4}}},
  };
  for (const Case& c : cases) {
    const ZoneBuilding house = make_house(BuildingStyle::WoodThatch, c.tiles);
    const HouseLayout layout(house);
    Builder b;
    add_corner_posts(b, layout, layout.storeys[0]);
    const auto boxes = grouped_boxes(quads_of(b, std::nullopt), 6);
    ASSERT_EQ(boxes.size(), c.posts.size());
    for (const Point2& p : c.posts) {
      const bool found = std::any_of(boxes.begin(), boxes.end(), [&](const Box& box) {
        return std::abs(box.min[0] - (p[0] - 0.11f)) < kEps && std::abs(box.max[2] - (p[1] + 0.11f)) < kEps;
      });
      EXPECT_TRUE(found) << p[0] << "," << p[1];
    }
    for (const Box& box : boxes) {
      EXPECT_FLOAT_EQ(box.min[1], 0.45f);
      EXPECT_FLOAT_EQ(box.max[1], 2.62f);
      EXPECT_EQ(box.color, kTimberColor);
    }
  }
}

// Everything one edge of a storey adds.
struct EdgeParts {
  std::vector<StoredQuad> stone;
  std::vector<StoredQuad> plain;
  std::vector<QuadCorners> glass;
};
EdgeParts edge_parts(const ZoneBuilding& house, std::size_t storey, const BuildingEdge& edge) {
  const HouseLayout layout(house);
  Builder b;
  add_edge_wall(b, layout, storey, edge);
  return {quads_of(b, HouseTexture::Stone), quads_of(b, std::nullopt), b.glass};
}

bool on_face(const WallRange& r) { return std::abs(std::abs(r.lo[1]) - 0.1f) < kEps && r.hi[1] - r.lo[1] < kEps; }

TEST(HouseWallPieces, TimberDoorEdgeInTheMiddleOfAWall) {
  const BuildingEdge edge{{1, 1}, EdgeSide::North};
  const auto house = make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 3, 2), {door(1, 1, EdgeSide::North)});
  const EdgeFrame f(edge);
  const EdgeParts parts = edge_parts(house, 0, edge);

  // Plinth: stone below 0.45 on both faces of the two narrow pieces beside the door.
  ASSERT_EQ(parts.stone.size(), 4u);
  for (const auto& q : parts.stone) {
    const WallRange r = wall_range(f, q.min(), q.max());
    EXPECT_TRUE(on_face(r));
    EXPECT_FLOAT_EQ(r.lo[2], 0.0f);
    EXPECT_FLOAT_EQ(r.hi[2], 0.45f);
    EXPECT_NEAR(r.hi[0] - r.lo[0], 0.06f, kEps);
  }
  // Infill faces: the two narrow pieces above the plinth and the piece over the door.
  std::vector<std::array<float, 4>> outer_infill;
  for (const auto& q : parts.plain) {
    const WallRange r = wall_range(f, q.min(), q.max());
    if (q.color == kInfillColor && on_face(r) && r.lo[1] > 0.0f) {
      outer_infill.push_back({r.lo[0], r.hi[0], r.lo[2], r.hi[2]});
    }
    // Nothing but the frame and the open leaf inside the doorway.
    if (r.lo[0] > 0.12f + kEps && r.hi[0] < 0.88f - kEps && r.lo[2] < 2.0f - kEps) {
      EXPECT_NE(q.color, kInfillColor);
    }
  }
  std::sort(outer_infill.begin(), outer_infill.end());
  ASSERT_EQ(outer_infill.size(), 3u);
  EXPECT_NEAR(outer_infill[0][1], 0.06f, kEps);
  EXPECT_FLOAT_EQ(outer_infill[0][2], 0.45f);
  EXPECT_NEAR(outer_infill[1][0], 0.06f, kEps);
  EXPECT_FLOAT_EQ(outer_infill[1][2], 2.0f);
  EXPECT_NEAR(outer_infill[2][0], 0.94f, kEps);

  float deepest = 0.0f;
  float frame_depth = 0.0f;
  bool brace = false;
  bool rail_across_door = false;
  for (const auto& q : parts.plain) {
    const WallRange r = wall_range(f, q.min(), q.max());
    deepest = std::min(deepest, r.lo[1]);
    if (q.color == kTimberColor) frame_depth = std::max(frame_depth, r.hi[1]);
    brace = brace || (std::abs(r.lo[1] - 0.118f) < kEps && std::abs(r.hi[1] - 0.118f) < kEps);
    const bool framing = q.color != kTimberColor && q.color != kInfillColor && q.color != kDoorLeaf;
    rail_across_door = rail_across_door || (framing && r.lo[2] >= 0.45f - kEps && r.hi[2] <= 0.57f + kEps &&
                                            r.lo[0] < 0.88f - kEps && r.hi[0] > 0.12f + kEps);
  }
  EXPECT_NEAR(deepest, -0.82f, kEps);     // the open leaf
  EXPECT_NEAR(frame_depth, 0.13f, kEps);  // frame and outer posts
  EXPECT_FALSE(brace);
  EXPECT_FALSE(rail_across_door);
  EXPECT_TRUE(parts.glass.empty());
}

TEST(HouseWallPieces, StoneWindowEdge) {
  const BuildingEdge edge{{1, 1}, EdgeSide::North};
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 3, 2), {window(1, 1, EdgeSide::North)});
  const EdgeFrame f(edge);
  const EdgeParts parts = edge_parts(house, 0, edge);
  // Four slab pieces: left, right, above 1.7 and below 0.9.
  ASSERT_EQ(parts.stone.size(), 24u);
  std::vector<std::array<float, 4>> faces;
  for (const auto& q : parts.stone) {
    const WallRange r = wall_range(f, q.min(), q.max());
    if (on_face(r) && r.lo[1] > 0.0f) faces.push_back({r.lo[0], r.hi[0], r.lo[2], r.hi[2]});
  }
  std::sort(faces.begin(), faces.end());
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_NEAR(faces[0][1], 0.2f, kEps);
  EXPECT_NEAR(faces[1][3], 0.9f, kEps);   // below the sill
  EXPECT_NEAR(faces[2][2], 1.7f, kEps);   // above the head
  EXPECT_NEAR(faces[3][0], 0.8f, kEps);
  // Frame (four timber boxes 0.15 deep), the surround (two quoin courses, head, sill: six
  // bevelled blocks of 26 quads) and two glazing bars.
  ASSERT_EQ(parts.plain.size(), 4 * 6 + 6 * 26 + 2 * 6);
  const auto frame = grouped_boxes(parts.plain, 6);
  for (std::size_t i = 0; i < 4; ++i) {
    const WallRange r = wall_range(f, frame[i].min, frame[i].max);
    EXPECT_NEAR(r.lo[1], -0.15f, kEps);
    EXPECT_NEAR(r.hi[1], 0.15f, kEps);
  }
  const auto surround = grouped_boxes(parts.plain, 26, 24);
  const WallRange sill = wall_range(f, surround[5].min, surround[5].max);
  EXPECT_NEAR(sill.hi[1], 0.19f, kEps);
  EXPECT_NEAR(sill.hi[2], 0.9f, kEps);
  ASSERT_EQ(parts.glass.size(), 1u);
  const WallRange pane = wall_range(f, parts.glass[0][0], parts.glass[0][2]);
  EXPECT_NEAR(pane.lo[0], 0.26f, kEps);
  EXPECT_NEAR(pane.hi[0], 0.74f, kEps);
  EXPECT_NEAR(pane.lo[2], 0.96f, kEps);
  EXPECT_NEAR(pane.hi[2], 1.64f, kEps);
  EXPECT_NEAR(pane.lo[1], 0.0f, kEps);
}

TEST(HouseWallPieces, MasonryEdgeWithoutOpeningIsOneSlab) {
  const auto house = make_house(BuildingStyle::StoneCastle, rect_tiles(0, 0, 3, 2));
  const EdgeParts parts = edge_parts(house, 0, {{1, 1}, EdgeSide::North});
  EXPECT_EQ(parts.stone.size(), 6u);
  EXPECT_TRUE(parts.plain.empty());
  for (const auto& q : parts.stone) EXPECT_EQ(q.color, kWhite);
}

TEST(HouseWallPieces, DoorOnAShortEastWallKeepsOnlyThePieceAbove) {
  // A lone east edge spans 0.1 .. 0.9: the pieces beside a door would have negative width.
  const BuildingEdge edge{{1, 0}, EdgeSide::East};
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 2, 1), {door(1, 0, EdgeSide::East)});
  const EdgeFrame f(edge);
  const EdgeParts parts = edge_parts(house, 0, edge);
  ASSERT_EQ(parts.stone.size(), 6u);
  const WallRange r = wall_range(f, parts.stone[0].min(), parts.stone[0].max());
  EXPECT_NEAR(r.lo[0], 0.06f, kEps);
  EXPECT_NEAR(r.hi[0], 0.94f, kEps);
  EXPECT_FLOAT_EQ(r.lo[2], 2.0f);
  EXPECT_FLOAT_EQ(r.hi[2], 2.6f);
}

TEST(HouseWallPieces, TimberUpperStoreyStandsOnAGirtBeam) {
  const auto house =
      make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 3, 2), {door(1, 1, EdgeSide::North)}, {}, 2);
  for (const BuildingEdge& edge : building::perimeter_edges(house.tiles)) {
    const EdgeFrame f(edge);
    const EdgeParts parts = edge_parts(house, 1, edge);
    EXPECT_TRUE(parts.stone.empty());  // no plinth up here
    const auto girt = grouped_boxes(parts.plain, 6).front();
    const WallRange r = wall_range(f, girt.min, girt.max);
    EXPECT_FLOAT_EQ(r.lo[2], 2.6f);
    EXPECT_FLOAT_EQ(r.hi[2], 2.8f);
    EXPECT_NEAR(r.lo[1], -0.12f, kEps);
    EXPECT_NEAR(r.hi[1], 0.18f, kEps);
    EXPECT_EQ(girt.color, kTimberColor);
    // The framing starts at the storey's base.
    float lowest_framing = 10.0f;
    for (const auto& q : parts.plain) {
      if (q.color != kTimberColor && q.color != kInfillColor) lowest_framing = std::min(lowest_framing, q.min()[1]);
    }
    EXPECT_FLOAT_EQ(lowest_framing, 2.8f);
  }
}

TEST(HouseOpenings, UpperStoreysGetWindowsByOneRule) {
  // 5 x 4, two storeys; a door on the corner edge (0, 3) north.
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 5, 4), {door(0, 3, EdgeSide::North)}, {}, 2);
  const HouseLayout layout(house);
  std::vector<std::uint32_t> north_windows;
  for (std::uint32_t x = 0; x < 5; ++x) {
    const BuildingEdge e{{x, 3}, EdgeSide::North};
    EXPECT_EQ(storey_opening(house, e, 0, layout.perimeter_set),
              x == 0 ? std::optional{OpeningKind::Door} : std::nullopt);
    if (storey_opening(house, e, 1, layout.perimeter_set) == OpeningKind::Window) north_windows.push_back(x);
  }
  // Tile 2 (odd x + y, straight wall) and tile 0 (over the door), never the corner edge of tile 4.
  EXPECT_EQ(north_windows, (std::vector<std::uint32_t>{0, 2}));

  // The chimney edge keeps its wall.
  auto with_chimney = house;
  with_chimney.chimney = {{2, 3}, EdgeSide::North};
  EXPECT_FALSE(storey_opening(with_chimney, {{2, 3}, EdgeSide::North}, 1, layout.perimeter_set));
  // East wall: tile (4, 1) and (4, 2) are straight; 4 + 1 is odd.
  EXPECT_EQ(storey_opening(house, {{4, 1}, EdgeSide::East}, 1, layout.perimeter_set), OpeningKind::Window);
  EXPECT_FALSE(storey_opening(house, {{4, 2}, EdgeSide::East}, 1, layout.perimeter_set));
  EXPECT_FALSE(storey_opening(house, {{4, 1}, EdgeSide::East}, 0, layout.perimeter_set));
}

TEST(HouseMeshes, EachStoreyInItsOwnMeshes) {
  const auto zone = grid_zone();
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(1, 1, 4, 3),
                                {door(2, 1, EdgeSide::South), window(4, 2, EdgeSide::East)}, {{1, 3}, EdgeSide::West}, 2);
  const BuildingMeshes m = building_meshes(zone, house);
  ASSERT_TRUE(m.walls.bounds && m.roof.bounds && m.wall_windows.bounds && m.upper_windows.bounds);
  EXPECT_LE(m.walls.bounds->max[1], 2.6f);
  EXPECT_GE(m.roof.bounds->min[1], 2.6f);
  EXPECT_FLOAT_EQ(m.floor.bounds->max[1], 0.03f);
  // One pane on the ground storey; above, one over the door and one over the window, and the
  // straight edges of odd parity (2, 3) north and (1, 2) west.
  EXPECT_EQ(m.wall_windows.vertices.size(), 4u);
  EXPECT_EQ(m.upper_windows.vertices.size(), 16u);
  EXPECT_GE(m.upper_windows.bounds->min[1], 2.6f);
  // Stone walls carry the stone texture and the untextured furniture.
  ASSERT_EQ(m.walls.textures.size(), 1u);
  EXPECT_EQ(m.walls.textures[0].name, "building:stone");
  for (const MeshData* mesh : {&m.floor, &m.walls, &m.roof, &m.wall_windows, &m.upper_windows}) {
    for (std::uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertices.size());
  }

  // A house without windows has empty glass meshes.
  const BuildingMeshes blind =
      building_meshes(zone, make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 2), {door(0, 0, EdgeSide::South)}));
  EXPECT_TRUE(blind.wall_windows.vertices.empty());
  EXPECT_TRUE(blind.upper_windows.vertices.empty());
}

// Compares the vertices byte by byte (so -0.0 and 0.0, or two NaNs, tell apart); an empty list has no
// data pointer, which memcmp may not be given.
bool same_bytes(const MeshData& a, const MeshData& b) {
  const auto bytes = [](const MeshData& m) { return std::as_bytes(std::span(m.vertices)); };
  return a.indices == b.indices && a.primitives == b.primitives && a.textures == b.textures &&
         std::ranges::equal(bytes(a), bytes(b));
}

TEST(HouseMeshes, TwoBuildsAreByteIdentical) {
  const auto zone = grid_zone(20, 20, 1.5f, std::nullopt);
  const std::vector<ZoneBuilding> houses{
      make_house(BuildingStyle::WoodThatch, l_tiles(), {door(5, 0, EdgeSide::South), window(0, 2, EdgeSide::West)},
                 {{7, 1}, EdgeSide::East}, 2),
      make_house(BuildingStyle::StoneTiled, rect_tiles(10, 10, 4, 4), {window(11, 13, EdgeSide::North)}, {}, 2),
      make_house(BuildingStyle::StoneCastle, rect_tiles(12, 2, 4, 4), {door(13, 2, EdgeSide::South)}),
  };
  for (const ZoneBuilding& house : houses) {
    const BuildingMeshes a = building_meshes(zone, house);
    const BuildingMeshes b = building_meshes(zone, house);
    EXPECT_TRUE(same_bytes(a.floor, b.floor));
    EXPECT_TRUE(same_bytes(a.walls, b.walls));
    EXPECT_TRUE(same_bytes(a.roof, b.roof));
    EXPECT_TRUE(same_bytes(a.wall_windows, b.wall_windows));
    EXPECT_TRUE(same_bytes(a.upper_windows, b.upper_windows));
    EXPECT_FALSE(a.walls.vertices.empty());
  }
}

}  // namespace
}  // namespace kestrove::geometry::house_test
