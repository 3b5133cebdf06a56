#version 450
// The hovered object's visible pixels: only red is stored, 1 inside the object. The pipeline reuses
// the world vertex program, so its outputs are declared here as inputs: the two stages' interfaces
// match even though the mask needs none of them.

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec3 fragment_normal;
layout(location = 2) in vec3 fragment_world_position;
layout(location = 3) in vec2 fragment_tex_coords;
layout(location = 4) in float fragment_ground_pattern;
layout(location = 0) out vec4 output_color;

void main() {
  output_color = vec4(1.0);
}
