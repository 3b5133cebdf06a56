/*
 * Exercises the planar geometry, the 4x4 matrix helpers and the merge sort behind the footprint
 * code, each on small inputs written out in place. Table results are compared with exact equality,
 * which works because the inputs give distances and coordinates that a float holds exactly. The
 * larger hull test also joins the helpers: it feeds the points given to convex_hull back through
 * point_in_convex and distance_to_polygon. The tests share no state beyond the constants for
 * infinity and NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::model_footprint {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Poly = std::vector<Point2>;

TEST(ConvexHull, CasesTable) {
  struct Case {
    const char* name;
    Poly in;
    Poly hull;
  };
  // Hulls are compared as ordered lists, so the start corner counts too: smallest x, then smallest
  // y, then counter-clockwise without repeating the first corner. In the square case (0.5, 0.5)
  // and (0.5, 0) drop out, and the four corners follow from (0, 0).
  const Case cases[] = {
      {"empty", {}, {}},
      {"only non-finite", {{kNaN, 0}, {0, kInf}, {-kInf, 1}}, {}},
      {"one point", {{2, 3}}, {{2, 3}}},
      {"one finite among others", {{kNaN, 1}, {2, 3}, {1, kInf}}, {{2, 3}}},
      {"two equal points", {{1, 1}, {1, 1}}, {{1, 1}}},
      {"two points in sort order", {{3, 0}, {1, 5}}, {{1, 5}, {3, 0}}},
      {"square with centre and edge midpoint",
       {{1, 1}, {0.5f, 0.5f}, {0, 1}, {0.5f, 0}, {0, 0}, {1, 0}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"collinear points", {{2, 2}, {0, 0}, {1, 1}, {3, 3}}, {{0, 0}, {3, 3}}},
      {"repeats and a non-finite point", {{0, 0}, {2, 0}, {kNaN, kNaN}, {0, 2}, {2, 0}, {0, 0}},
       {{0, 0}, {2, 0}, {0, 2}}},
      {"clockwise input", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(convex_hull(c.in), c.hull) << c.name;
}

TEST(ConvexHull, IsCounterClockwiseWithoutCollinearPoints) {
  Poly pts;
  for (int i = 0; i < 200; ++i) {
    const float a = static_cast<float>(i) * 0.7f;
    // The factor i % 5 is 0 for every fifth point, which puts 40 points on the x axis and gives
    // the hull many collinear candidates.
    pts.push_back({std::cos(a) * (1.0f + 0.3f * static_cast<float>(i % 7)), std::sin(a) * static_cast<float>(i % 5)});
  }
  const Poly hull = convex_hull(pts);
  // With fewer than three corners the triples below would repeat a corner and their cross product
  // would be zero.
  ASSERT_GE(hull.size(), 3u);
  EXPECT_LE(hull.size(), pts.size());
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const auto& a = hull[i];
    const auto& b = hull[(i + 1) % hull.size()];
    const auto& c = hull[(i + 2) % hull.size()];
    // The cross product of a-to-b and a-to-c is positive for a left turn and zero for collinear
    // corners. For (0, 0), (1, 0), (1, 1) it is 1 * 1 - 0 * 1 = 1. The modulo also covers the two
    // triples that wrap past the end.
    EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0f) << i;
  }
  // The tolerance admits a point on or near an edge that rounding puts just outside.
  for (const auto& p : pts) EXPECT_TRUE(point_in_convex(hull, p) || distance_to_polygon(hull, p) < 1e-5f);
}

TEST(PointInConvex, EdgesAndCornersCountAsInside) {
  const Poly square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(point_in_convex(square, {0.5f, 0.5f}));
  EXPECT_TRUE(point_in_convex(square, {0.5f, 0.0f}));
  EXPECT_TRUE(point_in_convex(square, {1.0f, 1.0f}));
  EXPECT_FALSE(point_in_convex(square, {1.01f, 0.5f}));
  EXPECT_FALSE(point_in_convex(square, {kNaN, 0.5f}));
  const Poly clockwise{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  // The corner order matters: the centre of the same square is reported outside when the corners
  // run clockwise, so callers need the order that convex_hull gives.
  EXPECT_FALSE(point_in_convex(clockwise, {0.5f, 0.5f}));
  const Poly two{{0, 0}, {1, 0}};
  // Fewer than three corners enclose nothing, not even a point on the segment between them.
  EXPECT_FALSE(point_in_convex(two, {0.5f, 0.0f}));
  EXPECT_FALSE(point_in_convex({}, {0, 0}));
}

TEST(DistanceToPolygon, CasesTable) {
  struct Case {
    const char* name;
    Poly polygon;
    Point2 p;
    float distance;
  };
  // Distance is measured to the outline, so a point inside the square gets 0.5 and not 0. For the
  // segment's end, (7, 4) is 3 and 4 away from (4, 0), which gives 5. Without the edge from (0, 2)
  // back to (0, 0), the point (-1, 1) would measure the square root of 2 instead of 1.
  const Case cases[] = {
      {"empty", {}, {1, 1}, kInf},
      {"one point", {{1, 1}}, {4, 5}, 5.0f},
      {"coinciding points", {{1, 1}, {1, 1}, {1, 1}}, {4, 5}, 5.0f},
      {"segment, nearest inside", {{0, 0}, {4, 0}}, {2, 3}, 3.0f},
      {"segment, nearest at an end", {{0, 0}, {4, 0}}, {7, 4}, 5.0f},
      {"square, inside", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {0.5f, 1.0f}, 0.5f},
      {"square, closing edge counts", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {-1.0f, 1.0f}, 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(distance_to_polygon(c.polygon, c.p), c.distance) << c.name;
  // Distances that are not a number never win over real ones.
  EXPECT_EQ(distance_to_polygon(Poly{{0, 0}, {kNaN, 0}, {3, 4}}, {0, 0}), 0.0f);
}

TEST(Matrices, TransformDividesByW) {
  Mat4 m = kIdentity;
  EXPECT_EQ(transform_point(m, {1, 2, 3}), (Point3{1, 2, 3}));
  m[15] = 2.0f;  // w = 2
  EXPECT_EQ(transform_point(m, {1, 2, 4}), (Point3{0.5f, 1, 2}));
  m[15] = 0.0f;  // w = 0: undivided
  EXPECT_EQ(transform_point(m, {1, 2, 4}), (Point3{1, 2, 4}));
  m[15] = kNaN;
  EXPECT_EQ(transform_point(m, {1, 2, 4}), (Point3{1, 2, 4}));
  Mat4 t = kIdentity;
  // Elements 12 to 14 hold the translation, as in column-major order, so (1, 1, 1) moves to (6, 0,
  // 1).
  t[12] = 5;
  t[13] = -1;
  EXPECT_EQ(transform_point(t, {1, 1, 1}), (Point3{6, 0, 1}));
}

TEST(Matrices, ProductAppliesTheRightFactorFirst) {
  Mat4 translate = kIdentity;
  translate[12] = 1.0f;
  Mat4 scale = kIdentity;
  scale[0] = scale[5] = scale[10] = 2.0f;
  // Scaling first takes x from 1 to 2 and the translation makes it 3. With the factors swapped, 1
  // becomes 2 and then 4.
  EXPECT_EQ(transform_point(multiply_mat4(translate, scale), {1, 0, 0}), (Point3{3, 0, 0}));
  EXPECT_EQ(transform_point(multiply_mat4(scale, translate), {1, 0, 0}), (Point3{4, 0, 0}));
  EXPECT_EQ(multiply_mat4(kIdentity, translate), translate);
}

TEST(StableMergeSort, KeepsInputOrderOfEqualAndIncomparableItems) {
  struct Item {
    float key;
    int tag;
  };
  // Only keys are compared, so the tags reveal where equal items landed. A NaN key is less than
  // nothing and nothing is less than it.
  auto less = [](const Item& a, const Item& b) { return a.key < b.key; };
  std::vector<Item> items{{3, 0}, {kNaN, 1}, {1, 2}, {3, 3}, {1, 4}, {2, 5}, {kNaN, 6}, {0, 7}};
  stable_merge_sort(items, less);
  std::vector<int> tags;
  for (const auto& i : items) tags.push_back(i.tag);
  // With NaN keys the comparator is no strict weak order; the sort still ends with every item
  // once, and the same input always gives the same order.
  std::vector<int> sorted_tags = tags;
  std::sort(sorted_tags.begin(), sorted_tags.end());
  EXPECT_EQ(sorted_tags, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  std::vector<Item> again{{3, 0}, {kNaN, 1}, {1, 2}, {3, 3}, {1, 4}, {2, 5}, {kNaN, 6}, {0, 7}};
  stable_merge_sort(again, less);
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].tag, tags[i]);
  std::vector<Item> finite{{3, 0}, {1, 2}, {3, 3}, {1, 4}, {2, 5}, {0, 7}};
  stable_merge_sort(finite, less);
  std::vector<int> finite_tags;
  for (const auto& i : finite) finite_tags.push_back(i.tag);
  // The keys come out as 0, 1, 1, 2, 3, 3. Tag 2 stays before 4 and tag 0 before 3, as in the
  // input.
  EXPECT_EQ(finite_tags, (std::vector<int>{7, 2, 4, 5, 0, 3}));
  std::vector<Item> none;
  stable_merge_sort(none, less);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kestrove::model_footprint
