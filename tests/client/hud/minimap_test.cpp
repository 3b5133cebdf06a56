#include "client/hud/minimap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using testing::elements_of;
constexpr float kPi = std::numbers::pi_v<float>;

zone::ZoneDefinition uniform_zone(std::uint32_t side, std::array<float, 4> color = {0.2f, 0.6f, 0.2f, 1.0f}) {
  zone::ZoneDefinition zone;
  zone.tile_types["grass"] = zone::ZoneTileType{.color = color};
  zone.tiles.assign(side, std::vector<std::string>(side, "grass"));
  return zone;
}

struct Map {
  zone::ZoneDefinition zone = uniform_zone(64);
  std::unordered_set<zone::TilePosition> blocked;
  MinimapInputs inputs = [] {
    MinimapInputs in;
    in.player_position = {32.5f, 32.5f};
    return in;
  }();
  HudLayout layout{1000, 1000};
  HudRect square;

  void compose(HudRect area = {0, 0, 1000, 1000}, float scale = 1.0f) {
    layout.reset(1000, 1000);
    const MinimapView view{&inputs, &zone, &blocked};
    square = minimap::compose(layout, area, scale, &view);
  }
  const HudElement::MapCells& cells() const { return *elements_of<HudElement::MapCells>(layout).at(0); }
  std::vector<const HudElement::MapMarkers*> markers() const { return elements_of<HudElement::MapMarkers>(layout); }
  // Centre of the map disc.
  std::array<float, 2> centre() const { return {square.x + square.width / 2, square.y + square.height / 2}; }
  float cell() const { return (square.width - 20.0f) / 32.0f; }
};

TEST(Minimap, SizeAndCorner) {
  Map m;
  m.compose();
  EXPECT_EQ(m.square, (HudRect{790, 0, 210, 210}));
  EXPECT_EQ(m.cells().rect, (HudRect{790 + 10, 10, 190, 190}));
  m.compose({10, 20, 150, 600});
  EXPECT_EQ(m.square, (HudRect{10, 20, 150, 150}));
  m.compose({10, 20, std::nanf(""), 600});  // an undefined comparison keeps the left operand
  EXPECT_FLOAT_EQ(m.square.width, 210.0f);
}

TEST(Minimap, UniformZoneGivesOneRunPerRow) {
  Map m;
  m.compose();
  const auto& cells = m.cells().cells;
  ASSERT_FALSE(cells.empty());
  std::set<float> rows;
  for (const MapCell& c : cells) {
    EXPECT_TRUE(rows.insert(c.y).second) << "two runs on the row at " << c.y;
    EXPECT_EQ(c.color, (std::array<float, 4>{0.2f, 0.6f, 0.2f, 1.0f}));
  }
  // The rows that meet the disc: the band must come within the radius of the centre.
  EXPECT_GE(cells.size(), 32u);
  EXPECT_LE(cells.size(), 35u);
  const float r = 95.0f;
  const auto [cx, cy] = m.centre();
  for (const MapCell& c : cells) {
    EXPECT_LE(c.x, cx - 0.0f);
    EXPECT_GE(c.x + c.width, cx);
    const float dy = std::max({0.0f, c.y - cy, cy - (c.y + c.height)});
    EXPECT_LT(dy, r);
  }
}

TEST(Minimap, BlockedAndMissingTiles) {
  Map m;
  m.blocked = {{32, 33}};
  m.zone.tiles[31][32] = "lava";  // no such tile type: not drawn
  m.compose();
  const float c = m.cell();
  const auto [cx, cy] = m.centre();
  auto cell_at = [&](float x, float y) -> const MapCell* {
    for (const MapCell& cell : m.cells().cells) {
      if (x >= cell.x && x < cell.x + cell.width && y >= cell.y && y < cell.y + cell.height) return &cell;
    }
    return nullptr;
  };
  // The player's tile is centred on (cx, cy): the tile north of it lies one cell up.
  const MapCell* blocked = cell_at(cx, cy - c);
  ASSERT_NE(blocked, nullptr);
  EXPECT_NEAR(blocked->color[0], 0.11f, 1e-6);
  EXPECT_NEAR(blocked->color[1], 0.33f, 1e-6);
  EXPECT_NEAR(blocked->color[2], 0.11f, 1e-6);
  EXPECT_EQ(blocked->width, c);  // a different colour ends the run on either side
  EXPECT_EQ(cell_at(cx, cy + c), nullptr);  // the tile south of the player
  ASSERT_NE(cell_at(cx, cy), nullptr);
}

TEST(Minimap, AssetMarkersByFolder) {
  Map m;
  const char* paths[] = {"models/grass/trees/tuft.glb", "models/trees/oak.glb", "models/rocks/stone.glb",
                         "models/bushes/berry.glb",     "models/props/cart.glb", "models/trees/rocks/odd.glb"};
  for (const char* p : paths) m.zone.assets.push_back(testing::placement(p, 33, 32));
  m.compose();
  const auto markers = m.markers();
  // Five asset markers, then the local player's arrow.
  ASSERT_EQ(markers.size(), 6u);
  const std::pair<MinimapMarkerKind, float> expected[] = {{MinimapMarkerKind::Tree, 6}, {MinimapMarkerKind::Rock, 5},
                                                          {MinimapMarkerKind::Bush, 4}, {MinimapMarkerKind::Prop, 6},
                                                          {MinimapMarkerKind::Tree, 6}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(markers[i]->marker, static_cast<std::uint8_t>(expected[i].first)) << i;
    EXPECT_EQ(markers[i]->size, expected[i].second) << i;
  }
  EXPECT_EQ(markers[5]->marker, static_cast<std::uint8_t>(MinimapMarkerKind::LocalPlayer));
  EXPECT_EQ(markers[5]->position, m.centre());
  EXPECT_EQ(markers[5]->size, 18.0f);
}

// The map is the world seen from above, where a camera looking north has east on its left:
// north up, east is drawn to the left.
TEST(Minimap, EntityMarkersAtTheirPlaceAndBeyondTheRingLeftOut) {
  struct Case {
    float east;
    float north;
    float rotation;
    bool drawn;
    std::array<float, 2> offset;  // from the centre, in cells, right and down
  };
  const Case cases[] = {
      {16, 0, 0, false, {}},           {10, 0, 0, true, {-10, 0}},          {-10, 0, 0, true, {10, 0}},
      {0, 10, 0, true, {0, -10}},      {10, 0, kPi / 2, true, {0, -10}},    {0, 10, kPi / 2, true, {10, 0}},
      {0, -10, kPi, true, {0, -10}},   {10, 0, kPi, true, {10, 0}},
  };
  for (const Case& c : cases) {
    Map m;
    m.inputs.rotation = c.rotation;
    m.inputs.markers = {{.position = {32.5f + c.east, 32.5f + c.north}, .kind = MinimapMarkerKind::Npc}};
    m.compose();
    const auto markers = m.markers();
    const std::string where = std::to_string(c.east) + " east, " + std::to_string(c.north) + " north, rotation " +
                              std::to_string(c.rotation);
    ASSERT_EQ(markers.size(), c.drawn ? 2u : 1u) << where;
    if (!c.drawn) continue;
    EXPECT_EQ(markers[0]->marker, static_cast<std::uint8_t>(MinimapMarkerKind::Npc));
    EXPECT_EQ(markers[0]->size, 10.0f);
    const auto [cx, cy] = m.centre();
    EXPECT_NEAR(markers[0]->position[0], cx + c.offset[0] * m.cell(), 1e-3) << where;
    EXPECT_NEAR(markers[0]->position[1], cy + c.offset[1] * m.cell(), 1e-3) << where;
  }
}

// Without rotation the cells line up with the tiles: the tile east of the player is the cell
// between (px - 34) and (px - 33) cells right of the centre, wherever in its tile the player is.
TEST(Minimap, CellsLineUpWithTheTilesTheyShow) {
  for (const float px : {32.5f, 32.0f, 32.25f, 32.75f}) {
    Map m;
    m.inputs.player_position = {px, 32.5f};
    m.zone.tiles[32][33] = "water";
    m.zone.tile_types["water"] = {.color = {0, 0, 1, 1}};
    m.compose();
    const auto [cx, cy] = m.centre();
    std::vector<MapCell> water;
    for (const MapCell& c : m.cells().cells) {
      if (c.color[2] == 1.0f) water.push_back(c);
    }
    ASSERT_EQ(water.size(), 1u) << px;
    EXPECT_NEAR(water[0].x, cx + (px - 34.0f) * m.cell(), 1e-3) << px;
    EXPECT_NEAR(water[0].width, m.cell(), 1e-4) << px;
    EXPECT_NEAR(water[0].y, cy - 0.5f * m.cell(), 1e-3) << px;
  }
}

TEST(Minimap, RotationTurnsTheConeTheArrowAndTheLetters) {
  Map m;
  m.inputs.view_direction = kPi / 2;  // looking east
  m.inputs.rotation = kPi / 2;  // the map turns with the camera
  m.inputs.player_facing = kPi;
  m.compose();
  const auto cones = elements_of<HudElement::ViewCone>(m.layout);
  ASSERT_EQ(cones.size(), 1u);
  EXPECT_FLOAT_EQ(cones[0]->direction, 0.0f);  // points up
  EXPECT_FLOAT_EQ(cones[0]->radius, 2.0f * 95.0f / 3.0f);
  // Facing south, a quarter turn on from east: with east up, the arrow points left.
  EXPECT_FLOAT_EQ(m.markers().back()->rotation, -kPi / 2);
  // "E" sits at the top and "N" at the right, where the camera looking east shows north.
  auto letter = [&](const char* text) {
    return testing::find_element<HudElement::Text>(m.layout, [&](const auto& t) { return t.text == text; });
  };
  const auto [cx, cy] = m.centre();
  EXPECT_NEAR(letter("E")->rect.x + 9, cx, 1e-3);
  EXPECT_NEAR(letter("E")->rect.y + 9, cy - (105 - 5), 1e-3);
  EXPECT_EQ(letter("E")->style, TextStyle::Heading);
  EXPECT_NEAR(letter("N")->rect.x + 9, cx + (105 - 5), 1e-3);
  EXPECT_NEAR(letter("N")->rect.y + 9, cy, 1e-3);
  // Samples of the turned map: the east neighbour is drawn above the player's cell, the north
  // neighbour right of it.
  m.zone.tiles[32][33] = "water";
  m.zone.tiles[33][32] = "sand";
  m.zone.tile_types["water"] = {.color = {0, 0, 1, 1}};
  m.zone.tile_types["sand"] = {.color = {1, 1, 0, 1}};
  m.compose();
  int found = 0;
  for (const MapCell& c : m.cells().cells) {
    if (c.color == std::array<float, 4>{0, 0, 1, 1}) {
      EXPECT_NEAR(c.x, cx - 0.5f * m.cell(), 1e-3);
      EXPECT_NEAR(c.y, cy - 1.5f * m.cell(), 1e-3);
      ++found;
    } else if (c.color == std::array<float, 4>{1, 1, 0, 1}) {
      EXPECT_NEAR(c.x, cx + 0.5f * m.cell(), 1e-3);
      EXPECT_NEAR(c.y, cy - 0.5f * m.cell(), 1e-3);
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
}

TEST(Minimap, WithoutAViewOnlyTheEmptyMapIsDrawn) {
  HudLayout layout(1000, 1000);
  minimap::compose(layout, {0, 0, 1000, 1000}, 1.0f, nullptr);
  ASSERT_EQ(layout.elements().size(), 6u);  // cells, ring, four letters
  EXPECT_TRUE(std::get<HudElement::MapCells>(layout.elements()[0]).cells.empty());
  EXPECT_EQ(std::get<HudElement::MapRing>(layout.elements()[1]).rect, (HudRect{790, 0, 210, 210}));
  // North up, east on the left, as the world shows them to a camera looking north.
  const std::pair<const char*, std::array<float, 2>> letters[] = {
      {"N", {895, 5}}, {"E", {795, 105}}, {"S", {895, 205}}, {"W", {995, 105}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& text = std::get<HudElement::Text>(layout.elements()[2 + i]);
    EXPECT_EQ(text.text, letters[i].first);
    EXPECT_NEAR(text.rect.x + 9, letters[i].second[0], 1e-3) << letters[i].first;
    EXPECT_NEAR(text.rect.y + 9, letters[i].second[1], 1e-3) << letters[i].first;
  }
}

TEST(MinimapInputs, FromTheWorldShown) {
  zone::ZoneDefinition zone = uniform_zone(20);
  zone.tile_size = 2.0f;
  std::vector<protocol::EntitySnapshot> entities = {
      testing::entity_snapshot(1, protocol::WorldEntityKind::Player, "Me", 3, 4),
      testing::entity_snapshot(2, protocol::WorldEntityKind::GroundDrop, "Coins", -2, 7),
      testing::entity_snapshot(3, protocol::WorldEntityKind::Npc, "Fisher", 5, 5)};
  MinimapSource source{.zone = &zone,
                       .player_render_position = std::array<float, 3>{-13.0f, 0.0f, 3.0f},
                       .entities = entities,
                       .local_player_id = entities[0].entity_id,
                       .camera_yaw = -kPi / 2,
                       .player_facing = 1.0f,
                       .zone_version = 7};
  MinimapInputs in;
  ASSERT_TRUE(minimap::inputs_into(in, source, 1600, 900, true));
  // Origin (-20, -20), tiles 2 wide.
  EXPECT_EQ(in.player_position, (std::array<float, 2>{3.5f, 11.5f}));
  ASSERT_EQ(in.markers.size(), 2u);  // the player's own entity has none
  EXPECT_EQ(in.markers[0], (MinimapMarker{{-1.5f, 7.5f}, MinimapMarkerKind::Object}));
  EXPECT_EQ(in.markers[1], (MinimapMarker{{5.5f, 5.5f}, MinimapMarkerKind::Npc}));
  EXPECT_NEAR(in.view_direction, kPi / 2, 1e-6);
  EXPECT_EQ(in.rotation, in.view_direction);
  EXPECT_NEAR(in.view_half_angle, std::atan(1600.0f / 900.0f * 0.46630767f), 1e-6);
  EXPECT_EQ(in.zone_version, 7u);
  EXPECT_EQ(in.player_facing, 1.0f);

  ASSERT_TRUE(minimap::inputs_into(in, source, 1600, 900, false));
  EXPECT_EQ(in.rotation, 0.0f);
  source.local_player_id.reset();
  ASSERT_TRUE(minimap::inputs_into(in, source, 1600, 900, false));
  EXPECT_EQ(in.markers.size(), 3u);
  source.player_render_position.reset();
  EXPECT_FALSE(minimap::inputs_into(in, source, 1600, 900, false));
  source.zone = nullptr;
  EXPECT_FALSE(minimap::inputs_into(in, source, 1600, 900, false));
}

}  // namespace
}  // namespace kestrove::hud
