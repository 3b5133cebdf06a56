#pragma once
// Where the renderer gets the mesh record of a model file: the zone's player model, its placed
// models and the world entity marker. `path` is an on-disk path whose first component is the
// asset folder.
//
// Every model file is opened and checked as a glTF document, so a missing or broken model fails
// the installation exactly as it will once its triangles are imported; until then each model is
// drawn as the placeholder figure, without a skeleton and with the figure's bounds.

#include <string>

#include "client/geometry/mesh.hpp"
#include "core/error.hpp"

namespace kestrove::renderer {

// The model with its coarser levels of detail.
Result<geometry::MeshData> load_model_with_lods(const std::string& path);
// The model alone.
Result<geometry::MeshData> load_model(const std::string& path);

}  // namespace kestrove::renderer
