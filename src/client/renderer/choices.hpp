#pragma once
// The renderer's decisions about the driver's offer, as pure functions over capability tables:
// which physical device and queue families, which surface format, present mode, extent, image
// count and composite alpha, which depth, scene colour and selection-mask formats, and which
// memory type. The Vulkan context and the swapchain feed them what the driver reports; tests
// feed them tables a real driver may never show (two queue families, missing formats).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

// ---- Physical device and queue families ------------------------------------------------------

struct QueueFamilies {
  std::uint32_t graphics = 0;
  std::uint32_t present = 0;
  friend bool operator==(const QueueFamilies&, const QueueFamilies&) = default;
};

// Graphics = the lowest family with VK_QUEUE_GRAPHICS_BIT, present = the lowest family that can
// present, chosen independently; none unless both exist. `can_present` has one entry per family.
std::optional<QueueFamilies> choose_queue_families(std::span<const VkQueueFamilyProperties> families,
                                                   std::span<const VkBool32> can_present);

// The families the logical device asks one queue of: graphics, then present when it differs.
std::vector<std::uint32_t> queue_families_to_create(const QueueFamilies& families);

// What the device search asks the driver, one call per question, so the order of questions and
// their failures are the search's own. Each list query returns the complete list (a real driver
// answering VK_INCOMPLETE is asked again from the count).
class DeviceQueries {
 public:
  virtual ~DeviceQueries() = default;
  virtual VkResult physical_devices(std::vector<VkPhysicalDevice>& out) = 0;
  virtual VkResult device_extensions(VkPhysicalDevice device, std::vector<VkExtensionProperties>& out) = 0;
  virtual void queue_families(VkPhysicalDevice device, std::vector<VkQueueFamilyProperties>& out) = 0;
  virtual VkResult surface_support(VkPhysicalDevice device, std::uint32_t family, VkBool32& out) = 0;
  virtual VkResult surface_formats(VkPhysicalDevice device, std::vector<VkSurfaceFormatKHR>& out) = 0;
  virtual VkResult present_modes(VkPhysicalDevice device, std::vector<VkPresentModeKHR>& out) = 0;
};

struct DeviceChoice {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  QueueFamilies families;
};

// The first device, in the driver's order, that has VK_KHR_swapchain, a graphics and a present
// family and a non-empty list of surface formats and present modes. No ranking by type or size.
// Errors (the caller adds "find a Vulkan device that can present to the window"):
// "enumerate Vulkan physical devices", "enumerate Vulkan device extensions", "query Vulkan
// surface presentation support", "query Vulkan surface formats", "query Vulkan surface
// presentation modes" (each over the result code), "no suitable Vulkan physical device was found".
Result<DeviceChoice> choose_physical_device(DeviceQueries& queries);

// ---- Swapchain -----------------------------------------------------------------------------

// B8G8R8A8_SRGB with SRGB_NONLINEAR if listed, else the first entry with UNDEFINED read as
// B8G8R8A8_SRGB. Error: "Vulkan surface has no supported formats".
Result<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);
// MAILBOX, else FIFO. Error: "Vulkan surface has no supported presentation modes".
Result<VkPresentModeKHR> choose_present_mode(std::span<const VkPresentModeKHR> modes);
// The current extent, unless its width is 0xFFFFFFFF: then the request clamped per axis.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height);
// Minimum + 1, lowered to a non-zero maximum.
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
// OPAQUE, PRE_MULTIPLIED, POST_MULTIPLIED, INHERIT. Error: "choose Vulkan surface composite alpha".
Result<VkCompositeAlphaFlagBitsKHR> choose_composite_alpha(VkCompositeAlphaFlagsKHR supported);

// ---- Formats -------------------------------------------------------------------------------

// Optimal-tiling features of a format on the chosen device.
using FormatFeatures = std::function<VkFormatFeatureFlags(VkFormat)>;

// D32_SFLOAT, D24_UNORM_S8_UINT, D16_UNORM: depth attachment and sampled (fog and the hover
// outline sample the scene depth). Error: "no supported sampled Vulkan depth attachment format was found".
Result<VkFormat> choose_depth_format(const FormatFeatures& features);
// R16G16B16A16_SFLOAT, R8G8B8A8_UNORM, B8G8R8A8_UNORM, then the swapchain's format: sampled,
// colour attachment, blendable and linearly filterable.
// Error: "no supported sampled color attachment format was found".
Result<VkFormat> choose_scene_color_format(const FormatFeatures& features, VkFormat swapchain_format);
// R8_UNORM, R8G8B8A8_UNORM, then the scene colour format: sampled and colour attachment.
// Error: "no supported sampled selection-mask color format was found".
Result<VkFormat> choose_mask_format(const FormatFeatures& features, VkFormat scene_color_format);

// ---- Memory --------------------------------------------------------------------------------

// The lowest memory type allowed by `type_bits` whose flags contain every `required` bit.
std::optional<std::uint32_t> choose_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                                std::uint32_t type_bits, VkMemoryPropertyFlags required);

}  // namespace kestrove::renderer
