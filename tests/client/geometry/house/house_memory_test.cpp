// What a house's meshes cost: the meshes of every house share the three house images instead of
// copying them.

#include <gtest/gtest.h>

#include "house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

TEST(HouseMemory, EveryHouseMeshSharesTheThreeImages) {
  const auto zone = grid_zone(20, 20);
  const std::vector<ZoneBuilding> houses{
      make_house(BuildingStyle::WoodThatch, rect_tiles(0, 0, 4, 4), {door(1, 0, EdgeSide::South)}, {}, 2),
      make_house(BuildingStyle::StoneTiled, rect_tiles(6, 0, 4, 4), {door(7, 0, EdgeSide::South)}, {}, 2),
      make_house(BuildingStyle::StoneCastle, rect_tiles(0, 6, 4, 4), {door(1, 6, EdgeSide::South)}),
  };
  int textured = 0;
  for (const ZoneBuilding& house : houses) {
    const BuildingMeshes m = building_meshes(zone, house);
    for (const MeshData* mesh : {&m.floor, &m.walls, &m.roof}) {
      for (const MeshTexture& t : mesh->textures) {
        const HouseTexture which = t.name == "building:stone"       ? HouseTexture::Stone
                                   : t.name == "building:flagstone" ? HouseTexture::Flagstone
                                                                    : HouseTexture::Thatch;
        // The pixels of the one image, not a copy of them.
        EXPECT_EQ(t.rgba.data(), building_textures::texture(which).rgba.data()) << t.name;
        EXPECT_EQ(t.rgba.size(), building_textures::kTextureBytes);
        ++textured;
      }
    }
  }
  EXPECT_GE(textured, 5);
}

}  // namespace
}  // namespace kestrove::geometry::house_test
