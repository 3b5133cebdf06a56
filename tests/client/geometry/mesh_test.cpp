/*
 * Checks which index ranges a mesh draws at each level of detail, and how its bounding box is
 * built from vertices. Both tests make small meshes in memory, so no model file is read.
 */
#include "client/geometry/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrove::geometry {
namespace {

MeshPrimitive range(std::uint32_t first, std::uint32_t count, std::optional<std::uint32_t> texture = std::nullopt) {
  return {texture, first, count};
}

TEST(MeshData, LodPrimitives) {
  MeshData bare;
  // With no primitives listed, all 36 indices form one untextured range, whatever level is asked
  // for.
  bare.indices.assign(36, 0);
  EXPECT_EQ(bare.lod_primitives(0), (std::vector<MeshPrimitive>{range(0, 36)}));
  EXPECT_EQ(bare.lod_primitives(3), (std::vector<MeshPrimitive>{range(0, 36)}));

  MeshData one_level;
  one_level.primitives = {range(0, 30, 0), range(30, 6)};
  EXPECT_EQ(one_level.lod_primitives(1), one_level.primitives);  // no coarser levels

  MeshData lods = one_level;
  // Level 0 lives in primitives and the coarser ones in lods, so level n is lods[n - 1], held at
  // the last entry.
  lods.lods = {{range(36, 12, 0)}};
  EXPECT_EQ(lods.lod_primitives(0), lods.primitives);
  EXPECT_EQ(lods.lod_primitives(1), lods.lods[0]);
  EXPECT_EQ(lods.lod_primitives(2), lods.lods[0]);  // beyond the last: the coarsest
  lods.lods.push_back({range(48, 3)});
  EXPECT_EQ(lods.lod_primitives(2), lods.lods[1]);
  EXPECT_EQ(lods.lod_primitives(5), lods.lods[1]);
}

MeshVertex at(float x, float y, float z) {
  MeshVertex v;
  v.position = {x, y, z};
  return v;
}

TEST(MeshBounds, FromVerticesIgnoresNaN) {
  EXPECT_FALSE(MeshBounds::from_vertices({}));
  const std::vector<MeshVertex> one = {at(1, 2, 3)};
  EXPECT_EQ(*MeshBounds::from_vertices(one), (MeshBounds{{1, 2, 3}, {1, 2, 3}}));
  const float nan = std::nanf("");
  // NaN is skipped per coordinate, not per vertex: the first vertex still supplies y = 5, the
  // largest.
  const std::vector<MeshVertex> some = {at(nan, 5, 0), at(-1, nan, 2), at(4, -3, nan)};
  EXPECT_EQ(*MeshBounds::from_vertices(some), (MeshBounds{{-1, -3, 0}, {4, 5, 2}}));
  const std::vector<MeshVertex> all_nan_x = {at(nan, 0, 0), at(nan, 1, 1)};
  const MeshBounds b = *MeshBounds::from_vertices(all_nan_x);
  // An axis without a single number stays NaN; NaN never equals itself, so comparing whole boxes
  // would fail here.
  EXPECT_TRUE(std::isnan(b.min[0]) && std::isnan(b.max[0]));
  EXPECT_EQ(b.max[1], 1.0f);
}

}  // namespace
}  // namespace kestrove::geometry
