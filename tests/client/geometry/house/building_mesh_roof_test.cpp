// Roofs and chimneys: roof blocks and their open ends, thatch and slate roofs by their figures,
// gable ends in timber and stone, the castle's flat roof and parapet, the chimney's height and
// courses, and what lands in which mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "client/geometry/house/house_fixtures.hpp"
#include "client/geometry/house/house_roof_checks.hpp"

namespace kestrove::geometry::house_test {
namespace {

using building::TileRect;


// Tiles x 0..3 in rows 0 and 1, x 0..1 in rows 2 and 3.
std::vector<TilePosition> small_l() {
  auto tiles = rect_tiles(0, 0, 4, 2);
  const auto top = rect_tiles(0, 2, 2, 2);
  tiles.insert(tiles.end(), top.begin(), top.end());
  std::sort(tiles.begin(), tiles.end());
  return tiles;
}

TEST(HouseRoofBlocks, AxisOpenEndsAndHeights) {
  const auto thatch = *roof_params(BuildingStyle::WoodThatch, 2.6f);
  const auto slate = *roof_params(BuildingStyle::StoneTiled, 2.6f);
  EXPECT_FALSE(roof_params(BuildingStyle::StoneCastle, 2.6f));

  const auto lone = gables(rect_tiles(0, 0, 2, 3), std::vector<TileRect>{{0, 0, 2, 3}}, thatch);
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].axis, 0);
  EXPECT_EQ(lone[0].along, (Point2{0, 3}));
  EXPECT_EQ(lone[0].across, (Point2{0, 2}));
  EXPECT_FLOAT_EQ(lone[0].eave_y, 2.37f);
  EXPECT_FLOAT_EQ(lone[0].ridge_y, 3.72f);
  EXPECT_FALSE(lone[0].open_start || lone[0].open_end);

  const auto square = gables(rect_tiles(3, 3, 2, 2), std::vector<TileRect>{{3, 3, 2, 2}}, slate);
  EXPECT_EQ(square[0].axis, 1);
  EXPECT_FLOAT_EQ(square[0].eave_y, 2.4225f);
  EXPECT_FLOAT_EQ(square[0].ridge_y, 3.57f);

  const std::vector<TileRect> l_rects{{0, 0, 4, 2}, {0, 2, 2, 2}};
  const auto l = gables(small_l(), l_rects, thatch);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].axis, 1);  // its north row is only half covered: not joined
  EXPECT_FALSE(l[0].open_start || l[0].open_end);
  EXPECT_EQ(l[1].axis, 0);
  EXPECT_TRUE(l[1].open_start);  // runs on into the first block, whose smaller side 2 fits its width 2
  EXPECT_FALSE(l[1].open_end);
  EXPECT_EQ(l[1].origin, (std::array<std::uint32_t, 2>{0, 2}));

  // A wider block next to a narrow neighbour keeps both ends closed: the neighbour's smaller
  // side (2) is less than the block's width across the ridge (3).
  auto t_tiles = rect_tiles(0, 0, 2, 2);
  const auto wide = rect_tiles(2, 0, 4, 3);
  t_tiles.insert(t_tiles.end(), wide.begin(), wide.end());
  const auto t = gables(t_tiles, std::vector<TileRect>{{2, 0, 4, 3}, {0, 0, 2, 2}}, thatch);
  EXPECT_FALSE(t[0].open_start || t[0].open_end);

  // Column 0 and row 0 are never joined on their west and south sides.
  const auto corner = gables(rect_tiles(0, 0, 1, 3), std::vector<TileRect>{{0, 0, 1, 3}}, thatch);
  EXPECT_FALSE(corner[0].open_start);
  EXPECT_TRUE(gables({}, {}, thatch).empty());
}

struct RoofParts {
  std::vector<StoredQuad> plain;
  std::vector<StoredQuad> thatch;
  std::vector<StoredQuad> stone;
  std::vector<StoredQuad> flagstone;
  std::vector<Gable> blocks;
};
RoofParts roof_of(const ZoneBuilding& house) {
  const HouseLayout layout(house);
  Builder b;
  RoofParts parts;
  parts.blocks = add_roof(b, layout);
  parts.plain = quads_of(b, std::nullopt);
  parts.thatch = quads_of(b, HouseTexture::Thatch);
  parts.stone = quads_of(b, HouseTexture::Stone);
  parts.flagstone = quads_of(b, HouseTexture::Flagstone);
  return parts;
}

bool is_row_end(const StoredQuad& q) { return q.uvs[0] == Point2{0.1f, 0.03f} && q.uvs[2] == Point2{0.4f, 0.97f}; }

MeshBounds bounds_of(const std::vector<StoredQuad>& quads) {
  MeshBounds b{quads.front().min(), quads.front().max()};
  for (const auto& q : quads) {
    for (std::size_t i = 0; i < 3; ++i) {
      b.min[i] = std::min(b.min[i], q.min()[i]);
      b.max[i] = std::max(b.max[i], q.max()[i]);
    }
  }
  return b;
}

void expect_box(const MeshBounds& b, Point3 min, Point3 max) {
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.min[i], min[i], kEps) << "min " << i;
    EXPECT_NEAR(b.max[i], max[i], kEps) << "max " << i;
  }
}

std::vector<StoredQuad> with_color(const std::vector<StoredQuad>& quads, const Color& c) {
  std::vector<StoredQuad> out;
  for (const auto& q : quads) {
    if (q.color == c) out.push_back(q);
  }
  return out;
}

TEST(HouseRoofs, ThatchedTwoByThree) {
  const RoofParts r = roof_of(make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 3)));
  // Slab tops from the eaves (x -0.35 and 2.35) to the ridge at x 1, over z -0.3 .. 3.3.
  const auto tops = with_color(r.plain, {0.52f, 0.45f, 0.27f, 1.0f});
  ASSERT_EQ(tops.size(), 2u);
  expect_box(bounds_of(tops), {-0.35f, 2.37f, -0.3f}, {2.35f, 3.72f, 3.3f});
  // Five rows a slope, each closed at both ends.
  const auto ends = std::count_if(r.thatch.begin(), r.thatch.end(), is_row_end);
  EXPECT_EQ(ends, 20);
  EXPECT_GT(r.thatch.size(), 500u);
  for (const auto& q : r.thatch) {
    EXPECT_GE(q.color[0], 0.92f - kEps);
    EXPECT_LE(q.color[0], 1.0f);
  }
  // The ridge beam is the only geometry above 3.66.
  std::vector<StoredQuad> ridge;
  for (const auto& q : r.plain) {
    if (q.min()[1] >= 3.66f - kEps) ridge.push_back(q);
  }
  ASSERT_EQ(ridge.size(), 6u);
  expect_box(bounds_of(ridge), {0.87f, 3.66f, -0.42f}, {1.13f, 3.96f, 3.42f});
  EXPECT_TRUE(r.stone.empty());  // timber gables
}

TEST(HouseRoofs, SlatedTwoByThree) {
  const RoofParts r = roof_of(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 2, 3)));
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_FLOAT_EQ(r.blocks[0].eave_y, 2.4225f);
  EXPECT_FLOAT_EQ(r.blocks[0].ridge_y, 3.57f);
  const Color roof{0.08f, 0.09f, 0.12f, 1.0f};
  const Color trim{0.36f, 0.25f, 0.15f, 1.0f};
  std::vector<StoredQuad> slates;
  for (const auto& q : r.plain) {
    if (q.color != roof && q.color != trim && q.color != kTimberColor) slates.push_back(q);
  }
  ASSERT_FALSE(slates.empty());
  // Six rows a slope: six row tops (the same on both slopes).
  std::set<long> row_tops;
  for (std::size_t i = 0; i < slates.size(); i += 2) row_tops.insert(std::lround(slates[i].max()[1] * 1000.0f));
  EXPECT_EQ(row_tops.size(), 6u);
  EXPECT_NEAR(bounds_of(slates).min[2], -0.2925f, kEps);
  EXPECT_TRUE(r.thatch.empty());
  std::vector<StoredQuad> ridge;
  for (const auto& q : r.plain) {
    if (q.min()[1] >= 3.51f - kEps && q.color == kTimberColor) ridge.push_back(q);
  }
  ASSERT_EQ(ridge.size(), 6u);
  expect_box(bounds_of(ridge), {0.89f, 3.51f, -0.42f}, {1.11f, 3.75f, 3.42f});
  // Stone gable triangles at both ends, apex 3.55; their relief stones follow.
  std::size_t triangles = 0;
  for (const auto& q : r.stone) {
    if (q.corners[2] == q.corners[3]) {
      ++triangles;
      EXPECT_NEAR(q.corners[2][1], 3.55f, kEps);
    }
  }
  EXPECT_EQ(triangles, 4u);
  EXPECT_GT(r.stone.size(), 4u);
}

TEST(HouseRoofs, OpenEndsHaveNoEndPieces) {
  const auto house = make_house(BuildingStyle::WoodThatch, small_l());
  const HouseLayout layout(house);
  ASSERT_EQ(layout.roof_rects, (std::vector<TileRect>{{0, 0, 4, 2}, {0, 2, 2, 2}}));
  const RoofParts r = roof_of(house);
  // Block 0: both ends closed (2 x 2 x 5 row ends); block 1 only at its north end (z 4.3).
  std::size_t block1_ends = 0;
  for (const auto& q : r.thatch) {
    if (!is_row_end(q)) continue;
    if (std::abs(q.min()[2] - q.max()[2]) < kEps && q.min()[2] > 2.0f) {
      ++block1_ends;
      EXPECT_NEAR(q.min()[2], 4.3f, kEps);
    }
  }
  EXPECT_EQ(std::count_if(r.thatch.begin(), r.thatch.end(), is_row_end), 30);
  EXPECT_EQ(block1_ends, 10u);
  // The second block has no gable wall on its open south end (wall line z 2), only at z 4.
  std::size_t north_gable = 0;
  for (const auto& q : with_color(r.plain, kInfillColor)) {
    EXPECT_FALSE(q.min()[2] > 1.8f && q.max()[2] < 2.2f);
    north_gable += q.min()[2] > 3.8f ? 1 : 0;
  }
  EXPECT_EQ(north_gable, 2u);
  // Nor a barge board at its open end (z 1 +- 0.03).
  for (const auto& q : with_color(r.plain, kTimberColor)) {
    EXPECT_FALSE(q.min()[2] > 0.96f && q.max()[2] < 1.04f && q.max()[0] - q.min()[0] > 0.5f);
  }
}

TEST(HouseRoofs, AWingStopsAtTheGableOfTheBlockItRunsInto) {
  // The four small L shapes (a 4 x 2 block and a 2 x 2 wing at one end of it, flush with the
  // block's gable end) and a wing in the middle of a long side, in slate and in thatch: the wing's
  // roof runs on into the main block, but nothing of it comes out in front of the main block's
  // gable.
  const auto l_shape = [](std::vector<TilePosition> main, std::vector<TilePosition> wing) {
    main.insert(main.end(), wing.begin(), wing.end());
    std::sort(main.begin(), main.end());
    return main;
  };
  const std::vector<std::vector<TilePosition>> shapes{
      l_shape(rect_tiles(0, 0, 4, 2), rect_tiles(0, 2, 2, 2)), l_shape(rect_tiles(0, 0, 4, 2), rect_tiles(2, 2, 2, 2)),
      l_shape(rect_tiles(0, 2, 4, 2), rect_tiles(0, 0, 2, 2)), l_shape(rect_tiles(0, 2, 4, 2), rect_tiles(2, 0, 2, 2)),
      l_shape(rect_tiles(0, 0, 6, 2), rect_tiles(2, 2, 2, 2))};
  for (const auto style : {BuildingStyle::StoneTiled, BuildingStyle::WoodThatch}) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto house = make_house(style, shapes[i]);
      EXPECT_EQ(roof_through_gables(house), 0u) << "shape " << i << " style " << static_cast<int>(style);
    }
  }
  // The main block keeps its roof; only the wing's lowest strip below the gable face starts at the
  // wing's wall line (z 2) instead of the main block's ridge line (z 1).
  const auto house = make_house(BuildingStyle::StoneTiled, shapes[0]);
  const HouseLayout layout(house);
  const auto blocks = gables(house.tiles, layout.roof_rects, *roof_params(house.style, layout.wall_top));
  ASSERT_EQ(blocks.size(), 2u);
  Builder wing;
  add_roof_block(wing, layout, blocks, 1);
  const auto tops = with_color(quads_of(wing, std::nullopt), {0.08f, 0.09f, 0.12f, 1.0f});
  ASSERT_EQ(tops.size(), 3u);  // two strips on the cut side, one on the other
  float west_from = 1e9f;
  for (const auto& q : tops) {
    if (q.min()[0] < -0.1f - kEps) west_from = std::min(west_from, q.min()[2]);
    if (q.max()[0] > 2.0f) {
      EXPECT_NEAR(q.min()[2], 1.0f, kEps);  // the east slope runs to the ridge
    }
  }
  EXPECT_NEAR(west_from, 2.0f, kEps);
}

TEST(HouseRoofs, TimberGableOfATwoWideHouse) {
  const auto blocks = gables(rect_tiles(0, 0, 2, 3), std::vector<TileRect>{{0, 0, 2, 3}},
                             *roof_params(BuildingStyle::WoodThatch, 2.6f));
  Builder b;
  add_roof_timbers(b, blocks[0], false, 2.6f);
  const auto quads = quads_of(b, std::nullopt);
  ASSERT_EQ(quads.size(), 2 + 6 * 6 + 2u);
  EXPECT_EQ(quads[0].color, kInfillColor);
  EXPECT_NEAR(quads[0].corners[0][2], -0.1f, kEps);  // outside the south wall line
  EXPECT_NEAR(quads[1].corners[0][2], 0.1f, kEps);
  const auto boxes = grouped_boxes(quads, 6, 2);
  ASSERT_GE(boxes.size(), 6u);
  struct Expect {
    float x0, x1, y0, y1;
  };
  const Expect expected[] = {{0.0f, 2.0f, 2.6f, 2.72f}, {0.94f, 1.06f, 2.72f, 3.6f}, {0.5591f, 1.4409f, 3.095f, 3.215f}};
  for (std::size_t face = 0; face < 2; ++face) {
    for (std::size_t i = 0; i < 3; ++i) {
      const Box& box = boxes[face * 3 + i];
      EXPECT_NEAR(box.min[0], expected[i].x0, kEps) << face << i;
      EXPECT_NEAR(box.max[0], expected[i].x1, kEps) << face << i;
      EXPECT_NEAR(box.min[1], expected[i].y0, kEps) << face << i;
      EXPECT_NEAR(box.max[1], expected[i].y1, kEps) << face << i;
      EXPECT_NEAR(box.max[2] - box.min[2], 0.03f, kEps);
      EXPECT_NEAR(std::min(std::abs(box.min[2]), std::abs(box.max[2])), 0.1f, kEps);
    }
  }
  const StoredQuad& left = quads[38];
  EXPECT_NEAR(left.corners[0][0], 0.34f, kEps);
  EXPECT_NEAR(left.corners[1][0], 0.46f, kEps);
  EXPECT_NEAR(left.corners[1][1], 2.72f, kEps);
  EXPECT_NEAR(left.corners[2][0], 0.94f, kEps);
  EXPECT_NEAR(left.corners[3][0], 0.82f, kEps);
  EXPECT_NEAR(left.corners[3][1], 3.095f, kEps);
  EXPECT_NEAR(left.corners[0][2], -0.118f, kEps);
}

TEST(HouseRoofs, StoneGableStonesLieWhollyInTheTriangle) {
  const auto blocks = gables(rect_tiles(0, 0, 3, 4), std::vector<TileRect>{{0, 0, 3, 4}},
                             *roof_params(BuildingStyle::StoneTiled, 2.6f));
  const Gable& g = blocks[0];
  ASSERT_EQ(g.axis, 0);
  for (const bool far_end : {false, true}) {
    Builder b;
    add_stone_gable(b, g, far_end, 2.6f);
    const auto stones = quads_of(b, HouseTexture::Stone);
    ASSERT_GE(stones.size(), 5 * 4u);
    const float apex = g.ridge_y - 0.02f;
    const float H = apex - 2.6f;
    for (const auto& q : stones) {
      for (const auto& p : q.corners) {
        ASSERT_GE(p[1], 2.6f - kEps);
        ASSERT_LE(p[1], apex + kEps);
        ASSERT_LE(std::abs(p[0] - 1.5f), 1.5f * std::clamp((apex - p[1]) / H, 0.0f, 1.0f) + kEps);
        // In front of the gable's outer face.
        ASSERT_GT(far_end ? p[2] - 4.0f : -p[2], 0.1f);
      }
    }
  }
}

TEST(HouseRoofs, CastleFlatRoofAndParapet) {
  const RoofParts r = roof_of(make_house(BuildingStyle::StoneCastle, {{0, 0}}));
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_TRUE(r.thatch.empty());
  ASSERT_EQ(r.flagstone.size(), 1u);
  for (const auto& p : r.flagstone[0].corners) EXPECT_FLOAT_EQ(p[1], 2.57f);
  // A lone tile: every edge has wall blocks, a coping and a merlon.
  const auto blocks = grouped_boxes(r.plain, kQuadsPerBlock);
  bool coping = false;
  for (const Box& b : blocks) {
    if (std::abs(b.min[1] - 3.1f) < kEps && std::abs(b.min[2] - 0.85f) < kEps) {
      coping = true;
      EXPECT_NEAR(b.min[0], -0.15f, kEps);
      EXPECT_NEAR(b.max[0], 1.15f, kEps);
      EXPECT_NEAR(b.max[1], 3.2f, kEps);
      EXPECT_NEAR(b.max[2], 1.15f, kEps);
    }
    EXPECT_LE(b.max[1], 2.6f + 1.15f + kEps);
  }
  EXPECT_TRUE(coping);

  const auto zone = grid_zone();
  const BuildingMeshes m = building_meshes(
      zone, make_house(BuildingStyle::StoneCastle, rect_tiles(1, 1, 3, 3), {door(2, 1, EdgeSide::South)},
                       {{1, 2}, EdgeSide::West}));
  for (const MeshData* mesh : {&m.walls, &m.roof}) {
    for (const auto& t : mesh->textures) EXPECT_NE(t.name, "building:thatch");
    for (const auto& v : mesh->vertices) {
      EXPECT_LE(v.color[0], 1.0f);  // no fire glow
      EXPECT_NE(v.color, (Color{0.04f, 0.035f, 0.03f, 1.0f}));  // no soot
    }
  }
}

struct ChimneyCase {
  const char* name;
  BuildingStyle style;
  std::vector<TilePosition> tiles;
  BuildingEdge chimney;
  std::uint8_t storeys;
  float roof;
  std::size_t upper_courses;
};

TEST(HouseChimney, HeightAndCourses) {
  const ChimneyCase cases[] = {
      {"thatch west", BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 3), {{0, 0}, EdgeSide::West}, 1, 3.02f, 3},
      {"thatch two storeys", BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 3), {{1, 2}, EdgeSide::North}, 2, 6.195f, 12},
      {"slate L", BuildingStyle::StoneTiled, small_l(), {{3, 0}, EdgeSide::East}, 1, 3.46375f, 4},
  };
  for (const ChimneyCase& c : cases) {
    const auto house = make_house(c.style, c.tiles, {}, c.chimney, c.storeys);
    const HouseLayout layout(house);
    const auto blocks = gables(house.tiles, layout.roof_rects, *roof_params(c.style, layout.wall_top));
    EXPECT_NEAR(chimney_roof_height(house, blocks, layout.wall_top), c.roof, kEps) << c.name;
    Builder ground;
    Builder upper;
    add_chimney(ground, upper, house, blocks, layout.wall_top);
    const float top = c.roof + 0.6f;
    // Ground storey: seven courses of 2.6 / 7, then the hearth back and the glow.
    const auto low = quads_of(ground, std::nullopt);
    ASSERT_EQ(low.size(), 7 * kQuadsPerBlock + 2) << c.name;
    const auto low_blocks = grouped_boxes(low, kQuadsPerBlock);
    EXPECT_NEAR(low_blocks[0].max[1], 2.6f / 7.0f, kEps);
    EXPECT_NEAR(low_blocks[6].max[1], 2.6f, kEps);
    const auto high = quads_of(upper, std::nullopt);
    ASSERT_EQ(high.size(), (c.upper_courses + 1) * kQuadsPerBlock + 1) << c.name;
    const auto high_blocks = grouped_boxes(high, kQuadsPerBlock);
    EXPECT_NEAR(high_blocks[0].min[1], 2.6f, kEps);
    EXPECT_NEAR(high_blocks[c.upper_courses - 1].max[1], top, 2e-4f) << c.name;
    const Box& cap = high_blocks[c.upper_courses];
    EXPECT_NEAR(cap.min[1], top, kEps);
    EXPECT_NEAR(cap.max[1], top + 0.1f, kEps);
    EXPECT_NEAR(high.back().corners[0][1], top + 0.101f, 2e-4f);
    EXPECT_EQ(low.back().color, (Color{1.6f, 0.55f, 0.12f, 1.0f}));
  }
}

TEST(HouseChimney, OnAGableEndTheRoofEndsInsideTheStack) {
  struct Case {
    const char* name;
    BuildingStyle style;
    std::vector<TilePosition> tiles;
    BuildingEdge chimney;
    std::uint8_t storeys;
    float overhang;  // of the roof at the chimney's end, outside the wall line
  };
  const Case cases[] = {
      // Beside the ridge of a square house (the thatch ridge beam just touches the stack), on the
      // ridge of a house five wide, at the corner of a gable, and on a side wall.
      {"slate beside the ridge", BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {{0, 1}, EdgeSide::West}, 1, 0.19f},
      {"thatch beside the ridge", BuildingStyle::WoodThatch, rect_tiles(0, 0, 4, 4), {{0, 1}, EdgeSide::West}, 1, 0.19f},
      {"slate on the ridge", BuildingStyle::StoneTiled, rect_tiles(0, 0, 5, 6), {{2, 0}, EdgeSide::South}, 1, 0.19f},
      {"thatch on the ridge", BuildingStyle::WoodThatch, rect_tiles(0, 0, 5, 6), {{2, 5}, EdgeSide::North}, 2, 0.19f},
      {"slate at the corner", BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {{3, 0}, EdgeSide::East}, 1, 0.19f},
      {"slate on a side wall", BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {{1, 3}, EdgeSide::North}, 1, 0.3f},
  };
  for (const Case& c : cases) {
    const auto house = make_house(c.style, c.tiles, {}, c.chimney, c.storeys);
    EXPECT_EQ(timber_at_chimney(house), 0u) << c.name;
    // The roof's top at the chimney's end of the block, measured from the wall line outwards.
    const RoofParts r = roof_of(house);
    ASSERT_EQ(r.blocks.size(), 1u);
    const Gable& g = r.blocks[0];
    const auto tops = with_color(r.plain, c.style == BuildingStyle::WoodThatch ? Color{0.52f, 0.45f, 0.27f, 1.0f}
                                                                              : Color{0.08f, 0.09f, 0.12f, 1.0f});
    const MeshBounds b = bounds_of(tops);
    const std::size_t along = g.axis == 1 ? 0 : 2;
    const EdgeFrame f(c.chimney);
    const bool far_end = f.normal[along == 0 ? 0 : 1] > 0.0f;
    const float end = far_end ? b.max[along] - g.along[1] : g.along[0] - b.min[along];
    const float other = far_end ? g.along[0] - b.min[along] : b.max[along] - g.along[1];
    EXPECT_NEAR(end, c.overhang, kEps) << c.name;
    EXPECT_NEAR(other, 0.3f, kEps) << c.name;
  }
  // The ridge beam ends 0.14 outside the wall line there, inside the stack (0.25 out) when the
  // stack stands on the ridge and inside the roof's end when it stands beside the ridge; at the
  // other end it stands out 0.12 past the roof.
  const auto ridge_of = [](const ZoneBuilding& house) {
    const RoofParts r = roof_of(house);
    std::vector<StoredQuad> ridge;
    for (const auto& q : with_color(r.plain, kTimberColor)) {
      if (q.min()[1] >= r.blocks[0].ridge_y - 0.06f - kEps) ridge.push_back(q);
    }
    EXPECT_EQ(ridge.size(), 6u);
    return bounds_of(ridge);
  };
  expect_box(ridge_of(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 5, 6), {}, {{2, 0}, EdgeSide::South})),
             {2.39f, 4.785f, -0.14f}, {2.61f, 5.025f, 6.42f});
  expect_box(ridge_of(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {}, {{0, 1}, EdgeSide::West})),
             {-0.14f, 4.36f, 1.89f}, {4.42f, 4.6f, 2.11f});
}

TEST(HouseChimney, StackCapFlueAndHearthOnTheWestWall) {
  const auto house = make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 3), {}, {{0, 0}, EdgeSide::West});
  const HouseLayout layout(house);
  const auto blocks = gables(house.tiles, layout.roof_rects, *roof_params(house.style, layout.wall_top));
  Builder ground;
  Builder upper;
  add_chimney(ground, upper, house, blocks, layout.wall_top);
  const auto low = quads_of(ground, std::nullopt);
  const auto stack = grouped_boxes(low, kQuadsPerBlock);
  expect_box({stack[0].min, stack[0].max}, {-0.25f, 0.0f, 0.125f}, {0.3f, 2.6f / 7.0f, 0.875f});
  const auto high = quads_of(upper, std::nullopt);
  const auto cap = grouped_boxes(high, kQuadsPerBlock)[3];
  expect_box({cap.min, cap.max}, {-0.3f, 3.62f, 0.075f}, {0.35f, 3.72f, 0.925f});
  expect_box({high.back().min(), high.back().max()}, {-0.18f, 3.721f, 0.32f}, {0.18f, 3.721f, 0.68f});
  const StoredQuad& back = low[low.size() - 2];
  const StoredQuad& glow = low.back();
  expect_box({back.min(), back.max()}, {0.305f, 0.04f, 0.26f}, {0.305f, 0.62f, 0.74f});
  expect_box({glow.min(), glow.max()}, {0.307f, 0.05f, 0.34f}, {0.307f, 0.16f, 0.66f});
}

TEST(HouseMeshes, RoofAndChimneyInTheUpperMeshes) {
  const auto zone = grid_zone();
  const auto house = make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 3), {door(0, 0, EdgeSide::South)},
                                {{1, 2}, EdgeSide::North});
  const BuildingMeshes m = building_meshes(zone, house);
  // Ground storey and hearth below the corner posts' tops (2.62), roof and chimney top above.
  EXPECT_LE(m.walls.bounds->max[1], 2.62f);
  // The flue opening on top of the chimney: roof surface 3.595 over the stack, 0.6 above it.
  EXPECT_NEAR(m.roof.bounds->max[1], 3.595f + 0.6f + 0.101f, 2e-4f);
  ASSERT_EQ(m.roof.primitives.size(), 2u);  // untextured and thatch
  EXPECT_EQ(m.roof.textures[0].name, "building:thatch");
  bool glow = false;
  for (const auto& v : m.walls.vertices) glow = glow || v.color[0] > 1.0f;
  EXPECT_TRUE(glow);
}

}  // namespace
}  // namespace kestrove::geometry::house_test
