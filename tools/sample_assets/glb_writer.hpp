#pragma once
// Writers of minimal binary glTF files. `write_glb`: one scene, one node, one mesh of one indexed
// triangle primitive with positions, normals and one base colour, enough for the sample props.
// `write_skinned_glb`: one skinned mesh with vertex colours, its joint hierarchy and animation
// clips, enough for the sample player.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::tools {

struct SimpleMesh {
  std::string name;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;  // one per position
  std::vector<std::uint16_t> indices;         // triangles
  std::array<float, 4> base_color{1, 1, 1, 1};
  // Linear RGBA per position, written as COLOR_0 when present (multiplied by the base colour).
  std::vector<std::array<float, 4>> colors;
};

// The GLB bytes of the mesh; the JSON chunk is written with the project's compact JSON writer.
std::string write_glb(const SimpleMesh& mesh);

// Adds a flat-shaded triangle (three new vertices sharing the face normal), wound
// counter-clockwise as seen from outside: its normal points away from `inside`.
void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside);
// The same, its three vertices in one colour (for meshes with a colour per vertex).
void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside, std::array<float, 4> color);

// A triangle mesh bound to a skin: every vertex carries four joint numbers and weights.
struct SkinnedMesh {
  std::string name;
  std::vector<std::array<float, 3>> positions;  // bind space
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 4>> colors;  // linear RGBA
  std::vector<std::array<std::uint8_t, 4>> joints;  // indices into the joint list
  std::vector<std::array<float, 4>> weights;
  std::vector<std::uint16_t> indices;  // triangles
};

// One joint node: its parent among the joints (none for the skeleton's root) and its rest
// translation relative to that parent. Joints are written as nodes 1, 2, ... in list order.
struct JointNode {
  std::string name;
  std::optional<std::size_t> parent;
  std::array<float, 3> translation{0, 0, 0};
};

// One animated joint property with linear interpolation: "translation" (three values per key)
// or "rotation" (a quaternion x, y, z, w per key).
struct JointChannel {
  std::size_t joint = 0;
  std::string path;
  std::vector<float> times;
  std::vector<float> values;
};

struct AnimationClipData {
  std::string name;
  std::vector<JointChannel> channels;
};

struct SkinnedModel {
  SkinnedMesh mesh;
  std::vector<JointNode> joints;  // the skin's joints, in skin order
  std::vector<AnimationClipData> clips;
};

// The GLB bytes: node 0 holds the mesh and the skin, the joints follow; the scene lists node 0
// and the root joint. Inverse-bind matrices are the inverse rest translations of the joints.
std::string write_skinned_glb(const SkinnedModel& model);

// Adds an axis-aligned box of flat-shaded faces, every vertex bound to one joint with weight 1.
void add_skinned_box(SkinnedMesh& mesh, std::array<float, 3> min, std::array<float, 3> max,
                     std::array<float, 4> color, std::uint8_t joint);

}  // namespace kestrove::tools
