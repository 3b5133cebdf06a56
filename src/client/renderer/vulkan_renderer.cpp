#include "client/renderer/vulkan_renderer.hpp"

#include <cstring>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

// Builds everything the frame loop needs, in order; a failure leaves what was made for
// destroy_renderer_state.
Status build(RendererState& r, window::Window& window) {
  const VulkanContext& c = *r.context;
  // The pool for the uploads made during construction (no swapchain yet, so no command
  // buffers); the first swapchain build replaces it.
  KS_CHECK(create_command_resources(r));
  {
    // World lighting and animation resources.
    constexpr std::string_view kStage = "create world lighting and animation resources";
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      GpuBuffer b = KS_TRY_CTX(std::string(kStage),
                               with_context(create_gpu_buffer(c, kJointPaletteBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                                              kHostMemory),
                                            "create the skeletal joint palette buffer"));
      r.joint_palettes[slot].buffer = b.buffer;
      r.joint_palettes[slot].memory = b.memory;
      KS_CHECK_CTX(std::string(kStage),
                   with_context(write_joint_palette(r, slot, {}), "initialize a skeletal joint palette"));
    }
    r.materials.readback.enabled = r.readback;
    KS_CHECK_CTX(std::string(kStage), r.materials.create(r.upload_target()));
  }
  const window::InnerSize size = window.inner_size();
  KS_CHECK_CTX("create the Vulkan swapchain and frame resources",
               create_swapchain_resources(r, size.width, size.height, VK_NULL_HANDLE));
  return ok();
}

}  // namespace

void destroy_renderer_state(RendererState& r) {
  if (!r.context) return;
  const VulkanContext& c = *r.context;
  if (c.device == VK_NULL_HANDLE) return;
  // The result is ignored: teardown goes on whatever the device reports.
  (void)c.vk.DeviceWaitIdle(c.device);
  destroy_swapchain_resources(r);
  for (FrameSyncResources& slot : r.frame.slots) {
    if (slot.in_flight != VK_NULL_HANDLE) c.vk.DestroyFence(c.device, slot.in_flight, nullptr);
    if (slot.image_available != VK_NULL_HANDLE) c.vk.DestroySemaphore(c.device, slot.image_available, nullptr);
  }
  r.frame.slots.clear();
  r.frame.current_slot = 0;
  r.materials.destroy(c);
  for (HostVisibleBuffer& b : r.joint_palettes) b.destroy(c);
  if (r.swapchain.swapchain != VK_NULL_HANDLE) c.vk.DestroySwapchainKHR(c.device, r.swapchain.swapchain, nullptr);
  r.swapchain.swapchain = VK_NULL_HANDLE;
}

VulkanRenderer::VulkanRenderer(std::unique_ptr<RendererState> state) : state_(std::move(state)) {}

Result<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(window::Window& window, RendererOptions options) {
  auto state = std::make_unique<RendererState>();
  if (options.clock != nullptr) state->clock = options.clock;
  state->readback = options.readback;
  ContextOptions context_options;
  context_options.validation = std::move(options.validation);
  state->context = KS_TRY(VulkanContext::create(window, std::move(context_options)));
  state->frame_time = state->clock->now();
  state->frame_rate.measured_at = state->frame_time;
  // From here on the renderer owns what is built, and its teardown releases a partial build.
  std::unique_ptr<VulkanRenderer> renderer(new VulkanRenderer(std::move(state)));
  KS_CHECK(build(*renderer->state_, window));
  return renderer;
}

VulkanRenderer::~VulkanRenderer() {
  if (state_) destroy_renderer_state(*state_);
}

Status VulkanRenderer::draw(const window::Window& window) { return draw_frame(window.inner_size()); }

Status VulkanRenderer::draw_frame(window::InnerSize size) { return renderer::draw_frame(*state_, size); }

void VulkanRenderer::set_swapchain_needs_rebuild(bool value) { state_->swapchain_needs_rebuild = value; }

bool VulkanRenderer::swapchain_needs_rebuild() const { return state_->swapchain_needs_rebuild; }

const FrameRateCounter& VulkanRenderer::frame_rate() const { return state_->frame_rate; }

Result<CapturedFrame> VulkanRenderer::captured_frame() {
  RendererState& r = *state_;
  if (!r.readback || !r.capture.written) return fail("no frame has been captured");
  const VulkanContext& c = *r.context;
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait for the captured frame"));
  CapturedFrame out;
  out.width = r.capture.extent.width;
  out.height = r.capture.extent.height;
  out.bgra = r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_SRGB ||
             r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_UNORM;
  out.pixels.resize(r.capture.size);
  void* mapped = nullptr;
  KS_CHECK(vk::check(c.vk.MapMemory(c.device, r.capture.buffer.memory, 0, r.capture.size, 0, &mapped),
                     "map the frame capture buffer"));
  std::memcpy(out.pixels.data(), mapped, out.pixels.size());
  c.vk.UnmapMemory(c.device, r.capture.buffer.memory);
  return out;
}

}  // namespace kestrove::renderer
