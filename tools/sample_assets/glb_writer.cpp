/*
 * Turns meshes held in plain arrays into complete binary glTF files, returned as byte strings.
 * Triangles are first gathered by add_flat_triangle or add_skinned_box, which keep the vertex
 * arrays parallel; write_glb then writes a static mesh with a fixed binary layout, and
 * write_skinned_glb one with joints and animation clips, collecting its data in a BinaryChunk that
 * hands out accessor numbers. Both describe the binary data in a JSON document through shared
 * helpers and join the two parts in container. The JSON refers to data by position, so the order
 * of views, accessors and nodes has to agree with the numbers written elsewhere in the document.
 */
#include "sample_assets/glb_writer.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "core/json.hpp"

namespace kestrove::tools {

namespace {

// glTF stores component types and buffer targets as the numbers of the matching OpenGL constants.
constexpr std::uint32_t kFloat = 5126;
constexpr std::uint32_t kUnsignedByte = 5121;
constexpr std::uint32_t kUnsignedShort = 5123;
constexpr std::uint32_t kArrayBuffer = 34962;
constexpr std::uint32_t kElementArrayBuffer = 34963;

// Shifting makes the byte order independent of the machine: 2 becomes the bytes 02 00 00 00.
void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Copies the value's bytes as they lie in memory, so T must be a plain type such as a float or an
// integer.
template <class T>
void append_raw(std::string& out, const T& v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // little-endian on every machine we build for
  out.append(bytes, sizeof(T));
}

// Adds nothing when the length is already a multiple of four; 5 bytes grow to 8.
void pad(std::string& s, char with) {
  while (s.size() % 4 != 0) s += with;
}

void vec3(json::Writer& w, const std::array<float, 3>& v) {
  w.begin_array();
  for (float f : v) w.f32(f);
  w.end_array();
}

// Opens the document object with the asset record and one scene, the default, of `roots`.
void begin_document(json::Writer& w, const std::vector<std::size_t>& roots) {
  // The object stays open on return: the caller adds its other keys and then closes it.
  w.begin_object();
  w.key("asset");
  w.begin_object();
  w.key("version");
  w.string("2.0");
  w.key("generator");
  w.string("kestrove make_sample_assets");
  w.end_object();
  w.key("scene");
  w.unsigned_integer(0);
  w.key("scenes");
  w.begin_array();
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (std::size_t r : roots) w.unsigned_integer(r);
  w.end_array();
  w.end_object();
  w.end_array();
}

// The one mesh, of one indexed triangle primitive with material 0, and that material: matte,
// with the base colour factor when one is given.
void write_mesh_and_material(json::Writer& w, std::string_view name,
                             std::span<const std::pair<std::string_view, std::size_t>> attributes,
                             std::size_t indices, const std::optional<std::array<float, 4>>& base_color) {
  // Each attribute pairs a glTF semantic with the index of its accessor. The caller must write
  // accessors in exactly that order.
  w.key("meshes");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string(name);
  w.key("primitives");
  w.begin_array();
  w.begin_object();
  w.key("attributes");
  w.begin_object();
  for (const auto& [semantic, accessor] : attributes) {
    w.key(semantic);
    w.unsigned_integer(accessor);
  }
  w.end_object();
  w.key("indices");
  w.unsigned_integer(indices);
  w.key("material");
  w.unsigned_integer(0);
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_array();
  w.key("materials");
  w.begin_array();
  w.begin_object();
  w.key("pbrMetallicRoughness");
  w.begin_object();
  // Without the factor glTF assumes white, which leaves vertex colours unchanged.
  if (base_color) {
    w.key("baseColorFactor");
    w.begin_array();
    for (float f : *base_color) w.f32(f);
    w.end_array();
  }
  // Must be written even though it is zero, because a missing metallicFactor means 1, fully
  // metallic.
  w.key("metallicFactor");
  w.f32(0.0f);
  w.key("roughnessFactor");
  w.f32(1.0f);
  w.end_object();
  w.end_object();
  w.end_array();
}

// GLB: 12-byte header, the JSON chunk, the BIN chunk (layout in content/gltf/open.cpp).
std::string container(std::string json, std::string bin) {
  // Padding comes before any length is written, since the lengths count it. Spaces keep the JSON
  // valid. With 10 bytes of JSON and 6 of binary data, the chunks become 12 and 8 and the file 12
  // + 8 + 12 + 8 + 8 = 48 bytes.
  pad(json, ' ');
  pad(bin, '\0');
  std::string out = "glTF";
  append_le32(out, 2);
  append_le32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  append_le32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON";
  out += json;
  append_le32(out, static_cast<std::uint32_t>(bin.size()));
  // The explicit length is needed: the chunk type is four bytes, and appending the literal as a C
  // string would stop before its zero byte.
  out.append("BIN\0", 4);
  out += bin;
  return out;
}

// The binary chunk with its buffer views and accessors, for the skinned writer: every view
// starts on a four-byte boundary and holds one accessor.
class BinaryChunk {
 public:
  struct Accessor {
    std::size_t view = 0;
    std::uint32_t component = kFloat;
    std::size_t count = 0;
    std::string type;
    std::vector<float> min, max;  // written when present
  };

  // Appends a view of `bytes` and one accessor over it; returns the accessor's index.
  std::size_t add(std::string_view bytes, std::uint32_t component, std::size_t count, std::string type,
                  std::optional<std::uint32_t> target, std::vector<float> min = {}, std::vector<float> max = {}) {
    // The padding belongs to no view. After a view of 6 bytes at offset 0, the next starts at 8
    // while the first keeps length 6.
    pad(bin_, '\0');
    // The offset is the size before the bytes are appended, so the view must be recorded first.
    views_.push_back({bin_.size(), bytes.size(), target});
    bin_.append(bytes);
    accessors_.push_back({views_.size() - 1, component, count, std::move(type), std::move(min), std::move(max)});
    return accessors_.size() - 1;
  }

  // Call it after the last add and before take, because it reads the size of the collected bytes.
  // It writes keys into an object the caller has open.
  void write_tables(json::Writer& w) const {
    w.key("accessors");
    w.begin_array();
    for (const Accessor& a : accessors_) {
      w.begin_object();
      w.key("bufferView");
      w.unsigned_integer(a.view);
      w.key("componentType");
      w.unsigned_integer(a.component);
      w.key("count");
      w.unsigned_integer(a.count);
      w.key("type");
      w.string(a.type);
      for (const auto& [name, values] : {std::pair{"min", &a.min}, std::pair{"max", &a.max}}) {
        if (values->empty()) continue;
        w.key(name);
        w.begin_array();
        for (float f : *values) w.f32(f);
        w.end_array();
      }
      w.end_object();
    }
    w.end_array();
    w.key("bufferViews");
    w.begin_array();
    for (const View& v : views_) {
      w.begin_object();
      w.key("buffer");
      w.unsigned_integer(0);
      w.key("byteOffset");
      w.unsigned_integer(v.offset);
      w.key("byteLength");
      w.unsigned_integer(v.length);
      // Vertex and index data carry a target; inverse bind matrices and animation data are added
      // without one.
      if (v.target) {
        w.key("target");
        w.unsigned_integer(*v.target);
      }
      w.end_object();
    }
    w.end_array();
    w.key("buffers");
    w.begin_array();
    w.begin_object();
    w.key("byteLength");
    // Rounded up to the padding that container will add, so that 10 bytes are declared as 12.
    w.unsigned_integer((bin_.size() + 3) / 4 * 4);
    w.end_object();
    w.end_array();
  }

  // Moves the bytes out, after which the chunk is not to be used again.
  std::string take() { return std::move(bin_); }

 private:
  struct View {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::optional<std::uint32_t> target;
  };
  std::string bin_;
  std::vector<View> views_;
  std::vector<Accessor> accessors_;
};

// Elements follow each other without gaps, so four bytes of joint numbers take 4 bytes per vertex
// and a matrix of 16 floats takes 64.
template <class T, std::size_t N>
std::string packed(const std::vector<std::array<T, N>>& items) {
  std::string out;
  for (const auto& item : items) for (T v : item) append_raw(out, v);
  return out;
}

template <class T>
std::string packed(const std::vector<T>& items) {
  std::string out;
  for (T v : items) append_raw(out, v);
  return out;
}

// Componentwise minimum and maximum of the elements.
template <std::size_t N>
std::pair<std::vector<float>, std::vector<float>> extremes(const std::vector<std::array<float, N>>& items) {
  // lowest() is the most negative float; min() would be the smallest positive one and give a wrong
  // maximum for negative coordinates. An empty list returns these start values, with minimum above
  // maximum.
  std::vector<float> lo(N, std::numeric_limits<float>::max()), hi(N, std::numeric_limits<float>::lowest());
  for (const auto& item : items) {
    for (std::size_t k = 0; k < N; ++k) {
      lo[k] = std::min(lo[k], item[k]);
      hi[k] = std::max(hi[k], item[k]);
    }
  }
  return {lo, hi};
}

}  // namespace

// Adds three new vertices even where a corner exists already, because neighbouring faces need
// different normals at the same place. The corners may come in either winding: the point "inside"
// decides which side is the front. Indices have 16 bits, so a mesh should stay within 65535
// vertices, or 21845 triangles.
void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside) {
  auto normal_of = [](const std::array<float, 3>& p, const std::array<float, 3>& q, const std::array<float, 3>& r) {
    const std::array<float, 3> u{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const std::array<float, 3> v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    return std::array<float, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  std::array<float, 3> n = normal_of(a, b, c);
  // Positive when the normal points away from the inside point. For corners (0,0,0), (1,0,0),
  // (0,0,1) and inside (0,-1,0) the normal is (0,-1,0) and this is -1, so the triangle is turned
  // over and the normal becomes (0,1,0).
  const float facing = n[0] * (a[0] - inside[0]) + n[1] * (a[1] - inside[1]) + n[2] * (a[2] - inside[2]);
  if (facing < 0.0f) {
    // Swapping two corners reverses the winding, which glTF uses to tell front from back; negating
    // the normal keeps it in step.
    std::swap(b, c);
    n = {-n[0], -n[1], -n[2]};
  }
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area keeps a zero normal instead of a division by zero.
  if (len > 0.0f) n = {n[0] / len, n[1] / len, n[2] / len};
  for (const auto& p : {a, b, c}) {
    mesh.indices.push_back(static_cast<std::uint16_t>(mesh.positions.size()));
    mesh.positions.push_back(p);
    mesh.normals.push_back(n);
  }
}

// Colours run parallel to positions, so one mesh should be built with this overload throughout or
// not at all; mixing the two would leave fewer colours than vertices.
void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside, std::array<float, 4> color) {
  add_flat_triangle(mesh, a, b, c, inside);
  for (int i = 0; i < 3; ++i) mesh.colors.push_back(color);
}

// Layout of the binary chunk: positions (12 bytes each), normals (12 bytes each), the 16-bit
// indices, then the vertex colours when there are any (16 bytes each); each view starts on a
// four-byte boundary.
std::string write_glb(const SimpleMesh& mesh) {
  std::string bin;
  for (const auto& p : mesh.positions) for (float f : p) append_raw(bin, f);
  // The running size marks where each view begins. One coloured triangle has positions at 0,
  // normals at 36, indices at 72 to 78, and colours at 80 to 128.
  const std::size_t normals_at = bin.size();
  for (const auto& n : mesh.normals) for (float f : n) append_raw(bin, f);
  const std::size_t indices_at = bin.size();
  for (auto i : mesh.indices) append_raw(bin, i);
  // Taken before the padding, so that the index view covers just the indices.
  const std::size_t indices_end = bin.size();
  pad(bin, '\0');  // the buffer's byteLength counts the padding
  const std::size_t colors_at = bin.size();
  for (const auto& c : mesh.colors) for (float f : c) append_raw(bin, f);
  const bool colored = !mesh.colors.empty();

  std::array<float, 3> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::max()};
  std::array<float, 3> hi{-lo[0], -lo[1], -lo[2]};
  for (const auto& p : mesh.positions) {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }

  json::Writer w(json::Layout::Compact);
  // Node 0, which carries the mesh, is the only root of the scene.
  begin_document(w, {0});
  w.key("nodes");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string(mesh.name);
  w.key("mesh");
  w.unsigned_integer(0);
  w.end_object();
  w.end_array();
  // The numbers are positions in the accessor array written below: 0 positions, 1 normals, 2
  // indices, 3 colours. Views have the same numbers, so all three places must change together.
  const std::array<std::pair<std::string_view, std::size_t>, 3> attributes{
      {{"POSITION", 0}, {"NORMAL", 1}, {"COLOR_0", 3}}};
  // Without colours the span stops after two attributes, because accessor 3 is then not written.
  write_mesh_and_material(w, mesh.name, std::span(attributes).first(colored ? 3 : 2), 2, mesh.base_color);
  w.key("accessors");
  w.begin_array();
  // Leaves opening and closing the object to the caller, so that the position accessor can add its
  // min and max, which glTF requires there.
  auto accessor = [&](std::uint32_t view, std::uint32_t component, std::size_t count, std::string_view type) {
    w.key("bufferView");
    w.unsigned_integer(view);
    w.key("componentType");
    w.unsigned_integer(component);
    w.key("count");
    w.unsigned_integer(count);
    w.key("type");
    w.string(type);
  };
  w.begin_object();
  accessor(0, kFloat, mesh.positions.size(), "VEC3");
  w.key("min");
  vec3(w, lo);
  w.key("max");
  vec3(w, hi);
  w.end_object();
  w.begin_object();
  accessor(1, kFloat, mesh.normals.size(), "VEC3");
  w.end_object();
  w.begin_object();
  accessor(2, kUnsignedShort, mesh.indices.size(), "SCALAR");
  w.end_object();
  if (colored) {
    w.begin_object();
    accessor(3, kFloat, mesh.colors.size(), "VEC4");
    w.end_object();
  }
  w.end_array();
  w.key("bufferViews");
  w.begin_array();
  auto view = [&](std::size_t offset, std::size_t length, std::uint32_t target) {
    w.begin_object();
    w.key("buffer");
    w.unsigned_integer(0);
    w.key("byteOffset");
    w.unsigned_integer(offset);
    w.key("byteLength");
    w.unsigned_integer(length);
    w.key("target");
    w.unsigned_integer(target);
    w.end_object();
  };
  view(0, normals_at, kArrayBuffer);
  view(normals_at, indices_at - normals_at, kArrayBuffer);
  view(indices_at, indices_end - indices_at, kElementArrayBuffer);
  if (colored) view(colors_at, bin.size() - colors_at, kArrayBuffer);
  w.end_array();
  w.key("buffers");
  w.begin_array();
  w.begin_object();
  w.key("byteLength");
  // Already a multiple of four: 32-bit data follows the padding, so container adds nothing more to
  // it.
  w.unsigned_integer(bin.size());
  w.end_object();
  w.end_array();
  w.end_object();
  return container(w.take(), std::move(bin));
}

// Appends a box that follows one joint rigidly. It has 12 triangles and 36 vertices, and all
// vertex arrays grow by the same amount.
void add_skinned_box(SkinnedMesh& mesh, std::array<float, 3> min, std::array<float, 3> max,
                     std::array<float, 4> color, std::uint8_t joint) {
  SimpleMesh faces;
  // Corners 0 to 3 go round the bottom and 4 to 7 lie above them in the same order.
  const std::array<float, 3> c[8] = {{min[0], min[1], min[2]}, {max[0], min[1], min[2]}, {max[0], min[1], max[2]},
                                     {min[0], min[1], max[2]}, {min[0], max[1], min[2]}, {max[0], max[1], min[2]},
                                     {max[0], max[1], max[2]}, {min[0], max[1], max[2]}};
  const std::array<float, 3> centre{(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
  // Bottom, top, then the four sides. The winding of these lists is not critical, because
  // add_flat_triangle turns each triangle away from the box's centre.
  const int quads[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  for (const auto& q : quads) {
    add_flat_triangle(faces, c[q[0]], c[q[1]], c[q[2]], centre);
    add_flat_triangle(faces, c[q[0]], c[q[2]], c[q[3]], centre);
  }
  // The scratch mesh counts from 0, so its indices are shifted by the vertices already present: a
  // second box gets 36 to 71.
  const auto base = static_cast<std::uint16_t>(mesh.positions.size());
  for (std::size_t i = 0; i < faces.positions.size(); ++i) {
    mesh.positions.push_back(faces.positions[i]);
    mesh.normals.push_back(faces.normals[i]);
    mesh.colors.push_back(color);
    // glTF gives each vertex four joint slots; the three unused ones have weight 0. The joint
    // number is an index into the model's joint list, not a node number.
    mesh.joints.push_back({joint, 0, 0, 0});
    mesh.weights.push_back({1, 0, 0, 0});
  }
  for (std::uint16_t i : faces.indices) mesh.indices.push_back(static_cast<std::uint16_t>(base + i));
}

// Data is added to the chunk first and the JSON written afterwards, because the document needs the
// accessor numbers that add returns.
std::string write_skinned_glb(const SkinnedModel& model) {
  const SkinnedMesh& mesh = model.mesh;
  BinaryChunk chunk;
  const auto [lo, hi] = extremes(mesh.positions);
  const std::size_t position = chunk.add(packed(mesh.positions), kFloat, mesh.positions.size(), "VEC3", kArrayBuffer, lo, hi);
  const std::size_t normal = chunk.add(packed(mesh.normals), kFloat, mesh.normals.size(), "VEC3", kArrayBuffer);
  const std::size_t color = chunk.add(packed(mesh.colors), kFloat, mesh.colors.size(), "VEC4", kArrayBuffer);
  const std::size_t joints = chunk.add(packed(mesh.joints), kUnsignedByte, mesh.joints.size(), "VEC4", kArrayBuffer);
  const std::size_t weights = chunk.add(packed(mesh.weights), kFloat, mesh.weights.size(), "VEC4", kArrayBuffer);
  const std::size_t indices =
      chunk.add(packed(mesh.indices), kUnsignedShort, mesh.indices.size(), "SCALAR", kElementArrayBuffer);

  // Rest globals of the joints (parents come first), and their inverses: joints carry
  // translations only, so the inverse is the negated translation.
  std::vector<std::array<float, 3>> globals(model.joints.size());
  std::vector<std::array<float, 16>> inverse_binds;
  for (std::size_t j = 0; j < model.joints.size(); ++j) {
    const auto& t = model.joints[j].translation;
    const auto& p = model.joints[j].parent;
    // Reads the parent's result, so a parent must stand before its children in the list. A root at
    // height 1 with a child 0.5 above it puts the child at 1.5.
    globals[j] = p ? std::array<float, 3>{globals[*p][0] + t[0], globals[*p][1] + t[1], globals[*p][2] + t[2]} : t;
    // glTF matrices are stored column by column, so the translation sits in elements 12 to 14. For
    // a joint at height 1.5 element 13 is -1.5.
    inverse_binds.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -globals[j][0], -globals[j][1], -globals[j][2], 1});
  }
  const std::size_t inverse_bind = chunk.add(packed(inverse_binds), kFloat, inverse_binds.size(), "MAT4", std::nullopt);

  struct SamplerRef {
    std::size_t input, output;
  };
  // Entry k of a clip belongs to its channel k; the channels written below rely on this when they
  // name sampler k.
  std::vector<std::vector<SamplerRef>> samplers(model.clips.size());
  for (std::size_t c = 0; c < model.clips.size(); ++c) {
    for (const JointChannel& ch : model.clips[c].channels) {
      const bool rotation = ch.path == "rotation";
      // A rotation key is a quaternion of four floats; keys of other paths are read as three.
      const std::size_t width = rotation ? 4 : 3;
      // Needs at least one key, with times in ascending order, since the first and last serve as
      // the minimum and maximum of the input accessor.
      const float first = ch.times.front(), last = ch.times.back();
      const std::size_t input = chunk.add(packed(ch.times), kFloat, ch.times.size(), "SCALAR", std::nullopt, {first}, {last});
      // The values are one flat list: 8 floats make 2 rotation keys. There must be as many keys as
      // times.
      const std::size_t output =
          chunk.add(packed(ch.values), kFloat, ch.values.size() / width, rotation ? "VEC4" : "VEC3", std::nullopt);
      samplers[c].push_back({input, output});
    }
  }

  // Node 0 holds the mesh and joint j is node j + 1. The scene's roots are the mesh node and every
  // joint without a parent.
  std::vector<std::size_t> roots{0};
  for (std::size_t j = 0; j < model.joints.size(); ++j) {
    if (!model.joints[j].parent) roots.push_back(j + 1);
  }
  json::Writer w(json::Layout::Compact);
  begin_document(w, roots);

  w.key("nodes");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string(mesh.name);
  w.key("mesh");
  w.unsigned_integer(0);
  w.key("skin");
  w.unsigned_integer(0);
  w.end_object();
  for (std::size_t j = 0; j < model.joints.size(); ++j) {
    w.begin_object();
    w.key("name");
    w.string(model.joints[j].name);
    w.key("translation");
    vec3(w, model.joints[j].translation);
    std::vector<std::size_t> children;
    for (std::size_t k = 0; k < model.joints.size(); ++k) {
      // A root's empty parent compares unequal to any index, so roots are never listed as
      // children.
      if (model.joints[k].parent == j) children.push_back(k + 1);
    }
    // glTF does not allow an empty children array, so the key is left out for joints at the end of
    // a chain.
    if (!children.empty()) {
      w.key("children");
      w.begin_array();
      for (std::size_t c : children) w.unsigned_integer(c);
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();

  const std::array<std::pair<std::string_view, std::size_t>, 5> attributes{
      {{"POSITION", position}, {"NORMAL", normal}, {"COLOR_0", color}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}};
  write_mesh_and_material(w, mesh.name, attributes, indices, std::nullopt);

  w.key("skins");
  w.begin_array();
  w.begin_object();
  w.key("inverseBindMatrices");
  w.unsigned_integer(inverse_bind);
  w.key("joints");
  w.begin_array();
  // The order must be that of the model's joint list, because the vertices' joint numbers and the
  // inverse bind matrices are both looked up by position here.
  for (std::size_t j = 0; j < model.joints.size(); ++j) w.unsigned_integer(j + 1);
  w.end_array();
  w.end_object();
  w.end_array();

  w.key("animations");
  w.begin_array();
  for (std::size_t c = 0; c < model.clips.size(); ++c) {
    const AnimationClipData& clip = model.clips[c];
    w.begin_object();
    w.key("name");
    w.string(clip.name);
    w.key("samplers");
    w.begin_array();
    for (const SamplerRef& s : samplers[c]) {
      w.begin_object();
      w.key("input");
      w.unsigned_integer(s.input);
      w.key("output");
      w.unsigned_integer(s.output);
      w.key("interpolation");
      w.string("LINEAR");
      w.end_object();
    }
    w.end_array();
    w.key("channels");
    w.begin_array();
    for (std::size_t k = 0; k < clip.channels.size(); ++k) {
      w.begin_object();
      w.key("sampler");
      w.unsigned_integer(k);
      w.key("target");
      w.begin_object();
      w.key("node");
      // Channels name a joint by its list index, which is shifted by one to skip the mesh node.
      w.unsigned_integer(clip.channels[k].joint + 1);
      w.key("path");
      w.string(clip.channels[k].path);
      w.end_object();
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();

  // Comes after the last add, so the tables cover the animation data too, and before take empties
  // the chunk.
  chunk.write_tables(w);
  w.end_object();
  return container(w.take(), chunk.take());
}

}  // namespace kestrove::tools
