#version 450
#extension GL_GOOGLE_include_directive : require
// The interface: vertex colour times what the texture kind samples. Kinds 2, 3, 5 and 6 read
// their picture's rectangle of the interface atlas; 1 is a glyph, its coverage read from the
// glyph atlas's summed coverage; 7 is the round player portrait (its HDR colour tonemapped); 4 is
// the procedural backdrop of the menus; anything else is plain colour. The pipeline is made once
// per shading (SHADING: 0 plain, 1 picture, 2 backdrop, 3 portrait, 4 glyph) and each run of
// vertices is drawn with its own, so a pixel pays only for its own shading: on a software driver,
// which runs both sides of every branch, plain panels no longer pay for texture samples, pictures
// not for the backdrop or the portrait, and text not for any of them.

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec2 fragment_tex_coords;
layout(location = 2) flat in uint fragment_texture_kind;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D interface_atlas;
layout(set = 0, binding = 1) uniform sampler2D glyph_sums;
layout(set = 0, binding = 5) uniform sampler2D player_portrait;

// Each picture's rectangle in the atlas: u, v, width, height (the renderer fills them in).
layout(constant_id = 0) const float GLYPHS_U = 0.0;
layout(constant_id = 1) const float GLYPHS_V = 0.0;
layout(constant_id = 2) const float GLYPHS_W = 1.0;
layout(constant_id = 3) const float GLYPHS_H = 1.0;
layout(constant_id = 4) const float TITLE_U = 0.0;
layout(constant_id = 5) const float TITLE_V = 0.0;
layout(constant_id = 6) const float TITLE_W = 1.0;
layout(constant_id = 7) const float TITLE_H = 1.0;
layout(constant_id = 8) const float CONNECTING_U = 0.0;
layout(constant_id = 9) const float CONNECTING_V = 0.0;
layout(constant_id = 10) const float CONNECTING_W = 1.0;
layout(constant_id = 11) const float CONNECTING_H = 1.0;
layout(constant_id = 12) const float BACKGROUND_U = 0.0;
layout(constant_id = 13) const float BACKGROUND_V = 0.0;
layout(constant_id = 14) const float BACKGROUND_W = 1.0;
layout(constant_id = 15) const float BACKGROUND_H = 1.0;
layout(constant_id = 16) const float ICONS_U = 0.0;
layout(constant_id = 17) const float ICONS_V = 0.0;
layout(constant_id = 18) const float ICONS_W = 1.0;
layout(constant_id = 19) const float ICONS_H = 1.0;
layout(constant_id = 20) const uint SHADING = 0u;
// The side of a glyph atlas cell in atlas pixels; the summed coverage starts again in each.
layout(constant_id = 21) const float GLYPH_CELL_SIDE = 80.0;

#include "aces.glsl"

vec4 picture_rect(uint kind) {
  if (kind == 1u) return vec4(GLYPHS_U, GLYPHS_V, GLYPHS_W, GLYPHS_H);
  if (kind == 2u) return vec4(TITLE_U, TITLE_V, TITLE_W, TITLE_H);
  if (kind == 3u) return vec4(CONNECTING_U, CONNECTING_V, CONNECTING_W, CONNECTING_H);
  if (kind == 5u) return vec4(BACKGROUND_U, BACKGROUND_V, BACKGROUND_W, BACKGROUND_H);
  return vec4(ICONS_U, ICONS_V, ICONS_W, ICONS_H);
}

// Coordinates clamped into the picture, as a clamp-to-edge sampler of the picture alone would.
vec4 picture(uint kind, vec2 uv) {
  vec4 rect = picture_rect(kind);
  return texture(interface_atlas, rect.xy + clamp(uv, 0.0, 1.0) * rect.zw);
}

// The glyph atlas's alpha summed over its cell from the cell's top-left corner to `p` (in atlas
// pixels, inside the cell), each atlas pixel taken as a square of its alpha: between the sums
// stored at whole pixels it is bilinear. One gather reads the four stored sums around `p`
// (components x, y, z, w: lower left, lower right, upper right, upper left).
float summed_coverage(vec2 p, vec2 side) {
  vec2 corner = floor(p);
  vec2 f = p - corner;
  vec4 s = textureGather(glyph_sums, (corner + 1.0) / side, 0);
  return mix(mix(s.w, s.z, f.x), mix(s.x, s.y, f.x), f.y);
}

// Glyphs are drawn far below the 64-pixel line they were rasterised at; one bilinear sample a
// pixel would skip whole rows and columns of their strokes. A glyph's pixel is instead the mean
// alpha over the rectangle of the atlas the pixel covers (at least one atlas pixel on a side, so
// a magnified glyph is filtered as bilinearly as a picture): its coverage at the size it is drawn
// at, whatever that size, in four gathers. The rectangle is clipped to the glyph's cell, whose
// border holds no ink, so a tiny glyph never reads its neighbour's. The footprint is taken before
// any branch and the gathers need no derivatives.
vec4 glyph(vec2 uv) {
  vec2 side = vec2(textureSize(glyph_sums, 0));
  vec2 at = uv * side;
  vec2 footprint = max(abs(dFdx(at)) + abs(dFdy(at)), vec2(1.0));
  vec2 cell = floor(at / GLYPH_CELL_SIDE) * GLYPH_CELL_SIDE;
  // The last stored sum a gather may read is the cell's last; past it the next cell starts over.
  vec2 last = cell + GLYPH_CELL_SIDE - 2.0;
  vec2 low = clamp(at - 0.5 * footprint, cell, last);
  vec2 high = clamp(at + 0.5 * footprint, cell, last);
  float ink = summed_coverage(high, side) - summed_coverage(vec2(low.x, high.y), side) -
              summed_coverage(vec2(high.x, low.y), side) + summed_coverage(low, side);
  return vec4(1.0, 1.0, 1.0, clamp(ink / (255.0 * footprint.x * footprint.y), 0.0, 1.0));
}

vec4 backdrop(vec2 uv) {
  float fog_band = (uv.y - 0.12) * 3.3;
  float upper_fog = exp(-fog_band * fog_band);
  float lower_marsh = smoothstep(0.25, 1.0, uv.y);
  float vignette = 1.0 - smoothstep(0.22, 0.92, length((uv - vec2(0.5)) * vec2(1.0, 0.82)));
  const vec3 deep_teal = vec3(0.025, 0.055, 0.065);
  const vec3 mist_teal = vec3(0.105, 0.17, 0.165);
  const vec3 peat = vec3(0.045, 0.065, 0.052);
  vec3 background = mix(deep_teal, mist_teal, 0.72 * upper_fog);
  background = mix(background, peat, 0.48 * lower_marsh);
  background *= 0.72 + 0.28 * vignette;
  return vec4(background, 1.0);
}

vec4 portrait(vec2 uv, vec4 lit) {
  float radius = 2.0 * length(uv - vec2(0.5));
  float mask = 1.0 - smoothstep(0.94, 1.0, radius);
  return vec4(aces_fitted(max(lit.rgb, 0.0)), clamp(lit.a, 0.0, 1.0) * mask);
}

void main() {
  vec2 uv = fragment_tex_coords;
  vec4 source = vec4(1.0);
  if (SHADING == 1u) {
    source = picture(fragment_texture_kind, uv);
  } else if (SHADING == 4u) {
    source = glyph(uv);
  } else if (SHADING == 2u) {
    source = backdrop(uv);
  } else if (SHADING == 3u) {
    source = portrait(uv, texture(player_portrait, uv));
  }
  output_color = fragment_color * source;
}
