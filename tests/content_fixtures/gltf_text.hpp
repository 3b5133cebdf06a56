#pragma once
// Builds small glTF documents for tests: packed little-endian numbers, base64 data URIs, the GLB
// container, and a document with one mesh whose positions come from a list of points.

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::test::gltf {

inline std::string floats(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

inline std::string points(const std::vector<std::array<float, 3>>& pts) {
  std::vector<float> flat;
  for (const auto& p : pts) flat.insert(flat.end(), p.begin(), p.end());
  return floats(flat);
}

inline std::string u16s(std::initializer_list<std::uint16_t> values) {
  std::string out;
  for (auto v : values) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  return out;
}

inline std::string u32le(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string data_uri(std::string_view bytes) { return "data:application/octet-stream;base64," + base64(bytes); }

// The GLB container around a JSON text and an optional binary chunk, each padded to four bytes.
inline std::string glb(std::string json, std::string bin = {}) {
  while (json.size() % 4 != 0) json += ' ';
  while (bin.size() % 4 != 0) bin += '\0';
  std::string out = "glTF" + u32le(2) + u32le(0);
  out += u32le(static_cast<std::uint32_t>(json.size())) + "JSON" + json;
  if (!bin.empty()) out += u32le(static_cast<std::uint32_t>(bin.size())) + std::string("BIN\0", 4) + bin;
  const std::string total = u32le(static_cast<std::uint32_t>(out.size()));
  out.replace(8, 4, total);
  return out;
}

// A document whose mesh 0 has one primitive with the given positions, stored in buffer 0 (a data
// URI) through view 0 and accessor 0. `nodes` and `scenes` are JSON arrays; `extra` is more
// top-level members, each with its leading comma.
inline std::string document(const std::vector<std::array<float, 3>>& pts, std::string_view nodes,
                            std::string_view scenes, std::string_view extra = {}) {
  const std::string bytes = points(pts);
  std::string j = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bytes.size()) +
                  R"(,"uri":")" + data_uri(bytes) + R"("}],"bufferViews":[{"buffer":0,"byteLength":)" +
                  std::to_string(bytes.size()) + R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
                  std::to_string(pts.size()) + R"(,"type":"VEC3"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";
  j += R"(,"nodes":)";
  j += nodes;
  j += R"(,"scenes":)";
  j += scenes;
  j += extra;
  j += "}";
  return j;
}

}  // namespace kestrove::test::gltf
