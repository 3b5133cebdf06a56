// The validated document: our own view of scenes, nodes, meshes and accessors, and the accessor
// readers. Everything here runs after validation, so indices and byte ranges are known good.

#include <cstring>

#include "content/gltf/gltf_internal.hpp"

namespace kestrove::gltf {

// Copies the structure of a checked tinygltf model into the document's own lists and decodes
// accessor data into flat float or integer arrays. `build` turns tinygltf's negative "none"
// indices into empty optionals and then stores the model itself, because each read goes back to
// its buffers. Both public readers pick a component converter and share one routine for stride,
// matrix layout and sparse data. That routine does not test buffer ranges again, so `build` must
// receive only a model that has passed validation.
std::size_t component_count(ElementType type) {
  switch (type) {
    case ElementType::Scalar: return 1;
    case ElementType::Vec2: return 2;
    case ElementType::Vec3: return 3;
    case ElementType::Vec4: return 4;
    case ElementType::Mat2: return 4;
    case ElementType::Mat3: return 9;
    case ElementType::Mat4: return 16;
  }
  return 0;
}

// Returns an index into the document's accessor list. Names must match exactly, including case and
// any numbered suffix.
std::optional<std::size_t> Primitive::attribute(std::string_view semantic) const {
  for (const auto& [name, index] : attributes) {
    if (name == semantic) return index;
  }
  return std::nullopt;
}

namespace {

// tinygltf writes an absent reference as -1; cast directly, it would become a huge index.
std::optional<std::size_t> ref(int index) {
  return index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(index)) : std::nullopt;
}

// Scalars have no case of their own and arrive through the default.
ElementType element_type(int type) {
  switch (type) {
    case TINYGLTF_TYPE_VEC2: return ElementType::Vec2;
    case TINYGLTF_TYPE_VEC3: return ElementType::Vec3;
    case TINYGLTF_TYPE_VEC4: return ElementType::Vec4;
    case TINYGLTF_TYPE_MAT2: return ElementType::Mat2;
    case TINYGLTF_TYPE_MAT3: return ElementType::Mat3;
    case TINYGLTF_TYPE_MAT4: return ElementType::Mat4;
    default: return ElementType::Scalar;
  }
}

// glTF's node transform: its matrix, or T x R x S with the rotation quaternion (x, y, z, w).
Mat4 local_matrix(const tinygltf::Node& n) {
  Mat4 m{};
  if (n.matrix.size() == 16) {
    // glTF stores matrices column by column, as Mat4 does, so the numbers are copied without
    // transposing.
    for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(n.matrix[i]);
    return m;
  }
  // The fallback covers only a property that is wholly absent. A present one is indexed directly
  // and so must have all its numbers, three or four.
  auto get = [](const std::vector<double>& v, std::size_t i, float fallback) {
    return v.empty() ? fallback : static_cast<float>(v[i]);
  };
  const float tx = get(n.translation, 0, 0.0f), ty = get(n.translation, 1, 0.0f), tz = get(n.translation, 2, 0.0f);
  const float x = get(n.rotation, 0, 0.0f), y = get(n.rotation, 1, 0.0f), z = get(n.rotation, 2, 0.0f),
              w = get(n.rotation, 3, 1.0f);
  const float sx = get(n.scale, 0, 1.0f), sy = get(n.scale, 1, 1.0f), sz = get(n.scale, 2, 1.0f);
  // Columns of the rotation, each scaled by its axis' scale.
  m[0] = (1.0f - 2.0f * (y * y + z * z)) * sx;
  // The formulas expect a unit quaternion. For a quarter turn about z, z and w are both about
  // 0.7071, so m[0] is 0 and this term is 2 * 0.5 = 1: the x axis turns onto y.
  m[1] = (2.0f * (x * y + z * w)) * sx;
  m[2] = (2.0f * (x * z - y * w)) * sx;
  m[3] = 0.0f;
  m[4] = (2.0f * (x * y - z * w)) * sy;
  m[5] = (1.0f - 2.0f * (x * x + z * z)) * sy;
  m[6] = (2.0f * (y * z + x * w)) * sy;
  m[7] = 0.0f;
  m[8] = (2.0f * (x * z + y * w)) * sz;
  m[9] = (2.0f * (y * z - x * w)) * sz;
  m[10] = (1.0f - 2.0f * (x * x + y * y)) * sz;
  m[11] = 0.0f;
  // Translation is applied last in T x R x S, so it enters the fourth column unscaled and
  // unrotated.
  m[12] = tx;
  m[13] = ty;
  m[14] = tz;
  m[15] = 1.0f;
  return m;
}

template <class T>
T load(const unsigned char* p) {
  T v;
  // Copying bytes works at any address, while reading through a cast pointer would need `p` to be
  // aligned for T.
  std::memcpy(&v, p, sizeof v);  // glTF data is little-endian, as is every machine we build for
  return v;
}

float component_as_float(const unsigned char* p, int component_type, bool normalized) {
  switch (component_type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return load<float>(p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto v = static_cast<float>(load<std::int8_t>(p));
      // Signed bytes reach -128, and -128 / 127 is about -1.008, so the clamp brings it back to
      // -1. The 16-bit case below does the same for -32768.
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
      const auto v = static_cast<float>(load<std::uint8_t>(p));
      return normalized ? v / 255.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const auto v = static_cast<float>(load<std::int16_t>(p));
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const auto v = static_cast<float>(load<std::uint16_t>(p));
      return normalized ? v / 65535.0f : v;
    }
    // Unsigned 32-bit values ignore `normalized`. A float holds whole numbers exactly only up to
    // 16777216, so 16777217 reads as 16777216.
    default: return static_cast<float>(load<std::uint32_t>(p));
  }
}

std::uint32_t component_as_uint(const unsigned char* p, int component_type) {
  switch (component_type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return load<std::uint8_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return load<std::uint16_t>(p);
    default: return load<std::uint32_t>(p);
  }
}

// Reads every element of an accessor into `count x components` values: the stored base elements
// (zero without a buffer view), then the sparse substitutions in order.
template <class T, class Convert>
std::optional<std::vector<T>> read_flat(const tinygltf::Model& m, std::size_t index, Convert convert) {
  if (index >= m.accessors.size()) return std::nullopt;
  const auto& a = m.accessors[index];
  // The same condition as `has_data` in `build`: no storage at all yields nothing, not an array of
  // zeros.
  if (a.bufferView < 0 && !a.sparse.isSparse) return std::nullopt;
  const std::size_t nc = detail::components_of(a.type);
  const std::size_t elem = detail::element_bytes(a.componentType, a.type);
  std::vector<T> out(a.count * nc, T{});
  auto put = [&](std::size_t i, const unsigned char* p) {
    // glTF starts each matrix column on a 4-byte boundary, so a Mat3 of bytes takes 12 bytes, not
    // 9. Component positions therefore come from component_offset, while the output is packed
    // without gaps.
    for (std::size_t c = 0; c < nc; ++c) out[i * nc + c] = convert(p + detail::component_offset(a.componentType, a.type, c));
  };
  if (a.bufferView >= 0) {
    const auto& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    // A stride of 0 means tightly packed. Float positions interleaved with normals have 12-byte
    // elements but a stride of 24.
    const std::size_t stride = v.byteStride != 0 ? v.byteStride : elem;
    const unsigned char* base = m.buffers[static_cast<std::size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    for (std::size_t i = 0; i < a.count; ++i) put(i, base + i * stride);
  }
  // Has to follow the base elements, which would otherwise overwrite the substitutions.
  if (a.sparse.isSparse) {
    const auto& s = a.sparse;
    const auto& iv = m.bufferViews[static_cast<std::size_t>(s.indices.bufferView)];
    const auto& vv = m.bufferViews[static_cast<std::size_t>(s.values.bufferView)];
    const unsigned char* ibase = m.buffers[static_cast<std::size_t>(iv.buffer)].data.data() + iv.byteOffset +
                                 static_cast<std::size_t>(s.indices.byteOffset);
    const unsigned char* vbase = m.buffers[static_cast<std::size_t>(vv.buffer)].data.data() + vv.byteOffset +
                                 static_cast<std::size_t>(s.values.byteOffset);
    // Sparse indices and values are tightly packed, so they advance by their own sizes and not by
    // a view's byteStride.
    const std::size_t isize = detail::component_bytes(s.indices.componentType);
    for (std::size_t j = 0; j < static_cast<std::size_t>(s.count); ++j) {
      // The stored index selects the element to replace: index 5 in a Vec3 accessor rewrites
      // output values 15 to 17. It must be below `a.count`.
      put(component_as_uint(ibase + j * isize, s.indices.componentType), vbase + j * elem);
    }
  }
  return out;
}

}  // namespace

namespace detail {

std::unique_ptr<Document::Impl> build(tinygltf::Model model) {
  auto impl = std::make_unique<Document::Impl>();
  const auto& m = model;
  for (const auto& s : m.scenes) {
    Scene scene{s.name, {}};
    // List entries are real references, so they are cast directly instead of going through `ref`.
    for (int n : s.nodes) scene.nodes.push_back(static_cast<std::size_t>(n));
    impl->scenes.push_back(std::move(scene));
  }
  impl->default_scene = ref(m.defaultScene);
  for (const auto& n : m.nodes) {
    // Values follow the member order of Node. Mesh and skin share a type, so swapping them would
    // still compile.
    Node node{n.name, ref(n.mesh), ref(n.skin), {}, local_matrix(n)};
    for (int c : n.children) node.children.push_back(static_cast<std::size_t>(c));
    impl->nodes.push_back(std::move(node));
  }
  for (const auto& me : m.meshes) {
    Mesh mesh{me.name, {}};
    for (const auto& p : me.primitives) {
      Primitive prim;
      for (const auto& [name, index] : p.attributes) prim.attributes.emplace_back(name, static_cast<std::size_t>(index));
      prim.indices = ref(p.indices);
      prim.material = ref(p.material);
      prim.mode = static_cast<std::uint32_t>(p.mode);
      mesh.primitives.push_back(std::move(prim));
    }
    impl->meshes.push_back(std::move(mesh));
  }
  for (const auto& a : m.accessors) {
    // ComponentType uses glTF's own numeric codes and can be cast; ElementType is numbered
    // differently and needs the mapping.
    impl->accessors.push_back(Accessor{static_cast<ComponentType>(a.componentType), element_type(a.type), a.count,
                                       a.normalized, a.bufferView >= 0 || a.sparse.isSparse});
  }
  // Has to come after the loops, which read the model through `m`.
  impl->model = std::move(model);
  return impl;
}

}  // namespace detail

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from document has no Impl, and the accessors below dereference it unchecked, so it may
// only be assigned to or destroyed.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
// Defined here because destroying the unique_ptr needs the complete Impl, which the public header
// only declares.
Document::~Document() = default;

// The returned references stay valid when the document is moved, since the Impl keeps its heap
// address; they end with the Impl.
const std::vector<Scene>& Document::scenes() const { return impl_->scenes; }
std::optional<std::size_t> Document::default_scene() const { return impl_->default_scene; }
const std::vector<Node>& Document::nodes() const { return impl_->nodes; }
const std::vector<Mesh>& Document::meshes() const { return impl_->meshes; }
const std::vector<Accessor>& Document::accessors() const { return impl_->accessors; }
const tinygltf::Model& Document::raw() const { return impl_->model; }

std::optional<std::vector<float>> Document::read_floats(std::size_t accessor) const {
  const auto& m = impl_->model;
  // Tested before read_flat makes its own check, because the component type is looked up first.
  if (accessor >= m.accessors.size()) return std::nullopt;
  const int type = m.accessors[accessor].componentType;
  const bool normalized = m.accessors[accessor].normalized;
  return read_flat<float>(m, accessor, [&](const unsigned char* p) { return component_as_float(p, type, normalized); });
}

std::optional<std::vector<std::uint32_t>> Document::read_uints(std::size_t accessor) const {
  const auto& m = impl_->model;
  if (accessor >= m.accessors.size()) return std::nullopt;
  const int type = m.accessors[accessor].componentType;
  // component_as_uint reads any type it does not list as four bytes, so signed and float accessors
  // must be turned away here.
  if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    return std::nullopt;
  }
  return read_flat<std::uint32_t>(m, accessor, [&](const unsigned char* p) { return component_as_uint(p, type); });
}

}  // namespace kestrove::gltf
