#pragma once
// House records: the value types every house operation shares.
//
// JSON (one element of a zone's "buildings"): every key written, in declaration order;
// reading skips unlisted keys, accepts the array form, and takes an enum value either as its
// name string or as {"name": null}. "storeys" defaults to 1 when missing.
//
// Binary:
//   ZoneBuilding     u32 style | u64 t, t x TilePosition | u64 o, o x BuildingOpening |
//                    BuildingEdge chimney | u8 storeys              (33 + 8t + 16o bytes)
//   BuildingOpening  BuildingEdge edge | u32 kind                   (16 bytes)
//   BuildingEdge     TilePosition tile | u32 side                   (12 bytes)

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "world/tile/tile_position.hpp"

namespace kestrove::building {

using zone::TilePosition;

enum class EdgeSide : std::uint32_t { North = 0, East = 1, South = 2, West = 3 };

struct TileEdge;

// One side of one tile; ordered by tile_x, tile_y, then side.
struct BuildingEdge {
  TilePosition tile{};
  EdgeSide side = EdgeSide::North;
  friend bool operator==(const BuildingEdge&, const BuildingEdge&) = default;
  friend auto operator<=>(const BuildingEdge&, const BuildingEdge&) = default;

  // The neighbour across this side; absent where it would leave the unsigned 32-bit range.
  std::optional<TilePosition> outside_tile() const;
  // Column and row of the edge's middle in tile units (tile (x, y) spans x..x+1, y..y+1).
  std::array<float, 2> midpoint() const;
  // The boundary this edge lies on.
  TileEdge tile_edge() const;
};

enum class OpeningKind : std::uint32_t { Door = 0, Window = 1 };

struct BuildingOpening {
  BuildingEdge edge{};
  OpeningKind kind = OpeningKind::Door;
  friend bool operator==(const BuildingOpening&, const BuildingOpening&) = default;
};

enum class BuildingStyle : std::uint32_t { WoodThatch = 0, StoneTiled = 1, StoneCastle = 2 };

struct ZoneBuilding {
  BuildingStyle style = BuildingStyle::WoodThatch;
  // Strictly ascending in TilePosition order once validated.
  std::vector<TilePosition> tiles;
  std::vector<BuildingOpening> openings;
  BuildingEdge chimney{};
  std::uint8_t storeys = 1;
  friend bool operator==(const ZoneBuilding&, const ZoneBuilding&) = default;

  // ---- Validation and walls (building_validation.cpp) ----------------------------------------
  // Success, or the sentence of the first rule broken, on a grid of the given size.
  Status validate(std::uint32_t grid_width, std::uint32_t grid_height) const;
  std::vector<BuildingEdge> perimeter_edges() const;
  bool is_perimeter_edge(const BuildingEdge& edge) const;
  // The perimeter edges that block steps: all but those whose first opening is a door.
  std::vector<BuildingEdge> wall_edges() const;
  std::size_t door_count() const;
  // The kind of the first opening on the edge.
  std::optional<OpeningKind> opening_at(const BuildingEdge& edge) const;
  // Bisection of the tile list; meaningful only when the list is ascending.
  bool contains(TilePosition tile) const;

  // ---- Making and changing houses (building_changes.cpp) -------------------------------------
  // A one-storey house on the tiles (sorted, repeats dropped) with one door and the default
  // chimney for that door (the door edge itself when there are no tiles). The door is not
  // tested against the tiles.
  static ZoneBuilding create(BuildingStyle style, std::vector<TilePosition> tiles, const BuildingEdge& door);
  // Turned clockwise by quarter_turns (modulo 4) about the bounding box's minimum corner, then
  // moved by the offset. Absent without tiles or when a coordinate would leave the u32 range.
  std::optional<ZoneBuilding> transformed(std::array<std::int32_t, 2> offset, std::uint8_t quarter_turns) const;
  // Moved by a tile delta; absent when a coordinate would leave the u32 range.
  std::optional<ZoneBuilding> shifted(std::array<std::int32_t, 2> delta) const;
  // The house on new tiles: openings no longer on the outer wall are dropped and the chimney is
  // chosen anew when it no longer fits. Fails when no door is left.
  Result<ZoneBuilding> reshaped(std::vector<TilePosition> new_tiles) const;
  // Sets (kind present) or clears the opening on an outer wall edge; reports whether the house
  // changed. On failure the house is unchanged.
  Result<bool> set_opening(const BuildingEdge& edge, std::optional<OpeningKind> kind);
};

enum class TileEdgeAxis : std::uint32_t { X = 0, Y = 1 };

// The boundary between two orthogonally adjacent tiles, named after the tile on its east side
// (axis X: between (x-1, y) and (x, y)) or its north side (axis Y: between (x, y-1) and (x, y)).
struct TileEdge {
  TileEdgeAxis axis = TileEdgeAxis::X;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const TileEdge&, const TileEdge&) = default;
  friend auto operator<=>(const TileEdge&, const TileEdge&) = default;

  // The boundary between two orthogonal neighbours, in either order; absent for the same tile,
  // diagonal neighbours and tiles farther apart.
  static std::optional<TileEdge> between(TilePosition a, TilePosition b);
};

// Columns x .. x+width-1 and rows y .. y+height-1.
struct TileRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TileRect&, const TileRect&) = default;

  bool contains(TilePosition tile) const;
};

// A house may cover at most this many tiles: large enough for a castle, small enough that the
// foundation and wall work on one house stays cheap.
inline constexpr std::size_t kMaxHouseTiles = 1024;
// Every house tile lies in a full square block of this many tiles on a side.
inline constexpr std::uint32_t kFoundationBlockSize = 4;
// Houses have one or two storeys; the house mesher builds no more.
inline constexpr std::uint8_t kMinStoreys = 1;
inline constexpr std::uint8_t kMaxStoreys = 2;

// Why a list of tiles is not a valid foundation.
struct FoundationProblem {
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct TooLarge {
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct Disconnected {
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
  };
  // The tiles that lie in no full block, ascending.
  struct NotInSquares {
    std::vector<TilePosition> tiles;
    friend bool operator==(const NotInSquares&, const NotInSquares&) = default;
  };
  std::variant<Empty, TooLarge, Disconnected, NotInSquares> problem;

  friend bool operator==(const FoundationProblem&, const FoundationProblem&) = default;
  // The text shown inside "invalid building foundation: {}".
  std::string display() const;
};

std::optional<FoundationProblem> foundation_problem(const std::vector<TilePosition>& tiles);

// The outer edges of a tile set (edges facing an enclosed hole included): the distinct tiles in
// ascending order, each with its north, east, south and west edges whose outside tile is absent
// or not in the set. Independent of input order and repeats.
std::vector<BuildingEdge> perimeter_edges(const std::vector<TilePosition>& tiles);

// ---- Layout: chimney and roof rectangles (building_layout.cpp) --------------------------------
// Tile lists given to these may be in any order and repeat tiles; they are treated as sets. All
// are pure and total.

// Roof search: how many of the largest maximal rectangles are tried as seeds.
inline constexpr std::size_t kRoofSeedLimit = 32;
// A roof rectangle whose short side is below this is narrow; the roof score charges each narrow
// rectangle this much on top of the one every rectangle costs.
inline constexpr std::uint32_t kNarrowRoofSide = 3;
inline constexpr std::size_t kNarrowRoofPenalty = 10;

// The chimney wall for a house with this door: the perimeter edge farthest from the door's
// midpoint, then the one with the longest straight wall on both sides, then the smallest edge.
// Never the door edge; absent only without tiles.
std::optional<BuildingEdge> default_chimney(const std::vector<TilePosition>& tiles, const BuildingEdge& door);
// The perimeter edge nearest to a point in tile units, no farther than max_distance; the
// earlier edge in perimeter order wins ties.
std::optional<BuildingEdge> nearest_perimeter_edge(const std::vector<TilePosition>& tiles, std::array<float, 2> point,
                                                   float max_distance);
float distance_to_segment(std::array<float, 2> point, std::array<float, 2> start, std::array<float, 2> end);

// The roof blocks of a house: rectangles covering every tile exactly once, chosen as the
// partition with the lowest score (rectangles + 10 per narrow rectangle) among the unseeded one
// and those seeded with each of the 32 largest maximal rectangles.
std::vector<TileRect> roof_rectangles(const std::vector<TilePosition>& tiles);
// Greedy partition: the seed first (its tiles removed whether present or not), then repeatedly
// the largest maximal rectangle of what remains.
std::vector<TileRect> partition(const std::vector<TilePosition>& tiles, std::optional<TileRect> seed);
// For every tile in ascending order its x-first and then its y-first grown rectangle, each kept
// once in order of first appearance.
std::vector<TileRect> maximal_rectangles(const std::vector<TilePosition>& tiles);
// The rectangle grown from a start tile (itself not tested) along one axis and then the other,
// each axis first towards larger and then towards smaller coordinates, never past the u32 range.
TileRect grow_rect(TilePosition start, bool x_first, const std::function<bool(TilePosition)>& in_set);
// The first rectangle of greatest area, a longer short side breaking ties; absent for none.
std::optional<TileRect> largest_rectangle(const std::vector<TileRect>& rects);

}  // namespace kestrove::building

template <>
struct std::hash<kestrove::building::BuildingEdge> {
  std::size_t operator()(const kestrove::building::BuildingEdge& e) const noexcept {
    return std::hash<kestrove::zone::TilePosition>{}(e.tile) * 4 + static_cast<std::size_t>(e.side);
  }
};

template <>
struct std::hash<kestrove::building::TileEdge> {
  std::size_t operator()(const kestrove::building::TileEdge& e) const noexcept {
    return std::hash<kestrove::zone::TilePosition>{}({e.x, e.y}) * 2 + static_cast<std::size_t>(e.axis);
  }
};

namespace kestrove::describe {

template <>
struct Enum<building::EdgeSide> {
  static constexpr std::array<std::string_view, 4> names{"north", "east", "south", "west"};
  static constexpr bool unit_object_form = true;
};
template <>
struct Enum<building::OpeningKind> {
  static constexpr std::array<std::string_view, 2> names{"door", "window"};
  static constexpr bool unit_object_form = true;
};
template <>
struct Enum<building::BuildingStyle> {
  static constexpr std::array<std::string_view, 3> names{"wood_thatch", "stone_tiled", "stone_castle"};
  static constexpr bool unit_object_form = true;
};

inline constexpr RecordOptions kHouseRecord{.unknown_keys = UnknownKeys::Skip, .array_form = true};

template <>
struct Record<building::BuildingEdge> {
  using T = building::BuildingEdge;
  static constexpr RecordOptions options = kHouseRecord;
  static constexpr auto fields = std::tuple{field("tile", &T::tile).required(), field("side", &T::side).required()};
};

template <>
struct Record<building::BuildingOpening> {
  using T = building::BuildingOpening;
  static constexpr RecordOptions options = kHouseRecord;
  static constexpr auto fields = std::tuple{field("edge", &T::edge).required(), field("kind", &T::kind).required()};
};

template <>
struct Record<building::ZoneBuilding> {
  using T = building::ZoneBuilding;
  static constexpr RecordOptions options = kHouseRecord;
  static constexpr auto fields = std::tuple{
      field("style", &T::style).required(),     field("tiles", &T::tiles).required(),
      field("openings", &T::openings).required(), field("chimney", &T::chimney).required(),
      field("storeys", &T::storeys)};
};

}  // namespace kestrove::describe
