#pragma once
// The Vulkan C API without prototypes, and our own function tables loaded at run time through
// the loader's vkGetInstanceProcAddr (which the window layer gets from SDL). This is the only
// header that includes the Vulkan headers; only renderer .cpp files and the renderer's internal
// headers include it, never a header that the rest of the client includes.
//
// Every device-level call that makes a GPU object (vkCreate*, vkAllocate*) goes through a
// counting wrapper, so tests and benchmarks can see how many objects a piece of work created.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace kestrove::vk {

// A function pointer that counts its calls into a counter owned by its table.
template <class Pfn>
struct Counted;
template <class R, class... A>
struct Counted<R(VKAPI_PTR*)(A...)> {
  R(VKAPI_PTR* fn)(A...) = nullptr;
  std::uint64_t* counter = nullptr;
  R operator()(A... args) const {
    ++*counter;
    return fn(args...);
  }
  explicit operator bool() const { return fn != nullptr; }
};

// Entry points that need no instance.
#define KESTROVE_VK_GLOBAL_FUNCTIONS(X) \
  X(CreateInstance)                     \
  X(EnumerateInstanceExtensionProperties)

#define KESTROVE_VK_INSTANCE_FUNCTIONS(X)     \
  X(DestroyInstance)                          \
  X(EnumeratePhysicalDevices)                 \
  X(EnumerateDeviceExtensionProperties)       \
  X(GetPhysicalDeviceQueueFamilyProperties)   \
  X(GetPhysicalDeviceFormatProperties)        \
  X(GetPhysicalDeviceMemoryProperties)        \
  X(GetPhysicalDeviceProperties)              \
  X(CreateDevice)                             \
  X(GetDeviceProcAddr)

// VK_EXT_debug_utils: present only when the instance was made with that extension.
#define KESTROVE_VK_DEBUG_FUNCTIONS(X) \
  X(CreateDebugUtilsMessengerEXT)      \
  X(DestroyDebugUtilsMessengerEXT)

#define KESTROVE_VK_SURFACE_FUNCTIONS(X)        \
  X(DestroySurfaceKHR)                          \
  X(GetPhysicalDeviceSurfaceSupportKHR)         \
  X(GetPhysicalDeviceSurfaceCapabilitiesKHR)    \
  X(GetPhysicalDeviceSurfaceFormatsKHR)         \
  X(GetPhysicalDeviceSurfacePresentModesKHR)

// Device calls that create a GPU object (counted).
#define KESTROVE_VK_DEVICE_CREATE_FUNCTIONS(X) \
  X(CreateBuffer)                              \
  X(CreateImage)                               \
  X(CreateImageView)                           \
  X(CreateSampler)                             \
  X(CreateRenderPass)                          \
  X(CreateFramebuffer)                         \
  X(CreateCommandPool)                         \
  X(AllocateCommandBuffers)                    \
  X(CreateSemaphore)                           \
  X(CreateFence)                               \
  X(CreateShaderModule)                        \
  X(CreatePipelineLayout)                      \
  X(CreateGraphicsPipelines)                   \
  X(CreateDescriptorSetLayout)                 \
  X(CreateDescriptorPool)                      \
  X(AllocateDescriptorSets)                    \
  X(CreateQueryPool)

#define KESTROVE_VK_DEVICE_FUNCTIONS(X) \
  X(DestroyDevice)                      \
  X(GetDeviceQueue)                     \
  X(DeviceWaitIdle)                     \
  X(QueueWaitIdle)                      \
  X(QueueSubmit)                        \
  X(DestroyBuffer)                      \
  X(DestroyImage)                       \
  X(DestroyImageView)                   \
  X(DestroySampler)                     \
  X(DestroyRenderPass)                  \
  X(DestroyFramebuffer)                 \
  X(DestroyCommandPool)                 \
  X(FreeCommandBuffers)                 \
  X(DestroySemaphore)                   \
  X(DestroyFence)                       \
  X(DestroyShaderModule)                \
  X(DestroyPipelineLayout)              \
  X(DestroyPipeline)                    \
  X(DestroyDescriptorSetLayout)         \
  X(DestroyDescriptorPool)              \
  X(FreeDescriptorSets)                 \
  X(UpdateDescriptorSets)               \
  X(GetBufferMemoryRequirements)        \
  X(GetImageMemoryRequirements)         \
  X(BindBufferMemory)                   \
  X(BindImageMemory)                    \
  X(MapMemory)                          \
  X(UnmapMemory)                        \
  X(WaitForFences)                      \
  X(ResetFences)                        \
  X(GetFenceStatus)                     \
  X(ResetCommandBuffer)                 \
  X(BeginCommandBuffer)                 \
  X(EndCommandBuffer)                   \
  X(CmdPipelineBarrier)                 \
  X(CmdCopyBuffer)                      \
  X(CmdCopyBufferToImage)               \
  X(CmdCopyImage)                       \
  X(CmdCopyImageToBuffer)               \
  X(CmdUpdateBuffer)                    \
  X(CmdBeginRenderPass)                 \
  X(CmdEndRenderPass)                   \
  X(CmdSetViewport)                     \
  X(CmdSetScissor)                      \
  X(CmdBindPipeline)                    \
  X(CmdBindDescriptorSets)              \
  X(CmdBindVertexBuffers)               \
  X(CmdBindIndexBuffer)                 \
  X(CmdPushConstants)                   \
  X(CmdDraw)                            \
  X(CmdDrawIndexed)                     \
  X(DestroyQueryPool)                   \
  X(CmdResetQueryPool)                  \
  X(CmdWriteTimestamp)                  \
  X(GetQueryPoolResults)

#define KESTROVE_VK_SWAPCHAIN_CREATE_FUNCTIONS(X) X(CreateSwapchainKHR)
#define KESTROVE_VK_SWAPCHAIN_FUNCTIONS(X) \
  X(DestroySwapchainKHR)                   \
  X(GetSwapchainImagesKHR)                 \
  X(AcquireNextImageKHR)                   \
  X(QueuePresentKHR)

// Device memory in use, kept by the allocate and free entries of the device table: tests check
// that replacing a world returns the memory to its earlier level. The handle-to-size map grows
// only when memory is allocated, which never happens in a steady frame.
struct MemoryLedger {
  std::uint64_t live_allocations = 0;
  VkDeviceSize live_bytes = 0;
  std::unordered_map<VkDeviceMemory, VkDeviceSize> sizes;
};

// vkAllocateMemory: counted as a created object and entered in the ledger.
struct TrackedAllocateMemory {
  PFN_vkAllocateMemory fn = nullptr;
  std::uint64_t* counter = nullptr;
  MemoryLedger* ledger = nullptr;
  VkResult operator()(VkDevice device, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* callbacks,
                      VkDeviceMemory* memory) const {
    ++*counter;
    const VkResult r = fn(device, info, callbacks, memory);
    if (r == VK_SUCCESS) {
      ledger->sizes[*memory] = info->allocationSize;
      ++ledger->live_allocations;
      ledger->live_bytes += info->allocationSize;
    }
    return r;
  }
  explicit operator bool() const { return fn != nullptr; }
};

// vkFreeMemory: removes the allocation from the ledger (a null handle frees nothing).
struct TrackedFreeMemory {
  PFN_vkFreeMemory fn = nullptr;
  MemoryLedger* ledger = nullptr;
  void operator()(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* callbacks) const {
    if (memory != VK_NULL_HANDLE) {
      if (auto it = ledger->sizes.find(memory); it != ledger->sizes.end()) {
        --ledger->live_allocations;
        ledger->live_bytes -= it->second;
        ledger->sizes.erase(it);
      }
    }
    fn(device, memory, callbacks);
  }
  explicit operator bool() const { return fn != nullptr; }
};

#define KESTROVE_VK_DECLARE(name) PFN_vk##name name = nullptr;
#define KESTROVE_VK_DECLARE_COUNTED(name) Counted<PFN_vk##name> name;

struct GlobalFunctions {
  PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
  KESTROVE_VK_GLOBAL_FUNCTIONS(KESTROVE_VK_DECLARE)
};

struct InstanceFunctions {
  KESTROVE_VK_INSTANCE_FUNCTIONS(KESTROVE_VK_DECLARE)
  KESTROVE_VK_DEBUG_FUNCTIONS(KESTROVE_VK_DECLARE)
};

struct SurfaceFunctions {
  KESTROVE_VK_SURFACE_FUNCTIONS(KESTROVE_VK_DECLARE)
};

// Device-level table. It holds the object counter and the memory ledger its wrapped entries point
// at, so it must not move once loaded (it lives inside the heap-held Vulkan context).
struct DeviceFunctions {
  DeviceFunctions() = default;
  DeviceFunctions(const DeviceFunctions&) = delete;
  DeviceFunctions& operator=(const DeviceFunctions&) = delete;

  std::uint64_t objects_created = 0;
  MemoryLedger memory;
  KESTROVE_VK_DEVICE_CREATE_FUNCTIONS(KESTROVE_VK_DECLARE_COUNTED)
  TrackedAllocateMemory AllocateMemory;
  TrackedFreeMemory FreeMemory;
  KESTROVE_VK_DEVICE_FUNCTIONS(KESTROVE_VK_DECLARE)
  // VK_KHR_swapchain, loaded for the device.
  KESTROVE_VK_SWAPCHAIN_CREATE_FUNCTIONS(KESTROVE_VK_DECLARE_COUNTED)
  KESTROVE_VK_SWAPCHAIN_FUNCTIONS(KESTROVE_VK_DECLARE)
};

#undef KESTROVE_VK_DECLARE
#undef KESTROVE_VK_DECLARE_COUNTED

// Loading. Each fails with "Vulkan entry point {} is missing" naming the first absent one.
Result<GlobalFunctions> load_global(PFN_vkGetInstanceProcAddr get_instance_proc_addr);
Result<InstanceFunctions> load_instance(const GlobalFunctions& global, VkInstance instance, bool debug_utils);
Result<SurfaceFunctions> load_surface(const GlobalFunctions& global, VkInstance instance);
Status load_device(const InstanceFunctions& instance, VkDevice device, DeviceFunctions& out);

// "VK_ERROR_OUT_OF_DATE_KHR" and the like; unknown codes print as "VkResult(n)".
std::string result_name(VkResult result);

// The error of a failed call: the result code under the step's phrase. The phrase is a view so
// that a successful call on the frame path builds no string.
inline Error error(VkResult result, std::string_view phrase) {
  return Error(result_name(result)).context(std::string(phrase));
}
inline Status check(VkResult result, std::string_view phrase) {
  if (result == VK_SUCCESS) return ok();
  return fail(error(result, phrase));
}

}  // namespace kestrove::vk
