#pragma once
// Shared by the glTF module's own .cpp files only: tinygltf's header lives here.

#include <tiny_gltf.h>

#include "content/gltf/gltf.hpp"

namespace kestrove::gltf {

struct Document::Impl {
  tinygltf::Model model;
  std::vector<Scene> scenes;
  std::optional<std::size_t> default_scene;
  std::vector<Node> nodes;
  std::vector<Mesh> meshes;
  std::vector<Accessor> accessors;
};

namespace detail {

// Checks every rule that tinygltf leaves to its user; the first fault is the error.
Status validate(const tinygltf::Model& model);

// Bytes of one component (1, 2 or 4), 0 for an unknown type.
std::size_t component_bytes(int component_type);
// Components of one element (1 to 16), 0 for an unknown type.
std::size_t components_of(int type);
// Size in bytes of one element as stored in a buffer view: matrix columns of one- and two-byte
// components are padded to four bytes, as glTF lays them out.
std::size_t element_bytes(int component_type, int type);
// Offset of component `c` (column-major) inside one stored element.
std::size_t component_offset(int component_type, int type, std::size_t c);

}  // namespace detail

}  // namespace kestrove::gltf
