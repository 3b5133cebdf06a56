#version 450
#extension GL_GOOGLE_include_directive : require
// The interface: vertex colour times what the texture kind samples. Kinds 1, 2, 3, 5 and 6 read
// bindings 0 to 4; 7 is the round player portrait (its HDR colour tonemapped); 4 is the
// procedural backdrop of the menus; anything else is plain colour.

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec2 fragment_tex_coords;
layout(location = 2) flat in uint fragment_texture_kind;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D glyph_atlas;
layout(set = 0, binding = 1) uniform sampler2D menu_title;
layout(set = 0, binding = 2) uniform sampler2D connecting_screen;
layout(set = 0, binding = 3) uniform sampler2D menu_background;
layout(set = 0, binding = 4) uniform sampler2D hud_icons;
layout(set = 0, binding = 5) uniform sampler2D player_portrait;

#include "aces.glsl"

vec4 backdrop(vec2 uv) {
  float upper_fog = exp(-pow((uv.y - 0.12) * 3.3, 2.0));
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

vec4 portrait(vec2 uv) {
  vec4 lit = texture(player_portrait, uv);
  float radius = 2.0 * length(uv - vec2(0.5));
  float mask = 1.0 - smoothstep(0.94, 1.0, radius);
  return vec4(aces_fitted(max(lit.rgb, 0.0)), clamp(lit.a, 0.0, 1.0) * mask);
}

void main() {
  vec2 uv = fragment_tex_coords;
  vec4 source = vec4(1.0);
  switch (fragment_texture_kind) {
    case 1u: source = texture(glyph_atlas, uv); break;
    case 2u: source = texture(menu_title, uv); break;
    case 3u: source = texture(connecting_screen, uv); break;
    case 4u: source = backdrop(uv); break;
    case 5u: source = texture(menu_background, uv); break;
    case 6u: source = texture(hud_icons, uv); break;
    case 7u: source = portrait(uv); break;
    default: break;
  }
  output_color = fragment_color * source;
}
