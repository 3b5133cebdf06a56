// Masonry of stone storeys: relief stones that sit on the stones of the texture and keep clear of
// openings, the outer corners and their quoin courses, and the base course around doors.
#include <gtest/gtest.h>

#include <cmath>

#include "client/geometry/house/house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

constexpr std::size_t kQuadsPerStone = 5;

// The front faces of the relief stones a builder received from relief stages only.
std::vector<StoredQuad> fronts(const Builder& b) {
  const auto stone = quads_of(b, HouseTexture::Stone);
  std::vector<StoredQuad> out;
  for (std::size_t i = 0; i < stone.size(); i += kQuadsPerStone) out.push_back(stone[i]);
  return out;
}

// The stone image's pixel under a texture coordinate (the texture repeats).
std::array<std::uint8_t, 4> stone_pixel(Point2 uv) {
  const MeshTexture& t = building_textures::texture(HouseTexture::Stone);
  const auto wrap = [](float v) {
    const float f = v - std::floor(v);
    return std::min(static_cast<std::uint32_t>(f * 256.0f), 255u);
  };
  const std::size_t at = (std::size_t{wrap(uv[1])} * 256 + wrap(uv[0])) * 4;
  return {t.rgba[at], t.rgba[at + 1], t.rgba[at + 2], t.rgba[at + 3]};
}

TEST(HouseRelief, EveryStoneSitsOnAStoneOfTheTexture) {
  // Mortar is at most 104 x 1.1 red, stone at least 172 x 0.94.
  constexpr std::uint8_t kMortarRedAtMost = 140;
  struct Case {
    BuildingEdge edge;
    float u_start, u_end, bottom, top;
  };
  const Case cases[] = {
      {{{3, 2}, EdgeSide::North}, -0.1f, 5.1f, 0.0f, 2.6f},
      {{{7, 0}, EdgeSide::East}, 0.1f, 3.9f, 2.6f, 5.2f},
      {{{0, 0}, EdgeSide::South}, -0.1f, 7.1f, 0.0f, 2.6f},
      {{{0, 9}, EdgeSide::West}, 0.0f, 9.9f, 2.6f, 5.2f},
  };
  std::size_t checked = 0;
  for (const Case& c : cases) {
    const EdgeFrame f(c.edge);
    const bool along_z = f.direction[1] != 0.0f;
    Builder b;
    add_stone_relief(b, f, along_z ? f.start[1] : f.start[0], along_z ? f.direction[1] : f.direction[0],
                     {c.u_start, c.u_end}, {c.bottom, c.top}, {});
    const auto stones = fronts(b);
    ASSERT_GT(stones.size(), 20u);
    for (const auto& q : stones) {
      Point2 centre{};
      for (const auto& uv : q.uvs) centre = {centre[0] + uv[0] / 4.0f, centre[1] + uv[1] / 4.0f};
      const auto px = stone_pixel(centre);
      ASSERT_GT(px[0], kMortarRedAtMost) << "stone at " << q.corners[0][0] << "," << q.corners[0][1] << ","
                                         << q.corners[0][2];
      // The front stands 0.02 to 0.045 proud of the wall face.
      const WallRange r = wall_range(f, q.min(), q.max());
      EXPECT_GE(r.lo[1], 0.12f - kEps);
      EXPECT_LE(r.hi[1], 0.145f + kEps);
      EXPECT_GE(r.lo[2], c.bottom);
      EXPECT_LE(r.hi[2], c.top);
      ++checked;
    }
  }
  EXPECT_GT(checked, 200u);
}

TEST(HouseRelief, StonesKeepClearOfOpenings) {
  struct Case {
    building::BuildingOpening opening;
    float u0, u1, top;   // the area that must stay free, in run coordinates
    float bottom;
  };
  // Ground storey of a 5 x 4 stone house; the south run starts at tile (0, 0).
  const Case cases[] = {
      {window(1, 0, EdgeSide::South), 1.05f, 1.95f, 1.88f, 0.82f},
      {door(0, 0, EdgeSide::South), -0.12f, 1.12f, 2.18f, 0.0f},
  };
  for (const Case& c : cases) {
    const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 5, 4), {c.opening});
    const HouseLayout layout(house);
    const auto runs = wall_runs(layout.perimeter);
    const auto& south = runs[2];
    ASSERT_EQ(south.front().tile, (TilePosition{0, 0}));
    Builder b;
    add_wall_relief(b, south, 0, layout.storeys[0], house, layout.perimeter_set);
    const EdgeFrame f(south.front());
    std::size_t near_the_hole = 0;
    for (const auto& q : quads_of(b, HouseTexture::Stone)) {
      const WallRange r = wall_range(f, q.min(), q.max());
      const bool overlaps = r.lo[0] < c.u1 && r.hi[0] > c.u0 && r.lo[2] < c.top && r.hi[2] > c.bottom;
      EXPECT_FALSE(overlaps) << r.lo[0] << ".." << r.hi[0] << " x " << r.lo[2] << ".." << r.hi[2];
      if (r.hi[0] > c.u0 - 0.5f && r.lo[0] < c.u1 + 0.5f) ++near_the_hole;
    }
    EXPECT_GT(near_the_hole, 4u);  // the wall round the opening keeps its stones
  }
}

TEST(HouseRelief, HoleBordersTouchingAndOverlapping) {
  // A south wall from x 0 to 5: run coordinates are the texture's wall units.
  const EdgeFrame f(BuildingEdge{{0, 0}, EdgeSide::South});
  const auto count = [&](std::vector<Hole> holes) {
    Builder b;
    add_stone_relief(b, f, 0.0f, 1.0f, {0.0f, 5.0f}, {0.0f, 2.6f}, holes);
    return quads_of(b, HouseTexture::Stone).size() / kQuadsPerStone;
  };
  const std::size_t all = count({});
  // A stone well inside the wall: its outline's box in wall units.
  const auto outlines = building_textures::stone_outlines({0.0f, 5.0f}, {0.0f, 2.6f});
  const auto inner = std::find_if(outlines.begin(), outlines.end(), [](const auto& s) {
    return s.corners[0][0] > 1.0f && s.corners[1][0] < 4.0f && s.corners[3][1] > 0.5f && s.corners[0][1] < 2.0f;
  });
  ASSERT_NE(inner, outlines.end());
  float umax = inner->corners[0][0];
  float ymin = inner->corners[0][1];
  float ymax = ymin;
  for (const auto& [u, v] : inner->corners) {
    umax = std::max(umax, u);
    ymin = std::min(ymin, v);
    ymax = std::max(ymax, v);
  }
  const float mid = (ymin + ymax) * 0.5f;
  EXPECT_EQ(count({{umax, umax + 0.002f, mid - 0.001f, mid + 0.001f}}), all);
  EXPECT_EQ(count({{umax - 0.001f, umax + 0.001f, mid - 0.001f, mid + 0.001f}}), all - 1);
}

TEST(HouseCorners, OuterCornersInTheOrderMet) {
  const auto square = outer_corners(make_house(BuildingStyle::StoneTiled, rect_tiles(2, 1, 4, 4)));
  EXPECT_EQ(square, (std::vector<OuterCorner>{
                        {{2, 1}, {1, 1}}, {{2, 5}, {1, -1}}, {{6, 1}, {-1, 1}}, {{6, 5}, {-1, -1}}}));
  // The L has five; its inner corner at (4, 4) is not one.
  const auto l = outer_corners(make_house(BuildingStyle::StoneTiled, l_tiles()));
  ASSERT_EQ(l.size(), 5u);
  for (const auto& c : l) EXPECT_NE(c.point, (Point2{4, 4}));
}

// The (bottom, top, length along the north/south face) of each course's north/south block at one
// corner of a storey.
struct Course {
  float bottom, top, ns_length;
};
std::vector<Course> corner_courses(const ZoneBuilding& house, std::size_t storey, Point2 corner) {
  const HouseLayout layout(house);
  Builder b;
  add_corner_quoins(b, layout, storey);
  std::vector<Course> out;
  for (const Box& box : grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock)) {
    // North/south blocks are thin along z and lie on the corner's z line.
    const bool ns = box.max[2] - box.min[2] < 0.27f && box.min[2] <= corner[1] && box.max[2] >= corner[1] &&
                    box.max[0] - box.min[0] > 0.27f;
    const bool at_corner = std::min(std::abs(box.min[0] - corner[0]), std::abs(box.max[0] - corner[0])) < 0.2f;
    if (ns && at_corner) out.push_back({box.min[1], box.max[1], box.max[0] - box.min[0]});
  }
  return out;
}

TEST(HouseQuoins, SixCoursesPerStorey) {
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {}, {}, 2);
  for (const auto& [storey, base] : {std::pair{std::size_t{0}, 0.0f}, std::pair{std::size_t{1}, 2.6f}}) {
    const auto courses = corner_courses(house, storey, {0, 0});
    ASSERT_EQ(courses.size(), 6u) << storey;
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_NEAR(courses[c].bottom, base + 0.5f * static_cast<float>(c), kEps);
      EXPECT_NEAR(courses[c].top, base + 0.5f * static_cast<float>(c + 1) - 0.02f, kEps);
      // Long (wrapping 0.18 round the corner) in even courses, short in odd ones.
      EXPECT_NEAR(courses[c].ns_length, c % 2 == 0 ? 0.98f : 0.37f, kEps);
    }
    EXPECT_NEAR(courses[5].bottom, base + 2.5f, 2e-3f);
    EXPECT_NEAR(courses[5].top, base + 2.58f, kEps);
  }
  // Four corners, two blocks per course.
  const HouseLayout layout(house);
  Builder b;
  add_corner_quoins(b, layout, 0);
  EXPECT_EQ(quads_of(b, std::nullopt).size(), 4 * 6 * 2 * kQuadsPerBlock);
}

TEST(HouseQuoins, ShortStonesBesideAWindow) {
  // A window on the south edge of the corner tile (0, 0): its face keeps 0.3 stones in even
  // courses only.
  const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {window(0, 0, EdgeSide::South)});
  const auto courses = corner_courses(house, 0, {0, 0});
  ASSERT_EQ(courses.size(), 3u);
  for (const Course& c : courses) EXPECT_NEAR(c.ns_length, 0.3f, kEps);
  EXPECT_NEAR(courses[1].bottom, 1.0f, kEps);
}

TEST(HouseQuoins, CornerStonesKeepOutOfADoorFrame) {
  // A door on a corner edge of a 4 x 4 house: its frame's jambs stand 0.06 to 0.12 from either
  // end of the edge, 0.15 to either side of the wall line, 2.0 high. No quoin of that corner may
  // reach into them, on the door's face or round the corner.
  const BuildingEdge cases[] = {
      {{0, 0}, EdgeSide::South}, {{0, 0}, EdgeSide::West}, {{3, 3}, EdgeSide::North}, {{3, 0}, EdgeSide::East}};
  for (const BuildingEdge& edge : cases) {
    const auto house = make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {{edge, building::OpeningKind::Door}});
    const HouseLayout layout(house);
    Builder b;
    add_corner_quoins(b, layout, 0);
    const EdgeFrame f(edge);
    // The end of the edge that is a corner of the house.
    const bool corner_at_start = f.start[0] == 0.0f || f.start[0] == 4.0f ? f.start[1] == 0.0f || f.start[1] == 4.0f
                                                                          : false;
    const float corner_u = corner_at_start ? 0.0f : 1.0f;
    std::size_t on_the_door_face = 0;
    for (const Box& box : grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock)) {
      const WallRange r = wall_range(f, box.min, box.max);
      if (r.lo[0] > 1.5f || r.hi[0] < -0.5f) continue;  // another corner
      for (const auto& [j0, j1] : {std::pair{0.06f, 0.12f}, std::pair{0.88f, 0.94f}}) {
        const bool overlaps = r.lo[0] < j1 - kEps && r.hi[0] > j0 + kEps && r.lo[1] < 0.15f - kEps &&
                              r.hi[1] > -0.15f + kEps && r.lo[2] < 2.0f - kEps;
        EXPECT_FALSE(overlaps) << static_cast<int>(edge.side) << ": u " << r.lo[0] << ".." << r.hi[0] << ", w "
                               << r.lo[1] << ".." << r.hi[1] << ", y " << r.lo[2];
      }
      // The door face's own stones (0.08 inside to 0.18 outside the wall line) wrap 0.18 round the
      // corner and stop at the frame.
      if (std::abs(r.lo[1] + 0.08f) < kEps && std::abs(r.hi[1] - 0.18f) < kEps) {
        ++on_the_door_face;
        EXPECT_NEAR(std::max(std::abs(r.lo[0] - corner_u), std::abs(r.hi[0] - corner_u)), 0.18f, kEps);
        EXPECT_NEAR(std::min(std::abs(r.lo[0] - corner_u), std::abs(r.hi[0] - corner_u)), 0.06f, kEps);
      }
    }
    EXPECT_EQ(on_the_door_face, 3u) << static_cast<int>(edge.side);  // the even courses only
  }
}

TEST(HouseBaseCourse, DoorsInterruptItWindowsDoNot) {
  struct Case {
    building::BuildingOpening opening;
    std::vector<std::pair<float, float>> south_blocks_x_within_0_to_2;  // x ranges of blocks in front of tiles 0, 1
  };
  const auto south_blocks = [](const ZoneBuilding& house) {
    const HouseLayout layout(house);
    Builder b;
    add_base_course(b, layout);
    std::vector<std::pair<float, float>> out;
    for (const Box& box : grouped_boxes(quads_of(b, std::nullopt), kQuadsPerBlock)) {
      EXPECT_FLOAT_EQ(box.min[1], 0.0f);
      EXPECT_FLOAT_EQ(box.max[1], 0.4f);
      // South face: 0.08 to 0.16 in front of the wall line z = 0.
      if (std::abs(box.min[2] + 0.16f) < kEps && std::abs(box.max[2] + 0.08f) < kEps && box.max[0] <= 2.0f + kEps) {
        out.emplace_back(box.min[0], box.max[0]);
      }
    }
    return out;
  };
  // A door in the middle of the wall: nothing in front of tile 1.
  auto mid = south_blocks(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {door(1, 0, EdgeSide::South)}));
  for (const auto& [x0, x1] : mid) EXPECT_TRUE(x1 <= 1.0f + kEps || x0 >= 2.0f - kEps) << x0 << ".." << x1;
  // A door at the end of the wall line: only a stub 0.04 long beyond the corner.
  auto end = south_blocks(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {door(0, 0, EdgeSide::South)}));
  ASSERT_FALSE(end.empty());
  std::sort(end.begin(), end.end());
  EXPECT_NEAR(end[0].first, -0.16f, kEps);
  EXPECT_NEAR(end[0].second, -0.12f, kEps);
  EXPECT_GE(end[1].first, 1.0f - kEps);
  // A window does not interrupt the course.
  auto win = south_blocks(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4), {window(1, 0, EdgeSide::South)}));
  float covered = 0.0f;
  for (const auto& [x0, x1] : win) covered += std::min(x1, 2.0f) - std::max(x0, 0.0f);
  EXPECT_NEAR(covered, 2.0f, 0.05f);
}

}  // namespace
}  // namespace kestrove::geometry::house_test
