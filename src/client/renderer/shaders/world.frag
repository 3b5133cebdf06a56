#version 450
#extension GL_GOOGLE_include_directive : require
// World fragment program of the normal and see-through world pipelines: double-sided normals,
// the filtered two-cascade sun shadow, hemisphere ambient, the window light of the player's
// house, the procedural path surface and, in the see-through variant only, the ragged cut-away
// around the player. Output is linear HDR colour.

layout(constant_id = 0) const bool SEE_THROUGH = false;
// The parts of the shading one draw can reach, chosen per draw from its world box by the renderer
// (world_shading.hpp). All on is the full shading; a part is switched off only where it cannot
// change a pixel of the draw, so every variant draws the same picture. The software rasteriser
// runs both sides of every branch, so a part left out here is work no fragment pays for.
//   PATH_SURFACE   some vertex may carry a ground pattern
//   NEAR_CASCADE   some lookup may land inside the near cascade (else its weight is 0 everywhere)
//   FAR_CASCADE    some lookup may need the far cascade (else the near weight is 1 everywhere, or
//                  every far lookup falls outside it and reads lit)
//   WINDOW_LIGHTS  some fragment may lie in the lit footprint of the player's house
layout(constant_id = 1) const bool PATH_SURFACE = true;
layout(constant_id = 2) const bool NEAR_CASCADE = true;
layout(constant_id = 3) const bool FAR_CASCADE = true;
layout(constant_id = 4) const bool WINDOW_LIGHTS = true;

layout(location = 0) in vec4 fragment_color;
layout(location = 1) in vec3 fragment_normal;
layout(location = 2) in vec3 fragment_world_position;
layout(location = 3) in vec2 fragment_tex_coords;
layout(location = 4) in float fragment_ground_pattern;
layout(location = 0) out vec4 output_color;

#define SCENE_BINDING 1
#include "scene.glsl"

layout(set = 0, binding = 2) uniform sampler2DArrayShadow sun_shadow_map;
layout(set = 1, binding = 0) uniform sampler2D base_color_texture;

// The interpolated normal turned towards the viewer, or the face normal when it has no length.
vec3 viewer_facing_normal(vec3 face) {
  float face_length = length(face);
  vec3 n = fragment_normal;
  if (length(n) <= 1e-6) return face_length > 1e-12 ? face / face_length : vec3(0.0, 1.0, 0.0);
  n = normalize(n);
  if (face_length > 1e-12 && dot(n, face) < 0.0) n = -n;
  return n;
}

vec3 sun_shadow_coordinates(vec3 q, int cascade) {
  vec4 clip = shadow_view_projection[cascade] * vec4(q, 1.0);
  vec3 ndc = clip.xyz / clip.w;
  return vec3(ndc.xy * 0.5 + 0.5, ndc.z);
}

// Eight comparison taps on a rotated spiral of 1.6 texels.
float sun_shadow_filtered(int cascade, vec3 coordinates, float rotation) {
  float texel = 1.0 / float(textureSize(sun_shadow_map, 0).x);
  float radius = texel * 1.6;
  float sum = 0.0;
  for (int t = 0; t < 8; ++t) {
    float distance_from_centre = sqrt((float(t) + 0.5) / 8.0);
    float angle = float(t) * 2.3999631 + rotation;
    vec2 offset = vec2(cos(angle), sin(angle)) * distance_from_centre * radius;
    // Explicit zero gradients: level 0, also where neighbouring pixels took other branches.
    sum += textureGrad(sun_shadow_map, vec4(coordinates.xy + offset, float(cascade), coordinates.z - 0.0002),
                       vec2(0.0), vec2(0.0));
  }
  return sum / 8.0;
}

float sun_shadow_surface(vec3 p, vec3 n, float n_dot_l, vec2 pixel) {
  float rotation = interleaved_gradient_noise(pixel) * 6.2831855;
  float k = 1.5 + 1.5 * (1.0 - n_dot_l);
  float w = 0.0;
  float visibility = 0.0;
  if (NEAR_CASCADE) {
    vec3 near = sun_shadow_coordinates(p + n * shadow_params.x * k, 0);
    float edge = min(min(near.x, near.y), min(1.0 - near.x, 1.0 - near.y));
    if (edge > 0.0 && near.z >= 0.0 && near.z <= 1.0) w = clamp(edge / max(shadow_params.z, 0.0001), 0.0, 1.0);
    if (w > 0.0) visibility = w * sun_shadow_filtered(0, near, rotation);
  }
  if (w < 1.0) {
    float far_visibility = 1.0;
    if (FAR_CASCADE) {
      vec3 far = sun_shadow_coordinates(p + n * shadow_params.y * k, 1);
      bool inside = all(greaterThanEqual(far, vec3(0.0))) && all(lessThanEqual(far, vec3(1.0)));
      far_visibility = inside ? sun_shadow_filtered(1, far, rotation) : 1.0;
    }
    visibility += (1.0 - w) * far_visibility;
  }
  return visibility;
}

vec3 window_light(vec3 n, vec3 p) {
  int count = int(interior_params.x);
  if (count <= 0) return vec3(0.0);
  vec4 b = interior_bounds + vec4(-0.1, -0.1, 0.1, 0.1);
  if (p.x < b.x || p.x > b.z || p.z < b.y || p.z > b.w) return vec3(0.0);
  float reach = interior_params.y;
  vec3 light = vec3(0.0);
  for (int i = 0; i < min(count, 16); ++i) {
    vec3 inward = window_inward[i].xyz;
    vec3 offset = p - window_positions[i].xyz;
    float len = length(offset);
    if (dot(offset, inward) <= 0.0 || len <= 0.0001) continue;
    vec3 d = offset / len;
    float falloff = 1.0 - clamp(len / reach, 0.0, 1.0);
    float lobe = mix(0.35, 1.0, dot(d, inward));
    float facing = max(dot(n, -d), 0.0);
    vec3 radiance = ambient_sky.rgb * 0.6 + sun_radiance.rgb * 0.25 * max(dot(sun_direction.xyz, -inward), 0.0);
    light += radiance * falloff * falloff * lobe * facing;
  }
  return light;
}

float hash21(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

float value_noise(vec2 p) {
  vec2 cell = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash21(cell);
  float b = hash21(cell + vec2(1.0, 0.0));
  float c = hash21(cell + vec2(0.0, 1.0));
  float d = hash21(cell + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float hash31(vec3 p) {
  p = fract(p * vec3(123.34, 456.21, 789.53));
  p += dot(p, p.yzx + 45.32);
  return fract((p.x + p.y) * p.z);
}

float value_noise_3d(vec3 p) {
  vec3 cell = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  float x00 = mix(hash31(cell), hash31(cell + vec3(1.0, 0.0, 0.0)), u.x);
  float x10 = mix(hash31(cell + vec3(0.0, 1.0, 0.0)), hash31(cell + vec3(1.0, 1.0, 0.0)), u.x);
  float x01 = mix(hash31(cell + vec3(0.0, 0.0, 1.0)), hash31(cell + vec3(1.0, 0.0, 1.0)), u.x);
  float x11 = mix(hash31(cell + vec3(0.0, 1.0, 1.0)), hash31(cell + vec3(1.0, 1.0, 1.0)), u.x);
  return mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}

float splatter_noise(vec3 p) {
  return smoothstep(0.28, 0.72, value_noise_3d(1.7 * p) * 0.5 + value_noise_3d(4.3 * p + vec3(17.0, 3.0, 9.0)) * 0.3 +
                                     value_noise_3d(10.9 * p + vec3(5.0, 29.0, 13.0)) * 0.2);
}

// Dirt (pattern 1) or stone (pattern 2) path: soil with a stone in some one-unit cells.
vec3 path_surface(vec3 base, vec2 xz, float pattern) {
  vec3 soil = base * (0.83 + value_noise(17.0 * xz) * 0.1 + value_noise(53.0 * xz) * 0.035);
  vec2 cell = floor(xz);
  vec2 local = fract(xz) - 0.5;
  float chance = pattern < 1.5 ? 0.24 : 0.91;
  if (hash21(cell + vec2(14.7, 3.1)) > chance) return soil;
  float a = (hash21(cell + vec2(7.3, 19.1)) - 0.5) * 0.28;
  local = vec2(cos(a) * local.x + sin(a) * local.y, -sin(a) * local.x + cos(a) * local.y);
  local -= vec2(hash21(cell + vec2(31.8, 4.2)) - 0.5, hash21(cell + vec2(9.2, 27.4)) - 0.5) * 0.12;
  vec2 half_size = vec2(mix(0.32, 0.46, hash21(cell + vec2(2.4, 8.7))), mix(0.22, 0.38, hash21(cell + vec2(18.2, 5.6))));
  vec2 box = abs(local) - half_size;
  float distance_to_edge = max(box.x, box.y);
  float aa = max(fwidth(distance_to_edge), 0.002);
  float outline = 1.0 - smoothstep(-aa, aa, distance_to_edge);
  float face = 1.0 - smoothstep(-aa, aa, distance_to_edge + 0.055);
  vec3 mortar = mix(soil * 0.68, vec3(0.19, 0.18, 0.15), 0.35);
  vec3 stone = mix(vec3(0.37, 0.37, 0.34), vec3(0.62, 0.59, 0.51), hash21(cell + vec2(4.8, 22.6))) *
               (0.94 + 0.12 * hash21(cell + vec2(13.3, 29.7)));
  return mix(mix(soil, mortar, outline), stone, face);
}

// Below 0 inside the cut (discarded), 0..1 along its edge, 2 where there is no cut at all.
float see_through_edge(vec3 p) {
  float radius = see_through.w;
  if (radius <= 0.0) return 2.0;
  vec3 camera = camera_position.xyz;
  vec3 to_target = see_through.xyz - camera;
  float target_distance = length(to_target);
  if (target_distance <= 0.0001) return 2.0;
  vec3 axis = to_target / target_distance;
  vec3 v = p - camera;
  float depth = dot(v, axis);
  if (depth > target_distance - 0.35 || depth <= 0.0001) return 2.0;
  vec3 offset = (v - axis * depth) * (target_distance / depth) / radius;
  float r = length(offset);
  vec3 right = cross(axis, vec3(0.0, 1.0, 0.0));
  right = dot(right, right) > 1e-6 ? normalize(right) : vec3(1.0, 0.0, 0.0);
  vec3 up = cross(right, axis);
  vec2 q = vec2(dot(offset, right), dot(offset, up));
  float outline_noise = value_noise(2.1 * q + vec2(3.7, 11.2)) * 0.6 + value_noise(5.3 * q + vec2(21.4, 7.9)) * 0.4;
  r += (outline_noise - 0.5) * 2.0 * 0.45 * clamp(r / 0.6, 0.0, 1.0);
  float cut = max(1.0 - (r - 0.3) / 0.7, 0.0);
  return (splatter_noise(p * 2.6 / radius) - cut) / 0.05;
}

void main() {
  vec3 p = fragment_world_position;
  // Screen derivatives first, while every pixel of the quad is still running.
  vec3 face = cross(dFdy(p), dFdx(p));
  vec3 n = viewer_facing_normal(face);
  vec3 base = texture(base_color_texture, fragment_tex_coords).rgb;
  float rim = 1.0;
  if (SEE_THROUGH) {
    float e = see_through_edge(p);
    if (e < 0.0) discard;
    rim = mix(0.55, 1.0, clamp(e, 0.0, 1.0));
  }
  vec3 l = sun_direction.xyz;
  float n_dot_l = max(dot(n, l), 0.0);
  float visibility = n_dot_l > 0.0 ? sun_shadow_surface(p, n, n_dot_l, gl_FragCoord.xy) : 0.0;
  vec3 ambient = mix(ambient_ground.rgb, ambient_sky.rgb, n.y * 0.5 + 0.5);
  vec3 lighting = ambient + sun_radiance.rgb * n_dot_l * visibility;
  if (WINDOW_LIGHTS) lighting += window_light(n, p);
  vec3 surface = fragment_color.rgb * base;
  if (PATH_SURFACE && fragment_ground_pattern > 0.5) surface = path_surface(surface, p.xz, fragment_ground_pattern);
  output_color = vec4(surface * lighting * rim, fragment_color.a);
}
