/*
 * Picks which entities of a world snapshot one player is sent and writes them as datagram bytes.
 * Both choosing paths find the player's entity, put the entities with the player's ID into chosen_
 * in sorted order and gather the nearest others in nearest_; fit() then appends as many of those
 * as there is room for. encode() serializes that choice straight from the snapshot, while
 * world_datagram_for_player() copies it into a message. chosen_ holds positions, so it has meaning
 * only with the snapshot it was made from.
 */
#include "server/session/world_datagram.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace kestrove::server {

namespace {

using protocol::EntitySnapshot;
using protocol::kEntitySnapshotFixedBytes;
using protocol::kWorldSnapshotFixedBytes;

// The fixed part covers everything but the name's bytes: with 47 fixed bytes, a five-byte name
// gives 52. fit() and encode() both rely on this being exact.
std::size_t encoded_size(const EntitySnapshot& e) { return kEntitySnapshotFixedBytes + e.display_name.size(); }

// The halves of an ID, big-endian, so that comparing them in order compares its bytes in order.
std::uint64_t big_endian_at(const Uuid& id, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, id.bytes.data() + offset, sizeof v);
  // On a little-endian machine the bytes 00 00 00 00 00 00 00 01 load as 0x0100000000000000; the
  // swap makes that 1, so integer order matches byte order.
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
std::uint64_t id_high(const Uuid& id) { return big_endian_at(id, 0); }
std::uint64_t id_low(const Uuid& id) { return big_endian_at(id, 8); }

// |a - b| of two signed 32-bit coordinates: exact as an unsigned 32-bit value.
std::uint64_t axis_distance(std::int32_t a, std::int32_t b) {
  // Widened before subtracting: INT32_MIN and INT32_MAX are 4294967295 apart, which a signed
  // 32-bit subtraction would overflow.
  return static_cast<std::uint64_t>(std::llabs(std::int64_t{a} - std::int64_t{b}));
}

}  // namespace

void WorldDatagramBuilder::choose(const simulation::WorldSnapshot& snapshot, const Uuid& player_id) {
  if (snapshot.index) {
    choose_by_index(snapshot, *snapshot.index, player_id);
  } else {
    choose_by_scan(snapshot, player_id);
  }
}

void WorldDatagramBuilder::choose_by_index(const simulation::WorldSnapshot& snapshot,
                                           const simulation::SnapshotIndex& index, const Uuid& player_id) {
  own_.clear();
  nearest_.clear();
  chosen_.clear();
  tiles_.clear();
  const std::vector<EntitySnapshot>& entities = snapshot.entities;
  const std::span<const std::uint32_t> mine = index.with_id(player_id);
  const EntitySnapshot* self = nullptr;
  for (std::uint32_t i : mine) {
    if (entities[i].kind == protocol::WorldEntityKind::Player) {
      self = &entities[i];
      break;
    }
  }
  // The lists were cleared above, so a player without an entity gets an empty chosen_ rather than
  // the previous call's, and encode() still writes a datagram, with a count of zero.
  if (!self) return;

  std::size_t own_bytes = 0;
  for (std::uint32_t i : mine) {
    const EntitySnapshot& e = entities[i];
    const auto key = index.id_key(i);
    own_.push_back(Candidate{axis_distance(e.tile_x, self->tile_x) + axis_distance(e.tile_y, self->tile_y), key.high,
                             key.low, i});
    own_bytes += encoded_size(e);
  }
  std::sort(own_.begin(), own_.end());
  for (const Candidate& c : own_) chosen_.push_back(c.index);

  index.for_tiles_within(self->tile_x, self->tile_y, static_cast<std::uint32_t>(kInterestRadiusTiles),
                         [&](const simulation::SnapshotIndex::Tile& t, std::uint64_t distance) {
                           tiles_.push_back(NearTile{distance, t.begin, t.end});
                         });
  // Tiles at the same distance need no order among themselves, since the merge below takes them
  // together.
  std::sort(tiles_.begin(), tiles_.end(), [](const NearTile& a, const NearTile& b) { return a.distance < b.distance; });
  const simulation::SnapshotIndex::IdKey player_key = simulation::SnapshotIndex::IdKey::of(player_id);
  const std::span<const std::uint32_t> by_tile = index.entities();
  auto head_at = [&](std::uint32_t k, std::uint32_t end) {
    const std::uint32_t i = by_tile[k];
    return Head{index.id_key(i), i, k, end};
  };
  // Level by level (one distance each): a merge of the level's runs by (ID, position), taking only
  // as many as are still wanted.
  for (std::size_t level = 0; level < tiles_.size() && nearest_.size() < kMaxOtherEntities;) {
    const std::uint64_t distance = tiles_[level].distance;
    heads_.clear();
    for (; level < tiles_.size() && tiles_[level].distance == distance; ++level) {
      // head_at reads the run's first entry at once, so a run must hold at least one entity.
      heads_.push_back(head_at(tiles_[level].begin, tiles_[level].end));
    }
    std::make_heap(heads_.begin(), heads_.end(), Head::later);
    while (!heads_.empty() && nearest_.size() < kMaxOtherEntities) {
      std::pop_heap(heads_.begin(), heads_.end(), Head::later);
      const Head h = heads_.back();
      heads_.pop_back();
      // The player's entities are already in own_; skipping them here keeps them from being sent
      // twice or taking one of the 23 places.
      if (h.id != player_key) nearest_.push_back(Candidate{distance, h.id.high, h.id.low, h.index});
      if (h.at + 1 < h.end) {
        // A run's next entity enters only after the one before it has left, so the heap holds at
        // most one head per tile. The merged order is right only if each run is itself sorted by
        // (ID, position).
        heads_.push_back(head_at(h.at + 1, h.end));
        std::push_heap(heads_.begin(), heads_.end(), Head::later);
      }
    }
  }
  // Levels rise in distance and each merge yields ID order, so nearest_ is already sorted as fit()
  // needs it.
  fit(snapshot, own_bytes);
}

void WorldDatagramBuilder::choose_by_scan(const simulation::WorldSnapshot& snapshot, const Uuid& player_id) {
  own_.clear();
  nearest_.clear();
  chosen_.clear();
  const std::vector<EntitySnapshot>& entities = snapshot.entities;
  const EntitySnapshot* self = nullptr;
  for (const EntitySnapshot& e : entities) {
    if (e.entity_id == player_id && e.kind == protocol::WorldEntityKind::Player) {
      self = &e;
      break;
    }
  }
  if (!self) return;

  const std::uint64_t player_high = id_high(player_id), player_low = id_low(player_id);
  std::size_t own_bytes = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const EntitySnapshot& e = entities[i];
    const std::uint64_t distance = axis_distance(e.tile_x, self->tile_x) + axis_distance(e.tile_y, self->tile_y);
    const Candidate c{distance, id_high(e.entity_id), id_low(e.entity_id), i};
    // Tested before the radius, so the player's own entities stay at any distance.
    if (c.id_high == player_high && c.id_low == player_low) {
      own_.push_back(c);
      own_bytes += encoded_size(e);
    } else if (distance <= kInterestRadiusTiles) {
      // Most of a crowd is no nearer than the farthest kept: one comparison each.
      if (nearest_.size() < kMaxOtherEntities) {
        nearest_.push_back(c);
        std::push_heap(nearest_.begin(), nearest_.end());
      } else if (c < nearest_.front()) {
        std::pop_heap(nearest_.begin(), nearest_.end());
        // pop_heap has moved the last in order to the back, where it is overwritten, so the heap
        // stays at 23.
        nearest_.back() = c;
        std::push_heap(nearest_.begin(), nearest_.end());
      }
    }
  }
  std::sort(own_.begin(), own_.end());
  for (const Candidate& c : own_) chosen_.push_back(c.index);
  std::sort(nearest_.begin(), nearest_.end());
  fit(snapshot, own_bytes);
}

void WorldDatagramBuilder::fit(const simulation::WorldSnapshot& snapshot, std::size_t own_bytes) {
  const std::vector<EntitySnapshot>& entities = snapshot.entities;
  // The longest run of the nearest that fits beside the player's own entities.
  std::size_t size = kWorldSnapshotFixedBytes + own_bytes;
  for (const Candidate& c : nearest_) {
    const std::size_t next = encoded_size(entities[c.index]);
    // Stops at the first entity that does not fit, even if a smaller one follows, so a farther
    // entity never takes a nearer one's place. With 52 own bytes and others of 60 each, the size
    // starts at 80, 18 others bring it to 1,160, and a 19th would make 1,220.
    if (size + next > kWorldDatagramLimitBytes) break;
    size += next;
    chosen_.push_back(c.index);
  }
}

Result<codec::ByteView> WorldDatagramBuilder::encode(const simulation::WorldSnapshot& snapshot, const Uuid& player_id,
                                                     std::uint32_t acknowledged_input) {
  choose(snapshot, player_id);
  std::size_t total = kWorldSnapshotFixedBytes;
  for (std::size_t i : chosen_) total += encoded_size(snapshot.entities[i]);
  if (total > protocol::MAX_MESSAGE_BYTES) {
    return fail(codec::size_limit_error().context("encode game protocol message"));
  }
  // The layout of ServerDatagram::WorldSnapshot (net/protocol/messages.hpp), written field by field.
  bytes_.resize(total);
  // The buffer has exactly the computed size, so a field added below must also be counted in the
  // fixed sizes.
  codec::Writer w(bytes_);
  codec::encode_number(w, std::uint32_t{0});  // variant WorldSnapshot
  codec::encode_number(w, snapshot.server_tick);
  codec::encode_number(w, static_cast<std::uint32_t>(snapshot.day_night_cycle_tick));
  codec::encode_number(w, acknowledged_input);
  codec::encode_count(w, chosen_.size());
  for (std::size_t i : chosen_) codec::encode_value(w, snapshot.entities[i]);
  return codec::ByteView(bytes_);
}

protocol::ServerDatagram world_datagram_for_player(const simulation::WorldSnapshot& snapshot, const Uuid& player_id,
                                                   std::uint32_t acknowledged_input) {
  WorldDatagramBuilder builder;
  builder.choose(snapshot, player_id);
  protocol::ServerDatagram::WorldSnapshot out;
  out.server_tick = snapshot.server_tick;
  out.day_night_cycle_tick = static_cast<std::uint32_t>(snapshot.day_night_cycle_tick);
  out.acknowledged_input = acknowledged_input;
  out.entities.reserve(builder.chosen().size());
  for (std::size_t i : builder.chosen()) out.entities.push_back(snapshot.entities[i]);
  return out;
}

}  // namespace kestrove::server
