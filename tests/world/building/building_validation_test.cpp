/*
 * Checks the rules a building must meet and the edge geometry they rest on. The validation test
 * breaks a valid house in one small way per case and compares the exact message, so it also pins
 * which rule reports first when several are broken. The remaining tests cover foundation shape,
 * perimeter and wall edges, and the conversions between an edge, its outside tile and the grid
 * line it lies on. Many cases sit at 0 or at the largest coordinate, where 32-bit arithmetic would
 * wrap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "world/building/building.hpp"

namespace kestrove::building {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Tiles of the rectangle with lowest corner (x, y), ascending.
std::vector<TilePosition> rect_block(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // Looping over offsets rather than coordinates lets a block end exactly at `kMax`: from `kMax -
  // 3` with width 4, the last column is `kMax` and the loop still stops.
  std::vector<TilePosition> out;
  for (std::uint32_t i = 0; i < w; ++i) {
    for (std::uint32_t j = 0; j < h; ++j) out.push_back({x + i, y + j});
  }
  return out;
}

std::vector<TilePosition> merged(std::vector<TilePosition> a, const std::vector<TilePosition>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // `std::unique` drops only adjacent repeats, so the sort must come first. The result also meets
  // the sorted-and-unique rule that `validate` enforces.
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

BuildingEdge E(std::uint32_t x, std::uint32_t y, EdgeSide s) { return {{x, y}, s}; }
constexpr auto N = EdgeSide::North;
constexpr auto Ea = EdgeSide::East;
constexpr auto S = EdgeSide::South;
constexpr auto W = EdgeSide::West;
constexpr auto Door = OpeningKind::Door;
constexpr auto Window = OpeningKind::Window;

// A 4x4 house at (1, 1) on an 8x8 grid, door to the south, chimney to the east.
ZoneBuilding house() {
  // Storeys keep their default of 1. The tiles span 1 to 4 on both axes, so each side has free
  // grid tiles to open onto.
  ZoneBuilding h;
  h.tiles = rect_block(1, 1, 4, 4);
  h.openings = {{E(1, 1, S), Door}};
  h.chimney = E(4, 4, Ea);
  return h;
}

TEST(HouseValidation, RulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(ZoneBuilding&)> change;
    const char* message;  // nullptr: valid
  };
  // Several cases break two rules at once; the expected message then shows which check runs first,
  // so reordering the checks in `validate` would fail here.
  const Case cases[] = {
      {"the base house", [](ZoneBuilding&) {}, nullptr},
      {"two storeys", [](ZoneBuilding& h) { h.storeys = 2; }, nullptr},
      {"no storeys", [](ZoneBuilding& h) { h.storeys = 0; }, "a house has 1 to 2 storeys"},
      {"three storeys before unsorted tiles",
       [](ZoneBuilding& h) {
         // Swapping the first two tiles breaks the sort rule as well, yet the storeys message must
         // win.
         h.storeys = 3;
         std::swap(h.tiles[0], h.tiles[1]);
       },
       "a house has 1 to 2 storeys"},
      {"repeated tile", [](ZoneBuilding& h) { h.tiles.insert(h.tiles.begin(), h.tiles.front()); },
       "building tiles must be sorted and unique"},
      {"descending rows", [](ZoneBuilding& h) { std::swap(h.tiles[0], h.tiles[1]); },
       "building tiles must be sorted and unique"},
      {"column order before rows", [](ZoneBuilding& h) { h.tiles = {{2, 0}, {1, 5}}; },
       "building tiles must be sorted and unique"},
      {"column equal to the width, before the foundation", [](ZoneBuilding& h) { h.tiles = {{1, 5}, {8, 0}}; },
       "building foundation is outside the scene"},
      {"no tiles", [](ZoneBuilding& h) { h.tiles.clear(); },
       "invalid building foundation: the foundation has no tiles"},
      {"one loose tile east", [](ZoneBuilding& h) { h.tiles = merged(h.tiles, {{5, 1}}); },
       "invalid building foundation: 1 tile(s) are not part of a full 4\u00d74 square"},
      {"only a window", [](ZoneBuilding& h) { h.openings = {{E(1, 1, S), Window}}; },
       "a house needs at least one door"},
      {"opening between two house tiles", [](ZoneBuilding& h) { h.openings.push_back({E(1, 1, N), Window}); },
       "building openings must be in an outer wall"},
      {"opening on a tile that is not the house's",
       [](ZoneBuilding& h) { h.openings.push_back({E(0, 1, W), Window}); },
       "building openings must be in an outer wall"},
      {"door and window on one edge", [](ZoneBuilding& h) { h.openings.push_back({E(1, 1, S), Window}); },
       "a wall can only hold one opening"},
      {"the same opening twice, before the door's grid test",
       [](ZoneBuilding& h) {
         h.openings = {{E(1, 1, S), Door}, {E(1, 1, S), Door}};
       },
       "a wall can only hold one opening"},
      {"door past the west edge of the grid",
       [](ZoneBuilding& h) {
         // The chimney stays on (4, 4), which the moved house no longer covers, so this case also
         // shows that openings are checked before the chimney.
         h.tiles = rect_block(0, 1, 4, 4);
         h.openings = {{E(0, 1, W), Door}};
       },
       "a door must open onto the scene"},
      {"door past the east edge of the grid",
       [](ZoneBuilding& h) {
         // The outside tile is (8, 1), a representable position but past the last column, 7. The
         // chimney moves with the house so that only the door is at fault.
         h.tiles = rect_block(4, 1, 4, 4);
         h.openings = {{E(7, 1, Ea), Door}};
         h.chimney = E(4, 1, W);
       },
       "a door must open onto the scene"},
      {"window past the edge of the grid",
       [](ZoneBuilding& h) {
         // Only doors need a grid tile in front of them: the window faces off the grid, while the
         // door opens south onto (0, 0).
         h.tiles = rect_block(0, 1, 4, 4);
         h.openings = {{E(0, 1, W), Window}, {E(0, 1, S), Door}};
         h.chimney = E(3, 4, Ea);
       },
       nullptr},
      {"a broken opening before the one that breaks the grid rule",
       [](ZoneBuilding& h) {
         // Openings are judged one by one through all their rules. The second fails the grid rule
         // before the third, which sits between two house tiles, is reached.
         h.tiles = rect_block(0, 1, 4, 4);
         h.openings = {{E(0, 1, S), Door}, {E(0, 1, W), Door}, {E(1, 1, N), Window}};
       },
       "a door must open onto the scene"},
      {"chimney between two house tiles", [](ZoneBuilding& h) { h.chimney = E(2, 2, N); },
       "the chimney must stand against an outer wall"},
      {"chimney on the door's edge", [](ZoneBuilding& h) { h.chimney = E(1, 1, S); },
       "the chimney wall cannot hold an opening"},
      {"chimney on a window's edge",
       [](ZoneBuilding& h) {
         h.openings.push_back({E(4, 4, Ea), Window});
       },
       "the chimney wall cannot hold an opening"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new house, so changes do not carry over.
    auto h = house();
    c.change(h);
    auto r = h.validate(8, 8);
    if (c.message == nullptr) {
      // GoogleTest evaluates the streamed message only when the check fails, so `error()` is not
      // called on a valid result.
      EXPECT_TRUE(r) << c.what << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().chain(), c.message) << c.what;
    }
  }
}

TEST(HouseValidation, FoundationProblems) {
  using FP = FoundationProblem;
  struct Case {
    const char* what;
    std::vector<TilePosition> tiles;
    std::optional<FP> expected;
  };
  // A frame four tiles thick around a 4x4 hole.
  std::vector<TilePosition> frame;
  for (auto t : rect_block(0, 0, 12, 12)) {
    // Leaves 144 - 16 = 128 tiles. With a thickness of four, every tile still belongs to some full
    // 4 x 4 square.
    if (!(t.tile_x >= 4 && t.tile_x < 8 && t.tile_y >= 4 && t.tile_y < 8)) frame.push_back(t);
  }
  // The size limit is inclusive: 32 x 32 = 1024 passes and 33 x 32 = 1056 fails. Tiles outside
  // every full 4 x 4 square are listed, so 4 x 3 reports all twelve, and three columns ending at
  // `kMax` must not borrow column 0 as their fourth.
  const Case cases[] = {
      {"empty", {}, FP{FP::Empty{}}},
      {"33 x 32", rect_block(0, 0, 33, 32), FP{FP::TooLarge{}}},
      {"32 x 32", rect_block(0, 0, 32, 32), std::nullopt},
      {"32 x 32 with every tile repeated", merged(rect_block(0, 0, 32, 32), rect_block(0, 0, 32, 32)), std::nullopt},
      {"blocks touching at a corner", merged(rect_block(0, 0, 4, 4), rect_block(4, 4, 4, 4)), FP{FP::Disconnected{}}},
      {"4 x 4 with a tile on its east side", merged(rect_block(0, 0, 4, 4), {{4, 2}}),
       FP{FP::NotInSquares{{{4, 2}}}}},
      {"4 x 3", rect_block(0, 0, 4, 3), FP{FP::NotInSquares{rect_block(0, 0, 4, 3)}}},
      {"5 x 4", rect_block(0, 0, 5, 4), std::nullopt},
      {"L of two blocks sharing a side", merged(rect_block(0, 0, 4, 4), rect_block(4, 0, 4, 4)), std::nullopt},
      {"L offset by two rows", merged(rect_block(0, 0, 4, 4), rect_block(4, 2, 4, 4)), std::nullopt},
      {"frame around a hole", frame, std::nullopt},
      {"block at the top of the range", rect_block(kMax - 3, kMax - 3, 4, 4), std::nullopt},
      {"three columns at the top of the range", rect_block(kMax - 2, 0, 3, 4),
       FP{FP::NotInSquares{rect_block(kMax - 2, 0, 3, 4)}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foundation_problem(c.tiles), c.expected) << c.what;
  }
  // Search starts from the list's first tile whatever the order.
  auto reversed = merged(rect_block(0, 0, 4, 4), rect_block(4, 0, 4, 4));
  // Puts (7, 3) first, so the connectivity search begins at the opposite corner.
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(foundation_problem(reversed), std::nullopt);

  EXPECT_EQ(FP{FP::TooLarge{}}.display(), "the foundation is larger than 1024 tiles");
  EXPECT_EQ(FP{FP::Disconnected{}}.display(), "the foundation tiles must be connected");
  EXPECT_EQ(FP{FP::NotInSquares{rect_block(0, 0, 3, 1)}}.display(), "3 tile(s) are not part of a full 4\u00d74 square");
}

TEST(HouseWalls, PerimeterEdges) {
  EXPECT_EQ(perimeter_edges({{3, 4}}), (std::vector{E(3, 4, N), E(3, 4, Ea), E(3, 4, S), E(3, 4, W)}));
  // Unsorted input with a repeat still yields sorted edges without repeats, and the side shared by
  // the two tiles is missing.
  EXPECT_EQ(perimeter_edges({{1, 0}, {0, 0}, {1, 0}}),
            (std::vector{E(0, 0, N), E(0, 0, S), E(0, 0, W), E(1, 0, N), E(1, 0, Ea), E(1, 0, S)}));
  EXPECT_TRUE(perimeter_edges({}).empty());
  EXPECT_EQ(perimeter_edges(rect_block(0, 0, 4, 4)).size(), 16u);
  // Edges at the bottom and top of the range have no outside tile and are perimeter edges.
  EXPECT_EQ(perimeter_edges({{kMax, 0}}).size(), 4u);

  // The hole of a frame is walled in.
  std::vector<TilePosition> frame;
  for (auto t : rect_block(0, 0, 12, 12)) {
    if (!(t.tile_x >= 4 && t.tile_x < 8 && t.tile_y >= 4 && t.tile_y < 8)) frame.push_back(t);
  }
  auto edges = perimeter_edges(frame);
  // 4 * 12 edges face outward and 4 * 4 face the hole.
  EXPECT_EQ(edges.size(), 48u + 16u);
  // East of (3, 5) is (4, 5) and south of (5, 8) is (5, 7), both inside the hole.
  EXPECT_NE(std::find(edges.begin(), edges.end(), E(3, 5, Ea)), edges.end());
  EXPECT_NE(std::find(edges.begin(), edges.end(), E(5, 8, S)), edges.end());
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));

  ZoneBuilding h;
  h.tiles = {{0, 0}, {1, 0}};
  h.openings = {{E(0, 0, S), Door}, {E(1, 0, N), Window}};
  // Of the six perimeter edges only the door's is dropped; a window leaves its wall in place.
  EXPECT_EQ(h.wall_edges(), (std::vector{E(0, 0, N), E(0, 0, W), E(1, 0, N), E(1, 0, Ea), E(1, 0, S)}));
  EXPECT_TRUE(h.is_perimeter_edge(E(1, 0, Ea)));
  EXPECT_FALSE(h.is_perimeter_edge(E(0, 0, Ea)));
  // This is the same line as the east side of (1, 0), but an edge belongs to its own tile, and (2,
  // 0) is not part of the house.
  EXPECT_FALSE(h.is_perimeter_edge(E(2, 0, W)));
  EXPECT_EQ(h.door_count(), 1u);

  // Only the first opening on an edge counts, for walls and lookups alike.
  h.openings = {{E(0, 0, S), Window}, {E(0, 0, S), Door}, {E(1, 0, S), Door}};
  // The window comes first on this edge and hides the door behind it, so the edge stays a wall
  // below. `door_count` counts entries in the list instead, so it still finds two doors.
  EXPECT_EQ(h.opening_at(E(0, 0, S)), Window);
  EXPECT_EQ(h.opening_at(E(0, 0, N)), std::nullopt);
  EXPECT_EQ(h.door_count(), 2u);
  EXPECT_EQ(h.wall_edges(), (std::vector{E(0, 0, N), E(0, 0, S), E(0, 0, W), E(1, 0, N), E(1, 0, Ea)}));
}

TEST(HouseWalls, EdgeGeometry) {
  struct Outside {
    BuildingEdge edge;
    std::optional<TilePosition> tile;
  };
  // The first four edges would need a coordinate of -1 or `kMax` + 1 and have no outside tile;
  // wrapping to the far end of the range would be wrong.
  for (const auto& c : {Outside{E(0, 5, W), std::nullopt}, Outside{E(7, 0, S), std::nullopt},
                        Outside{E(kMax, 0, Ea), std::nullopt}, Outside{E(0, kMax, N), std::nullopt},
                        Outside{E(7, 3, S), TilePosition{7, 2}}, Outside{E(7, 3, N), TilePosition{7, 4}},
                        Outside{E(7, 3, Ea), TilePosition{8, 3}}, Outside{E(7, 3, W), TilePosition{6, 3}}}) {
    EXPECT_EQ(c.edge.outside_tile(), c.tile);
  }

  // Tile (2, 3) covers x from 2 to 3 and y from 3 to 4. North is toward larger y, so its edge lies
  // at y = 4.
  EXPECT_EQ(E(2, 3, N).midpoint(), (std::array{2.5f, 4.0f}));
  EXPECT_EQ(E(2, 3, Ea).midpoint(), (std::array{3.0f, 3.5f}));
  EXPECT_EQ(E(2, 3, S).midpoint(), (std::array{2.5f, 3.0f}));
  EXPECT_EQ(E(2, 3, W).midpoint(), (std::array{2.0f, 3.5f}));

  using A = TileEdgeAxis;
  // North and east use the tile's coordinate plus one and south and west the coordinate itself, so
  // two neighbours name their shared line alike: north of (4, 7) and south of (4, 8) are both Y,
  // 4, 8.
  EXPECT_EQ(E(4, 7, N).tile_edge(), (TileEdge{A::Y, 4, 8}));
  EXPECT_EQ(E(4, 7, Ea).tile_edge(), (TileEdge{A::X, 5, 7}));
  EXPECT_EQ(E(4, 7, S).tile_edge(), (TileEdge{A::Y, 4, 7}));
  EXPECT_EQ(E(4, 7, W).tile_edge(), (TileEdge{A::X, 4, 7}));

  struct Between {
    TilePosition a, b;
    std::optional<TileEdge> edge;
  };
  // The order of the two tiles does not matter. Diagonal, identical and distant pairs share no
  // edge, and 0 and `kMax` must not count as neighbours through wrapping.
  for (const auto& c : {Between{{4, 7}, {5, 7}, TileEdge{A::X, 5, 7}}, Between{{5, 7}, {4, 7}, TileEdge{A::X, 5, 7}},
                        Between{{4, 8}, {4, 7}, TileEdge{A::Y, 4, 8}}, Between{{4, 7}, {5, 8}, std::nullopt},
                        Between{{4, 7}, {4, 7}, std::nullopt}, Between{{4, 7}, {6, 7}, std::nullopt},
                        Between{{0, 0}, {kMax, 0}, std::nullopt}, Between{{0, kMax}, {0, 0}, std::nullopt}}) {
    EXPECT_EQ(TileEdge::between(c.a, c.b), c.edge);
  }
  // Every edge with an outside tile names the boundary between its tile and that tile.
  for (const auto& t : rect_block(0, 0, 3, 3)) {
    for (auto side : {N, Ea, S, W}) {
      const BuildingEdge e{t, side};
      if (auto o = e.outside_tile()) {
        EXPECT_EQ(TileEdge::between(t, *o), e.tile_edge());
      }
    }
  }

  // The rectangle covers x from 2 to 5, so x = 6, which is x + width, is already outside, and a
  // width of 0 contains nothing.
  const TileRect r{2, 3, 4, 1};
  EXPECT_TRUE(r.contains({5, 3}));
  EXPECT_TRUE(r.contains({2, 3}));
  EXPECT_FALSE(r.contains({6, 3}));
  EXPECT_FALSE(r.contains({2, 4}));
  EXPECT_FALSE((TileRect{2, 3, 0, 1}).contains({2, 3}));
  // The far bound would be `kMax` + 1, so the test must not depend on a 32-bit x + width.
  EXPECT_TRUE((TileRect{kMax, kMax, 1, 1}).contains({kMax, kMax}));

  ZoneBuilding empty;
  EXPECT_FALSE(empty.contains({0, 0}));
  EXPECT_TRUE(house().contains({4, 4}));
  EXPECT_FALSE(house().contains({5, 4}));
}

}  // namespace
}  // namespace kestrove::building
