// The local player and the snapshot entities in the world state, without a GPU: the glide from
// tile to tile on a fixed clock, facing, the move target, the clip choice and the wake-up answer.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/geometry/animation.hpp"
#include "client/renderer/renderer_state.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

using namespace std::chrono_literals;

class FixedClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return t; }
  std::chrono::nanoseconds t{100s};
};

class PlayerState : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.clock = &clock_;
    r_.ui.screen = hud::UiScreen::InWorld;
    r_.world.zone = test::sample_zone(6, 6);  // tile size 2, origin (-6, -6)
    r_.world.player_tile = zone::TilePosition{2, 2};
    // The committed sample player: clips "Idle" (2 s) and "Walk" (1 s).
    auto player = geometry::MeshData::load_gltf("assets/models/characters/player.glb");
    ASSERT_TRUE(player.has_value()) << player.error().chain();
    r_.world.player_animation = player->animation;
    select_player_animation(r_, kIdleClip);
  }

  std::string clip() const {
    const auto& p = r_.world.player_playback;
    return p ? r_.world.player_animation->clips[p->clip].name : "none";
  }

  // The drawn position at `after` past the clock's instant.
  math::Vec3 drawn_at(std::chrono::nanoseconds after) {
    r_.frame_time = clock_.t + after;
    return player_render_position(r_).value_or(math::Vec3{-99, -99, -99});
  }

  FixedClock clock_;
  RendererState r_;
};

void expect_point(const math::Vec3& got, const math::Vec3& want, const char* what) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

TEST_F(PlayerState, GlidesToANewTileInAQuarterSecondFacingItsMove) {
  // Tile (2, 2) is centred on (-1, 0, -1); one tile east is (1, 0, -1).
  EXPECT_EQ(clip(), "Idle");
  ASSERT_TRUE(update_player_location(r_, 3, 2));
  EXPECT_FLOAT_EQ(r_.world.player_facing, std::numbers::pi_v<float> / 2);
  EXPECT_EQ(clip(), "Walk");
  expect_point(drawn_at(0ms), {-1, 0, -1}, "start");
  expect_point(drawn_at(125ms), {0, 0, -1}, "halfway");
  expect_point(drawn_at(250ms), {1, 0, -1}, "arrived");
  expect_point(drawn_at(900ms), {1, 0, -1}, "held");

  // Still gliding just before a quarter second; then standing again in "Idle", which loops.
  const auto started = clock_.t;
  clock_.t = started + 249ms;
  EXPECT_TRUE(advance_player_animation(r_));
  EXPECT_TRUE(r_.world.player_motion.has_value());
  clock_.t = started + 250ms;
  EXPECT_TRUE(advance_player_animation(r_));
  EXPECT_FALSE(r_.world.player_motion.has_value());
  EXPECT_EQ(clip(), "Idle");
  r_.ui.screen = hud::UiScreen::Paused;
  EXPECT_FALSE(advance_player_animation(r_)) << "a standing player off the world screen needs no fast wake-up";

  // South (toward -Z) faces pi.
  ASSERT_TRUE(update_player_location(r_, 3, 1));
  EXPECT_FLOAT_EQ(std::fabs(r_.world.player_facing), std::numbers::pi_v<float>);
}

TEST_F(PlayerState, ANewTileDuringAGlideStartsFromWhereThePlayerIsDrawn) {
  ASSERT_TRUE(update_player_location(r_, 3, 2));
  const auto first = r_.world.player_playback->started;
  clock_.t += 125ms;
  r_.frame_time = clock_.t;  // the latest frame, halfway there
  ASSERT_TRUE(update_player_location(r_, 3, 3));
  ASSERT_TRUE(r_.world.player_motion.has_value());
  expect_point(r_.world.player_motion->from, {0, 0, -1}, "new glide's start");
  expect_point(r_.world.player_motion->to, {1, 0, 1}, "new glide's end");
  EXPECT_FLOAT_EQ(r_.world.player_facing, 0.0f);  // north, +Z
  EXPECT_EQ(r_.world.player_playback->started, first) << "walking on keeps the clip's phase";
}

TEST_F(PlayerState, LocationReportsThatChangeNothingAreIgnored) {
  EXPECT_FALSE(update_player_location(r_, 2, 2)) << "the tile it is already on";
  EXPECT_FALSE(update_player_location(r_, 6, 0)) << "off the grid";
  EXPECT_FALSE(update_player_location(r_, 0, 6)) << "off the grid";
  EXPECT_EQ(r_.world.player_tile, (zone::TilePosition{2, 2}));
  EXPECT_FALSE(r_.world.player_motion.has_value());
  RendererState empty;
  empty.clock = &clock_;
  EXPECT_FALSE(update_player_location(empty, 0, 0)) << "no zone";
}

TEST_F(PlayerState, TheMoveTargetClearsOnceThePlayerStandsOnIt) {
  EXPECT_FALSE(set_move_target(r_, zone::TilePosition{9, 9}));  // off the grid: stays none
  ASSERT_TRUE(set_move_target(r_, zone::TilePosition{3, 2}));
  EXPECT_FALSE(set_move_target(r_, zone::TilePosition{3, 2}));
  ASSERT_TRUE(update_player_location(r_, 3, 2));
  EXPECT_EQ(r_.world.move_target, (zone::TilePosition{3, 2})) << "kept while gliding there";
  // The same report again during the glide changes nothing yet.
  clock_.t += 100ms;
  EXPECT_TRUE(update_player_location(r_, 3, 2));
  EXPECT_TRUE(r_.world.move_target.has_value());
  clock_.t += 150ms;
  EXPECT_TRUE(advance_player_animation(r_));
  EXPECT_FALSE(r_.world.move_target.has_value()) << "the glide ended on the target";

  // Standing still, a report of the target's tile clears it at once.
  ASSERT_TRUE(set_move_target(r_, zone::TilePosition{3, 2}));
  EXPECT_TRUE(update_player_location(r_, 3, 2));
  EXPECT_FALSE(r_.world.move_target.has_value());
  ASSERT_TRUE(set_move_target(r_, zone::TilePosition{1, 1}));
  EXPECT_TRUE(set_move_target(r_, std::nullopt));
}

TEST_F(PlayerState, ClipsKeepTheirPhaseUnlessStartedAgain) {
  select_player_animation(r_, "Walk");
  const auto started = r_.world.player_playback->started;
  clock_.t += 300ms;
  select_player_animation(r_, "walk");
  EXPECT_EQ(r_.world.player_playback->started, started);
  select_player_animation(r_, "Dance");  // no such clip: the idle one
  EXPECT_EQ(clip(), "Idle");
  EXPECT_EQ(r_.world.player_playback->started, clock_.t);

  // Played once: animating while it lasts (one second), not after.
  EXPECT_FALSE(play_player_animation(r_, "Dance", true));
  EXPECT_EQ(clip(), "Idle");
  ASSERT_TRUE(play_player_animation(r_, "WALK", false));
  EXPECT_EQ(clip(), "Walk");
  EXPECT_FALSE(r_.world.player_playback->looping);
  clock_.t += 999ms;
  EXPECT_TRUE(advance_player_animation(r_));
  clock_.t += 1ms;
  EXPECT_FALSE(advance_player_animation(r_));
  // Selecting the clip it plays once loops it from now.
  select_player_animation(r_, "Walk");
  EXPECT_TRUE(r_.world.player_playback->looping);
  EXPECT_EQ(r_.world.player_playback->started, clock_.t);

  // Without a skeleton nothing plays.
  r_.world.player_animation.reset();
  select_player_animation(r_, "Walk");
  EXPECT_FALSE(r_.world.player_playback.has_value());
  EXPECT_FALSE(play_player_animation(r_, "Walk", true));
  EXPECT_FALSE(advance_player_animation(r_));
}

TEST_F(PlayerState, EntityListsReplaceTheOldOneOnlyWhenSomethingChanged) {
  Uuid me{};
  me.bytes[0] = 1;
  Uuid other{};
  other.bytes[0] = 2;
  std::vector<protocol::EntitySnapshot> list{{me, protocol::WorldEntityKind::Player, "Me", 2, 2, 0, false},
                                             {other, protocol::WorldEntityKind::Npc, "Old warden", 4, 1, 0, false}};
  EXPECT_TRUE(update_world_entities(r_, list, me));
  EXPECT_FALSE(update_world_entities(r_, list, me));
  EXPECT_TRUE(update_world_entities(r_, list, other)) << "another local player";
  EXPECT_TRUE(update_world_entities(r_, list, me));
  list[1].tile_x = 5;
  EXPECT_TRUE(update_world_entities(r_, list, me));
  EXPECT_EQ(r_.world.entities, list);
  list.pop_back();
  EXPECT_TRUE(update_world_entities(r_, list, me));
  EXPECT_EQ(r_.world.entities.size(), 1u);
}

}  // namespace
}  // namespace kestrove::renderer
