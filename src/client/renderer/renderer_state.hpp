#pragma once
// The renderer's state behind VulkanRenderer, for the renderer's own .cpp files and its tests.
// Members are declared so that the context is released last; the explicit teardown in
// destroy_renderer_state runs first and in the order the renderer's ownership requires.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "client/math/math.hpp"
#include "client/renderer/clock.hpp"
#include "client/renderer/context.hpp"
#include "client/renderer/frame_rate.hpp"
#include "client/renderer/resources.hpp"
#include "client/renderer/swapchain.hpp"
#include "platform/vulkan/vk.hpp"
#include "platform/window/window.hpp"

namespace kestrove::renderer {

// Joints one skinned pose may have: the palette buffer holds this many matrices.
inline constexpr std::uint32_t kMaxJoints = 128;
inline constexpr VkDeviceSize kJointPaletteBytes = kMaxJoints * sizeof(math::Mat4);  // 8192
// The clear colour of the swapchain pass and of the world pass.
inline constexpr VkClearColorValue kClearColor{{0.035f, 0.055f, 0.07f, 1.0f}};

struct FrameSyncResources {
  VkSemaphore image_available = VK_NULL_HANDLE;
  VkFence in_flight = VK_NULL_HANDLE;  // created signalled
};

struct FrameResources {
  std::vector<VkCommandBuffer> command_buffers;  // one per swapchain image
  std::vector<FrameSyncResources> slots;         // kFrameSlots once made; survive rebuilds
  VkCommandPool command_pool = VK_NULL_HANDLE;   // null between a teardown and the next build
  std::uint32_t current_slot = 0;
};

// Tests only: every frame's swapchain image is copied into a host-visible buffer.
struct FrameCapture {
  HostVisibleBuffer buffer;
  VkDeviceSize size = 0;
  VkExtent2D extent{0, 0};
  bool written = false;
};

struct RendererState {
  std::unique_ptr<VulkanContext> context;
  SwapchainResources swapchain;
  FrameResources frame;
  std::array<HostVisibleBuffer, kFrameSlots> joint_palettes;
  MaterialResources materials;
  FrameRateCounter frame_rate;
  bool swapchain_needs_rebuild = false;
  SteadyClock steady_clock;
  const MonotonicClock* clock = &steady_clock;
  // The instant of the current frame: everything time-based in one frame uses it.
  std::chrono::nanoseconds frame_time{};
  bool readback = false;
  FrameCapture capture;
  // Counters for tests and benchmarks.
  std::uint64_t frames_submitted = 0;
  std::uint64_t swapchain_builds = 0;

  UploadTarget upload_target() const { return {*context, frame.command_pool}; }
};

// ---- Swapchain-sized resources (swapchain.cpp) ------------------------------------------------

// The whole frame setup for a window size. A failure to create the swapchain ("create Vulkan
// swapchain" over the cause) leaves the previous resources in place; a later failure keeps what
// was built for the next destroy_swapchain_resources.
Status create_swapchain_resources(RendererState& r, std::uint32_t width, std::uint32_t height,
                                  VkSwapchainKHR old_swapchain);
// Waits for the device ("wait before recreating the Vulkan swapchain"), then rebuilds.
Status recreate_swapchain(RendererState& r, std::uint32_t width, std::uint32_t height);
// Destroys everything swapchain-sized except the swapchain itself; a second call does nothing.
void destroy_swapchain_resources(RendererState& r);

// ---- Frame (frame.cpp) ------------------------------------------------------------------------

Status create_command_resources(RendererState& r);
Status create_sync_resources(RendererState& r);
// Writes the slot's palette: the given matrices, then identity up to kMaxJoints. Errors:
// "animation pose exceeds the supported joint palette size", "map the skeletal joint palette".
Status write_joint_palette(RendererState& r, std::uint32_t slot, std::span<const math::Mat4> joints);
// One frame for a window of the given inner size; a zero size draws nothing and succeeds.
Status draw_frame(RendererState& r, window::InnerSize size);
// Records the acquired image's command buffer.
Status record_frame_command(RendererState& r, std::uint32_t image_index, std::uint32_t slot);

// ---- Construction and teardown (vulkan_renderer.cpp) ------------------------------------------

// Waits for the device, then releases every object in ownership order; safe on a partial build.
void destroy_renderer_state(RendererState& r);

}  // namespace kestrove::renderer
