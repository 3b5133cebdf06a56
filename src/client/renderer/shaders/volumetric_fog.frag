#version 450
#extension GL_GOOGLE_include_directive : require
// Fog and sky: the HDR scene composited with ray-marched height fog (drifting value noise, sun
// light through the shadow cascades, ambient light), and the sky where nothing was drawn (day
// gradient with sun glow, disc and clouds; night gradient with stars; horizon haze). Output is
// the lit HDR colour that bloom and tonemap read.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D scene_color;
layout(set = 0, binding = 1) uniform sampler2D scene_depth;
#define SCENE_BINDING 2
#include "scene.glsl"
layout(set = 0, binding = 3) uniform sampler2DArrayShadow sun_shadow_map;

const float kTurn = 6.2831855;

// Which pixels this pipeline shades. The pass draws the sky and the fogged scene as two
// pipelines, each over only its own pixels (a depth test against the scene depth at
// kBackgroundDepth picks them), so neither pays for the other's arithmetic on drivers that run
// both sides of a branch. With both on, one pipeline decides per pixel.
layout(constant_id = 0) const bool kShadesSky = true;
layout(constant_id = 1) const bool kShadesFog = true;
// A scene depth at or beyond this is the cleared background: the sky.
layout(constant_id = 2) const float kBackgroundDepth = 0.999999;
// Which skies the sky may need: the pass picks the day-only program at full daylight and the
// night-only one at none, where the other sky's weight is zero.
layout(constant_id = 3) const bool kDaySky = true;
layout(constant_id = 4) const bool kNightSky = true;

float hash13(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

float value_noise(vec3 p) {
  vec3 cell = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  float x00 = mix(hash13(cell), hash13(cell + vec3(1.0, 0.0, 0.0)), u.x);
  float x10 = mix(hash13(cell + vec3(0.0, 1.0, 0.0)), hash13(cell + vec3(1.0, 1.0, 0.0)), u.x);
  float x01 = mix(hash13(cell + vec3(0.0, 0.0, 1.0)), hash13(cell + vec3(1.0, 0.0, 1.0)), u.x);
  float x11 = mix(hash13(cell + vec3(0.0, 1.0, 1.0)), hash13(cell + vec3(1.0, 1.0, 1.0)), u.x);
  return mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z);
}

float henyey_greenstein(float cos_theta, float g) {
  return (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * cos_theta, 0.0001), 1.5);
}

float fog_density(vec3 q) {
  if (q.y < 0.0) return 0.0;
  float h = exp(-max(q.y - fog_height.x, 0.0) * fog_height.y);
  vec3 wind = vec3(fog_march.y, 0.0, fog_march.z) * camera_position.w;
  vec3 p = (q - wind) * fog_height.z;
  float noise = value_noise(p) * 0.65 + value_noise(2.07 * p + vec3(17.3, 5.1, 9.7)) * 0.35;
  float modulation = mix(1.0, 2.0 * noise, fog_height.w);
  return fog_color_density.w * h * modulation;
}

bool inside_unit_cube(vec3 c) { return all(greaterThanEqual(c, vec3(0.0))) && all(lessThanEqual(c, vec3(1.0))); }

vec3 cascade_coordinates(vec4 clip) {
  vec3 ndc = clip.xyz / clip.w;
  return vec3(ndc.xy * 0.5 + 0.5, ndc.z);
}

// One unfiltered comparison tap: cascade 0 where the point lies in it, else cascade 1, else lit.
// The point comes as its clip position in both cascades (along the view ray these change by a
// fixed step, so the march adds instead of multiplying matrices). The cascade is chosen before
// the one tap, so the tap is taken once on drivers that run both sides of a branch.
float sun_shadow_volume(vec4 near_clip, vec4 far_clip) {
  vec3 near = cascade_coordinates(near_clip);
  vec3 far = cascade_coordinates(far_clip);
  bool in_near = inside_unit_cube(near);
  vec3 c = in_near ? near : far;
  float visibility =
      textureGrad(sun_shadow_map, vec4(c.xy, in_near ? 0.0 : 1.0, c.z - 0.0002), vec2(0.0), vec2(0.0));
  return in_near || inside_unit_cube(far) ? visibility : 1.0;
}

vec3 fog_ambient_scattering() {
  return fog_color_density.rgb * mix(ambient_ground.rgb, ambient_sky.rgb, 0.7) * fog_scattering.y;
}

vec3 fog_sun_scattering(float phase) { return fog_color_density.rgb * sun_radiance.rgb * fog_scattering.z * phase; }

float sky_elevation(vec3 v) { return asin(clamp(v.y, -1.0, 1.0)); }

// 0 at the horizon, 1 from 22 degrees up.
float sky_height(float e) { return clamp(e / 0.38397244, 0.0, 1.0); }

vec3 sky_gradient(vec3 zenith, vec3 middle, vec3 horizon, float h, float top) {
  return mix(horizon, mix(middle, zenith, smoothstep(0.8 * top, 1.0, h)), smoothstep(0.0, top, h));
}

vec3 sky_cylinder(vec3 v, float e) {
  vec2 around = normalize(v.xz + vec2(1e-5, 0.0));
  float a = camera_position.w * 0.004;
  around = vec2(around.x * cos(a) - around.y * sin(a), around.x * sin(a) + around.y * cos(a));
  vec3 p = vec3(around.x, e, around.y) * 5.0;
  p.y *= 2.2;
  return p;
}

// The clouded sky colour and the cloud's alpha.
vec4 day_clouds(vec3 v, vec3 sky, float e, float h) {
  float coverage = sky_params.y;
  if (coverage <= 0.0) return vec4(sky, 0.0);
  vec3 p = sky_cylinder(v, e);
  float density = value_noise(p) * 0.6 + value_noise(2.3 * p + vec3(13.1, 7.7, 3.3)) * 0.28 +
                  value_noise(5.9 * p + vec3(4.2, 19.4, 8.8)) * 0.12;
  float threshold = mix(0.78, 0.42, coverage);
  float cloud = smoothstep(threshold, threshold + 0.05, density) * smoothstep(0.22, 0.45, h);
  if (cloud <= 0.0) return vec4(sky, 0.0);
  float i = sky_day[0].w;
  vec3 shade = mix(sky_day[1].rgb, vec3(i), 0.55);
  vec3 lit = vec3(1.0, 0.97, 0.98) * i * 1.1;
  float below = value_noise(p - vec3(0.0, 0.25, 0.0));
  float core = smoothstep(threshold, threshold + 0.2, density) * 0.6 + clamp((density - below) * 3.0 + 0.4, 0.0, 1.0) * 0.4;
  vec3 cloud_color = mix(shade, lit, core);
  return vec4(mix(sky, cloud_color, cloud), cloud);
}

vec3 day_sky(vec3 v, float e, float h) {
  vec3 colour = sky_gradient(sky_day[0].rgb, sky_day[1].rgb, sky_day[2].rgb, h, 0.3);
  float a = dot(v, sun_direction.xyz);
  float g = max(a, 0.0);
  colour += sun_radiance.rgb * sky_params.w * (pow(g, 8.0) * 0.25 + pow(g, 64.0));
  float c = sun_direction.w;
  float disc = 0.0;
  if (c < 0.999999) {
    float w = (1.0 - c) * 0.35;
    disc = smoothstep(c - w, c + w, a);
  }
  vec4 clouded = day_clouds(v, colour, e, h);
  return clouded.rgb + sun_radiance.rgb * 24.0 * disc * (1.0 - clouded.a);
}

vec3 night_stars(vec3 v, float e, float h) {
  float brightness = sky_params.z;
  float fade = smoothstep(0.12, 0.4, h);
  if (brightness <= 0.0 || fade <= 0.0) return vec3(0.0);
  vec2 cells = vec2((atan(v.x, v.z) / kTurn + 0.5) * 360.0, e * 360.0 / kTurn);
  vec2 cell = floor(cells);
  cell.x = mod(cell.x, 360.0);
  vec2 inside = fract(cells);
  if (hash13(vec3(cell, 3.7)) > 0.035) return vec3(0.0);
  float variety = hash13(vec3(cell, 11.3));
  vec2 centre = 0.25 + vec2(hash13(vec3(cell, 5.1)), hash13(vec3(cell, 8.9))) * 0.5;
  vec2 offset = (inside - centre) * vec2(cos(e), 1.0);
  float size = mix(0.07, 0.13, variety);
  float star = 1.0 - smoothstep(0.4 * size, size, length(offset));
  float twinkle = 0.7 + 0.3 * sin(camera_position.w * (0.8 + 2.4 * variety) + 40.0 * variety);
  return vec3(1.0, 0.94, 1.0) * star * twinkle * fade * brightness * 3.0 * mix(0.4, 1.0, variety);
}

vec3 night_sky(vec3 v, float e, float h) {
  return sky_gradient(sky_night[0].rgb, sky_night[1].rgb, sky_night[2].rgb, h, 0.45) + night_stars(v, e, h);
}

vec3 sky_color(vec3 v, float phase) {
  float e = sky_elevation(v);
  float h = sky_height(e);
  // Only the day sky at full daylight, only the night sky at none, else their blend; each is
  // evaluated at most once.
  float daylight = clamp(sky_params.x, 0.0, 1.0);
  vec3 day = kDaySky && daylight > 0.0 ? day_sky(v, e, h) : vec3(0.0);
  vec3 night = kNightSky && daylight < 1.0 ? night_sky(v, e, h) : vec3(0.0);
  vec3 sky = daylight >= 1.0 ? day : (daylight <= 0.0 ? night : mix(night, day, daylight));
  vec3 horizon = mix(sky_night[2].rgb, sky_day[2].rgb, daylight);
  vec3 haze = mix(fog_ambient_scattering() + fog_sun_scattering(phase), horizon, 0.5);
  return mix(sky, haze, 1.0 - smoothstep(-0.06, 0.02, v.y));
}

void main() {
  vec2 uv = clamp(fragment_uv, 0.0, 1.0);
  vec2 ndc = uv * 2.0 - 1.0;
  float depth = texture(scene_depth, uv).r;
  bool background = depth >= kBackgroundDepth;
  vec4 p = inverse_view_projection * vec4(ndc, background ? 1.0 : depth, 1.0);
  vec3 end_point = p.xyz / p.w;
  vec3 camera = camera_position.xyz;
  vec3 ray = end_point - camera;
  float distance_to_end = length(ray);
  if (distance_to_end <= 0.0001) {
    output_color = vec4(texture(scene_color, uv).rgb, 1.0);
    return;
  }
  vec3 v = ray / distance_to_end;
  float phase = henyey_greenstein(dot(v, sun_direction.xyz), fog_scattering.w);
  if (kShadesSky && background) {
    output_color = vec4(sky_color(v, phase), 1.0);
    return;
  }
  vec3 scene = texture(scene_color, uv).rgb;
  if (!kShadesFog) {
    output_color = vec4(scene, 1.0);
    return;
  }
  float march = min(distance_to_end, fog_scattering.x);
  int steps = clamp(int(fog_march.x), 1, 32);
  float step_length = march / float(steps);
  float jitter = interleaved_gradient_noise(gl_FragCoord.xy);
  vec3 ambient = fog_ambient_scattering();
  vec3 sun = fog_sun_scattering(phase);
  // The march points' clip positions in both cascades: the eye's, plus the ray direction's per
  // unit of distance.
  vec4 near_origin = shadow_view_projection[0] * vec4(camera, 1.0);
  vec4 near_step = shadow_view_projection[0] * vec4(v, 0.0);
  vec4 far_origin = shadow_view_projection[1] * vec4(camera, 1.0);
  vec4 far_step = shadow_view_projection[1] * vec4(v, 0.0);
  float transmittance = 1.0;
  vec3 scattered = vec3(0.0);
  for (int i = 0; i < 32; ++i) {
    if (i >= steps) break;
    float t = (float(i) + jitter) * step_length;
    vec3 q = camera + v * t;
    float rho = fog_density(q);
    if (rho <= 0.0) continue;
    float st = exp(-rho * step_length);
    float visibility = sun_shadow_volume(near_origin + near_step * t, far_origin + far_step * t);
    scattered += (ambient + sun * visibility) * transmittance * (1.0 - st);
    transmittance *= st;
    if (transmittance < 0.005) break;
  }
  output_color = vec4(scene * transmittance + scattered, 1.0);
}
