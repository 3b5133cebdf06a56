/*
 * Loads the skeleton and animation clips of a glTF document and turns a playback time into the
 * joint matrices that skin a mesh. Loading copies rest transforms, parent links, joints and
 * tracks, then samples the rest pose once, so a cyclic hierarchy or a singular skinned node is
 * refused before any playback. Each sampling starts again from the rest transforms, overwrites
 * what the clip's tracks animate, composes global matrices up the parent links and combines them
 * with the inverse-bind matrices. The track checks made while loading are what let the sampler
 * index keys and values without checking again.
 */
#include "client/geometry/animation.hpp"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/gltf/gltf.hpp"

namespace kestrove::geometry {

namespace {

// 2^-23: durations, key gaps and squared quaternion lengths at or below it count as zero.
constexpr float kEpsilon = math::kEpsilon;
// Pivots at or below this magnitude make the skinned node's matrix singular.
constexpr double kSingularPivot = 1e-8;

using Vec4 = std::array<float, 4>;

// False for NaN and both infinities; an empty span passes.
bool finite_all(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Folds only the letters A to Z, independent of the locale: "Idle" matches "IDLE", while bytes
// outside ASCII must be identical.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Vec4 lerp(const Vec4& a, const Vec4& b, float u) {
  return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u, a[3] + (b[3] - a[3]) * u};
}

Vec4 scaled(const Vec4& a, float s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }

Vec4 added(const Vec4& a, const Vec4& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

float dot4(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Spherical interpolation along the shorter arc; nearly equal keys blend linearly.
Vec4 slerp(Vec4 q0, Vec4 q1, float u) {
  q0 = animation::normalize_quaternion(q0);
  q1 = animation::normalize_quaternion(q1);
  float d = dot4(q0, q1);
  // A quaternion and its negative are the same rotation. Flipping one when the dot product is
  // negative makes the blend take the shorter way round.
  if (d < 0.0f) {
    q1 = scaled(q1, -1.0f);
    d = -d;
  }
  // Above 0.9995 the angle between the quaternions is under about 0.032 radians, a turn of roughly
  // 3.6 degrees. Dividing by so small a sine loses precision, and a straight blend made unit
  // length again is practically the same.
  if (d > 0.9995f) return animation::normalize_quaternion(lerp(q0, q1, u));
  // Here d lies between 0 and 0.9995, so theta runs from about 0.03 to a quarter turn and its sine
  // is well away from zero.
  const float theta = std::acos(std::max(-1.0f, d));
  const float s = std::sin(theta);
  if (std::fabs(s) <= kEpsilon) return q0;
  return animation::normalize_quaternion(
      added(scaled(q0, std::sin((1.0f - u) * theta) / s), scaled(q1, std::sin(u * theta) / s)));
}

// ---- Loading ----------------------------------------------------------------------------------

NodeTransform rest_transform(const tinygltf::Node& n) {
  // A node given as a matrix is split into translation, rotation and scale, because a track
  // replaces just one of the three and the others must survive. The matrix takes precedence over
  // separate properties.
  if (n.matrix.size() == 16) {
    Mat4 m{};
    for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(n.matrix[i]);
    return animation::decompose_matrix(m);
  }
  // A property the node leaves out keeps the default of NodeTransform.
  NodeTransform t;
  if (n.translation.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) t.translation[i] = static_cast<float>(n.translation[i]);
  }
  if (n.rotation.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) t.rotation[i] = static_cast<float>(n.rotation[i]);
  }
  if (n.scale.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) t.scale[i] = static_cast<float>(n.scale[i]);
  }
  return t;
}

bool finite_transform(const NodeTransform& t) {
  return finite_all(t.translation) && finite_all(t.rotation) && finite_all(t.scale);
}

std::optional<AnimationProperty> property_of(std::string_view path) {
  if (path == "translation") return AnimationProperty::Translation;
  if (path == "rotation") return AnimationProperty::Rotation;
  if (path == "scale") return AnimationProperty::Scale;
  return std::nullopt;
}

// An empty name counts as LINEAR, the glTF default; any other unknown name fails the load instead
// of being played wrongly.
Result<AnimationInterpolation> interpolation_of(std::string_view name) {
  if (name == "STEP") return AnimationInterpolation::Step;
  if (name == "LINEAR" || name.empty()) return AnimationInterpolation::Linear;
  if (name == "CUBICSPLINE") return AnimationInterpolation::CubicSpline;
  return failf("glTF animation sampler has the unknown interpolation {}", name);
}

// One channel as a track; none for a channel that animates something other than a node's
// translation, rotation or scale (morph-target weights), which the skeleton leaves alone.
Result<std::optional<AnimationTrack>> load_channel(const gltf::Document& document, const tinygltf::Animation& anim,
                                                   const tinygltf::AnimationChannel& channel) {
  const auto property = property_of(channel.target_path);
  // Decided before the target node is checked, so a morph-weight channel is skipped whatever node
  // it names, while a translation, rotation or scale channel with a bad node fails the load.
  if (!property) return std::optional<AnimationTrack>();
  const auto& nodes = document.nodes();
  if (channel.target_node < 0 || static_cast<std::size_t>(channel.target_node) >= nodes.size()) {
    return fail("glTF animation targets an invalid node");
  }
  const auto& sampler = anim.samplers[static_cast<std::size_t>(channel.sampler)];
  const auto& accessors = document.accessors();

  AnimationTrack track;
  track.node = static_cast<std::uint32_t>(channel.target_node);
  track.property = *property;
  {
    // A negative index turns into a huge unsigned number here, so the single comparison with the
    // accessor count rejects it too.
    const auto input = static_cast<std::size_t>(sampler.input);
    std::optional<std::vector<float>> times;
    if (input < accessors.size() && accessors[input].element_type == gltf::ElementType::Scalar) {
      times = document.read_floats(input);
    }
    if (!times) return fail("glTF animation channel has no key times");
    if (times->empty()) return fail("glTF animation channel has no keyframes");
    for (std::size_t i = 0; i < times->size(); ++i) {
      // Equal neighbours are allowed, as a jump at one moment; a step back is not, because
      // sample_track searches the times by bisection. NaN has to be refused by its own test, since
      // it compares false with everything.
      if (!std::isfinite((*times)[i]) || (i > 0 && (*times)[i] < (*times)[i - 1])) {
        return fail("glTF animation key times must be finite and ordered");
      }
    }
    track.times = std::move(*times);
  }
  track.interpolation = KS_TRY(interpolation_of(sampler.interpolation));

  const auto output = static_cast<std::size_t>(sampler.output);
  if (output >= accessors.size() || !accessors[output].has_data) return fail("glTF animation channel has no outputs");
  const gltf::ElementType type = accessors[output].element_type;
  const gltf::ElementType wanted =
      track.property == AnimationProperty::Rotation ? gltf::ElementType::Vec4 : gltf::ElementType::Vec3;
  if (type == gltf::ElementType::Scalar) return fail("morph-target animation is not supported by the skeletal renderer");
  if (type != wanted) return fail("glTF animation output type does not match its target");
  auto flat = document.read_floats(output);
  if (!flat) return fail("glTF animation channel has no outputs");
  if (!finite_all(*flat)) return fail("glTF animation contains a non-finite key value");
  const std::size_t width = gltf::component_count(type);
  const std::size_t count = flat->size() / width;
  // A cubic key stores three elements in a row: incoming tangent, value, outgoing tangent. Four
  // keys therefore need 12 elements, against 4 for the other interpolations.
  const std::size_t per_key = track.interpolation == AnimationInterpolation::CubicSpline ? 3 : 1;
  // sample_track relies on this match: it finds a key by time and reads the values at the
  // corresponding index without a bounds check.
  if (count != track.times.size() * per_key) return fail("glTF animation output count does not match its input key count");
  // All values are kept four wide; for translation and scale the fourth component stays 0 and is
  // not read back into the pose.
  track.values.resize(count, Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < width; ++c) track.values[i][c] = (*flat)[i * width + c];
  }
  return std::optional<AnimationTrack>(std::move(track));
}

Result<std::vector<AnimationClip>> load_clips(const gltf::Document& document) {
  std::vector<AnimationClip> clips;
  const auto& animations = document.raw().animations;
  for (std::size_t k = 0; k < animations.size(); ++k) {
    const auto& anim = animations[k];
    AnimationClip clip;
    // Starting from opposite infinities lets the first track set both ends. Loaded times are never
    // empty and are in order, so front and back are a track's earliest and latest key.
    float start = std::numeric_limits<float>::infinity();
    float end = -std::numeric_limits<float>::infinity();
    for (const auto& channel : anim.channels) {
      auto track = KS_TRY(load_channel(document, anim, channel));
      if (!track) continue;
      start = std::min(start, track->times.front());
      end = std::max(end, track->times.back());
      clip.tracks.push_back(std::move(*track));
    }
    // An animation without usable tracks is dropped, so clip indices can differ from the
    // document's. If animation 0 only moves morph weights and animation 1 has no name, the result
    // is one clip at index 0 called "Animation 1".
    if (clip.tracks.empty()) continue;
    clip.name = anim.name.empty() ? fmt::format("Animation {}", k) : anim.name;
    clip.start = start;
    // The clip spans all of its tracks: keys over 0.5 to 2 and over 1 to 3 give start 0.5 and
    // duration 2.5. A clip with a single key time has duration 0.
    clip.duration = std::max(end - start, 0.0f);
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace

// ---- Matrices and tracks ----------------------------------------------------------------------

namespace animation {

// A length that is near zero, NaN or overflowing yields the identity rotation, so callers always
// get a usable unit quaternion.
std::array<float, 4> normalize_quaternion(const std::array<float, 4>& q) {
  const float l = dot4(q, q);
  if (!std::isfinite(l) || l <= kEpsilon) return {0.0f, 0.0f, 0.0f, 1.0f};
  return scaled(q, 1.0f / std::sqrt(l));
}

// Column-major translation times rotation times scale: each rotation column is multiplied by its
// own axis scale, and the translation fills elements 12 to 14. The rotation is made unit length
// first, as a longer quaternion would distort the columns.
Mat4 local_matrix(const NodeTransform& t) {
  const auto [x, y, z, w] = normalize_quaternion(t.rotation);
  const auto [sx, sy, sz] = t.scale;
  return Mat4{(1.0f - 2.0f * (y * y + z * z)) * sx,
              (2.0f * (x * y + z * w)) * sx,
              (2.0f * (x * z - y * w)) * sx,
              0.0f,
              (2.0f * (x * y - z * w)) * sy,
              (1.0f - 2.0f * (x * x + z * z)) * sy,
              (2.0f * (y * z + x * w)) * sy,
              0.0f,
              (2.0f * (x * z + y * w)) * sz,
              (2.0f * (y * z - x * w)) * sz,
              (1.0f - 2.0f * (x * x + y * y)) * sz,
              0.0f,
              t.translation[0],
              t.translation[1],
              t.translation[2],
              1.0f};
}

// The reverse of local_matrix for a matrix built from translation, rotation and scale. Shear has
// no place in a NodeTransform and does not survive the split.
NodeTransform decompose_matrix(const Mat4& m) {
  NodeTransform t;
  t.translation = {m[12], m[13], m[14]};
  std::array<std::array<float, 3>, 3> col{};
  for (std::size_t c = 0; c < 3; ++c) col[c] = {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]};
  for (std::size_t c = 0; c < 3; ++c) t.scale[c] = std::sqrt(math::dot(col[c], col[c]));
  // A negative determinant means the matrix mirrors, which no rotation can express, so the sign
  // goes to the x scale. A mirror in y, scale (1, -1, 1), comes back as (-1, 1, 1) with a half
  // turn about z, which gives the same matrix.
  if (math::dot(math::cross(col[0], col[1]), col[2]) < 0.0f) t.scale[0] = -t.scale[0];
  // The pure rotation: each column divided by its scale. A collapsed axis carries no direction,
  // so the rotation's missing columns are completed into a right-handed orthonormal basis (what
  // they hold does not matter once multiplied by the zero scale again).
  std::array<bool, 3> collapsed{};
  int kept = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    // Written as a negated comparison so that a NaN scale also counts as collapsed and is never
    // divided by.
    collapsed[c] = !(std::fabs(t.scale[c]) > kEpsilon);
    if (collapsed[c]) continue;
    // For a mirrored matrix the x scale is negative, so this division also flips the first column
    // and leaves a right-handed basis.
    for (float& v : col[c]) v /= t.scale[c];
    ++kept;
  }
  if (kept == 0) {
    col = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  } else if (kept == 1) {
    // a is the one axis left. b and c follow it in cyclic order, so that a cross b gives c and the
    // completed basis is right-handed.
    const std::size_t a = collapsed[0] ? (collapsed[1] ? 2 : 1) : 0;
    const std::size_t b = (a + 1) % 3, c = (a + 2) % 3;
    // Any direction not along column a, made perpendicular to it.
    const math::Vec3 helper = std::fabs(col[a][0]) < 0.9f ? math::Vec3{1.0f, 0.0f, 0.0f} : math::Vec3{0.0f, 1.0f, 0.0f};
    col[b] = math::normalize_vector(math::cross(col[a], helper)).value_or(math::Vec3{0.0f, 0.0f, 1.0f});
    col[c] = math::cross(col[a], col[b]);
  } else if (kept == 2) {
    // The order of the two factors matters: for a missing y column it is z cross x, which gives y;
    // swapped, it would give a mirrored basis.
    const std::size_t c = collapsed[0] ? 0 : (collapsed[1] ? 1 : 2);
    col[c] = math::cross(col[(c + 1) % 3], col[(c + 2) % 3]);
  }
  // Rotation matrix to quaternion, branching on the largest diagonal term for precision.
  const float r00 = col[0][0], r11 = col[1][1], r22 = col[2][2];
  const float trace = r00 + r11 + r22;
  std::array<float, 4> q{};
  // In each branch s is four times the component being solved for, and the others are divided by
  // it, so the chosen one must not be near zero. The identity has trace 3, hence s = 4 and w = 1.
  // The half turn about z has trace -1 and its largest term in r22, so the last branch gives s = 4
  // and z = 1.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(col[1][2] - col[2][1]) / s, (col[2][0] - col[0][2]) / s, (col[0][1] - col[1][0]) / s, 0.25f * s};
  } else if (r00 > r11 && r00 > r22) {
    const float s = std::sqrt(1.0f + r00 - r11 - r22) * 2.0f;
    q = {0.25f * s, (col[1][0] + col[0][1]) / s, (col[2][0] + col[0][2]) / s, (col[1][2] - col[2][1]) / s};
  } else if (r11 > r22) {
    const float s = std::sqrt(1.0f + r11 - r00 - r22) * 2.0f;
    q = {(col[1][0] + col[0][1]) / s, 0.25f * s, (col[2][1] + col[1][2]) / s, (col[2][0] - col[0][2]) / s};
  } else {
    const float s = std::sqrt(1.0f + r22 - r00 - r11) * 2.0f;
    q = {(col[2][0] + col[0][2]) / s, (col[2][1] + col[1][2]) / s, 0.25f * s, (col[0][1] - col[1][0]) / s};
  }
  t.rotation = normalize_quaternion(q);
  return t;
}

// Times before the first key or after the last hold that key's value. The track needs at least one
// key, with values laid out as load_channel leaves them. A cubic rotation is returned without
// being made unit length; the pose sampler does that.
std::array<float, 4> sample_track(const AnimationTrack& track, float t) {
  const auto& k = track.times;
  const bool cubic = track.interpolation == AnimationInterpolation::CubicSpline;
  // For a cubic track the value sits between its two tangents: key 2 is at index 7.
  auto value = [&](std::size_t i) -> const Vec4& { return track.values[cubic ? 3 * i + 1 : i]; };
  if (t <= k.front()) return value(0);
  if (t >= k.back()) return value(k.size() - 1);
  // The first key later than t. The two returns above leave t strictly inside the range, so next
  // is at least 1 and a valid index. With keys 0, 1, 1, 2 and t = 1, next is 3 and prev is 2: of
  // two keys at one time, the later one applies.
  const std::size_t next = static_cast<std::size_t>(std::upper_bound(k.begin(), k.end(), t) - k.begin());
  const std::size_t prev = next - 1;
  const float dt = k[next] - k[prev];
  // Two keys that nearly coincide would divide by almost nothing; u = 0 then takes the earlier
  // key.
  const float u = dt > kEpsilon ? (t - k[prev]) / dt : 0.0f;
  switch (track.interpolation) {
    case AnimationInterpolation::Step: return value(prev);
    case AnimationInterpolation::Linear:
      if (track.property == AnimationProperty::Rotation) return slerp(value(prev), value(next), u);
      return lerp(value(prev), value(next), u);
    case AnimationInterpolation::CubicSpline: {
      // The cubic Hermite weights. Halfway, at u = 0.5, they are 0.5 and 0.5 for the two values,
      // 0.125 for the outgoing tangent and -0.125 for the incoming one.
      const float s = u, s2 = s * s, s3 = s2 * s;
      const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
      const float h10 = s3 - 2.0f * s2 + s;
      const float h01 = 3.0f * s2 - 2.0f * s3;
      const float h11 = s3 - s2;
      // The segment uses the tangent leaving the earlier key and the one arriving at the later
      // key. Both are rates per second, so they are multiplied by the segment's length dt below.
      const Vec4& out_tangent = track.values[3 * prev + 2];
      const Vec4& in_tangent = track.values[3 * next];
      return added(added(scaled(value(prev), h00), scaled(out_tangent, h10 * dt)),
                   added(scaled(value(next), h01), scaled(in_tangent, h11 * dt)));
    }
  }
  return value(prev);
}

// Computes a node's global matrix and those of its unfinished ancestors with a loop instead of
// recursion, so a deep hierarchy cannot exhaust the stack. memo and state carry over between the
// calls of one pose, so each node is computed once; state must be all unvisited before the first.
// The spans need one entry per node.
Result<Mat4> compute_global_transform(std::size_t node, std::span<const NodeTransform> locals,
                                      std::span<const std::optional<std::uint32_t>> parents, std::span<Mat4> memo,
                                      std::span<std::uint8_t> state, std::vector<std::uint32_t>& chain) {
  // Up the parent chain to the first node whose global is known (or past the root) ...
  chain.clear();
  std::optional<std::size_t> known;
  for (std::optional<std::size_t> at = node; at;) {
    if (state[*at] == kNodeDone) {
      known = at;
      break;
    }
    // A node still marked as visiting was reached earlier on this same walk, so the parents form a
    // loop. The marks are undone before failing, leaving none half visited.
    if (state[*at] == kNodeVisiting) {
      for (std::uint32_t n : chain) state[n] = kNodeUnvisited;
      return fail("glTF node hierarchy contains a cycle");
    }
    state[*at] = kNodeVisiting;
    chain.push_back(static_cast<std::uint32_t>(*at));
    at = parents[*at];
  }
  // ... then down again, each node's global from its parent's.
  for (std::size_t i = chain.size(); i-- > 0;) {
    // The chain runs from the node upwards, so walking it backwards finishes each parent before
    // its child. For 5 under 3 under 1, with 1 already done, the chain is 5, 3: node 3 is built
    // from memo[1], then 5 from memo[3].
    const std::uint32_t n = chain[i];
    const Mat4 local = local_matrix(locals[n]);
    // Only the topmost entry can be a root, and only when the walk ran out of parents instead of
    // stopping at a finished node.
    const bool root = i + 1 == chain.size() && !known;
    memo[n] = root ? local : math::multiply_mat4(memo[i + 1 < chain.size() ? chain[i + 1] : *known], local);
    state[n] = kNodeDone;
  }
  return memo[node];
}

}  // namespace animation

// ---- SkeletalAnimation ------------------------------------------------------------------------

Result<SkeletalAnimation> SkeletalAnimation::load(const gltf::Document& document, std::size_t skin,
                                                  std::size_t skinned_node) {
  const tinygltf::Model& model = document.raw();
  const std::size_t node_count = model.nodes.size();
  if (skinned_node >= node_count) return fail("skinned mesh node index is invalid");

  SkeletalAnimation a;
  a.skinned_node = static_cast<std::uint32_t>(skinned_node);
  a.node_transforms.reserve(node_count);
  a.parents.assign(node_count, std::nullopt);
  for (std::size_t i = 0; i < node_count; ++i) {
    a.node_transforms.push_back(rest_transform(model.nodes[i]));
    // glTF lists children, while the pose needs parents, so the links are turned round here. A
    // node that is nobody's child keeps no parent and is treated as a root.
    for (int child : model.nodes[i].children) a.parents[static_cast<std::size_t>(child)] = static_cast<std::uint32_t>(i);
  }
  if (!std::all_of(a.node_transforms.begin(), a.node_transforms.end(), finite_transform)) {
    return fail("glTF node transform contains a non-finite value");
  }

  if (skin >= model.skins.size()) return fail("skinned mesh references a missing glTF skin");
  const tinygltf::Skin& s = model.skins[skin];
  if (s.joints.empty()) return fail("glTF skin contains no joints");
  if (s.joints.size() > kMaxSkinJoints) {
    return failf("glTF skin has {} joints; the renderer supports at most {}", s.joints.size(), kMaxSkinJoints);
  }
  for (int j : s.joints) {
    // A joint outside the node list would leave the palette without a matrix to read.
    if (j < 0 || static_cast<std::size_t>(j) >= node_count) return fail("glTF skin joint is not a node of the document");
    a.joints.push_back(static_cast<std::uint32_t>(j));
  }

  // The matrices are optional in glTF; a skin without them gets identity for each joint.
  if (s.inverseBindMatrices >= 0) {
    const auto index = static_cast<std::size_t>(s.inverseBindMatrices);
    // Read first, because the tests below short-circuit: the accessor's type is looked up only
    // once the read has succeeded. Sixteen floats per joint are required, so three joints need
    // exactly 48.
    auto flat = document.read_floats(index);
    if (!flat || document.accessors()[index].element_type != gltf::ElementType::Mat4 ||
        flat->size() != a.joints.size() * 16) {
      return fail("glTF skin inverse-bind matrix count does not match its joint count");
    }
    if (!finite_all(*flat)) return fail("glTF skin contains a non-finite inverse-bind matrix");
    a.inverse_bind_matrices.resize(a.joints.size());
    for (std::size_t j = 0; j < a.joints.size(); ++j) std::copy_n(flat->begin() + j * 16, 16, a.inverse_bind_matrices[j].begin());
  } else {
    a.inverse_bind_matrices.assign(a.joints.size(), math::kIdentity);
  }

  a.clips = KS_TRY(load_clips(document));
  // Comes last because sampling uses the transforms, parents, joints and inverse-bind matrices
  // filled in above.
  a.rest_pose = KS_TRY(a.sample_pose(std::nullopt));
  return a;
}

// Allocates fresh buffers on each call; a caller that samples every frame can keep its own and use
// sample_pose_into.
Result<SkeletonPose> SkeletalAnimation::sample_pose(const std::optional<AnimationPlayback>& playback) const {
  PoseScratch scratch;
  SkeletonPose out;
  KS_CHECK(sample_pose_into(playback, scratch, out));
  return out;
}

// On failure out may be partly overwritten, for instance with some of the palette but the previous
// skinned_node_global, so it is to be used only after success.
Status SkeletalAnimation::sample_pose_into(const std::optional<AnimationPlayback>& playback, PoseScratch& scratch,
                                           SkeletonPose& out) const {
  // Starting from rest every time means that properties without a track do not keep values from an
  // earlier clip or frame.
  scratch.pose.assign(node_transforms.begin(), node_transforms.end());
  if (playback) {
    double t = playback->seconds;
    if (!std::isfinite(t)) return fail("animation time must be finite");
    t = std::max(t, 0.0);  // a playback that starts after this frame is at its beginning
    if (playback->clip >= clips.size()) return fail("animation clip index is out of range");
    const AnimationClip& clip = clips[playback->clip];
    const double duration = clip.duration;
    // A clip of 2.5 seconds asked for 6 seconds gives 1 when looping and 2.5 when not. A looping
    // clip of no length takes the second path, since a remainder by zero is NaN.
    if (playback->looping && clip.duration > kEpsilon) {
      t = std::fmod(t, duration);
      if (t < 0.0) t += duration;
    } else {
      t = std::min(t, duration);
    }
    // Keys keep their own timeline, which need not begin at 0, so the clip's start is added back.
    // With start 0.5, the 1 second above becomes 1.5. The sum is done in double and narrowed last,
    // which preserves precision for long playback times.
    const float clip_time = static_cast<float>(t + static_cast<double>(clip.start));
    for (const AnimationTrack& track : clip.tracks) {
      // A track that begins later or ends earlier than the clip holds its first or last key for
      // the rest of the time.
      const Vec4 v = animation::sample_track(track, clip_time);
      NodeTransform& n = scratch.pose[track.node];
      switch (track.property) {
        case AnimationProperty::Translation: n.translation = {v[0], v[1], v[2]}; break;
        case AnimationProperty::Rotation: n.rotation = animation::normalize_quaternion(v); break;
        case AnimationProperty::Scale: n.scale = {v[0], v[1], v[2]}; break;
      }
    }
  }

  const std::size_t n = scratch.pose.size();
  scratch.globals.resize(n);
  // Without this reset the nodes would still be marked done from the last call, and its global
  // matrices would be returned for the new pose.
  scratch.state.assign(n, animation::kNodeUnvisited);
  // A chain holds each node at most once, so this capacity is enough for the loop to run without
  // reallocating.
  if (scratch.chain.capacity() < n) scratch.chain.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    KS_CHECK(animation::compute_global_transform(i, scratch.pose, parents, scratch.globals, scratch.state, scratch.chain));
  }

  const Mat4& g = scratch.globals[skinned_node];
  const auto inverse = math::inverse_mat4(g, kSingularPivot);
  if (!inverse) {
    // Tells the two causes apart: NaN or infinity in the matrix is reported as such, and a finite
    // matrix without an inverse, such as one with a zero scale, as singular.
    if (!finite_all(g)) return fail("animation produced a non-finite transform");
    return fail("skinned mesh node has a singular transform");
  }
  const std::size_t count = std::min(joints.size(), inverse_bind_matrices.size());
  out.joint_palette.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Read from the right: a vertex goes into the joint's space at binding, out through the
    // joint's current global transform, and back into the skinned node's space. Applying
    // skinned_node_global afterwards therefore places it in the scene without counting the node's
    // transform twice.
    out.joint_palette[i] =
        math::multiply_mat4(*inverse, math::multiply_mat4(scratch.globals[joints[i]], inverse_bind_matrices[i]));
    if (!finite_all(out.joint_palette[i])) return fail("animation produced a non-finite transform");
  }
  if (!finite_all(g)) return fail("animation produced a non-finite transform");
  out.skinned_node_global = g;
  return ok();
}

// When several clips share a name, the first one is found.
std::optional<std::size_t> SkeletalAnimation::find_clip(std::string_view name) const {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (ascii_equal_ignoring_case(clips[i].name, name)) return i;
  }
  return std::nullopt;
}

// Tries the requested name, then "idle", then takes the first clip, so the result is empty only
// when there are no clips. An index returned here is in range for sample_pose.
std::optional<std::size_t> SkeletalAnimation::choose_clip(std::string_view name) const {
  if (clips.empty()) return std::nullopt;
  if (auto i = find_clip(name)) return i;
  if (auto i = find_clip("idle")) return i;
  return 0;
}

}  // namespace kestrove::geometry
