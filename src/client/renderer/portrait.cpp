/*
 * Works out a camera on the face of the player's model and draws the model with it into a small
 * offscreen image. record_portrait gets the player's mesh, transform and bounds, has
 * portrait_view_projection turn them into a matrix, and records one draw. With no player to show,
 * the pass still runs, so the image is cleared instead of keeping its previous content.
 */
#include "client/renderer/portrait.hpp"

#include <cmath>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace portrait {

std::optional<math::Mat4> portrait_view_projection(const math::Mat4& transform, const geometry::MeshBounds& bounds) {
  const float h = bounds.max[1] - bounds.min[1];
  if (!std::isfinite(h) || h <= math::kEpsilon) return std::nullopt;
  // Eye and target are placed in model space and transformed afterwards, so the camera turns with
  // the player. For bounds from y = 0 to y = 2 the target is at 1.62, the eye at 1.68 and d is
  // about 1.64.
  const math::Vec3 target{(bounds.min[0] + bounds.max[0]) * 0.5f, bounds.max[1] - kFaceDepthBelowTop * h,
                          (bounds.min[2] + bounds.max[2]) * 0.5f};
  const float d = (kFramedShare * h * 0.5f) / kHalfFovTangent;
  const math::Vec3 eye{target[0], target[1] + kEyeLift * h, target[2] + d};
  const std::optional<math::Vec3> world_eye = math::transform_point(transform, eye);
  const std::optional<math::Vec3> world_target = math::transform_point(transform, target);
  if (!world_eye || !world_target) return std::nullopt;
  const std::optional<math::Mat4> view = math::look_at(*world_eye, *world_target);
  if (!view) return std::nullopt;
  const math::Vec3 to{(*world_target)[0] - (*world_eye)[0], (*world_target)[1] - (*world_eye)[1],
                      (*world_target)[2] - (*world_eye)[2]};
  // Measured again in world space, since the transform may scale the model and d would then be
  // wrong.
  const float distance = std::sqrt(math::dot(to, to));
  const float near_plane = kNearShare * distance;
  const float far_plane = kFarShare * distance;
  math::Mat4 projection{};
  // Column-major, looking down -Z, with depth 0 at the near plane and 1 at the far plane. The y
  // scale is negative because Vulkan's clip space points down.
  projection[0] = kProjectionScale;
  projection[5] = -kProjectionScale;
  projection[10] = far_plane / (near_plane - far_plane);
  projection[11] = -1.0f;
  projection[14] = near_plane * far_plane / (near_plane - far_plane);
  return math::multiply_mat4(projection, *view);
}

}  // namespace portrait

void record_portrait(const RendererState& r, VkCommandBuffer cmd, std::uint32_t slot,
                     const std::optional<math::WorldCameraFrame>& camera) {
  const SwapchainResources& s = r.swapchain;
  if (slot >= s.portrait.framebuffers.size() || slot >= r.world_pipelines.lighting_sets.size()) return;
  const VulkanContext& c = *r.context;
  begin_scene_pass(r, cmd, s.portrait.framebuffers[slot], s.portrait.extent, VkClearColorValue{{0, 0, 0, 0}});
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.normal);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 0, 1,
                             &r.world_pipelines.lighting_sets[slot], 0, nullptr);
  // The camera is only tested for presence; its own matrices play no part here.
  if (camera && r.world.zone) {
    if (const std::optional<HoverModel> player = local_player_hover_model(r, r.world.zone->tile_size)) {
      if (const auto view_projection = portrait::portrait_view_projection(player->transform, player->bounds)) {
        record_mesh_draw(r, cmd, *player->mesh, *view_projection, player->transform, 0);
      }
    }
  }
  c.vk.CmdEndRenderPass(cmd);
}

}  // namespace kestrove::renderer
