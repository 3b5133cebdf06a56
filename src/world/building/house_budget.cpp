#include "world/building/house_budget.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace kestrove::building {

HouseQuadRates house_quad_rates(BuildingStyle style) {
  // Measured maxima over rectangles, L shapes, steps and crosses of 16 to 1,024 tiles, one and two
  // storeys, no opening to an opening on every wall, raised by a tenth.
  switch (style) {
    case BuildingStyle::WoodThatch:
      // Timber framing and plank floors; the thatch covering grows with the roof's area.
      return {.per_wall_edge = 190, .per_opening = 110, .per_tile = 53};
    case BuildingStyle::StoneTiled:
      // Relief stones on every wall; slates over the roof's area.
      return {.per_wall_edge = 260, .per_opening = 145, .per_tile = 33};
    case BuildingStyle::StoneCastle:
      break;
  }
  // Relief stones and the crenellated parapet, all along the walls; a flat roof.
  return {.per_wall_edge = 325, .per_opening = 155, .per_tile = 2};
}

std::uint64_t estimated_house_quads(const ZoneBuilding& house) {
  const HouseQuadRates rates = house_quad_rates(house.style);
  // A storey count of 0 builds as one.
  const std::uint64_t storeys = std::max<std::uint64_t>(house.storeys, 1);
  const std::uint64_t walls = house.perimeter_edges().size();
  return rates.per_wall_edge * walls * storeys + rates.per_opening * house.openings.size() * storeys +
         rates.per_tile * house.tiles.size();
}

std::uint64_t estimated_house_bytes(const ZoneBuilding& house) { return estimated_house_quads(house) * kHouseQuadBytes; }

std::uint64_t estimated_houses_bytes(std::span<const ZoneBuilding> houses) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t bytes = 0;
  for (const ZoneBuilding& house : houses) {
    const std::uint64_t one = estimated_house_bytes(house);
    bytes = one > kMost - bytes ? kMost : bytes + one;
  }
  return bytes;
}

namespace {

// The words after the quoted zone ID that make the refusal known as such.
constexpr std::string_view kPastBudget = " has too many houses to draw: its ";

}  // namespace

Status check_house_budget(std::string_view zone_id, std::span<const ZoneBuilding> houses) {
  const std::uint64_t bytes = estimated_houses_bytes(houses);
  if (bytes > kMaxHouseBytes) {
    return failf("zone {}{}{} houses need about {} bytes of meshes, over the limit of {} bytes", text::quote(zone_id),
                 kPastBudget, houses.size(), bytes, kMaxHouseBytes);
  }
  return ok();
}

bool is_past_house_budget(const Error& error) {
  const std::string& cause = error.cause();
  return cause.starts_with("zone \"") && cause.find(kPastBudget) != std::string::npos;
}

}  // namespace kestrove::building
