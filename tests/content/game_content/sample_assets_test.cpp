// The committed sample asset tree (tests run from the repository root) is valid and consistent:
// the starting zone reads, its models open with their side files, the solid ones have
// footprints, and the game content validates against the zone; and the small glade the tests
// build places the same models as its zone file would load.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/file.hpp"
#include "content/game_content/game_content.hpp"
#include "content/gltf/gltf.hpp"
#include "content/model_footprint/model_footprint.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "support/glade_zone.hpp"
#include "world/zone/zone.hpp"

namespace kestrove {
namespace {

zone::ZoneDefinition read_sample_zone() {
  auto text = file::read_text("assets/zones/mistwood_start.json");
  EXPECT_TRUE(text.has_value());
  auto z = zone::parse_zone_json(text.value_or(""));
  EXPECT_TRUE(z.has_value()) << z.error().chain();
  return z.value_or(zone::ZoneDefinition{});
}

TEST(SampleAssets, ModelsOpenWithTheirSideFiles) {
  const auto z = read_sample_zone();
  std::set<std::string> paths{z.player_asset};
  for (const auto& p : z.assets) paths.insert(p.path);
  // The models the client draws for world objects and for items on the ground.
  paths.insert("models/props/chest.glb");
  paths.insert("models/props/item_bag.glb");
  int solid = 0;
  for (const auto& p : paths) {
    const std::string on_disk = "assets/" + p;
    auto doc = gltf::Document::open(on_disk);
    ASSERT_TRUE(doc.has_value()) << p << ": " << doc.error().error.chain();
    auto meta = model_metadata::ModelMetadata::load_for_model(on_disk);
    ASSERT_TRUE(meta.has_value()) << meta.error().chain();
    ASSERT_TRUE(meta->has_value()) << p;
    auto points = model_footprint::ground_points(on_disk);
    ASSERT_TRUE(points.has_value()) << points.error().chain();
    EXPECT_FALSE(points->empty()) << p;
    if ((*meta)->blocks_movement) ++solid;
  }
  EXPECT_GE(solid, 1);
  EXPECT_TRUE(paths.contains("models/rocks/stone_rock.glb"));
}

TEST(SampleAssets, ContentValidatesAgainstTheZone) {
  const auto z = read_sample_zone();
  ASSERT_EQ(z.id, "mistwood_start");
  EXPECT_TRUE(z.is_walkable(z.spawn));
  auto text = file::read_text(std::string(game_content::kGameContentPath));
  ASSERT_TRUE(text.has_value());
  auto content = game_content::parse_game_content(*text);
  ASSERT_TRUE(content.has_value()) << content.error().chain();
  // Its rewards among the checks: none takes a current value above its maximum.
  const Status valid = content->validate_for_zone(z);
  EXPECT_TRUE(valid.has_value()) << valid.error().chain();
  for (const char* stat : {"health", "max_health", "mana", "max_mana"}) EXPECT_NE(content->stat(stat), nullptr);
  bool stackable = false, equippable = false;
  for (const auto& i : content->items) {
    stackable = stackable || i.stackable;
    equippable = equippable || i.equipment_slot.has_value();
  }
  EXPECT_TRUE(stackable && equippable);
  ASSERT_FALSE(content->npcs.empty());
  EXPECT_FALSE(content->npcs[0].dialogue.empty());
  ASSERT_FALSE(content->objects.empty());
  EXPECT_FALSE(content->objects[0].loot.empty());
}

// Each placement is solid exactly when its model's side file says the model blocks movement, and
// a solid one closes its anchor tile.
void expect_solidity_from_side_files(const zone::ZoneDefinition& z) {
  for (const auto& p : z.assets) {
    auto meta = model_metadata::ModelMetadata::load_for_model("assets/" + p.path);
    ASSERT_TRUE(meta.has_value()) << meta.error().chain();
    const bool blocks = meta->has_value() && (*meta)->blocks_movement;
    EXPECT_EQ(p.blocks_movement, blocks) << p.path << " at " << p.tile_x << "," << p.tile_y;
    if (!p.blocks_movement) continue;
    EXPECT_FALSE(p.points().empty()) << p.path;
    EXPECT_FALSE(z.is_walkable({p.tile_x, p.tile_y})) << p.path << " at " << p.tile_x << "," << p.tile_y;
  }
}

TEST(SampleAssets, ZoneAndContentLoadTogether) {
  auto z = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(z.has_value()) << z.error().chain();
  // Resolution read each model's side file: the trees and crates are solid, the rest is not.
  expect_solidity_from_side_files(*z);
  const auto solid = std::count_if(z->assets.begin(), z->assets.end(), [](const auto& p) { return p.blocks_movement; });
  EXPECT_GT(solid, 0);
  EXPECT_LT(static_cast<std::size_t>(solid), z->assets.size());
  ASSERT_FALSE(z->buildings.empty());
  auto content = game_content::GameContent::load_for_zone(*z);
  ASSERT_TRUE(content.has_value()) << content.error().chain();
  for (const auto& npc : content->npcs) {
    if (npc.zone_id != z->id) continue;  // the content file holds every zone's people
    EXPECT_TRUE(z->is_walkable(npc.position)) << npc.id;
  }
  EXPECT_TRUE(z->find_path(z->spawn, content->objects[0].position).has_value());
}

TEST(SampleAssets, TheGladeLoadsWithTheCrateAloneSolid) {
  auto z = test::glade_zone_loaded();
  ASSERT_TRUE(z.has_value()) << z.error().chain();
  EXPECT_EQ(z->width(), test::kGladeWidth);
  EXPECT_EQ(z->height(), test::kGladeHeight);
  expect_solidity_from_side_files(*z);
  std::vector<zone::TilePosition> solid;
  for (const auto& p : z->assets) {
    if (p.blocks_movement) solid.push_back({p.tile_x, p.tile_y});
  }
  EXPECT_EQ(solid, (std::vector<zone::TilePosition>{{3, 3}}));
}

}  // namespace
}  // namespace kestrove
