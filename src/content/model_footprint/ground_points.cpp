// Ground points of a model: the vertices of its scene that lie at most kGroundHeightLimit above
// the model's ground plane once the node transforms are applied.

#include <fmt/format.h>

#include "content/gltf/gltf.hpp"
#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::model_footprint {

Result<std::vector<Point3>> ground_points_of(const gltf::Document& document, std::string_view shown_path) {
  std::optional<std::size_t> scene = document.default_scene();
  if (!scene && !document.scenes().empty()) scene = 0;
  if (!scene) return failf("glTF model {} has no scene", shown_path);

  // Positions are read once per accessor, however many nodes instance the mesh.
  std::vector<std::optional<std::optional<std::vector<float>>>> positions(document.accessors().size());
  auto positions_of = [&](std::size_t accessor) -> const std::optional<std::vector<float>>& {
    auto& slot = positions[accessor];
    if (!slot) slot = document.read_floats(accessor);
    return *slot;
  };

  std::vector<Point3> points;
  struct Entry {
    std::size_t node;
    Mat4 parent;
  };
  std::vector<Entry> stack;
  for (std::size_t root : document.scenes()[*scene].nodes) stack.push_back({root, kIdentity});
  // The node graph is a forest (checked when the document was opened), so every node is taken
  // off the stack once per scene.
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    const gltf::Node& node = document.nodes()[entry.node];
    const Mat4 world = multiply_mat4(entry.parent, node.local_matrix);
    if (node.mesh) {
      for (const gltf::Primitive& primitive : document.meshes()[*node.mesh].primitives) {
        const auto accessor = primitive.attribute("POSITION");
        if (!accessor) continue;
        const auto& xyz = positions_of(*accessor);
        if (!xyz) continue;
        for (std::size_t i = 0; i + 2 < xyz->size(); i += 3) {
          const Point3 q = transform_point(world, {(*xyz)[i], (*xyz)[i + 1], (*xyz)[i + 2]});
          if (q[1] <= kGroundHeightLimit) points.push_back(q);  // a y that is not a number never joins
        }
      }
    }
    for (std::size_t child : node.children) stack.push_back({child, world});
  }

  stable_merge_sort(points, lexicographic_less<3>);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (kept > 0 && points[i][0] == points[kept - 1][0] && points[i][1] == points[kept - 1][1] &&
        points[i][2] == points[kept - 1][2]) {
      continue;
    }
    points[kept++] = points[i];
  }
  points.resize(kept);
  return points;
}

Result<std::vector<Point3>> ground_points(std::string_view model_path) {
  auto document = gltf::Document::open(model_path);
  if (!document) {
    gltf::OpenError& e = document.error();
    if (e.stage == gltf::Stage::Buffers) {
      return fail(std::move(e.error).context(fmt::format("load glTF buffers for {}", model_path)));
    }
    return fail(std::move(e.error).context(fmt::format("open glTF model {}", model_path)));
  }
  return ground_points_of(*document, model_path);
}

}  // namespace kestrove::model_footprint
