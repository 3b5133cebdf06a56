#pragma once
// Which parts of the lit world shading one draw can reach, decided on the CPU from the draw's
// world box and the frame's Scene block: the see-through cut, the path surface, each sun shadow
// cascade and the window lights. The world pipelines exist in one variant per combination
// (world.frag's specialization constants 0 to 4); a draw takes the variant that leaves out what
// cannot change any of its pixels, so every choice draws the same picture as the full shading.
// The software rasteriser runs both sides of every branch for every fragment, so what a variant
// leaves out is work saved on every fragment of the draw.
//
// Each test is conservative: the box is grown by the GPU's rounding and, for the cascades, by the
// largest normal offset the shader applies before a lookup; a part stays on unless every point
// of the grown box provably takes the branch that leaves it out.

#include <cstddef>
#include <cstdint>

#include "client/geometry/mesh.hpp"
#include "client/renderer/scene_uniform.hpp"

namespace kestrove::renderer {

struct WorldShading {
  bool see_through = false;
  bool path_surface = true;
  bool near_cascade = true;
  bool far_cascade = true;
  bool window_lights = true;

  // Position in the table of world pipeline variants: bit 0 see-through, 1 path surface, 2 near
  // cascade, 3 far cascade, 4 window lights.
  std::size_t index() const;
  // The full shading of the normal or the see-through pipeline.
  static WorldShading full(bool see_through);
  friend bool operator==(const WorldShading&, const WorldShading&) = default;
};

inline constexpr std::size_t kWorldShadingVariants = 32;

namespace world_render {

// The cheapest shading that draws a mesh exactly as `WorldShading::full(see_through)` does, for a
// mesh whose every vertex lies in `box` (world units, after its model transform; no skinning)
// under `scene`. `ground_pattern` says whether any of its vertices carries a ground pattern.
WorldShading world_shading_for_box(const SceneUniform& scene, const geometry::MeshBounds& box, bool see_through,
                                   bool ground_pattern);

}  // namespace world_render

}  // namespace kestrove::renderer
