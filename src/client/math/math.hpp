#pragma once
// The client's small 4x4 matrix library. Matrices are 16 floats in column-major order
// (m[c * 4 + r] is row r of column c, as the shaders read them), applied to column vectors:
// clip = projection x view x model x position. World space is right-handed with Y up; view space
// looks down -Z; projections map depth to 0 at the near plane and 1 at the far plane and flip Y
// for Vulkan's downward framebuffer Y.

#include <array>
#include <optional>

#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::math {

using Mat4 = model_footprint::Mat4;
using Vec3 = std::array<float, 3>;

inline constexpr Mat4 kIdentity = model_footprint::kIdentity;
// 2^-23: lengths, divisors and w at or below it count as degenerate.
inline constexpr float kEpsilon = 1.1920929e-7f;

// a x b (b applies first). The one matrix product of the code base, shared with the model
// footprint walk so that both compute identical results.
inline Mat4 multiply_mat4(const Mat4& a, const Mat4& b) { return model_footprint::multiply_mat4(a, b); }

// Smallest pivot magnitude `inverse_mat4` accepts by default (double precision's epsilon).
inline constexpr double kDefaultMinPivot = 2.220446049250313e-16;

// Gauss-Jordan elimination with partial pivoting in double precision; none when a pivot is not
// finite or its magnitude is at most `min_pivot`, or a result value is not finite.
std::optional<Mat4> inverse_mat4(const Mat4& m, double min_pivot = kDefaultMinPivot);

// M x (p, 1) divided by w; none when a component or w is not finite or |w| <= kEpsilon.
std::optional<Vec3> transform_point(const Mat4& m, const Vec3& p);

// v / |v|; none when |v| is not finite or at most kEpsilon.
std::optional<Vec3> normalize_vector(const Vec3& v);

Vec3 cross(const Vec3& a, const Vec3& b);
float dot(const Vec3& a, const Vec3& b);

// Vulkan-style perspective: c = 1 / tan(fov / 2); [0][0] = c / max(aspect, 1e-4), [1][1] = -c,
// [2][2] = far / (near - far), [2][3] = near x far / (near - far), [3][2] = -1.
Mat4 perspective_projection(float vertical_fov, float aspect, float near_plane, float far_plane);

// The view matrix whose rows are right, up and back (eye - target, normalised), right being
// (0, 1, 0) x back; none when eye and target coincide or the eye is straight above or below.
std::optional<Mat4> look_at(const Vec3& eye, const Vec3& target);

// The view matrix of the camera axes: rows right, up, back; translation -dot(axis, eye).
Mat4 view_from_axes(const Vec3& right, const Vec3& up, const Vec3& back, const Vec3& eye);

// The 16 floats in column order, for upload.
inline std::array<float, 16> flatten_matrix(const Mat4& m) { return m; }

}  // namespace kestrove::math
