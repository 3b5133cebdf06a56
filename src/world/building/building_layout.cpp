// House layout: the default chimney wall and the roof's rectangles.
//
// The roof search runs up to 33 greedy partitions, and each step of a partition needs the
// largest maximal rectangle of the tiles still uncovered. Done literally with hash sets that is
// seconds for an irregular 1,024-tile house, so the search works on bitmaps instead:
//   - tile coordinates are compressed (each run of used columns or rows kept, every gap between
//     runs shrunk to one empty column or row, and an empty border added), so the bitmaps stay
//     small whatever the coordinates and growth stops at the border without range checks;
//   - the set is held twice, row-major and column-major, so testing a full strip of a row or a
//     column is a few word operations;
//   - each tile's two grown rectangles are cached. Removing tiles can only change a grown
//     rectangle that overlaps the removed block: every successful growth test lies inside the
//     grown rectangle, and a failed one stays failed when tiles go. So after each step only the
//     rectangles overlapping the block just taken are grown again, and only tiles near the
//     block are looked at;
//   - a tournament tree over the cached rectangles, in generation order, gives the first
//     largest one after each step;
//   - a seeded partition stops as soon as its score can no longer beat the best so far.
// The results are exactly those of the plain algorithm (the tests compare both on random
// shapes).

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "world/building/building.hpp"
#include "world/building/building_internal.hpp"

namespace kestrove::building {

namespace {

using detail::kMaxCoordinate;

std::uint64_t area(const TileRect& r) { return std::uint64_t{r.width} * r.height; }
std::uint32_t short_side(const TileRect& r) { return std::min(r.width, r.height); }

// The strict improvement of largest_rectangle: a later rectangle wins only when it is larger, or
// as large with a longer short side.
bool beats(const TileRect& candidate, const TileRect& best) {
  const auto a = area(candidate);
  const auto b = area(best);
  return a > b || (a == b && short_side(candidate) > short_side(best));
}

// What one roof rectangle adds to a partition's score.
std::size_t rectangle_score(std::uint32_t short_side) {
  return short_side < kNarrowRoofSide ? 1 + kNarrowRoofPenalty : 1;
}

// Both growth orders of a rectangle: along x and then y, or the other way round.
template <class GrowX, class GrowY>
void grow_in_order(bool x_first, GrowX grow_x, GrowY grow_y) {
  if (x_first) {
    grow_x();
    grow_y();
  } else {
    grow_y();
    grow_x();
  }
}

// ---- Roof grid ------------------------------------------------------------------------------

// Inclusive bounds in compressed coordinates.
struct Box {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t area() const { return std::uint64_t{x1 - x0 + 1} * (y1 - y0 + 1); }
  std::uint32_t short_side() const { return std::min(x1 - x0 + 1, y1 - y0 + 1); }
  friend bool operator==(const Box&, const Box&) = default;
};

// The roof score of boxes that are full of tiles: such a box spans no gap between runs of the
// compression, so its sides are those of the rectangle it stands for.
std::size_t score(const std::vector<Box>& boxes) {
  std::size_t s = 0;
  for (const auto& b : boxes) s += rectangle_score(b.short_side());
  return s;
}

// A bit matrix: `lines` lines of `length` bits each.
class BitLines {
 public:
  BitLines() = default;
  BitLines(std::uint32_t lines, std::uint32_t length)
      : words_per_line_((length + 63) / 64), bits_(std::size_t{lines} * words_per_line_, 0) {}

  void set(std::uint32_t line, std::uint32_t i) { word(line, i) |= bit(i); }
  bool test(std::uint32_t line, std::uint32_t i) const { return (word(line, i) & bit(i)) != 0; }

  // Whether bits lo..hi (inclusive) of the line are all set.
  bool all(std::uint32_t line, std::uint32_t lo, std::uint32_t hi) const {
    const std::uint64_t* w = &bits_[std::size_t{line} * words_per_line_];
    std::uint32_t a = lo / 64, b = hi / 64;
    const std::uint64_t first = ~std::uint64_t{0} << (lo % 64);
    const std::uint64_t last = ~std::uint64_t{0} >> (63 - hi % 64);
    if (a == b) return (w[a] & (first & last)) == (first & last);
    if ((w[a] & first) != first) return false;
    for (std::uint32_t k = a + 1; k < b; ++k) {
      if (w[k] != ~std::uint64_t{0}) return false;
    }
    return (w[b] & last) == last;
  }

  // Clears bits lo..hi (inclusive) of the line.
  void clear(std::uint32_t line, std::uint32_t lo, std::uint32_t hi) {
    std::uint64_t* w = &bits_[std::size_t{line} * words_per_line_];
    std::uint32_t a = lo / 64, b = hi / 64;
    const std::uint64_t first = ~std::uint64_t{0} << (lo % 64);
    const std::uint64_t last = ~std::uint64_t{0} >> (63 - hi % 64);
    if (a == b) {
      w[a] &= ~(first & last);
      return;
    }
    w[a] &= ~first;
    for (std::uint32_t k = a + 1; k < b; ++k) w[k] = 0;
    w[b] &= ~last;
  }

 private:
  static std::uint64_t bit(std::uint32_t i) { return std::uint64_t{1} << (i % 64); }
  std::uint64_t& word(std::uint32_t line, std::uint32_t i) { return bits_[std::size_t{line} * words_per_line_ + i / 64]; }
  const std::uint64_t& word(std::uint32_t line, std::uint32_t i) const {
    return bits_[std::size_t{line} * words_per_line_ + i / 64];
  }

  std::size_t words_per_line_ = 0;
  std::vector<std::uint64_t> bits_;
};

// Coordinate compression of one axis: every run of consecutive used values keeps its spacing,
// every gap between runs becomes exactly one unused value, and value 0 and the last value are an
// unused border.
class Axis {
 public:
  explicit Axis(std::vector<std::uint32_t> used) : original_(std::move(used)) {
    std::sort(original_.begin(), original_.end());
    original_.erase(std::unique(original_.begin(), original_.end()), original_.end());
    compressed_.reserve(original_.size());
    std::uint32_t c = 1;
    for (std::size_t i = 0; i < original_.size(); ++i) {
      if (i > 0) c += original_[i] == original_[i - 1] + 1 ? 1 : 2;
      compressed_.push_back(c);
    }
    size_ = c + 2;
  }
  std::uint32_t size() const { return size_; }
  std::uint32_t compress(std::uint32_t v) const {
    auto it = std::lower_bound(original_.begin(), original_.end(), v);
    return compressed_[static_cast<std::size_t>(it - original_.begin())];
  }
  // Original value of a used compressed value.
  std::uint32_t expand(std::uint32_t c) const {
    auto it = std::lower_bound(compressed_.begin(), compressed_.end(), c);
    return original_[static_cast<std::size_t>(it - compressed_.begin())];
  }
  // The compressed values of the used values in first .. first+count-1, as an inclusive range;
  // absent when none is used. Values between them are used ones or gaps.
  std::optional<std::array<std::uint32_t, 2>> compress_range(std::uint32_t first, std::uint32_t count) const {
    const auto lo = std::lower_bound(original_.begin(), original_.end(), first);
    const auto hi = std::lower_bound(lo, original_.end(), std::uint64_t{first} + count,
                                     [](std::uint32_t v, std::uint64_t end) { return v < end; });
    if (lo == hi) return std::nullopt;
    return std::array<std::uint32_t, 2>{compressed_[static_cast<std::size_t>(lo - original_.begin())],
                                        compressed_[static_cast<std::size_t>(hi - original_.begin()) - 1]};
  }

 private:
  std::vector<std::uint32_t> original_;
  std::vector<std::uint32_t> compressed_;
  std::uint32_t size_ = 2;
};

// The first entry of greatest key, kept over updates of keys: a tournament tree whose nodes
// hold the winning entry of their range, the left one winning ties.
class BestEntry {
 public:
  // `keys` has one spare last element that stays 0 and pads the tree.
  explicit BestEntry(const std::vector<std::uint64_t>& keys) : keys_(keys) {
    const std::size_t n = keys.size() - 1;
    while (leaves_ < n) leaves_ *= 2;
    nodes_.assign(2 * leaves_, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) nodes_[leaves_ + i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = leaves_ - 1; i >= 1; --i) nodes_[i] = winner(nodes_[2 * i], nodes_[2 * i + 1]);
  }
  std::uint32_t top() const { return nodes_[1]; }
  // Replays the matches above changed entries, given in ascending order; each node is
  // replayed once however many of its entries changed.
  void update(std::vector<std::uint32_t>& changed) {
    for (auto& c : changed) c = static_cast<std::uint32_t>(leaves_ + c);
    while (!changed.empty() && changed.front() > 1) {
      std::size_t kept = 0;
      for (std::uint32_t node : changed) {
        const std::uint32_t parent = node / 2;
        if (kept > 0 && changed[kept - 1] == parent) continue;
        nodes_[parent] = winner(nodes_[2 * parent], nodes_[2 * parent + 1]);
        changed[kept++] = parent;
      }
      changed.resize(kept);
    }
    changed.clear();
  }

 private:
  std::uint32_t winner(std::uint32_t a, std::uint32_t b) const { return keys_[a] >= keys_[b] ? a : b; }
  const std::vector<std::uint64_t>& keys_;
  std::size_t leaves_ = 1;
  std::vector<std::uint32_t> nodes_;
};

class RoofGrid {
 public:
  explicit RoofGrid(const std::vector<TilePosition>& input)
      : tiles_(detail::sorted_distinct(input)), xs_(coordinates(tiles_, true)), ys_(coordinates(tiles_, false)) {
    rows_ = BitLines(ys_.size(), xs_.size());
    cols_ = BitLines(xs_.size(), ys_.size());
    cells_.reserve(tiles_.size());
    for (const auto& t : tiles_) {
      const std::uint32_t x = xs_.compress(t.tile_x);
      const std::uint32_t y = ys_.compress(t.tile_y);
      cells_.push_back({x, y});
      rows_.set(y, x);
      cols_.set(x, y);
    }
    // The grown rectangles of the whole set, in generation order.
    base_.reserve(cells_.size() * 2);
    for (const auto& [x, y] : cells_) {
      base_.push_back(grow(rows_, cols_, x, y, true));
      base_.push_back(grow(rows_, cols_, x, y, false));
    }
    index_columns();
  }

  bool empty() const { return cells_.empty(); }

  // The grown rectangles of the whole set, without repeats, in order of first appearance.
  std::vector<Box> maximal() const {
    // Keep the first of each group of equal rectangles: order the indices by box, then by
    // index, and mark the first of every run.
    std::vector<std::size_t> order(base_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const Box& p = base_[a];
      const Box& q = base_[b];
      return std::tie(p.x0, p.y0, p.x1, p.y1, a) < std::tie(q.x0, q.y0, q.x1, q.y1, b);
    });
    std::vector<bool> first(base_.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || !(base_[order[k]] == base_[order[k - 1]])) first[order[k]] = true;
    }
    std::vector<Box> out;
    out.reserve(base_.size());
    for (std::size_t i = 0; i < base_.size(); ++i) {
      if (first[i]) out.push_back(base_[i]);
    }
    return out;
  }

  // The greedy partition after the tiles of `removed` have been taken away (a seed, which the
  // caller lists itself); with no removal, of the whole set. Every partition runs here.
  //
  // With a score limit the partition gives up, returning nothing, as soon as the score of the
  // rectangles so far (plus `score_so_far`, the seed's) reaches the limit: every rectangle adds
  // to the score, so such a partition could not beat the limit any more.
  std::optional<std::vector<Box>> partition(std::optional<Box> removed,
                                            std::size_t score_so_far = 0,
                                            std::size_t score_limit = std::numeric_limits<std::size_t>::max()) const {
    BitLines rows = rows_;
    BitLines cols = cols_;
    // Cached rectangles of every entry (tile i's x-first one is entry 2i, its y-first one 2i+1),
    // as struct-of-arrays; key packs area and short side so that a strictly greater key is a
    // strictly better rectangle, and 0 marks an entry whose tile is gone.
    const std::size_t n = base_.size();
    std::vector<std::uint32_t> x0(n), y0(n), x1(n), y1(n);
    std::vector<std::uint64_t> key(n + 1, 0);
    // Upper bounds of the width and height of every cached rectangle.
    std::uint32_t widest = 1;
    std::uint32_t tallest = 1;
    auto store = [&](std::size_t e, const Box& b) {
      x0[e] = b.x0;
      y0[e] = b.y0;
      x1[e] = b.x1;
      y1[e] = b.y1;
      key[e] = (b.area() << 32) | b.short_side();
      widest = std::max(widest, b.x1 - b.x0 + 1);
      tallest = std::max(tallest, b.y1 - b.y0 + 1);
    };
    for (std::size_t e = 0; e < n; ++e) store(e, base_[e]);
    BestEntry best(key);

    // After a block has been taken: drop the entries of its tiles and grow again the cached
    // rectangles that overlap it. Such a rectangle holds its own tile and is at most `widest`
    // columns wide and `tallest` rows high, so its tile lies within that many columns and rows
    // of the block.
    std::vector<std::uint32_t> changed;
    auto taken = [&](const Box& b) {
      take(rows, cols, b);
      const std::uint32_t last_column = static_cast<std::uint32_t>(column_start_.size() - 2);
      const std::uint32_t lo_x = b.x0 > widest ? b.x0 - widest + 1 : 0;
      const std::uint32_t hi_x = std::min(b.x1 + widest - 1, last_column);
      const std::uint32_t lo_y = b.y0 > tallest ? b.y0 - tallest + 1 : 0;
      const std::uint32_t hi_y = b.y1 + tallest - 1;
      for (std::uint32_t column = lo_x; column <= hi_x; ++column) {
        // Tiles of one column are in row order.
        auto first = std::lower_bound(cells_.begin() + column_start_[column], cells_.begin() + column_start_[column + 1],
                                      lo_y, [](const Cell& c, std::uint32_t y) { return c.y < y; });
        const auto end = cells_.begin() + column_start_[column + 1];
        for (auto it = first; it != end && it->y <= hi_y; ++it) {
          const auto i = static_cast<std::uint32_t>(it - cells_.begin());
          for (std::uint32_t e = 2 * i; e < 2 * i + 2; ++e) {
            if (key[e] == 0) continue;
            if (!(x0[e] <= b.x1 && b.x0 <= x1[e] && y0[e] <= b.y1 && b.y0 <= y1[e])) continue;
            if (rows.test(it->y, it->x)) {
              store(e, grow(rows, cols, it->x, it->y, e % 2 == 0));
            } else {
              key[e] = 0;
            }
            changed.push_back(e);
          }
        }
      }
      best.update(changed);
    };
    if (removed) taken(*removed);

    std::vector<Box> out;
    std::size_t score = score_so_far;
    while (true) {
      const std::uint32_t e = best.top();
      if (key[e] == 0) break;
      const Box b{x0[e], y0[e], x1[e], y1[e]};
      score += rectangle_score(b.short_side());
      if (score >= score_limit) return std::nullopt;
      out.push_back(b);
      taken(b);
    }
    return out;
  }

  // The partition after removing the tiles of a rectangle in original coordinates, which may
  // cover tiles, gaps and empty places alike: the box over the used columns and rows it spans
  // holds exactly its tiles.
  std::vector<Box> partition_without(const TileRect& seed) const {
    const auto columns = xs_.compress_range(seed.x, seed.width);
    const auto rows = ys_.compress_range(seed.y, seed.height);
    if (!columns || !rows) return *partition(std::nullopt);
    return *partition(Box{(*columns)[0], (*rows)[0], (*columns)[1], (*rows)[1]});
  }

  TileRect to_rect(const Box& b) const {
    const std::uint32_t x = xs_.expand(b.x0);
    const std::uint32_t y = ys_.expand(b.y0);
    return TileRect{x, y, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1};
  }

 private:
  void index_columns() {
    column_start_.assign(xs_.size() + 1, 0);
    std::uint32_t i = 0;
    for (std::uint32_t x = 0; x <= xs_.size(); ++x) {
      while (i < cells_.size() && cells_[i].x < x) ++i;
      column_start_[x] = i;
    }
  }

  static Axis coordinates(const std::vector<TilePosition>& tiles, bool x) {
    std::vector<std::uint32_t> v;
    v.reserve(tiles.size());
    for (const auto& t : tiles) v.push_back(x ? t.tile_x : t.tile_y);
    return Axis(std::move(v));
  }

  static void take(BitLines& rows, BitLines& cols, const Box& b) {
    for (std::uint32_t y = b.y0; y <= b.y1; ++y) rows.clear(y, b.x0, b.x1);
    for (std::uint32_t x = b.x0; x <= b.x1; ++x) cols.clear(x, b.y0, b.y1);
  }

  // grow_rect on the bitmaps. The border of the compressed grid is empty, so growth stops
  // before index 0 and before the last index.
  static Box grow(const BitLines& rows, const BitLines& cols, std::uint32_t sx, std::uint32_t sy, bool x_first) {
    Box b{sx, sy, sx, sy};
    auto grow_x = [&] {
      while (cols.all(b.x1 + 1, b.y0, b.y1)) ++b.x1;
      while (cols.all(b.x0 - 1, b.y0, b.y1)) --b.x0;
    };
    auto grow_y = [&] {
      while (rows.all(b.y1 + 1, b.x0, b.x1)) ++b.y1;
      while (rows.all(b.y0 - 1, b.x0, b.x1)) --b.y0;
    };
    grow_in_order(x_first, grow_x, grow_y);
    return b;
  }

  struct Cell {
    std::uint32_t x, y;
  };

  std::vector<TilePosition> tiles_;
  Axis xs_;
  Axis ys_;
  BitLines rows_;
  BitLines cols_;
  std::vector<Cell> cells_;
  // Per tile, its x-first and its y-first grown rectangle over the whole set.
  std::vector<Box> base_;
  // column_start_[x]: the first tile whose compressed column is x or more.
  std::vector<std::uint32_t> column_start_;
};

std::vector<TileRect> to_rects(const RoofGrid& grid, const std::vector<Box>& boxes) {
  std::vector<TileRect> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.push_back(grid.to_rect(b));
  return out;
}

// ---- Chimney --------------------------------------------------------------------------------

// The steps along the wall of an edge: east and west for north and south edges, north and south
// for east and west edges.
std::array<std::array<int, 2>, 2> wall_directions(EdgeSide side) {
  if (side == EdgeSide::North || side == EdgeSide::South) return {{{1, 0}, {-1, 0}}};
  return {{{0, 1}, {0, -1}}};
}

std::size_t straight_run(const BuildingEdge& e, const std::unordered_set<BuildingEdge>& perimeter) {
  std::size_t counts[2] = {0, 0};
  const auto dirs = wall_directions(e.side);
  for (std::size_t k = 0; k < 2; ++k) {
    TilePosition t = e.tile;
    while (true) {
      auto next = detail::tile_at(std::int64_t{t.tile_x} + dirs[k][0], std::int64_t{t.tile_y} + dirs[k][1]);
      if (!next || !perimeter.contains(BuildingEdge{*next, e.side})) break;
      ++counts[k];
      t = *next;
    }
  }
  return std::min(counts[0], counts[1]);
}

}  // namespace

// ---- Public operations ------------------------------------------------------------------------

std::optional<BuildingEdge> default_chimney(const std::vector<TilePosition>& tiles, const BuildingEdge& door) {
  const auto perimeter = perimeter_edges(tiles);
  const std::unordered_set<BuildingEdge> on_perimeter(perimeter.begin(), perimeter.end());
  const auto p = door.midpoint();

  std::optional<BuildingEdge> best;
  float best_distance = 0.0f;
  std::size_t best_run = 0;
  for (const auto& e : perimeter) {
    if (e == door) continue;
    const auto m = e.midpoint();
    const float distance = std::hypot(m[0] - p[0], m[1] - p[1]);
    const std::size_t run = straight_run(e, on_perimeter);
    const bool better = !best || distance > best_distance ||
                        (distance == best_distance && (run > best_run || (run == best_run && e < *best)));
    if (better) {
      best = e;
      best_distance = distance;
      best_run = run;
    }
  }
  return best;
}

std::optional<BuildingEdge> nearest_perimeter_edge(const std::vector<TilePosition>& tiles, std::array<float, 2> point,
                                                   float max_distance) {
  std::optional<BuildingEdge> best;
  float best_distance = 0.0f;
  for (const auto& e : perimeter_edges(tiles)) {
    const auto [a, b] = detail::edge_segment(e);
    const float d = distance_to_segment(point, a, b);
    if (std::isnan(d) || d > max_distance) continue;
    if (!best || d < best_distance) {
      best = e;
      best_distance = d;
    }
  }
  return best;
}

float distance_to_segment(std::array<float, 2> q, std::array<float, 2> a, std::array<float, 2> b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float l = dx * dx + dy * dy;
  float t = 0.0f;
  if (l > 0.0f) {
    t = ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / l;
    t = std::max(0.0f, t);
    t = std::min(1.0f, t);
  }
  const float cx = a[0] + t * dx;
  const float cy = a[1] + t * dy;
  return std::hypot(q[0] - cx, q[1] - cy);
}

std::vector<TileRect> roof_rectangles(const std::vector<TilePosition>& tiles) {
  const RoofGrid grid(tiles);
  if (grid.empty()) return {};
  std::vector<Box> best = *grid.partition(std::nullopt);
  std::size_t best_score = score(best);

  std::vector<Box> candidates = grid.maximal();
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Box& a, const Box& b) { return a.area() > b.area(); });
  const std::size_t tried = std::min(candidates.size(), kRoofSeedLimit);
  for (std::size_t i = 0; i < tried; ++i) {
    const Box& seed = candidates[i];
    const std::size_t seed_score = rectangle_score(seed.short_side());
    if (seed_score >= best_score) continue;
    auto rest = grid.partition(seed, seed_score, best_score);
    if (!rest) continue;
    std::vector<Box> p{seed};
    p.insert(p.end(), rest->begin(), rest->end());
    best = std::move(p);
    best_score = score(best);
  }
  return to_rects(grid, best);
}

std::vector<TileRect> partition(const std::vector<TilePosition>& tiles, std::optional<TileRect> seed) {
  const RoofGrid grid(tiles);
  std::vector<TileRect> out;
  if (seed) {
    out.push_back(*seed);
    auto rest = to_rects(grid, grid.partition_without(*seed));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  return to_rects(grid, *grid.partition(std::nullopt));
}

std::vector<TileRect> maximal_rectangles(const std::vector<TilePosition>& tiles) {
  const RoofGrid grid(tiles);
  return to_rects(grid, grid.maximal());
}

TileRect grow_rect(TilePosition start, bool x_first, const std::function<bool(TilePosition)>& in_set) {
  std::uint32_t x0 = start.tile_x, x1 = start.tile_x, y0 = start.tile_y, y1 = start.tile_y;
  auto column_full = [&](std::uint32_t x) {
    for (std::uint32_t y = y0;; ++y) {
      if (!in_set({x, y})) return false;
      if (y == y1) return true;
    }
  };
  auto row_full = [&](std::uint32_t y) {
    for (std::uint32_t x = x0;; ++x) {
      if (!in_set({x, y})) return false;
      if (x == x1) return true;
    }
  };
  auto grow_x = [&] {
    while (x1 < kMaxCoordinate && column_full(x1 + 1)) ++x1;
    while (x0 > 0 && column_full(x0 - 1)) --x0;
  };
  auto grow_y = [&] {
    while (y1 < kMaxCoordinate && row_full(y1 + 1)) ++y1;
    while (y0 > 0 && row_full(y0 - 1)) --y0;
  };
  grow_in_order(x_first, grow_x, grow_y);
  // A rectangle spanning the whole u32 range has no u32 width; the range ends cap it.
  auto extent = [](std::uint32_t lo, std::uint32_t hi) {
    return hi - lo == kMaxCoordinate ? kMaxCoordinate : hi - lo + 1;
  };
  return TileRect{x0, y0, extent(x0, x1), extent(y0, y1)};
}

std::optional<TileRect> largest_rectangle(const std::vector<TileRect>& rects) {
  if (rects.empty()) return std::nullopt;
  TileRect best = rects.front();
  for (std::size_t i = 1; i < rects.size(); ++i) {
    if (beats(rects[i], best)) best = rects[i];
  }
  return best;
}

}  // namespace kestrove::building
