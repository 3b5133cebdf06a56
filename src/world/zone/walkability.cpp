// Walkability, steps between tiles and shortest tile paths.

#include "world/zone/walkability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>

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

bool neighbours(TilePosition a, TilePosition b) {
  const std::int64_t dx = std::int64_t{b.tile_x} - std::int64_t{a.tile_x};
  const std::int64_t dy = std::int64_t{b.tile_y} - std::int64_t{a.tile_y};
  return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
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

template <class Walls>
bool has_wall(const Walls& walls, TileEdgeAxis axis, std::uint32_t x, std::uint32_t y) {
  return walls.contains(TileEdge{axis, x, y});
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
  if (!neighbours(from, to)) return is_walkable(to);
  const auto walls = wall_edges();
  if (!is_walkable(to)) return false;
  const auto [fx, fy] = from;
  const auto [tx, ty] = to;
  if (fx == tx && fy == ty) return true;
  if (ty == fy) return !has_wall(walls, TileEdgeAxis::X, std::max(fx, tx), fy);
  if (tx == fx) return !has_wall(walls, TileEdgeAxis::Y, fx, std::max(fy, ty));
  if (!is_walkable({tx, fy}) || !is_walkable({fx, ty})) return false;
  const std::uint32_t ex = std::max(fx, tx);
  const std::uint32_t ey = std::max(fy, ty);
  return !has_wall(walls, TileEdgeAxis::X, ex, fy) && !has_wall(walls, TileEdgeAxis::Y, tx, ey) &&
         !has_wall(walls, TileEdgeAxis::Y, fx, ey) && !has_wall(walls, TileEdgeAxis::X, ex, ty);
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
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(stride);
  const std::ptrdiff_t offsets[8] = {-1, 1, -row, row, -row - 1, -row + 1, row - 1, row + 1};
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

std::uint8_t WalkGrid::allowed_moves(std::size_t i) const {
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(stride);
  const std::uint8_t* c = cells.data();
  const bool west = c[i - 1] & kOpen;
  const bool east = c[i + 1] & kOpen;
  const bool south = c[i - row] & kOpen;
  const bool north = c[i + row] & kOpen;
  const bool wall_w = c[i] & kWestWall;
  const bool wall_e = c[i + 1] & kWestWall;
  const bool wall_s = c[i] & kSouthWall;
  const bool wall_n = c[i + row] & kSouthWall;
  std::uint8_t m = 0;
  // (-1, 0), (1, 0), (0, -1), (0, 1)
  if (west && !wall_w) m |= 1 << 0;
  if (east && !wall_e) m |= 1 << 1;
  if (south && !wall_s) m |= 1 << 2;
  if (north && !wall_n) m |= 1 << 3;
  // (-1, -1): both side tiles, and walls (X, x, y), (Y, x - 1, y), (Y, x, y), (X, x, y - 1)
  if (west && south && (c[i - row - 1] & kOpen) && !wall_w && !wall_s && !(c[i - 1] & kSouthWall) &&
      !(c[i - row] & kWestWall)) {
    m |= 1 << 4;
  }
  // (1, -1): walls (X, x + 1, y), (Y, x + 1, y), (Y, x, y), (X, x + 1, y - 1)
  if (east && south && (c[i - row + 1] & kOpen) && !wall_e && !wall_s && !(c[i + 1] & kSouthWall) &&
      !(c[i - row + 1] & kWestWall)) {
    m |= 1 << 5;
  }
  // (-1, 1): walls (X, x, y), (Y, x - 1, y + 1), (Y, x, y + 1), (X, x, y + 1)
  if (west && north && (c[i + row - 1] & kOpen) && !wall_w && !wall_n && !(c[i + row - 1] & kSouthWall) &&
      !(c[i + row] & kWestWall)) {
    m |= 1 << 6;
  }
  // (1, 1): walls (X, x + 1, y), (Y, x + 1, y + 1), (Y, x, y + 1), (X, x + 1, y + 1)
  if (east && north && (c[i + row + 1] & kOpen) && !wall_e && !wall_n && !(c[i + row + 1] & kSouthWall) &&
      !(c[i + row + 1] & kWestWall)) {
    m |= 1 << 7;
  }
  return m;
}

bool WalkGrid::can_step_between(TilePosition from, TilePosition to) const {
  if (!neighbours(from, to)) return open(to);
  if (!open(to)) return false;
  // The target lies in the zone, so the start lies in the bordered grid.
  const std::size_t f = index(from);
  const std::size_t t = index(to);
  if (f == t) return true;
  const std::uint8_t* c = cells.data();
  if (from.tile_y == to.tile_y) return !(c[std::max(f, t)] & kWestWall);
  if (from.tile_x == to.tile_x) return !(c[std::max(f, t)] & kSouthWall);
  const std::ptrdiff_t dx = to.tile_x > from.tile_x ? 1 : -1;
  const std::ptrdiff_t dy = to.tile_y > from.tile_y ? static_cast<std::ptrdiff_t>(stride) : -static_cast<std::ptrdiff_t>(stride);
  const std::size_t side_x = f + dx;  // (tx, fy)
  const std::size_t side_y = f + dy;  // (fx, ty)
  if (!(c[side_x] & kOpen) || !(c[side_y] & kOpen)) return false;
  const std::size_t xwall = dx > 0 ? side_x : f;  // the cell whose west side is (X, max(fx, tx), fy)
  const std::size_t ywall = dy > 0 ? side_y : f;  // the cell whose south side is (Y, fx, max(fy, ty))
  return !(c[xwall] & kWestWall) && !(c[xwall + dy] & kWestWall) && !(c[ywall] & kSouthWall) &&
         !(c[ywall + dx] & kSouthWall);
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
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(stride);
  const std::ptrdiff_t offsets[8] = {-1, 1, -row, row, -row - 1, -row + 1, row - 1, row + 1};
  const std::uint32_t step_costs[8] = {kStraightCost, kStraightCost, kStraightCost, kStraightCost,
                                       kDiagonalCost, kDiagonalCost, kDiagonalCost, kDiagonalCost};
  constexpr int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  constexpr int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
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
