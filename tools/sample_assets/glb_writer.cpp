#include "sample_assets/glb_writer.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/json.hpp"

namespace kestrove::tools {

namespace {

constexpr std::uint32_t kFloat = 5126;
constexpr std::uint32_t kUnsignedShort = 5123;
constexpr std::uint32_t kArrayBuffer = 34962;
constexpr std::uint32_t kElementArrayBuffer = 34963;

void append_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

template <class T>
void append_raw(std::string& out, const T& v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // little-endian on every machine we build for
  out.append(bytes, sizeof(T));
}

void pad(std::string& s, char with) {
  while (s.size() % 4 != 0) s += with;
}

void vec3(json::Writer& w, const std::array<float, 3>& v) {
  w.begin_array();
  for (float f : v) w.f32(f);
  w.end_array();
}

}  // namespace

void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside) {
  auto normal_of = [](const std::array<float, 3>& p, const std::array<float, 3>& q, const std::array<float, 3>& r) {
    const std::array<float, 3> u{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const std::array<float, 3> v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    return std::array<float, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  std::array<float, 3> n = normal_of(a, b, c);
  const float facing = n[0] * (a[0] - inside[0]) + n[1] * (a[1] - inside[1]) + n[2] * (a[2] - inside[2]);
  if (facing < 0.0f) {
    std::swap(b, c);
    n = {-n[0], -n[1], -n[2]};
  }
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0.0f) n = {n[0] / len, n[1] / len, n[2] / len};
  for (const auto& p : {a, b, c}) {
    mesh.indices.push_back(static_cast<std::uint16_t>(mesh.positions.size()));
    mesh.positions.push_back(p);
    mesh.normals.push_back(n);
  }
}

// Layout of the binary chunk: positions (12 bytes each), normals (12 bytes each), then the
// 16-bit indices; each view starts on a four-byte boundary.
std::string write_glb(const SimpleMesh& mesh) {
  std::string bin;
  for (const auto& p : mesh.positions) for (float f : p) append_raw(bin, f);
  const std::size_t normals_at = bin.size();
  for (const auto& n : mesh.normals) for (float f : n) append_raw(bin, f);
  const std::size_t indices_at = bin.size();
  for (auto i : mesh.indices) append_raw(bin, i);
  const std::size_t indices_end = bin.size();
  pad(bin, '\0');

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
  w.unsigned_integer(0);
  w.end_array();
  w.end_object();
  w.end_array();
  w.key("nodes");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string(mesh.name);
  w.key("mesh");
  w.unsigned_integer(0);
  w.end_object();
  w.end_array();
  w.key("meshes");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.string(mesh.name);
  w.key("primitives");
  w.begin_array();
  w.begin_object();
  w.key("attributes");
  w.begin_object();
  w.key("POSITION");
  w.unsigned_integer(0);
  w.key("NORMAL");
  w.unsigned_integer(1);
  w.end_object();
  w.key("indices");
  w.unsigned_integer(2);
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
  w.key("baseColorFactor");
  w.begin_array();
  for (float f : mesh.base_color) w.f32(f);
  w.end_array();
  w.key("metallicFactor");
  w.f32(0.0f);
  w.key("roughnessFactor");
  w.f32(1.0f);
  w.end_object();
  w.end_object();
  w.end_array();
  w.key("accessors");
  w.begin_array();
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
  w.end_array();
  w.key("buffers");
  w.begin_array();
  w.begin_object();
  w.key("byteLength");
  w.unsigned_integer(bin.size());
  w.end_object();
  w.end_array();
  w.end_object();
  std::string json = w.take();
  pad(json, ' ');

  // GLB: 12-byte header, the JSON chunk, the BIN chunk (layout in gltf/open.cpp).
  std::string out = "glTF";
  append_le32(out, 2);
  append_le32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  append_le32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON";
  out += json;
  append_le32(out, static_cast<std::uint32_t>(bin.size()));
  out.append("BIN\0", 4);
  out += bin;
  return out;
}

}  // namespace kestrove::tools
