#pragma once
// What a house's five meshes cost, estimated from its record alone (style, storeys, tiles, outer
// wall edges and openings) without running any stage of the mesher, so that a zone's houses can
// be weighed before any of them is built.
//
// The mesher emits nothing but quads: four 84-byte vertices and six 32-bit indices, 360 bytes,
// and that many again in the staging buffer and in device memory while a mesh is uploaded. Most
// of a house scales with its walls (wall pieces, relief stones, quoins, framing, the parapet),
// then with its openings (surround stones, frames, glass) and its roof and floors (with its
// tiles). The quads per unit below are upper bounds of what the mesher emits for every style,
// shape and storey count, with a tenth to spare; the house memory tests hold the mesher to them.

#include <cstdint>

#include "client/geometry/mesh.hpp"
#include "world/building/building.hpp"

namespace kestrove::geometry::building_mesh {

// Bytes of one quad in a mesh: four vertices of 84 bytes and six 32-bit indices.
inline constexpr std::uint64_t kQuadBytes = 4 * kMeshVertexBytes + 6 * sizeof(std::uint32_t);
static_assert(kQuadBytes == 360);

// Upper bounds of the quads one house style emits: per outer wall edge and storey, per opening
// and storey (the storeys above repeat the ground storey's openings as windows), per tile.
struct HouseQuadRates {
  std::uint64_t per_wall_edge = 0;
  std::uint64_t per_opening = 0;
  std::uint64_t per_tile = 0;
};
HouseQuadRates house_quad_rates(building::BuildingStyle style);

// At least as many quads as building_meshes emits for the house, from its record alone.
std::uint64_t estimated_house_quads(const building::ZoneBuilding& house);
// estimated_house_quads x kQuadBytes.
std::uint64_t estimated_house_bytes(const building::ZoneBuilding& house);

}  // namespace kestrove::geometry::building_mesh
