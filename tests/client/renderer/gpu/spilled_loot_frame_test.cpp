// A chest in the glade that has spilled its loot, as a player sees it from the camera every player
// starts with (lavapipe under Xvfb, validation on): each drop shows where it is drawn, against the
// same frame with the opened chest alone, and the cursor on a drop outlines it. The pictures go
// below the build folder's test artefacts.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/glade_zone.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

class SpilledLoot : public WorldFrame {
 protected:
  void customize(RendererOptions& o) override { o.fog_march_steps = 4; }

  // The world at noon with these entities, without the HUD's windows over it.
  CapturedFrame frame_with(const std::vector<protocol::EntitySnapshot>& shown) {
    renderer_->update_world_entities(shown, Uuid{});
    state().draw_in_world_hud = false;
    renderer_->set_world_time_seconds(kNoon);
    clock_.t = std::chrono::seconds(100);
    return draw_world();
  }

  // The pixel of the middle of what is drawn for `e`.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> drawn_at(const protocol::EntitySnapshot& e) {
    const std::optional<HoverModel> m = snapshot_hover_model(state(), e);
    if (!m) return std::nullopt;
    const auto box = world_render::model_world_box(m->bounds, m->transform);
    if (!box) return std::nullopt;
    return project({(box->min[0] + box->max[0]) * 0.5f, (box->min[1] + box->max[1]) * 0.5f,
                    (box->min[2] + box->max[2]) * 0.5f});
  }
};

// How many pixels within `radius` of `at` differ plainly between two frames of one scene.
int changed_near(const CapturedFrame& a, const CapturedFrame& b, std::pair<std::uint32_t, std::uint32_t> at,
                 int radius) {
  int n = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int x = static_cast<int>(at.first) + dx;
      const int y = static_cast<int>(at.second) + dy;
      if (x < 0 || y < 0 || x >= static_cast<int>(a.width) || y >= static_cast<int>(a.height)) continue;
      if (difference(pixel(a, x, y), pixel(b, x, y)) > 40) ++n;
    }
  }
  return n;
}

TEST_F(SpilledLoot, EachDropShowsBesideTheChestAndTheCursorOnItOutlinesIt) {
  ASSERT_NO_FATAL_FAILURE(glade_at_spawn(640, 360));
  // Two tiles from the player, towards the camera: the opened chest and what it spilled.
  protocol::EntitySnapshot chest = snapshot_entity(1, protocol::WorldEntityKind::Object, "Cottage chest", 1, 3);
  chest.opened = true;
  protocol::EntitySnapshot mushrooms = snapshot_entity(2, protocol::WorldEntityKind::GroundDrop, "Mistcap mushroom", 1, 3);
  mushrooms.quantity = 2;
  protocol::EntitySnapshot cap = snapshot_entity(3, protocol::WorldEntityKind::GroundDrop, "Leather cap", 1, 3);

  const CapturedFrame alone = frame_with({chest});
  const CapturedFrame spilled = frame_with({chest, mushrooms, cap});
  ASSERT_EQ(spilled.width, 640u);
  EXPECT_FALSE(save_frame_png(alone, "spilled_loot_chest_alone.png").empty());
  EXPECT_FALSE(save_frame_png(spilled, "spilled_loot_chest_and_drops.png").empty());

  // A sack is some 11 pixels across from this camera: most of the disc round its middle changes.
  constexpr int kRadius = 5;
  for (const protocol::EntitySnapshot* drop : {&mushrooms, &cap}) {
    SCOPED_TRACE(drop->display_name);
    const auto at = drawn_at(*drop);
    ASSERT_TRUE(at);
    EXPECT_GT(changed_near(spilled, alone, *at, kRadius), (2 * kRadius + 1) * (2 * kRadius + 1) / 3);
  }

  // The cursor on the second drop hovers it, and its outline is drawn round it.
  const auto on_cap = drawn_at(cap);
  ASSERT_TRUE(on_cap);
  renderer_->update_hovered_world_entity(on_cap->first + 0.5, on_cap->second + 0.5, 640, 360);
  ASSERT_EQ(state().world.hovered_entity, (HoveredWorldTarget{HoveredWorldTarget::Entity{cap.entity_id}}));
  const CapturedFrame hovered = frame_with({chest, mushrooms, cap});
  EXPECT_FALSE(save_frame_png(hovered, "spilled_loot_drop_hovered.png").empty());
  EXPECT_GT(changed_near(hovered, spilled, *on_cap, 3 * kRadius), 10);
}

}  // namespace
}  // namespace kestrove::renderer
