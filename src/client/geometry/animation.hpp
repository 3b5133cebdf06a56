#pragma once
// Skeletal animation of a skinned model: the rest transform and parent of every node of its glTF
// document, the skin's joints with their inverse-bind matrices, and the clips as keyframe tracks.
//
// Everything that could later give a broken pose is refused while loading (key order, value
// counts, finiteness, the joint limit, a rest pose that cannot be sampled), so sampling indexes
// tracks, values and nodes without further checks. Sampling turns a clip and a time into the
// joint palette the world vertex shader reads plus the skinned mesh node's global matrix;
// `sample_pose_into` does it in caller-owned memory, without allocating once that memory has
// been used for the same skeleton.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/math/math.hpp"
#include "core/error.hpp"

namespace kestrove::gltf {
class Document;
}

namespace kestrove::geometry {

using Mat4 = math::Mat4;

// Joints one skin may have: the GPU joint palette holds this many 4x4 matrices (8192 bytes).
inline constexpr std::size_t kMaxSkinJoints = 128;

struct NodeTransform {
  std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // unit quaternion x, y, z, w
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
  friend bool operator==(const NodeTransform&, const NodeTransform&) = default;
};

enum class AnimationProperty : std::uint8_t { Translation = 0, Rotation = 1, Scale = 2 };

enum class AnimationInterpolation : std::uint8_t { Step = 0, Linear = 1, CubicSpline = 2 };

struct AnimationTrack {
  std::vector<float> times;  // seconds, non-empty, finite, non-decreasing
  // One per key (three per key for CubicSpline: in-tangent, value, out-tangent). Translations
  // and scales as (x, y, z, 0), rotations as (x, y, z, w).
  std::vector<std::array<float, 4>> values;
  std::uint32_t node = 0;
  AnimationProperty property = AnimationProperty::Translation;
  AnimationInterpolation interpolation = AnimationInterpolation::Linear;
};

struct AnimationClip {
  std::string name;  // the animation's name, or "Animation {index}"
  std::vector<AnimationTrack> tracks;  // never empty
  float start = 0.0f;  // the smallest first key time of its tracks
  float duration = 0.0f;  // largest last key time minus start, at least 0
};

// One clip being played. `seconds` is the time since it started, kept in double precision: the
// clip phase of a client that has been running for days must not step from frame to frame.
struct AnimationPlayback {
  std::size_t clip = 0;
  double seconds = 0.0;
  bool looping = true;
};

struct SkeletonPose {
  std::vector<Mat4> joint_palette;  // one per joint, in skin order
  Mat4 skinned_node_global = math::kIdentity;
};

// Working memory of one sampling, reused from frame to frame.
struct PoseScratch {
  std::vector<NodeTransform> pose;
  std::vector<Mat4> globals;
  std::vector<std::uint8_t> state;
  std::vector<std::uint32_t> chain;
};

struct SkeletalAnimation {
  std::vector<NodeTransform> node_transforms;  // rest transform of every node, by node index
  std::vector<std::optional<std::uint32_t>> parents;  // none for roots
  std::vector<std::uint32_t> joints;  // the skin's joint nodes in skin order, 1 to kMaxSkinJoints
  std::vector<Mat4> inverse_bind_matrices;  // one per joint
  std::vector<AnimationClip> clips;  // document order; animations without usable tracks left out
  std::uint32_t skinned_node = 0;
  // The pose without a clip, sampled once while loading: a model whose rest pose cannot be
  // sampled is refused, and a frame whose clip cannot be sampled can still draw this one.
  SkeletonPose rest_pose;

  // Builds the skeleton of `skin` for the mesh of node `skinned_node`. Errors are single
  // sentences ("glTF skin contains no joints", "skinned mesh node has a singular transform", ...).
  static Result<SkeletalAnimation> load(const gltf::Document& document, std::size_t skin, std::size_t skinned_node);

  // The joint palette and the skinned node's global matrix for a playback, or for the rest pose
  // without one. Errors: "animation time must be finite", "animation clip index is out of
  // range", "glTF node hierarchy contains a cycle", "skinned mesh node has a singular
  // transform", "animation produced a non-finite transform".
  Result<SkeletonPose> sample_pose(const std::optional<AnimationPlayback>& playback) const;
  // The same into `out`, using `scratch`; allocates nothing once both have held a pose of this
  // skeleton. On an error `out` is unspecified.
  Status sample_pose_into(const std::optional<AnimationPlayback>& playback, PoseScratch& scratch,
                          SkeletonPose& out) const;

  // The first clip named `name`, ignoring ASCII letter case.
  std::optional<std::size_t> find_clip(std::string_view name) const;
  // The clip to play for `name`: that clip, else the first named "idle" (any case), else clip 0;
  // none when there are no clips.
  std::optional<std::size_t> choose_clip(std::string_view name) const;
};

namespace animation {

// Traversal state of one node during a sampling.
inline constexpr std::uint8_t kNodeUnvisited = 0;
inline constexpr std::uint8_t kNodeVisiting = 1;
inline constexpr std::uint8_t kNodeDone = 2;

// The global matrix of `node`: its parents' globals times its local matrix, each node's built
// once per sampling and kept in `memo` (its `state` entry kNodeDone). Walks the parent chain
// without recursion, so a deep hierarchy cannot exhaust the stack; `chain` is working memory.
// A node met again while its chain is open fails with "glTF node hierarchy contains a cycle".
Result<Mat4> compute_global_transform(std::size_t node, std::span<const NodeTransform> locals,
                                      std::span<const std::optional<std::uint32_t>> parents, std::span<Mat4> memo,
                                      std::span<std::uint8_t> state, std::vector<std::uint32_t>& chain);

// Translation x rotation x scale: the rotation of the normalised quaternion (identity when it is
// degenerate), its columns times the scale, the translation in the fourth column.
Mat4 local_matrix(const NodeTransform& t);

// q / |q| when |q|^2 is finite and above 2^-23, else the identity rotation.
std::array<float, 4> normalize_quaternion(const std::array<float, 4>& q);

// The track's value at time t (the clip's own time line): held before the first and after the
// last key, else interpolated between the two keys around t.
std::array<float, 4> sample_track(const AnimationTrack& track, float t);

// A node matrix as translation, rotation and scale (a negative determinant flips the x scale).
NodeTransform decompose_matrix(const Mat4& m);

}  // namespace animation

}  // namespace kestrove::geometry
