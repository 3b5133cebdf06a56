// The world entities of the latest snapshot and the local player: its tile with the 0.25 s glide
// from tile to tile, its facing, the move-target marker, the clip it plays and the pose each frame
// writes into the joint palette.

#include <chrono>
#include <cmath>

#include "client/geometry/animation.hpp"
#include "client/renderer/interface_state.hpp"
#include "client/renderer/renderer_state.hpp"
#include "core/log.hpp"

namespace kestrove::renderer {

namespace {

constexpr std::string_view kPlayerLogTarget = "kestrove_online::renderer";
// The clip a gliding player plays.
constexpr std::string_view kWalkClip = "Walk";

bool glide_over(const PlayerMotion& m, std::chrono::nanoseconds now) { return now - m.started >= kGlideDuration; }

double seconds_between(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool update_world_entities(RendererState& r, std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id) {
  WorldRenderer& w = r.world;
  if (entities == w.entities && w.local_player_id == local_player_id) return false;
  w.entities = std::move(entities);
  w.local_player_id = local_player_id;
  // An open context menu follows its entity (or closes when it is gone).
  follow_snapshot_with_entity_menu(r);
  return true;
}

bool update_player_location(RendererState& r, std::uint32_t tile_x, std::uint32_t tile_y) {
  WorldRenderer& w = r.world;
  const zone::TilePosition tile{tile_x, tile_y};
  if (!w.zone || !w.zone->contains(tile)) return false;
  const bool moved = w.player_tile != tile;
  const bool arrived = w.move_target == tile;
  if (!moved && !arrived) return false;
  const std::chrono::nanoseconds now = r.clock->now();
  if (moved) {
    const math::Vec3 centre = w.zone->tile_center(tile);
    if (w.player_tile) {
      const math::Vec3 old = w.zone->tile_center(*w.player_tile);
      const float dx = centre[0] - old[0], dz = centre[2] - old[2];
      const bool finite = std::isfinite(dx) && std::isfinite(dz);
      if (finite && !(std::fabs(dx) <= math::kEpsilon && std::fabs(dz) <= math::kEpsilon)) {
        w.player_facing = std::atan2(dx, dz);
      }
    }
    // A glide still running continues from where the player is drawn.
    const math::Vec3 from = player_render_position(r).value_or(centre);
    if (from == centre) {
      w.player_motion.reset();
    } else {
      w.player_motion = PlayerMotion{now, from, centre};
    }
  }
  w.player_tile = tile;
  select_player_animation(r, w.player_motion ? kWalkClip : kIdleClip);
  if (arrived && !moved && (!w.player_motion || glide_over(*w.player_motion, now))) w.move_target.reset();
  return true;
}

bool set_move_target(RendererState& r, std::optional<zone::TilePosition> tile) {
  WorldRenderer& w = r.world;
  if (!w.zone || (tile && !w.zone->contains(*tile))) tile.reset();
  if (tile == w.move_target) return false;
  w.move_target = tile;
  return true;
}

void select_player_animation(RendererState& r, std::string_view name) {
  WorldRenderer& w = r.world;
  const std::optional<std::size_t> clip = w.player_animation ? w.player_animation->choose_clip(name) : std::nullopt;
  if (!clip) {
    w.player_playback.reset();
    return;
  }
  // The clip already looping keeps its phase.
  if (w.player_playback && w.player_playback->clip == *clip && w.player_playback->looping) return;
  w.player_playback = PlayerAnimationPlayback{r.clock->now(), *clip, true};
}

bool play_player_animation(RendererState& r, std::string_view name, bool looping) {
  WorldRenderer& w = r.world;
  const std::optional<std::size_t> clip = w.player_animation ? w.player_animation->find_clip(name) : std::nullopt;
  if (!clip) return false;
  w.player_playback = PlayerAnimationPlayback{r.clock->now(), *clip, looping};
  return true;
}

bool advance_player_animation(RendererState& r) {
  WorldRenderer& w = r.world;
  const std::chrono::nanoseconds now = r.clock->now();
  if (w.player_motion && glide_over(*w.player_motion, now)) {
    w.player_motion.reset();
    if (w.move_target == w.player_tile) w.move_target.reset();
    select_player_animation(r, kIdleClip);
  }
  if (w.player_motion) return true;
  if (r.ui.screen != hud::UiScreen::InWorld || !w.player_animation || !w.player_playback) return false;
  const auto& clips = w.player_animation->clips;
  if (w.player_playback->clip >= clips.size()) return false;
  if (w.player_playback->looping) return true;
  return static_cast<double>(clips[w.player_playback->clip].duration) > seconds_between(w.player_playback->started, now);
}

Status write_player_pose(RendererState& r, std::uint32_t slot) {
  WorldRenderer& w = r.world;
  if (!w.player_animation) {
    w.last_pose.reset();
    return write_joint_palette(r, slot, {});
  }
  const geometry::SkeletalAnimation& animation = *w.player_animation;
  std::optional<geometry::AnimationPlayback> playback;
  if (w.player_playback) {
    playback = geometry::AnimationPlayback{w.player_playback->clip, seconds_between(w.player_playback->started, r.frame_time),
                                           w.player_playback->looping};
  }
  const geometry::SkeletonPose* pose = &w.sampled_pose;
  if (Status sampled = animation.sample_pose_into(playback, w.pose_scratch, w.sampled_pose); !sampled) {
    // Only a clip can fail here (the rest pose was sampled when the model loaded), for instance
    // one that scales the skinned node to nothing for a moment: that frame shows the rest pose.
    pose = &animation.rest_pose;
    if (!w.pose_failure_logged) {
      log::warn(kPlayerLogTarget, "the player's animation could not be sampled; drawing its rest pose",
                {{"error", sampled.error().chain()}});
      w.pose_failure_logged = true;
    }
  }
  KS_CHECK(write_joint_palette(r, slot, pose->joint_palette));
  // Kept in place from frame to frame, so a steady frame allocates nothing.
  if (!w.last_pose) w.last_pose.emplace();
  w.last_pose->joints.assign(pose->joint_palette.begin(), pose->joint_palette.end());
  w.last_pose->skinned_node = pose->skinned_node_global;
  return ok();
}

}  // namespace kestrove::renderer
