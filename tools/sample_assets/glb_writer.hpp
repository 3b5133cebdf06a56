#pragma once
// A writer of minimal binary glTF files: one scene, one node, one mesh of one indexed triangle
// primitive with positions, normals and one base colour. Enough for the sample models.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::tools {

struct SimpleMesh {
  std::string name;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;  // one per position
  std::vector<std::uint16_t> indices;         // triangles
  std::array<float, 4> base_color{1, 1, 1, 1};
};

// The GLB bytes of the mesh; the JSON chunk is written with the project's compact JSON writer.
std::string write_glb(const SimpleMesh& mesh);

// Adds a flat-shaded triangle (three new vertices sharing the face normal), wound
// counter-clockwise as seen from outside: its normal points away from `inside`.
void add_flat_triangle(SimpleMesh& mesh, std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c,
                       std::array<float, 3> inside);

}  // namespace kestrove::tools
