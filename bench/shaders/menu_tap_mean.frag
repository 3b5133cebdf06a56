#version 450
#extension GL_GOOGLE_include_directive : require
// The interface's fragment program as it drew glyphs before their summed coverage, kept as the
// benchmark's baseline: a glyph's pixel is the mean of up to 8 x 8 bilinear taps over the atlas
// it covers. Its shadings are 0 to 3; glyphs are pictures (shading 1). Otherwise as menu.frag.
// The interface: vertex colour times what the texture kind samples. Kinds 1, 2, 3, 5 and 6 read
// their picture's rectangle of the interface atlas; 7 is the round player portrait (its HDR
// colour tonemapped); 4 is the procedural backdrop of the menus; anything else is plain colour.
// The pipeline is made once per shading (SHADING: 0 plain, 1 picture, 2 backdrop, 3 portrait)
// and each run of vertices is drawn with its own, so a pixel pays only for its own shading: on a
// software driver, which runs both sides of every branch, plain panels and text no longer pay for
// texture samples, and pictures not for the backdrop or the portrait.

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec2 fragment_tex_coords;
layout(location = 2) flat in uint fragment_texture_kind;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D interface_atlas;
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

#include "../../src/client/renderer/shaders/aces.glsl"

vec4 picture_rect(uint kind) {
  if (kind == 1u) return vec4(GLYPHS_U, GLYPHS_V, GLYPHS_W, GLYPHS_H);
  if (kind == 2u) return vec4(TITLE_U, TITLE_V, TITLE_W, TITLE_H);
  if (kind == 3u) return vec4(CONNECTING_U, CONNECTING_V, CONNECTING_W, CONNECTING_H);
  if (kind == 5u) return vec4(BACKGROUND_U, BACKGROUND_V, BACKGROUND_W, BACKGROUND_H);
  return vec4(ICONS_U, ICONS_V, ICONS_W, ICONS_H);
}

// Glyphs are drawn far below the 64-pixel line they were rasterised at; one bilinear sample a
// pixel would skip whole rows and columns of their strokes. A glyph's pixel is instead the mean
// of taps spread evenly over the part of the atlas it covers, at most two atlas pixels apart: the
// coverage the glyph has at the size it is drawn at. Other pictures, drawn near their own size,
// take the one sample. The taps are counted from the footprint before any branch, and read with
// an explicit level, so no derivative is taken in divergent control flow.
const float GLYPH_TAP_SPACING = 2.0;
const float MAX_GLYPH_TAPS = 8.0;

vec4 picture(uint kind, vec2 uv) {
  vec4 rect = picture_rect(kind);
  vec2 atlas_size = vec2(textureSize(interface_atlas, 0));
  // In atlas pixels: the fragment's place, and how far one target pixel reaches along x and y.
  vec2 at = (rect.xy + uv * rect.zw) * atlas_size;
  vec2 footprint = abs(dFdx(at)) + abs(dFdy(at));
  vec2 taps = kind == 1u ? clamp(ceil(footprint / GLYPH_TAP_SPACING), 1.0, MAX_GLYPH_TAPS) : vec2(1.0);
  vec2 step = footprint / taps;
  // Coordinates clamped into the picture, as a clamp-to-edge sampler of the picture alone would.
  vec2 low = rect.xy * atlas_size;
  vec2 high = (rect.xy + rect.zw) * atlas_size;
  vec4 sum = vec4(0.0);
  for (float j = 0.0; j < taps.y; j += 1.0) {
    for (float i = 0.0; i < taps.x; i += 1.0) {
      vec2 tap = at + (vec2(i, j) + 0.5 - 0.5 * taps) * step;
      sum += textureLod(interface_atlas, clamp(tap, low, high) / atlas_size, 0.0);
    }
  }
  return sum / (taps.x * taps.y);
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
  } else if (SHADING == 2u) {
    source = backdrop(uv);
  } else if (SHADING == 3u) {
    source = portrait(uv, texture(player_portrait, uv));
  }
  output_color = fragment_color * source;
}
