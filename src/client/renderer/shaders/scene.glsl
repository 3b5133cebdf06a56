// The per-frame Scene block (std140, 1136 bytes), shared by the world, fog and tonemap programs.
// Its C++ mirror and the byte table are in scene_uniform.hpp; the two must change together.
// SCENE_BINDING is defined by the including program.

layout(std140, set = 0, binding = SCENE_BINDING) uniform Scene {
  mat4 view_projection;
  mat4 inverse_view_projection;
  mat4 shadow_view_projection[2];
  vec4 camera_position;     // xyz eye, w seconds since start-up
  vec4 sun_direction;       // xyz towards the sun or moon, w cos(sun disc radius)
  vec4 sun_radiance;
  vec4 ambient_sky;
  vec4 ambient_ground;
  vec4 sky_day[3];
  vec4 sky_night[3];
  vec4 sky_params;          // daylight, cloud coverage, star brightness, sun glow
  vec4 fog_color_density;
  vec4 fog_height;
  vec4 fog_scattering;
  vec4 fog_march;
  vec4 shadow_params;       // normal offset near, far, near edge blend width
  vec4 post_tone;           // exposure factor, contrast, saturation, vignette
  vec4 post_white_balance;
  vec4 post_bloom;          // bloom intensity, bloom threshold
  vec4 see_through;         // cut target xyz, cut radius (0: no cut)
  vec4 interior_bounds;     // min X, min Z, max X, max Z of the player's house
  vec4 interior_params;     // window light count, reach
  vec4 window_positions[16];
  vec4 window_inward[16];
};

// Interleaved gradient noise of a window position, in 0..1.
float interleaved_gradient_noise(vec2 p) {
  return fract(52.982918 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}
