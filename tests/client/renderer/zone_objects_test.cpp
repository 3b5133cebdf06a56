// The renderer's records of houses and placed models without a device: see-through boxes,
// footprints, and the instance records that follow moved and removed placements.
#include "client/renderer/zone_objects.hpp"

#include <gtest/gtest.h>

#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

constexpr float kEps = 1e-4f;

building::ZoneBuilding house(building::BuildingStyle style, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h) {
  building::ZoneBuilding b;
  b.style = style;
  for (std::uint32_t i = x; i < x + w; ++i) {
    for (std::uint32_t j = y; j < y + h; ++j) b.tiles.push_back({i, j});
  }
  b.openings = {{{{x, y}, building::EdgeSide::South}, building::OpeningKind::Door}};
  b.chimney = {{x, y}, building::EdgeSide::West};
  return b;
}

zone::ZoneDefinition zone_at_origin(float tile_size) {
  zone::ZoneDefinition z = test::sample_zone(8, 8);
  z.tile_size = tile_size;
  z.scene_origin = std::array<float, 2>{0.0f, 0.0f};
  return z;
}

void expect_box(const geometry::MeshBounds& b, math::Vec3 min, math::Vec3 max) {
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.min[i], min[i], kEps) << "min " << i;
    EXPECT_NEAR(b.max[i], max[i], kEps) << "max " << i;
  }
}

TEST(HouseOccluders, WallBoxesThenFourRoofSlabsPerBlock) {
  const auto z = zone_at_origin(2.0f);
  const auto cottage = house(building::BuildingStyle::WoodThatch, 0, 0, 2, 3);
  const auto boxes = building_occluder_boxes(z, cottage);
  const std::size_t walls = building::perimeter_edges(cottage.tiles).size();
  ASSERT_EQ(walls, 10u);
  ASSERT_EQ(boxes.size(), walls + 4);
  for (std::size_t i = 0; i < walls; ++i) {
    EXPECT_EQ(boxes[i].min[1], 0.0f);
    EXPECT_FLOAT_EQ(boxes[i].max[1], 5.2f);  // 2.6 tile units
  }
  // One block, ridge along z, eave 2.37 and ridge 3.72 (tile units); closed ends reach 0.3 out.
  expect_box(boxes[walls], {-0.7f, 4.74f, -0.6f}, {4.7f, 5.415f, 6.6f});
  expect_box(boxes[walls + 3], {1.325f, 6.765f, -0.6f}, {2.675f, 7.44f, 6.6f});
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_NEAR(boxes[walls + k].min[1], boxes[walls + k - 1].max[1], kEps);  // stacked
    EXPECT_GT(boxes[walls + k].min[0], boxes[walls + k - 1].min[0]);          // narrowing
  }
}

TEST(HouseOccluders, CastlesReachOverTheirBattlementsAndHaveNoRoofBoxes) {
  const auto z = zone_at_origin(1.0f);
  auto tower = house(building::BuildingStyle::StoneCastle, 1, 1, 2, 2);
  tower.storeys = 2;
  const auto boxes = building_occluder_boxes(z, tower);
  ASSERT_EQ(boxes.size(), building::perimeter_edges(tower.tiles).size());
  for (const auto& b : boxes) EXPECT_FLOAT_EQ(b.max[1], 5.2f + 1.15f);
  // 0.2 thick across the wall: the south wall of tile (1, 1), 0.1 past the corner it starts at.
  expect_box(boxes[0], {0.9f, 0.0f, 0.9f}, {2.0f, 6.35f, 1.1f});
}

TEST(HouseFootprint, SquaresUnderTheTiles) {
  zone::ZoneDefinition z = test::sample_zone(10, 6);
  z.tile_size = 2.0f;
  z.scene_origin.reset();  // centred: the grid corner at (-10, -6)
  auto l = house(building::BuildingStyle::StoneTiled, 2, 1, 4, 2);
  l.tiles.push_back({2, 3});
  const auto f = building_footprint(z, l);
  EXPECT_EQ(f, (std::array<float, 4>{-6.0f, -4.0f, 2.0f, 2.0f}));
}

GpuZoneAsset asset_with(std::string path, std::initializer_list<std::size_t> placements) {
  GpuZoneAsset a;
  a.path = std::move(path);
  for (std::size_t p : placements) {
    ZoneAssetInstance i;
    i.placement_index = p;
    i.position = {static_cast<float>(p), 0.0f, 0.0f};
    a.instances.push_back(i);
  }
  return a;
}

std::vector<std::size_t> indices(const GpuZoneAsset& a) {
  std::vector<std::size_t> out;
  for (const auto& i : a.instances) out.push_back(i.placement_index);
  return out;
}

TEST(ZoneAssetInstances, RemovedPlacementsRenumberTheRest) {
  std::vector<GpuZoneAsset> assets{asset_with("rock", {0, 2, 4}), asset_with("crate", {1, 3})};
  WorldRenderer::reindex_removed_scene_asset(assets, 3);
  EXPECT_EQ(indices(assets[0]), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(assets[0].instances[2].position[0], 4.0f);  // the old instance 4, now 3
  EXPECT_EQ(indices(assets[1]), (std::vector<std::size_t>{1}));
  // The crate's last placement goes; the model stays loaded with no instances.
  WorldRenderer::reindex_removed_scene_asset(assets, 1);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_TRUE(assets[1].instances.empty());
  EXPECT_EQ(indices(assets[0]), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ZoneAssetInstances, AMovedPlacementUpdatesItsInstanceOnly) {
  WorldRenderer w;
  zone::ZoneDefinition z = test::sample_zone(6, 6);
  for (std::uint32_t i = 0; i < 3; ++i) {
    zone::ZoneAssetPlacement p;
    p.path = "rock";
    p.tile_x = i;
    z.assets.push_back(p);
  }
  w.zone = z;
  w.zone_assets = {asset_with("rock", {0, 1})};  // placement 2 has no instance
  w.zone->assets[1].tile_x = 5;
  w.zone->assets[1].rotation_degrees = 90.0f;
  w.update_zone_asset_instance(1);
  EXPECT_EQ(w.zone_assets[0].instances[1], *world_render::zone_asset_instance(*w.zone, 1));
  EXPECT_EQ(w.zone_assets[0].instances[0].position[0], 0.0f);
  const auto before = w.zone_assets[0].instances;
  w.update_zone_asset_instance(2);  // held by no instance
  w.update_zone_asset_instance(9);  // past the placements
  EXPECT_EQ(w.zone_assets[0].instances, before);
}

}  // namespace
}  // namespace kestrove::renderer
