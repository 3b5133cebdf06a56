#pragma once
// The camera of the player portrait: the model's face seen from the front, filling a 30-degree
// view with 0.44 of the model's height.

#include <optional>

#include "client/geometry/mesh.hpp"
#include "client/math/math.hpp"

namespace kestrove::renderer::portrait {

// The face sits 0.19 of the height below the top of the bounds; the eye is 0.03 of the height
// above it, in front along the model's +Z.
inline constexpr float kFaceDepthBelowTop = 0.19f;
inline constexpr float kEyeLift = 0.03f;
// The span that fills the view, as a share of the model's height, and tan(15 degrees).
inline constexpr float kFramedShare = 0.44f;
inline constexpr float kHalfFovTangent = 0.2679492f;
// 1 / tan(15 degrees): the projection's scale for a 30-degree view and aspect 1.
inline constexpr float kProjectionScale = 3.7320509f;
// Near and far planes as multiples of the eye's distance to the face.
inline constexpr float kNearShare = 0.05f;
inline constexpr float kFarShare = 4.0f;

// Projection x view for the model of `transform` and `bounds`; none for flat bounds (height at
// most 2^-23 or not finite) or when the eye or the face does not transform to a finite point.
std::optional<math::Mat4> portrait_view_projection(const math::Mat4& transform, const geometry::MeshBounds& bounds);

}  // namespace kestrove::renderer::portrait
