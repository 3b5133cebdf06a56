#pragma once
// The ground footprint of a model: which of its vertices lie near the ground, and the plane
// geometry that walkability needs to turn those points into covered tiles (convex hull, inside
// test, distance to a polygon), plus the two 4x4 matrix routines of the node walk.
//
// Model space: y is up; model units are tile units. Matrices are column-major: M[c * 4 + r] is row
// r of column c, the translation sits in column 3, and a point is the column vector (x, y, z, 1).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kestrove::gltf {
class Document;
}

namespace kestrove::model_footprint {

// A point in model space (x, y, z); the same type as zone::GroundPoint.
using Point3 = std::array<float, 3>;
// A point in the plane (first, second); walkability passes (world X, world Z).
using Point2 = std::array<float, 2>;
// Sixteen floats in column-major order.
using Mat4 = std::array<float, 16>;

// Vertices at or below this height (model space, after the node transforms) are ground points.
inline constexpr float kGroundHeightLimit = 2.0f;
// 2^-23, the 32-bit float machine epsilon: the threshold of the perspective divide and of
// degenerate polygon edges.
inline constexpr float kEpsilon = 1.1920929e-7f;

inline constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The model's ground points: every vertex of the default scene (else the first scene) whose
// height after the node transforms is at most kGroundHeightLimit, sorted by x, then y, then z,
// without repeats. Reads the glTF file at `model_path`, which must lie below "assets".
// Errors: "open glTF model {}", "load glTF buffers for {}" (each over the reader's cause) and
// "glTF model {} has no scene", with the path shown plainly.
Result<std::vector<Point3>> ground_points(std::string_view model_path);

// The scene walk and sorting of `ground_points` on a document that is already open; `shown_path`
// names the model in the "has no scene" error.
Result<std::vector<Point3>> ground_points_of(const gltf::Document& document, std::string_view shown_path);

// Andrew's monotone chain over the points with two finite coordinates: counter-clockwise,
// starting with the smallest point, without repeated or collinear points. Fewer than three
// distinct points come back sorted.
std::vector<Point2> convex_hull(std::span<const Point2> points);

// True when every edge's cross product with the point is >= 0 (on an edge or corner counts as
// inside); false for polygons of fewer than three points. Made for counter-clockwise polygons.
bool point_in_convex(std::span<const Point2> polygon, Point2 p);

// Smallest distance from the point to any edge of the closed polygon; +infinity when empty.
float distance_to_polygon(std::span<const Point2> polygon, Point2 p);

// M x (x, y, z, 1), divided by w when |w| > kEpsilon.
Point3 transform_point(const Mat4& m, const Point3& p);

// A x B: transforming by the result applies B first, then A. Callers pass (parent, local).
Mat4 multiply_mat4(const Mat4& a, const Mat4& b);

// Ascending by the first coordinate, then the next, and so on; a NaN met before the order is
// decided makes the two points equal.
template <std::size_t N>
bool lexicographic_less(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] < b[i]) return true;
    if (!(a[i] == b[i])) return false;  // greater, or not comparable
  }
  return false;
}

// Stable merge sort with a comparator that need not be a strict weak order (the footprint's
// comparators treat NaN as equal to everything). It only ever asks less(b, a) to decide whether
// b moves before a, so equal and incomparable elements keep their input order.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> scratch(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &scratch;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = lo + width < n ? lo + width : n;
      const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (less((*from)[j], (*from)[i])) {
          (*to)[k++] = (*from)[j++];
        } else {
          (*to)[k++] = (*from)[i++];
        }
      }
      while (i < mid) (*to)[k++] = (*from)[i++];
      while (j < hi) (*to)[k++] = (*from)[j++];
    }
    std::swap(from, to);
  }
  if (from != &items) items.swap(*from);
}

}  // namespace kestrove::model_footprint
