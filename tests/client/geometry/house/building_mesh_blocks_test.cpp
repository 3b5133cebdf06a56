// Bevelled blocks and stone surrounds; window lights and occluder boxes.
#include <gtest/gtest.h>

#include <cmath>

#include "client/geometry/house/house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

TEST(HouseBevelledBlock, TwentySixQuadsInsideTheBox) {
  struct Case {
    Point3 min, max;
    float chamfer;
    float effective;  // the chamfer the faces are inset by
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 2, 3}, 0.02f, 0.02f},
      {{0, 0, 0}, {1, 1, 0.02f}, 0.05f, 0.01f},  // thinner than twice the chamfer
      {{0, 0, 0}, {1, 0, 1}, 0.02f, 0.0f},       // flat: no chamfer at all
  };
  for (const Case& c : cases) {
    Builder b;
    add_bevelled_block(b, c.min, c.max, c.chamfer, kTimberColor);
    EXPECT_EQ(b.vertices.size(), 104u);
    EXPECT_EQ(b.indices[0].size(), 156u);
    for (const auto& v : b.vertices) {
      for (std::size_t a = 0; a < 3; ++a) {
        ASSERT_GE(v.position[a], c.min[a]);
        ASSERT_LE(v.position[a], c.max[a]);
      }
      ASSERT_FALSE(std::isnan(v.normal[0] + v.normal[1] + v.normal[2]));
    }
    // The first face lies on the box's low x side, inset by the chamfer on y and z.
    const auto q = quads_of(b, std::nullopt).front();
    EXPECT_EQ(q.min()[0], c.min[0]);
    EXPECT_EQ(q.max()[0], c.min[0]);
    EXPECT_NEAR(q.min()[1], c.min[1] + c.effective, 1e-6f);
    EXPECT_NEAR(q.max()[2], c.max[2] - c.effective, 1e-6f);
  }
  // Every face, bevel and corner of a proper block has a direction of its own; the corners'
  // triangles are written as quads.
  Builder b;
  add_bevelled_block(b, {0, 0, 0}, {1, 1, 1}, 0.1f, kWhite);
  const auto quads = quads_of(b, std::nullopt);
  for (std::size_t i = 18; i < 26; ++i) {
    EXPECT_EQ(quads[i].corners[2], quads[i].corners[3]);
    const Point3 n = quads[i].normal;
    EXPECT_NEAR(std::abs(n[0]), std::sqrt(1.0f / 3.0f), 1e-5f);  // a corner faces along the diagonal
  }
}

// The blocks of one surround on a south edge at the origin, where u is x and w is -z.
std::vector<Box> surround(float y_lo, float y_hi, bool sill) {
  const EdgeFrame f(BuildingEdge{{0, 0}, EdgeSide::South});
  Builder b;
  add_stone_surround(b, f, {0.2f, 0.8f}, {y_lo, y_hi}, sill, y_lo);
  return grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock);
}

TEST(HouseStoneSurround, CoursesOfAlternatingQuoins) {
  struct Case {
    float y_lo, y_hi;
    bool sill;
    std::size_t courses;
  };
  const Case cases[] = {
      {0.0f, 0.2f, false, 1},  // shorter than half a course still gets one
      {0.0f, 2.0f, false, 4},  // a door: 4 courses of 0.5
      {0.9f, 1.7f, true, 2},   // a window: 2 courses of 0.4
  };
  for (const Case& c : cases) {
    const auto blocks = surround(c.y_lo, c.y_hi, c.sill);
    ASSERT_EQ(blocks.size(), 2 * c.courses + 1 + (c.sill ? 1 : 0));
    const float h = (c.y_hi - c.y_lo) / static_cast<float>(c.courses);
    for (std::size_t k = 0; k < c.courses; ++k) {
      const Box& left = blocks[2 * k];
      const Box& right = blocks[2 * k + 1];
      EXPECT_NEAR(left.min[1], c.y_lo + h * static_cast<float>(k), kEps);
      EXPECT_NEAR(left.max[1], c.y_lo + h * static_cast<float>(k + 1), kEps);
      // Course 0 has its long quoin on the right, course 1 on the left.
      const float long_side = k % 2 == 0 ? right.max[0] - right.min[0] : left.max[0] - left.min[0];
      const float short_side = k % 2 == 0 ? left.max[0] - left.min[0] : right.max[0] - right.min[0];
      EXPECT_NEAR(long_side, 0.18f, kEps);
      EXPECT_NEAR(short_side, 0.12f, kEps);
      EXPECT_NEAR(left.max[0], 0.2f, kEps);
      EXPECT_NEAR(right.min[0], 0.8f, kEps);
      // Outside the wall face: w 0.1 to 0.15, that is z -0.15 to -0.1.
      EXPECT_NEAR(left.min[2], -0.15f, kEps);
      EXPECT_NEAR(left.max[2], -0.1f, kEps);
    }
    const Box& head = blocks[2 * c.courses];
    EXPECT_NEAR(head.min[0], 0.05f, kEps);
    EXPECT_NEAR(head.max[0], 0.95f, kEps);
    EXPECT_NEAR(head.min[1], c.y_hi, kEps);
    EXPECT_NEAR(head.max[1], c.y_hi + 0.18f, kEps);
    if (c.sill) {
      EXPECT_NEAR(blocks.back().min[2], -0.19f, kEps);
      EXPECT_NEAR(blocks.back().max[1], c.y_lo, kEps);
    }
  }
}

TEST(HouseStoneSurround, ColoursDependOnTheEdgeOriginOnly) {
  const auto colours = [](BuildingEdge edge, float y_lo) {
    Builder b;
    add_stone_surround(b, EdgeFrame(edge), {0.06f, 0.94f}, {y_lo, y_lo + 2.0f}, false, 0.0f);
    std::vector<Color> out;
    for (const Box& box : grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock)) out.push_back(box.color);
    return out;
  };
  const auto a = colours({{3, 4}, EdgeSide::South}, 0.0f);
  EXPECT_EQ(a, colours({{3, 4}, EdgeSide::South}, 2.6f));
  // Another edge origin, other colours.
  EXPECT_NE(a, colours({{5, 4}, EdgeSide::South}, 0.0f));
  std::size_t distinct = 0;
  for (std::size_t i = 1; i < a.size(); ++i) distinct += a[i] != a[0] ? 1 : 0;
  EXPECT_GT(distinct, 0u);
}

// The stone surround of the opening on one edge, as the wall stage builds it: after the frame's
// boxes come the surround's blocks.
std::vector<Box> surround_of(const HouseLayout& layout, const BuildingEdge& edge) {
  Builder b;
  add_edge_wall(b, layout, 0, edge);
  const bool door = layout.house->opening_at(edge) == building::OpeningKind::Door;
  const auto blocks = grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock, door ? 3 * 6 : 4 * 6);
  return std::vector<Box>(blocks.begin(), blocks.begin() + (door ? 9 : 6));
}

TEST(HouseStoneSurround, NeighbouringSurroundsMeetHalfwayBetweenTheirOpenings) {
  using building::OpeningKind;
  struct Case {
    OpeningKind first, second;  // on tiles 1 and 2 of a south wall, west to east
    float meet;                 // x where the two surrounds meet; none when they keep apart
  };
  const Case cases[] = {
      {OpeningKind::Door, OpeningKind::Window, 2.07f},  // door ends at 1.94, window starts at 2.2
      {OpeningKind::Window, OpeningKind::Door, 1.93f},
      {OpeningKind::Door, OpeningKind::Door, 2.0f},
      {OpeningKind::Window, OpeningKind::Window, 0.0f},  // 1.98 and 2.02: apart already
  };
  for (const Case& c : cases) {
    const BuildingEdge a{{1, 0}, EdgeSide::South};
    const BuildingEdge b{{2, 0}, EdgeSide::South};
    const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {{a, c.first}, {b, c.second}});
    const HouseLayout layout(house);
    const auto left = surround_of(layout, a);
    const auto right = surround_of(layout, b);
    float left_end = -1e9f;
    float right_start = 1e9f;
    for (const Box& l : left) {
      left_end = std::max(left_end, l.max[0]);
      for (const Box& r : right) {
        const bool overlap = l.min[0] < r.max[0] - kEps && r.min[0] < l.max[0] - kEps && l.min[1] < r.max[1] - kEps &&
                             r.min[1] < l.max[1] - kEps;
        EXPECT_FALSE(overlap) << static_cast<int>(c.first) << static_cast<int>(c.second) << ": x " << l.min[0] << ".."
                              << l.max[0] << " and " << r.min[0] << ".." << r.max[0] << ", y " << l.min[1] << ".."
                              << l.max[1] << " and " << r.min[1] << ".." << r.max[1];
      }
    }
    for (const Box& r : right) right_start = std::min(right_start, r.min[0]);
    if (c.meet > 0.0f) {
      EXPECT_NEAR(left_end, c.meet, kEps);
      EXPECT_NEAR(right_start, c.meet, kEps);
    } else {
      EXPECT_NEAR(left_end, 1.98f, kEps);
      EXPECT_NEAR(right_start, 2.02f, kEps);
    }
  }
}

TEST(HouseWindowLights, OnePerWindowPointingIn) {
  const auto zone = grid_zone(10, 10, 2.0f, std::nullopt);  // origin (-10, -10)
  // Windows on two neighbouring edges of the north wall, a door, and a second storey.
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(2, 2, 3, 2),
                                {window(2, 3, EdgeSide::North), window(3, 3, EdgeSide::North),
                                 door(3, 2, EdgeSide::South)},
                                {}, 2);
  const auto lights = window_lights(zone, house);
  ASSERT_EQ(lights.size(), 2u);
  // Perimeter order: tile (2, 3) before (3, 3).
  EXPECT_EQ(lights[0].position, (Point3{(2.5f * 2.0f) - 10.0f, 2.6f, (4.0f * 2.0f) - 10.0f}));
  EXPECT_FLOAT_EQ(lights[1].position[0] - lights[0].position[0], 2.0f);
  for (const auto& l : lights) EXPECT_EQ(l.inward, (Point3{0, 0, -1}));

  EXPECT_TRUE(window_lights(zone, make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 2),
                                             {door(0, 0, EdgeSide::South)}, {}, 2))
                  .empty());
  // An opening that is not on the perimeter never matches.
  EXPECT_TRUE(window_lights(zone, make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 2, 2),
                                             {window(0, 0, EdgeSide::North)}))
                  .empty());
}

TEST(HouseOccluders, OneBoxPerPerimeterEdge) {
  const auto tiles = l_tiles();
  const auto house = make_house(BuildingStyle::WoodThatch, tiles);
  const auto perimeter = building::perimeter_edges(tiles);
  const PerimeterSet set(perimeter.begin(), perimeter.end());
  for (const auto& origin : {std::optional<std::array<float, 2>>{}, std::optional{std::array<float, 2>{5.0f, -3.0f}}}) {
    const auto zone = grid_zone(12, 12, 2.0f, origin);
    const auto [ox, oz] = zone.tile_grid_origin();
    const auto boxes = building_occluders(zone, house, set, 0.1f, 2.6f);
    ASSERT_EQ(boxes.size(), perimeter.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const MeshBounds& box = boxes[i];
      EXPECT_EQ(box.min[1], 0.0f);
      EXPECT_FLOAT_EQ(box.max[1], 5.2f);
      const bool along_x = perimeter[i].side == EdgeSide::North || perimeter[i].side == EdgeSide::South;
      const float across = along_x ? box.max[2] - box.min[2] : box.max[0] - box.min[0];
      EXPECT_NEAR(across, 0.4f, kEps);  // 2 x 0.1 tile units
      // The first edge: the south wall of tile (0, 0), 0.1 past the corner.
      if (i == 0) {
        EXPECT_EQ(perimeter[0].side, EdgeSide::South);
        EXPECT_NEAR(box.min[0], ox - 0.2f, kEps);
        EXPECT_NEAR(box.max[0], ox + 2.0f, kEps);
        EXPECT_NEAR(box.min[2], oz - 0.2f, kEps);
      }
    }
  }
}

}  // namespace
}  // namespace kestrove::geometry::house_test
