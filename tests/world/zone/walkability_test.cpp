/*
 * Checks which tiles can be walked on, which steps between tiles are allowed and which paths a
 * search finds, on drawn zones and on random ones. Many of the questions go both to the zone and
 * to a WalkabilityCache built from it, and the two must agree, down to the choice between equally
 * cheap paths. Fixed cases pin the rules; on random zones a plain search written out here gives a
 * third answer to compare with. A cache answers for the zone as it was when filled, so it has to
 * be refreshed after a change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>

#include "world/zone/walkability.hpp"
#include "world/zone/zone.hpp"
#include "world/zone/zone_drawing.hpp"

namespace kestrove::zone {
namespace {

using building::BuildingEdge;
using building::BuildingOpening;
using building::EdgeSide;
using building::OpeningKind;
using building::TileEdge;
using building::TileEdgeAxis;
using testing::house_at;
using testing::zone_from_drawing;

using Path = std::vector<TilePosition>;

// The outline is held through a pointer to const, so copies of a placement share it and a test
// that wants other points passes a new list. An empty list still gives a non-null pointer.
ZoneAssetPlacement solid_footprint(std::uint32_t x, std::uint32_t y, std::vector<GroundPoint> points) {
  ZoneAssetPlacement p;
  p.path = "models/rock.glb";
  p.tile_x = x;
  p.tile_y = y;
  p.blocks_movement = true;
  p.ground_points = std::make_shared<const std::vector<GroundPoint>>(std::move(points));
  return p;
}

// The bar of the footprint example: two tiles wide and most of a tile deep.
const std::vector<GroundPoint> kBar{{-1.0f, 0.0f, -0.4f}, {1.0f, 0.0f, -0.4f}, {1.0f, 0.0f, 0.4f}, {-1.0f, 0.0f, 0.4f}};

// A step that changes both coordinates costs 14, any other 10. The path does not contain its
// start, so the start is passed separately: from (0, 0) over (1, 1) to (2, 1) costs 14 + 10 = 24.
std::uint32_t path_cost(TilePosition start, const Path& path) {
  std::uint32_t cost = 0;
  TilePosition at = start;
  for (const auto& next : path) {
    cost += (next.tile_x != at.tile_x && next.tile_y != at.tile_y) ? 14 : 10;
    at = next;
  }
  return cost;
}

// The footprints are compared as ordered lists: the anchor tile comes first, then the other
// covered tiles row by row from the lowest, each row by rising column.
TEST(Footprint, Cases) {
  struct Case {
    const char* what;
    ZoneAssetPlacement placement;
    std::vector<TilePosition> expected;
  };
  auto high_bar = kBar;
  // Index 1 of a point is its height. With every point this high the outline covers nothing, and
  // the anchor tile alone remains.
  for (auto& p : high_bar) p[1] = 1.0f;
  auto lifted = solid_footprint(1, 1, high_bar);
  auto not_solid = solid_footprint(1, 1, kBar);
  not_solid.blocks_movement = false;
  auto turned = solid_footprint(1, 1, kBar);
  turned.rotation_degrees = 90.0f;
  auto raised = solid_footprint(1, 1, kBar);
  raised.offset = {0.0f, 0.6f, 0.0f};  // the points stand 0.6 above the ground
  auto shifted = solid_footprint(1, 1, kBar);
  // One tile along both axes puts the bar's middle on (2, 2), so it covers columns 1 to 3 of row
  // 2. The anchor (1, 1) stays in the footprint although the outline no longer touches it.
  shifted.offset = {1.0f, 0.0f, 1.0f};
  auto big = solid_footprint(1, 1, kBar);
  // The bar now reaches 4 tiles sideways, cut off at columns 0 and 3, and 1.6 tiles up and down.
  // Row 3 has its centres 2 tiles from the anchor's, 0.4 beyond the outline, and stays free.
  big.scale = {4.0f, 1.0f, 4.0f};
  const Case cases[] = {
      {"the bar", solid_footprint(1, 1, kBar), {{1, 1}, {0, 1}, {2, 1}}},
      {"not solid", not_solid, {}},
      {"anchor outside the grid", solid_footprint(4, 1, kBar), {}},
      {"no ground points", solid_footprint(1, 1, {}), {{1, 1}}},
      {"every point too high", lifted, {{1, 1}}},
      {"raised by the offset", raised, {{1, 1}}},
      {"turned a quarter", turned, {{1, 1}, {1, 0}, {1, 2}}},
      {"shifted to the next tile", shifted, {{1, 1}, {1, 2}, {2, 2}, {3, 2}}},
      {"a single point near a tile centre", solid_footprint(1, 1, {{1.0f, 0.0f, 0.1f}}), {{1, 1}, {2, 1}}},
      {"two points, the segment passes near centres", solid_footprint(0, 0, {{0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.1f}}),
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"scaled past the grid, clamped", big, {{1, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}},
  };
  const auto z = zone_from_drawing({"....", "....", "....", "...."});
  for (const auto& c : cases) EXPECT_EQ(z.placement_footprint(c.placement), c.expected) << c.what;

  // A zone with no rows covers nothing.
  ZoneDefinition empty;
  // Even the anchor is left out here, since (0, 0) is not inside a grid without rows.
  EXPECT_TRUE(empty.placement_footprint(solid_footprint(0, 0, kBar)).empty());

  // Tile size and scene origin enter the world placement; the margin stays in world units.
  auto wide = zone_from_drawing({"....", "....", "....", "...."}, 2.0f);
  wide.scene_origin = std::array{10.0f, -4.0f};
  // The same three tiles as at tile size 1: the outline grows with the tile, so the bar's ends
  // still reach the neighbouring centres, now 2 units away.
  EXPECT_EQ(wide.placement_footprint(solid_footprint(1, 1, kBar)), (std::vector<TilePosition>{{1, 1}, {0, 1}, {2, 1}}));
}

TEST(Walkability, TilesAndBlockedTiles) {
  // The first line of a drawing is the highest row: the unknown cell is tile (1, 2) and the rock
  // is (0, 1).
  auto z = zone_from_drawing({
      ".?..",
      "#...",
      "....",
  });
  z.assets.push_back(solid_footprint(1, 0, kBar));
  z.assets.push_back(solid_footprint(3, 2, {}));
  auto decoy = solid_footprint(3, 1, kBar);
  decoy.blocks_movement = false;
  z.assets.push_back(decoy);
  struct Case {
    TilePosition tile;
    bool walkable;
  };
  // The last case uses the largest column number, for which a bounds check that adds to the column
  // would wrap round to 0.
  for (const auto& c : {Case{{0, 0}, false}, Case{{1, 0}, false}, Case{{2, 0}, false}, Case{{3, 0}, true},
                        Case{{0, 1}, false}, Case{{1, 1}, true}, Case{{3, 1}, true}, Case{{1, 2}, false},
                        Case{{3, 2}, false}, Case{{2, 2}, true}, Case{{4, 0}, false}, Case{{0, 3}, false},
                        Case{{std::numeric_limits<std::uint32_t>::max(), 0}, false}}) {
    EXPECT_EQ(z.is_walkable(c.tile), c.walkable) << c.tile.tile_x << "," << c.tile.tile_y;
  }
  // Only tiles covered by solid models count as blocked. The rock at (0, 1) and the unknown cell
  // at (1, 2) cannot be walked on either, yet are not in this set.
  EXPECT_EQ(z.blocked_tiles(), (std::unordered_set<TilePosition>{{1, 0}, {0, 0}, {2, 0}, {3, 2}}));

  // Houses put walls between tiles; their tiles stay walkable.
  z.buildings.push_back(house_at(0, 0, 4, 3, {{{{3, 0}, EdgeSide::East}, OpeningKind::Door}}));
  EXPECT_TRUE(z.is_walkable({1, 1}));

  ZoneDefinition empty;
  EXPECT_FALSE(empty.is_walkable({0, 0}));
  // Start equal to goal gives no path here, because the tile does not exist.
  EXPECT_FALSE(empty.find_path({0, 0}, {0, 0}));
  EXPECT_TRUE(empty.blocked_tiles().empty());
}

// A 4x4 house at (2, 2) on an 8x8 meadow with a door on the west side of (2, 2) and a window on
// the south side of (3, 2).
ZoneDefinition meadow_with_house() {
  auto z = zone_from_drawing({"........", "........", "........", "........", "........", "........", "........",
                              "........"});
  z.buildings.push_back(house_at(2, 2, 4, 4,
                                 {{{{2, 2}, EdgeSide::West}, OpeningKind::Door},
                                  {{{3, 2}, EdgeSide::South}, OpeningKind::Window}}));
  return z;
}

TEST(Walkability, WallsAndSteps) {
  const auto z = meadow_with_house();
  ASSERT_TRUE(z.buildings[0].validate(8, 8));
  const auto walls = z.wall_edges();
  // A 4 x 4 house has 16 outer edges; the door takes one out of the wall set, while the window
  // stays in it.
  EXPECT_EQ(walls.size(), 15u);
  EXPECT_FALSE(walls.contains(TileEdge{TileEdgeAxis::X, 2, 2}));  // the door
  EXPECT_TRUE(walls.contains(TileEdge{TileEdgeAxis::Y, 3, 2}));   // the window
  // An X edge is the west side of the tile it names and a Y edge the south side, so the east wall
  // of tile (5, 5) is filed under column 6.
  EXPECT_TRUE(walls.contains(TileEdge{TileEdgeAxis::X, 6, 5}));

  struct Case {
    const char* what;
    TilePosition from, to;
    bool allowed;
  };
  // Walls matter only between neighbouring tiles; a longer step asks just whether the target is
  // walkable. A diagonal needs all four edges at the shared corner open: from (1, 2) to (2, 1)
  // these include the door, X (2, 2), but also the south wall of the house, Y (2, 2), so the step
  // is refused.
  const Case cases[] = {
      {"through the door", {1, 2}, {2, 2}, true},
      {"out through the door", {2, 2}, {1, 2}, true},
      {"through the window", {3, 1}, {3, 2}, false},
      {"through bare wall", {1, 3}, {2, 3}, false},
      {"inside the house", {2, 2}, {3, 3}, true},
      {"along the outside", {1, 2}, {1, 1}, true},
      {"round the corner beside the door: one wall at the corner", {1, 2}, {2, 1}, false},
      {"diagonal into the house past the door", {1, 1}, {2, 2}, false},
      {"diagonal through the door's corner from inside", {2, 2}, {1, 3}, false},
      {"two tiles ignore walls", {1, 3}, {3, 3}, true},
      {"two tiles onto a rock-free tile far away", {0, 0}, {7, 7}, true},
      {"the same tile", {4, 4}, {4, 4}, true},
      {"from outside the grid onto its edge", {8, 3}, {7, 3}, true},
      {"onto a tile outside the grid", {7, 3}, {8, 3}, false},
  };
  const WalkabilityCache cache(z, 7);
  for (const auto& c : cases) {
    EXPECT_EQ(z.can_step_between(c.from, c.to), c.allowed) << c.what;
    EXPECT_EQ(cache.can_step_between(c.from, c.to), c.allowed) << c.what << " (cached)";
  }
}

TEST(Walkability, DiagonalsNeedBothSideTiles) {
  auto z = zone_from_drawing({
      "...",
      "#..",
      "...",
  });
  EXPECT_FALSE(z.can_step_between({0, 0}, {1, 1}));  // side tile (0, 1) is rock
  EXPECT_TRUE(z.can_step_between({1, 0}, {1, 1}));
  EXPECT_FALSE(z.can_step_between({1, 0}, {0, 1}));  // the target is rock
  EXPECT_TRUE(z.can_step_between({2, 0}, {1, 1}));
  EXPECT_TRUE(z.can_step_between({1, 1}, {1, 1}));
  EXPECT_FALSE(z.can_step_between({0, 1}, {0, 1}));  // same tile: whether it is walkable
  // The start is not tested.
  EXPECT_TRUE(z.can_step_between({0, 1}, {1, 1}));
  // Going around costs two straight steps.
  EXPECT_EQ(z.find_path({0, 0}, {1, 1}), (Path{{1, 0}, {1, 1}}));
}

// A path leaves out its start and ends with its goal. An empty path therefore means that the
// walker is already there, and nullopt that there is no way.
TEST(PathFinding, Cases) {
  struct Case {
    const char* what;
    ZoneDefinition zone;
    TilePosition start, goal;
    std::optional<Path> path;
  };
  auto walled = meadow_with_house();
  // On ties the tile reached first wins. From (0, 0) to (2, 1), going over (1, 0) or over (1, 1)
  // costs 24 either way, but (1, 0) costs 10 to reach and (1, 1) costs 14, so (1, 0) is expanded
  // first and stays the predecessor.
  const Case cases[] = {
      {"diagonal across a 3x3", zone_from_drawing({"...", "...", "..."}), {0, 0}, {2, 2}, Path{{1, 1}, {2, 2}}},
      {"equal costs keep the first predecessor", zone_from_drawing({"...", "..."}), {0, 0}, {2, 1},
       Path{{1, 0}, {2, 1}}},
      {"equal costs the other way", zone_from_drawing({"...", "..."}), {2, 1}, {0, 0}, Path{{1, 1}, {0, 0}}},
      {"start is goal", zone_from_drawing({"..."}), {1, 0}, {1, 0}, Path{}},
      {"start is goal on rock", zone_from_drawing({".#."}), {1, 0}, {1, 0}, std::nullopt},
      {"goal outside", zone_from_drawing({"..."}), {0, 0}, {3, 0}, std::nullopt},
      {"start outside, also when equal", zone_from_drawing({"..."}), {3, 0}, {3, 0}, std::nullopt},
      {"round a rock wall", zone_from_drawing({
                                "....",
                                ".##.",
                                ".#..",
                                "....",
                            }),
       {0, 1}, {2, 1}, Path{{0, 0}, {1, 0}, {2, 0}, {2, 1}}},
      {"no way through the corner", zone_from_drawing({
                                        "#.",
                                        ".#",
                                    }),
       {0, 0}, {1, 1}, std::nullopt},
      {"into the house through its door", walled, {0, 0}, {4, 4}, Path{{0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.zone.find_path(c.start, c.goal), c.path) << c.what;
    EXPECT_EQ(WalkabilityCache(c.zone, 0).find_path(c.start, c.goal), c.path) << c.what << " (cached)";
  }

  // Out of the house: through the door, then north along the west wall, without cutting the
  // wall's north-west corner.
  auto out = walled.find_path({3, 4}, {3, 7});
  ASSERT_TRUE(out);
  // 34 to get from (3, 4) over (2, 3) and (2, 2) to (1, 2), 40 straight up to (1, 6), then 14 to
  // (2, 7) and 10 to (3, 7).
  EXPECT_EQ(path_cost({3, 4}, *out), 98u);
  auto door = std::find(out->begin(), out->end(), TilePosition{2, 2});
  ASSERT_NE(door, out->end());
  // The door is left by a straight step, since each diagonal at its ends would touch a wall. There
  // is always a tile after (2, 2), because the path ends at (3, 7).
  EXPECT_EQ(*(door + 1), (TilePosition{1, 2}));
}

TEST(PathFinding, EnclosedGoalIsUnreachable) {
  auto z = zone_from_drawing({
      "......",
      "......",
      "......",
      "......",
      "......",
      "......",
  });
  // A house without a usable door facing the rest: its only door opens onto rock.
  z.tiles[0][1] = "rock";
  z.buildings.push_back(house_at(1, 1, 4, 4, {{{{1, 1}, EdgeSide::South}, OpeningKind::Door}}));
  // The tile in front of the door is now blocked twice, by rock and by a model; either would be
  // enough to close the way.
  z.assets.push_back(solid_footprint(1, 0, {}));
  EXPECT_FALSE(z.find_path({0, 5}, {2, 2}));
  // The walls shut the house off from outside but do not hinder a path that stays within it.
  EXPECT_TRUE(z.find_path({2, 2}, {4, 4}));
  z.assets.clear();
  z.tiles[0][1] = "grass";
  EXPECT_TRUE(z.find_path({0, 5}, {2, 2}));
}

// A random zone: rocks, up to two houses, solid models with random outlines, turns and scales.
ZoneDefinition random_zone(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ZoneDefinition z = zone_from_drawing({});
  z.tiles.assign(h, std::vector<std::string>(w, "grass"));
  for (auto& row : z.tiles) {
    for (auto& cell : row) {
      if (unit(rng) < 0.15f) cell = "rock";
    }
  }
  for (int k = 0; k < 2; ++k) {
    // Needs w and h above 4, or the modulo would divide by zero or work on a wrapped number. At w
    // = 9 the house starts in columns 0 to 4, so it always fits the grid.
    const auto x = static_cast<std::uint32_t>(rng() % (w - 4));
    const auto y = static_cast<std::uint32_t>(rng() % (h - 4));
    std::vector<BuildingOpening> openings;
    // Built without openings first, because the edges that may carry one come from the house
    // itself. The two houses are placed independently and may overlap.
    auto house = house_at(x, y, 4, 4, {});
    for (const auto& e : house.perimeter_edges()) {
      const float r = unit(rng);
      // One draw decides each edge: below 0.15 a door, from there to 0.3 a window, otherwise bare
      // wall. A house may end up with several doors or none.
      if (r < 0.15f) openings.push_back({e, OpeningKind::Door});
      else if (r < 0.3f) openings.push_back({e, OpeningKind::Window});
    }
    house.openings = openings;
    z.buildings.push_back(house);
  }
  for (int k = 0; k < 6; ++k) {
    std::vector<GroundPoint> points;
    // Zero to five points, so empty outlines, single points and segments occur beside real areas.
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) points.push_back({unit(rng) * 2 - 1, unit(rng) * 0.8f, unit(rng) * 2 - 1});
    auto p = solid_footprint(static_cast<std::uint32_t>(rng() % w), static_cast<std::uint32_t>(rng() % h), points);
    p.rotation_degrees = unit(rng) * 360.0f;
    p.scale = {0.5f + unit(rng), 1.0f, 0.5f + unit(rng)};
    p.offset = {unit(rng) - 0.5f, 0.0f, unit(rng) - 0.5f};
    // Of the six models only the one with k = 4 does not block.
    p.blocks_movement = (k % 5) != 4;
    z.assets.push_back(p);
  }
  return z;
}

// The path search written out plainly: a priority queue of (cost, cell index) entries, the eight
// neighbours in their fixed order, and the step rule for every step.
class ReferenceSearch {
 public:
  // The step rule written out over the zone's walkable tiles and wall set, each computed once.
  explicit ReferenceSearch(const ZoneDefinition& z) : w_(z.width()), h_(z.height()), allowed_(w_ * h_) {
    std::vector<bool> walkable(w_ * h_);
    // Cells are numbered row by row, index = y * width + x: on a grid 9 wide, tile (2, 1) is cell
    // 11.
    for (std::uint32_t i = 0; i < w_ * h_; ++i) walkable[i] = z.is_walkable({i % w_, i / w_});
    const auto walls = z.wall_edges();
    auto open = [&](std::uint32_t x, std::uint32_t y) { return walkable[y * w_ + x]; };
    auto wall = [&](TileEdgeAxis a, std::uint32_t x, std::uint32_t y) { return walls.contains(TileEdge{a, x, y}); };
    for (std::uint32_t i = 0; i < w_ * h_; ++i) {
      const TilePosition at{i % w_, i / w_};
      // The cell keeps all eight directions false, so a search started on a blocked tile reaches
      // nothing but that tile.
      if (!walkable[i]) continue;
      for (int d = 0; d < 8; ++d) {
        const auto n = neighbour(at, d);
        if (!n || !open(n->tile_x, n->tile_y)) continue;
        // The edge between two tiles is filed under the larger coordinate: between columns 1 and 2
        // it is the X edge of column 2, whichever way the step goes.
        const std::uint32_t ex = std::max(at.tile_x, n->tile_x), ey = std::max(at.tile_y, n->tile_y);
        if (d < 2) {
          allowed_[i][d] = !wall(TileEdgeAxis::X, ex, at.tile_y);
        } else if (d < 4) {
          allowed_[i][d] = !wall(TileEdgeAxis::Y, at.tile_x, ey);
        } else {
          // A diagonal needs both side tiles open and none of the four edges that meet at the
          // shared corner walled. For (1, 2) to (2, 1) the edges are X (2, 2), Y (2, 2), Y (1, 2)
          // and X (2, 1).
          allowed_[i][d] = open(n->tile_x, at.tile_y) && open(at.tile_x, n->tile_y) &&
                           !wall(TileEdgeAxis::X, ex, at.tile_y) && !wall(TileEdgeAxis::Y, n->tile_x, ey) &&
                           !wall(TileEdgeAxis::Y, at.tile_x, ey) && !wall(TileEdgeAxis::X, ex, n->tile_y);
        }
      }
    }
  }

  // Costs and predecessors of a search from `start` run until the queue is empty. A search that
  // stops at a goal has given every tile on its path the same predecessor by then.
  void run(TilePosition start) {
    // Wiping both tables lets one object serve several starts, and kNone as the starting cost
    // makes the first way found to a tile an improvement.
    best_.assign(w_ * h_, kNone);
    previous_.assign(w_ * h_, kNone);
    using Entry = std::pair<std::uint32_t, std::uint32_t>;
    // The smallest cost comes out first and, among equal costs, the smallest cell index, meaning
    // the lower row and then the lower column. Changing this order could change which of several
    // equally short paths is found.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const std::uint32_t s = start.tile_y * w_ + start.tile_x;
    best_[s] = 0;
    queue.push({0, s});
    while (!queue.empty()) {
      const auto [k, i] = queue.top();
      queue.pop();
      // A tile is queued again when a cheaper way to it turns up; the older, dearer entry stays in
      // the queue and is dropped here.
      if (k > best_[i]) continue;
      for (int d = 0; d < 8; ++d) {
        if (!allowed_[i][d]) continue;
        // The optional holds a value, because allowed_ is set only for directions whose neighbour
        // lies inside the grid.
        const auto n = *neighbour({i % w_, i / w_}, d);
        const std::uint32_t ni = n.tile_y * w_ + n.tile_x;
        const std::uint32_t cost = k + (d < 4 ? 10 : 14);
        // Strictly less, so a later way of equal cost does not replace the predecessor. With <=
        // the costs would stay the same but the tie-breaks would not, and the comparison of paths
        // would fail.
        if (cost < best_[ni]) {
          best_[ni] = cost;
          previous_[ni] = i;
          queue.push({cost, ni});
        }
      }
    }
    start_ = s;
  }

  // Call run() first: this follows the predecessors from the goal back to the start of the latest
  // run and then reverses the list. For the start itself the loop does not run and the path is
  // empty.
  std::optional<Path> path_to(TilePosition goal) const {
    std::uint32_t at = goal.tile_y * w_ + goal.tile_x;
    if (best_[at] == kNone) return std::nullopt;
    Path path;
    for (; at != start_; at = previous_[at]) path.push_back({at % w_, at / w_});
    std::reverse(path.begin(), path.end());
    return path;
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::optional<TilePosition> neighbour(TilePosition at, int d) const {
    // West, east, south, north, then the four diagonals. The tests d < 2 and d < 4 elsewhere in
    // the class depend on this grouping.
    static constexpr int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
    static constexpr int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    // Signed 64-bit sums, so that stepping west from column 0 gives -1 and is caught below instead
    // of wrapping.
    const std::int64_t x = std::int64_t{at.tile_x} + kDx[d], y = std::int64_t{at.tile_y} + kDy[d];
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return std::nullopt;
    return TilePosition{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  }
  std::uint32_t w_, h_;
  std::vector<std::array<bool, 8>> allowed_;
  std::vector<std::uint32_t> best_, previous_;
  std::uint32_t start_ = 0;
};

TEST(PathFinding, ShortestAndCachedAnswersMatchTheZone) {
  std::mt19937 rng(20240611);
  // Small zones for many layouts, two larger ones where long detours and many equal routes occur.
  for (int round = 0; round < 14; ++round) {
    const bool large = round >= 12;
    // The twelve small rounds meet each pairing of widths 9 to 12 with heights 8 to 10 exactly
    // once, as 4 and 3 have no common factor. Rounds 12 and 13 are 40 x 30.
    const auto z = random_zone(rng, large ? 40 : 9 + round % 4, large ? 30 : 8 + round % 3);
    const WalkabilityCache cache(z, static_cast<std::uint64_t>(round));
    const std::uint32_t w = z.width(), h = z.height();

    // Footprints and blocked tiles.
    std::unordered_set<TilePosition> blocked;
    for (std::size_t i = 0; i < z.assets.size(); ++i) {
      ASSERT_EQ(cache.placement_footprint(i), z.placement_footprint(z.assets[i]));
      blocked.insert(cache.placement_footprint(i).begin(), cache.placement_footprint(i).end());
    }
    // The blocked tiles must be the union of the footprints; overlapping models count a shared
    // tile once.
    EXPECT_EQ(blocked, z.blocked_tiles());

    // Every tile, and every step to a tile up to two away, one tile past the grid included.
    for (std::uint32_t x = 0; x <= w; ++x) {
      for (std::uint32_t y = 0; y <= h; ++y) {
        ASSERT_EQ(cache.is_walkable({x, y}), z.is_walkable({x, y})) << round << ": " << x << "," << y;
        if (large) continue;  // the small zones cover the step rule; here the paths matter
        // The lower bound stops at 0 because x - 2 would wrap for columns 0 and 1.
        for (std::uint32_t tx = x >= 2 ? x - 2 : 0; tx <= x + 2; ++tx) {
          for (std::uint32_t ty = y >= 2 ? y - 2 : 0; ty <= y + 2; ++ty) {
            ASSERT_EQ(cache.can_step_between({x, y}, {tx, ty}), z.can_step_between({x, y}, {tx, ty}))
                << round << ": " << x << "," << y << " -> " << tx << "," << ty;
          }
        }
      }
    }

    // Paths: the same from both and from the plain search, tie-breaks included, every step
    // allowed by the zone's step rule.
    ReferenceSearch reference(z);
    for (int k = 0; k < 8; ++k) {
      const TilePosition start{static_cast<std::uint32_t>(rng() % w), static_cast<std::uint32_t>(rng() % h)};
      // One run per start answers for every goal in the loops below. The start is random and may
      // itself be blocked.
      reference.run(start);
      for (std::uint32_t gx = 0; gx < w; ++gx) {
        for (std::uint32_t gy = 0; gy < h; ++gy) {
          const TilePosition goal{gx, gy};
          const auto path = cache.find_path(start, goal);
          // On large zones the zone's own search is asked for only one diagonal of goals in
          // sixteen; the cached path is still held against the reference search for all walkable
          // goals.
          if (!large || (gx + gy) % 16 == 0) {
            ASSERT_EQ(z.find_path(start, goal), path);
          }
          // Handled before the comparison because the reference search does not refuse a blocked
          // start: with start equal to goal it would return an empty path where none is expected.
          if (!cache.is_walkable(start) || !cache.is_walkable(goal)) {
            ASSERT_FALSE(path);
            continue;
          }
          ASSERT_EQ(path, reference.path_to(goal)) << round << ": " << start.tile_x << "," << start.tile_y << " to "
                                                   << gx << "," << gy;
          if (!path) continue;
          TilePosition at = start;
          for (const auto& next : *path) {
            ASSERT_TRUE(large ? cache.can_step_between(at, next) : z.can_step_between(at, next));
            at = next;
          }
          EXPECT_EQ(at, goal);
        }
      }
    }
  }
}

TEST(WalkabilityCache, MatchesByZoneAndRevision) {
  auto z = meadow_with_house();
  WalkabilityCache cache;
  // A cache that was never filled must match nothing, not even revision 0, or it would be used
  // without any tiles in it.
  EXPECT_FALSE(cache.matches(z, 0));
  cache.refresh(z, 3);
  EXPECT_TRUE(cache.matches(z, 3));
  EXPECT_FALSE(cache.matches(z, 4));
  EXPECT_TRUE(cache.is_walkable({0, 0}));
  // The meadow has no models, so index 0 is past the end and yields an empty footprint.
  EXPECT_TRUE(cache.placement_footprint(0).empty());

  // An edit at a new revision is seen after a refresh; until then the cache answers for the
  // revision it was built from.
  z.assets.push_back(solid_footprint(0, 0, {}));
  EXPECT_TRUE(cache.is_walkable({0, 0}));
  cache.refresh(z, 4);
  EXPECT_EQ(cache.revision(), 4u);
  EXPECT_FALSE(cache.is_walkable({0, 0}));
  EXPECT_EQ(cache.placement_footprint(0), (std::vector<TilePosition>{{0, 0}}));

  auto other = z;
  other.id = "elsewhere";
  // Same contents and same revision, but another id: the revision number alone does not identify a
  // zone.
  EXPECT_FALSE(cache.matches(other, 4));
}

}  // namespace
}  // namespace kestrove::zone
