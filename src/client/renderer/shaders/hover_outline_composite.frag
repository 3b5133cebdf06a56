#version 450
// The hovered target's outline, blended over the tonemapped image: a pixel outside the mask with
// a masked neighbour within two pixels (Manhattan) whose own surface is not in front of that
// neighbour's takes the outline colour, so the outline runs only around the visible part.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D selection_mask;
layout(set = 0, binding = 1) uniform sampler2D scene_depth;

const vec4 kOutlineColor = vec4(1.0, 0.82, 0.08, 0.95);

void main() {
  vec2 uv = clamp(fragment_uv, 0.0, 1.0);
  if (texture(selection_mask, uv).r > 0.5) discard;
  vec2 texel = 1.0 / vec2(textureSize(selection_mask, 0));
  float depth = texture(scene_depth, uv).r;
  bool outline = false;
  for (int y = -2; y <= 2 && !outline; ++y) {
    for (int x = -2; x <= 2; ++x) {
      if ((x == 0 && y == 0) || abs(x) + abs(y) > 2) continue;
      vec2 neighbour = uv + vec2(x, y) * texel;
      if (texture(selection_mask, neighbour).r <= 0.5) continue;
      if (depth + 0.0001 < texture(scene_depth, neighbour).r) continue;
      outline = true;
      break;
    }
  }
  if (!outline) discard;
  output_color = kOutlineColor;
}
