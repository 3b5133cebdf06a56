#pragma once
// glTF 2.0 model files (.gltf text and .glb binary) read into a validated in-memory document.
//
// Reading goes through tinygltf, which parses far more than it checks. `Document::open` adds what
// a correct reader must refuse before anyone walks the document: every index between objects is
// in range, every buffer view lies inside its buffer and every accessor inside its buffer view
// (sparse storage too), index values stay below their primitive's vertex count, the node graph
// is a forest (no node with two parents, no cycle, scenes list only root nodes), and the GLB
// container's chunks lie inside the file. Only files below "assets" are read: the model itself
// and external buffers and images, whose URIs are resolved against the model's folder and may
// not leave the asset tree or name another scheme. Nothing from the system's home folder or
// environment is expanded into a path.
//
// tinygltf's header stays in this module's .cpp files; code that needs more of the document
// than this header offers includes <tiny_gltf.h> itself and uses `Document::raw`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tinygltf {
class Model;
}

namespace kestrove::gltf {

// Models are read only from below this folder of the working directory.
inline constexpr std::string_view kAssetRoot = "assets";
// Largest single file read for a model (the model itself, one external buffer or image): far
// above any model we ship, small enough that a hostile file cannot exhaust memory.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
// Largest sum of all files read for one model.
inline constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{512} << 20;
// Deepest nesting of JSON arrays and objects in a glTF document. glTF itself needs about six;
// the rest is room for extras. tinygltf walks extras recursively, so this bounds its stack.
inline constexpr int kMaxJsonDepth = 64;
// Most vertices a scene may place, counting every node's mesh once per node: keeps a small file
// that instances one large mesh many times from costing unbounded time and memory in a walk.
inline constexpr std::uint64_t kMaxSceneVertices = std::uint64_t{1} << 24;

// Column-major 4x4 matrix: element [c * 4 + r] is row r of column c.
using Mat4 = std::array<float, 16>;

enum class ComponentType : std::uint32_t {
  Byte = 5120,
  UnsignedByte = 5121,
  Short = 5122,
  UnsignedShort = 5123,
  UnsignedInt = 5125,
  Float = 5126,
};

enum class ElementType : std::uint8_t { Scalar, Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 };

// Number of components of one element (1 to 16).
std::size_t component_count(ElementType type);

struct Accessor {
  ComponentType component_type = ComponentType::Float;
  ElementType element_type = ElementType::Scalar;
  std::size_t count = 0;
  bool normalized = false;
  // False when the accessor has neither a buffer view nor sparse storage: it then holds no data
  // and reading it yields nothing.
  bool has_data = false;
};

struct Primitive {
  // Attribute semantic ("POSITION", "NORMAL", "TEXCOORD_0", ...) to accessor index, by name.
  std::vector<std::pair<std::string, std::size_t>> attributes;
  std::optional<std::size_t> indices;
  std::optional<std::size_t> material;
  std::uint32_t mode = 4;  // triangles

  std::optional<std::size_t> attribute(std::string_view semantic) const;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
};

struct Node {
  std::string name;
  std::optional<std::size_t> mesh;
  std::optional<std::size_t> skin;
  std::vector<std::size_t> children;
  // The node's `matrix`, or translation x rotation x scale (defaults: no translation, the
  // identity rotation, scale 1).
  Mat4 local_matrix{};
};

struct Scene {
  std::string name;
  std::vector<std::size_t> nodes;
};

// Which step of opening failed: reading, parsing or validating the document, or loading the data
// of its buffers (an external buffer file missing or of the wrong size, a bad data URI, a GLB
// buffer without its binary chunk).
enum class Stage : std::uint8_t { Open, Buffers };

struct OpenError {
  Stage stage = Stage::Open;
  Error error;
};

class Document {
 public:
  // Opens the model file at `path`, an on-disk path whose first component is "assets" followed
  // only by plain names. The text or binary form is told apart by the magic "glTF".
  static tl::expected<Document, OpenError> open(std::string_view path);
  // Reads a document from memory. External files are resolved against `folder` (below "assets")
  // under the same rules as for `open`.
  static tl::expected<Document, OpenError> from_bytes(std::string_view bytes, std::string_view folder);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const std::vector<Scene>& scenes() const;
  std::optional<std::size_t> default_scene() const;
  const std::vector<Node>& nodes() const;
  const std::vector<Mesh>& meshes() const;
  const std::vector<Accessor>& accessors() const;

  // The accessor's elements as floats, component after component in accessor order (count x
  // components values): integers are converted, normalised integers mapped as glTF defines,
  // sparse substitutions applied. Absent for an index out of range or an accessor without data.
  // Bounds were checked when the document was opened, so the read itself cannot fail.
  std::optional<std::vector<float>> read_floats(std::size_t accessor) const;
  // The elements of an accessor of unsigned integer components (indices, joints), flattened the
  // same way. Absent for an index out of range, a float or signed accessor, or one without data.
  std::optional<std::vector<std::uint32_t>> read_uints(std::size_t accessor) const;

  // The validated tinygltf model, for readers of materials, images, skins and animations.
  // External images hold their encoded bytes in `Image::image` with `as_is` set; images stored
  // in a buffer view are not copied (their view is bounds-checked).
  const tinygltf::Model& raw() const;

  // The module's own representation, defined only inside it.
  struct Impl;

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrove::gltf
