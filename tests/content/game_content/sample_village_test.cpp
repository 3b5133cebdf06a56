// The village zone new players start in, the shipped "mistwood_start" (tests run from the
// repository root; the server's default zone): big enough to fill the view, with houses of every style, water, paths, trees, bushes
// and rocks, and people and chests a player can walk to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "content/game_content/game_content.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "world/zone/zone.hpp"

namespace kestrove {
namespace {

constexpr const char* kVillage = "mistwood_start";

TEST(SampleVillage, ZoneWorthWalking) {
  auto loaded = zone::ZoneDefinition::load_by_id(kVillage);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().chain();
  const zone::ZoneDefinition& z = *loaded;
  EXPECT_GE(z.width(), 48u);
  EXPECT_GE(z.height(), 48u);
  EXPECT_TRUE(z.is_walkable(z.spawn));
  const std::uint32_t margin = std::min({z.spawn.tile_x, z.spawn.tile_y, z.width() - 1 - z.spawn.tile_x,
                                         z.height() - 1 - z.spawn.tile_y});
  EXPECT_GE(margin, 16u);

  std::set<building::BuildingStyle> styles;
  bool two_storeys = false;
  bool l_shaped = false;
  for (const auto& house : z.buildings) {
    styles.insert(house.style);
    two_storeys = two_storeys || house.storeys == 2;
    l_shaped = l_shaped || building::roof_rectangles(house.tiles).size() > 1;
    EXPECT_TRUE(house.door_count() >= 1);
  }
  EXPECT_EQ(styles.size(), 3u);
  EXPECT_TRUE(two_storeys);
  EXPECT_TRUE(l_shaped);

  std::set<std::string> ground;
  for (const auto& row : z.tiles) ground.insert(row.begin(), row.end());
  for (const char* type : {"water", "dirt-path", "stone-path", "grass"}) EXPECT_TRUE(ground.contains(type)) << type;

  // Trees, bushes and rocks in the folders the minimap tells apart, every model with its side file.
  std::map<std::string, std::size_t> kinds;
  std::set<std::string> paths;
  for (const auto& p : z.assets) paths.insert(p.path);
  for (const std::string& path : paths) {
    for (const char* folder : {"/trees/", "/bushes/", "/rocks/", "/grass/"}) {
      if (path.find(folder) != std::string::npos) ++kinds[folder];
    }
    auto meta = model_metadata::ModelMetadata::load_for_model("assets/" + path);
    ASSERT_TRUE(meta.has_value()) << meta.error().chain();
    EXPECT_TRUE(meta->has_value()) << path;
  }
  for (const char* folder : {"/trees/", "/bushes/", "/rocks/"}) EXPECT_GE(kinds[folder], 1u) << folder;
  // Placements stay off house tiles.
  for (const auto& p : z.assets) EXPECT_FALSE(z.building_at({p.tile_x, p.tile_y})) << p.path;
}

TEST(SampleVillage, PeopleAndChestsWithinReach) {
  auto z = zone::ZoneDefinition::load_by_id(kVillage);
  ASSERT_TRUE(z.has_value()) << z.error().chain();
  auto content = game_content::GameContent::load_for_zone(*z);
  ASSERT_TRUE(content.has_value()) << content.error().chain();
  std::size_t npcs = 0;
  std::size_t objects = 0;
  for (const auto& npc : content->npcs) {
    if (npc.zone_id != kVillage) continue;
    ++npcs;
    EXPECT_FALSE(npc.dialogue.empty()) << npc.id;
    EXPECT_TRUE(z->find_path(z->spawn, npc.position).has_value()) << npc.id;
  }
  for (const auto& object : content->objects) {
    if (object.zone_id != kVillage) continue;
    ++objects;
    EXPECT_FALSE(object.loot.empty()) << object.id;
    for (const auto& reward : object.loot) EXPECT_NE(content->item(reward.item_id), nullptr) << reward.item_id;
    EXPECT_TRUE(z->find_path(z->spawn, object.position).has_value()) << object.id;
  }
  EXPECT_GE(npcs, 3u);
  EXPECT_GE(objects, 2u);
  // Every house door can be reached from the spawn.
  for (const auto& house : z->buildings) {
    for (const auto& opening : house.openings) {
      if (opening.kind != building::OpeningKind::Door) continue;
      const auto outside = opening.edge.outside_tile();
      ASSERT_TRUE(outside.has_value());
      EXPECT_TRUE(z->find_path(z->spawn, opening.edge.tile).has_value())
          << opening.edge.tile.tile_x << "," << opening.edge.tile.tile_y;
    }
  }
}

}  // namespace
}  // namespace kestrove
