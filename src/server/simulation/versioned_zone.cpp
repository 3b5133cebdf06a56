/*
 * Keeps a zone, its revision and its walkability cache in step: construction and each install
 * rebuild the cache, then compare it with the zone, and a debug build aborts on a mismatch.
 */
#include "server/simulation/versioned_zone.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace kestrove::server::simulation {

// The cache reads the members, not the moved-from parameter, so `definition_` and `revision_` must
// stay declared before `walkability_`.
VersionedZone::VersionedZone(zone::ZoneDefinition definition)
    : definition_(std::move(definition)), revision_(0), walkability_(definition_, revision_) {
  check_cache();
}

std::uint64_t VersionedZone::install_next(zone::ZoneDefinition edited) {
  definition_ = std::move(edited);
  ++revision_;
  // Built last, since it is keyed by the new definition and revision.
  walkability_ = zone::WalkabilityCache(definition_, revision_);
  check_cache();
  return revision_;
}

void VersionedZone::check_cache() const {
#ifndef NDEBUG
  if (!walkability_.matches(definition_, revision_) || !cache_matches_zone(walkability_, definition_, kInstallCheckTiles)) {
    std::fputs("kestrove server: the walkability cache disagrees with its zone\n", stderr);
    std::abort();
  }
#endif
}

bool cache_matches_zone(const zone::WalkabilityCache& cache, const zone::ZoneDefinition& zone,
                        std::size_t max_tiles) {
  const std::uint64_t w = zone.width();
  const std::uint64_t h = zone.height();
  const std::uint64_t tiles = w * h;
  // 10000 tiles with a limit of 64 give stride 156; a limit of 0 checks every tile.
  const std::uint64_t stride = tiles > max_tiles && max_tiles > 0 ? tiles / max_tiles : 1;
  for (std::uint64_t i = 0; i < tiles; i += stride) {
    zone::TilePosition p{static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w)};
    if (cache.is_walkable(p) != zone.is_walkable(p)) return false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        // Coordinates are unsigned, so -1 from column or row 0 would wrap; steps past the far
        // edges are still compared.
        if ((dx == 0 && dy == 0) || (p.tile_x == 0 && dx < 0) || (p.tile_y == 0 && dy < 0)) continue;
        zone::TilePosition q{p.tile_x + dx, p.tile_y + dy};
        if (cache.can_step_between(p, q) != zone.can_step_between(p, q)) return false;
      }
    }
  }
  return true;
}

}  // namespace kestrove::server::simulation
