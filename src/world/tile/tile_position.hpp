#pragma once
// A grid coordinate. Ordered by tile_x, then tile_y, so sorted tile lists run column by column.
//
// JSON: {"tile_x": u32, "tile_y": u32} or [tile_x, tile_y]; unlisted keys are skipped.
// Binary: u32 tile_x, u32 tile_y (8 bytes).

#include <compare>
#include <cstdint>
#include <functional>
#include <tuple>

#include "core/describe.hpp"

namespace kestrove::zone {

struct TilePosition {
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;

  friend bool operator==(const TilePosition&, const TilePosition&) = default;
  friend auto operator<=>(const TilePosition&, const TilePosition&) = default;
};

// Size of a lone tile position in the binary form.
inline constexpr std::size_t kTilePositionBytes = 8;

}  // namespace kestrove::zone

template <>
struct std::hash<kestrove::zone::TilePosition> {
  std::size_t operator()(const kestrove::zone::TilePosition& p) const noexcept {
    std::uint64_t v = (std::uint64_t{p.tile_x} << 32) | p.tile_y;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::size_t>(v);
  }
};

template <>
struct kestrove::describe::Record<kestrove::zone::TilePosition> {
  using T = kestrove::zone::TilePosition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true};
  static constexpr auto fields =
      std::tuple{field("tile_x", &T::tile_x).required(), field("tile_y", &T::tile_y).required()};
};
