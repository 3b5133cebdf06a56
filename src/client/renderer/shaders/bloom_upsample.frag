#version 450
// A 3x3 tent filter of the smaller bloom level, added onto the larger one by the blend state.

layout(location = 0) in vec2 fragment_uv;
layout(location = 0) out vec4 output_color;

layout(set = 0, binding = 0) uniform sampler2D source_color;

layout(push_constant) uniform BloomUpsample {
  vec4 parameters;  // source texel size, radius in texels
};

vec3 tap(vec2 o) { return texture(source_color, fragment_uv + o * parameters.xy * parameters.z).rgb; }

void main() {
  vec3 colour = (4.0 * tap(vec2(0.0, 0.0)) +
                 2.0 * (tap(vec2(-1.0, 0.0)) + tap(vec2(1.0, 0.0)) + tap(vec2(0.0, -1.0)) + tap(vec2(0.0, 1.0))) +
                 tap(vec2(-1.0, -1.0)) + tap(vec2(1.0, -1.0)) + tap(vec2(-1.0, 1.0)) + tap(vec2(1.0, 1.0))) /
                16.0;
  output_color = vec4(colour, 1.0);
}
