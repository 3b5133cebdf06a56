/*
 * Checks what ZoneDefinition::apply_edit does to a zone: the exact outcome or refusal message, and
 * the state the zone is left in. The table tests list Case rows, built with refused(), accepted()
 * or a written-out Case, and pass them to run(), which builds a fresh zone for the row, applies
 * the edit and compares. Row indices and coordinates refer to the layouts built by base(),
 * street() and town(), so a change to one of those builders reaches every row that uses it. The
 * last tests call the API directly for copies, random edit sequences, float rounding and a false
 * element count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "core/codec.hpp"
#include "world/building/house_budget.hpp"
#include "world/zone/edit_fixture.hpp"
#include "world/zone/edit_maker.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

// GoogleTest finds this printer by argument-dependent lookup, so it sits in the namespace of
// ZoneEditOutcome and outside the anonymous namespace below. With it, a failed comparison of
// outcomes shows the fields by name.
void PrintTo(const ZoneEditOutcome& o, std::ostream* os) {
  *os << "{placement_index ";
  if (o.placement_index) *os << *o.placement_index; else *os << "none";
  *os << ", ground_tiles [";
  for (const auto& t : o.ground_tiles) *os << "(" << t.tile_x << "," << t.tile_y << ")";
  *os << "], removed [";
  for (auto i : o.removed_placements) *os << i << " ";
  *os << "], shift (" << o.content_shift[0] << "," << o.content_shift[1] << "), changed " << o.changed << "}";
}

namespace {

using namespace edit_testing;
using building::BuildingStyle;
using building::EdgeSide;
using building::OpeningKind;

// Non-finite inputs for the refusal rows. Which message they earn depends on the edit: PlaceAsset
// reports an infinite position as outside the scene, while MoveAsset has its own message for a NaN
// position.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ZoneEditOutcome changed() {
  ZoneEditOutcome o;
  o.changed = true;
  return o;
}
ZoneEditOutcome unchanged() { return ZoneEditOutcome{}; }
// The index is expected even when nothing changed, as when a model is moved to where it already
// stands. For a removal it is the index the placement had before it went.
ZoneEditOutcome at_placement(std::size_t i, bool did_change) {
  ZoneEditOutcome o;
  o.placement_index = i;
  o.changed = did_change;
  return o;
}
// The order of the indices matters, because the outcomes are compared as a whole: the edits report
// the highest index first, as in {5, 2}. did_change is separate from the list so that a row can
// expect an empty list together with no change.
ZoneEditOutcome removed(std::vector<std::size_t> indices, bool did_change = true) {
  ZoneEditOutcome o;
  o.removed_placements = std::move(indices);
  o.changed = did_change;
  return o;
}
ZoneEditOutcome painted(std::vector<TilePosition> tiles) {
  ZoneEditOutcome o;
  // Read before the move on the next line, which would leave tiles empty and turn every expected
  // paint into no change.
  o.changed = !tiles.empty();
  o.ground_tiles = std::move(tiles);
  return o;
}

// One table row. The zone is a function and not a value, so that run() can build a new one for the
// row and no edit leaks into another row. The members are filled by position in the helpers below,
// so a new member belongs at the end or the helpers must change with it.
struct Case {
  std::string name;
  std::function<ZoneDefinition()> zone;
  ZoneEdit edit;
  // Refused with this message when set; otherwise `outcome`.
  std::optional<std::string> error;
  ZoneEditOutcome outcome{};
  // Refusals leave the zone as it was, except where the edit fails after changing it (a
  // paint stopped part way, a change that the whole-zone check then refuses).
  bool keeps_zone_on_error = true;
  // Called after the other comparisons with the zone as the edit left it, on refusals as well as
  // on success; null means there is nothing more to look at.
  std::function<void(const ZoneDefinition&)> check = nullptr;
};

// Leaves keeps_zone_on_error at true, so the row also demands an unchanged zone. A refusal that
// comes after a partial change has to be written out as a Case with false in that place.
Case refused(std::string name, std::function<ZoneDefinition()> zone, ZoneEdit edit, std::string message) {
  return Case{std::move(name), std::move(zone), std::move(edit), std::move(message)};
}
Case accepted(std::string name, std::function<ZoneDefinition()> zone, ZoneEdit edit, ZoneEditOutcome outcome,
              std::function<void(const ZoneDefinition&)> check = nullptr) {
  // std::nullopt selects the success branch in run(). The true only fills the place of
  // keeps_zone_on_error, which that branch does not read, so that check can follow by position.
  return Case{std::move(name), std::move(zone), std::move(edit), std::nullopt, std::move(outcome), true, std::move(check)};
}

// Compares the full error chain text and the full outcome, so a reworded message or an extra
// outcome field that differs fails a row. The copy taken before the edit is what both "nothing
// changed" comparisons use.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Adds the row name to any failure below, including one raised inside the row's check
    // function; without it the line number alone would not tell which row failed.
    SCOPED_TRACE(c.name);
    ZoneDefinition zone = c.zone();
    const ZoneDefinition before = zone;
    auto result = zone.apply_edit(c.edit);
    if (c.error) {
      // A failed ASSERT returns from run(), so the later rows of the same table are not tried. It
      // has to be fatal here, since the next line reads the error, which exists only on a refusal.
      ASSERT_FALSE(result) << "accepted";
      EXPECT_EQ(result.error().chain(), *c.error);
      if (c.keeps_zone_on_error) {
        EXPECT_EQ(zone, before);
      }
    } else {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(*result, c.outcome);
      // An accepted edit must leave a zone that passes the whole-zone check, whatever the outcome
      // says.
      EXPECT_TRUE(zone.validate());
      // An outcome without a change promises an identical zone, so a silent rewrite is caught
      // here. Rows that care about what did change look at it through check.
      if (!result->changed) {
        EXPECT_EQ(zone, before);
      }
    }
    if (c.check) c.check(zone);
  }
}

// An 8 x 6 grass field (origin (-4, -3)) with the spawn at (0, 0), a house on x 2 to 5, y 1 to
// 4 with its door on the south side of (3, 1), two decorations and a solid rock.
ZoneDefinition base() {
  ZoneDefinition z = field(8, 6);
  z.buildings.push_back(house(2, 1, 4, 4, 3));
  // These are placements 0, 1 and 2. The rows rely on that: a newly placed asset is expected at
  // index 3, and index 3 is the first one that move, rotate and remove must refuse.
  z.assets = {decoration(0, 5), decoration(7, 0), solid(7, 5)};
  return z;
}

// Repeats one position n times, to reach a size limit by count alone. Duplicates count towards the
// limit: 4097 copies of (0, 0) are refused for painting although they name a single cell.
std::vector<TilePosition> many(std::size_t n, TilePosition t) { return std::vector<TilePosition>(n, t); }

// ---- PaintTiles ---------------------------------------------------------------------------------

TEST(ApplyEdit, PaintTiles) {
  using P = ZoneEdit::PaintTiles;
  std::vector<TilePosition> every_cell;  // column by column; reported row by row
  std::vector<TilePosition> row_major;
  // 64 x 64 gives 4096 tiles, the largest paint that is accepted. Filling it column by column
  // makes the input order differ from the expected order, so the row proves that the report is
  // sorted by row and does not echo the input.
  for (std::uint32_t x = 0; x < 64; ++x) {
    for (std::uint32_t y = 0; y < 64; ++y) every_cell.push_back({x, y});
  }
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) row_major.push_back({x, y});
  }
  auto small = [] {
    // The second string is row 0 and the first is row 1, so # is at (0, 0) and s at (2, 1). The
    // spawn is therefore moved off (0, 0) to the grass at (1, 0).
    ZoneDefinition z = drawn({"..s", "#.."});
    z.spawn = {1, 0};
    return z;
  };
  auto faded_grass = [&] {
    ZoneDefinition z = small();
    // A colour unlike the preset's. Painting grass on (2, 1) resets the type, which alters the
    // look of the four cells that were grass already, so the expected report holds those four and
    // the painted one.
    z.tile_types["grass"].color = {0.1f, 0.2f, 0.3f, 1.0f};
    return z;
  };
  run({
      refused("no tiles", base, P{{}, GroundTilePreset::Stone}, "ground tile edit contains no tiles"),
      refused("too many", [] { return field(64, 64); }, P{many(4097, {0, 0}), GroundTilePreset::Stone},
              "ground tile edit contains too many tiles"),
      accepted("the most allowed", [] { return field(64, 64); }, P{every_cell, GroundTilePreset::Stone}, painted(row_major)),
      Case{"outside the grid part way", base, P{{{0, 0}, {1, 0}, {8, 0}, {2, 0}}, GroundTilePreset::Stone},
           "ground tile (8, 0) is outside the scene", {}, false,
           [](const ZoneDefinition& z) {
             // The tiles are painted in the order given and the paint stops at (8, 0), the first
             // bad one. The two cells before it stay stone, and (2, 0), listed after it, is still
             // grass.
             EXPECT_EQ(z.tiles[0][0], "stone");
             EXPECT_EQ(z.tiles[0][1], "stone");
             EXPECT_EQ(z.tiles[0][2], "grass");
           }},
      accepted("already that ground", base, P{{{0, 0}}, GroundTilePreset::Grass}, painted({})),
      accepted("the same cell twice", base, P{{{1, 1}, {1, 1}}, GroundTilePreset::Stone}, painted({{1, 1}})),
      accepted("a type with another colour is reset and all its cells reported", faded_grass,
               P{{{2, 1}}, GroundTilePreset::Grass}, painted({{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.tile_types.at("grass"), (ZoneTileType{ground_preset(GroundTilePreset::Grass).color, true}));
               }),
      accepted("a new type is added", small, P{{{0, 0}}, GroundTilePreset::DirtPath}, painted({{0, 0}}),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.tile_types.at("dirt-path"), (ZoneTileType{{0.36f, 0.27f, 0.16f, 1.0f}, true}));
                 EXPECT_EQ(z.tiles[0][0], "dirt-path");
               }),
      accepted("an unwalkable preset type is made walkable",
               [&] {
                 ZoneDefinition z = small();
                 // Painting (0, 0) with stone has to make the type walkable again. That also
                 // affects the stone cell at (2, 1), which is why the row expects two tiles for
                 // one painted.
                 z.tile_types["stone"].walkable = false;
                 return z;
               },
               P{{{0, 0}}, GroundTilePreset::Stone}, painted({{0, 0}, {2, 1}})),
  });
}

// ---- SetEnvironment -----------------------------------------------------------------------------

TEST(ApplyEdit, SetEnvironment) {
  using E = ZoneEdit::SetEnvironment;
  environment::ZoneEnvironment far_fog, negative_zero, brighter;
  // Just above the upper limit of 100, so the row tests the bound itself and not merely a wild
  // value.
  far_fog.fog.max_distance = 100.001f;
  // Negative zero equals zero, so the edit counts as no change and the stored value must keep its
  // positive sign. An ordinary comparison of the zones cannot tell the two apart, hence the
  // signbit check in the row.
  negative_zero.post.exposure_ev = -0.0f;
  brighter.sun.intensity = 5.0f;
  run({
      refused("out of range", base, E{far_fog}, "zone environment fog.max_distance must be finite and between 1 and 100"),
      accepted("the same values", base, E{{}}, unchanged()),
      accepted("zero against negative zero", base, E{negative_zero}, unchanged(),
               [](const ZoneDefinition& z) { EXPECT_FALSE(std::signbit(z.environment.post.exposure_ev)); }),
      accepted("new values", base, E{brighter}, changed(),
               [](const ZoneDefinition& z) { EXPECT_EQ(z.environment.sun.intensity, 5.0f); }),
  });
}

// ---- Placements ---------------------------------------------------------------------------------

TEST(ApplyEdit, PlaceAsset) {
  using A = ZoneEdit::PlaceAsset;
  const char* model = "models/test/no_side_file.glb";
  // Looks at the last placement, because a new one is appended. The wanted angle is captured by
  // value, since the returned function runs after this call has ended.
  auto rotation_of_new = [](float want) {
    return [want](const ZoneDefinition& z) { EXPECT_EQ(z.assets.back().rotation_degrees, want); };
  };
  run({
      refused("rotation not finite", base, A{model, 0.0f, 0.0f, kNan}, "asset rotation must be finite"),
      refused("bad path before position", base, A{"../x.glb", 100.0f, 0.0f, 0.0f},
              "asset path must not escape the assets directory: \"../x.glb\""),
      refused("east edge is outside", base, A{model, 4.0f, 0.0f, 0.0f}, "asset placement position is outside the scene"),
      refused("position not finite", base, A{model, 0.0f, kInf, 0.0f}, "asset placement position is outside the scene"),
      accepted("west edge", base, A{model, -4.0f, -2.5f, 0.0f}, at_placement(3, true),
               [](const ZoneDefinition& z) {
                 // The field spans x from -4 to 4 and includes its west edge but not its east
                 // edge: x = -4 falls in column 0, while x = 4 would be column 8 of 0 to 7 and is
                 // refused.
                 const auto& p = z.assets.back();
                 EXPECT_EQ(p.path, "models/test/no_side_file.glb");
                 EXPECT_EQ(p.tile_x, 0u);
                 EXPECT_EQ(p.tile_y, 0u);
                 // The offset is measured from the tile centre. The centre of (0, 0) lies at
                 // (-3.5, -2.5), so x = -4 gives -0.5 and y = -2.5 gives 0. The middle value is
                 // the height.
                 EXPECT_EQ(p.offset, (std::array<float, 3>{-0.5f, 0.0f, 0.0f}));
                 EXPECT_EQ(p.scale, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
                 EXPECT_FALSE(p.display_name);
                 EXPECT_FALSE(p.blocks_movement);
               }),
      accepted("negative turn", base, A{model, 0.0f, 0.0f, -90.0f}, at_placement(3, true), rotation_of_new(270.0f)),
      accepted("two full turns", base, A{model, 0.0f, 0.0f, 720.0f}, at_placement(3, true), rotation_of_new(0.0f)),
      accepted("tiny negative turn is no turn", base, A{model, 0.0f, 0.0f, -1e-6f}, at_placement(3, true),
               rotation_of_new(0.0f)),
      accepted("almost a full turn", base, A{model, 0.0f, 0.0f, 359.5f}, at_placement(3, true), rotation_of_new(359.5f)),
  });
}

TEST(ApplyEdit, MoveAsset) {
  using M = ZoneEdit::MoveAsset;
  run({
      refused("index past the end", base, M{3, 0.0f, 0.0f}, "asset placement index 3 does not exist"),
      refused("index before finiteness", base, M{99, kNan, 0.0f}, "asset placement index 99 does not exist"),
      refused("not finite", base, M{0, kNan, 0.0f}, "asset position must be finite"),
      refused("outside", base, M{0, 0.0f, 3.0f}, "asset position is outside the scene"),
      accepted("where it stands", base, M{0, -3.5f, 2.5f}, at_placement(0, false)),
      accepted("elsewhere", base, M{0, -1.25f, 0.75f}, at_placement(0, true),
               [](const ZoneDefinition& z) {
                 // With the origin at (-4, -3), x = -1.25 is 2.75 tiles in, so column 2 with its
                 // centre at -1.5 and an offset of 0.25. Likewise y = 0.75 is 3.75 tiles in: row
                 // 3, centre 0.5, offset 0.25.
                 const auto& p = z.assets[0];
                 EXPECT_EQ(p.tile_x, 2u);
                 EXPECT_EQ(p.tile_y, 3u);
                 EXPECT_EQ(p.offset, (std::array<float, 3>{0.25f, 0.0f, 0.25f}));
               }),
      accepted("the height offset is kept",
               [] {
                 ZoneDefinition z = base();
                 // A move sets only the two ground offsets. Here they become 0 because (0.5, 0.5)
                 // is the centre of tile (4, 3), and the height of 0.75 must survive.
                 z.assets[0].offset[1] = 0.75f;
                 return z;
               },
               M{0, 0.5f, 0.5f}, at_placement(0, true),
               [](const ZoneDefinition& z) { EXPECT_EQ(z.assets[0].offset, (std::array<float, 3>{0.0f, 0.75f, 0.0f})); }),
  });
}

TEST(ApplyEdit, RotateAsset) {
  using R = ZoneEdit::RotateAsset;
  auto turned = [] {
    ZoneDefinition z = base();
    // A start other than 0 lets the rows tell "normalised to the same angle" from "nothing
    // stored": 370 degrees comes down to 10 and is no change, while a tiny negative turn comes
    // down to 0 and is one.
    z.assets[1].rotation_degrees = 10.0f;
    return z;
  };
  auto rotation_of = [](std::size_t i, float want) {
    return [i, want](const ZoneDefinition& z) { EXPECT_EQ(z.assets[i].rotation_degrees, want); };
  };
  run({
      refused("index past the end", base, R{3, 0.0f}, "asset placement index 3 does not exist"),
      refused("not finite", base, R{0, kInf}, "asset rotation must be finite"),
      accepted("a full turn more", turned, R{1, 370.0f}, at_placement(1, false)),
      accepted("within the epsilon", base, R{0, 1e-7f}, at_placement(0, false)),
      accepted("just past the epsilon", base, R{0, 1.2e-7f}, at_placement(0, true), rotation_of(0, 1.2e-7f)),
      accepted("tiny negative turn from 0", base, R{0, -1e-6f}, at_placement(0, false), rotation_of(0, 0.0f)),
      accepted("tiny negative turn from 10", turned, R{1, -1e-6f}, at_placement(1, true), rotation_of(1, 0.0f)),
      accepted("negative turn", turned, R{1, -90.0f}, at_placement(1, true), rotation_of(1, 270.0f)),
  });
}

TEST(ApplyEdit, RemoveAsset) {
  using X = ZoneEdit::RemoveAsset;
  run({
      refused("index past the end", base, X{3}, "asset placement index 3 does not exist"),
      accepted("first of three", base, X{0}, at_placement(0, true),
               [](const ZoneDefinition& z) {
                 // Fatal, because the next lines index the list. The two remaining placements move
                 // down by one, so an index taken before a removal no longer names the same model
                 // after it.
                 ASSERT_EQ(z.assets.size(), 2u);
                 EXPECT_EQ(z.assets[0], decoration(7, 0));
                 EXPECT_EQ(z.assets[1], solid(7, 5));
               }),
  });
}

TEST(ApplyEdit, SetSpawnPoint) {
  using S = ZoneEdit::SetSpawnPoint;
  auto with_rock = [] {
    ZoneDefinition z = base();
    // Tiles are indexed by row and then by column, so this is tile (1, 0), the one named in the
    // refusal below.
    z.tiles[0][1] = "rock";
    return z;
  };
  run({
      refused("outside", base, S{{8, 0}}, "spawn point (8, 0) is outside the scene"),
      refused("unwalkable ground", with_rock, S{{1, 0}}, "spawn point tile (1, 0) is not walkable"),
      refused("under a solid model", base, S{{7, 5}}, "spawn point tile (7, 5) is not walkable"),
      accepted("where it is", base, S{{0, 0}}, unchanged()),
      accepted("inside a house", base, S{{3, 3}}, changed(),
               [](const ZoneDefinition& z) { EXPECT_EQ(z.spawn, (TilePosition{3, 3})); }),
  });
}

TEST(ApplyEdit, ClearAssets) {
  using C = ZoneEdit::ClearAssets;
  auto six = [] {
    ZoneDefinition z = field(8, 6);
    // Indices 2 and 5 stand on the tiles that are cleared, (1, 2) and (6, 0). The third tile of
    // that edit, (7, 7), is outside the 8 x 6 grid and is ignored instead of refused.
    z.assets = {decoration(0, 5), decoration(1, 5), decoration(1, 2), decoration(3, 3), decoration(4, 4), decoration(6, 0)};
    return z;
  };
  auto reaching = [] {
    ZoneDefinition z = field(8, 6);
    // The rock's outline reaches the centres of (5, 5) and (7, 5).
    z.assets = {decoration(1, 5), solid(6, 5, 0.9f, 0.3f)};
    return z;
  };
  run({
      refused("no tiles", base, C{{}}, "asset clearing edit contains no tiles"),
      refused("too many", base, C{many(1025, {0, 5})}, "asset clearing edit contains too many tiles"),
      accepted("the most allowed, outside the grid", base, C{many(1024, {100, 100})}, removed({}, false)),
      accepted("two placements, highest first", six, C{{{1, 2}, {6, 0}, {7, 7}}}, removed({5, 2}),
               [](const ZoneDefinition& z) {
                 ASSERT_EQ(z.assets.size(), 4u);
                 // Removing 5 and then 2 brings old index 3 down to index 2. Highest first also
                 // means that a caller who erases in the reported order never shifts an index
                 // still to come.
                 EXPECT_EQ(z.assets[2], decoration(3, 3));
               }),
      accepted("a solid model by its outline, a decoration only by its anchor", reaching, C{{{5, 5}, {2, 5}}},
               removed({1})),
  });
}

// ---- Houses -------------------------------------------------------------------------------------

// A 14 x 8 field with two houses side by side: house 0 on x 2 to 5, house 1 on x 6 to 9, both on
// y 1 to 4.
ZoneDefinition street() {
  ZoneDefinition z = field(14, 8);
  z.buildings = {house(2, 1, 4, 4, 3), house(6, 1, 4, 4, 7)};
  return z;
}

// Both bounds are inclusive, so (2, 5, 1, 4) is a 4 x 4 square of 16 tiles. The order is column by
// column and matters: the checks compare it element by element with the tiles a house stores.
std::vector<TilePosition> rect_tiles(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::vector<TilePosition> out;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    for (std::uint32_t y = y0; y <= y1; ++y) out.push_back({x, y});
  }
  return out;
}

TEST(ApplyEdit, AddBuilding) {
  using B = ZoneEdit::AddBuilding;
  auto yard = [] {
    ZoneDefinition z = field(12, 8);
    z.buildings = {house(2, 1, 4, 4, 3)};
    // The two kinds of placement behave differently under a new house: the decoration at (7, 2)
    // may be built over and stays, while the solid model at (11, 7) makes the ground count as not
    // clear.
    z.assets = {decoration(7, 2), solid(11, 7)};
    return z;
  };
  auto tall = house(7, 1, 4, 4, 8);
  tall.storeys = 3;
  run({
      refused("invalid house", yard, B{tall}, "a house has 1 to 2 storeys"),
      refused("overlapping a house", yard, B{house(4, 1, 4, 4, 5)}, "tile (4, 1) is already part of a house"),
      refused("unwalkable ground",
              [&] {
                ZoneDefinition z = yard();
                // This is tile (8, 3), inside the new house on x 7 to 10 and y 1 to 4.
                z.tiles[3][8] = "rock";
                return z;
              },
              B{house(7, 1, 4, 4, 8)}, "tile (8, 3) is not clear ground"),
      refused("under a solid model", yard, B{house(8, 4, 4, 4, 9)}, "tile (11, 7) is not clear ground"),
      refused("outside the grid", yard, B{house(10, 1, 4, 4, 11)}, "building foundation is outside the scene"),
      accepted("over a decoration, which stays", yard, B{house(7, 1, 4, 4, 8)}, changed(),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.buildings.size(), 2u);
                 EXPECT_EQ(z.assets.size(), 2u);
               }),
  });
}

TEST(ApplyEdit, RemoveBuilding) {
  using D = ZoneEdit::RemoveBuilding;
  run({
      refused("index past the end", street, D{2}, "building index 2 does not exist"),
      accepted("the first", street, D{0}, changed(),
               [](const ZoneDefinition& z) {
                 ASSERT_EQ(z.buildings.size(), 1u);
                 EXPECT_EQ(z.buildings[0], house(6, 1, 4, 4, 7));
               }),
  });
}

TEST(ApplyEdit, SetBuildingTiles) {
  using T = ZoneEdit::SetBuildingTiles;
  auto cluttered = [] {
    ZoneDefinition z = street();
    // The wider foundation takes in column 1 and so covers placements 0 and 1. Unlike adding a
    // house, changing its tiles removes what it covers, solid models included; the one at (10, 7)
    // lies outside and stays.
    z.assets = {decoration(1, 2), solid(1, 4), decoration(10, 7)};
    return z;
  };
  run({
      refused("too many tiles before the index", street, T{9, many(1025, {0, 0})}, "a house can cover at most 1024 tiles"),
      refused("index past the end", street, T{2, rect_tiles(2, 5, 1, 4)}, "building index 2 does not exist"),
      refused("no door left", street, T{0, rect_tiles(2, 5, 2, 5)}, "the new foundation leaves the house without a door"),
      refused("onto another house", street, T{0, rect_tiles(2, 6, 1, 4)}, "tile (6, 1) is already part of another house"),
      refused("onto unwalkable ground",
              [] {
                ZoneDefinition z = street();
                // Both rocks lie under the wider foundation, and the refusal names the lower one,
                // (1, 3).
                z.tiles[3][1] = "rock";
                z.tiles[4][1] = "rock";
                return z;
              },
              T{0, rect_tiles(1, 5, 1, 4)}, "tile (1, 3) is not clear ground"),
      refused("not a valid foundation", street, T{0, rect_tiles(2, 4, 1, 4)},
              "invalid building foundation: 12 tile(s) are not part of a full 4\u00d74 square"),
      accepted("over placements, which go", cluttered, T{0, rect_tiles(1, 5, 1, 4)}, removed({1, 0}),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.buildings[0].tiles, rect_tiles(1, 5, 1, 4));
                 ASSERT_EQ(z.assets.size(), 1u);
                 EXPECT_EQ(z.assets[0], decoration(10, 7));
               }),
      accepted("the same tiles in another order", street,
               T{0, [] {
                   // Seventeen entries for the same sixteen tiles, reversed and with (3, 3) given
                   // twice. Neither order nor duplicates may count as a change.
                   auto t = rect_tiles(2, 5, 1, 4);
                   std::reverse(t.begin(), t.end());
                   t.push_back({3, 3});
                   return t;
                 }()},
               removed({}, false)),
  });
}

TEST(ApplyEdit, MoveBuilding) {
  using V = ZoneEdit::MoveBuilding;
  auto with_flower = [] {
    ZoneDefinition z = street();
    // Moving house 0 up by two rows puts it on y 3 to 6, over the decoration at (4, 6). The one at
    // (0, 0) is out of its way and must not be reported.
    z.assets = {decoration(4, 6), decoration(0, 0)};
    return z;
  };
  run({
      refused("index past the end", street, V{2, {0, 0}, 0}, "building index 2 does not exist"),
      refused("off the range", street, V{0, {-3, 0}, 0}, "the house would be moved off the scene"),
      refused("off the grid", street, V{1, {5, 0}, 0}, "building foundation is outside the scene"),
      refused("onto the other house", street, V{0, {1, 0}, 0}, "tile (6, 1) is already part of another house"),
      accepted("four quarter turns", street, V{0, {0, 0}, 4}, removed({}, false)),
      accepted("up over a decoration", with_flower, V{0, {0, 2}, 0}, removed({0}),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.buildings[0].tiles, rect_tiles(2, 5, 3, 6));
                 EXPECT_EQ(z.buildings[0].openings[0].edge, edge(3, 3, EdgeSide::South));
               }),
      accepted("a quarter turn", street, V{0, {0, 0}, 1}, changed(),
               [](const ZoneDefinition& z) {
                 // One turn is clockwise on a map with north up: the south wall becomes the west
                 // wall. The door was one tile from the west end of its wall, and is now one tile
                 // from the north end, at y 3 of 1 to 4.
                 EXPECT_EQ(z.buildings[0].openings[0].edge, edge(2, 3, EdgeSide::West));
               }),
  });
}

TEST(ApplyEdit, SetBuildingStyleAndStoreys) {
  using Y = ZoneEdit::SetBuildingStyle;
  using Z = ZoneEdit::SetBuildingStoreys;
  auto broken_spawn = [] {
    ZoneDefinition z = street();
    // Puts rock under the spawn and so makes the zone invalid before the edit. Setting the style a
    // house already has is still refused, which shows that the whole-zone check is not skipped for
    // an edit that changes nothing.
    z.tiles[0][0] = "rock";
    return z;
  };
  run({
      refused("style, index past the end", street, Y{2, BuildingStyle::StoneCastle}, "building index 2 does not exist"),
      accepted("the same style", street, Y{0, BuildingStyle::WoodThatch}, unchanged()),
      accepted("another style", street, Y{1, BuildingStyle::StoneCastle}, changed(),
               [](const ZoneDefinition& z) { EXPECT_EQ(z.buildings[1].style, BuildingStyle::StoneCastle); }),
      refused("the same style still checks the zone", broken_spawn, Y{0, BuildingStyle::WoodThatch},
              "zone spawn tile is not walkable"),
      refused("storeys, index past the end", street, Z{2, 2}, "building index 2 does not exist"),
      accepted("two storeys", street, Z{0, 2}, changed()),
      accepted("the same storeys", street, Z{0, 1}, unchanged()),
      Case{"three storeys are left to the zone check", street, Z{0, 3}, "a house has 1 to 2 storeys", {}, false,
           [](const ZoneDefinition& z) { EXPECT_EQ(z.buildings[0].storeys, 3); }},
  });
}

TEST(ApplyEdit, SetBuildingOpening) {
  using O = ZoneEdit::SetBuildingOpening;
  auto at_west_edge = [] {
    ZoneDefinition z = field(8, 6);
    // The west wall stands on column 0, so a door in it would open onto column -1.
    z.buildings = {house(0, 1, 4, 4, 1)};
    return z;
  };
  run({
      refused("index past the end", street, O{2, edge(2, 2, EdgeSide::West), OpeningKind::Window},
              "building index 2 does not exist"),
      refused("interior edge", street, O{0, edge(3, 2, EdgeSide::North), std::nullopt}, "openings must be in an outer wall"),
      refused("the only door", street, O{0, edge(3, 1, EdgeSide::South), OpeningKind::Window},
              "a house needs at least one door"),
      accepted("a window", street, O{0, edge(2, 2, EdgeSide::West), OpeningKind::Window}, changed(),
               [](const ZoneDefinition& z) { EXPECT_EQ(z.buildings[0].openings.size(), 2u); }),
      accepted("the door again", street, O{0, edge(3, 1, EdgeSide::South), OpeningKind::Door}, unchanged()),
      Case{"a door off the grid is left to the zone check", at_west_edge, O{0, edge(0, 2, EdgeSide::West), OpeningKind::Door},
           "a door must open onto the scene", {}, false},
  });
}

// ---- Resize -------------------------------------------------------------------------------------

ZoneEditOutcome shifted_by(std::int32_t dx, std::int32_t dy, bool did_change = true) {
  // The shift is what a resize adds to tile coordinates. Only the west and south sides cause one,
  // because columns and rows are counted from there; growth at the east or north leaves it at (0,
  // 0).
  ZoneEditOutcome o;
  o.content_shift = {dx, dy};
  o.changed = did_change;
  return o;
}

// A 10 x 10 grass field, tile size 2, centred (origin (-10, -10)), spawn (4, 4), one
// decoration at (5, 5) and a house on x 3 to 6, y 3 to 6.
ZoneDefinition town() {
  ZoneDefinition z = field(10, 10);
  z.tile_size = 2.0f;
  z.spawn = {4, 4};
  // Marks the south-west corner, so that the resize rows can follow one cell: with two new columns
  // at the west it must turn up at (2, 0).
  z.tiles[0][0] = "stone";
  z.assets = {decoration(5, 5)};
  z.buildings = {house(3, 3, 4, 4, 4)};
  return z;
}

TEST(ApplyEdit, Resize) {
  using Z = ZoneEdit::Resize;
  using D = SceneResizeDirection;
  auto spawn_at = [](std::uint32_t x, std::uint32_t y) {
    return [x, y] {
      ZoneDefinition z = town();
      z.spawn = {x, y};
      return z;
    };
  };
  auto with_asset_at = [](std::uint32_t x, std::uint32_t y) {
    return [x, y] {
      ZoneDefinition z = town();
      // This is index 1, yet the refusals call it placement 2: the resize messages count
      // placements and houses from one, whereas "asset placement index 3" elsewhere counts from
      // zero.
      z.assets.push_back(decoration(x, y));
      return z;
    };
  };
  auto offset_near_limit = [] {
    ZoneDefinition z = town();
    // The lowest 32-bit value, written as a subtraction because 2147483648 by itself does not fit
    // an int. Taking one column off the west adds -1 to it, which overflows.
    z.world_entity_tile_offset = {-2147483647 - 1, 0};
    z.spawn = {0, 0};  // dropped by the same resize, which is found later
    return z;
  };
  auto faded_default = [] {
    ZoneDefinition z = town();
    // Differs from the fresh type in both colour and walkability. Growing adds cells of this type
    // and resets it; shrinking adds none and must leave it alone.
    z.tile_types["default"] = ZoneTileType{{0.9f, 0.1f, 0.1f, 1.0f}, false};
    return z;
  };
  const ZoneTileType fresh_default{{0.34f, 0.34f, 0.34f, 1.0f}, true};
  run({
      refused("too wide", town, Z{257, 10, D::East}, "scene dimensions must be between 1 and 256 tiles"),
      refused("no rows", town, Z{10, 0, D::North}, "scene dimensions must be between 1 and 256 tiles"),
      refused("height towards the east", town, Z{10, 12, D::East}, "choose North or South to adjust scene height"),
      refused("both dimensions", town, Z{12, 12, D::West}, "adjust only one scene dimension at a time"),
      refused("width towards the north", town, Z{12, 10, D::North}, "choose East or West to adjust scene width"),
      accepted("the current size", town, Z{10, 10, D::West}, shifted_by(0, 0, false),
               [](const ZoneDefinition& z) { EXPECT_FALSE(z.scene_origin); }),
      accepted("the largest width", town, Z{256, 10, D::East}, shifted_by(0, 0)),
      accepted("two columns at the west", town, Z{12, 10, D::West}, shifted_by(2, 0),
               [&](const ZoneDefinition& z) {
                 const ZoneDefinition old = town();
                 EXPECT_EQ(z.width(), 12u);
                 EXPECT_EQ(z.tiles[0][2], "stone");
                 EXPECT_EQ(z.tiles[0][0], "default");
                 EXPECT_EQ(z.tiles[5][1], "default");
                 // The spawn, the placement and the house all move by the same two columns: 4 to
                 // 6, 5 to 7 and 3 to 5.
                 EXPECT_EQ(z.spawn, (TilePosition{6, 4}));
                 EXPECT_EQ(z.assets[0].tile_x, 7u);
                 EXPECT_EQ(z.buildings[0].tiles.front(), (TilePosition{5, 3}));
                 EXPECT_EQ(z.world_entity_tile_offset, (std::array<std::int32_t, 2>{2, 0}));
                 ASSERT_TRUE(z.scene_origin);
                 // Two columns of size 2 at the west move the origin from -10 to -14. Columns
                 // count from the origin, so this offsets the shift of the content.
                 EXPECT_EQ(*z.scene_origin, (std::array<float, 2>{-14.0f, -10.0f}));
                 EXPECT_EQ(z.tile_types.at("default"), (ZoneTileType{{0.34f, 0.34f, 0.34f, 1.0f}, true}));
                 // Retained content keeps its world position.
                 EXPECT_EQ(z.tile_center({2, 0}), old.tile_center({0, 0}));
                 EXPECT_EQ(z.asset_world_translation(0), old.asset_world_translation(0));
               }),
      accepted("two rows fewer at the south", town, Z{10, 8, D::South}, shifted_by(0, -2),
               [](const ZoneDefinition& z) {
                 EXPECT_EQ(z.height(), 8u);
                 EXPECT_EQ(z.spawn, (TilePosition{4, 2}));
                 EXPECT_EQ(z.tiles[0][0], "grass");  // old row 2
                 // The two dropped rows were 2 units deep each, so the southern edge moves north
                 // from -10 to -6.
                 EXPECT_EQ(*z.scene_origin, (std::array<float, 2>{-10.0f, -6.0f}));
                 EXPECT_EQ(z.world_entity_tile_offset, (std::array<std::int32_t, 2>{0, -2}));
               }),
      refused("spawn dropped at the south", spawn_at(4, 1), Z{10, 8, D::South},
              "cannot resize scene: spawn would be outside the retained scene"),
      refused("spawn dropped at the north", spawn_at(2, 9), Z{10, 8, D::North},
              "cannot resize scene: spawn tile (2, 9) would be outside 10\u00d78"),
      refused("placement dropped at the west", with_asset_at(0, 7), Z{8, 10, D::West},
              "cannot resize scene: placement 2 would be removed"),
      refused("placement dropped at the east", with_asset_at(9, 7), Z{8, 10, D::East},
              "cannot resize scene: placement 2 at tile (9, 7) would be outside 8\u00d710"),
      refused("house cut off", town, Z{6, 10, D::East}, "cannot resize scene: house 1 would be cut off"),
      refused("entity offset overflow first", offset_near_limit, Z{9, 10, D::West},
              "static world entity tile X offset overflow"),
      accepted("growing at the north pins the origin", town, Z{10, 11, D::North}, shifted_by(0, 0),
               [](const ZoneDefinition& z) {
                 // The origin keeps its value but is now stored. A field that stays centred would
                 // otherwise slide south by half a tile when it gains a row at the north.
                 EXPECT_EQ(*z.scene_origin, (std::array<float, 2>{-10.0f, -10.0f}));
                 EXPECT_EQ(z.tiles[10][3], "default");
               }),
      accepted("growing resets the default type", faded_default, Z{10, 11, D::North}, shifted_by(0, 0),
               [&](const ZoneDefinition& z) { EXPECT_EQ(z.tile_types.at("default"), fresh_default); }),
      accepted("shrinking keeps the default type", faded_default, Z{10, 9, D::North}, shifted_by(0, 0),
               [](const ZoneDefinition& z) { EXPECT_FALSE(z.tile_types.at("default").walkable); }),
  });
}

// ---- Rules across variants ----------------------------------------------------------------------

TEST(ApplyEdit, ServerCopyStaysIntactOnRefusal) {
  // The server applies every edit to a copy and keeps it only on success; a copy shares the
  // immutable ground points.
  const ZoneDefinition zone = base();
  ZoneDefinition copy = zone.clone();
  EXPECT_EQ(copy.assets[2].ground_points.get(), zone.assets[2].ground_points.get());
  // Three storeys are written before the zone check refuses them, so this is an edit that does
  // alter the copy. The original must still have its single storey.
  auto r = copy.apply_edit(ZoneEdit::SetBuildingStoreys{0, 3});
  ASSERT_FALSE(r);
  EXPECT_TRUE(zone.validate());
  EXPECT_EQ(zone.buildings[0].storeys, 1);
}

// The edits that changes_houses does not name leave every house as it was (a resize shifts the
// houses with the grid) and so what they weigh against the house budget, which the renderer and
// the server weigh only after the edits it names. Random edits of every kind, each applied to a
// copy and kept when it succeeds.
TEST(ApplyEdit, OnlyTheHouseEditsChangeHouses) {
  ZoneDefinition start = field(16, 12);
  start.buildings = {house(2, 2, 4, 4, 3), house(9, 5, 5, 4, 10)};
  start.assets = {decoration(0, 11), solid(14, 1, 0.9f, 0.4f), decoration(7, 7)};
  ASSERT_TRUE(start.validate());
  std::size_t changed_by_house_edits = 0;
  // Fixed seeds make a failure repeatable, and the message below gives the seed and step to look
  // for. Three walks of 400 steps try 1200 edits in all.
  for (std::uint32_t seed : {4u, 5u, 6u}) {
    ZoneDefinition zone = start.clone();
    EditMaker maker(seed);
    for (int step = 0; step < 400; ++step) {
      const ZoneEdit edit = maker.next(zone);
      ZoneDefinition copy = zone.clone();
      const auto outcome = copy.apply_edit(edit);
      // A refused edit may have left the copy half changed, so it is dropped and the walk goes on
      // from the untouched zone.
      if (!outcome) continue;
      if (changes_houses(edit)) {
        // An accepted house edit can still be a no-op, such as setting the storeys a house already
        // has, so only real differences are counted.
        if (copy.buildings != zone.buildings) ++changed_by_house_edits;
      } else {
        std::vector<building::ZoneBuilding> kept;
        // Builds the expected houses from those before the edit and the reported shift. If a
        // resize reports (2, 0), a house tile in column 2 is expected in column 4; a shift of (0,
        // 0) expects the same houses.
        for (const auto& b : zone.buildings) kept.push_back(*b.shifted(outcome->content_shift));
        ASSERT_EQ(copy.buildings, kept) << "seed " << seed << " step " << step << ", variant " << edit.index();
        ASSERT_EQ(building::estimated_houses_bytes(copy.buildings), building::estimated_houses_bytes(zone.buildings));
      }
      zone = std::move(copy);
    }
  }
  // The house edits did change houses: the walk met them.
  EXPECT_GT(changed_by_house_edits, 10u);
}

TEST(ApplyEdit, TinyNegativeRotationIsAcceptedByTheZoneCheck) {
  // fmod(-1e-6, 360) + 360 rounds to 360, which the zone check refuses; it is stored as 0.
  EXPECT_EQ(std::fmod(-1e-6f, 360.0f) + 360.0f, 360.0f);
  ZoneDefinition z = base();
  auto placed = z.apply_edit(ZoneEdit::PlaceAsset{"models/test/no_side_file.glb", 0.0f, 0.0f, -1e-6f});
  ASSERT_TRUE(placed) << placed.error().chain();
  EXPECT_EQ(z.assets.back().rotation_degrees, 0.0f);
  // Near 360 neighbouring floats are about 3.05e-5 apart, so 1.5e-5 is just under half a step and
  // 360 - 1.5e-5 still rounds to 360. It must be stored as 0, which is the angle already there.
  auto rotated = z.apply_edit(ZoneEdit::RotateAsset{*placed->placement_index, -1.5e-5f});
  ASSERT_TRUE(rotated) << rotated.error().chain();
  EXPECT_FALSE(rotated->changed);
  // Large enough to survive the rounding: the angle becomes about 359.999, a real change that
  // still has to stay below 360.
  rotated = z.apply_edit(ZoneEdit::RotateAsset{*placed->placement_index, -1e-3f});
  ASSERT_TRUE(rotated) << rotated.error().chain();
  EXPECT_TRUE(rotated->changed);
  EXPECT_LT(z.assets.back().rotation_degrees, 360.0f);
}

TEST(ApplyEdit, HostileCountFailsInTheDecoder) {
  // A PaintTiles claiming 2^60 tiles with two behind it.
  codec::Bytes bytes{0, 0, 0, 0};
  const std::uint64_t n = std::uint64_t{1} << 60;
  // Writes the count with the lowest byte first. Of the eight bytes only the last is not zero:
  // 2^60 shifted right by 56 bits is 16.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  // Sixteen more bytes are two tiles of two 32-bit coordinates each. The decoder must run out of
  // input after them and report an ordinary error; reserving room for the claimed count would ask
  // for 2^63 bytes.
  bytes.resize(bytes.size() + 16, 1);
  codec::Reader r(bytes);
  auto e = ZoneEdit::deserialize(r);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().chain(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace kestrove::zone
