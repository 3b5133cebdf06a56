#version 450
// Depth of placed models drawn instanced into the sun shadow cascades: the world vertex
// program's position path (skinning by the joint palette, then the transform), with each
// instance's model-view-projection read from the instance stream instead of the push constants.
// The product is the one the world vertex program computes, so depths match its draws exactly.

layout(location = 0) in vec3 position;
layout(location = 3) in uvec4 joint_indices;
layout(location = 4) in vec4 joint_weights;
// Binding 1, advanced per instance: four columns at locations 7 to 10.
layout(location = 7) in mat4 instance_model_view_projection;

layout(std430, set = 0, binding = 0) readonly buffer JointPalette {
  mat4 joint_matrices[];
};

invariant gl_Position;

void main() {
  vec4 skinned_position = vec4(position, 1.0);
  float total = joint_weights.x + joint_weights.y + joint_weights.z + joint_weights.w;
  if (total > 0.0001) {
    mat4 skin = joint_matrices[joint_indices.x] * joint_weights.x +
                joint_matrices[joint_indices.y] * joint_weights.y +
                joint_matrices[joint_indices.z] * joint_weights.z +
                joint_matrices[joint_indices.w] * joint_weights.w;
    skinned_position = skin * vec4(position, 1.0);
  }
  gl_Position = instance_model_view_projection * skinned_position;
}
