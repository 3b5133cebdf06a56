#version 450
// Reads every output of the world vertex program.

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec3 fragment_normal;
layout(location = 2) in vec3 fragment_world_position;
layout(location = 3) in vec2 fragment_tex_coords;
layout(location = 4) in float fragment_ground_pattern;
layout(location = 0) out vec4 output_color;

void main() {
  output_color = fragment_color * vec4(normalize(fragment_normal) + fragment_world_position, 1.0) +
                 vec4(fragment_tex_coords, fragment_ground_pattern, 0.0);
}
