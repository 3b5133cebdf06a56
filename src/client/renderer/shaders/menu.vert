#version 450
// The interface vertex: positions already in normalised device coordinates; colour, texture
// coordinates and the texture kind (flat) pass on to the fragment stage.

layout(location = 0) in vec2 position;
layout(location = 1) in vec4 vertex_color;
layout(location = 2) in vec2 vertex_tex_coords;
layout(location = 3) in uint vertex_texture_kind;

layout(location = 0) out vec4 fragment_color;
layout(location = 1) out vec2 fragment_tex_coords;
layout(location = 2) flat out uint fragment_texture_kind;

void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  fragment_color = vertex_color;
  fragment_tex_coords = vertex_tex_coords;
  fragment_texture_kind = vertex_texture_kind;
}
