#pragma once
// The level of detail to draw a model at: how far its centre is from the eye, in multiples of
// its own size, so that large models keep their detail farther away than small ones. The GPU
// mesh clamps the level to the levels it really has.

#include <cstdint>

#include "client/geometry/mesh.hpp"
#include "client/math/math.hpp"

namespace kestrove::geometry::lod {

// Distances, in model radii, from which level 1 and level 2 are drawn.
struct LodThresholds {
  float level1 = 20.0f;
  float level2 = 45.0f;
};
// What every caller passes: world geometry and the hover mask alike.
inline constexpr LodThresholds kLodThresholds{20.0f, 45.0f};
// Radii below this (in metres) count as this, so tiny models do not drop detail right away.
inline constexpr float kMinRadius = 0.5f;

// 0, 1 or 2. 0 when the transformed centre is not finite or its w is degenerate, and for a NaN
// distance ratio.
std::uint32_t select_lod(const math::Vec3& eye, const MeshBounds& bounds, const math::Mat4& transform,
                         const LodThresholds& thresholds);

}  // namespace kestrove::geometry::lod
