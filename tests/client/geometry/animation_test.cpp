// Skeletal animation: the sample player's joint palette against hand-worked matrices, a looping
// clip after days of running, track interpolation, the clip time line, load-time refusals and
// the parent walk.
#include "client/geometry/animation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>

#include "client/geometry/mesh.hpp"
#include "content_fixtures/gltf_builder.hpp"
#include "sample_assets/sample_assets.hpp"
#include "client/geometry/model_files.hpp"

namespace kestrove::geometry {
namespace {

using test::gltf::GltfBuilder;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

// Doubles as a bad input for the loader cases and as joint_x's result for a failed sample; NaN
// equals nothing, so such a result cannot satisfy an expected position by accident.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Decimal text of an accessor or node index, for splicing into the JSON fragments below.
std::string n(int i) { return std::to_string(i); }

using WithAssets = test_support::ModelFileTest;

// ---- Hand-worked matrices ---------------------------------------------------------------------

Mat4 translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// A rotation by `degrees` about the X axis through `pivot`: T(p) R T(-p). The rotation's columns
// are (1, 0, 0), (0, c, s), (0, -s, c); the translation is p - R p.
Mat4 about_x(double degrees, const Vec3& p) {
  const double a = degrees * std::numbers::pi / 180.0;
  const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  // Matrices are stored column by column, so the translation is in elements 12 to 14. With 90
  // degrees about (0, 1, 0), R p is (0, 0, 1) and the translation (0, 1, -1); the pivot lands on
  // itself again, as it must.
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, p[1] - (c * p[1] - s * p[2]), p[2] - (s * p[1] + c * p[2]), 1};
}

// The tolerance is absolute and applies to each element; the default leaves room for float
// rounding in chained products.
void expect_matrix(const Mat4& got, const Mat4& want, const std::string& what, float tolerance = 2e-6f) {
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " element " << i;
}

// The largest difference between matching elements over the whole palette. Both palettes must have
// the same length, since the joint count is taken from `a` alone.
float largest_difference(const std::vector<Mat4>& a, const std::vector<Mat4>& b) {
  float d = 0.0f;
  for (std::size_t j = 0; j < a.size(); ++j) {
    for (std::size_t i = 0; i < 16; ++i) d = std::max(d, std::fabs(a[j][i] - b[j][i]));
  }
  return d;
}

// Joints of the sample player in skin order.
enum Joint : std::size_t {
  // The values index the joint palette directly, so their order must stay that of the skin's joint
  // list; an insertion in the wrong place would compare matrices of different joints.
  kHips, kSpine, kHead, kUpperArmL, kLowerArmL, kUpperArmR, kLowerArmR, kUpperLegL, kLowerLegL, kUpperLegR, kLowerLegR
};
// Rest positions of the pivots the clips turn about.
const Vec3 kShoulderL{0.125f, 0.75f, 0}, kShoulderR{-0.125f, 0.75f, 0}, kHipL{0.055f, 0.45f, 0}, kHipR{-0.055f, 0.45f, 0},
    kSpineRoot{0, 0.575f, 0};

class SamplePlayer : public WithAssets {
 protected:
  void SetUp() override {
    // The override replaces the base fixture's set-up, so that has to be run by hand before
    // anything is loaded.
    test_support::ModelFileTest::SetUp();
    auto mesh = load(tools::sample_player_glb(), "villager.glb");
    ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
    ASSERT_NE(mesh->animation, nullptr);
    animation_ = mesh->animation;
    // 99 lies beyond the player's two clips, so sampling a clip that was not found is refused as
    // out of range and cannot quietly show the other clip.
    walk_ = animation_->find_clip("Walk").value_or(99);
    idle_ = animation_->find_clip("Idle").value_or(99);
  }

  std::vector<Mat4> palette(std::size_t clip, double seconds) const {
    // Every playback made here loops, which is what lets the tests pass times beyond the end of a
    // clip.
    auto pose = animation_->sample_pose(AnimationPlayback{clip, seconds, true});
    EXPECT_TRUE(pose.has_value()) << pose.error().chain();
    // With the skinned node at the identity, the palette holds plain model-space motion and can be
    // compared directly with matrices built from the pivots.
    EXPECT_EQ(pose->skinned_node_global, math::kIdentity);
    return pose ? pose->joint_palette : std::vector<Mat4>(11, math::kIdentity);
  }

  // Shares ownership of the animation, because the mesh it came from is local to SetUp and gone
  // before the test body runs.
  std::shared_ptr<const SkeletalAnimation> animation_;
  std::size_t walk_ = 0, idle_ = 0;
};

TEST_F(SamplePlayer, HasTwoLoopingClipsWithinTheJointLimit) {
  EXPECT_EQ(animation_->joints.size(), 11u);
  EXPECT_LE(animation_->joints.size(), kMaxSkinJoints);
  ASSERT_EQ(animation_->clips.size(), 2u);
  EXPECT_EQ(animation_->clips[idle_].duration, 2.0f);
  EXPECT_EQ(animation_->clips[walk_].duration, 1.0f);
  // The rest pose is the bind pose: every joint's skinning matrix is the identity.
  for (const Mat4& m : animation_->rest_pose.joint_palette) expect_matrix(m, math::kIdentity, "rest");
}

// One leg angle per case gives every expected matrix: the right leg mirrors the left and the arms
// are derived from the legs. The spine and head only rise with the hips.
TEST_F(SamplePlayer, WalkPaletteMatchesHandWorkedMatricesAtStartMiddleAndWrap) {
  struct Case {
    double seconds;
    float lift;  // hips height above the bind pose
    double leg_degrees;  // left leg; the right leg and the arms follow from it
  };
  // Start: legs at +-30 degrees; a quarter stride: halfway through the swing and the hips at their
  // highest; an eighth: a quarter of the way (slerp); the middle: swung the other way; 1.25 s wraps
  // back to the quarter.
  const Case cases[] = {{0.0, 0.0f, 30.0}, {0.25, 0.015f, 0.0}, {0.125, 0.0075f, 15.0}, {0.5, 0.0f, -30.0},
                        {1.25, 0.015f, 0.0}};
  for (const auto& c : cases) {
    const auto p = palette(walk_, c.seconds);
    ASSERT_EQ(p.size(), 11u);
    const std::string at = "t=" + std::to_string(c.seconds);
    const Mat4 lift = translation(0, c.lift, 0);
    // Each arm swings against the leg on its own side by two thirds of the angle: a left leg at 30
    // degrees puts the left arm at -20 and the right arm at 20.
    const double arm = -c.leg_degrees * 2.0 / 3.0;
    expect_matrix(p[kHips], lift, at + " hips");
    expect_matrix(p[kSpine], lift, at + " spine");
    expect_matrix(p[kHead], lift, at + " head");
    // The turn comes first and the lift second, since the pivot is given at its rest height. In
    // the other order the raised leg would turn about a point below its hip.
    expect_matrix(p[kUpperLegL], math::multiply_mat4(lift, about_x(c.leg_degrees, kHipL)), at + " left leg");
    // A joint that keeps its rest transform relative to its parent has the parent's palette
    // matrix, because the inverse bind cancels the fixed offset between them.
    expect_matrix(p[kLowerLegL], p[kUpperLegL], at + " left shin follows its thigh");
    expect_matrix(p[kUpperLegR], math::multiply_mat4(lift, about_x(-c.leg_degrees, kHipR)), at + " right leg");
    expect_matrix(p[kUpperArmL], math::multiply_mat4(lift, about_x(arm, kShoulderL)), at + " left arm");
    expect_matrix(p[kUpperArmR], math::multiply_mat4(lift, about_x(-arm, kShoulderR)), at + " right arm");
    expect_matrix(p[kLowerArmR], p[kUpperArmR], at + " right forearm follows its arm");
  }
}

// Halfway through the two-second clip the hips are 0.01 down and the spine leans 2 degrees. The
// legs take only the sinking; the head and arms take the lean as well, which shows who their
// parents are.
TEST_F(SamplePlayer, IdleBreathesAtItsMiddle) {
  const auto p = palette(idle_, 1.0);
  const Mat4 sink = translation(0, -0.01f, 0);
  expect_matrix(p[kHips], sink, "hips");
  expect_matrix(p[kUpperLegL], sink, "legs hang from the hips");
  const Mat4 lean = math::multiply_mat4(sink, about_x(2.0, kSpineRoot));
  expect_matrix(p[kSpine], lean, "spine");
  expect_matrix(p[kHead], lean, "head");
  expect_matrix(p[kUpperArmL], lean, "arms hang from the spine");
  // Three seconds into the two-second loop is its middle again.
  EXPECT_LT(largest_difference(palette(idle_, 3.0), p), 2e-6f);
}

TEST_F(SamplePlayer, LoopingClipsStayContinuousAfterDaysOfRunning) {
  // Every 1/60 s over two seconds, three days in, each frame shows the pose of the same phase on
  // the first day: the clip time is reduced in double precision before it becomes a float.
  constexpr double kThreeDays = 3 * 86400.0;
  // Two seconds of frames cover the walk clip twice and the idle clip once.
  for (std::size_t clip : {walk_, idle_}) {
    float worst = 0.0f;
    for (int frame = 0; frame < 120; ++frame) {
      // The odd offset keeps the samples off whole and half seconds: 0.5 would need frame 7.8.
      const double phase = 0.37 + frame / 60.0;
      // Three days are 259200 s, a whole number of cycles of both clips, so both times have the
      // same phase. Floats of that size are 1/64 s apart, almost a frame at 60 Hz, so narrowing
      // the time too early would show up as a clear jump.
      worst = std::max(worst, largest_difference(palette(clip, kThreeDays + phase), palette(clip, phase)));
    }
    EXPECT_LT(worst, 1e-5f) << animation_->clips[clip].name;
  }
}

// The scratch memory and the pose are kept from one call to the next, so anything left over from
// the previous time would show as a difference. Exact equality is fair because both routes sample
// the same clip at the same time.
TEST_F(SamplePlayer, SamplingIntoReusedMemoryGivesTheSamePose) {
  PoseScratch scratch;
  SkeletonPose pose;
  for (double t : {0.1, 0.6, 0.9}) {
    ASSERT_TRUE(animation_->sample_pose_into(AnimationPlayback{walk_, t, true}, scratch, pose).has_value());
    EXPECT_EQ(pose.joint_palette, palette(walk_, t));
  }
  // No playback means the rest pose, which must fully replace the walking pose still held in
  // `pose`.
  ASSERT_TRUE(animation_->sample_pose_into(std::nullopt, scratch, pose).has_value());
  EXPECT_EQ(pose.joint_palette, animation_->rest_pose.joint_palette);
}

// ---- Tracks -----------------------------------------------------------------------------------

AnimationTrack track(AnimationProperty property, AnimationInterpolation interpolation, std::vector<float> times,
                     std::vector<Vec4> values) {
  // The track targets node 0 until a caller sets another node; sampling a track by itself needs no
  // skeleton.
  return AnimationTrack{std::move(times), std::move(values), 0, property, interpolation};
}

void expect_vec4(const Vec4& got, const Vec4& want, const std::string& what) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << what << " component " << i;
}

TEST(AnimationTrack, InterpolatesBetweenKeysAndHoldsOutside) {
  using P = AnimationProperty;
  using I = AnimationInterpolation;
  // Quaternions hold the sine and cosine of half the angle: sqrt(0.5) is both for a 90-degree
  // turn, and pi / 8 belongs to a 45-degree turn.
  const float h = static_cast<float>(std::sqrt(0.5));
  const float s22 = static_cast<float>(std::sin(std::numbers::pi / 8)), c22 = static_cast<float>(std::cos(std::numbers::pi / 8));
  struct Case {
    const char* name;
    AnimationTrack track;
    float t;
    Vec4 want;
  };
  // At 1.5 s the time is a quarter of the way from 1 to 3, which gives (0.5, 1, -0.5).
  const auto line = track(P::Translation, I::Linear, {1, 3}, {{0, 0, 0, 0}, {2, 4, -2, 0}});
  const Case cases[] = {
      {"before the first key", line, 0.0f, {0, 0, 0, 0}},
      {"after the last key", line, 9.0f, {2, 4, -2, 0}},
      {"linear between", line, 1.5f, {0.5f, 1, -0.5f, 0}},
      {"step holds the earlier key", track(P::Scale, I::Step, {0, 1}, {{1, 1, 1, 0}, {3, 3, 3, 0}}), 0.99f, {1, 1, 1, 0}},
      {"keys closer than 2^-23 s", track(P::Translation, I::Linear, {0, 1e-8f, 1}, {{1, 0, 0, 0}, {5, 0, 0, 0}, {9, 0, 0, 0}}),
       5e-9f, {1, 0, 0, 0}},
      // Identity and a 90-degree turn about Y stored with the opposite sign: the dot product is
      // negative, so the second key is flipped and the halfway point is a 45-degree turn.
      {"rotation along the shorter arc", track(P::Rotation, I::Linear, {0, 1}, {{0, 0, 0, 1}, {0, -h, 0, -h}}), 0.5f,
       {0, s22, 0, c22}},
      {"unnormalised rotation keys", track(P::Rotation, I::Linear, {0, 1}, {{0, 0, 0, 2}, {0, 0, 0, 4}}), 0.5f, {0, 0, 0, 1}},
      // Hermite at s = 0.5: 0.5 v0 + 0.125 dt out0 + 0.5 v1 - 0.125 dt in1 = 0 + 0.25 + 0.5 - 0.5.
      {"cubic spline", track(P::Translation, I::CubicSpline, {0, 2}, {{9, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0},
                                                                       {2, 0, 0, 0}, {1, 0, 0, 0}, {9, 0, 0, 0}}),
       1.0f, {0.25f, 0, 0, 0}},
  };
  // In the case of nearly coinciding keys, 5e-9 s is midway between 0 and 1e-8 s, yet the first
  // value 1 is expected and not the midpoint 3: so small a gap is not divided by. The unnormalised
  // rotation keys must come out at unit length.
  for (const auto& c : cases) expect_vec4(animation::sample_track(c.track, c.t), c.want, c.name);
}

// Node 0 carries the skinned mesh; node 1 is the one joint, moved along X by `track`.
SkeletalAnimation one_joint(AnimationTrack moving) {
  SkeletalAnimation a;
  a.node_transforms.resize(2);
  // Neither node has a parent, so the joint's global matrix is its local one, and with an identity
  // inverse bind the palette shows the track's value unchanged.
  a.parents = {std::nullopt, std::nullopt};
  a.joints = {1};
  a.inverse_bind_matrices = {math::kIdentity};
  a.skinned_node = 0;
  // The track helper leaves the node at 0, which here is the skinned node, so the track has to be
  // pointed at the joint.
  moving.node = 1;
  AnimationClip clip{"Slide", {std::move(moving)}, 0, 0};
  // The clip's time range comes from its first and last key, so the track needs at least one. It
  // is read through the clip because `moving` has been moved from.
  clip.start = clip.tracks[0].times.front();
  clip.duration = clip.tracks[0].times.back() - clip.start;
  a.clips.push_back(std::move(clip));
  return a;
}

float joint_x(const SkeletalAnimation& a, double seconds, bool looping) {
  auto pose = a.sample_pose(AnimationPlayback{0, seconds, looping});
  EXPECT_TRUE(pose.has_value()) << pose.error().chain();
  // Element 12 is the x translation of the only joint.
  return pose ? pose->joint_palette[0][12] : kNaN;
}

TEST(AnimationClip, MapsPlaybackTimeOntoTheClip) {
  // Keys at 1 s and 3 s: start 1, duration 2, x from 0 to 2.
  const auto a = one_joint(track(AnimationProperty::Translation, AnimationInterpolation::Linear, {1, 3},
                                 {{0, 0, 0, 0}, {2, 0, 0, 0}}));
  EXPECT_FLOAT_EQ(joint_x(a, 5.0, true), 1.0f);   // 5 mod 2 = 1: clip time 2
  EXPECT_FLOAT_EQ(joint_x(a, 5.0, false), 2.0f);  // held at its end
  // Playback time counts from the clip's start, not from key time zero: 0.5 s is clip time 1.5, a
  // quarter of the way from 0 to 2.
  EXPECT_FLOAT_EQ(joint_x(a, 0.5, false), 0.5f);
  EXPECT_FLOAT_EQ(joint_x(a, -3.0, true), 0.0f);  // a playback that starts later is at its start
  // A single key gives a duration of 0, so the looping case must not reduce the time by the
  // duration; both modes show the one key.
  const auto still = one_joint(track(AnimationProperty::Translation, AnimationInterpolation::Linear, {4}, {{7, 0, 0, 0}}));
  EXPECT_FLOAT_EQ(joint_x(still, 123.0, true), 7.0f);
  EXPECT_FLOAT_EQ(joint_x(still, 123.0, false), 7.0f);

  auto nan = a.sample_pose(AnimationPlayback{0, std::numeric_limits<double>::quiet_NaN(), true});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().chain(), "animation time must be finite");
  // The skeleton has one clip, so 1 is the first index out of range.
  auto missing = a.sample_pose(AnimationPlayback{1, 0.0, true});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(), "animation clip index is out of range");
}

TEST(AnimationClip, ASkinnedNodeScaledToZeroWhilePlayingFailsOnlyThatSample) {
  // The clip flattens the skinned node itself halfway through; its rest pose stays usable.
  auto a = one_joint(track(AnimationProperty::Scale, AnimationInterpolation::Linear, {0, 1}, {{1, 1, 1, 0}, {-1, 1, 1, 0}}));
  // Moves the track from the joint to the skinned node. Its x scale runs from 1 to -1 and is 0 at
  // 0.5 s, where the node's matrix has no inverse and the palette cannot be formed.
  a.clips[0].tracks[0].node = 0;
  // The hand-built skeleton has no rest pose yet, so it is sampled here, without a playback, for
  // the last check to compare against.
  a.rest_pose = a.sample_pose(std::nullopt).value();
  auto flat = a.sample_pose(AnimationPlayback{0, 0.5, false});
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(flat.error().chain(), "skinned mesh node has a singular transform");
  // At 0.25 s the x scale is 0.5, which can be inverted, so the earlier failure has left nothing
  // behind.
  EXPECT_TRUE(a.sample_pose(AnimationPlayback{0, 0.25, false}).has_value());
  EXPECT_EQ(a.rest_pose.joint_palette, (std::vector<Mat4>{math::kIdentity}));
}

TEST(AnimationClip, ChoosesClipsByNameIgnoringCase) {
  // Clips without tracks are enough, since only their names are compared.
  auto named = [](std::vector<std::string> names) {
    SkeletalAnimation a;
    for (auto& name : names) a.clips.push_back(AnimationClip{std::move(name), {}, 0, 0});
    return a;
  };
  const auto upper = named({"IDLE", "walk"});
  EXPECT_EQ(upper.choose_clip("Idle"), 0u);
  EXPECT_EQ(upper.choose_clip("Walk"), 1u);
  EXPECT_EQ(upper.choose_clip("Run"), 0u);  // falls back to the idle clip
  const auto other = named({"Dance", "Wave", "idle"});
  // A missing name leads to the idle clip wherever it stands in the list, and to the first clip
  // when there is no idle one either.
  EXPECT_EQ(other.choose_clip("Walk"), 2u);
  const auto neither = named({"Dance", "Wave"});
  EXPECT_EQ(neither.choose_clip("Idle"), 0u);
  EXPECT_EQ(neither.choose_clip("Walk"), 0u);
  // find_clip reports a missing name as such; the fallbacks belong to choose_clip, which returns
  // nothing only when there are no clips at all.
  EXPECT_EQ(neither.find_clip("Walk"), std::nullopt);
  EXPECT_EQ(named({}).choose_clip("Idle"), std::nullopt);
}

// ---- Node matrices ----------------------------------------------------------------------------

TEST(AnimationNodes, ParentWalkFindsCyclesAndCopesWithDeepChains) {
  const std::vector<NodeTransform> locals(2);
  std::vector<Mat4> memo(2);
  // Every node has to start as unvisited, because the walk uses these marks to tell finished nodes
  // from those it is still working on.
  std::vector<std::uint8_t> state(2, animation::kNodeUnvisited);
  std::vector<std::uint32_t> chain;
  // Each of the two nodes names the other as its parent.
  const std::vector<std::optional<std::uint32_t>> cyclic{1u, 0u};
  auto cycle = animation::compute_global_transform(0, locals, cyclic, memo, state, chain);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error().chain(), "glTF node hierarchy contains a cycle");

  // A chain far deeper than a recursive walk could take: each node one step along X.
  constexpr std::size_t kDepth = 300000;
  std::vector<NodeTransform> steps(kDepth);
  std::vector<std::optional<std::uint32_t>> parents(kDepth);
  for (std::size_t i = 0; i < kDepth; ++i) {
    steps[i].translation = {1, 0, 0};
    // Node 0 gets no parent and ends the walk; node i then sits at x = i + 1.
    if (i > 0) parents[i] = static_cast<std::uint32_t>(i - 1);
  }
  std::vector<Mat4> globals(kDepth);
  std::vector<std::uint8_t> seen(kDepth, animation::kNodeUnvisited);
  // `chain` is handed over as the failed walk left it, while the matrices and marks are new
  // because they belong to another hierarchy.
  auto deepest = animation::compute_global_transform(kDepth - 1, steps, parents, globals, seen, chain);
  ASSERT_TRUE(deepest.has_value());
  // Whole numbers up to 2^24 are exact in a float, so 300000 additions of 1 lose nothing and exact
  // comparison holds.
  EXPECT_EQ((*deepest)[12], static_cast<float>(kDepth));
  EXPECT_EQ(globals[9][12], 10.0f);  // every ancestor was kept on the way
}

TEST(AnimationNodes, DecomposesMatricesIntoTheirParts) {
  const float h = static_cast<float>(std::sqrt(0.5));
  const NodeTransform parts[] = {
      {{1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}},
      {{0, -1, 0}, {0, h, 0, h}, {2, 3, 4}},
      {{5, 0, 0}, {h, 0, 0, h}, {-1, 2, 2}},  // a mirror
      {{0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 0, 1}},  // a flattened axis
  };
  for (const auto& t : parts) {
    const Mat4 m = animation::local_matrix(t);
    // The matrices are compared, not the parts, because different parts can give the same matrix:
    // a quaternion and its negative are one rotation, and a mirror can be assigned to another
    // axis. A flattened axis has length zero, so its direction cannot be had by normalising that
    // column.
    expect_matrix(animation::local_matrix(animation::decompose_matrix(m)), m, "round trip", 1e-6f);
  }
}

// ---- Loading ----------------------------------------------------------------------------------

// A skinned triangle on node 0 bound to `joints` joint nodes 1.. (all vertices on joint 0).
// `joint_extra` goes into every joint node, `skin_extra` into the skin.
void skinned_document(GltfBuilder& b, int joints, const std::string& joint_extra = {}, const std::string& skin_extra = {}) {
  const int pos = b.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const int j = b.joints({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  const int w = b.vec4({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
  b.add("meshes", R"({"primitives":[{"attributes":{"POSITION":)" + n(pos) + R"(,"JOINTS_0":)" + n(j) +
                      R"(,"WEIGHTS_0":)" + n(w) + "}}]}");
  // The mesh node must be added before the joints, so that it gets index 0 and the joints get 1
  // and up, as the lists below assume.
  b.add("nodes", R"({"mesh":0,"skin":0})");
  std::string list, roots = "0";
  for (int i = 1; i <= joints; ++i) {
    b.add("nodes", R"({"name":"j)" + n(i) + "\"" + joint_extra + "}");
    list += (i == 1 ? "" : ",") + n(i);
    // Each joint is a root of the scene beside the mesh node. For two joints the skin lists "1,2"
    // and the scene "0,1,2".
    roots += "," + n(i);
  }
  b.add("skins", R"({"joints":[)" + list + "]" + skin_extra + "}");
  b.add("scenes", R"({"nodes":[)" + roots + "]}");
}

// An animation of one channel on joint node 1.
void animate(GltfBuilder& b, int input, int output, const std::string& path, const std::string& interpolation = "LINEAR",
             const std::string& name = {}) {
  // An empty name leaves the "name" key out altogether, so that the loader has to make one up.
  // Sampler 0 is the animation's own and not an index into the document.
  b.add("animations", R"({)" + (name.empty() ? std::string() : R"("name":")" + name + "\",") + R"("samplers":[{"input":)" +
                          n(input) + R"(,"output":)" + n(output) + R"(,"interpolation":")" + interpolation +
                          R"("}],"channels":[{"sampler":0,"target":{"node":1,"path":")" + path + "\"}}]}");
}

// A document with one fault, written by `build`, and the end of the error chain it must produce;
// the common beginning is added in the test's loop.
struct LoadFault {
  const char* name;
  std::function<void(GltfBuilder&)> build;
  const char* message;
};

TEST_F(WithAssets, RefusesSkeletonsThatCouldBreakAPose) {
  // The translation of 1e39 is valid JSON but above the largest float, about 3.4e38, so it is not
  // finite once narrowed.
  const LoadFault cases[] = {
      {"129 joints", [](GltfBuilder& b) { skinned_document(b, 129); },
       "glTF skin has 129 joints; the renderer supports at most 128"},
      {"a skin without joints on a node without a mesh",
       [](GltfBuilder& b) {
         // The skin hangs on a node that draws nothing and the mesh node has no skin, yet the
         // empty joint list is still refused.
         b.add("meshes", R"({"primitives":[{"attributes":{"POSITION":)" + n(b.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})) + "}}]}");
         b.add("nodes", R"({"skin":0})");
         b.add("nodes", R"({"mesh":0})");
         b.add("skins", R"({"joints":[]})");
         b.add("scenes", R"({"nodes":[0,1]})");
       },
       "glTF skin contains no joints"},
      {"transform beyond float range", [](GltfBuilder& b) { skinned_document(b, 1, R"(,"translation":[1e39,0,0])"); },
       "glTF node transform contains a non-finite value"},
      {"more inverse-bind matrices than joints",
       [](GltfBuilder& b) {
         const int ibm = b.mat4({math::kIdentity, math::kIdentity, math::kIdentity});
         skinned_document(b, 2, {}, R"(,"inverseBindMatrices":)" + n(ibm));
       },
       "glTF skin inverse-bind matrix count does not match its joint count"},
      {"non-finite inverse-bind matrix",
       [](GltfBuilder& b) {
         Mat4 bad = math::kIdentity;
         // A single bad element, the y translation, must be enough.
         bad[13] = kNaN;
         skinned_document(b, 1, {}, R"(,"inverseBindMatrices":)" + n(b.mat4({bad})));
       },
       "glTF skin contains a non-finite inverse-bind matrix"},
      {"key times out of order",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         animate(b, b.scalars({0, 1, 0.5f}), b.vec3({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), "translation");
       },
       "glTF animation key times must be finite and ordered"},
      {"non-finite key time",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         // Comparisons with NaN are false, so a test for decreasing times alone would let this key
         // through; finiteness has to be checked as well.
         animate(b, b.scalars({0, kNaN}), b.vec3({{0, 0, 0}, {1, 0, 0}}), "translation");
       },
       "glTF animation key times must be finite and ordered"},
      {"key times without data",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         // The accessor promises two values but names no buffer view, so there is nothing to read
         // key times from.
         const int times = b.add("accessors", R"({"componentType":5126,"count":2,"type":"SCALAR"})");
         animate(b, times, b.vec3({{0, 0, 0}, {1, 0, 0}}), "translation");
       },
       "glTF animation channel has no key times"},
      {"values without data",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         const int times = b.scalars({0, 1});
         animate(b, times, b.add("accessors", R"({"componentType":5126,"count":2,"type":"VEC3"})"), "translation");
       },
       "glTF animation channel has no outputs"},
      {"morph weights driving a translation",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         // The path says translation, but single numbers as output are the form of morph weights,
         // and that is what the message goes by.
         animate(b, b.scalars({0, 1}), b.scalars({0, 1}), "translation");
       },
       "morph-target animation is not supported by the skeletal renderer"},
      {"four values for a translation",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         animate(b, b.scalars({0, 1}), b.vec4({{0, 0, 0, 0}, {1, 0, 0, 0}}), "translation");
       },
       "glTF animation output type does not match its target"},
      {"non-finite key value",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         // Rotations do take four components, so the type matches and only the NaN in the second
         // key is at fault.
         animate(b, b.scalars({0, 1}), b.vec4({{0, 0, 0, 1}, {kNaN, 0, 0, 1}}), "rotation");
       },
       "glTF animation contains a non-finite key value"},
      {"fewer values than keys",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         animate(b, b.scalars({0, 1, 2}), b.vec3({{0, 0, 0}, {1, 0, 0}}), "scale");
       },
       "glTF animation output count does not match its input key count"},
      {"a cubic spline without tangents",
       [](GltfBuilder& b) {
         skinned_document(b, 1);
         // A cubic spline stores an in-tangent, a value and an out-tangent per key, so two keys
         // need six outputs; two would be right for linear keys.
         animate(b, b.scalars({0, 1}), b.vec3({{0, 0, 0}, {1, 0, 0}}), "translation", "CUBICSPLINE");
       },
       "glTF animation output count does not match its input key count"},
  };
  for (const auto& c : cases) {
    GltfBuilder b;
    c.build(b);
    auto mesh = load(b.json());
    ASSERT_FALSE(mesh.has_value()) << c.name;
    // The whole chain is compared, including the context added by the loading step, so a failure
    // at some other step does not pass for the expected one.
    EXPECT_EQ(mesh.error().chain(), std::string("load glTF skeleton and animation clips: ") + c.message) << c.name;
  }
}

TEST_F(WithAssets, LoadsTheLargestSkinAndLeavesMorphAnimationsOut) {
  GltfBuilder b;
  // 128 joints are exactly the limit, one fewer than the refused skin.
  skinned_document(b, 128, R"(,"translation":[0,1,0],"rotation":[0,0,0,1])");
  // Animation 0 drives only morph weights; animation 1 has no name; animation 2 is a step clip.
  b.add("animations", R"({"name":"Blink","samplers":[{"input":)" + n(b.scalars({0, 1})) + R"(,"output":)" +
                          n(b.scalars({0, 1})) + R"(}],"channels":[{"sampler":0,"target":{"node":0,"path":"weights"}}]})");
  // Leaves out the name. The clip becomes "Animation 1" after its place in the document, although
  // it is the first clip kept. Its keys at 0.5 and 2.5 s give start 0.5 and duration 2.
  animate(b, b.scalars({0.5f, 2.5f}), b.vec3({{0, 1, 0}, {0, 2, 0}}), "translation");
  animate(b, b.scalars({0, 1}), b.vec3({{1, 1, 1}, {2, 2, 2}}), "scale", "STEP", "Pulse");
  auto mesh = load(b.json());
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  const auto& a = *mesh->animation;
  EXPECT_EQ(a.joints.size(), 128u);
  // The skin has no inverse-bind matrices, so each joint is given an identity.
  EXPECT_EQ(a.inverse_bind_matrices, std::vector<Mat4>(128, math::kIdentity));
  // Three animations leave two clips, as the one that drives only morph weights is skipped without
  // failing the load.
  ASSERT_EQ(a.clips.size(), 2u);
  EXPECT_EQ(a.clips[0].name, "Animation 1");
  EXPECT_EQ(a.clips[0].start, 0.5f);
  EXPECT_EQ(a.clips[0].duration, 2.0f);
  EXPECT_EQ(a.clips[1].name, "Pulse");
  EXPECT_EQ(a.clips[1].tracks[0].interpolation, AnimationInterpolation::Step);
  EXPECT_EQ(a.clips[1].tracks[0].property, AnimationProperty::Scale);
  EXPECT_EQ(a.node_transforms[1].translation, (Vec3{0, 1, 0}));
  EXPECT_EQ(a.parents[1], std::nullopt);
  // Joint 0 sits one unit up at rest and has no inverse bind: its palette matrix is that shift.
  expect_matrix(a.rest_pose.joint_palette[0], translation(0, 1, 0), "rest");
}

}  // namespace
}  // namespace kestrove::geometry
