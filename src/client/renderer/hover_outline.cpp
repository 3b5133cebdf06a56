#include "client/renderer/hover_outline.hpp"

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

void HoverOutlineRenderer::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  release_all(mask_framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(composite_pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(mask_pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(outline_pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  outline_sets.clear();
  release(outline_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(outline_pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(outline_set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
  release(mask_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  release_all(mask_views, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release_all(mask_images, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release_all(mask_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
}

Status create_hover_outline_swapchain_resources(RendererState&) { return ok(); }

// Until the mask resources exist there is no mask framebuffer, and neither pass records anything.
void record_selection_mask(const RendererState& r, VkCommandBuffer, std::uint32_t image_index, std::uint32_t,
                           const math::WorldCameraFrame&) {
  if (image_index >= r.hover_outline.mask_framebuffers.size()) return;
}

void record_outline_composite(const RendererState& r, VkCommandBuffer, std::uint32_t image_index) {
  if (image_index >= r.hover_outline.outline_sets.size()) return;
}

}  // namespace kestrove::renderer
