// The minimap against the world view it sits over, without a GPU: the renderer's own camera,
// player and snapshot state feed the map as a frame's HUD does, and where the map puts a tile is
// compared with where the orbit camera's view-projection puts that tile on screen.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "client/hud/minimap.hpp"
#include "client/renderer/interface_state.hpp"
#include "client/renderer/renderer_state.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

using namespace std::chrono_literals;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::uint32_t kScreenWidth = 1280;
constexpr std::uint32_t kScreenHeight = 720;
// The player's tile, in the middle of a 40 x 40 meadow.
constexpr std::int32_t kHomeTile = 20;
// Below this many pixels or layout units an offset counts as none: the tile lies straight
// above, below or beside the player.
constexpr float kScreenTolerance = 0.01f;
constexpr float kMapTolerance = 0.001f;

// Tiles around the player, in tiles east and north. Each one carries an NPC and is painted, with
// the eight tiles round it, in a ground colour of its own, so that the map's ground under its
// marker can be told from its neighbours' even when the map is turned.
struct MapNeighbour {
  const char* name;
  std::int32_t east;
  std::int32_t north;
};
constexpr MapNeighbour kMapNeighbours[] = {{"east", 3, 0},        {"west", -3, 0},      {"north", 0, 3},
                                           {"south", 0, -3},      {"north-east", 3, 3}, {"south-west", -3, -3},
                                           {"north-west", -3, 3}, {"south-east", 3, -3}};
constexpr std::size_t kEast = 0, kWest = 1, kNorth = 2, kSouth = 3;

// The camera's yaw: the four axes, the four diagonals and one in between.
constexpr float kCameraYaws[] = {0.0f,            kPi / 4,         kPi / 2, 3 * kPi / 4, kPi, 5 * kPi / 4,
                                 3 * kPi / 2, 7 * kPi / 4, 0.4f};
// Straight above, the default 15 degrees from above, and low over the ground.
constexpr float kCameraPitches[] = {0.0f, 0.2617994f, 1.2f};

using Offset = std::array<float, 2>;  // right and down, on screen or on the map

int side_of(float v, float tolerance) { return std::fabs(v) <= tolerance ? 0 : (v > 0 ? 1 : -1); }
float cross_of(Offset a, Offset b) { return a[0] * b[1] - a[1] * b[0]; }
// The screen angle of an offset, clockwise from up, in [-pi, pi).
float clockwise_from_up(Offset o) { return std::atan2(o[0], -o[1]); }
float angle_between(float a, float b) {
  const float d = std::remainder(a - b, 2 * kPi);
  return std::fabs(d);
}

class MapClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return t; }
  std::chrono::nanoseconds t{100s};
};

// The map of one frame: its centre, each neighbour's marker offset and ground colour there, the
// view cone, the player's arrow and the compass letters.
struct ComposedMap {
  std::array<float, 2> centre{};
  std::vector<Offset> neighbours;  // in kMapNeighbours order
  std::vector<std::optional<std::array<float, 4>>> ground_under;  // the cell colour at each marker
  float cone = 0.0f;
  float arrow = 0.0f;
  std::vector<std::pair<std::string, Offset>> letters;

  Offset letter(const std::string& name) const {
    for (const auto& [text, at] : letters) {
      if (text == name) return at;
    }
    ADD_FAILURE() << "no letter " << name;
    return {};
  }
};

class MinimapAgainstWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.clock = &clock_;
    r_.frame_time = clock_.t;
    r_.ui.screen = hud::UiScreen::InWorld;
    r_.swapchain.extent = {kScreenWidth, kScreenHeight};
    zone::ZoneDefinition z = test::sample_zone(40, 40);  // tile size 2, grass
    std::vector<protocol::EntitySnapshot> npcs;
    for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
      const MapNeighbour& n = kMapNeighbours[i];
      const std::string type = n.name;
      colours_.push_back({0.1f * static_cast<float>(i + 1), 0.05f, 0.9f - 0.1f * static_cast<float>(i), 1.0f});
      z.tile_types[type] = zone::ZoneTileType{{colours_.back()[0], colours_.back()[1], colours_.back()[2], 1.0f}, true};
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) z.tiles[kHomeTile + n.north + dy][kHomeTile + n.east + dx] = type;
      }
      protocol::EntitySnapshot npc;
      npc.entity_id.bytes[15] = static_cast<std::uint8_t>(i + 1);
      npc.kind = protocol::WorldEntityKind::Npc;
      npc.display_name = n.name;
      npc.tile_x = kHomeTile + n.east;
      npc.tile_y = kHomeTile + n.north;
      npcs.push_back(npc);
    }
    r_.world.zone = std::move(z);
    r_.world.player_tile = zone::TilePosition{kHomeTile, kHomeTile};
    r_.world.entities = std::move(npcs);
    r_.world.local_player_id = Uuid{};
  }

  void look(float yaw, float pitch) {
    r_.world.camera.yaw = yaw;
    r_.world.camera.pitch = pitch;
  }

  math::Vec3 tile_centre(std::int32_t east, std::int32_t north) const {
    return r_.world.zone->tile_center(zone::TilePosition{static_cast<std::uint32_t>(kHomeTile + east),
                                                         static_cast<std::uint32_t>(kHomeTile + north)});
  }

  // Where a world point lands on screen, in pixels right of and below the player as drawn.
  Offset on_screen(const math::Vec3& p) const {
    const auto camera = world_camera_frame(r_);
    EXPECT_TRUE(camera);
    if (!camera) return {};
    const auto at = math::transform_point(camera->view_projection, p);
    const auto player = math::transform_point(camera->view_projection, camera->target);
    EXPECT_TRUE(at && player);
    if (!at || !player) return {};
    return {((*at)[0] - (*player)[0]) * kScreenWidth / 2, ((*at)[1] - (*player)[1]) * kScreenHeight / 2};
  }
  Offset neighbour_on_screen(const MapNeighbour& n) const { return on_screen(tile_centre(n.east, n.north)); }

  // The map as the frame's HUD composes it from the renderer's state.
  ComposedMap compose(bool rotate_with_camera) {
    InterfaceHooks hooks(r_);
    const hud::MinimapSource source = hooks.minimap_source();
    hud::MinimapInputs inputs;
    EXPECT_TRUE(hud::minimap::inputs_into(inputs, source, kScreenWidth, kScreenHeight, rotate_with_camera));
    const hud::MinimapView view{&inputs, source.zone, source.blocked_tiles};
    hud::HudLayout layout(kScreenWidth, kScreenHeight);
    hud::minimap::compose(layout, {14, 14, kScreenWidth - 28.0f, kScreenHeight - 28.0f}, 0.8f, &view);

    ComposedMap map;
    std::vector<hud::MapCell> cells;
    std::vector<Offset> markers;
    for (const hud::HudElement& e : layout.elements()) {
      if (const auto* c = std::get_if<hud::HudElement::MapCells>(&e)) {
        map.centre = {c->rect.x + c->rect.width / 2, c->rect.y + c->rect.height / 2};
        cells = c->cells;
      } else if (const auto* m = std::get_if<hud::HudElement::MapMarkers>(&e)) {
        if (m->marker == static_cast<std::uint8_t>(hud::MinimapMarkerKind::LocalPlayer)) {
          map.arrow = m->rotation;
        } else {
          markers.push_back({m->position[0] - map.centre[0], m->position[1] - map.centre[1]});
        }
      } else if (const auto* v = std::get_if<hud::HudElement::ViewCone>(&e)) {
        map.cone = v->direction;
      } else if (const auto* t = std::get_if<hud::HudElement::Text>(&e)) {
        map.letters.push_back({std::string(t->text.view()), {t->rect.x + t->rect.width / 2 - map.centre[0],
                                                      t->rect.y + t->rect.height / 2 - map.centre[1]}});
      }
    }
    EXPECT_EQ(markers.size(), std::size(kMapNeighbours));
    map.neighbours = markers;
    for (const Offset& o : markers) {
      const float x = map.centre[0] + o[0], y = map.centre[1] + o[1];
      std::optional<std::array<float, 4>> under;
      for (const hud::MapCell& c : cells) {
        if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) under = c.color;
      }
      map.ground_under.push_back(under);
    }
    return map;
  }

  // A neighbour whose tile the camera looks straight at: straight above the player on screen.
  std::optional<std::size_t> neighbour_ahead() const {
    for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
      const Offset s = neighbour_on_screen(kMapNeighbours[i]);
      if (side_of(s[0], kScreenTolerance) == 0 && s[1] < 0) return i;
    }
    return std::nullopt;
  }

  std::string where() const {
    return "yaw " + std::to_string(r_.world.camera.yaw) + ", pitch " + std::to_string(r_.world.camera.pitch);
  }

  MapClock clock_;
  RendererState r_;
  std::vector<std::array<float, 4>> colours_;  // each neighbour's ground
};

// Each neighbour's ground lies under its marker: the cells and the markers show the same map.
void expect_ground_under_markers(const ComposedMap& map, const std::vector<std::array<float, 4>>& colours,
                                 const std::string& where) {
  for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
    ASSERT_TRUE(map.ground_under[i]) << kMapNeighbours[i].name << ", " << where;
    EXPECT_EQ(*map.ground_under[i], colours[i]) << kMapNeighbours[i].name << ", " << where;
  }
}

TEST_F(MinimapAgainstWorld, TheTurningMapShowsEachTileOnTheSideOfTheArrowTheWorldShowsIt) {
  for (const float pitch : kCameraPitches) {
    for (const float yaw : kCameraYaws) {
      look(yaw, pitch);
      const ComposedMap map = compose(true);
      for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
        const Offset screen = neighbour_on_screen(kMapNeighbours[i]);
        const Offset on_map = map.neighbours[i];
        const std::string what = std::string(kMapNeighbours[i].name) + ", " + where();
        EXPECT_EQ(side_of(on_map[0], kMapTolerance), side_of(screen[0], kScreenTolerance)) << "left/right: " << what;
        EXPECT_EQ(side_of(on_map[1], kMapTolerance), side_of(screen[1], kScreenTolerance)) << "up/down: " << what;
        // Seen from straight above the world view is the map itself, only larger.
        if (pitch == 0.0f) {
          EXPECT_LT(angle_between(clockwise_from_up(on_map), clockwise_from_up(screen)), 1e-4f) << what;
        }
      }
      expect_ground_under_markers(map, colours_, where());
      // The camera looks up the map.
      EXPECT_LT(angle_between(map.cone, 0.0f), 1e-6f) << where();
    }
  }
}

TEST_F(MinimapAgainstWorld, TheNorthUpMapIsTheWorldTurnedNeverMirrored) {
  for (const float pitch : kCameraPitches) {
    for (const float yaw : kCameraYaws) {
      look(yaw, pitch);
      const ComposedMap map = compose(false);
      // East then north turn the same way on the map as on screen.
      const float world_turn =
          cross_of(neighbour_on_screen(kMapNeighbours[kEast]), neighbour_on_screen(kMapNeighbours[kNorth]));
      const float map_turn = cross_of(map.neighbours[kEast], map.neighbours[kNorth]);
      EXPECT_EQ(side_of(map_turn, kMapTolerance), side_of(world_turn, kScreenTolerance)) << where();
      // From straight above, the map is the world view turned by the camera's heading.
      if (pitch == 0.0f) {
        const float heading = r_.world.camera.ground_heading();
        for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
          const float screen = clockwise_from_up(neighbour_on_screen(kMapNeighbours[i]));
          EXPECT_LT(angle_between(clockwise_from_up(map.neighbours[i]), screen - heading), 1e-4f)
              << kMapNeighbours[i].name << ", " << where();
        }
      }
      expect_ground_under_markers(map, colours_, where());
    }
  }
  // With the camera looking north, the map's up, each tile is on the same side of the arrow as
  // on screen.
  look(kPi, 0.2617994f);
  ASSERT_LT(angle_between(r_.world.camera.ground_heading(), 0.0f), 1e-6f);
  const ComposedMap map = compose(false);
  for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
    const Offset screen = neighbour_on_screen(kMapNeighbours[i]);
    const char* name = kMapNeighbours[i].name;
    EXPECT_EQ(side_of(map.neighbours[i][0], kMapTolerance), side_of(screen[0], kScreenTolerance)) << name;
    EXPECT_EQ(side_of(map.neighbours[i][1], kMapTolerance), side_of(screen[1], kScreenTolerance)) << name;
  }
}

TEST_F(MinimapAgainstWorld, TheViewConePointsWhereTheCameraLooks) {
  for (const bool rotate : {true, false}) {
    for (const float yaw : kCameraYaws) {
      look(yaw, 0.2617994f);
      const ComposedMap map = compose(rotate);
      const std::string what = where() + (rotate ? ", turning map" : ", north-up map");
      // Every tile lies on the same side of the cone on the map as of the view on screen.
      for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
        const float from_cone = std::sin(clockwise_from_up(map.neighbours[i]) - map.cone);
        EXPECT_EQ(side_of(from_cone, 1e-4f), side_of(neighbour_on_screen(kMapNeighbours[i])[0], kScreenTolerance))
            << kMapNeighbours[i].name << ", " << what;
      }
      // Along an axis or a diagonal, the cone runs through the tile straight ahead.
      const std::optional<std::size_t> ahead = neighbour_ahead();
      if (!ahead) {
        EXPECT_EQ(yaw, 0.4f) << "every axis and diagonal has a neighbour straight ahead";
        continue;
      }
      EXPECT_LT(angle_between(map.cone, clockwise_from_up(map.neighbours[*ahead])), 1e-4f)
          << kMapNeighbours[*ahead].name << " ahead, " << what;
    }
  }
}

TEST_F(MinimapAgainstWorld, TheArrowPointsTheWayThePlayerWalked) {
  // A step toward each neighbour: the tile walked to lies on the neighbour's side.
  for (const float yaw : {0.0f, kPi / 4, kPi, 3 * kPi / 2, 0.4f}) {
    for (std::size_t i = 0; i < std::size(kMapNeighbours); ++i) {
      const MapNeighbour& n = kMapNeighbours[i];
      look(yaw, 0.2617994f);
      r_.world.player_tile = zone::TilePosition{kHomeTile, kHomeTile};
      r_.world.player_motion.reset();
      ASSERT_TRUE(update_player_location(r_, kHomeTile + n.east / 3, kHomeTile + n.north / 3));
      r_.frame_time = clock_.t + 1s;  // the glide is over
      for (const bool rotate : {true, false}) {
        const ComposedMap map = compose(rotate);
        const std::string what =
            std::string("walked ") + n.name + ", " + where() + (rotate ? ", turning map" : ", north-up map");
        // The neighbour is still straight ahead of the walk, two tiles on.
        EXPECT_LT(angle_between(map.arrow, clockwise_from_up(map.neighbours[i])), 1e-4f) << what;
        if (rotate) {
          const Offset screen = on_screen(tile_centre(n.east, n.north));
          EXPECT_EQ(side_of(std::sin(map.arrow), kMapTolerance), side_of(screen[0], kScreenTolerance)) << what;
          EXPECT_EQ(side_of(-std::cos(map.arrow), kMapTolerance), side_of(screen[1], kScreenTolerance)) << what;
        }
      }
    }
  }
}

TEST_F(MinimapAgainstWorld, CompassLettersStandWhereTheirDirectionLies) {
  const std::pair<const char*, std::size_t> letters[] = {{"N", kNorth}, {"E", kEast}, {"S", kSouth}, {"W", kWest}};
  for (const bool rotate : {true, false}) {
    for (const float yaw : kCameraYaws) {
      look(yaw, 0.2617994f);
      const ComposedMap map = compose(rotate);
      for (const auto& [letter, neighbour] : letters) {
        const float along = clockwise_from_up(map.neighbours[neighbour]);
        EXPECT_LT(angle_between(clockwise_from_up(map.letter(letter)), along), 1e-4f)
            << letter << ", " << where() << (rotate ? ", turning map" : ", north-up map");
        if (rotate) {
          const Offset screen = neighbour_on_screen(kMapNeighbours[neighbour]);
          EXPECT_EQ(side_of(map.letter(letter)[0], kMapTolerance), side_of(screen[0], kScreenTolerance))
              << letter << ", " << where();
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrove::renderer
