// The validation cache must never change an answer: every edit applied through it gives the
// outcome or the exact error the whole check built afresh gives, on valid zones and on zones
// that were already faulty before the edit (a client's zone after a failed edit is left partly
// changed), and after the placements or the grid changed under it.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/glade_zone.hpp"
#include "world/zone/edit_fixture.hpp"
#include "world/zone/edit_maker.hpp"
#include "world/zone/validation_cache.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {
namespace {

using namespace edit_testing;

std::string answer_text(const Result<ZoneEditOutcome>& r) {
  return r ? std::string("accepted") : r.error().chain();
}

// Applies the edit in place to both zones, `whole` checked afresh and `cached` through the
// cache, and expects the same outcome or error and the same zone afterwards. Returns whether the
// edit was accepted.
bool apply_both(ZoneDefinition& whole, ZoneDefinition& cached, ValidationCache& cache, const ZoneEdit& edit,
                const std::string& where) {
  const auto a = whole.apply_edit(edit);
  const auto b = cached.apply_edit(edit, cache);
  EXPECT_EQ(answer_text(a), answer_text(b)) << where;
  if (a && b) {
    EXPECT_EQ(*a, *b) << where;
  }
  EXPECT_EQ(whole, cached) << where;
  return a.has_value();
}

ZoneDefinition loaded(Result<ZoneDefinition> z) {
  EXPECT_TRUE(z) << z.error().chain();
  return z ? std::move(*z) : ZoneDefinition{};
}

struct PaintFixture {
  std::string name;
  std::function<ZoneDefinition()> make;
};

// Zones the paints run on. The shipped village and the tests' glade are valid; the drawn ones
// have the faults a paint may mend, keep or leave alone.
std::vector<PaintFixture> paint_fixtures() {
  return {
      {"mistwood_start", [] { return loaded(ZoneDefinition::load_by_id("mistwood_start")); }},
      {"mistwood_glade", [] { return loaded(test::glade_zone_loaded()); }},
      {"solid placements on rock beside the spawn",
       [] {
         ZoneDefinition z = drawn({"..##..", "..##..", "......", "......"});
         z.spawn = {1, 1};
         z.assets = {solid(2, 3), solid(3, 2, 0.9f, 0.4f), decoration(2, 1), solid(4, 0)};
         return z;
       }},
      {"spawn under a solid placement",
       [] {
         ZoneDefinition z = field(6, 5);
         z.spawn = {3, 2};
         z.assets = {decoration(0, 0), solid(2, 2, 0.9f, 0.4f)};
         return z;
       }},
      {"spawn on rock",
       [] {
         ZoneDefinition z = drawn({"....", ".#..", "...."});
         z.spawn = {1, 1};
         return z;
       }},
      {"a cell of an unknown type", [] { return drawn({"...", ".?.", "..."}); }},
      {"grass that cannot be walked on, with another colour",
       [] {
         ZoneDefinition z = field(5, 5);
         z.tile_types["grass"] = ZoneTileType{{0.9f, 0.1f, 0.1f, 1.0f}, false};
         z.tiles[0][0] = "stone";
         z.spawn = {2, 2};
         return z;
       }},
      {"a placement whose path leaves the assets folder",
       [] {
         ZoneDefinition z = field(4, 4);
         z.assets = {decoration(1, 1), decoration(2, 2, "../outside.glb")};
         return z;
       }},
  };
}

// A paint of up to six tiles, most of them at or around the spawn, some outside the grid, now
// and then none at all.
ZoneEdit random_paint(std::mt19937& rng, const ZoneDefinition& z) {
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::vector<TilePosition> tiles(pick(0, 6));
  for (auto& t : tiles) {
    if (pick(0, 2) == 0) {
      t = {z.spawn.tile_x + pick(0, 2) - std::min<std::uint32_t>(z.spawn.tile_x, 1),
           z.spawn.tile_y + pick(0, 2) - std::min<std::uint32_t>(z.spawn.tile_y, 1)};
    } else {
      t = {pick(0, z.width()), pick(0, z.height())};
    }
  }
  return ZoneEdit::PaintTiles{tiles, static_cast<GroundTilePreset>(pick(0, 4))};
}

TEST(ValidationCache, PaintsGiveTheWholeChecksAnswers) {
  for (const auto& fixture : paint_fixtures()) {
    ZoneDefinition whole = fixture.make();
    ASSERT_GT(whole.width(), 0u) << fixture.name;
    ZoneDefinition cached = whole.clone();
    ValidationCache cache;
    std::mt19937 rng(7);
    std::size_t accepted = 0;
    std::size_t refused = 0;
    for (int step = 0; step < 150; ++step) {
      const ZoneEdit edit = random_paint(rng, whole);
      if (apply_both(whole, cached, cache, edit, fixture.name + ", paint " + std::to_string(step))) {
        ++accepted;
      } else {
        ++refused;
      }
      if (testing::Test::HasFailure()) return;
    }
    // Empty and outside paints are refused on every zone; each zone takes some paints too,
    // except the two whose fault no paint mends.
    EXPECT_GT(refused, 0u) << fixture.name;
    const bool mendable = fixture.name != "spawn under a solid placement" &&
                          fixture.name != "a placement whose path leaves the assets folder";
    if (mendable) {
      EXPECT_GT(accepted, 0u) << fixture.name;
    }
  }
}

TEST(ValidationCache, PaintsMendOrKeepTheFaultTheZoneHad) {
  struct Case {
    std::string fixture;
    ZoneEdit edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"spawn on rock", ZoneEdit::PaintTiles{{{3, 0}}, GroundTilePreset::Grass}, "zone spawn tile is not walkable"},
      {"spawn on rock", ZoneEdit::PaintTiles{{{1, 1}}, GroundTilePreset::Stone}, "accepted"},
      {"spawn under a solid placement", ZoneEdit::PaintTiles{{{3, 2}}, GroundTilePreset::Grass},
       "zone spawn tile is not walkable"},
      {"a cell of an unknown type", ZoneEdit::PaintTiles{{{0, 0}}, GroundTilePreset::Grass},
       "zone tile references unknown tile type \"unknown\""},
      {"a cell of an unknown type", ZoneEdit::PaintTiles{{{1, 1}}, GroundTilePreset::DirtPath}, "accepted"},
      {"grass that cannot be walked on, with another colour",
       ZoneEdit::PaintTiles{{{0, 0}}, GroundTilePreset::Stone}, "zone spawn tile is not walkable"},
      {"grass that cannot be walked on, with another colour",
       ZoneEdit::PaintTiles{{{0, 0}}, GroundTilePreset::Grass}, "accepted"},
      {"a placement whose path leaves the assets folder", ZoneEdit::PaintTiles{{{0, 0}}, GroundTilePreset::Stone},
       "asset path must not escape the assets directory: \"../outside.glb\""},
      {"mistwood_start", ZoneEdit::PaintTiles{{{24, 24}, {48, 3}}, GroundTilePreset::Stone},
       "ground tile (48, 3) is outside the scene"},
  };
  const auto fixtures = paint_fixtures();
  for (const auto& c : cases) {
    const auto f = std::find_if(fixtures.begin(), fixtures.end(), [&](const PaintFixture& p) { return p.name == c.fixture; });
    ASSERT_NE(f, fixtures.end()) << c.fixture;
    ZoneDefinition whole = f->make();
    ZoneDefinition cached = whole.clone();
    ValidationCache cache;
    // Filled on the zone as it was, so the paint's check runs on a warm cache.
    (void)cached.validate(cache);
    apply_both(whole, cached, cache, c.edit, c.fixture);
    ZoneDefinition again = f->make();
    EXPECT_EQ(answer_text(again.apply_edit(c.edit, cache)), c.expected) << c.fixture;
  }
}

// Edits of every kind, in place as a client applies them, so that placements move, turn and go,
// the grid is resized, houses change and the zone is sometimes left faulty by a refused edit:
// each time the cache must see what changed.
TEST(ValidationCache, EveryKindOfEditGivesTheWholeChecksAnswers) {
  ZoneDefinition start = field(16, 12);
  start.tile_size = 1.5f;
  start.buildings = {house(2, 2, 4, 4, 3), house(9, 5, 5, 4, 10)};
  start.assets = {decoration(0, 11), solid(14, 1, 0.9f, 0.4f), decoration(7, 7), solid(1, 8), solid(8, 0)};
  start.spawn = {7, 1};
  ASSERT_TRUE(start.validate());
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    ZoneDefinition whole = start;
    ZoneDefinition cached = start;
    ValidationCache cache;
    EditMaker maker(seed);
    std::size_t accepted = 0;
    for (int step = 0; step < 400; ++step) {
      const ZoneEdit edit = maker.next(whole);
      if (apply_both(whole, cached, cache, edit, "seed " + std::to_string(seed) + " step " + std::to_string(step))) {
        ++accepted;
      }
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(accepted, 100u) << "seed " << seed;
  }
}

// Changes made to a zone behind the cache's back, after it was filled from the zone as it was.
TEST(ValidationCache, NoticesEveryInputOfAPlacementAndOfTheGrid) {
  struct Case {
    std::string name;
    std::function<void(ZoneDefinition&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", [](ZoneDefinition&) {}, "ok"},
      {"the block anchored on the spawn", [](ZoneDefinition& z) { z.assets[1].tile_x = 4; },
       "zone spawn tile is not walkable"},
      {"the block offset onto the spawn", [](ZoneDefinition& z) { z.assets[1].offset[0] = -2.0f; },
       "zone spawn tile is not walkable"},
      {"the block scaled over the spawn", [](ZoneDefinition& z) { z.assets[1].scale = {8.0f, 1.0f, 1.0f}; },
       "zone spawn tile is not walkable"},
      {"the block given a longer outline",
       [](ZoneDefinition& z) { z.assets[1].ground_points = solid(0, 0, 2.5f, 0.3f).ground_points; },
       "zone spawn tile is not walkable"},
      {"the beam turned over the spawn", [](ZoneDefinition& z) { z.assets[2].rotation_degrees = 90.0f; },
       "zone spawn tile is not walkable"},
      {"the raised beam lowered onto the spawn", [](ZoneDefinition& z) { z.assets[3].offset[1] = 0.0f; },
       "zone spawn tile is not walkable"},
      {"the decoration on the spawn made solid", [](ZoneDefinition& z) { z.assets[0].blocks_movement = true; },
       "zone spawn tile is not walkable"},
      {"the decoration removed, the others moving down", [](ZoneDefinition& z) { z.assets.erase(z.assets.begin()); },
       "ok"},
      {"a path changed to one outside the assets", [](ZoneDefinition& z) { z.assets[0].path = "../flower.glb"; },
       "asset path must not escape the assets directory: \"../flower.glb\""},
      {"a path changed to a level of detail", [](ZoneDefinition& z) { z.assets[0].path = "models/flower.lod1.glb"; },
       "asset path names a level-of-detail file, not a model: \"models/flower.lod1.glb\""},
      {"a column added under the edge block's outline, the spawn moved there",
       [](ZoneDefinition& z) {
         for (auto& row : z.tiles) row.push_back("grass");
         z.spawn = {9, 2};
       },
       "zone spawn tile is not walkable"},
      {"the house given a third storey", [](ZoneDefinition& z) { z.buildings[0].storeys = 3; },
       "a house has 1 to 2 storeys"},
      {"a copy of the house on its tiles", [](ZoneDefinition& z) { z.buildings.push_back(z.buildings[0]); },
       "houses overlap at tile (0, 1)"},
      {"the grid moved by a scene origin", [](ZoneDefinition& z) { z.scene_origin = std::array<float, 2>{-40.0f, 7.0f}; },
       "ok"},
  };
  for (const auto& c : cases) {
    // Spawn (4, 2) under a decoration; a block two tiles east, a beam along the row two south
    // (across the spawn's column once turned), a beam over the spawn raised above a walker's
    // head, and a block at the east edge whose outline reaches past the grid; a house in the
    // west.
    ZoneDefinition z = field(9, 5);
    z.spawn = {4, 2};
    z.buildings = {house(0, 1, 4, 4, 1)};
    z.assets = {decoration(4, 2), solid(6, 2, 0.6f, 0.3f), solid(4, 0, 2.2f, 0.2f), solid(4, 3, 0.3f, 1.2f),
                solid(8, 2, 1.0f, 0.3f)};
    z.assets[3].offset[1] = 1.0f;
    ValidationCache cache;
    const Status filled = z.validate(cache);
    ASSERT_TRUE(filled) << c.name << ": " << filled.error().chain();
    c.change(z);
    const auto text = [](const Status& s) { return s ? std::string("ok") : s.error().chain(); };
    const std::string whole = text(z.validate());
    EXPECT_EQ(text(z.validate(cache)), whole) << c.name;
    EXPECT_EQ(whole, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrove::zone
