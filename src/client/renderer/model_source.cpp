/*
 * Opens a model's file as glTF only to check it, then returns the placeholder figure's mesh; both
 * loaders take this same path.
 */
#include "client/renderer/model_source.hpp"

#include "client/renderer/world_render.hpp"
#include "gltf/gltf.hpp"

namespace kestrove::renderer {

Result<geometry::MeshData> load_model(const std::string& path) {
  auto document = gltf::Document::open(path);
  if (!document) return fail(std::move(document.error().error));
  return world_render::npc_placeholder_mesh_data();
}

Result<geometry::MeshData> load_model_with_lods(const std::string& path) { return load_model(path); }

}  // namespace kestrove::renderer
