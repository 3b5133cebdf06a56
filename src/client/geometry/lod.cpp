/*
 * Picks a detail level by dividing the eye's distance to the box centre, taken into world space,
 * by the box's scaled half diagonal, and comparing that ratio with two thresholds.
 */
#include "client/geometry/lod.hpp"

#include <algorithm>
#include <cmath>

namespace kestrove::geometry::lod {

std::uint32_t select_lod(const math::Vec3& eye, const MeshBounds& bounds, const math::Mat4& transform,
                         const LodThresholds& thresholds) {
  math::Vec3 centre{};
  math::Vec3 extent{};
  for (std::size_t i = 0; i < 3; ++i) {
    centre[i] = (bounds.min[i] + bounds.max[i]) * 0.5f;
    extent[i] = bounds.max[i] - bounds.min[i];
  }
  const auto world = math::transform_point(transform, centre);
  if (!world) return 0;
  const float half_diagonal = 0.5f * std::sqrt(math::dot(extent, extent));
  float scale = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    const math::Vec3 column{transform[c * 4], transform[c * 4 + 1], transform[c * 4 + 2]};
    scale = std::max(scale, std::sqrt(math::dot(column, column)));
  }
  const math::Vec3 d{(*world)[0] - eye[0], (*world)[1] - eye[1], (*world)[2] - eye[2]};
  // A half diagonal of 2 at scale 1.5 gives a radius of 3, so thresholds of 20 and 45 start level
  // 1 at distance 60 and level 2 at 135.
  const float ratio = std::sqrt(math::dot(d, d)) / std::max(half_diagonal * scale, kMinRadius);
  if (ratio >= thresholds.level2) return 2;
  if (ratio >= thresholds.level1) return 1;
  return 0;  // also for a NaN ratio
}

}  // namespace kestrove::geometry::lod
