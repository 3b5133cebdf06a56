/*
 * Turns capability lists into single choices, for the most part by taking the first candidate that
 * meets the need, so the order of a list is its order of preference. choose_physical_device
 * fetches its own data through DeviceQueries and relies on choose_queue_families for each device
 * it considers. The format choices probe their candidates through a callback and share first_with.
 * Extent and image count are worked out from the surface's limits instead. When nothing fits, the
 * caller gets an error or an empty optional, not a substitute.
 */
#include "client/renderer/choices.hpp"

#include <algorithm>
#include <cstring>

namespace kestrove::renderer {

// The two searches do not look for a shared family. If family 0 can only transfer, family 1 only
// draw and family 2 both draw and present, the result is graphics 1 and present 2.
std::optional<QueueFamilies> choose_queue_families(std::span<const VkQueueFamilyProperties> families,
                                                   std::span<const VkBool32> can_present) {
  std::optional<std::uint32_t> graphics;
  std::optional<std::uint32_t> present;
  for (std::uint32_t i = 0; i < families.size(); ++i) {
    if (!graphics && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) graphics = i;
    // The bound makes a family without an entry in can_present count as unable to present, and
    // keeps the read inside the span.
    if (!present && i < can_present.size() && can_present[i] == VK_TRUE) present = i;
  }
  if (!graphics || !present) return std::nullopt;
  return QueueFamilies{*graphics, *present};
}

std::vector<std::uint32_t> queue_families_to_create(const QueueFamilies& families) {
  // Vulkan wants each family named once when a device is created, so a shared family must not be
  // listed twice.
  if (families.present == families.graphics) return {families.graphics};
  return {families.graphics, families.present};
}

// A device that lacks something is passed over, but a query that fails ends the whole search with
// its error, even if a later device would have done.
Result<DeviceChoice> choose_physical_device(DeviceQueries& queries) {
  std::vector<VkPhysicalDevice> devices;
  KS_CHECK(vk::check(queries.physical_devices(devices), "enumerate Vulkan physical devices"));
  std::vector<VkExtensionProperties> extensions;
  std::vector<VkQueueFamilyProperties> families;
  std::vector<VkBool32> can_present;
  std::vector<VkSurfaceFormatKHR> formats;
  std::vector<VkPresentModeKHR> modes;
  for (VkPhysicalDevice device : devices) {
    KS_CHECK(vk::check(queries.device_extensions(device, extensions), "enumerate Vulkan device extensions"));
    const bool has_swapchain = std::any_of(extensions.begin(), extensions.end(), [](const VkExtensionProperties& e) {
      // The name must match exactly, terminating zero included.
      return std::strncmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_MAX_EXTENSION_NAME_SIZE) == 0;
    });
    if (!has_swapchain) continue;

    queries.queue_families(device, families);
    // Also clears the answers left from the previous device, since the vector is reused.
    can_present.assign(families.size(), VK_FALSE);
    // Every family is asked, even once both choices are settled.
    for (std::uint32_t i = 0; i < families.size(); ++i) {
      KS_CHECK(vk::check(queries.surface_support(device, i, can_present[i]), "query Vulkan surface presentation support"));
    }
    const std::optional<QueueFamilies> chosen = choose_queue_families(families, can_present);
    if (!chosen) continue;

    // These two queries come after the family check because Vulkan allows them only for a device
    // that supports the surface.
    KS_CHECK(vk::check(queries.surface_formats(device, formats), "query Vulkan surface formats"));
    KS_CHECK(vk::check(queries.present_modes(device, modes), "query Vulkan surface presentation modes"));
    if (formats.empty() || modes.empty()) continue;
    return DeviceChoice{device, *chosen};
  }
  return fail("no suitable Vulkan physical device was found");
}

Result<VkSurfaceFormatKHR> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return fail("Vulkan surface has no supported formats");
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  }
  // Only the format is replaced; the colour space of the first entry is kept. A list without the
  // preferred pair that starts with R8G8B8A8_UNORM gives that entry unchanged.
  VkSurfaceFormatKHR first = formats.front();
  if (first.format == VK_FORMAT_UNDEFINED) first.format = VK_FORMAT_B8G8R8A8_SRGB;
  return first;
}

Result<VkPresentModeKHR> choose_present_mode(std::span<const VkPresentModeKHR> modes) {
  // The outer loop runs over the wishes, so MAILBOX wins even when the driver lists FIFO first. A
  // list holding only IMMEDIATE is an error.
  for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}) {
    if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
  }
  return fail("Vulkan surface has no supported presentation modes");
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height) {
  // Vulkan uses this width to say that the swapchain decides the surface's size; with any other
  // value the requested size is ignored.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  // std::clamp is undefined when its upper bound is below its lower one, so the upper bound is
  // raised to at least the minimum. With limits 1 and 4096, a request of 5000 gives 4096.
  return {std::clamp(width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
          std::clamp(height, caps.minImageExtent.height,
                     std::max(caps.minImageExtent.height, caps.maxImageExtent.height))};
}

std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t count = caps.minImageCount + 1;
  // A maximum of 0 means that there is no limit. Minimum 2 gives 3 with maximum 0, and 2 with
  // maximum 2.
  if (caps.maxImageCount != 0 && caps.maxImageCount < count) count = caps.maxImageCount;
  return count;
}

Result<VkCompositeAlphaFlagBitsKHR> choose_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
  // The surface may support several modes at once; the lowest position in this list decides, not
  // the bit's value.
  for (VkCompositeAlphaFlagBitsKHR bit :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
        VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}) {
    if ((supported & bit) != 0) return bit;
  }
  return fail("choose Vulkan surface composite alpha");
}

namespace {

// A candidate must have every needed bit; having some of them is not enough. The callback is asked
// only until the first match.
std::optional<VkFormat> first_with(const FormatFeatures& features, std::span<const VkFormat> candidates,
                                   VkFormatFeatureFlags needed) {
  for (VkFormat f : candidates) {
    if ((features(f) & needed) == needed) return f;
  }
  return std::nullopt;
}

}  // namespace

Result<VkFormat> choose_depth_format(const FormatFeatures& features) {
  constexpr VkFormat kCandidates[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM};
  if (auto f = first_with(features, kCandidates,
                          VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
    return *f;
  }
  return fail("no supported sampled Vulkan depth attachment format was found");
}

Result<VkFormat> choose_scene_color_format(const FormatFeatures& features, VkFormat swapchain_format) {
  // The swapchain's format comes last and has to pass the same feature test as the others, so it
  // is no guaranteed fallback.
  const VkFormat candidates[] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
                                 swapchain_format};
  if (auto f = first_with(features, candidates,
                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                              VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT |
                              VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
    return *f;
  }
  return fail("no supported sampled color attachment format was found");
}

Result<VkFormat> choose_mask_format(const FormatFeatures& features, VkFormat scene_color_format) {
  const VkFormat candidates[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, scene_color_format};
  if (auto f = first_with(features, candidates,
                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) {
    return *f;
  }
  return fail("no supported sampled selection-mask color format was found");
}

std::optional<std::uint32_t> choose_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                                std::uint32_t type_bits, VkMemoryPropertyFlags required) {
  // The cap keeps the index inside the memoryTypes array and the shift below 32 bits.
  const std::uint32_t count = std::min<std::uint32_t>(properties.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Bit i stands for memory type i. With type_bits 0b110, type 0 is skipped whatever its flags,
    // and type 2 is returned if type 1 lacks a required flag.
    if ((type_bits & (1u << i)) == 0) continue;
    if ((properties.memoryTypes[i].propertyFlags & required) == required) return i;
  }
  return std::nullopt;
}

}  // namespace kestrove::renderer
