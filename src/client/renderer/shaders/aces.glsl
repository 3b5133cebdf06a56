// The fitted ACES filmic curve, shared by the tonemap and the interface's portrait.
vec3 aces_fitted(vec3 colour) {
  const mat3 m1 = mat3(vec3(0.59719, 0.076, 0.0284), vec3(0.35458, 0.90834, 0.13383), vec3(0.04823, 0.01566, 0.83777));
  const mat3 m2 =
      mat3(vec3(1.60475, -0.10208, -0.00327), vec3(-0.53108, 1.10813, -0.07276), vec3(-0.07367, -0.00605, 1.07602));
  vec3 c = m1 * (colour / 0.6);
  c = (c * (c + 0.0245786) - 0.000090537) / (c * (0.983729 * c + 0.432951) + 0.238081);
  return clamp(m2 * c, 0.0, 1.0);
}
