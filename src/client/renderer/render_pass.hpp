#pragma once
// Render passes, image views and framebuffers: every pass of the frame is one subpass with at
// most one colour and one depth attachment, stored at the end, stencil ignored. Each pass leaves
// its attachments in the layout their next reader samples them in, so the frame records no image
// barrier of its own; the dependencies given here order those reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

struct AttachmentDesc {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_CLEAR;
  VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout final_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
};

struct RenderPassDesc {
  std::optional<AttachmentDesc> color;  // attachment 0 when present
  std::optional<AttachmentDesc> depth;  // the attachment after it
  // The depth attachment's layout during the subpass: read-only where a pass only tests against
  // a depth image another pass wrote.
  VkImageLayout depth_subpass_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  std::span<const VkSubpassDependency> dependencies;
};

// A dependency between outside the pass and its one subpass (or back).
VkSubpassDependency external_to_subpass(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                        VkPipelineStageFlags dst_stages, VkAccessFlags dst_access);
VkSubpassDependency subpass_to_external(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                        VkPipelineStageFlags dst_stages, VkAccessFlags dst_access);

Result<VkRenderPass> create_render_pass(const VulkanContext& c, const RenderPassDesc& desc, std::string_view phrase);

// A view of one mip level of `image`: 2D over one layer, or a 2D array over `layers`.
Result<VkImageView> create_image_view(const VulkanContext& c, VkImage image, VkFormat format,
                                      VkImageAspectFlags aspect, std::string_view phrase,
                                      VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D, std::uint32_t first_layer = 0,
                                      std::uint32_t layers = 1);

// One layer over `views` in attachment order.
Result<VkFramebuffer> create_framebuffer(const VulkanContext& c, VkRenderPass pass, std::span<const VkImageView> views,
                                         VkExtent2D extent, std::string_view phrase);

}  // namespace kestrove::renderer
