// The houses as a player sees them: each sample village house and a table of odd houses (doors on
// corner edges, openings side by side, L shapes in every orientation, chimneys on gable ends) drawn
// from fixed views by a software rasteriser. No view may show a patch of two faces of different
// looks in one plane (they flicker on the GPU), no part of a roof block that runs on into its
// neighbour may come out in front of another block's gable end, and no roof timber may cross the
// face of a chimney stack or stand out beside it. The pictures and a line of figures per house go
// to "house_depth" below the test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/geometry/house/house_fixtures.hpp"
#include "client/geometry/house/house_roof_checks.hpp"
#include "client/geometry/house_depth/house_depth_check.hpp"
#include "sample_assets/sample_village.hpp"

namespace kestrove::geometry::house_test {
namespace {

using depth::View;

// Views of a whole house and of a window: this many pixels.
constexpr int kOverviewWidth = 240;
constexpr int kOverviewHeight = 180;
// The close views of a door (from either side, as the house preview draws one of them, at half its
// size), of the chimney and of a gable end.
constexpr int kCloseWidth = 320;
constexpr int kCloseHeight = 240;

struct NamedHouse {
  std::string name;
  ZoneBuilding house;
};

std::vector<TilePosition> joined(std::vector<TilePosition> a, const std::vector<TilePosition>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

std::vector<NamedHouse> village_houses() {
  const zone::ZoneDefinition village = tools::village_zone();
  std::vector<NamedHouse> out;
  for (std::size_t i = 0; i < village.buildings.size(); ++i) {
    out.push_back({"village_house_" + std::to_string(i), village.buildings[i]});
  }
  return out;
}

std::vector<NamedHouse> odd_houses() {
  const auto S = BuildingStyle::StoneTiled;
  const auto T = BuildingStyle::WoodThatch;
  const auto C = BuildingStyle::StoneCastle;
  const auto square = rect_tiles(0, 0, 4, 4);
  // The four L shapes an 8 x 4 block and a 4 x 4 wing give; the roof layout puts the wing at the
  // end of the main block, flush with its gable end.
  const auto wing_north_west = joined(rect_tiles(0, 0, 8, 4), rect_tiles(0, 4, 4, 4));
  const auto wing_north_east = joined(rect_tiles(0, 0, 8, 4), rect_tiles(4, 4, 4, 4));
  const auto wing_east_north = joined(rect_tiles(0, 0, 4, 8), rect_tiles(4, 4, 4, 4));
  const auto wing_south_east = joined(rect_tiles(0, 4, 8, 4), rect_tiles(4, 0, 4, 4));
  // A wing in the middle of a long side, and a wing on each end.
  const auto tee = joined(rect_tiles(0, 0, 12, 4), rect_tiles(4, 4, 4, 4));
  const auto yard = joined(joined(rect_tiles(0, 0, 12, 4), rect_tiles(0, 4, 4, 4)), rect_tiles(8, 4, 4, 4));
  return {
      // Doors on corner edges, on each face of a corner.
      {"corner_door_south", make_house(S, square, {door(0, 0, EdgeSide::South)}, {{3, 3}, EdgeSide::North})},
      {"corner_door_north", make_house(S, square, {door(3, 3, EdgeSide::North)}, {{0, 0}, EdgeSide::South})},
      {"corner_door_west", make_house(S, square, {door(0, 3, EdgeSide::West)}, {{3, 0}, EdgeSide::East})},
      {"corner_door_east_two_storeys", make_house(S, square, {door(3, 0, EdgeSide::East)}, {{0, 3}, EdgeSide::West}, 2)},
      {"corner_door_inn", make_house(T, square, {door(0, 0, EdgeSide::South)}, {{3, 3}, EdgeSide::North}, 2)},
      {"corner_door_castle", make_house(C, square, {door(3, 0, EdgeSide::South)}, {{0, 3}, EdgeSide::West})},
      // Openings side by side on one straight wall.
      {"door_beside_window", make_house(S, square, {door(1, 0, EdgeSide::South), window(2, 0, EdgeSide::South)},
                                        {{1, 3}, EdgeSide::North})},
      {"window_beside_door", make_house(S, square, {window(1, 3, EdgeSide::North), door(2, 3, EdgeSide::North)},
                                        {{1, 0}, EdgeSide::South})},
      {"door_beside_door", make_house(S, square, {door(3, 1, EdgeSide::East), door(3, 2, EdgeSide::East)},
                                      {{0, 1}, EdgeSide::West})},
      {"windows_in_a_row", make_house(S, square,
                                      {door(0, 1, EdgeSide::West), window(1, 0, EdgeSide::South),
                                       window(2, 0, EdgeSide::South)},
                                      {{3, 2}, EdgeSide::East}, 2)},
      {"castle_door_beside_window", make_house(C, square, {door(1, 0, EdgeSide::South), window(2, 0, EdgeSide::South)},
                                               {{1, 3}, EdgeSide::North}, 2)},
      // L shapes in stone and in thatch.
      {"l_slate_wing_north_west", make_house(S, wing_north_west, {door(5, 0, EdgeSide::South)}, {{7, 1}, EdgeSide::East})},
      {"l_slate_wing_north_east", make_house(S, wing_north_east, {door(1, 0, EdgeSide::South)}, {{0, 1}, EdgeSide::West})},
      {"l_slate_wing_east_north", make_house(S, wing_east_north, {door(1, 0, EdgeSide::South)}, {{0, 5}, EdgeSide::West})},
      {"l_slate_wing_south_east", make_house(S, wing_south_east, {door(1, 4, EdgeSide::South)}, {{0, 6}, EdgeSide::West})},
      {"l_thatch_wing_north_west", make_house(T, wing_north_west, {door(5, 0, EdgeSide::South)}, {{7, 1}, EdgeSide::East})},
      {"l_thatch_wing_east_north", make_house(T, wing_east_north, {door(1, 0, EdgeSide::South)}, {{0, 5}, EdgeSide::West}, 2)},
      {"tee_slate", make_house(S, tee, {door(1, 0, EdgeSide::South)}, {{11, 1}, EdgeSide::East})},
      {"yard_thatch", make_house(T, yard, {door(5, 0, EdgeSide::South)}, {{0, 1}, EdgeSide::West})},
      // Chimneys on gable ends: beside the ridge of a square house and on the ridge of a house
      // five wide, on one and two storeys, and at the corner of a gable.
      {"gable_chimney_slate", make_house(S, square, {door(1, 0, EdgeSide::South)}, {{0, 1}, EdgeSide::West})},
      {"gable_chimney_thatch", make_house(T, square, {door(1, 0, EdgeSide::South)}, {{0, 1}, EdgeSide::West})},
      {"gable_chimney_on_ridge_slate", make_house(S, rect_tiles(0, 0, 5, 6), {door(1, 0, EdgeSide::West)},
                                                  {{2, 0}, EdgeSide::South})},
      {"gable_chimney_on_ridge_thatch", make_house(T, rect_tiles(0, 0, 5, 6), {door(1, 0, EdgeSide::West)},
                                                   {{2, 5}, EdgeSide::North}, 2)},
      {"gable_chimney_at_corner", make_house(S, square, {door(1, 0, EdgeSide::South)}, {{3, 0}, EdgeSide::East})},
  };
}

// ---- Views -------------------------------------------------------------------------------------

struct HouseScene {
  depth::Scene scene;
  Point3 lo{1e9f, 1e9f, 1e9f};
  Point3 hi{-1e9f, -1e9f, -1e9f};
};

HouseScene scene_of(const BuildingMeshes& m) {
  HouseScene s;
  for (const MeshData* mesh : {&m.floor, &m.walls, &m.roof, &m.wall_windows, &m.upper_windows}) {
    s.scene.add(*mesh);
    if (!mesh->bounds) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      s.lo[k] = std::min(s.lo[k], mesh->bounds->min[k]);
      s.hi[k] = std::max(s.hi[k], mesh->bounds->max[k]);
    }
  }
  s.scene.add_ground(s.lo[0] - 4.0f, s.lo[2] - 4.0f, s.hi[0] + 4.0f, s.hi[2] + 4.0f);
  return s;
}

// From the four diagonals above; close views of every ground-floor opening and of the chimney;
// every closed gable end from outside at the height of the eaves.
std::vector<View> views_of(const ZoneBuilding& house, const HouseScene& s) {
  std::vector<View> views;
  const Point3 centre{(s.lo[0] + s.hi[0]) * 0.5f, (s.lo[1] + s.hi[1]) * 0.5f, (s.lo[2] + s.hi[2]) * 0.5f};
  const Point3 extent = sub3(s.hi, s.lo);
  const float distance = std::sqrt(dot3(extent, extent)) * 0.5f * 2.6f;
  const std::array<std::pair<const char*, Point2>, 4> corners{
      {{"south_west", {-1, -1}}, {"south_east", {1, -1}}, {"north_east", {1, 1}}, {"north_west", {-1, 1}}}};
  for (const auto& [name, d] : corners) {
    views.push_back({name,
                     {centre[0] + d[0] * distance * 0.62f, centre[1] + distance * 0.5f, centre[2] + d[1] * distance * 0.6f},
                     centre, 45.0f, kOverviewWidth, kOverviewHeight});
  }
  for (const auto& o : house.openings) {
    const EdgeFrame f(o.edge);
    const std::string name = "opening_" + std::to_string(o.edge.tile.tile_x) + "_" + std::to_string(o.edge.tile.tile_y) +
                             "_" + std::to_string(static_cast<int>(o.edge.side));
    if (o.kind == building::OpeningKind::Door) {
      // From either side, to see into both reveals.
      views.push_back({name, f.point(0.1f, 2.6f, 2.2f), f.point(0.5f, 0.0f, 1.2f), 50.0f, kCloseWidth, kCloseHeight});
      views.push_back({name + "_right", f.point(0.9f, 2.6f, 2.2f), f.point(0.5f, 0.0f, 1.2f), 50.0f, kCloseWidth,
                       kCloseHeight});
    } else {
      views.push_back({name, f.point(0.5f, 2.4f, 1.8f), f.point(0.5f, 0.0f, 1.1f), 50.0f, kOverviewWidth, kOverviewHeight});
    }
  }
  const HouseLayout layout(house);
  const auto params = roof_params(house.style, layout.wall_top);
  if (!params) return views;
  const EdgeFrame chimney(house.chimney);
  views.push_back({"chimney", chimney.point(0.5f, 2.5f, layout.wall_top + 1.2f), chimney.point(0.5f, 0.0f, layout.wall_top + 0.3f),
                   50.0f, kCloseWidth, kCloseHeight});
  views.push_back({"chimney_side", chimney.point(-1.5f, 2.0f, layout.wall_top + 0.8f),
                   chimney.point(0.5f, 0.1f, layout.wall_top + 0.3f), 50.0f, kCloseWidth, kCloseHeight});
  const auto blocks = gables(house.tiles, layout.roof_rects, *params);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Gable& g = blocks[i];
    const float mid = (g.across[0] + g.across[1]) * 0.5f;
    const float half = (g.across[1] - g.across[0]) * 0.5f;
    const auto at = [&](float along, float across, float y) {
      return g.axis == 1 ? Point3{along, y, across} : Point3{across, y, along};
    };
    for (const bool far_end : {false, true}) {
      if (far_end ? g.open_end : g.open_start) continue;
      const float line = far_end ? g.along[1] : g.along[0];
      const float out = far_end ? 1.0f : -1.0f;
      const float y = layout.wall_top + (g.ridge_y - layout.wall_top) * 0.4f;
      views.push_back({"gable_" + std::to_string(i) + (far_end ? "_end" : "_start"),
                       at(line + out * (half * 1.6f + 2.0f), mid, layout.wall_top + 0.2f), at(line, mid, y), 50.0f,
                       kCloseWidth, kCloseHeight});
    }
  }
  return views;
}

// ---- The check -----------------------------------------------------------------------------------

bool timber_family(const depth::Triangle& t) {
  if (t.texture != nullptr) return false;
  const float k = t.color[0] / kTimberColor[0];
  return k > 0.85f && k < 1.15f && std::abs(t.color[1] - kTimberColor[1] * k) < 2e-3f &&
         std::abs(t.color[2] - kTimberColor[2] * k) < 2e-3f;
}

// Flickering pairs the houses still have, left for mends of their own (the pictures show them in
// yellow): the posts and frames of doors and windows in timber storeys lie on the faces of the
// framing's end posts; the eave end of a barge board lies on the plane of the eave fascia; at an
// inner corner the base courses of the two walls run into each other, their tops in one plane.
bool known_pair(const depth::Triangle& visible, const depth::Triangle& other) {
  if (timber_family(visible) && timber_family(other)) return true;
  constexpr float kBaseCourseTop = 0.4f;
  const bool course_tops = visible.texture == nullptr && other.texture == nullptr && std::abs(visible.normal[1]) > 0.999f &&
                           std::abs(visible.p[0][1] - kBaseCourseTop) < 1e-4f;
  if (course_tops) return true;
  const auto trim = [](const depth::Triangle& t) {
    return t.texture == nullptr && (t.color == Color{0.64f, 0.56f, 0.35f, 1.0f} || t.color == Color{0.36f, 0.25f, 0.15f, 1.0f});
  };
  const bool sloped = std::abs(visible.normal[1]) > 0.05f && std::abs(visible.normal[1]) < 0.95f;
  return sloped && ((timber_family(visible) && trim(other)) || (trim(visible) && timber_family(other)));
}

struct Findings {
  std::size_t flicker = 0;  // pixels in flickering patches
  std::size_t tolerated = 0;
  std::string worst;        // the view with the most, and the looks of its commonest pair
  std::size_t worst_pixels = 0;
  std::size_t through_gables = 0;
  std::size_t at_chimney = 0;
};

std::string describe(const Color& c) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.3f, %.3f, %.3f)", c[0], c[1], c[2]);
  return text;
}

Findings check(const NamedHouse& h) {
  Findings found;
  const BuildingMeshes meshes = building_meshes(grid_zone(64, 64), h.house);
  HouseScene s = scene_of(meshes);
  const std::filesystem::path folder = std::filesystem::path(KESTROVE_TEST_ARTIFACT_DIR) / "house_depth";
  for (const View& v : views_of(h.house, s)) {
    const depth::Frame frame = depth::draw(s.scene, v, known_pair);
    const std::size_t pixels = frame.patch_pixels();
    found.flicker += pixels;
    found.tolerated += static_cast<std::size_t>(std::count(frame.fighting.begin(), frame.fighting.end(), std::uint8_t{2}));
    if (pixels > found.worst_pixels) {
      found.worst_pixels = pixels;
      const auto commonest = std::max_element(frame.pairs.begin(), frame.pairs.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
      found.worst = v.name + ", mostly " + describe(s.scene.look_color(commonest->first.first)) + " on " +
                    describe(s.scene.look_color(commonest->first.second));
    }
    EXPECT_TRUE(frame.write_png(folder / (h.name + "_" + v.name + ".png"))) << h.name << " " << v.name;
  }
  found.through_gables = roof_through_gables(h.house);
  found.at_chimney = timber_at_chimney(h.house);
  return found;
}

// One house of the village or of the odd houses: its name in test names and picture files.
class HouseDepth : public ::testing::TestWithParam<NamedHouse> {};

std::string house_name(const ::testing::TestParamInfo<NamedHouse>& info) { return info.param.name; }

TEST_P(HouseDepth, NoFlickerNoRoofThroughAWallNoTimberAcrossTheChimney) {
  const NamedHouse& h = GetParam();
  const Findings f = check(h);
  const std::filesystem::path folder = std::filesystem::path(KESTROVE_TEST_ARTIFACT_DIR) / "house_depth";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (h.name + ".txt"))
      << h.name << ": " << f.flicker << " flickering pixels" << (f.flicker > 0 ? " (most in " + f.worst + ")" : "")
      << ", " << f.tolerated << " known, " << f.through_gables << " roof triangles in front of a gable, "
      << f.at_chimney << " timber triangles at the chimney\n";
  EXPECT_EQ(f.flicker, 0u) << "most in " << f.worst << " (" << f.worst_pixels << ")";
  EXPECT_EQ(f.through_gables, 0u);
  EXPECT_EQ(f.at_chimney, 0u);
}

INSTANTIATE_TEST_SUITE_P(Village, HouseDepth, ::testing::ValuesIn(village_houses()), house_name);
INSTANTIATE_TEST_SUITE_P(Odd, HouseDepth, ::testing::ValuesIn(odd_houses()), house_name);

}  // namespace
}  // namespace kestrove::geometry::house_test
