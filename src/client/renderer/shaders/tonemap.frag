#version 450
#extension GL_GOOGLE_include_directive : require
// Lit colour plus bloom, exposure, white balance, contrast around mid-grey, a fitted ACES curve,
// saturation, vignette, sRGB encoding and a dither of at most half an 8-bit step. On an sRGB
// swapchain (encode_srgb 0) the result is decoded again, so the hardware's encoding on write
// restores the dithered value.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D lit_color;
layout(set = 0, binding = 1) uniform sampler2D bloom_color;
#define SCENE_BINDING 2
#include "scene.glsl"

layout(push_constant) uniform OutputTarget {
  uint encode_srgb;
};

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

#include "aces.glsl"

vec3 srgb_encode(vec3 c) {
  return mix(1.055 * pow(c, vec3(0.41666666)) - 0.055, 12.92 * c, lessThan(c, vec3(0.0031308)));
}

vec3 srgb_decode(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThan(c, vec3(0.04045)));
}

void main() {
  vec2 uv = clamp(fragment_uv, 0.0, 1.0);
  vec3 colour = texture(lit_color, uv).rgb + texture(bloom_color, uv).rgb * post_bloom.x;
  colour = max(colour, 0.0) * post_tone.x * post_white_balance.rgb;
  colour = pow(colour / 0.18, vec3(post_tone.y)) * 0.18;
  colour = aces_fitted(colour);
  colour = max(mix(vec3(luma(colour)), colour, post_tone.z), 0.0);
  float d = length(uv - 0.5) * 1.4142135;
  colour *= 1.0 - post_tone.w * smoothstep(0.35, 1.1, d);
  colour = srgb_encode(clamp(colour, 0.0, 1.0));
  colour = clamp(colour + (interleaved_gradient_noise(gl_FragCoord.xy) - 0.5) / 255.0, 0.0, 1.0);
  if (encode_srgb == 0u) colour = srgb_decode(colour);
  output_color = vec4(colour, 1.0);
}
