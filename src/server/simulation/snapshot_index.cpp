/*
 * Sorts snapshot positions twice, by ID and by tile, then cuts the tile order into runs of tiles
 * and rows. The index stores positions and ID keys, not the entities, so its results only make
 * sense against the same entity list. Lookups are binary searches over these sorted arrays.
 */
#include "server/simulation/snapshot_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrove::server::simulation {

namespace {

std::uint64_t big_endian_at(const Uuid& id, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, id.bytes.data() + offset, sizeof v);
  // Without the swap, a little-endian machine would rank the last byte of each half highest and
  // the order would no longer follow the bytes.
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

SnapshotIndex::IdKey SnapshotIndex::IdKey::of(const Uuid& id) { return IdKey{big_endian_at(id, 0), big_endian_at(id, 8)}; }

SnapshotIndex SnapshotIndex::build(std::span<const protocol::EntitySnapshot> entities) {
  SnapshotIndex index;
  const auto n = static_cast<std::uint32_t>(entities.size());
  index.ids_.reserve(n);
  for (const auto& e : entities) index.ids_.push_back(IdKey::of(e.entity_id));

  index.by_id_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) index.by_id_[i] = i;
  // Copied while by_id_ still holds 0 to n-1; both sorts then start from all positions.
  index.by_tile_ = index.by_id_;
  const std::vector<IdKey>& ids = index.ids_;
  std::sort(index.by_id_.begin(), index.by_id_.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (ids[a] != ids[b]) return ids[a] < ids[b];
    // Breaking ties by position keeps entities with the same ID in snapshot order, which with_id
    // promises.
    return a < b;
  });
  std::sort(index.by_tile_.begin(), index.by_tile_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& ea = entities[a];
    const auto& eb = entities[b];
    if (ea.tile_y != eb.tile_y) return ea.tile_y < eb.tile_y;
    if (ea.tile_x != eb.tile_x) return ea.tile_x < eb.tile_x;
    if (ids[a] != ids[b]) return ids[a] < ids[b];
    return a < b;
  });

  // Entities sorted as (x, y) = (1,5), (1,5), (2,5), (0,6) give tile runs [0,2), [2,3), [3,4), and
  // rows y=5 over tiles [0,2) and y=6 over [2,3).
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto& e = entities[index.by_tile_[k]];
    if (index.tiles_.empty() || index.tiles_.back().x != e.tile_x || index.tiles_.back().y != e.tile_y) {
      index.tiles_.push_back(Tile{e.tile_x, e.tile_y, k, k});
      const auto tile = static_cast<std::uint32_t>(index.tiles_.size() - 1);
      if (index.rows_.empty() || index.rows_.back().y != e.tile_y) index.rows_.push_back(Row{e.tile_y, tile, tile});
      index.rows_.back().tile_end = tile + 1;
    }
    index.tiles_.back().end = k + 1;
  }
  return index;
}

std::span<const std::uint32_t> SnapshotIndex::with_id(const Uuid& id) const {
  const IdKey key = IdKey::of(id);
  // equal_range compares key with element and element with key, so the lambda checks which side is
  // the IdKey.
  auto [lo, hi] = std::equal_range(by_id_.begin(), by_id_.end(), key, [&](const auto& a, const auto& b) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, IdKey>) {
      return a < ids_[b];
    } else {
      return ids_[a] < b;
    }
  });
  // An unknown ID gives an empty span. The span points into by_id_ and must not outlive the index.
  return std::span<const std::uint32_t>(by_id_).subspan(static_cast<std::size_t>(lo - by_id_.begin()),
                                                        static_cast<std::size_t>(hi - lo));
}

}  // namespace kestrove::server::simulation
