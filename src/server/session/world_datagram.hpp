#pragma once
// The world snapshot datagram of one player: its own entity and the entities near it, nearest
// first, cut down to what fits one datagram.
//
//   1. own  = the first entity with the player's ID and kind Player; none: no entities at all
//   2. keep = every entity with the player's ID (any kind), and every entity within Manhattan
//             distance 32 of the own tile (|dx| + |dy| as unsigned 32-bit differences, summed in
//             64 bits so no sum can wrap)
//   3. order by (not the player's ID, distance, entity ID bytes), snapshot order among equals
//   4. drop the last (farthest, then greatest ID) entity not carrying the player's ID while the
//      encoding is over 1,200 bytes; entities with the player's ID always stay
//
// Step 4 needs no encoding per removal: a datagram encodes to exactly
// kWorldSnapshotFixedBytes + sum(kEntitySnapshotFixedBytes + name bytes), so the kept prefix is the
// longest one whose size fits, found with partial sums. And since no entity is smaller than 47
// bytes, at most (1200 - 28 - 47) / 47 = 23 entities besides the player's own can fit, so only the
// 23 first in order are ever wanted. A published snapshot carries its index by tile
// (simulation/snapshot_index.hpp): the tiles within the radius are visited nearest first, and of
// each distance only as many entities are taken, in ID order, as are still wanted, so a session's
// cost does not grow with the zone's crowd. A snapshot without an index (made by hand) is scanned
// whole, keeping the 23 nearest so far; both give the same entities in the same order.
//
// The datagram is built from the shared snapshot as it is (nothing is copied but the chosen
// entities' bytes) and encoded into a buffer the session keeps, so a steady session allocates
// nothing per tick.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "net/protocol/messages.hpp"
#include "server/simulation/snapshot_index.hpp"
#include "server/simulation/world_state.hpp"

namespace kestrove::server {

// Entities farther than this (Manhattan distance in tiles) are not sent to a player.
inline constexpr std::uint64_t kInterestRadiusTiles = 32;
// Largest world snapshot datagram sent: what a 1,200-byte path carries once path MTU discovery has
// found room for it; the session drops a larger one.
inline constexpr std::size_t kWorldDatagramLimitBytes = 1200;

// The player's datagram as a message (tests and tools; the session uses WorldDatagramBuilder).
protocol::ServerDatagram world_datagram_for_player(const simulation::WorldSnapshot& snapshot, const Uuid& player_id,
                                                   std::uint32_t acknowledged_input);

// Entities besides the player's own that can fit at all: its own entity takes at least 47 bytes,
// and so does every other one.
inline constexpr std::size_t kMaxOtherEntities =
    (kWorldDatagramLimitBytes - protocol::kWorldSnapshotFixedBytes - protocol::kEntitySnapshotFixedBytes) /
    protocol::kEntitySnapshotFixedBytes;

// Builds and encodes players' datagrams, keeping its buffers from one call to the next.
class WorldDatagramBuilder {
 public:
  // The encoded datagram, valid until the next call. Fails only when even the player's own
  // entities exceed the encoding limit: "encode game protocol message" over the size error.
  Result<codec::ByteView> encode(const simulation::WorldSnapshot& snapshot, const Uuid& player_id,
                                 std::uint32_t acknowledged_input);

  // The entities of the last build, in datagram order (indices into the snapshot's entities).
  const std::vector<std::size_t>& chosen() const noexcept { return chosen_; }

  // Chooses the entities (step 1 to 4 above) into chosen(): through the snapshot's index when it
  // has one, else by a scan of every entity.
  void choose(const simulation::WorldSnapshot& snapshot, const Uuid& player_id);
  // The same by a scan of every entity, index or not.
  void choose_by_scan(const simulation::WorldSnapshot& snapshot, const Uuid& player_id);

 private:
  void choose_by_index(const simulation::WorldSnapshot& snapshot, const simulation::SnapshotIndex& index,
                       const Uuid& player_id);
  // Appends the longest run of nearest_ (sorted) that fits beside the player's own entities.
  void fit(const simulation::WorldSnapshot& snapshot, std::size_t own_bytes);
  // An entity in the running, with its order key in integers: distance, the ID's 16 bytes as two
  // big-endian halves (so comparing them compares the bytes in order), the snapshot position.
  struct Candidate {
    std::uint64_t distance = 0;
    std::uint64_t id_high = 0;
    std::uint64_t id_low = 0;
    std::size_t index = 0;
    friend bool operator<(const Candidate& a, const Candidate& b) {
      if (a.distance != b.distance) return a.distance < b.distance;
      if (a.id_high != b.id_high) return a.id_high < b.id_high;
      if (a.id_low != b.id_low) return a.id_low < b.id_low;
      return a.index < b.index;
    }
  };
  std::vector<Candidate> own_;
  // The nearest others seen so far, at most kMaxOtherEntities, as a heap with the farthest on top.
  std::vector<Candidate> nearest_;
  // Index path: the occupied tiles within the radius with their distance, and the merge of the
  // runs of one distance (a heap of each run's next entity).
  struct NearTile {
    std::uint64_t distance;
    std::uint32_t begin, end;
  };
  std::vector<NearTile> tiles_;
  struct Head {
    simulation::SnapshotIndex::IdKey id;
    std::uint32_t index;  // snapshot position
    std::uint32_t at;     // place in the index's tile order
    std::uint32_t end;    // end of its tile's run
    // Heap order: the smallest (ID, position) on top.
    static bool later(const Head& a, const Head& b) {
      if (a.id != b.id) return b.id < a.id;
      return a.index > b.index;
    }
  };
  std::vector<Head> heads_;
  std::vector<std::size_t> chosen_;
  codec::Bytes bytes_;
};

}  // namespace kestrove::server
