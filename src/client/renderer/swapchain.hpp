#pragma once
// Everything whose size or count follows the window: the swapchain and its views, one HDR scene
// target (colour + depth) per swapchain image, the two 256x256 portrait targets (one per frame
// slot), the clear (swapchain) and scene render passes, and the framebuffers. Per-image lists
// always have the count vkGetSwapchainImagesKHR returned, which may exceed the count asked for.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

// Side of the square player portrait targets, in pixels.
inline constexpr std::uint32_t kPortraitSize = 256;
// Frames in flight, each with its own slot of per-frame objects.
inline constexpr std::uint32_t kFrameSlots = 2;

// Off-screen colour + depth targets on the scene render pass; seven lists of equal length.
struct OffscreenSceneTarget {
  std::vector<VkImage> color_images;
  std::vector<VkDeviceMemory> color_memories;
  std::vector<VkImageView> color_views;
  std::vector<VkImage> depth_images;
  std::vector<VkDeviceMemory> depth_memories;
  std::vector<VkImageView> depth_views;
  std::vector<VkFramebuffer> framebuffers;
  VkExtent2D extent{0, 0};
  // Whether slot i's colour image holds a frame's transparent clear with no player drawn into
  // it: it is then in the layout the interface samples it in, and frames without the world may
  // leave it alone. False for a new image and after every frame that drew the player.
  std::array<bool, kFrameSlots> transparent{};

  // Framebuffers, colour views, depth views, colour images, depth images, colour memories, depth
  // memories; every list emptied.
  void destroy(const VulkanContext& c);
};

struct SwapchainResources {
  std::vector<VkImageView> image_views;
  std::vector<VkImage> scene_color_images;
  std::vector<VkDeviceMemory> scene_color_memories;
  std::vector<VkImageView> scene_color_views;
  std::vector<VkImage> scene_depth_images;
  std::vector<VkDeviceMemory> scene_depth_memories;
  std::vector<VkImageView> scene_depth_views;
  std::vector<VkFramebuffer> framebuffers;
  std::vector<VkFramebuffer> scene_framebuffers;
  OffscreenSceneTarget portrait;
  std::vector<VkSemaphore> render_finished;
  // The fence of the slot that last submitted work for each image (not owned), or null.
  std::vector<VkFence> images_in_flight;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkRenderPass swapchain_render_pass = VK_NULL_HANDLE;  // the "clear" pass
  VkRenderPass scene_render_pass = VK_NULL_HANDLE;      // the "sampled world scene" pass
  VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
  VkFormat scene_color_format = VK_FORMAT_UNDEFINED;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  // What the swapchain images may be used for (colour attachment, and transfers where the surface
  // allows them).
  VkImageUsageFlags image_usage = 0;
  // The swapchain images: the kept interface backdrop is copied into them, tests read them back.
  std::vector<VkImage> images;
};

// What swapchain creation returns.
struct CreatedSwapchain {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageUsageFlags usage = 0;
  std::vector<VkImage> images;
};

// Creates a swapchain for the context's surface. `extra_usage` is added to the colour-attachment
// usage where the surface supports it (the renderer asks for TRANSFER_DST, tests also for
// TRANSFER_SRC to read frames back). Errors: "query
// Vulkan surface capabilities", "Vulkan surface images cannot be used as color attachments",
// "query Vulkan surface formats", "query Vulkan present modes", the choices' errors, "create
// the Vulkan swapchain", "get Vulkan swapchain images" (the new swapchain is destroyed first).
Result<CreatedSwapchain> create_swapchain(const VulkanContext& c, std::uint32_t width, std::uint32_t height,
                                          VkSwapchainKHR old_swapchain, VkImageUsageFlags extra_usage = 0);

// The render pass that clears one colour image and leaves it ready to present (the swapchain's
// own pass). Error: "create the Vulkan clear render pass".
Result<VkRenderPass> create_clear_render_pass(const VulkanContext& c, VkFormat format);

// The renderer's passes over one colour image of the swapchain's format: the swapchain pass that
// clears, the one that keeps a copied-in backdrop and the one that draws that backdrop. They differ
// only in load operation and layouts, so they are compatible and the interface pipelines serve
// all three. Outside work they wait for: colour output and transfers (a copy into the image);
// what reads their colour afterwards: transfers (a copy out of it).
Result<VkRenderPass> create_swapchain_render_pass(const VulkanContext& c, VkFormat format, VkAttachmentLoadOp load,
                                                  VkImageLayout initial_layout, VkImageLayout final_layout,
                                                  std::string_view phrase);

// A 2D device-local image of one level and layer. Errors: "create Vulkan offscreen image",
// "find Vulkan offscreen image memory" over "no compatible Vulkan memory type found", "allocate
// Vulkan offscreen image memory", "bind Vulkan offscreen image memory".
struct OffscreenImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};
Result<OffscreenImage> create_offscreen_image_with_extent(const VulkanContext& c, VkFormat format,
                                                          VkImageUsageFlags usage, std::uint32_t width,
                                                          std::uint32_t height);

}  // namespace kestrove::renderer
