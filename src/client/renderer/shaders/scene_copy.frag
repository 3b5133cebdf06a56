#version 450
// The lit image as the plain HDR scene colour: what the bloom and tonemap read until the fog and
// sky are composited in this place.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D scene_color;

void main() {
  output_color = vec4(texture(scene_color, fragment_uv).rgb, 1.0);
}
