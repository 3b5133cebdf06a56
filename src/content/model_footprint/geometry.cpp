// Plane geometry and matrices of the footprint. Every routine takes any input, non-finite values
// included, and never fails.

#include <cmath>
#include <limits>

#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::model_footprint {

namespace {

float cross(const Point2& a, const Point2& b, const Point2& p) {
  return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

}  // namespace

std::vector<Point2> convex_hull(std::span<const Point2> points) {
  std::vector<Point2> sorted;
  sorted.reserve(points.size());
  for (const auto& p : points) {
    if (std::isfinite(p[0]) && std::isfinite(p[1])) sorted.push_back(p);
  }
  if (sorted.size() < 2) return sorted;
  stable_merge_sort(sorted, lexicographic_less<2>);
  std::size_t kept = 1;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i][0] == sorted[kept - 1][0] && sorted[i][1] == sorted[kept - 1][1]) continue;
    sorted[kept++] = sorted[i];
  }
  sorted.resize(kept);
  if (sorted.size() < 3) return sorted;

  // Two passes, ascending then descending; each pass leaves out its last point, which is the
  // first point of the other pass. The hull never holds more than twice the input.
  std::vector<Point2> hull;
  hull.reserve(2 * sorted.size());
  auto pass = [&](auto begin, auto end) {
    const std::size_t start = hull.size();
    for (auto it = begin; it != end; ++it) {
      // A cross product that is not a number does not remove.
      while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull[hull.size() - 1], *it) <= 0.0f) {
        hull.pop_back();
      }
      hull.push_back(*it);
    }
    hull.pop_back();
  };
  pass(sorted.begin(), sorted.end());
  pass(sorted.rbegin(), sorted.rend());
  return hull;
}

bool point_in_convex(std::span<const Point2> polygon, Point2 p) {
  const std::size_t n = polygon.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // Negative or not a number ends the test.
    if (!(cross(polygon[i], polygon[(i + 1) % n], p) >= 0.0f)) return false;
  }
  return true;
}

float distance_to_polygon(std::span<const Point2> polygon, Point2 p) {
  const std::size_t n = polygon.size();
  if (n == 0) return std::numeric_limits<float>::infinity();
  if (n == 1) return std::hypot(p[0] - polygon[0][0], p[1] - polygon[0][1]);
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& a = polygon[i];
    const Point2& b = polygon[(i + 1) % n];
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    const float len2 = dx * dx + dy * dy;
    float nx = a[0];
    float ny = a[1];
    if (!(len2 <= kEpsilon)) {
      float t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2;
      // Clamped into 0 to 1; a t that is not a number stays as it is.
      if (t < 0.0f) t = 0.0f;
      if (t > 1.0f) t = 1.0f;
      nx = a[0] + t * dx;
      ny = a[1] + t * dy;
    }
    const float d = std::hypot(nx - p[0], ny - p[1]);
    if (d < best) best = d;  // a distance that is not a number never wins
  }
  return best;
}

Point3 transform_point(const Mat4& m, const Point3& p) {
  auto at = [&](int c, int r) { return m[static_cast<std::size_t>(c * 4 + r)]; };
  const float x = at(0, 0) * p[0] + at(1, 0) * p[1] + at(2, 0) * p[2] + at(3, 0);
  const float y = at(0, 1) * p[0] + at(1, 1) * p[1] + at(2, 1) * p[2] + at(3, 1);
  const float z = at(0, 2) * p[0] + at(1, 2) * p[1] + at(2, 2) * p[2] + at(3, 2);
  const float w = at(0, 3) * p[0] + at(1, 3) * p[1] + at(2, 3) * p[2] + at(3, 3);
  if (std::fabs(w) > kEpsilon) {
    const float inv = 1.0f / w;
    return {x * inv, y * inv, z * inv};
  }
  return {x, y, z};
}

Mat4 multiply_mat4(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t r = 0; r < 4; ++r) {
      out[j * 4 + r] = a[0 * 4 + r] * b[j * 4 + 0] + a[1 * 4 + r] * b[j * 4 + 1] + a[2 * 4 + r] * b[j * 4 + 2] +
                       a[3 * 4 + r] * b[j * 4 + 3];
    }
  }
  return out;
}

}  // namespace kestrove::model_footprint
