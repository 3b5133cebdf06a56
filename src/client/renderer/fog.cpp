#include "client/renderer/fog.hpp"

#include <array>
#include <limits>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

void FogRenderer::destroy_swapchain_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  release(pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  sets.clear();
}

void FogRenderer::destroy_render_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  destroy_swapchain_resources(c);
  release(color_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(depth_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
}

Status create_fog_render_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  FogRenderer& f = r.fog;
  f.color_sampler = KS_TRY(create_sampler(c, {}, "create the fog color sampler"));
  SamplerDesc nearest;
  nearest.filter = VK_FILTER_NEAREST;
  f.depth_sampler = KS_TRY(create_sampler(c, nearest, "create the fog depth sampler"));
  const VkDescriptorSetLayoutBinding bindings[] = {
      fragment_sampler_binding(0), fragment_sampler_binding(1),
      descriptor_binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT),
      fragment_sampler_binding(3)};
  f.set_layout = KS_TRY(create_set_layout(c, bindings, "create the volumetric fog descriptor set layout"));
  f.pipeline_layout = KS_TRY(
      create_pipeline_layout(c, std::span(&f.set_layout, 1), {}, "create the volumetric fog pipeline layout"));
  return ok();
}

Status create_fog_swapchain_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  FogRenderer& f = r.fog;
  const SwapchainResources& s = r.swapchain;
  const std::uint64_t n = s.scene_color_views.size();
  if (n == 0) return fail("fog requires at least one scene image");
  if (s.scene_depth_views.size() != n) return fail("fog scene color and depth image counts do not match");
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("too many volumetric fog descriptor sets");
  }
  if (2 * n * 3 > std::numeric_limits<std::uint32_t>::max()) return fail("too many fog sampled-image descriptors");
  const auto sets = static_cast<std::uint32_t>(2 * n);
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3 * sets},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets}};
  f.pool = KS_TRY(create_descriptor_pool(c, sets, sizes, "create the volumetric fog descriptor pool"));
  f.sets = KS_TRY(allocate_descriptor_sets(c, f.pool, f.set_layout, sets, "allocate volumetric fog descriptor sets"));
  for (std::size_t k = 0; k < n; ++k) {
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      const VkDescriptorSet set = f.sets[2 * k + slot];
      const VkDescriptorImageInfo color = image_info(f.color_sampler, s.scene_color_views[k]);
      const VkDescriptorImageInfo depth =
          image_info(f.depth_sampler, s.scene_depth_views[k], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
      const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[slot].buffer, 0, kSceneUniformBytes};
      const VkDescriptorImageInfo shadow =
          image_info(r.shadow.sampler, r.shadow.array_views[slot], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
      update_descriptor_sets(c, std::array{image_write(set, 0, color), image_write(set, 1, depth),
                                           buffer_write(set, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, scene),
                                           image_write(set, 3, shadow)});
    }
  }
  f.pipeline = KS_TRY(post::create_fullscreen_pipeline(c, shaders::bytes(shaders::volumetric_fog_frag()),
                                                       "volumetric fog", f.pipeline_layout,
                                                       r.post.overwrite_render_pass, Blend::Off));
  return ok();
}

void record_fog(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot) {
  const VulkanContext& c = *r.context;
  const FogRenderer& f = r.fog;
  if (f.pipeline == VK_NULL_HANDLE || 2 * image_index + slot >= f.sets.size()) return;
  const PostImage& lit = r.post.targets[image_index].lit;
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = r.post.overwrite_render_pass;
  rbi.framebuffer = lit.framebuffer;
  rbi.renderArea = {{0, 0}, r.swapchain.extent};
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  set_viewport_and_scissor(c, cmd, r.swapchain.extent);
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipeline);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipeline_layout, 0, 1,
                             &f.sets[2 * image_index + slot], 0, nullptr);
  c.vk.CmdDraw(cmd, 3, 1, 0, 0);
  c.vk.CmdEndRenderPass(cmd);
}

}  // namespace kestrove::renderer
