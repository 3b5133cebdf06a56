#pragma once
// The house budget: what a zone's houses may cost to draw, weighed from their records alone
// (style, storeys, tiles, outer wall edges and openings) without building a mesh, so that the
// server refuses a zone file or an administrator's edit the clients could not draw, and a client
// refuses such a zone before any house is built. Both programs apply this one rule.
//
// A client draws every house as quads of four 84-byte vertices and six indices of at most 32
// bits: 360 bytes, held in the CPU mesh, the staging buffer (where the device needs one) and
// device memory while a house is uploaded, and on the device for as long as it is shown. Most
// of a house scales with its walls (wall pieces, relief stones, quoins, framing, the parapet),
// then with its openings (surround stones, frames, glass) and its roof and floors (with its
// tiles). The quads per unit below are upper bounds of what the client's mesher emits for every
// style, shape and storey count, with a tenth to spare; the client's house memory tests hold the
// mesher to them.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "world/building/building.hpp"

namespace kestrove::building {

// Bytes of one drawn quad: four 84-byte vertices and six 32-bit indices.
inline constexpr std::uint64_t kHouseQuadBytes = 4 * 84 + 6 * 4;
static_assert(kHouseQuadBytes == 360);

// The most house meshes one zone may need by the estimate: 384 MiB, some 150 houses of 4 x 4
// tiles of the three styles mixed (115 of two-storey stone, 265 one-storey thatched; the sample
// village's six need 15 MiB). A client builds and uploads the houses on its event-loop thread, so
// this also bounds how long an installation holds the window and what it takes of the client's
// memory. Measured on the software driver without the validation layer, the 154 houses the budget
// lets in on a 256 x 256 grid take 317 MiB of device buffers (houses_bench's house_device_mib);
// the benchmark's process, a renderer on a 640 x 360 window, peaks at 604 to 608 MiB resident
// while it installs them (goal_limit_peak_mib, which holds it to its goal); the whole client
// program standing in that town at 1280 x 720 peaks at 714 to 757 MiB resident, against 327 MiB in
// the sample village. Every house takes over 1 MiB, so the budget also keeps a zone's houses to a
// few hundred device allocations.
inline constexpr std::uint64_t kMaxHouseBytes = std::uint64_t{384} << 20;

// Upper bounds of the quads one house style emits: per outer wall edge and storey, per opening
// and storey (the storeys above repeat the ground storey's openings as windows), per tile.
struct HouseQuadRates {
  std::uint64_t per_wall_edge = 0;
  std::uint64_t per_opening = 0;
  std::uint64_t per_tile = 0;
};
HouseQuadRates house_quad_rates(BuildingStyle style);

// At least as many quads as the client's mesher emits for the house, from its record alone.
std::uint64_t estimated_house_quads(const ZoneBuilding& house);
// estimated_house_quads x kHouseQuadBytes.
std::uint64_t estimated_house_bytes(const ZoneBuilding& house);
// The sum over the houses, saturating: a sum past the budget stays past it however far.
std::uint64_t estimated_houses_bytes(std::span<const ZoneBuilding> houses);

// Refuses houses that would need more than kMaxHouseBytes: "zone {} has too many houses to
// draw: its {} houses need about {} bytes of meshes, over the limit of {} bytes" (the zone ID
// quoted).
Status check_house_budget(std::string_view zone_id, std::span<const ZoneBuilding> houses);
// Whether an error is that refusal, with or without context phrases around it.
bool is_past_house_budget(const Error& error);

}  // namespace kestrove::building
