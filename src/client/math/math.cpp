/*
 * Provides the matrix and vector arithmetic for building cameras and transforming points. The
 * operations that can meet a degenerate input return an empty optional instead of passing on
 * infinities or NaN. look_at builds its axes with normalize_vector and cross, then hands them to
 * view_from_axes, which can also be called directly when the axes are already known.
 */
#include "client/math/math.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrove::math {

namespace {

// Element at row r, column c.
float& at(Mat4& m, int r, int c) { return m[static_cast<std::size_t>(c * 4 + r)]; }
float at(const Mat4& m, int r, int c) { return m[static_cast<std::size_t>(c * 4 + r)]; }

}  // namespace

std::optional<Mat4> inverse_mat4(const Mat4& m, double min_pivot) {
  // Row operations that reduce a to the identity are applied to inv as well, which turns its
  // starting identity into the inverse.
  double a[4][4];
  double inv[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = at(m, r, c);
      inv[r][c] = r == c ? 1.0 : 0.0;
    }
  }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r) {
      // A later row wins a tie.
      if (std::fabs(a[r][col]) >= std::fabs(a[pivot][col])) pivot = r;
    }
    const double p = a[pivot][col];
    // NaN would slip past the <= comparison, so the finite test has to reject it.
    if (!std::isfinite(p) || std::fabs(p) <= min_pivot) return std::nullopt;
    if (pivot != col) {
      std::swap(a[pivot], a[col]);
      std::swap(inv[pivot], inv[col]);
    }
    // p is a copy because a[col][col] itself becomes 1 partway through this loop.
    for (int c = 0; c < 4; ++c) {
      a[col][c] /= p;
      inv[col][c] /= p;
    }
    // Clearing the rows above the pivot as well as below makes back substitution unnecessary.
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      if (f == 0.0) continue;
      for (int c = 0; c < 4; ++c) {
        a[r][c] -= f * a[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  Mat4 out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float v = static_cast<float>(inv[r][c]);
      if (!std::isfinite(v)) return std::nullopt;
      at(out, r, c) = v;
    }
  }
  return out;
}

std::optional<Vec3> transform_point(const Mat4& m, const Vec3& p) {
  float o[4];
  for (int r = 0; r < 4; ++r) o[r] = at(m, r, 0) * p[0] + at(m, r, 1) * p[1] + at(m, r, 2) * p[2] + at(m, r, 3);
  for (float v : o) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // Only the magnitude of w counts, so a point with negative w still gives a result.
  if (std::fabs(o[3]) <= kEpsilon) return std::nullopt;
  return Vec3{o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

std::optional<Vec3> normalize_vector(const Vec3& v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!std::isfinite(len) || len <= kEpsilon) return std::nullopt;
  return Vec3{v[0] / len, v[1] / len, v[2] / len};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Mat4 perspective_projection(float vertical_fov, float aspect, float near_plane, float far_plane) {
  const float c = 1.0f / std::tan(vertical_fov / 2.0f);
  Mat4 p{};
  at(p, 0, 0) = c / std::max(aspect, 1e-4f);
  at(p, 1, 1) = -c;
  // A view z of -near gives 0; -far gives far, which divided by w = far is depth 1.
  at(p, 2, 2) = far_plane / (near_plane - far_plane);
  at(p, 2, 3) = near_plane * far_plane / (near_plane - far_plane);
  at(p, 3, 2) = -1.0f;
  return p;
}

Mat4 view_from_axes(const Vec3& right, const Vec3& up, const Vec3& back, const Vec3& eye) {
  Mat4 v{};
  const Vec3* rows[3] = {&right, &up, &back};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) at(v, r, c) = (*rows[r])[static_cast<std::size_t>(c)];
    at(v, r, 3) = -dot(*rows[r], eye);
  }
  at(v, 3, 3) = 1.0f;
  return v;
}

std::optional<Mat4> look_at(const Vec3& eye, const Vec3& target) {
  const std::optional<Vec3> back = normalize_vector({eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]});
  if (!back) return std::nullopt;
  // The unnormalised length shrinks to 0 as back nears the vertical, where no right axis can be
  // derived.
  const std::optional<Vec3> right = normalize_vector({(*back)[2], 0.0f, -(*back)[0]});
  if (!right) return std::nullopt;
  // Perpendicular unit vectors have a unit cross product, so up needs no normalising.
  const Vec3 up = cross(*back, *right);
  return view_from_axes(*right, up, *back, eye);
}

}  // namespace kestrove::math
