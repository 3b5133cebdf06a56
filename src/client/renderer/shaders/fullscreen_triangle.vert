#version 450
// One triangle that covers the whole viewport, drawn with three vertices and no vertex buffer.
// Vertex i has uv ((i << 1) & 2, i & 2): (0, 0), (2, 0), (0, 2). With Vulkan's downward y,
// fragment_uv runs from (0, 0) at the top-left pixel to (1, 1) at the opposite corner.

layout(location = 0) out vec2 fragment_uv;

void main() {
  vec2 uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  fragment_uv = uv;
  gl_Position = vec4(uv.x * 2.0 - 1.0, uv.y * 2.0 - 1.0, 0.0, 1.0);
}
