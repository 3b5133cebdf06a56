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

std::size_t encoded_size(const EntitySnapshot& e) { return kEntitySnapshotFixedBytes + e.display_name.size(); }

// The halves of an ID, big-endian, so that comparing them in order compares its bytes in order.
std::uint64_t big_endian_at(const Uuid& id, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, id.bytes.data() + offset, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
std::uint64_t id_high(const Uuid& id) { return big_endian_at(id, 0); }
std::uint64_t id_low(const Uuid& id) { return big_endian_at(id, 8); }

// |a - b| of two signed 32-bit coordinates: exact as an unsigned 32-bit value.
std::uint64_t axis_distance(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint64_t>(std::llabs(std::int64_t{a} - std::int64_t{b}));
}

}  // namespace

void WorldDatagramBuilder::choose(const simulation::WorldSnapshot& snapshot, const Uuid& player_id) {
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
        nearest_.back() = c;
        std::push_heap(nearest_.begin(), nearest_.end());
      }
    }
  }
  std::sort(own_.begin(), own_.end());
  for (const Candidate& c : own_) chosen_.push_back(c.index);
  std::sort(nearest_.begin(), nearest_.end());

  // The longest run of the nearest that fits beside the player's own entities.
  std::size_t size = kWorldSnapshotFixedBytes + own_bytes;
  for (const Candidate& c : nearest_) {
    const std::size_t next = encoded_size(entities[c.index]);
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
