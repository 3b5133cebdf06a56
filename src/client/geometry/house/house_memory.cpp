#include "client/geometry/house/house_memory.hpp"

#include <algorithm>

namespace kestrove::geometry::building_mesh {

HouseQuadRates house_quad_rates(building::BuildingStyle style) {
  // Measured maxima over rectangles, L shapes, steps and crosses of 16 to 1,024 tiles, one and two
  // storeys, no opening to an opening on every wall, raised by a tenth.
  switch (style) {
    case building::BuildingStyle::WoodThatch:
      // Timber framing and plank floors; the thatch covering grows with the roof's area.
      return {.per_wall_edge = 190, .per_opening = 110, .per_tile = 53};
    case building::BuildingStyle::StoneTiled:
      // Relief stones on every wall; slates over the roof's area.
      return {.per_wall_edge = 260, .per_opening = 145, .per_tile = 33};
    case building::BuildingStyle::StoneCastle:
      break;
  }
  // Relief stones and the crenellated parapet, all along the walls; a flat roof.
  return {.per_wall_edge = 325, .per_opening = 155, .per_tile = 2};
}

std::uint64_t estimated_house_quads(const building::ZoneBuilding& house) {
  const HouseQuadRates rates = house_quad_rates(house.style);
  // A storey count of 0 builds as one.
  const std::uint64_t storeys = std::max<std::uint64_t>(house.storeys, 1);
  const std::uint64_t walls = house.perimeter_edges().size();
  return rates.per_wall_edge * walls * storeys + rates.per_opening * house.openings.size() * storeys +
         rates.per_tile * house.tiles.size();
}

std::uint64_t estimated_house_bytes(const building::ZoneBuilding& house) {
  return estimated_house_quads(house) * kQuadBytes;
}

}  // namespace kestrove::geometry::building_mesh
