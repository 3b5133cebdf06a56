#include "server/session/world_datagram.hpp"

#include <algorithm>
#include <cstdlib>

namespace kestrove::server {

namespace {

using protocol::EntitySnapshot;
using protocol::kEntitySnapshotFixedBytes;
using protocol::kWorldSnapshotFixedBytes;

std::size_t encoded_size(const EntitySnapshot& e) { return kEntitySnapshotFixedBytes + e.display_name.size(); }

// |a - b| of two signed 32-bit coordinates: exact as an unsigned 32-bit value.
std::uint64_t axis_distance(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint64_t>(std::llabs(std::int64_t{a} - std::int64_t{b}));
}

}  // namespace

void WorldDatagramBuilder::choose(const simulation::WorldSnapshot& snapshot, const Uuid& player_id) {
  own_.clear();
  others_.clear();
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

  std::size_t own_bytes = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const EntitySnapshot& e = entities[i];
    const std::uint64_t distance = axis_distance(e.tile_x, self->tile_x) + axis_distance(e.tile_y, self->tile_y);
    if (e.entity_id == player_id) {
      own_.push_back(Candidate{false, distance, &e.entity_id, i});
      own_bytes += encoded_size(e);
    } else if (distance <= kInterestRadiusTiles) {
      others_.push_back(Candidate{true, distance, &e.entity_id, i});
    }
  }
  // Snapshot order breaks the remaining ties, as a stable sort would.
  auto nearer = [](const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (*a.id != *b.id) return *a.id < *b.id;
    return a.index < b.index;
  };
  std::sort(own_.begin(), own_.end(), nearer);
  for (const Candidate& c : own_) chosen_.push_back(c.index);

  // Room for the others, and how many of the smallest possible entity could fill it.
  const std::size_t used = kWorldSnapshotFixedBytes + own_bytes;
  const std::size_t room = used < kWorldDatagramLimitBytes ? kWorldDatagramLimitBytes - used : 0;
  const std::size_t at_most = std::min(others_.size(), room / kEntitySnapshotFixedBytes);
  std::partial_sort(others_.begin(), others_.begin() + static_cast<std::ptrdiff_t>(at_most), others_.end(), nearer);
  std::size_t size = used;
  for (std::size_t k = 0; k < at_most; ++k) {
    const std::size_t next = encoded_size(entities[others_[k].index]);
    if (size + next > kWorldDatagramLimitBytes) break;
    size += next;
    chosen_.push_back(others_[k].index);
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
  // The layout of ServerDatagram::WorldSnapshot (protocol/messages.hpp), written field by field.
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
