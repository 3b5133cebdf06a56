#pragma once
// The renderer's connection to the driver: the loader (through the window layer), one instance,
// the window's surface, the chosen physical device, one logical device and the graphics and
// present queues. Vulkan 1.0, no optional device features, one device extension
// (VK_KHR_swapchain). Created once per window, dropped last, after the device is idle.

#include <cstdint>
#include <memory>

#include "client/renderer/choices.hpp"
#include "client/renderer/validation.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"
#include "platform/window/window.hpp"

namespace kestrove::renderer {

inline constexpr const char* kApplicationName = "Kestrove";
inline constexpr const char* kEngineName = "Kestrove Engine";
// 0.1.0 for both the application and the engine.
inline constexpr std::uint32_t kApplicationVersion = VK_MAKE_VERSION(0, 1, 0);

struct ContextOptions {
  // Test builds only: receives the validation layer's warnings and errors.
  ValidationSink validation;
};

class VulkanContext {
 public:
  // Errors: "load the Vulkan loader", "get the native window handle", "create the Vulkan
  // instance", "create the Vulkan window surface", "find a Vulkan device that can present to
  // the window" (over the search's phrase), "create the Vulkan logical device". Whatever was made
  // before a failure is destroyed.
  static Result<std::unique_ptr<VulkanContext>> create(window::Window& window, ContextOptions options = {});

  VulkanContext(const VulkanContext&) = delete;
  VulkanContext& operator=(const VulkanContext&) = delete;
  // Destroys the device, then the surface, then the instance. Does not wait for the device.
  ~VulkanContext();

  std::shared_ptr<window::VulkanLibrary> library;
  vk::GlobalFunctions global;
  VkInstance instance = VK_NULL_HANDLE;
  vk::InstanceFunctions vki;
  vk::SurfaceFunctions surface_fn;
  VkDevice device = VK_NULL_HANDLE;
  // Device functions, with the swapchain extension's.
  vk::DeviceFunctions vk;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkQueue graphics_queue = VK_NULL_HANDLE;
  VkQueue present_queue = VK_NULL_HANDLE;
  std::uint32_t graphics_family = 0;
  std::uint32_t present_family = 0;
  // Read once after the device choice; the memory type scans use it.
  VkPhysicalDeviceMemoryProperties memory_properties{};
  // Device-local memory the host can also write is filled through a mapping, without a staging
  // buffer and a transfer. Off, every upload goes through staging as on a device whose memory
  // the host cannot reach (the benchmarks compare the two on one device).
  bool map_device_local_memory = true;

  VkFormatFeatureFlags optimal_features(VkFormat format) const;
  FormatFeatures format_features() const {
    return [this](VkFormat f) { return optimal_features(f); };
  }

 private:
  VulkanContext() = default;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  ValidationSink validation_;
};

}  // namespace kestrove::renderer
