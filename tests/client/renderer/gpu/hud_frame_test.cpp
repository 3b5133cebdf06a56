// The in-world HUD drawn over the world by the interface pass (lavapipe under Xvfb, validation
// on): a 1280 x 720 frame of the glade with the HUD against the same frame without it, and
// a picture of it for a person to look at.

#include <gtest/gtest.h>

#include "support/glade_zone.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

int difference(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST_F(WorldFrame, InWorldHudAt1280x720) {
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  auto sample = test::glade_zone_loaded();
  ASSERT_TRUE(sample) << sample.error().chain();
  const zone::TilePosition spawn = sample->spawn;
  install(std::move(*sample), spawn.tile_x, spawn.tile_y);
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

}  // namespace
}  // namespace kestrove::renderer
