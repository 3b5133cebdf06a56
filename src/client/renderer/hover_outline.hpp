#pragma once
// The outline of the hovered world target: a selection mask of the target's visible pixels,
// drawn after the world against the scene depth, and a composite in the swapchain pass that
// paints the pixels just outside the mask.

#include <vector>

#include "client/math/orbit_camera.hpp"
#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

struct RendererState;

struct HoverOutlineRenderer {
  std::vector<VkImage> mask_images;
  std::vector<VkDeviceMemory> mask_memories;
  std::vector<VkImageView> mask_views;
  std::vector<VkFramebuffer> mask_framebuffers;
  std::vector<VkDescriptorSet> outline_sets;
  VkRenderPass mask_render_pass = VK_NULL_HANDLE;
  VkPipeline mask_pipeline = VK_NULL_HANDLE;
  VkDescriptorSetLayout outline_set_layout = VK_NULL_HANDLE;
  VkDescriptorPool outline_pool = VK_NULL_HANDLE;
  VkSampler outline_sampler = VK_NULL_HANDLE;
  VkPipelineLayout outline_pipeline_layout = VK_NULL_HANDLE;
  VkPipeline composite_pipeline = VK_NULL_HANDLE;

  // Mask framebuffers, the composite and mask pipelines, the pool (sets emptied), the sampler,
  // the pipeline layout, the set layout, the mask pass, then the mask views, images and memories.
  void destroy(const VulkanContext& c);
};

// With every swapchain, before the post-processing resources.
Status create_hover_outline_swapchain_resources(RendererState& r);
// The mask pass of the image: the mask cleared, then the hovered target drawn into it.
void record_selection_mask(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                           const math::WorldCameraFrame& camera);
// Inside the swapchain pass, after the tonemap: the outline around the mask.
void record_outline_composite(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index);

}  // namespace kestrove::renderer
