#pragma once
// The entities of one world snapshot indexed by tile, built once per snapshot, so that each
// session finds what lies near its player without looking at every entity of the zone.
//
//   rows    y ascending, each a run of tiles
//   tiles   (y, x) ascending, each a run of entities
//   entities of a tile ordered by (ID bytes, snapshot position): the order in which a datagram
//            takes equally distant entities
//
// A player's neighbourhood is then a few binary searches: the rows within the radius, in each row
// the tiles within what is left of it, and from the tiles at each distance only as many entities
// as the datagram can carry (a merge of their runs). A crowd on one tile costs one tile, whatever
// its size. The entities carrying one ID (a player's own) are found by binary search too.

#include <cstdint>
#include <span>
#include <vector>

#include "core/uuid.hpp"
#include "net/protocol/messages.hpp"

namespace kestrove::server::simulation {

class SnapshotIndex {
 public:
  // An ID as two big-endian halves: comparing the pairs compares the ID's bytes in order.
  struct IdKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    static IdKey of(const Uuid& id);
    friend auto operator<=>(const IdKey&, const IdKey&) = default;
  };
  struct Tile {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t begin = 0;  // its entities: entities()[begin, end)
    std::uint32_t end = 0;
  };

  static SnapshotIndex build(std::span<const protocol::EntitySnapshot> entities);

  // Positions (into the snapshot's entities) of those with this ID, in snapshot order.
  std::span<const std::uint32_t> with_id(const Uuid& id) const;
  // The ID key of the entity at a snapshot position.
  const IdKey& id_key(std::uint32_t position) const { return ids_[position]; }

  // Calls visit(tile, distance) for every occupied tile whose Manhattan distance from (x, y) is at
  // most `radius`, row by row. Distances are exact (no 32-bit wrap).
  template <class F>
  void for_tiles_within(std::int32_t x, std::int32_t y, std::uint32_t radius, F&& visit) const;

  // Snapshot positions ordered by tile; a tile's run is [begin, end).
  std::span<const std::uint32_t> entities() const { return by_tile_; }

 private:
  struct Row {
    std::int32_t y = 0;
    std::uint32_t tile_begin = 0;
    std::uint32_t tile_end = 0;
  };
  std::vector<IdKey> ids_;            // by snapshot position
  std::vector<std::uint32_t> by_id_;  // positions by (ID, position)
  std::vector<std::uint32_t> by_tile_;
  std::vector<Tile> tiles_;
  std::vector<Row> rows_;
};

template <class F>
void SnapshotIndex::for_tiles_within(std::int32_t x, std::int32_t y, std::uint32_t radius, F&& visit) const {
  const std::int64_t top = std::int64_t{y} - radius;
  const std::int64_t bottom = std::int64_t{y} + radius;
  auto row = rows_.begin();
  // The first row at or after `top`.
  for (std::size_t n = rows_.size(); n > 0;) {
    const std::size_t half = n / 2;
    if (std::int64_t{row[static_cast<std::ptrdiff_t>(half)].y} < top) {
      row += static_cast<std::ptrdiff_t>(half) + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  for (; row != rows_.end() && std::int64_t{row->y} <= bottom; ++row) {
    const std::int64_t dy = std::int64_t{row->y} - y;
    const std::int64_t left = radius - (dy < 0 ? -dy : dy);
    const std::int64_t from = std::int64_t{x} - left;
    const std::int64_t to = std::int64_t{x} + left;
    // The first tile of the row at or after `from`.
    std::uint32_t t = row->tile_begin;
    for (std::uint32_t n = row->tile_end - row->tile_begin; n > 0;) {
      const std::uint32_t half = n / 2;
      if (std::int64_t{tiles_[t + half].x} < from) {
        t += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    for (; t < row->tile_end && std::int64_t{tiles_[t].x} <= to; ++t) {
      const std::int64_t dx = std::int64_t{tiles_[t].x} - x;
      visit(tiles_[t], static_cast<std::uint64_t>((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)));
    }
  }
}

}  // namespace kestrove::server::simulation
