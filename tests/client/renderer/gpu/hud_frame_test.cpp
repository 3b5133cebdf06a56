// The in-world HUD drawn over the world by the interface pass (lavapipe under Xvfb, validation
// on): a 1280 x 720 frame of the glade with the HUD against the same frame without it, the
// minimap after a walk against the world it shows, and pictures of both for a person to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/glade_zone.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

TEST_F(WorldFrame, InWorldHudAt1280x720) {
  ASSERT_NO_FATAL_FAILURE(glade_at_spawn(1280, 720));
  renderer_->set_world_time_seconds(400.0);
  renderer_->set_player_profile("Ada of the Marsh");
  renderer_->set_player_vitals(72, 100, 18, 40);

  state().draw_in_world_hud = false;
  const CapturedFrame world = draw_world();
  state().draw_in_world_hud = true;
  renderer_->push_chat(hud::ChatLine::system("Connected to the server."));
  renderer_->push_chat(hud::ChatLine::zone("Bo", "anyone by the old well?", false));
  const CapturedFrame with_hud = draw_world();
  ASSERT_EQ(with_hud.width, 1280u);
  ASSERT_EQ(with_hud.height, 720u);

  // The minimap's disc lies over the world at its centre (where the player's arrow points).
  const auto layout = renderer_->cached_hud_layout(1280, 720);
  const auto& cells = std::get<hud::HudElement::MapCells>(layout->widget(0)[0]);
  ASSERT_FALSE(cells.cells.empty());  // the zone's ground around the player
  const auto cx = static_cast<std::uint32_t>(cells.rect.x + cells.rect.width / 2);
  const auto cy = static_cast<std::uint32_t>(cells.rect.y + cells.rect.height / 2);
  EXPECT_GT(difference(pixel(world, cx, cy), pixel(with_hud, cx, cy)), 30);
  // The dock's opaque dark wood covers the bottom right; the chat panel, 20 % transparent by
  // default, lets the bright sky through.
  const auto& dock = std::get<hud::HudElement::Panel>(layout->widget(3)[0]);
  const auto dock_x = static_cast<std::uint32_t>(dock.rect.x + dock.rect.width / 2);
  const auto dock_y = static_cast<std::uint32_t>(dock.rect.bottom() - 60);
  EXPECT_LT(pixel(with_hud, dock_x, dock_y).sum(), 90);
  EXPECT_GT(pixel(world, dock_x, dock_y).sum(), 200);
  const auto& chat = std::get<hud::HudElement::Panel>(layout->widget(2)[0]);
  const auto chat_x = static_cast<std::uint32_t>(chat.rect.x + 40);
  const auto chat_y = static_cast<std::uint32_t>(chat.rect.y + 40);
  EXPECT_LT(pixel(with_hud, chat_x, chat_y).sum(), pixel(world, chat_x, chat_y).sum() * 3 / 4);
  EXPECT_GT(pixel(with_hud, chat_x, chat_y).sum(), pixel(with_hud, dock_x, dock_y).sum());  // lighter than the opaque dock
  // Between the windows, the world shows as it was drawn without the HUD.
  EXPECT_LT(difference(pixel(world, 640, 120), pixel(with_hud, 640, 120)), 12);

  EXPECT_FALSE(save_frame_png(with_hud, "mistwood_glade_hud_1280x720.png").empty());
}

// The clockwise angle from screen up of an offset right and down.
float clockwise_from_screen_up(float right, float down) { return std::atan2(right, -down); }

TEST_F(WorldFrame, MinimapAfterAWalkShowsTheWorldWithoutAMirror) {
  using namespace std::chrono_literals;
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  auto sample = test::glade_zone_loaded();
  ASSERT_TRUE(sample) << sample.error().chain();
  install(std::move(*sample), 1, 1);
  renderer_->set_world_time_seconds(kNoon);
  const protocol::EntitySnapshot me = snapshot_entity(1, protocol::WorldEntityKind::Player, "You", 1, 1);
  const protocol::EntitySnapshot elder = snapshot_entity(2, protocol::WorldEntityKind::Npc, "Village elder", 3, 6);
  ASSERT_TRUE(renderer_->update_world_entities({me, elder}, me.entity_id));
  // East along the path, then north up it to (5, 4): the elder stands two tiles west and two
  // north, the pond beyond the path to the north-east.
  const std::pair<std::uint32_t, std::uint32_t> walk[] = {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
  for (const auto& [x, y] : walk) {
    ASSERT_TRUE(renderer_->update_player_location(x, y));
    clock_.t += 300ms;
    state().frame_time = clock_.t;
  }
  // The camera turned to look north-east, over the pond.
  state().world.camera.yaw = 5.0f * std::numbers::pi_v<float> / 4.0f;
  ASSERT_NEAR(state().world.camera.ground_heading(), std::numbers::pi_v<float> / 4.0f, 1e-6f);
  state().draw_in_world_hud = true;

  const math::Vec3 player = renderer_->player_render_position().value();
  const auto player_at = project(player);
  const auto elder_at = project(state().world.zone->tile_center({3, 6}));
  ASSERT_TRUE(player_at && elder_at);
  const float elder_right = static_cast<float>(elder_at->first) - static_cast<float>(player_at->first);
  const float elder_down = static_cast<float>(elder_at->second) - static_cast<float>(player_at->second);
  // Looking north-east, north-west lies straight to the right.
  ASSERT_GT(elder_right, 20.0f);
  ASSERT_LE(std::fabs(elder_down), 2.0f);

  for (const bool turning : {true, false}) {
    renderer_->ui().rotate_minimap = turning;
    const CapturedFrame frame = draw_world();
    const char* picture =
        turning ? "minimap_after_walk_turning_1280x720.png" : "minimap_after_walk_north_up_1280x720.png";
    EXPECT_FALSE(save_frame_png(frame, picture).empty());
    const auto layout = renderer_->cached_hud_layout(1280, 720);
    const auto map = layout->widget(0);
    const auto& cells = std::get<hud::HudElement::MapCells>(map[0]);
    const float cx = cells.rect.x + cells.rect.width / 2, cy = cells.rect.y + cells.rect.height / 2;
    const hud::HudElement::MapMarkers* marker = nullptr;
    const hud::HudElement::ViewCone* cone = nullptr;
    for (const hud::HudElement& e : map) {
      if (const auto* m = std::get_if<hud::HudElement::MapMarkers>(&e)) {
        if (m->marker == static_cast<std::uint8_t>(hud::MinimapMarkerKind::Npc)) marker = m;
      } else if (const auto* v = std::get_if<hud::HudElement::ViewCone>(&e)) {
        cone = v;
      }
    }
    ASSERT_TRUE(marker && cone) << (turning ? "turning" : "north up");
    const float map_right = marker->position[0] - cx, map_down = marker->position[1] - cy;
    if (turning) {
      // The elder is straight right of the arrow, as of the player on screen; the cone points up.
      EXPECT_GT(map_right, 0.0f);
      EXPECT_NEAR(map_down, 0.0f, 0.5f);
      EXPECT_NEAR(cone->direction, 0.0f, 1e-5f);
    } else {
      // North up: the cone points north-east, up and to the left; the elder lies clockwise of
      // it, as it lies clockwise of the view on screen.
      EXPECT_NEAR(cone->direction, -std::numbers::pi_v<float> / 4.0f, 1e-5f);
      const float elder_from_cone = std::remainder(clockwise_from_screen_up(map_right, map_down) - cone->direction,
                                                   2.0f * std::numbers::pi_v<float>);
      EXPECT_GT(elder_from_cone, 0.0f);
      EXPECT_EQ(elder_from_cone > 0.0f, clockwise_from_screen_up(elder_right, elder_down) > 0.0f);
    }
    // The frame shows the elder's marker there, in the NPC colour #F2E27A, and nothing of it at
    // the mirrored place.
    const auto marker_y = static_cast<std::uint32_t>(marker->position[1]);
    const Rgb at = pixel(frame, static_cast<std::uint32_t>(marker->position[0]), marker_y);
    EXPECT_LT(difference(at, Rgb{242, 226, 122}), 24) << at.r << " " << at.g << " " << at.b;
    const Rgb mirrored = pixel(frame, static_cast<std::uint32_t>(cx - map_right), marker_y);
    EXPECT_GT(difference(mirrored, Rgb{242, 226, 122}), 120);
  }
}

}  // namespace
}  // namespace kestrove::renderer
