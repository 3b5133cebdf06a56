// Walkability, steps between tiles and shortest tile paths.

#include "world/zone/walkability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <optional>
#include <unordered_set>

#include "content/model_footprint/model_footprint.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

using building::TileEdge;
using building::TileEdgeAxis;

namespace {

// Path costs: a straight step and a diagonal step (about ten times 1 and the square root of 2).
constexpr std::uint32_t kStraightCost = 10;
constexpr std::uint32_t kDiagonalCost = 14;
constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

// The search's neighbour order, the order of the step bits in WalkGrid::moves.
constexpr int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
constexpr int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};

// How one tile lies from another: a neighbour direction 0 to 7 (the order above), the same tile,
// or farther away.
constexpr int kSameTile = -1;
constexpr int kNotNeighbours = -2;
constexpr int kDirection[3][3] = {{4, 2, 5}, {0, kSameTile, 1}, {6, 3, 7}};  // [dy + 1][dx + 1]
int step_direction(TilePosition from, TilePosition to) {
  const std::int64_t dx = std::int64_t{to.tile_x} - std::int64_t{from.tile_x};
  const std::int64_t dy = std::int64_t{to.tile_y} - std::int64_t{from.tile_y};
  if (dx < -1 || dx > 1 || dy < -1 || dy > 1) return kNotNeighbours;
  return kDirection[dy + 1][dx + 1];
}

// The step rule, written once for the zone's own answers and for the bordered grid. `around`
// answers for the cells around the start tile, addressed by their offset (ox, oy) from it:
//   open(ox, oy)    the tile may be stood on;
//   wall_x(ox, oy)  a wall on TileEdge (X, x + ox, y + oy), between that tile and its west neighbour;
//   wall_y(ox, oy)  a wall on TileEdge (Y, x + ox, y + oy), between that tile and its south neighbour.
// A step to one of the eight neighbours (dx, dy) needs an open target; a straight step needs no
// wall on the boundary it crosses; a diagonal step cuts no corner: both side tiles are open and
// none of the four boundaries around the shared corner holds a wall. The start tile itself is not
// tested.
// Always inlined: with constant offsets the grid's step bits come down to a few loads and tests
// per direction.
template <class Around>
[[gnu::always_inline]] inline bool step_allowed(const Around& around, int dx, int dy) {
  if (!around.open(dx, dy)) return false;
  // Offsets of the boundary column east of the westerner and the boundary row north of the
  // southerner of the two tiles.
  const int ex = dx > 0 ? 1 : 0;
  const int ey = dy > 0 ? 1 : 0;
  if (dy == 0) return !around.wall_x(ex, 0);
  if (dx == 0) return !around.wall_y(0, ey);
  if (!around.open(dx, 0) || !around.open(0, dy)) return false;
  return !around.wall_x(ex, 0) && !around.wall_y(dx, ey) && !around.wall_y(0, ey) && !around.wall_x(ex, dy);
}

// The index steps of the eight neighbours, in that order, on a grid of this row length.
std::array<std::ptrdiff_t, 8> neighbour_steps(std::size_t stride) {
  std::array<std::ptrdiff_t, 8> out{};
  for (std::size_t d = 0; d < out.size(); ++d) out[d] = kDy[d] * static_cast<std::ptrdiff_t>(stride) + kDx[d];
  return out;
}

// π/180 as a 32-bit float.
constexpr float kDegreesToRadians = 0.017453292f;
// Ground points higher than this above the ground, in world units, do not block movement: a
// unit walks under a branch or an overhang.
constexpr float kGroundHeightLimit = 0.5f;
// A tile whose centre lies this close to a model's ground outline, in world units, is covered
// by it even when the centre lies outside.
constexpr float kFootprintMargin = 0.2f;

// floor(v) as a row or column index clamped into 0 .. count - 1; not-a-number gives 0.
std::uint32_t clamp_index(float v, std::uint32_t count) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  const double top = static_cast<double>(count) - 1.0;
  if (static_cast<double>(v) >= top) return count - 1;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- The zone's own operations, computed from its contents on every call -------------------

std::vector<TilePosition> ZoneDefinition::placement_footprint(const ZoneAssetPlacement& p) const {
  std::vector<TilePosition> out;
  const std::uint32_t w = width();
  const std::uint32_t h = height();
  if (!p.blocks_movement || tiles.empty() || p.tile_x >= w || p.tile_y >= h) return out;

  const float ts = tile_size;
  const auto [ox, oz] = tile_grid_origin();
  const float sx = p.scale[0] * ts;
  const float sy = p.scale[1] * ts;
  const float sz = p.scale[2] * ts;
  const float tx = (ox + (static_cast<float>(p.tile_x) + 0.5f) * ts) + p.offset[0] * ts;
  const float ty = p.offset[1] * ts;
  const float tz = (oz + (static_cast<float>(p.tile_y) + 0.5f) * ts) + p.offset[2] * ts;
  const float theta = p.rotation_degrees * kDegreesToRadians;
  const float s = std::sin(theta);
  const float c = std::cos(theta);

  std::vector<model_footprint::Point2> ground;
  for (const auto& [gx, gy, gz] : p.points()) {
    if (!(gy * sy + ty <= kGroundHeightLimit)) continue;
    const float lx = gx * sx;
    const float lz = gz * sz;
    ground.push_back({(tx + lx * c) + lz * s, (tz - lx * s) + lz * c});
  }
  const auto hull = model_footprint::convex_hull(ground);

  const TilePosition anchor{p.tile_x, p.tile_y};
  out.push_back(anchor);
  if (hull.empty()) return out;

  float min_x = hull.front()[0], max_x = hull.front()[0];
  float min_z = hull.front()[1], max_z = hull.front()[1];
  for (const auto& q : hull) {
    min_x = std::min(min_x, q[0]);
    max_x = std::max(max_x, q[0]);
    min_z = std::min(min_z, q[1]);
    max_z = std::max(max_z, q[1]);
  }
  const std::uint32_t low_row = clamp_index(std::floor(((min_z - kFootprintMargin) - oz) / ts), h);
  const std::uint32_t high_row = clamp_index(std::floor(((max_z + kFootprintMargin) - oz) / ts), h);
  const std::uint32_t low_col = clamp_index(std::floor(((min_x - kFootprintMargin) - ox) / ts), w);
  const std::uint32_t high_col = clamp_index(std::floor(((max_x + kFootprintMargin) - ox) / ts), w);
  const bool polygon = hull.size() >= 3;
  for (std::uint64_t y = low_row; y <= high_row; ++y) {
    for (std::uint64_t x = low_col; x <= high_col; ++x) {
      const TilePosition t{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
      if (t == anchor) continue;
      const model_footprint::Point2 centre{ox + (static_cast<float>(t.tile_x) + 0.5f) * ts,
                                           oz + (static_cast<float>(t.tile_y) + 0.5f) * ts};
      if ((polygon && model_footprint::point_in_convex(hull, centre)) ||
          model_footprint::distance_to_polygon(hull, centre) < kFootprintMargin) {
        out.push_back(t);
      }
    }
  }
  return out;
}

bool ZoneDefinition::is_walkable(TilePosition p) const {
  if (!contains(p) || !tile_type_is_walkable(p)) return false;
  for (const auto& placement : assets) {
    if (!placement.blocks_movement) continue;
    const auto footprint = placement_footprint(placement);
    if (std::find(footprint.begin(), footprint.end(), p) != footprint.end()) return false;
  }
  return true;
}

std::unordered_set<TilePosition> ZoneDefinition::blocked_tiles() const {
  std::unordered_set<TilePosition> out;
  for (const auto& placement : assets) {
    for (const auto& t : placement_footprint(placement)) out.insert(t);
  }
  return out;
}

std::unordered_set<TileEdge> ZoneDefinition::wall_edges() const {
  std::unordered_set<TileEdge> out;
  for (const auto& house : buildings) {
    for (const auto& edge : house.wall_edges()) out.insert(edge.tile_edge());
  }
  return out;
}

bool ZoneDefinition::can_step_between(TilePosition from, TilePosition to) const {
  // The same tile needs only an open target, and so does, in this check, a tile farther away.
  const int d = step_direction(from, to);
  if (d < 0) return is_walkable(to);
  // The target is a tile, so every tile and boundary the rule asks about is one too.
  struct Around {
    const ZoneDefinition& zone;
    std::unordered_set<TileEdge> walls;
    TilePosition from;
    TilePosition at(int ox, int oy) const {
      return {static_cast<std::uint32_t>(std::int64_t{from.tile_x} + ox),
              static_cast<std::uint32_t>(std::int64_t{from.tile_y} + oy)};
    }
    bool wall(TileEdgeAxis axis, int ox, int oy) const {
      const TilePosition t = at(ox, oy);
      return walls.contains(TileEdge{axis, t.tile_x, t.tile_y});
    }
    bool open(int ox, int oy) const { return zone.is_walkable(at(ox, oy)); }
    bool wall_x(int ox, int oy) const { return wall(TileEdgeAxis::X, ox, oy); }
    bool wall_y(int ox, int oy) const { return wall(TileEdgeAxis::Y, ox, oy); }
  };
  return step_allowed(Around{*this, wall_edges(), from}, kDx[d], kDy[d]);
}

std::optional<std::vector<TilePosition>> ZoneDefinition::find_path(TilePosition start, TilePosition goal) const {
  // Every footprint once, the walls once, then the search on the flat grid.
  std::vector<std::vector<TilePosition>> footprints;
  footprints.reserve(assets.size());
  for (const auto& placement : assets) footprints.push_back(placement_footprint(placement));
  return detail::WalkGrid::build(*this, footprints).find_path(start, goal);
}

// ---- The bordered grid ---------------------------------------------------------------------

namespace detail {

WalkGrid WalkGrid::build(const ZoneDefinition& zone, const std::vector<std::vector<TilePosition>>& footprints) {
  WalkGrid g;
  g.width = zone.width();
  g.height = zone.height();
  g.stride = std::size_t{g.width} + 2;
  g.cells.assign((std::size_t{g.height} + 2) * g.stride, 0);
  // As tile_type_is_walkable for every cell; neighbouring cells mostly name the same type, so the
  // last lookup is remembered.
  const std::string* last_id = nullptr;
  bool last_walkable = false;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    const auto& row = zone.tiles[y];
    const std::uint32_t cells_in_row = static_cast<std::uint32_t>(std::min<std::size_t>(row.size(), g.width));
    for (std::uint32_t x = 0; x < cells_in_row; ++x) {
      if (last_id == nullptr || row[x] != *last_id) {
        auto it = zone.tile_types.find(row[x]);
        last_walkable = it != zone.tile_types.end() && it->second.walkable;
        last_id = &row[x];
      }
      if (last_walkable) g.cells[g.index({x, y})] = kOpen;
    }
  }
  for (const auto& footprint : footprints) {
    for (const auto& t : footprint) g.cells[g.index(t)] &= static_cast<std::uint8_t>(~kOpen);
  }
  // Only boundaries between cells of the bordered grid can lie across a step that ends in the
  // zone; walls farther out (a house outside the grid of a zone that failed validation) block
  // nothing and are left out.
  for (const auto& house : zone.buildings) {
    for (const auto& edge : house.wall_edges()) {
      const TileEdge e = edge.tile_edge();
      if (e.x > g.width || e.y > g.height) continue;
      g.cells[g.index({e.x, e.y})] |= e.axis == TileEdgeAxis::X ? kWestWall : kSouthWall;
    }
  }
  g.moves.assign(g.cells.size(), 0);
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const std::size_t i = g.index({x, y});
      if (g.cells[i] & kOpen) g.moves[i] = g.allowed_moves(i);
    }
  }
  return g;
}

void WalkGrid::label_regions() {
  const auto offsets = neighbour_steps(stride);
  regions.assign(cells.size(), 0);
  std::uint32_t next = 0;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < cells.size(); ++start) {
    if (!(cells[start] & kOpen) || regions[start] != 0) continue;
    regions[start] = ++next;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      for (unsigned m = moves[i]; m != 0; m &= m - 1) {
        const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offsets[__builtin_ctz(m)]);
        if (regions[n] == 0) {
          regions[n] = next;
          stack.push_back(n);
        }
      }
    }
  }
}

namespace {

// The cells around one cell of the bordered grid, for the step rule. The caller keeps every
// asked cell inside the grid: a cell of the zone, or the start of a step into the zone.
struct GridAround {
  const std::uint8_t* cells;
  std::size_t at;
  std::ptrdiff_t row;
  std::uint8_t cell(int ox, int oy) const { return cells[static_cast<std::ptrdiff_t>(at) + oy * row + ox]; }
  bool open(int ox, int oy) const { return cell(ox, oy) & WalkGrid::kOpen; }
  bool wall_x(int ox, int oy) const { return cell(ox, oy) & WalkGrid::kWestWall; }
  bool wall_y(int ox, int oy) const { return cell(ox, oy) & WalkGrid::kSouthWall; }
};

}  // namespace

std::uint8_t WalkGrid::allowed_moves(std::size_t i) const {
  const GridAround around{cells.data(), i, static_cast<std::ptrdiff_t>(stride)};
  unsigned m = 0;
  // Unrolled, so that every offset is a constant.
#pragma GCC unroll 8
  for (int d = 0; d < 8; ++d) {
    if (step_allowed(around, kDx[d], kDy[d])) m |= 1u << d;
  }
  return static_cast<std::uint8_t>(m);
}

bool WalkGrid::can_step_between(TilePosition from, TilePosition to) const {
  if (!open(to)) return false;
  const int d = step_direction(from, to);
  if (d < 0) return true;
  // An open target lies in the zone, so its neighbour the start lies in the bordered grid. An
  // open start has its step bits already, from the same rule.
  const std::size_t f = index(from);
  if (cells[f] & kOpen) return (moves[f] >> d) & 1;
  return step_allowed(GridAround{cells.data(), f, static_cast<std::ptrdiff_t>(stride)}, kDx[d], kDy[d]);
}

// The result is fixed by the costs alone: a priority queue of (cost, cell index) entries would
// give a tile the neighbour that first offered it its final cost, first in (cost, index) order,
// and since steps between open tiles are allowed both ways that is the neighbour p with
// cost(p) + step(p, tile) = cost(tile) that is smallest in (cost, index). So the search only has
// to settle the exact cost of every tile that lies on some shortest path from the start to the
// goal, and the path is read off those costs from the goal backwards.
//
// It does so as an A* search with the octile distance to the goal (10 per straight and 14 per
// diagonal tile of the unobstructed way), which never overestimates and never drops by more
// than a step costs, so every tile is settled when it is first expanded. It expands every tile
// whose cost plus distance is at most the goal's cost, ties included: that covers every tile of
// every shortest path. A neighbour that was not expanded costs more than it could on a shortest
// path and never fits the predecessor test.
//
// The queue is a ring of buckets, one per even value of cost plus distance (all step costs and
// distances are even); an offer raises that value by 0 to 28, so sixteen buckets hold every
// value waiting at one time, and the order within one bucket does not matter.
std::optional<std::vector<TilePosition>> WalkGrid::find_path(TilePosition start, TilePosition goal) const {
  if (!open(start) || !open(goal)) return std::nullopt;
  if (start == goal) return std::vector<TilePosition>{};

  const std::size_t s = index(start);
  const std::size_t g = index(goal);
  if (!regions.empty() && regions[s] != regions[g]) return std::nullopt;
  const auto offsets = neighbour_steps(stride);
  const std::uint32_t step_costs[8] = {kStraightCost, kStraightCost, kStraightCost, kStraightCost,
                                       kDiagonalCost, kDiagonalCost, kDiagonalCost, kDiagonalCost};
  constexpr std::size_t kRing = 16;
  static_assert(kStraightCost % 2 == 0 && kDiagonalCost % 2 == 0 && 2 * kDiagonalCost / 2 < kRing);

  // Octile distance to the goal, in bordered-grid coordinates (the border adds 1 to both).
  const std::int64_t gx = std::int64_t{goal.tile_x} + 1;
  const std::int64_t gy = std::int64_t{goal.tile_y} + 1;
  auto distance = [&](std::int64_t x, std::int64_t y) {
    const std::int64_t ax = x > gx ? x - gx : gx - x;
    const std::int64_t ay = y > gy ? y - gy : gy - y;
    const std::int64_t lo = std::min(ax, ay);
    const std::int64_t hi = std::max(ax, ay);
    return static_cast<std::uint32_t>(kStraightCost * (hi - lo) + kDiagonalCost * lo);
  };

  std::vector<std::uint32_t> cost(cells.size(), kUnreached);
  std::uint32_t* const c = cost.data();
  const std::uint8_t* const mv = moves.data();
  // Cell indices fit 32 bits (every queued index is stored as one), and so does the stride.
  const std::uint32_t stride32 = static_cast<std::uint32_t>(stride);
  std::array<std::vector<std::uint32_t>, kRing> buckets;
  std::size_t waiting = 1;
  c[s] = 0;
  const std::uint32_t first = distance(static_cast<std::int64_t>(s % stride), static_cast<std::int64_t>(s / stride));
  buckets[(first / 2) % kRing].push_back(static_cast<std::uint32_t>(s));

  for (std::uint32_t f = first;; f += 2) {
    // Every tile whose cost plus distance is at most the goal's cost has been expanded.
    if (c[g] < f) break;
    if (waiting == 0) return std::nullopt;
    auto& bucket = buckets[(f / 2) % kRing];
    // Offers that keep the value at f land in this same bucket and are expanded in this pass.
    for (std::size_t b = 0; b < bucket.size(); ++b) {
      const std::uint32_t i = bucket[b];
      const std::int64_t x = i % stride32;
      const std::int64_t y = i / stride32;
      const std::uint32_t k = c[i];
      if (k + distance(x, y) != f) continue;  // improved since it was queued
      for (unsigned m = mv[i]; m != 0; m &= m - 1) {
        const int d = __builtin_ctz(m);
        const std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(i) + offsets[d]);
        const std::uint32_t offer = k + step_costs[d];
        if (offer < c[n]) {
          c[n] = offer;
          const std::uint32_t value = offer + distance(x + kDx[d], y + kDy[d]);
          buckets[(value / 2) % kRing].push_back(n);
          ++waiting;
        }
      }
    }
    waiting -= bucket.size();
    bucket.clear();
  }

  std::vector<TilePosition> path;
  for (std::size_t at = g; at != s;) {
    path.push_back(position(at));
    std::size_t previous = at;
    std::uint32_t previous_cost = kUnreached;
    for (unsigned m = mv[at]; m != 0; m &= m - 1) {
      const int d = __builtin_ctz(m);
      const std::size_t p = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offsets[d]);
      if (c[p] >= c[at] || c[at] - c[p] != step_costs[d]) continue;
      if (c[p] < previous_cost || (c[p] == previous_cost && p < previous)) {
        previous = p;
        previous_cost = c[p];
      }
    }
    at = previous;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace detail

// ---- The cache -----------------------------------------------------------------------------

WalkabilityCache::WalkabilityCache(const ZoneDefinition& zone, std::uint64_t revision)
    : built_(true), zone_id_(zone.id), revision_(revision) {
  footprints_.reserve(zone.assets.size());
  for (const auto& placement : zone.assets) footprints_.push_back(zone.placement_footprint(placement));
  grid_ = detail::WalkGrid::build(zone, footprints_);
  grid_.label_regions();
}

bool WalkabilityCache::matches(const ZoneDefinition& zone, std::uint64_t revision) const {
  return built_ && revision_ == revision && zone_id_ == zone.id;
}

void WalkabilityCache::refresh(const ZoneDefinition& zone, std::uint64_t revision) {
  if (!matches(zone, revision)) *this = WalkabilityCache(zone, revision);
}

const std::vector<TilePosition>& WalkabilityCache::placement_footprint(std::size_t index) const {
  static const std::vector<TilePosition> kNone;
  return index < footprints_.size() ? footprints_[index] : kNone;
}

}  // namespace kestrove::zone
