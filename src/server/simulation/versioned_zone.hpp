#pragma once
// The zone the server runs, its edit revision and the movement cache built from exactly that
// pair: what the zone lock guards.
//
// The revision is the one the server publishes (0 at start, one more per applied edit, resizes
// included), and the cache is keyed by it: the definition only changes through install_next(),
// which moves the revision and rebuilds the cache in the same step, so no cached walkability
// answer can outlive the zone it was built from. Debug builds check the cache against the zone's
// own answers after each change.

#include <cstdint>

#include "world/zone/validation_cache.hpp"
#include "world/zone/walkability.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server::simulation {

// A copy of the running zone at one revision (what zone transfers send).
struct ZoneAtRevision {
  zone::ZoneDefinition definition;
  std::uint64_t revision = 0;
};

class VersionedZone {
 public:
  // Revision 0 of the zone.
  explicit VersionedZone(zone::ZoneDefinition definition);

  const zone::ZoneDefinition& definition() const noexcept { return definition_; }
  std::uint64_t revision() const noexcept { return revision_; }
  const zone::WalkabilityCache& walkability() const noexcept { return walkability_; }
  // What the zone check keeps of the placements and houses between edits; keyed by their
  // contents, so it serves the copies edits are tried on as well.
  zone::ValidationCache& validation_cache() noexcept { return validation_cache_; }

  // Replaces the zone with its edited copy as the next revision; returns that revision.
  std::uint64_t install_next(zone::ZoneDefinition edited);

  ZoneAtRevision copy() const { return ZoneAtRevision{definition_.clone(), revision_}; }

 private:
  void check_cache() const;
  zone::ZoneDefinition definition_;
  std::uint64_t revision_ = 0;
  zone::WalkabilityCache walkability_;
  zone::ValidationCache validation_cache_;
};

// Whether the cache gives the zone's own answers: walkability of every tile and every step to a
// neighbour (on large zones, of an even sample of at most `max_tiles` tiles). For debug checks and
// tests.
inline constexpr std::size_t kCacheCheckTiles = 4096;
// The sample a debug build checks at every install (start-up and each admin edit): the zone's own
// answer for one step computes the footprint of every placement and the walls of every house, so a
// whole village under the sanitizers took minutes; this many tiles spread over the zone still
// catch a cache built from the wrong zone or revision.
inline constexpr std::size_t kInstallCheckTiles = 64;
bool cache_matches_zone(const zone::WalkabilityCache& cache, const zone::ZoneDefinition& zone,
                        std::size_t max_tiles = kCacheCheckTiles);

}  // namespace kestrove::server::simulation
