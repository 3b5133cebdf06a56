#version 450
// World vertex program, shared by the world pipelines, the hover selection mask and the sun
// shadow depth pass. Input: the 84-byte mesh vertex (locations do not follow the byte order).

layout(location = 0) in vec3 position;
layout(location = 1) in vec4 vertex_color;
layout(location = 2) in vec3 vertex_normal;
layout(location = 3) in uvec4 joint_indices;
layout(location = 4) in vec4 joint_weights;
layout(location = 5) in vec2 vertex_tex_coords;
layout(location = 6) in float vertex_ground_pattern;

layout(std430, set = 0, binding = 0) readonly buffer JointPalette {
  mat4 joint_matrices[];
};

layout(push_constant) uniform ObjectTransform {
  mat4 model_view_projection;
  mat4 model;
};

layout(location = 0) out vec4 fragment_color;
layout(location = 1) out vec3 fragment_normal;
layout(location = 2) out vec3 fragment_world_position;
layout(location = 3) out vec2 fragment_tex_coords;
layout(location = 4) out float fragment_ground_pattern;

// Every pipeline that uses this program computes identical depths for the same draw.
invariant gl_Position;

void main() {
  vec4 skinned_position = vec4(position, 1.0);
  vec3 skinned_normal = vertex_normal;
  float total = joint_weights.x + joint_weights.y + joint_weights.z + joint_weights.w;
  if (total > 0.0001) {
    // Weights are used as given, not renormalised.
    mat4 skin = joint_matrices[joint_indices.x] * joint_weights.x +
                joint_matrices[joint_indices.y] * joint_weights.y +
                joint_matrices[joint_indices.z] * joint_weights.z +
                joint_matrices[joint_indices.w] * joint_weights.w;
    skinned_position = skin * vec4(position, 1.0);
    skinned_normal = transpose(inverse(mat3(skin))) * vertex_normal;
  }
  gl_Position = model_view_projection * skinned_position;
  // Not normalised here: the fragment stage does that after interpolation.
  fragment_normal = transpose(inverse(mat3(model))) * skinned_normal;
  vec4 world = model * skinned_position;
  fragment_world_position = world.xyz / world.w;
  fragment_color = vertex_color;
  fragment_tex_coords = vertex_tex_coords;
  fragment_ground_pattern = vertex_ground_pattern;
}
