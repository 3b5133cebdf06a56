#pragma once
// Builds glTF text documents for tests piece by piece: binary data becomes accessors over one
// data-URI buffer, and every other object is given as its JSON text, so a test can write exactly
// the (possibly faulty) document it needs.
//
//   GltfBuilder b;
//   const int pos = b.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
//   b.add("meshes", R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + "}}]}");
//   b.add("nodes", R"({"mesh":0})");
//   b.add("scenes", R"({"nodes":[0]})");
//   std::string text = b.json();

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content_fixtures/gltf_text.hpp"

namespace kestrove::test::gltf {

inline constexpr int kByte = 5120;
inline constexpr int kUnsignedByte = 5121;
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kFloat = 5126;

template <class T>
std::string packed(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

class GltfBuilder {
 public:
  // One buffer view over `bytes` and one accessor over it; returns the accessor's index.
  // `extra` is more accessor members, each with its leading comma.
  int accessor(const std::string& bytes, int component_type, std::size_t count, const std::string& type,
               const std::string& extra = {}) {
    while (bin_.size() % 4 != 0) bin_ += '\0';
    const std::size_t view = views_.size();
    views_.push_back(R"({"buffer":0,"byteOffset":)" + std::to_string(bin_.size()) + R"(,"byteLength":)" +
                     std::to_string(bytes.size()) + "}");
    bin_ += bytes;
    return add("accessors", R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":)" +
                                std::to_string(component_type) + R"(,"count":)" + std::to_string(count) +
                                R"(,"type":")" + type + "\"" + extra + "}");
  }

  int scalars(const std::vector<float>& v) { return accessor(packed(v), kFloat, v.size(), "SCALAR"); }
  int vec2(const std::vector<std::array<float, 2>>& v) { return accessor(packed(v), kFloat, v.size(), "VEC2"); }
  int vec3(const std::vector<std::array<float, 3>>& v) { return accessor(packed(v), kFloat, v.size(), "VEC3"); }
  int vec4(const std::vector<std::array<float, 4>>& v) { return accessor(packed(v), kFloat, v.size(), "VEC4"); }
  int mat4(const std::vector<std::array<float, 16>>& v) { return accessor(packed(v), kFloat, v.size(), "MAT4"); }
  int indices(const std::vector<std::uint16_t>& v) { return accessor(packed(v), kUnsignedShort, v.size(), "SCALAR"); }
  int joints(const std::vector<std::array<std::uint8_t, 4>>& v) {
    return accessor(packed(v), kUnsignedByte, v.size(), "VEC4");
  }

  // Raw bytes as a buffer view of their own (for images); returns the view's index.
  int view(const std::string& bytes) {
    while (bin_.size() % 4 != 0) bin_ += '\0';
    views_.push_back(R"({"buffer":0,"byteOffset":)" + std::to_string(bin_.size()) + R"(,"byteLength":)" +
                     std::to_string(bytes.size()) + "}");
    bin_ += bytes;
    return static_cast<int>(views_.size() - 1);
  }

  // Appends a JSON object to a top-level array ("meshes", "nodes", ...); returns its index.
  int add(const std::string& array, const std::string& object) {
    auto& items = arrays_[array];
    items.push_back(object);
    return static_cast<int>(items.size() - 1);
  }

  // A top-level member written as is, such as R"("scene":0)".
  void member(const std::string& text) { members_.push_back(text); }

  std::string json() const {
    std::string j = R"({"asset":{"version":"2.0"})";
    if (!bin_.empty()) {
      j += R"(,"buffers":[{"byteLength":)" + std::to_string(bin_.size()) + R"(,"uri":")" + data_uri(bin_) + "\"}]";
      j += R"(,"bufferViews":[)" + joined(views_) + "]";
    }
    for (const auto& [name, items] : arrays_) j += ",\"" + name + "\":[" + joined(items) + "]";
    for (const auto& m : members_) j += "," + m;
    return j + "}";
  }

 private:
  static std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
    return out;
  }

  std::string bin_;
  std::vector<std::string> views_;
  std::map<std::string, std::vector<std::string>> arrays_;
  std::vector<std::string> members_;
};

}  // namespace kestrove::test::gltf
