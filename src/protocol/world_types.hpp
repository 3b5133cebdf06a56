/*
 * Two plain value types, compared member by member, each followed by a description that pairs its
 * members with text names. Those descriptions are constexpr specialisations, so they exist at
 * compile time and add nothing to the objects.
 */
#pragma once
// TEMPORARY stand-in until the world model's tile and zone edit types are merged; removed then.
#include <cstdint>
#include <variant>

#include "core/describe.hpp"

namespace kestrove::zone {
struct TilePosition {
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  friend bool operator==(const TilePosition&, const TilePosition&) = default;
};
struct PlaceholderEdit {
  std::uint64_t n = 0;
  friend bool operator==(const PlaceholderEdit&, const PlaceholderEdit&) = default;
};
using ZoneEdit = std::variant<PlaceholderEdit>;
}  // namespace kestrove::zone

template <>
struct kestrove::describe::Record<kestrove::zone::TilePosition> {
  using T = kestrove::zone::TilePosition;
  static constexpr RecordOptions options{};
  // The text names stand apart from the members: renaming a member leaves its described name
  // unchanged.
  static constexpr auto fields = std::tuple{field("tile_x", &T::tile_x), field("tile_y", &T::tile_y)};
};
template <>
struct kestrove::describe::Record<kestrove::zone::PlaceholderEdit> {
  using T = kestrove::zone::PlaceholderEdit;
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("n", &T::n)};
};
