// House validation and the geometry of house walls.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "world/building/building.hpp"
#include "world/building/building_internal.hpp"

namespace kestrove::building {

namespace {

using detail::faces_out;
using detail::holds;
using detail::kMaxCoordinate;
using detail::on_outer_wall;

// Derives the walls of a house from its tile list and checks a house record against a grid. Edges
// turn into neighbouring tiles and shared grid boundaries, and walls are the perimeter without its
// door edges. ZoneBuilding::validate ties these together and returns the first failure: storeys,
// tile order and bounds, foundation shape, openings, then the chimney. The side order below also
// fixes the order in which perimeter edges are listed.
constexpr std::array<EdgeSide, 4> kSidesInOrder{EdgeSide::North, EdgeSide::East, EdgeSide::South, EdgeSide::West};

// Both limits are exclusive, so a grid of width 0 holds no tile. The coordinates are unsigned and
// need no test against 0.
bool inside_grid(TilePosition t, std::uint32_t width, std::uint32_t height) {
  return t.tile_x < width && t.tile_y < height;
}

}  // namespace

// ---- Edges ---------------------------------------------------------------------------------

std::optional<TilePosition> BuildingEdge::outside_tile() const {
  const auto [x, y] = tile;
  switch (side) {
    case EdgeSide::North:
      // North is +y and east is +x. Both stop at the highest coordinate, just as south and west
      // stop at 0, where y - 1 would wrap to a huge row.
      if (y == kMaxCoordinate) return std::nullopt;
      return TilePosition{x, y + 1};
    case EdgeSide::East:
      if (x == kMaxCoordinate) return std::nullopt;
      return TilePosition{x + 1, y};
    case EdgeSide::South:
      if (y == 0) return std::nullopt;
      return TilePosition{x, y - 1};
    case EdgeSide::West:
      if (x == 0) return std::nullopt;
      return TilePosition{x - 1, y};
  }
  // Reached only if side holds none of the four values above.
  return std::nullopt;
}

std::array<float, 2> BuildingEdge::midpoint() const {
  const auto [a, b] = detail::edge_segment(*this);
  return {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f};
}

TileEdge BuildingEdge::tile_edge() const {
  // At the top of the unsigned range the east or north boundary wraps to column or row 0: a
  // boundary that no step between two tiles ever crosses, so it blocks nothing.
  const auto [x, y] = tile;
  // A boundary is named by the axis it is crossed along and the higher of its two tiles, so both
  // neighbours yield the same value: north of (3, 4) and south of (3, 5) are both {Y, 3, 5}.
  switch (side) {
    case EdgeSide::North:
      return {TileEdgeAxis::Y, x, y + 1};
    case EdgeSide::East:
      return {TileEdgeAxis::X, x + 1, y};
    case EdgeSide::South:
      return {TileEdgeAxis::Y, x, y};
    case EdgeSide::West:
      return {TileEdgeAxis::X, x, y};
  }
  return {};
}

std::optional<TileEdge> TileEdge::between(TilePosition a, TilePosition b) {
  // Widened to signed first, because 4 - 5 in unsigned arithmetic would wrap instead of giving -1.
  const std::int64_t dx = std::int64_t{b.tile_x} - std::int64_t{a.tile_x};
  const std::int64_t dy = std::int64_t{b.tile_y} - std::int64_t{a.tile_y};
  // Taking the larger coordinate matches tile_edge() and makes the order of a and b irrelevant.
  // Equal, diagonal or distant tiles share no boundary and fall through to nullopt.
  if ((dx == 1 || dx == -1) && dy == 0) return TileEdge{TileEdgeAxis::X, std::max(a.tile_x, b.tile_x), a.tile_y};
  if (dx == 0 && (dy == 1 || dy == -1)) return TileEdge{TileEdgeAxis::Y, a.tile_x, std::max(a.tile_y, b.tile_y)};
  return std::nullopt;
}

bool TileRect::contains(TilePosition t) const {
  // Widened so that a rectangle reaching the top of the range does not wrap.
  return x <= t.tile_x && std::uint64_t{t.tile_x} < std::uint64_t{x} + width && y <= t.tile_y &&
         std::uint64_t{t.tile_y} < std::uint64_t{y} + height;
}

// ---- Foundation ----------------------------------------------------------------------------

std::string FoundationProblem::display() const {
  // std::visit needs an overload for every alternative, so a new kind of problem will not compile
  // until it has a message here.
  struct Visitor {
    std::string operator()(const Empty&) const { return "the foundation has no tiles"; }
    std::string operator()(const TooLarge&) const {
      return fmt::format("the foundation is larger than {} tiles", kMaxHouseTiles);
    }
    std::string operator()(const Disconnected&) const { return "the foundation tiles must be connected"; }
    std::string operator()(const NotInSquares& n) const {
      return fmt::format("{} tile(s) are not part of a full {}\u00d7{} square", n.tiles.size(), kFoundationBlockSize,
                         kFoundationBlockSize);
    }
  };
  return std::visit(Visitor{}, problem);
}

// Reports only the first problem found, in the order empty, too large, disconnected, loose tiles.
// Duplicates in the list collapse in the set and do not count towards the limit.
std::optional<FoundationProblem> foundation_problem(const std::vector<TilePosition>& tiles) {
  if (tiles.empty()) return FoundationProblem{FoundationProblem::Empty{}};

  std::unordered_set<TilePosition> set;
  for (const auto& t : tiles) {
    set.insert(t);
    // Stop counting as soon as the limit is passed: a hostile list may hold millions of tiles.
    if (set.size() > kMaxHouseTiles) return FoundationProblem{FoundationProblem::TooLarge{}};
  }

  // Connectivity: a search over the four orthogonal neighbours from the list's first tile.
  std::unordered_set<TilePosition> reached{tiles.front()};
  std::vector<TilePosition> stack{tiles.front()};
  while (!stack.empty()) {
    const TilePosition t = stack.back();
    stack.pop_back();
    for (EdgeSide side : kSidesInOrder) {
      auto n = BuildingEdge{t, side}.outside_tile();
      // insert() reports true only for a tile not reached before, so each tile is pushed once and
      // the search ends. Tiles touching only at a corner are not neighbours.
      if (n && set.contains(*n) && reached.insert(*n).second) stack.push_back(*n);
    }
  }
  // Everything reached is in the set, so equal sizes mean that every tile was reached.
  if (reached.size() != set.size()) return FoundationProblem{FoundationProblem::Disconnected{}};

  // Blocks: every full block whose lowest corner is a house tile covers its sixteen tiles.
  constexpr std::uint32_t kSpan = kFoundationBlockSize - 1;
  std::unordered_set<TilePosition> covered;
  for (const auto& corner : set) {
    // Past this point corner + 3 would leave the coordinate range, so no full block can start
    // here.
    if (corner.tile_x > kMaxCoordinate - kSpan || corner.tile_y > kMaxCoordinate - kSpan) continue;
    bool full = true;
    for (std::uint32_t i = 0; i < kFoundationBlockSize && full; ++i) {
      for (std::uint32_t j = 0; j < kFoundationBlockSize && full; ++j) {
        full = set.contains({corner.tile_x + i, corner.tile_y + j});
      }
    }
    if (!full) continue;
    // Blocks may overlap: in a 4 x 5 rectangle two corners start a full block, and together they
    // cover all 20 tiles.
    for (std::uint32_t i = 0; i < kFoundationBlockSize; ++i) {
      for (std::uint32_t j = 0; j < kFoundationBlockSize; ++j) covered.insert({corner.tile_x + i, corner.tile_y + j});
    }
  }
  // Only house tiles enter covered, so equal sizes leave nothing loose. A 4 x 4 square with one
  // extra tile has 17 tiles but 16 covered, and the extra one is reported.
  if (covered.size() == set.size()) return std::nullopt;
  FoundationProblem::NotInSquares loose;
  for (const auto& t : set) {
    if (!covered.contains(t)) loose.tiles.push_back(t);
  }
  // The set iterates in no particular order; sorting makes the report the same on every run.
  std::sort(loose.tiles.begin(), loose.tiles.end());
  return FoundationProblem{std::move(loose)};
}

// ---- Perimeter and walls -------------------------------------------------------------------

std::vector<BuildingEdge> perimeter_edges(const std::vector<TilePosition>& tiles) {
  // Accepts unsorted or repeated tiles, so it can be used on a list that has not been validated.
  // Edges come out by tile, then by side.
  const auto distinct = detail::sorted_distinct(tiles);
  std::vector<BuildingEdge> out;
  for (const auto& t : distinct) {
    for (EdgeSide side : kSidesInOrder) {
      const BuildingEdge edge{t, side};
      if (faces_out(distinct, edge)) out.push_back(edge);
    }
  }
  return out;
}

std::vector<BuildingEdge> ZoneBuilding::perimeter_edges() const { return building::perimeter_edges(tiles); }

bool ZoneBuilding::contains(TilePosition tile) const { return holds(tiles, tile); }

bool ZoneBuilding::is_perimeter_edge(const BuildingEdge& edge) const { return on_outer_wall(tiles, edge); }

std::vector<BuildingEdge> ZoneBuilding::wall_edges() const {
  // The first opening on each edge decides; later ones on the same edge (an invalid house) do not.
  std::unordered_map<BuildingEdge, OpeningKind> first_opening;
  // emplace() leaves an existing key untouched, which is what lets the first opening win.
  for (const auto& o : openings) first_opening.emplace(o.edge, o.kind);
  std::vector<BuildingEdge> out;
  for (const auto& edge : perimeter_edges()) {
    auto it = first_opening.find(edge);
    if (it == first_opening.end() || it->second != OpeningKind::Door) out.push_back(edge);
  }
  return out;
}

// Counts records, not edges: two doors on one edge count as two here, and validate() refuses the
// repeat later.
std::size_t ZoneBuilding::door_count() const {
  return static_cast<std::size_t>(
      std::count_if(openings.begin(), openings.end(), [](const BuildingOpening& o) { return o.kind == OpeningKind::Door; }));
}

std::optional<OpeningKind> ZoneBuilding::opening_at(const BuildingEdge& edge) const {
  for (const auto& o : openings) {
    if (o.edge == edge) return o.kind;
  }
  return std::nullopt;
}

// ---- Validation ----------------------------------------------------------------------------

Status ZoneBuilding::validate(std::uint32_t width, std::uint32_t height) const {
  if (storeys < kMinStoreys || storeys > kMaxStoreys) return failf("a house has 1 to {} storeys", kMaxStoreys);
  // A strict comparison of neighbours proves both order and uniqueness. An empty list passes this
  // loop and is refused by foundation_problem() below.
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    if (!(tiles[i - 1] < tiles[i])) return fail("building tiles must be sorted and unique");
  }
  for (const auto& t : tiles) {
    if (!inside_grid(t, width, height)) return fail("building foundation is outside the scene");
  }
  if (auto problem = foundation_problem(tiles)) return failf("invalid building foundation: {}", problem->display());
  if (door_count() == 0) return fail("a house needs at least one door");
  std::unordered_set<BuildingEdge> used;
  for (const auto& o : openings) {
    if (!is_perimeter_edge(o.edge)) return fail("building openings must be in an outer wall");
    // A repeated edge is refused whatever the kinds of the two openings.
    if (!used.insert(o.edge).second) return fail("a wall can only hold one opening");
    if (o.kind == OpeningKind::Door) {
      // Only doors need a tile in front. On a grid 10 wide, an east door on column 9 would lead to
      // column 10 and is refused, while another kind of opening may face off the grid.
      auto outside = o.edge.outside_tile();
      if (!outside || !inside_grid(*outside, width, height)) return fail("a door must open onto the scene");
    }
  }
  if (!is_perimeter_edge(chimney)) return fail("the chimney must stand against an outer wall");
  // Relies on used holding every opening's edge, so it has to follow the loop.
  if (used.contains(chimney)) return fail("the chimney wall cannot hold an opening");
  return ok();
}

}  // namespace kestrove::building
