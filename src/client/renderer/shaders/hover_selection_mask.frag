#version 450
// The hovered object's visible pixels: only red is stored, 1 inside the object.

layout(location = 0) out vec4 output_color;

void main() {
  output_color = vec4(1.0);
}
