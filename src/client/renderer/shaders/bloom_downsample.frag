#version 450
// One bloom level from the level above (or from the lit image): a 13-tap filter. The first pass
// averages its five tap groups with Karis weights (each group weighted down by its brightness, so
// single hot pixels do not flicker) and keeps only what lies above the soft threshold.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D source_color;

layout(push_constant) uniform BloomDownsample {
  vec4 parameters;  // source texel size, first pass (1) or not (0), threshold
};

vec3 tap(vec2 o) { return clamp(texture(source_color, fragment_uv + o * parameters.xy).rgb, 0.0, 64000.0); }

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
  vec3 a = tap(vec2(-2.0, 2.0)), b = tap(vec2(0.0, 2.0)), c = tap(vec2(2.0, 2.0));
  vec3 d = tap(vec2(-2.0, 0.0)), e = tap(vec2(0.0, 0.0)), f = tap(vec2(2.0, 0.0));
  vec3 g = tap(vec2(-2.0, -2.0)), h = tap(vec2(0.0, -2.0)), i = tap(vec2(2.0, -2.0));
  vec3 j = tap(vec2(-1.0, 1.0)), k = tap(vec2(1.0, 1.0)), l = tap(vec2(-1.0, -1.0)), m = tap(vec2(1.0, -1.0));
  vec3 colour;
  if (parameters.z > 0.5) {
    vec3 groups[5] = vec3[5]((j + k + l + m) * 0.25, (a + b + d + e) * 0.25, (b + c + e + f) * 0.25,
                             (d + e + g + h) * 0.25, (e + f + h + i) * 0.25);
    float weights[5] = float[5](0.5, 0.125, 0.125, 0.125, 0.125);
    vec3 sum = vec3(0.0);
    float weight_sum = 0.0;
    for (int n = 0; n < 5; ++n) {
      float w = weights[n] / (1.0 + luma(groups[n]));
      sum += groups[n] * w;
      weight_sum += w;
    }
    colour = sum / max(weight_sum, 0.00001);
    float threshold = parameters.w;
    float brightness = max(colour.r, max(colour.g, colour.b));
    float knee = threshold * 0.5;
    float soft = clamp(brightness - threshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 0.00001);
    float contribution = max(soft, brightness - threshold) / max(brightness, 0.00001);
    colour *= contribution;
  } else {
    colour = e * 0.125 + (a + c + g + i) * 0.03125 + (b + d + f + h) * 0.0625 + (j + k + l + m) * 0.125;
  }
  output_color = vec4(max(colour, 0.0), 1.0);
}
