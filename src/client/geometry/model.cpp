/*
 * Turns a parsed glTF scene into one flat mesh: a shared vertex list, a shared index list and one
 * index range per primitive. import_document picks the scene, append_node walks it depth first,
 * and append_primitive checks each primitive's attributes before it appends to the mesh.
 * Base-colour images pass through texture_slot, which measures, decodes, converts and stores them.
 * The mesh, the texture slots and the skin record are shared by the whole walk, so vertex offsets,
 * the pixel budget and the one-skin rule span all nodes. The skeleton is loaded after the walk,
 * when the skinned node is known. An error ends the import at once, and import_document drops the
 * half-built mesh.
 */
#include "client/geometry/model.hpp"

#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "client/geometry/animation.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "content/gltf/gltf.hpp"
#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::geometry {

namespace model {

namespace {

using Vec3 = math::Vec3;
using Vec4 = std::array<float, 4>;

constexpr float kEpsilon = math::kEpsilon;
// Determinants at or below this magnitude leave a node without a usable normal matrix.
constexpr float kSingularNormalMatrix = 1e-8f;

bool finite_all(std::span<const float> values) {
  // NaN and both infinities fail the test; an empty span passes.
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// ---- Attributes -------------------------------------------------------------------------------

// The floats of an attribute whose element type is one of `types`; none when the primitive has
// no such attribute.
Result<std::optional<std::vector<float>>> read_floats(const gltf::Document& d, const gltf::Primitive& p,
                                                       std::string_view semantic,
                                                       std::initializer_list<gltf::ElementType> types) {
  const auto index = p.attribute(semantic);
  // An absent attribute is a success holding an empty optional, so callers can choose between a
  // default and an error of their own.
  if (!index) return std::optional<std::vector<float>>();
  const auto& a = d.accessors()[*index];
  std::optional<std::vector<float>> values;
  // The element type is tested before the read, so a wrong type and an unreadable accessor both
  // leave `values` empty and end in the same error.
  if (std::find(types.begin(), types.end(), a.element_type) != types.end()) values = d.read_floats(*index);
  if (!values) return failf("glTF {} attribute cannot be read as the vertex format needs", semantic);
  return values;
}

// Elements of `width` floats each.
template <std::size_t N>
std::vector<std::array<float, N>> as_elements(const std::vector<float>& flat) {
  // The division rounds down: 7 floats with N = 3 give 2 elements and the last float is dropped.
  // Callers compare the element count with the POSITION count afterwards.
  std::vector<std::array<float, N>> out(flat.size() / N);
  for (std::size_t i = 0; i < out.size(); ++i) std::copy_n(flat.begin() + i * N, N, out[i].begin());
  return out;
}

// Smooth normals from the triangles: each vertex sums the unnormalised (area-weighted) normals of
// its triangles; a vertex on degenerate triangles only keeps (0, 1, 0).
std::vector<Vec3> generated_normals(const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& indices) {
  std::vector<Vec3> sums(positions.size(), Vec3{0.0f, 0.0f, 0.0f});
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    // The lookups are unchecked: append_primitive has already refused indices at or past the
    // vertex count when it calls this.
    const Vec3& a = positions[indices[t]];
    const Vec3& b = positions[indices[t + 1]];
    const Vec3& c = positions[indices[t + 2]];
    // The cross product of two edges is as long as twice the triangle's area. A right triangle
    // with legs 2 and 3 adds a vector of length 6, so it outweighs a smaller neighbour at a shared
    // vertex.
    const Vec3 n = math::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    for (std::uint32_t v : {indices[t], indices[t + 1], indices[t + 2]}) {
      for (std::size_t k = 0; k < 3; ++k) sums[v][k] += n[k];
    }
  }
  // Opposite faces can also cancel to a zero sum, which takes the same (0, 1, 0) fallback as a
  // degenerate triangle.
  for (Vec3& n : sums) n = normalize_vector(n);
  return sums;
}

// The inverse transpose of the upper-left 3x3 of `m` as its three columns: the cofactors of the
// columns a0, a1, a2 (a1 x a2, a2 x a0, a0 x a1) over the determinant.
Result<std::array<Vec3, 3>> normal_matrix(const math::Mat4& m) {
  // The matrix is column-major, so each axis is three consecutive floats. The translation in m[12]
  // to m[14] is left out because it must not move a direction.
  const Vec3 a0{m[0], m[1], m[2]}, a1{m[4], m[5], m[6]}, a2{m[8], m[9], m[10]};
  const Vec3 c0 = math::cross(a1, a2), c1 = math::cross(a2, a0), c2 = math::cross(a0, a1);
  const float det = math::dot(a0, c0);
  // The magnitude is compared, so mirroring transforms with a negative determinant pass. A uniform
  // scale of 0.01 has determinant 1e-6 and passes; one of 0.002 has 8e-9 and is refused.
  if (!std::isfinite(det) || std::fabs(det) <= kSingularNormalMatrix) {
    return fail("glTF node transform has a singular normal matrix");
  }
  std::array<Vec3, 3> out{c0, c1, c2};
  // For a scale of (2, 1, 1) the determinant is 2 and the cofactor columns are (1, 0, 0), (0, 2,
  // 0) and (0, 0, 2), so the result is (0.5, 0, 0), (0, 1, 0), (0, 0, 1). Dividing by the signed
  // determinant keeps normals right under mirroring.
  for (Vec3& c : out) {
    for (float& v : c) v /= det;
  }
  return out;
}

// ---- Images -----------------------------------------------------------------------------------

struct StbFree {
  // A unique_ptr to void has no usable default deleter, and stb_image's memory has to go back
  // through its own free function.
  void operator()(void* p) const { stbi_image_free(p); }
};

// stb_image reports only its latest failure, so this is called directly after the call that
// failed. The text is copied into a string the error can own.
std::string stb_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? std::string(reason) : std::string("the image decoder failed");
}

// The encoded bytes of an image: its buffer view, or what the reader loaded from its URI.
Result<std::span<const std::uint8_t>> encoded_image(const tinygltf::Model& m, std::size_t index) {
  const tinygltf::Image& image = m.images[index];
  // A negative buffer view index means that the image is not stored in a buffer. The returned span
  // borrows from the model in both cases and must not outlive the document.
  if (image.bufferView >= 0) {
    const auto& v = m.bufferViews[static_cast<std::size_t>(image.bufferView)];
    const auto& b = m.buffers[static_cast<std::size_t>(v.buffer)].data;
    return std::span<const std::uint8_t>(b.data() + v.byteOffset, v.byteLength);
  }
  // The reader only warns about an image file it could not find and leaves it empty.
  if (image.image.empty()) return failf("glTF image {} ({}) is missing or empty", index, text::quote(image.uri));
  return std::span<const std::uint8_t>(image.image.data(), image.image.size());
}

// The name is also the key by which append_authored_lod recognises a texture that two files share,
// so one image file must give the same name from each model beside it.
std::string texture_name(const tinygltf::Image& image, std::size_t index, std::string_view model_path) {
  // The reader keeps no URI for an image it decoded from a data URI.
  if (image.bufferView >= 0 || image.uri.empty() || image.uri.rfind("data:", 0) == 0) {
    return fmt::format("{}#image-{}", text::to_utf8_lossy(model_path), index);
  }
  const std::string folder = path::parent(model_path);
  // An empty folder becomes ".", so `fox.png` is named `./fox.png`, while under the folder
  // `models` it is named `models/fox.png`.
  std::string joined(folder.empty() ? std::string_view(".") : std::string_view(folder));
  joined.push_back('/');
  joined.append(image.uri);
  std::string name = text::to_utf8_lossy(joined);
  // Backslashes are unified last, over folder and URI together, so the separator style does not
  // split one image into two names.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The slot of the base-colour image `image_index`, decoding and appending it on first use.
Result<std::uint32_t> texture_slot(const gltf::Document& d, int image_index, std::string_view model_path,
                                   TextureSlots& slots, MeshData& mesh) {
  const tinygltf::Model& m = d.raw();
  if (image_index < 0) return fail("base-color texture references a missing glTF image");
  const auto index = static_cast<std::size_t>(image_index);
  if (index >= m.images.size()) return fail("base-color texture references a missing image source");
  // The table is sized on first use, one empty entry per glTF image. Later calls in the same
  // import find it already large enough.
  if (slots.of_image.size() < m.images.size()) slots.of_image.resize(m.images.size());
  // A known image returns before the budget is touched, so materials that share it are charged for
  // its pixels once.
  if (slots.of_image[index]) return *slots.of_image[index];

  auto encoded = encoded_image(m, index);
  if (!encoded) return tl::unexpected(std::move(encoded.error()).context("import glTF asset"));
  if (auto size = image_size(*encoded)) {
    const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
    // What is left of the budget is compared instead of a sum, which cannot wrap because
    // pixels_decoded never passes pixel_budget here. With the default of 33554432 pixels, two
    // 4096x4096 images of 16777216 each fit exactly, and after them even a 1x1 image is refused.
    if (pixels > slots.pixel_budget - slots.pixels_decoded) {
      return tl::unexpected(Error::format("glTF image {} of {}x{} pixels would take the model's decoded images past "
                                          "their budget of {} pixels",
                                          index, size->width, size->height, slots.pixel_budget)
                                .context("import glTF asset"));
    }
    slots.pixels_decoded += pixels;
  }  // else decoding fails below with the reason
  auto decoded = decode_image(*encoded);
  if (!decoded) {
    return tl::unexpected(
        Error::format("glTF image {} could not be decoded: {}", index, decoded.error().chain()).context("import glTF asset"));
  }
  auto rgba = to_rgba8(decoded->pixels, decoded->format, decoded->width, decoded->height);
  if (!rgba) return tl::unexpected(std::move(rgba.error()).context("decode a glTF base-color image"));
  // The slot is the position the texture is about to take, so it is read before the push. The
  // table entry is written only after decoding and conversion succeeded.
  const auto slot = static_cast<std::uint32_t>(mesh.textures.size());
  mesh.textures.push_back(MeshTexture{texture_name(m.images[index], index, model_path), std::move(*rgba),
                                      decoded->width, decoded->height});
  slots.of_image[index] = slot;
  return slot;
}

// ---- One primitive ----------------------------------------------------------------------------

struct NodeContext {
  // Borrowed from append_node, whose matrix outlives the context.
  const math::Mat4& world;
  std::optional<std::size_t> skin;  // the node's skin: its primitives keep bind-space vertices
  std::optional<std::array<Vec3, 3>> normal_matrix;  // built on the first unskinned primitive
};

// Appends one primitive, with its vertices already in world space unless the node is skinned.
// Attribute checks come before the first append, but a bad position, normal or index range can
// still fail midway and leave part of the primitive in `mesh`, so the mesh is not usable after an
// error.
Status append_primitive(const gltf::Document& d, const gltf::Primitive& p, NodeContext& node,
                        std::string_view model_path, TextureSlots& slots, MeshData& mesh) {
  const tinygltf::Model& m = d.raw();
  if (p.mode != TINYGLTF_MODE_TRIANGLES) return fail("only triangle-list glTF primitives are supported");

  std::optional<std::vector<float>> flat_positions;
  if (const auto index = p.attribute("POSITION")) flat_positions = d.read_floats(*index);
  if (!flat_positions) return fail("glTF primitive has no POSITION attribute");
  const std::vector<Vec3> positions = as_elements<3>(*flat_positions);
  const std::size_t n = positions.size();
  if (n == 0) return fail("glTF primitive has no vertices");

  std::vector<std::uint32_t> indices;
  if (p.indices) {
    auto read = d.read_uints(*p.indices);
    if (!read) return fail("glTF primitive indices cannot be read");
    indices = std::move(*read);
  } else {
    // A primitive without indices uses its vertices in order, so 6 vertices become the indices 0
    // to 5, or two triangles.
    indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) indices[i] = static_cast<std::uint32_t>(i);
  }
  if (indices.size() % 3 != 0) return fail("glTF triangle primitive index count is not divisible by three");
  // This must come before generated_normals, which looks positions up by these indices without a
  // check.
  if (std::any_of(indices.begin(), indices.end(), [&](std::uint32_t i) { return i >= n; })) {
    return fail("glTF primitive index is outside its vertex range");
  }

  std::vector<Vec3> normals;
  if (auto read = KS_TRY(read_floats(d, p, "NORMAL", {gltf::ElementType::Vec3}))) {
    normals = as_elements<3>(*read);
    if (normals.size() != n) return fail("glTF NORMAL count does not match POSITION count");
  } else {
    normals = generated_normals(positions, indices);
  }
  // Checked before normalising, because normalize_vector turns a non-finite vector into (0, 1, 0)
  // and would hide the bad data.
  for (const Vec3& v : normals) {
    if (!finite_all(v)) return fail("glTF primitive contains a non-finite normal");
  }

  // White is the neutral value for the multiplication with the material factor below. RGB colours
  // overwrite three channels only and so keep alpha 1.
  std::vector<Vec4> colors(n, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  if (auto index = p.attribute("COLOR_0")) {
    const bool rgb = d.accessors()[*index].element_type == gltf::ElementType::Vec3;
    auto read = KS_TRY(read_floats(d, p, "COLOR_0", {gltf::ElementType::Vec3, gltf::ElementType::Vec4}));
    const std::size_t width = rgb ? 3 : 4;
    if (read->size() / width != n) return fail("glTF COLOR_0 count does not match POSITION count");
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < width; ++c) colors[i][c] = (*read)[i * width + c];
    }
  }

  // Without a material the glTF default applies: white, untextured.
  const tinygltf::PbrMetallicRoughness* pbr = p.material ? &m.materials[*p.material].pbrMetallicRoughness : nullptr;
  Vec4 factor{1.0f, 1.0f, 1.0f, 1.0f};
  if (pbr && pbr->baseColorFactor.size() == 4) {
    for (std::size_t c = 0; c < 4; ++c) factor[c] = static_cast<float>(pbr->baseColorFactor[c]);
  }

  std::optional<std::uint32_t> texture;
  std::size_t tex_set = 0;
  if (pbr && pbr->baseColorTexture.index >= 0) {
    const auto& t = m.textures[static_cast<std::size_t>(pbr->baseColorTexture.index)];
    texture = KS_TRY(texture_slot(d, t.source, model_path, slots, mesh));
    // A negative set number counts as set 0.
    tex_set = static_cast<std::size_t>(std::max(pbr->baseColorTexture.texCoord, 0));
  }
  const std::string tex_semantic = fmt::format("TEXCOORD_{}", tex_set);
  std::vector<std::array<float, 2>> tex_coords(n, std::array<float, 2>{0.0f, 0.0f});
  // The coordinates are read even without a texture, so an unreadable TEXCOORD_0 fails an
  // untextured primitive too. Only a missing attribute is tolerated there, and leaves (0, 0) at
  // each vertex.
  auto read_uv = KS_TRY(read_floats(d, p, tex_semantic, {gltf::ElementType::Vec2}));
  if (!read_uv && texture) return failf("glTF base-color texture has no TEXCOORD_{} attribute", tex_set);
  if (read_uv) {
    tex_coords = as_elements<2>(*read_uv);
    if (tex_coords.size() != n) return fail("glTF TEXCOORD count does not match POSITION count");
    if (!finite_all(*read_uv)) return fail("glTF primitive contains a non-finite texture coordinate");
  }

  // Taken before this primitive's vertices are appended: it is the merged position of its local
  // vertex 0.
  const std::uint32_t base_vertex = KS_TRY(checked_u32(mesh.vertices.size(), "glTF scene exceeds the supported vertex count"));

  std::vector<std::array<std::uint32_t, 4>> joints;
  std::vector<Vec4> weights;
  if (node.skin) {
    // JOINTS_0 values are positions in the skin's joint list, not node indices, so this list's
    // length is their limit.
    const std::size_t joint_count = m.skins[*node.skin].joints.size();
    const auto joints_index = p.attribute("JOINTS_0");
    if (!joints_index) return fail("skinned glTF primitive has no JOINTS_0 attribute");
    if (!p.attribute("WEIGHTS_0")) return fail("skinned glTF primitive has no WEIGHTS_0 attribute");
    std::optional<std::vector<std::uint32_t>> read_joints;
    if (d.accessors()[*joints_index].element_type == gltf::ElementType::Vec4) read_joints = d.read_uints(*joints_index);
    if (!read_joints) return fail("glTF JOINTS_0 attribute cannot be read as the vertex format needs");
    auto read_weights = KS_TRY(read_floats(d, p, "WEIGHTS_0", {gltf::ElementType::Vec4}));
    // Both attributes hold four values per vertex. The counts must match before the loop below
    // indexes them by vertex.
    if (read_joints->size() / 4 != n || read_weights->size() / 4 != n) {
      return fail("glTF skin attributes do not match the POSITION count");
    }
    joints.resize(n);
    weights.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < 4; ++c) {
        joints[i][c] = (*read_joints)[i * 4 + c];
        if (joints[i][c] >= joint_count) return fail("glTF JOINTS_0 index exceeds the skin joint count");
      }
      for (std::size_t c = 0; c < 4; ++c) {
        const float w = (*read_weights)[i * 4 + c];
        // Written as a list of what is accepted, so NaN, which fails every comparison here, is
        // refused along with negative and infinite weights.
        if (!(w == 0.0f || (w > 0.0f && std::isfinite(w)))) return fail("glTF WEIGHTS_0 contains an invalid weight");
        weights[i][c] = w;
        sum += w;
      }
      // Four finite weights can still add up to infinity, and a sum near zero would make the
      // division below blow up.
      if (!(sum > kEpsilon && std::isfinite(sum))) return fail("skinned glTF vertex has no bone influence");
      // The weights are scaled to add up to 1: (2, 1, 1, 0) has the sum 4 and becomes (0.5, 0.25,
      // 0.25, 0).
      for (float& w : weights[i]) w /= sum;
    }
  } else if (!node.normal_matrix) {
    // Built only when an unskinned primitive needs it, then kept for the node's other primitives.
    // A skinned node never uses it, so a singular transform does not fail one.
    node.normal_matrix = KS_TRY(normal_matrix(node.world));
  }

  mesh.vertices.reserve(mesh.vertices.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    MeshVertex v;
    // glTF places a skinned mesh by its joints and ignores the transform of its node, so applying
    // `world` here would move it twice.
    v.position = node.skin ? positions[i] : model_footprint::transform_point(node.world, positions[i]);
    // Tested after the transform, since finite inputs can overflow in the multiplication.
    if (!finite_all(v.position)) return fail("glTF primitive contains a non-finite position");
    Vec3 normal = normalize_vector(normals[i]);
    if (!node.skin) {
      const auto& nm = *node.normal_matrix;
      Vec3 t{};
      // A sum of the matrix columns weighted by the normal's components. Under a scale of (2, 1,
      // 1) the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0), and (0.447, 0.894, 0) once
      // normalised: it tilts away from the stretched axis.
      for (std::size_t k = 0; k < 3; ++k) t[k] = nm[0][k] * normal[0] + nm[1][k] * normal[1] + nm[2][k] * normal[2];
      // As above, the test has to precede normalising, whose fallback would mask the failure.
      if (!finite_all(t)) return fail("glTF node transform produced a non-finite normal");
      normal = normalize_vector(t);
    }
    v.normal = normal;
    for (std::size_t c = 0; c < 4; ++c) v.color[c] = colors[i][c] * factor[c];
    v.tex_coords = tex_coords[i];
    if (node.skin) {
      v.joint_indices = joints[i];
      v.joint_weights = weights[i];
    }
    mesh.vertices.push_back(v);
  }

  // The range start is read before the indices are appended; afterwards it would point past them.
  const std::uint32_t first_index = KS_TRY(checked_u32(mesh.indices.size(), "glTF scene exceeds the supported index count"));
  const std::uint32_t index_count = KS_TRY(checked_u32(indices.size(), "glTF primitive exceeds the supported index count"));
  mesh.indices.reserve(mesh.indices.size() + indices.size());
  for (std::uint32_t i : indices) {
    // Local indices are moved to the merged list: with base_vertex 100, index 2 becomes 102. The
    // sum is formed in 64 bits so that an overflow is seen instead of wrapping to an unrelated
    // vertex.
    const std::uint64_t shifted = std::uint64_t{i} + base_vertex;
    if (shifted > std::numeric_limits<std::uint32_t>::max()) return fail("glTF scene exceeds the supported index range");
    mesh.indices.push_back(static_cast<std::uint32_t>(shifted));
  }
  // The range is recorded last, when its indices are complete. An empty `texture` marks it as
  // untextured.
  mesh.primitives.push_back(MeshPrimitive{texture, first_index, index_count});
  return ok();
}

}  // namespace

// ---- Public helpers ---------------------------------------------------------------------------

math::Vec3 normalize_vector(const math::Vec3& v) { return math::normalize_vector(v).value_or(Vec3{0.0f, 1.0f, 0.0f}); }

std::size_t bytes_per_pixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::R8: return 1;
    case PixelFormat::R8G8: return 2;
    case PixelFormat::R8G8B8: return 3;
    case PixelFormat::R8G8B8A8: return 4;
    case PixelFormat::R16: return 2;
    case PixelFormat::R16G16: return 4;
    case PixelFormat::R16G16B16: return 6;
    case PixelFormat::R16G16B16A16: return 8;
    case PixelFormat::R32G32B32Float: return 12;
    case PixelFormat::R32G32B32A32Float: return 16;
  }
  // Reached only by a value that is none of the enumerators.
  return 4;
}

std::uint8_t normalized_image_channel(std::span<const std::uint8_t> pixel, PixelFormat format, std::size_t channel) {
  switch (format) {
    case PixelFormat::R8:
    case PixelFormat::R8G8:
    case PixelFormat::R8G8B8:
    case PixelFormat::R8G8B8A8: return pixel[channel];
    case PixelFormat::R16:
    case PixelFormat::R16G16:
    case PixelFormat::R16G16B16:
    case PixelFormat::R16G16B16A16: {
      // The low byte comes first: the bytes 0x34, 0x12 make 4660, which gives 18. Dividing by 257
      // maps the full range exactly, as 65535 / 257 is 255.
      const unsigned v = pixel[2 * channel] | (static_cast<unsigned>(pixel[2 * channel + 1]) << 8);
      return static_cast<std::uint8_t>(v / 257);
    }
    case PixelFormat::R32G32B32Float:
    case PixelFormat::R32G32B32A32Float: {
      float v;
      // The pixel is a slice of a byte array with no promised float alignment, so the value is
      // copied out instead of read through a cast pointer.
      std::memcpy(&v, pixel.data() + 4 * channel, sizeof v);
      // std::clamp lets NaN through, and converting NaN to an integer is undefined.
      if (std::isnan(v)) return 0;
      // Infinities are clamped to the ends. The added 0.5 rounds to nearest: 0.5 becomes 127.5 +
      // 0.5 = 128, and 1.0 becomes 255.5, cut to 255.
      return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  return 0;
}

Result<std::vector<std::uint8_t>> to_rgba8(std::span<const std::uint8_t> pixels, PixelFormat format, std::uint64_t width,
                                           std::uint64_t height) {
  if (width < 1 || height < 1) return fail("glTF image dimensions must be positive");
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  // Each product is tested by division before it is formed, since a wrapped product could pass the
  // size comparison below. The zero check above also keeps this division valid.
  if (width > kMax / height) return fail("glTF image dimensions overflow memory limits");
  const std::uint64_t count = width * height;
  const std::size_t bpp = bytes_per_pixel(format);
  if (count > kMax / bpp) return fail("glTF image byte count overflows memory limits");
  // Exact equality is what keeps each subspan in the loop below inside `pixels`.
  if (count * bpp != pixels.size()) return fail("glTF image pixel data does not match its dimensions");
  if (count > kMax / 4) return fail("RGBA image byte count overflows memory limits");

  // Which source channel feeds R, G, B and A; -1 gives an opaque alpha.
  int map[4] = {0, 1, 2, 3};
  switch (format) {
    // Grey feeds all three colour channels. A grey and alpha pixel (80, 200) becomes (80, 80, 80,
    // 200), and a plain grey 80 becomes (80, 80, 80, 255).
    case PixelFormat::R8:
    case PixelFormat::R16: map[1] = map[2] = 0, map[3] = -1; break;
    case PixelFormat::R8G8:
    case PixelFormat::R16G16: map[1] = map[2] = 0, map[3] = 1; break;
    case PixelFormat::R8G8B8:
    case PixelFormat::R16G16B16:
    case PixelFormat::R32G32B32Float: map[3] = -1; break;
    default: break;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const auto pixel = pixels.subspan(i * bpp, bpp);
    for (std::size_t c = 0; c < 4; ++c) {
      out[i * 4 + c] = map[c] < 0 ? 255 : normalized_image_channel(pixel, format, static_cast<std::size_t>(map[c]));
    }
  }
  return out;
}

Result<ImageSize> image_size(std::span<const std::uint8_t> encoded) {
  // stb_image takes the length as an int, so a longer input would be cut by the cast.
  if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("image is too large to decode");
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()), static_cast<int>(encoded.size()), &w, &h,
                            &channels) == 0) {
    return fail(stb_reason());
  }
  // The signed test comes first, because a negative side cast to unsigned would turn into a huge
  // one.
  if (w < 1 || h < 1 || static_cast<std::uint32_t>(w) > kMaxImageSide || static_cast<std::uint32_t>(h) > kMaxImageSide) {
    return failf("image of {}x{} pixels exceeds the {}-pixel side limit", w, h, kMaxImageSide);
  }
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> encoded) {
  // Besides refusing oversized images before any pixel memory is taken, this bounds the length,
  // which the int cast below relies on.
  KS_CHECK(image_size(encoded));
  const auto* bytes = reinterpret_cast<const stbi_uc*>(encoded.data());
  const int length = static_cast<int>(encoded.size());
  int w = 0, h = 0, channels = 0;
  // The depth decides which loader runs. The 8-bit loader would reduce 16-bit samples itself,
  // before to_rgba8 sees them.
  const bool wide = stbi_is_16_bit_from_memory(bytes, length) != 0;
  // The final 0 asks for the image's own channel count, which then selects the format.
  std::unique_ptr<void, StbFree> data(wide ? static_cast<void*>(stbi_load_16_from_memory(bytes, length, &w, &h, &channels, 0))
                                           : static_cast<void*>(stbi_load_from_memory(bytes, length, &w, &h, &channels, 0)));
  if (!data) return fail(stb_reason());
  static constexpr PixelFormat kNarrow[] = {PixelFormat::R8, PixelFormat::R8G8, PixelFormat::R8G8B8, PixelFormat::R8G8B8A8};
  static constexpr PixelFormat kWide[] = {PixelFormat::R16, PixelFormat::R16G16, PixelFormat::R16G16B16,
                                          PixelFormat::R16G16B16A16};
  // Guards the table lookup below, where 3 channels pick entry 2, R8G8B8 or R16G16B16.
  if (channels < 1 || channels > 4) return failf("image has {} channels", channels);
  DecodedImage image;
  image.format = (wide ? kWide : kNarrow)[channels - 1];
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  // Computed in size_t: the largest case, 16384x16384 with 8 bytes per pixel, is 2147483648 bytes
  // and would already overflow an int.
  const std::size_t size = std::size_t{image.width} * image.height * bytes_per_pixel(image.format);
  const auto* p = static_cast<const std::uint8_t*>(data.get());
  // The pixels are copied, so the result owns them and the decoder's buffer is freed on return.
  image.pixels.assign(p, p + size);
  return image;
}

Result<std::uint32_t> checked_u32(std::uint64_t value, std::string_view context) {
  // 4294967295 still passes; 4294967296 is the first value refused.
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(Error::format("{} does not fit in 32 bits", value).context(std::string(context)));
  }
  return static_cast<std::uint32_t>(value);
}

// ---- The node walk ----------------------------------------------------------------------------

Status append_node(std::size_t node, const math::Mat4& parent, const gltf::Document& document,
                   std::string_view model_path, TextureSlots& slots, MeshData& mesh, std::optional<SkinRecord>& skin) {
  const gltf::Node& n = document.nodes()[node];
  // The parent goes on the left, so a vertex passes through the node's own transform first and
  // then through its ancestors'.
  const math::Mat4 world = math::multiply_mat4(parent, n.local_matrix);
  if (n.skin) {
    // The record holds skin and node together, so two nodes that share one skin are refused as
    // well as two different skins.
    const SkinRecord record{*n.skin, node};
    if (!skin) {
      skin = record;
    } else if (*skin != record) {
      return fail("one runtime model may contain only one skinned mesh node and skin");
    }
  }
  if (n.mesh) {
    // One context serves all primitives of the node, so its normal matrix is worked out at most
    // once.
    NodeContext context{world, n.skin, std::nullopt};
    for (const gltf::Primitive& p : document.meshes()[*n.mesh].primitives) {
      KS_CHECK(append_primitive(document, p, context, model_path, slots, mesh));
    }
  }
  // Children receive this node's world matrix and the same shared state, and the first failure
  // among them ends the walk.
  for (std::size_t child : n.children) KS_CHECK(append_node(child, world, document, model_path, slots, mesh, skin));
  return ok();
}

Result<MeshData> import_document(const gltf::Document& document, std::string_view model_path,
                                 std::uint64_t pixel_budget) {
  std::optional<std::size_t> scene = document.default_scene();
  // An asset that names no default scene uses its first one.
  if (!scene && !document.scenes().empty()) scene = 0;
  if (!scene) return fail("glTF asset contains no scene");

  MeshData mesh;
  TextureSlots slots;
  slots.pixel_budget = pixel_budget;
  std::optional<SkinRecord> skin;
  for (std::size_t root : document.scenes()[*scene].nodes) {
    KS_CHECK(append_node(root, math::kIdentity, document, model_path, slots, mesh, skin));
  }
  if (skin) {
    // The walk records the skin index without looking it up for nodes that have no mesh, so it is
    // checked here before the skeleton is loaded.
    if (skin->skin >= document.raw().skins.size()) return fail("skinned mesh references a missing glTF skin");
    auto animation = SkeletalAnimation::load(document, skin->skin, skin->node);
    if (!animation) return tl::unexpected(std::move(animation.error()).context("load glTF skeleton and animation clips"));
    mesh.animation = std::make_shared<const SkeletalAnimation>(std::move(*animation));
  }
  // A scene of empty nodes walks without an error, so the empty mesh is caught here, before bounds
  // are taken from it.
  if (mesh.vertices.empty()) return fail("glTF scene contains no triangle vertices");
  if (mesh.indices.empty()) return fail("glTF scene contains no triangle indices");
  if (mesh.indices.size() % 3 != 0) return fail("glTF triangle index count is not divisible by three");
  // The bounds cover the vertices as stored: world space for static parts, bind space for skinned
  // ones, with no animation applied.
  mesh.bounds = MeshBounds::from_vertices(mesh.vertices);
  return mesh;
}

}  // namespace model

Result<MeshData> MeshData::load_gltf(std::string_view path) {
  // The path serves twice: to open the file, and below as the base for texture names.
  auto document = gltf::Document::open(path);
  if (!document) return tl::unexpected(std::move(document.error().error).context("import glTF asset"));
  return model::import_document(*document, path);
}

}  // namespace kestrove::geometry
