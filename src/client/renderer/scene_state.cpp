// The per-frame Scene block: the zone's lighting at the world time, the frame's camera, the
// shadow cascades, the see-through cut and the window lights of the house the player stands in.

#include "client/renderer/renderer_state.hpp"
#include "content/day_night/day_night.hpp"

namespace kestrove::renderer {

namespace {

// The window lights of the house the local player stands in, for a frame with a camera.
InteriorLighting interior_lighting(const RendererState& r, const std::optional<math::WorldCameraFrame>& camera) {
  const WorldRenderer& w = r.world;
  if (!w.zone || !w.player_tile || w.zone->buildings.empty() || !camera) return {};
  const std::optional<std::size_t> house = w.zone->building_at(*w.player_tile);
  if (!house || *house >= w.buildings.size()) return {};
  const GpuBuilding& b = w.buildings[*house];
  return InteriorLighting::create(b.window_lights, b.footprint, camera->target);
}

}  // namespace

void SceneUniformResources::destroy(const VulkanContext& c) {
  for (HostVisibleBuffer& b : buffers) b.destroy(c);
}

Status update_scene_uniform(RendererState& r, std::uint32_t slot, const std::optional<math::WorldCameraFrame>& camera) {
  const environment::ZoneEnvironment environment = r.world.zone ? r.world.zone->environment : environment::ZoneEnvironment{};
  const std::chrono::nanoseconds now = r.clock->now();
  SceneUniformResources& s = r.scene_uniform;
  const double t = s.clock.world_time_seconds(now);
  const environment::ZoneEnvironment lit = day_night::environment_at_time(environment, t);
  // The shadow passes of this frame draw with these; without a zone or a camera they stay
  // identity with no normal offset, and no shadow pass runs.
  const math::Vec3 sun = scene_uniform::sun_direction(lit);
  s.last_cascades = r.world.zone && camera
                        ? world_render::sun_shadow_cascades(*r.world.zone, sun, camera->target, r.world.camera.distance)
                        : SunShadowCascades{};
  s.light_direction = math::normalize_vector(sun).value_or(math::Vec3{0.0f, 1.0f, 0.0f});
  s.shadow_floor = r.world.zone ? world_render::shadow_receiver_floor(*r.world.zone) : 0.0f;
  const float daylight = day_night::daylight_at_time(environment, t);
  const SceneUniform block =
      SceneUniform::create(lit, camera, s.last_cascades, r.fog_march_steps, r.see_through_occluders, daylight,
                           s.clock.seconds_since_created(now), interior_lighting(r, camera));
  s.last_block = block;
  return s.buffers[slot].write(*r.context, std::as_bytes(std::span(&block, 1)), "map the scene uniform buffer");
}

}  // namespace kestrove::renderer
