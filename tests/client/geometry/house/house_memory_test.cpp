// What a house costs before it is built: the estimate from the house record holds every house the
// mesher builds (every style, one and two storeys, rectangles, L shapes, steps, crosses, from no
// window to a window on every wall) and stays close enough that towns are not refused for
// nothing; the counting pass reserves the lists at exactly what the stages write; and the meshes
// of every house share the three house images instead of copying them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "world/building/house_budget.hpp"
#include "house_fixtures.hpp"

namespace kestrove::geometry::house_test {
namespace {

std::uint64_t built_quads(const BuildingMeshes& m) {
  std::uint64_t vertices = 0;
  for (const MeshData* mesh : {&m.floor, &m.walls, &m.roof, &m.wall_windows, &m.upper_windows}) {
    EXPECT_EQ(mesh->vertices.size() % 4, 0u);
    EXPECT_EQ(mesh->indices.size(), mesh->vertices.size() / 4 * 6);
    vertices += mesh->vertices.size();
  }
  return vertices / 4;
}

struct Shape {
  const char* name;
  std::vector<TilePosition> tiles;
  // Windows on no wall, on every other wall, on every wall but the door's and the chimney's
  // (0, 2, 1); the largest house only in the middle case, for time.
  std::vector<std::size_t> window_spacings{0, 2, 1};
};

// Tiles with their corner at (1, 1), each kept when `keep(x, y)` says so.
template <class Keep>
std::vector<TilePosition> shaped(std::uint32_t w, std::uint32_t h, Keep keep) {
  std::vector<TilePosition> tiles;
  for (std::uint32_t x = 0; x < w; ++x) {
    for (std::uint32_t y = 0; y < h; ++y) {
      if (keep(x, y)) tiles.push_back({x + 1, y + 1});
    }
  }
  return tiles;
}

std::vector<Shape> shapes() {
  const auto all = [](std::uint32_t, std::uint32_t) { return true; };
  return {
      {"4x4", shaped(4, 4, all)},
      {"12x4", shaped(12, 4, all)},
      {"4x24", shaped(4, 24, all), {0, 1}},
      {"32x32", shaped(32, 32, all), {2}},
      {"L 16x16", shaped(16, 16, [](std::uint32_t x, std::uint32_t y) { return x < 8 || y < 8; })},
      {"steps 12x12",
       shaped(12, 12,
              [](std::uint32_t x, std::uint32_t y) { return x / 2 == y / 2 || x / 2 == y / 2 + 1 || x / 2 + 1 == y / 2; })},
      {"cross 12x12",
       shaped(12, 12, [](std::uint32_t x, std::uint32_t y) { return (x >= 4 && x < 8) || (y >= 4 && y < 8); })},
  };
}

// A house of the shape with its door on its first south wall and a window on every `every`th
// outer wall (none for 0) but the door's and the chimney's.
ZoneBuilding shaped_house(const Shape& shape, BuildingStyle style, std::uint8_t storeys, std::size_t every) {
  const auto outline = building::perimeter_edges(shape.tiles);
  const auto south =
      std::find_if(outline.begin(), outline.end(), [](const BuildingEdge& e) { return e.side == EdgeSide::South; });
  ZoneBuilding house = ZoneBuilding::create(style, shape.tiles, *south);
  house.storeys = storeys;
  const auto perimeter = house.perimeter_edges();
  for (std::size_t i = 0; every > 0 && i < perimeter.size(); i += every) {
    if (perimeter[i] != house.openings[0].edge && perimeter[i] != house.chimney) {
      house.openings.push_back({perimeter[i], building::OpeningKind::Window});
    }
  }
  return house;
}

TEST(HouseMemory, TheEstimateHoldsEveryHouseTheMesherBuilds) {
  const auto zone = grid_zone(40, 40);
  const BuildingStyle styles[] = {BuildingStyle::WoodThatch, BuildingStyle::StoneTiled, BuildingStyle::StoneCastle};
  double ratio_sum = 0.0;
  int houses = 0;
  for (const Shape& shape : shapes()) {
    for (const BuildingStyle style : styles) {
      for (const std::uint8_t storeys : {1, 2}) {
        for (const std::size_t every : shape.window_spacings) {
          const ZoneBuilding house = shaped_house(shape, style, storeys, every);
          const std::string name = fmt::format("{} style {} storeys {} windows every {}", shape.name,
                                               static_cast<int>(style), storeys, every);
          ASSERT_TRUE(house.validate(40, 40)) << name;
          const std::uint64_t built = built_quads(building_meshes(zone, house));
          const std::uint64_t estimated = estimated_house_quads(house);
          EXPECT_GE(estimated, built) << name;
          // Close enough that a town near the limit is not refused for a fraction of it.
          EXPECT_LE(estimated, built * 17 / 10) << name;
          ratio_sum += static_cast<double>(estimated) / static_cast<double>(built);
          ++houses;
        }
      }
    }
  }
  EXPECT_LT(ratio_sum / houses, 1.4);
  EXPECT_EQ(estimated_house_bytes(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4))),
            estimated_house_quads(make_house(BuildingStyle::StoneTiled, rect_tiles(0, 0, 4, 4))) * 360);
}

// The counting pass counts exactly the quads the building pass writes under each key: the lists
// end at the capacity reserved from the counts, never grown past it and never left with room.
TEST(HouseMemory, TheCountsReserveExactlyWhatEveryStageWrites) {
  const BuildingStyle styles[] = {BuildingStyle::WoodThatch, BuildingStyle::StoneTiled, BuildingStyle::StoneCastle};
  for (const Shape& shape : shapes()) {
    for (const BuildingStyle style : styles) {
      for (const std::uint8_t storeys : {1, 2}) {
        // A window on every third wall: surrounds with sills beside the door's without one.
        const ZoneBuilding house = shaped_house(shape, style, storeys, 3);
        const HouseBuilders built = build_house(HouseLayout(house));
        const std::pair<const char*, const Builder*> builders[] = {
            {"ground", &built.ground}, {"upper", &built.upper}, {"floors", &built.floors}};
        for (const auto& [part, b] : builders) {
          const std::string name = fmt::format("{} style {} storeys {} {}", shape.name, static_cast<int>(style),
                                               storeys, part);
          EXPECT_EQ(b->vertices.capacity(), b->vertices.size()) << name;
          for (std::size_t slot = 0; slot < Builder::kKeys; ++slot) {
            EXPECT_EQ(b->indices[slot].capacity(), b->indices[slot].size()) << name << " key " << slot;
          }
        }
      }
    }
  }
}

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
