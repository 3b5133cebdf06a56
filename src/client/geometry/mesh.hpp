#pragma once
// The one CPU-side mesh record of the client: a vertex list in the world vertex format, one
// index list shared by every level of detail, the drawable ranges of each level, the decoded
// textures those ranges use and optional bounds. Built on the event-loop thread, handed to the
// GPU upload, then dropped.
//
// MeshVertex, 84 bytes, little-endian, tightly packed; also the world pipelines' vertex input
// (binding 0, stride 84, per vertex). Shader locations do not follow the byte order:
//
//   offset  size  field           location  format
//        0    12  position        0         R32G32B32_SFLOAT
//       12    16  color           1         R32G32B32A32_SFLOAT   linear RGBA, may exceed 1
//       28    12  normal          2         R32G32B32_SFLOAT
//       40     8  tex_coords      5         R32G32_SFLOAT
//       48    16  joint_indices   3         R32G32B32A32_UINT
//       64    16  joint_weights   4         R32G32B32A32_SFLOAT
//       80     4  ground_pattern  6         R32_SFLOAT            0 models/houses, 1 dirt, 2 stone

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace kestrove::geometry {

struct MeshVertex {
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 3> normal{0.0f, 1.0f, 0.0f};
  std::array<float, 2> tex_coords{0.0f, 0.0f};
  std::array<std::uint32_t, 4> joint_indices{0, 0, 0, 0};
  std::array<float, 4> joint_weights{0.0f, 0.0f, 0.0f, 0.0f};
  float ground_pattern = 0.0f;
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};

inline constexpr std::size_t kMeshVertexBytes = 84;
static_assert(sizeof(MeshVertex) == kMeshVertexBytes);
static_assert(offsetof(MeshVertex, color) == 12 && offsetof(MeshVertex, normal) == 28 &&
              offsetof(MeshVertex, tex_coords) == 40 && offsetof(MeshVertex, joint_indices) == 48 &&
              offsetof(MeshVertex, joint_weights) == 64 && offsetof(MeshVertex, ground_pattern) == 80);

// One range of the shared index list, drawn with one texture (none: untextured).
struct MeshPrimitive {
  std::optional<std::uint32_t> texture;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  friend bool operator==(const MeshPrimitive&, const MeshPrimitive&) = default;
};

// Read-only pixel bytes that every copy shares: copying a texture copies a reference, never its
// pixels, so the meshes of every house can carry the three house images without a copy each.
// Compared by content (the same buffer compares equal at once).
class SharedPixels {
 public:
  using const_iterator = std::vector<std::uint8_t>::const_iterator;
  using iterator = const_iterator;

  SharedPixels() = default;
  // Takes the bytes over.
  SharedPixels(std::vector<std::uint8_t> bytes)  // NOLINT: implicit, a texture's pixels
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  SharedPixels(std::initializer_list<std::uint8_t> bytes)  // NOLINT: implicit, as the vector's
      : SharedPixels(std::vector<std::uint8_t>(bytes)) {}

  const std::vector<std::uint8_t>& vector() const { return bytes_ ? *bytes_ : empty_bytes(); }
  operator const std::vector<std::uint8_t>&() const { return vector(); }  // NOLINT: implicit
  operator std::span<const std::uint8_t>() const { return vector(); }     // NOLINT: implicit
  const std::uint8_t* data() const { return vector().data(); }
  std::size_t size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  std::uint8_t operator[](std::size_t i) const { return vector()[i]; }
  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }

  friend bool operator==(const SharedPixels& a, const SharedPixels& b) {
    return a.bytes_ == b.bytes_ || a.vector() == b.vector();
  }

 private:
  static const std::vector<std::uint8_t>& empty_bytes() {
    static const std::vector<std::uint8_t> none;
    return none;
  }
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// A decoded RGBA8 texture; `name` is its identity (equal names share one GPU texture).
struct MeshTexture {
  std::string name;
  SharedPixels rgba;  // width x height x 4 bytes, rows one after another
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const MeshTexture&, const MeshTexture&) = default;
};

struct MeshBounds {
  std::array<float, 3> min{0.0f, 0.0f, 0.0f};
  std::array<float, 3> max{0.0f, 0.0f, 0.0f};
  friend bool operator==(const MeshBounds&, const MeshBounds&) = default;

  // The box of the positions; none for no vertices. A NaN coordinate is ignored unless every
  // value of that component is NaN.
  static std::optional<MeshBounds> from_vertices(std::span<const MeshVertex> vertices);
};

// The skeleton and clips of a skinned model (client/geometry/animation.hpp).
struct SkeletalAnimation;

// One simplified index list of a coarser level, with the range of the level before it that it
// replaces (its texture carries over).
struct SimplifiedRange {
  MeshPrimitive primitive;
  std::vector<std::uint32_t> indices;
};

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // each triple is one triangle
  std::vector<MeshPrimitive> primitives;  // level of detail 0
  std::vector<std::vector<MeshPrimitive>> lods;  // entry 0 is level 1, entry 1 level 2
  std::vector<MeshTexture> textures;
  std::shared_ptr<const SkeletalAnimation> animation;  // none for unskinned meshes
  std::optional<MeshBounds> bounds;

  // The ranges to draw for a level (a copy): level 0 or no coarser levels gives `primitives`, or
  // one untextured range over all indices when there are none; a level past the last gives the
  // coarsest.
  std::vector<MeshPrimitive> lod_primitives(std::uint32_t level) const;

  // Imports a glTF 2.0 model (text or binary) below "assets": every node of its scene flattened
  // into one vertex and one index list, unskinned meshes baked into the model's frame, one range
  // per glTF primitive, base-colour images decoded, and the skeleton and clips of its one skinned
  // node. Any fault fails the whole import with one error; `lods` stays empty.
  static Result<MeshData> load_gltf(std::string_view path);

  // `load_gltf`, then levels 1 and 2: each from the authored file beside the model
  // ("rock.lod1.glb") when there is one, else simplified from the level before it.
  static Result<MeshData> load_gltf_with_lods(std::string_view path);

  // Merges a separately loaded level into `mesh`: its vertices and indices appended, its
  // textures matched by name, its ranges appended to `lods`. Errors: "LOD of a skinned model has
  // no skin", "LOD skeleton has {} joints but the model has {}", "LOD of a static model is
  // skinned", and the contexts "too many LOD vertices" and "too many LOD indices".
  static Status append_authored_lod(MeshData& mesh, const MeshData& level);

  // Appends simplified index lists as the next level: each list at the end of `indices`, one
  // range per list with its primitive's texture.
  static void generate_lod(MeshData& mesh, std::vector<SimplifiedRange> simplified);
};

}  // namespace kestrove::geometry
