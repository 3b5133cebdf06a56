/*
 * Turns small descriptions into Vulkan render passes, image views and framebuffers. A caller fills
 * a RenderPassDesc, with dependencies built by the two external helpers, and create_render_pass
 * expands it into one subpass. The pass and the views of its images then go to create_framebuffer,
 * where the views must follow the pass's attachment order. The caller owns each returned handle
 * and destroys it; a failed Vulkan call is reported under the caller's phrase.
 */
#include "client/renderer/render_pass.hpp"

namespace kestrove::renderer {

namespace {

// An initial layout of UNDEFINED lets the driver discard the old pixels, so it suits a clear; a
// pass that loads must name the layout the image is really in.
VkAttachmentDescription attachment(const AttachmentDesc& d) {
  VkAttachmentDescription a{};
  a.format = d.format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = d.load;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = d.initial_layout;
  a.finalLayout = d.final_layout;
  return a;
}

VkSubpassDependency dependency(std::uint32_t src, std::uint32_t dst, VkPipelineStageFlags src_stages,
                               VkAccessFlags src_access, VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
  VkSubpassDependency d{};
  d.srcSubpass = src;
  d.dstSubpass = dst;
  d.srcStageMask = src_stages;
  d.srcAccessMask = src_access;
  d.dstStageMask = dst_stages;
  d.dstAccessMask = dst_access;
  return d;
}

}  // namespace

// Subpass 0 is the only one, so the source scope here is work submitted before the pass begins.
VkSubpassDependency external_to_subpass(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                        VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
  return dependency(VK_SUBPASS_EXTERNAL, 0, src_stages, src_access, dst_stages, dst_access);
}

VkSubpassDependency subpass_to_external(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                        VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
  return dependency(0, VK_SUBPASS_EXTERNAL, src_stages, src_access, dst_stages, dst_access);
}

Result<VkRenderPass> create_render_pass(const VulkanContext& c, const RenderPassDesc& d, std::string_view phrase) {
  VkAttachmentDescription attachments[2]{};
  // Doubles as the next free attachment index: with both present colour gets 0 and depth 1, while
  // a depth-only pass has depth at 0.
  std::uint32_t count = 0;
  // Both references are declared outside the branches because the subpass keeps pointers to them
  // until CreateRenderPass reads them.
  VkAttachmentReference color{};
  VkAttachmentReference depth{};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  if (d.color) {
    color = {count, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    attachments[count++] = attachment(*d.color);
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &color;
  }
  if (d.depth) {
    depth = {count, d.depth_subpass_layout};
    attachments[count++] = attachment(*d.depth);
    sub.pDepthStencilAttachment = &depth;
  }
  VkRenderPassCreateInfo rci{};
  rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rci.attachmentCount = count;
  rci.pAttachments = attachments;
  rci.subpassCount = 1;
  rci.pSubpasses = &sub;
  // With no dependencies given, Vulkan adds implicit ones, which do not make later shader reads
  // wait for this pass's writes.
  rci.dependencyCount = static_cast<std::uint32_t>(d.dependencies.size());
  rci.pDependencies = d.dependencies.data();
  VkRenderPass pass = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateRenderPass(c.device, &rci, nullptr, &pass), phrase));
  return pass;
}

Result<VkImageView> create_image_view(const VulkanContext& c, VkImage image, VkFormat format,
                                      VkImageAspectFlags aspect, std::string_view phrase, VkImageViewType type,
                                      std::uint32_t first_layer, std::uint32_t layers) {
  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = image;
  vci.viewType = type;
  vci.format = format;
  // Mip level 0 only. For a two-layer image, first_layer 1 with layers 1 selects just the second
  // layer.
  vci.subresourceRange = {aspect, 0, 1, first_layer, layers};
  VkImageView view = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateImageView(c.device, &vci, nullptr, &view), phrase));
  return view;
}

Result<VkFramebuffer> create_framebuffer(const VulkanContext& c, VkRenderPass pass, std::span<const VkImageView> views,
                                         VkExtent2D extent, std::string_view phrase) {
  VkFramebufferCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = pass;
  // Must equal the attachment count of the pass.
  fci.attachmentCount = static_cast<std::uint32_t>(views.size());
  fci.pAttachments = views.data();
  fci.width = extent.width;
  fci.height = extent.height;
  fci.layers = 1;
  VkFramebuffer fb = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateFramebuffer(c.device, &fci, nullptr, &fb), phrase));
  return fb;
}

}  // namespace kestrove::renderer
