// Making houses and deriving changed houses: turning, moving, reshaping and re-opening walls.
// These keep a house's own bookkeeping consistent (sorted tiles, openings sorted by edge and on
// the outer wall, a door, a chimney on the outer wall); the zone editor checks the result
// against the zone afterwards.

#include <algorithm>

#include "world/building/building.hpp"
#include "world/building/building_internal.hpp"

namespace kestrove::building {

namespace {

using detail::on_outer_wall;
using detail::sort_unique;
using detail::tile_at;

// North, east, south, west are ordinals 0 to 3, so a clockwise quarter turn adds one.
EdgeSide turned(EdgeSide side, unsigned quarter_turns) {
  // With north as 0 and west as 3, the remainder wraps west back to north: (3 + 1) % 4 is 0.
  return static_cast<EdgeSide>((static_cast<unsigned>(side) + quarter_turns) % 4);
}

// The sort is stable so that several openings on one edge keep their relative order; opening_at
// reports the first of them, so a reordering could change what the edge counts as.
void sort_openings(std::vector<BuildingOpening>& openings) {
  std::stable_sort(openings.begin(), openings.end(),
                   [](const BuildingOpening& a, const BuildingOpening& b) { return a.edge < b.edge; });
}

}  // namespace

ZoneBuilding ZoneBuilding::create(BuildingStyle style, std::vector<TilePosition> tiles, const BuildingEdge& door) {
  sort_unique(tiles);
  ZoneBuilding house;
  house.style = style;
  // The chimney is chosen while the tile list is still intact, because the next line moves it into
  // the house.
  house.chimney = default_chimney(tiles, door).value_or(door);
  house.tiles = std::move(tiles);
  house.openings = {BuildingOpening{door, OpeningKind::Door}};
  house.storeys = 1;
  return house;
}

std::optional<ZoneBuilding> ZoneBuilding::transformed(std::array<std::int32_t, 2> offset,
                                                      std::uint8_t quarter_turns) const {
  if (tiles.empty()) return std::nullopt;
  // Bounds are held in signed 64 bits so that the differences and offsets below can go negative or
  // pass the u32 range without wrapping before tile_at tests them.
  std::int64_t x0 = tiles.front().tile_x, x1 = x0, y0 = tiles.front().tile_y, y1 = y0;
  for (const auto& t : tiles) {
    x0 = std::min<std::int64_t>(x0, t.tile_x);
    x1 = std::max<std::int64_t>(x1, t.tile_x);
    y0 = std::min<std::int64_t>(y0, t.tile_y);
    y1 = std::max<std::int64_t>(y1, t.tile_y);
  }
  const std::int64_t box_w = x1 - x0 + 1;
  const std::int64_t box_h = y1 - y0 + 1;
  const unsigned n = quarter_turns & 3u;

  auto map = [&](TilePosition t) -> std::optional<TilePosition> {
    std::int64_t a = std::int64_t{t.tile_x} - x0;
    std::int64_t b = std::int64_t{t.tile_y} - y0;
    std::int64_t w = box_w, h = box_h;
    // Each pass turns the box once: column a becomes the new row w - 1 - a, and row b becomes the
    // new column. In a box 3 wide and 2 high, the east cell (2, 0) goes to (0, 0) and the west
    // cell (0, 0) to (0, 2). Width and height swap because the next pass works on the turned box.
    for (unsigned i = 0; i < n; ++i) {
      const std::int64_t na = b;
      const std::int64_t nb = w - 1 - a;
      a = na;
      b = nb;
      std::swap(w, h);
    }
    // Only the final position is range-checked, so intermediate turns can't make the move fail.
    return tile_at(x0 + a + offset[0], y0 + b + offset[1]);
  };

  ZoneBuilding out;
  out.style = style;
  out.storeys = storeys;
  out.tiles.reserve(tiles.size());
  for (const auto& t : tiles) {
    auto m = map(t);
    if (!m) return std::nullopt;
    out.tiles.push_back(*m);
  }
  // Turning changes which tile comes first, so the ascending order that binary searches rely on
  // has to be restored.
  sort_unique(out.tiles);
  out.openings.reserve(openings.size());
  for (const auto& o : openings) {
    auto m = map(o.edge.tile);
    if (!m) return std::nullopt;
    out.openings.push_back({BuildingEdge{*m, turned(o.edge.side, n)}, o.kind});
  }
  sort_openings(out.openings);
  auto c = map(chimney.tile);
  if (!c) return std::nullopt;
  out.chimney = BuildingEdge{*c, turned(chimney.side, n)};
  return out;
}

std::optional<ZoneBuilding> ZoneBuilding::shifted(std::array<std::int32_t, 2> delta) const {
  // The same delta for every tile keeps their relative order, so unlike a turn this needs no
  // sorting afterwards.
  auto move = [&](TilePosition t) { return tile_at(std::int64_t{t.tile_x} + delta[0], std::int64_t{t.tile_y} + delta[1]); };
  ZoneBuilding out = *this;
  for (auto& t : out.tiles) {
    auto m = move(t);
    if (!m) return std::nullopt;
    t = *m;
  }
  for (auto& o : out.openings) {
    auto m = move(o.edge.tile);
    if (!m) return std::nullopt;
    o.edge.tile = *m;
  }
  auto c = move(out.chimney.tile);
  if (!c) return std::nullopt;
  out.chimney.tile = *c;
  return out;
}

Result<ZoneBuilding> ZoneBuilding::reshaped(std::vector<TilePosition> new_tiles) const {
  // on_outer_wall searches by bisection, so the new tiles must be ascending before any opening is
  // tested.
  sort_unique(new_tiles);
  std::vector<BuildingOpening> kept;
  for (const auto& o : openings) {
    if (on_outer_wall(new_tiles, o.edge)) kept.push_back(o);
  }
  auto first_door = std::find_if(kept.begin(), kept.end(), [](const BuildingOpening& o) { return o.kind == OpeningKind::Door; });
  if (first_door == kept.end()) return fail("the new foundation leaves the house without a door");

  BuildingEdge new_chimney = chimney;
  // The old chimney is also given up when a kept opening shares its edge, even if that edge is
  // still on the outer wall.
  const bool chimney_blocked =
      std::any_of(kept.begin(), kept.end(), [&](const BuildingOpening& o) { return o.edge == chimney; });
  if (!on_outer_wall(new_tiles, chimney) || chimney_blocked) {
    // The tiles hold the door's tile, so there is always a perimeter edge to choose.
    new_chimney = default_chimney(new_tiles, first_door->edge).value_or(first_door->edge);
  }

  ZoneBuilding out;
  out.style = style;
  out.tiles = std::move(new_tiles);
  out.openings = std::move(kept);
  out.chimney = new_chimney;
  out.storeys = storeys;
  return out;
}

Result<bool> ZoneBuilding::set_opening(const BuildingEdge& edge, std::optional<OpeningKind> kind) {
  if (!on_outer_wall(tiles, edge)) return fail("openings must be in an outer wall");
  auto current = opening_at(edge);
  // Two absent values compare equal, so clearing an edge without an opening ends here as no
  // change.
  if (current == kind) return false;
  if (kind && edge == chimney) return fail("the chimney stands against that wall");
  // The kinds differ by now, so this covers both clearing the last door and turning it into a
  // window.
  if (current == OpeningKind::Door && door_count() < 2) return fail("a house needs at least one door");
  // Every failure has returned before this first modification. All openings on the edge go,
  // repeats included, so at most one remains after the insertion.
  std::erase_if(openings, [&](const BuildingOpening& o) { return o.edge == edge; });
  if (kind) {
    openings.push_back({edge, *kind});
    sort_openings(openings);
  }
  return true;
}

}  // namespace kestrove::building
