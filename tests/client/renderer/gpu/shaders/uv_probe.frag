#version 450
// Writes the fullscreen triangle's uv into red and green (alpha 1), so a readback shows both the
// coverage and the direction of the coordinates.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

void main() {
  output_color = vec4(fragment_uv, 0.0, 1.0);
}
