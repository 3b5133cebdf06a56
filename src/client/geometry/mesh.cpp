/*
 * Computes the bounding box of a vertex list and picks the index ranges to draw for a detail
 * level.
 */
#include "client/geometry/mesh.hpp"

#include <algorithm>
#include <cmath>

namespace kestrove::geometry {

namespace {

// Minimum and maximum that keep the other operand when one is NaN.
float min_keep(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
float max_keep(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

}  // namespace

std::optional<MeshBounds> MeshBounds::from_vertices(std::span<const MeshVertex> vertices) {
  if (vertices.empty()) return std::nullopt;
  // Both corners start at the first vertex; a NaN there gives way to the first number that follows
  // in that component.
  MeshBounds b{vertices.front().position, vertices.front().position};
  for (const MeshVertex& v : vertices.subspan(1)) {
    for (std::size_t i = 0; i < 3; ++i) {
      b.min[i] = min_keep(b.min[i], v.position[i]);
      b.max[i] = max_keep(b.max[i], v.position[i]);
    }
  }
  return b;
}

std::vector<MeshPrimitive> MeshData::lod_primitives(std::uint32_t level) const {
  if (level == 0 || lods.empty()) {
    if (!primitives.empty()) return primitives;
    return {MeshPrimitive{std::nullopt, 0, static_cast<std::uint32_t>(indices.size())}};
  }
  // Level 1 is entry 0. With two coarser levels, level 5 is cut to 2 and gives entry 1.
  const std::size_t entry = std::min<std::size_t>(level, lods.size()) - 1;
  return lods[entry];
}

}  // namespace kestrove::geometry
