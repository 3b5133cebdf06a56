// The local player and the snapshot entities on screen (lavapipe under Xvfb, validation on): the
// glade with two entities, the glide of one tile on the test clock, the player's pixels in
// "Idle" and in "Walk", and the rest pose standing in for a clip that cannot be sampled.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/geometry/animation.hpp"
#include "support/glade_zone.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

using namespace std::chrono_literals;

class PlayerFrame : public WorldFrame {
 protected:
  // One in-world frame at the clock's instant `t`, without the HUD over the small window.
  CapturedFrame draw_at(std::chrono::nanoseconds t) {
    clock_.t = t - 16ms;  // draw_world steps the clock by one frame
    state().draw_in_world_hud = false;
    return draw_world();
  }

  // Pixels that differ between two frames inside the square of `radius` around (x, y).
  static int changed_around(const CapturedFrame& a, const CapturedFrame& b, std::pair<std::uint32_t, std::uint32_t> at,
                            int radius) {
    int changed = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        const int x = static_cast<int>(at.first) + dx, y = static_cast<int>(at.second) + dy;
        if (x < 0 || y < 0 || x >= static_cast<int>(a.width) || y >= static_cast<int>(a.height)) continue;
        const Rgb p = pixel(a, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const Rgb q = pixel(b, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        changed += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 6;
      }
    }
    return changed;
  }

  // Where a point `height` tiles above the player's drawn position lands on screen.
  std::pair<std::uint32_t, std::uint32_t> player_on_screen(float height) {
    math::Vec3 p = renderer_->player_render_position().value();
    p[1] += height * state().world.zone->tile_size;
    const auto at = project(p);
    EXPECT_TRUE(at) << "the player is off screen";
    return at.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
  }

  std::string clip() {
    const WorldRenderer& w = state().world;
    return w.player_playback ? w.player_animation->clips[w.player_playback->clip].name : "none";
  }
};

TEST_F(PlayerFrame, SampleZoneShowsThePlayerAndTwoSnapshotEntities) {
  auto sample = test::glade_zone_loaded();
  ASSERT_TRUE(sample) << sample.error().chain();
  const zone::TilePosition spawn = sample->spawn;
  install(std::move(*sample), spawn.tile_x, spawn.tile_y);
  renderer_->set_world_time_seconds(kNoon);
  ASSERT_TRUE(state().world.player_animation);
  EXPECT_EQ(clip(), "Idle");

  // The local player's own entity (drawn as the player, not again as an entity), a warden on the
  // path east of it and a chest north-east.
  const protocol::EntitySnapshot me = snapshot_entity(1, protocol::WorldEntityKind::Player, "You", 1, 1);
  const protocol::EntitySnapshot warden = snapshot_entity(2, protocol::WorldEntityKind::Npc, "Old warden", 3, 1);
  const protocol::EntitySnapshot chest = snapshot_entity(3, protocol::WorldEntityKind::Object, "Mossy chest", 2, 3);
  ASSERT_TRUE(renderer_->update_world_entities({me}, me.entity_id));
  const CapturedFrame alone = draw_at(200s);
  ASSERT_TRUE(renderer_->update_world_entities({me, warden, chest}, me.entity_id));
  EXPECT_FALSE(renderer_->update_world_entities({me, warden, chest}, me.entity_id));
  const CapturedFrame with_entities = draw_at(200s);
  ASSERT_EQ(alone.width, kWidth);

  const zone::ZoneDefinition& z = *state().world.zone;
  for (const auto& e : {warden, chest}) {
    math::Vec3 p = z.tile_center({static_cast<std::uint32_t>(e.tile_x), static_cast<std::uint32_t>(e.tile_y)});
    p[1] += 0.25f * z.tile_size;
    const auto at = project(p);
    ASSERT_TRUE(at) << e.display_name << " is off screen";
    EXPECT_GT(changed_around(alone, with_entities, *at, 3), 10) << e.display_name;
  }
  // Drawn at the same instant, the player itself is unchanged by the entities around it.
  EXPECT_EQ(changed_around(alone, with_entities, player_on_screen(0.5f), 2), 0);
}

TEST_F(PlayerFrame, PlayerGlidesOneTileInAQuarterSecondFacingItsMove) {
  install(meadow(8, 8), 4, 4);
  const std::chrono::nanoseconds start = 300s;
  clock_.t = start;
  ASSERT_TRUE(renderer_->update_player_location(5, 4));  // one tile east, toward +X
  EXPECT_EQ(clip(), "Walk");
  const zone::ZoneDefinition& z = *state().world.zone;
  const math::Vec3 from = z.tile_center({4, 4}), to = z.tile_center({5, 4});
  for (const auto& [after, share] : {std::pair{0ms, 0.0f}, std::pair{125ms, 0.5f}, std::pair{250ms, 1.0f}}) {
    draw_at(start + after);
    const math::Vec3 drawn = renderer_->player_render_position().value();
    EXPECT_NEAR(drawn[0], from[0] + (to[0] - from[0]) * share, 1e-4f) << after.count() << " ms";
    EXPECT_EQ(drawn[2], from[2]);
    // The camera follows the drawn player.
    const auto camera = world_camera_frame(state());
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->target, drawn);
  }
  // Facing east: the model's forward axis (+Z) is drawn along world +X.
  const auto model = local_player_hover_model(state(), z.tile_size);
  ASSERT_TRUE(model);
  const float ts = z.tile_size;
  EXPECT_NEAR(model->transform[8], ts, 1e-5f);
  EXPECT_NEAR(model->transform[10], 0.0f, 1e-5f);
  // The glide is over: back to "Idle"; the pose drawn is the one the frame wrote.
  EXPECT_TRUE(renderer_->advance_player_animation());
  EXPECT_FALSE(state().world.player_motion);
  EXPECT_EQ(clip(), "Idle");
  ASSERT_TRUE(state().world.last_pose);
  EXPECT_EQ(state().world.last_pose->joints.size(), state().world.player_animation->joints.size());
}

TEST_F(PlayerFrame, ThePlayersPixelsChangeBetweenIdleAndWalk) {
  install(meadow(8, 8), 4, 4);
  renderer_->set_world_time_seconds(kNoon);
  state().world.camera.distance = 5.0f;  // close enough for the limbs to span pixels
  const std::chrono::nanoseconds t = 400s;
  // Both clips at their start: standing straight, and in mid-stride with the legs 30 degrees out.
  state().world.player_playback = PlayerAnimationPlayback{t, *state().world.player_animation->find_clip("Idle"), true};
  const CapturedFrame idle = draw_at(t);
  const CapturedFrame idle_again = draw_at(t);
  ASSERT_TRUE(renderer_->play_player_animation("Walk", true));
  state().world.player_playback->started = t;
  const CapturedFrame walk = draw_at(t);
  // The figure is about 45 pixels wide and 60 high here.
  const auto body = player_on_screen(0.45f), legs = player_on_screen(0.2f);
  EXPECT_EQ(changed_around(idle, idle_again, body, 40), 0) << "the same pose draws the same pixels";
  EXPECT_GT(changed_around(idle, walk, legs, 12), 20);
  EXPECT_GT(changed_around(idle, walk, body, 40), 100);
}

TEST_F(PlayerFrame, ARestPoseStandsInForAClipThatCannotBeSampled) {
  install(meadow(6, 6), 3, 3);
  WorldRenderer& w = state().world;
  // A clip that scales the skinned mesh node through zero halfway.
  auto animation = std::make_shared<geometry::SkeletalAnimation>(*w.player_animation);
  geometry::AnimationTrack flatten{{0.0f, 1.0f},
                                   {{1, 1, 1, 0}, {-1, 1, 1, 0}},
                                   animation->skinned_node,
                                   geometry::AnimationProperty::Scale,
                                   geometry::AnimationInterpolation::Linear};
  animation->clips.push_back(geometry::AnimationClip{"Flatten", {flatten}, 0.0f, 1.0f});
  w.player_animation = animation;
  const std::chrono::nanoseconds t = 500s;
  clock_.t = t;
  ASSERT_TRUE(renderer_->play_player_animation("Flatten", false));
  draw_at(t + 250ms);  // a quarter through: still drawable
  ASSERT_TRUE(w.last_pose);
  EXPECT_NE(w.last_pose->joints, animation->rest_pose.joint_palette);
  EXPECT_FALSE(w.pose_failure_logged);
  draw_at(t + 500ms);  // flat: the frame still succeeds and shows the rest pose
  EXPECT_TRUE(w.pose_failure_logged);
  EXPECT_EQ(w.last_pose->joints, animation->rest_pose.joint_palette);
  EXPECT_EQ(w.last_pose->skinned_node, animation->rest_pose.skinned_node_global);
  draw_at(t + 800ms);  // and recovers once the clip can be sampled again
  EXPECT_NE(w.last_pose->joints, animation->rest_pose.joint_palette);
}

}  // namespace
}  // namespace kestrove::renderer
