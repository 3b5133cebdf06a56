/*
 * Checks the layout helpers for building footprints: where a chimney goes, how a tile set splits
 * into roof rectangles, and which outer edge lies nearest a point. Worked examples with fixed
 * answers come first. The later tests feed random footprints to the library and to a slow hash-set
 * version in `reference`, and demand identical lists, so the order of the rectangles is checked as
 * well as their shape. In `reference`, `roof` scores several runs of `partition`, which repeatedly
 * takes the `largest` of the `maximal` rectangles that `grow` finds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "world/building/building.hpp"

namespace kestrove::building {

// GoogleTest finds these printers by argument-dependent lookup, so they must sit in the namespace
// of the printed types. Inside the unnamed namespace below they would not be found.
void PrintTo(const TileRect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << ")"; }
void PrintTo(const BuildingEdge& e, std::ostream* os) {
  // Indexed by the numeric value of the side, so the names must stay in enumerator order.
  static const char* sides[] = {"north", "east", "south", "west"};
  *os << "(" << e.tile.tile_x << ", " << e.tile.tile_y << ", " << sides[static_cast<int>(e.side)] << ")";
}

namespace {

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// Both bounds are inclusive: (0, 4, 0, 3) gives 5 x 4 = 20 tiles, by column and then by row. An
// upper bound of `kTop` would never end the loop, because the counter wraps to 0 before it can
// exceed the bound.
std::vector<TilePosition> span_block(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::vector<TilePosition> out;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    for (std::uint32_t y = y0; y <= y1; ++y) out.push_back({x, y});
  }
  return out;
}

// Keeps the order of both lists and any repeats; nothing is sorted here.
std::vector<TilePosition> join(std::vector<TilePosition> a, const std::vector<TilePosition>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The plain algorithm, with hash sets, as a reference ------------------------------------

namespace reference {

using Set = std::unordered_set<TilePosition>;

// Stretches one axis as far as it goes, then the other, whose every new line must be full across
// the span already reached. On the L of `RoofOfAnL`, (0, 0) gives 8 x 4 with x first, since row 4
// ends at x = 3, and 4 x 8 with y first. The start tile is not tested, so callers pass one from
// the set.
TileRect grow(TilePosition s, bool x_first, const Set& set) {
  std::uint64_t x0 = s.tile_x, x1 = s.tile_x, y0 = s.tile_y, y1 = s.tile_y;
  auto has = [&](std::uint64_t x, std::uint64_t y) {
    return set.contains({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
  };
  // The bounds are captured by reference, so each call tests the extent reached so far. The 64-bit
  // counter lets the loop end even when `y1` equals `kTop`.
  auto col = [&](std::uint64_t x) {
    for (std::uint64_t y = y0; y <= y1; ++y)
      if (!has(x, y)) return false;
    return true;
  };
  auto row = [&](std::uint64_t y) {
    for (std::uint64_t x = x0; x <= x1; ++x)
      if (!has(x, y)) return false;
    return true;
  };
  // The limits are tested before the neighbour is looked up: `has` narrows to 32 bits, so column
  // `kTop` + 1 would be read as column 0.
  auto gx = [&] {
    while (x1 < kTop && col(x1 + 1)) ++x1;
    while (x0 > 0 && col(x0 - 1)) --x0;
  };
  auto gy = [&] {
    while (y1 < kTop && row(y1 + 1)) ++y1;
    while (y0 > 0 && row(y0 - 1)) --y0;
  };
  if (x_first) {
    gx();
    gy();
  } else {
    gy();
    gx();
  }
  return TileRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0 + 1),
                  static_cast<std::uint32_t>(y1 - y0 + 1)};
}

std::vector<TileRect> maximal(const Set& set) {
  std::vector<TilePosition> tiles(set.begin(), set.end());
  // A hash set iterates in no fixed order. Sorting makes the result order repeatable, and both the
  // tie-breaking and the list comparisons depend on it.
  std::sort(tiles.begin(), tiles.end());
  std::vector<TileRect> out;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> seen;
  for (const auto& t : tiles) {
    for (bool axis : {true, false}) {
      TileRect r = grow(t, axis, set);
      // Many tiles grow into the same rectangle; only its first appearance is kept, which fixes
      // its place in the list.
      if (seen.insert({r.x, r.y, r.width, r.height}).second) out.push_back(r);
    }
  }
  return out;
}

// One side is widened before multiplying, so the product cannot overflow 32 bits.
std::uint64_t area(const TileRect& r) { return std::uint64_t{r.width} * r.height; }

std::optional<TileRect> largest(const std::vector<TileRect>& rects) {
  if (rects.empty()) return std::nullopt;
  TileRect best = rects[0];
  for (const auto& r : rects) {
    // Area decides first, then the longer short side: 2 x 4 beats 8 x 1 although both cover 8
    // tiles. Strict comparisons leave a full tie with the earlier rectangle.
    if (area(r) > area(best) || (area(r) == area(best) && std::min(r.width, r.height) > std::min(best.width, best.height)))
      best = r;
  }
  return best;
}

void remove(Set& set, const TileRect& r) {
  for (auto it = set.begin(); it != set.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns.
    it = r.contains(*it) ? set.erase(it) : std::next(it);
  }
}

// Greedy split: take the largest rectangle, remove its tiles, and search again in what is left, so
// later pieces cannot overlap earlier ones. Each round removes at least one tile, so the loop
// ends. A seed goes in first and unchecked, even where it covers no tiles.
std::vector<TileRect> partition(const Set& s, std::optional<TileRect> seed) {
  Set remaining = s;
  std::vector<TileRect> out;
  if (seed) {
    remove(remaining, *seed);
    out.push_back(*seed);
  }
  while (true) {
    auto b = largest(maximal(remaining));
    if (!b) break;
    remove(remaining, *b);
    out.push_back(*b);
  }
  return out;
}

// Lower is better: one point for each piece, plus ten for each piece with a short side under 3. A
// 10 x 4 with two 6 x 1 strips scores 3 + 20 = 23; a 6 x 6 with a 4 x 4 scores 2.
std::size_t score(const std::vector<TileRect>& p) {
  std::size_t s = p.size();
  for (const auto& r : p) s += std::min(r.width, r.height) < 3 ? 10 : 0;
  return s;
}

// Starts from the unseeded split, then tries the 32 largest maximal rectangles as seeds. Only a
// strictly lower score replaces the best, so ties stay with the earlier split.
std::vector<TileRect> roof(const std::vector<TilePosition>& tiles) {
  Set s(tiles.begin(), tiles.end());
  auto best = partition(s, std::nullopt);
  auto best_score = score(best);
  auto candidates = maximal(s);
  // Stability keeps equal areas in the order `maximal` gave them, which decides both who makes the
  // cut of 32 and who is tried first.
  std::stable_sort(candidates.begin(), candidates.end(), [](const TileRect& a, const TileRect& b) { return area(a) > area(b); });
  for (std::size_t i = 0; i < std::min<std::size_t>(32, candidates.size()); ++i) {
    auto p = partition(s, candidates[i]);
    if (score(p) < best_score) {
      best = p;
      best_score = score(p);
    }
  }
  return best;
}

}  // namespace reference

// ---- Worked examples --------------------------------------------------------------------------

TEST(HouseLayout, EmptyTiles) {
  EXPECT_FALSE(default_chimney({}, BuildingEdge{}));
  EXPECT_TRUE(roof_rectangles({}).empty());
  EXPECT_TRUE(maximal_rectangles({}).empty());
  EXPECT_TRUE(partition({}, std::nullopt).empty());
  EXPECT_FALSE(nearest_perimeter_edge({}, {0.0f, 0.0f}, 100.0f));
}

TEST(HouseLayout, ChimneyFarthestFromTheDoor) {
  // The door is in the middle column, so the north edges of (0, 3) and (4, 3) are equally far by
  // symmetry, and the smaller edge wins.
  EXPECT_EQ(default_chimney(span_block(0, 4, 0, 3), BuildingEdge{{2, 0}, EdgeSide::South}),
            (BuildingEdge{{0, 3}, EdgeSide::North}));
  EXPECT_EQ(default_chimney({{5, 5}}, BuildingEdge{{5, 5}, EdgeSide::North}), (BuildingEdge{{5, 5}, EdgeSide::South}));
}

TEST(HouseLayout, ChimneyTieGoesToTheSmallerEdge) {
  // A 7 x 1 row with the door under its middle: the west side of the first tile and the east
  // side of the last are equally far (both corners, straight run 0).
  EXPECT_EQ(default_chimney(span_block(0, 6, 0, 0), BuildingEdge{{3, 0}, EdgeSide::South}),
            (BuildingEdge{{0, 0}, EdgeSide::West}));
}

TEST(HouseLayout, DoorOffThePerimeterOnlyServesAsReference) {
  // The door lies on an interior edge; the chimney is chosen from the perimeter regardless.
  auto c = default_chimney(span_block(0, 3, 0, 3), BuildingEdge{{1, 1}, EdgeSide::North});
  // A fatal assertion, because the next line dereferences the optional.
  ASSERT_TRUE(c);
  EXPECT_NE(*c, (BuildingEdge{{1, 1}, EdgeSide::North}));
}

TEST(HouseLayout, RoofOfAnL) {
  // Both maximal rectangles cover 32 tiles with a short side of 4, so the first one listed leads
  // the split. Seeding with the other also gives two pieces, which is no better, so the roof keeps
  // the unseeded split.
  const auto tiles = join(span_block(0, 7, 0, 3), span_block(0, 3, 4, 7));
  EXPECT_EQ(maximal_rectangles(tiles), (std::vector<TileRect>{{0, 0, 8, 4}, {0, 0, 4, 8}}));
  EXPECT_EQ(partition(tiles, std::nullopt), (std::vector<TileRect>{{0, 0, 8, 4}, {0, 4, 4, 4}}));
  EXPECT_EQ(partition(tiles, TileRect{0, 0, 4, 8}), (std::vector<TileRect>{{0, 0, 4, 8}, {4, 0, 4, 4}}));
  EXPECT_EQ(roof_rectangles(tiles), (std::vector<TileRect>{{0, 0, 8, 4}, {0, 4, 4, 4}}));
}

TEST(HouseLayout, RoofOfASquareWithAWing) {
  // Greedy picks the 10 x 4 (40 tiles) over the 6 x 6 (36) and leaves two strips one tile deep,
  // scoring 23. Seeding with the 6 x 6 scores 2, so the roof differs from the plain partition.
  const auto tiles = join(span_block(0, 5, 0, 5), span_block(6, 9, 1, 4));
  EXPECT_EQ(maximal_rectangles(tiles), (std::vector<TileRect>{{0, 0, 6, 6}, {0, 1, 10, 4}}));
  EXPECT_EQ(partition(tiles, std::nullopt), (std::vector<TileRect>{{0, 1, 10, 4}, {0, 0, 6, 1}, {0, 5, 6, 1}}));
  EXPECT_EQ(roof_rectangles(tiles), (std::vector<TileRect>{{0, 0, 6, 6}, {6, 1, 4, 4}}));
}

TEST(HouseLayout, RoofOfOneTileAndRepeats) {
  EXPECT_EQ(roof_rectangles({{3, 4}}), (std::vector<TileRect>{{3, 4, 1, 1}}));
  EXPECT_EQ(roof_rectangles({{3, 4}, {3, 4}, {4, 4}}), (std::vector<TileRect>{{3, 4, 2, 1}}));
}

TEST(HouseLayout, RoofAtTheEndsOfTheRange) {
  EXPECT_EQ(roof_rectangles({{0, 0}, {1, 0}}), (std::vector<TileRect>{{0, 0, 2, 1}}));
  // Here x + width is `kTop` + 1, which wraps to 0 in 32 bits, so code that compares against that
  // sum would fail.
  EXPECT_EQ(roof_rectangles({{kTop, kTop}, {kTop - 1, kTop}}), (std::vector<TileRect>{{kTop - 1, kTop, 2, 1}}));
  // Far apart pieces stay apart.
  EXPECT_EQ(roof_rectangles({{0, 0}, {kTop, kTop}}), (std::vector<TileRect>{{0, 0, 1, 1}, {kTop, kTop, 1, 1}}));
}

TEST(HouseLayout, GrowRectNeverWraps) {
  // (1, 1) is missing, so whichever axis grows first blocks the other.
  const std::unordered_set<TilePosition> set{{0, 0}, {1, 0}, {0, 1}};
  auto in = [&](TilePosition t) { return set.contains(t); };
  EXPECT_EQ(grow_rect({0, 0}, true, in), (TileRect{0, 0, 2, 1}));
  EXPECT_EQ(grow_rect({0, 0}, false, in), (TileRect{0, 0, 1, 2}));
  // Everything is in the set: growth stops at the range's ends.
  auto all = [](TilePosition t) { return t.tile_x >= kTop - 2 && t.tile_y >= kTop - 1; };
  EXPECT_EQ(grow_rect({kTop, kTop}, true, all), (TileRect{kTop - 2, kTop - 1, 3, 2}));
}

TEST(HouseLayout, LargestRectangle) {
  EXPECT_FALSE(largest_rectangle({}));
  // Equal areas: the longer short side wins, then the first.
  EXPECT_EQ(largest_rectangle({{0, 0, 8, 1}, {0, 0, 2, 4}, {5, 5, 4, 2}, {9, 9, 2, 4}}), (TileRect{0, 0, 2, 4}));
  // The 3 x 3 wins on area, 9 against 8, before short sides are compared.
  EXPECT_EQ(largest_rectangle({{0, 0, 8, 1}, {1, 1, 3, 3}, {2, 2, 2, 4}}), (TileRect{1, 1, 3, 3}));
}

TEST(HouseLayout, NearestPerimeterEdge) {
  // South and west both pass through the point; south comes first in the side order.
  EXPECT_EQ(nearest_perimeter_edge({{0, 0}}, {0.0f, 0.0f}, 1.0f), (BuildingEdge{{0, 0}, EdgeSide::South}));
  EXPECT_FALSE(nearest_perimeter_edge({{0, 0}}, {0.0f, 0.0f}, -0.5f));
  // Only north and east are within 0.1 of the far corner... at distance 0 both; north first.
  EXPECT_EQ(nearest_perimeter_edge({{0, 0}}, {1.0f, 1.0f}, 0.1f), (BuildingEdge{{0, 0}, EdgeSide::North}));
  EXPECT_EQ(nearest_perimeter_edge({{0, 0}}, {0.9f, 0.5f}, 1.0f), (BuildingEdge{{0, 0}, EdgeSide::East}));
  EXPECT_FALSE(nearest_perimeter_edge({{0, 0}}, {5.0f, 5.0f}, 1.0f));
}

TEST(HouseLayout, DistanceToSegment) {
  // A segment of zero length has no direction to project onto, so the answer is the distance to
  // the point itself: 3-4-5.
  EXPECT_EQ(distance_to_segment({3.0f, 4.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}), 5.0f);
  EXPECT_EQ(distance_to_segment({0.5f, 2.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}), 2.0f);
  // The projection falls before the start, so the distance is taken to the end point (0, 0); in
  // the next case it falls past (1, 0).
  EXPECT_EQ(distance_to_segment({-3.0f, 4.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}), 5.0f);
  EXPECT_EQ(distance_to_segment({4.0f, 4.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}), 5.0f);
}

// ---- The bitmap search equals the plain one -------------------------------------------------

std::vector<TilePosition> random_house(std::mt19937& rng, std::uint32_t base) {
  // A union of 4 x 4 blocks grown next to one another: connected, every tile in a full block.
  // `base` keeps the blocks at least 100 tiles away from both ends of the range.
  std::vector<TilePosition> tiles;
  std::unordered_set<TilePosition> set;
  std::vector<TilePosition> corners{{base, base}};
  const int blocks = std::uniform_int_distribution<int>(1, 14)(rng);
  for (int i = 0; i < blocks; ++i) {
    const TilePosition c = corners[std::uniform_int_distribution<std::size_t>(0, corners.size() - 1)(rng)];
    const std::uint32_t dx = std::uniform_int_distribution<std::uint32_t>(0, 8)(rng);
    const std::uint32_t dy = std::uniform_int_distribution<std::uint32_t>(0, 8)(rng);
    // The offsets 0 to 8 become -4 to 4 on each axis, so a new block overlaps or touches the
    // chosen one. Fourteen steps move a corner by at most 56, which keeps a base of 100 clear of
    // zero.
    const TilePosition n{c.tile_x + dx - 4, c.tile_y + dy - 4};
    corners.push_back(n);
    for (const auto& t : span_block(n.tile_x, n.tile_x + 3, n.tile_y, n.tile_y + 3)) {
      if (set.insert(t).second) tiles.push_back(t);
    }
  }
  return tiles;
}

// Tiles may repeat or lie apart. Both ends of the draw are inclusive, so `base + span` must not
// pass `kTop`; `kTop - 12` with 12 reaches it exactly.
std::vector<TilePosition> random_scatter(std::mt19937& rng, std::uint32_t base, std::uint32_t span) {
  std::vector<TilePosition> tiles;
  const int n = std::uniform_int_distribution<int>(1, 80)(rng);
  std::uniform_int_distribution<std::uint32_t> d(0, span);
  for (int i = 0; i < n; ++i) tiles.push_back({base + d(rng), base + d(rng)});
  return tiles;
}

TEST(HouseLayout, BitmapSearchMatchesThePlainAlgorithm) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 120; ++round) {
    std::vector<TilePosition> tiles;
    switch (round % 4) {
      case 0: tiles = random_house(rng, 100); break;
      case 1: tiles = random_house(rng, kTop - 100); break;
      case 2: tiles = random_scatter(rng, 0, 9); break;
      default: tiles = random_scatter(rng, kTop - 12, 12); break;
    }
    // The shuffle shows that results do not depend on the order of the input.
    std::shuffle(tiles.begin(), tiles.end(), rng);
    const reference::Set set(tiles.begin(), tiles.end());
    ASSERT_EQ(maximal_rectangles(tiles), reference::maximal(set)) << "round " << round;
    ASSERT_EQ(partition(tiles, std::nullopt), reference::partition(set, std::nullopt)) << "round " << round;
    ASSERT_EQ(roof_rectangles(tiles), reference::roof(tiles)) << "round " << round;
    // A seed anywhere, also partly or wholly off the tiles.
    const TilePosition any = tiles[std::uniform_int_distribution<std::size_t>(0, tiles.size() - 1)(rng)];
    // Near the top of the range the seed may extend past `kTop`, which also exercises its
    // containment test there.
    const TileRect seed{any.tile_x, any.tile_y, std::uniform_int_distribution<std::uint32_t>(1, 6)(rng),
                        std::uniform_int_distribution<std::uint32_t>(1, 6)(rng)};
    ASSERT_EQ(partition(tiles, seed), reference::partition(set, seed)) << "round " << round;
  }
}

TEST(HouseLayout, RoofCoversEveryTileOnce) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    const auto tiles = random_house(rng, 100);
    std::unordered_map<TilePosition, int> cover;
    // Starting each tile at 0 lets the final check catch both uncovered tiles (0) and doubly
    // covered ones (2 or more), while a rectangle reaching off the house fails the lookup.
    for (const auto& t : tiles) cover[t] = 0;
    for (const auto& r : roof_rectangles(tiles)) {
      for (std::uint32_t x = r.x; x < r.x + r.width; ++x) {
        for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
          auto it = cover.find({x, y});
          ASSERT_NE(it, cover.end());
          ++it->second;
        }
      }
    }
    for (const auto& [t, n] : cover) ASSERT_EQ(n, 1);
  }
}

}  // namespace
}  // namespace kestrove::building
