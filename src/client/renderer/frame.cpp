// The frame loop: two frames in flight, one command buffer and one render-finished semaphore per
// swapchain image, a fence and an image-available semaphore per frame slot, and the swapchain
// rebuilt on resize, out-of-date and suboptimal results.

#include <array>
#include <cstring>
#include <limits>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Status create_command_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  if (r.frame.command_pool == VK_NULL_HANDLE) {
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = c.graphics_family;
    KS_CHECK(vk::check(c.vk.CreateCommandPool(c.device, &pci, nullptr, &r.frame.command_pool),
                       "create the Vulkan command pool"));
  }
  std::vector<VkCommandBuffer> buffers(r.swapchain.framebuffers.size());
  if (!buffers.empty()) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = r.frame.command_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = static_cast<std::uint32_t>(buffers.size());
    KS_CHECK(vk::check(c.vk.AllocateCommandBuffers(c.device, &ai, buffers.data()), "allocate Vulkan command buffers"));
  }
  r.frame.command_buffers = std::move(buffers);
  return ok();
}

Status create_sync_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  VkSemaphoreCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  if (r.frame.slots.empty()) {
    r.frame.slots.reserve(kFrameSlots);
    for (std::uint32_t i = 0; i < kFrameSlots; ++i) {
      FrameSyncResources& slot = r.frame.slots.emplace_back();
      KS_CHECK(vk::check(c.vk.CreateSemaphore(c.device, &sci, nullptr, &slot.image_available),
                         "create a Vulkan image-available semaphore"));
      VkFenceCreateInfo fci{};
      fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
      fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      KS_CHECK(vk::check(c.vk.CreateFence(c.device, &fci, nullptr, &slot.in_flight), "create a Vulkan frame fence"));
    }
  }
  const std::size_t images = r.swapchain.framebuffers.size();
  r.swapchain.images_in_flight.assign(images, VK_NULL_HANDLE);
  r.swapchain.render_finished.reserve(images);
  for (std::size_t i = 0; i < images; ++i) {
    VkSemaphore s = VK_NULL_HANDLE;
    KS_CHECK(vk::check(c.vk.CreateSemaphore(c.device, &sci, nullptr, &s), "create a Vulkan render-finished semaphore"));
    r.swapchain.render_finished.push_back(s);
  }
  return ok();
}

Status write_joint_palette(RendererState& r, std::uint32_t slot, std::span<const math::Mat4> joints) {
  if (joints.size() > kMaxJoints) return fail("animation pose exceeds the supported joint palette size");
  // Always the whole palette, so a slot never keeps matrices of an earlier, larger pose.
  std::array<math::Mat4, kMaxJoints> palette;
  std::copy(joints.begin(), joints.end(), palette.begin());
  std::fill(palette.begin() + static_cast<std::ptrdiff_t>(joints.size()), palette.end(), math::kIdentity);
  return r.joint_palettes[slot].write(*r.context, std::as_bytes(std::span(palette)), "map the skeletal joint palette");
}

bool screen_shows_world(const hud::UiState& ui) {
  switch (ui.screen) {
    case hud::UiScreen::InWorld:
    case hud::UiScreen::Paused:
      return true;
    case hud::UiScreen::Settings:
      return ui.settings_return == hud::UiScreen::Paused;
    case hud::UiScreen::Title:
    case hud::UiScreen::Connecting:
      break;
  }
  return false;
}

void set_viewport_and_scissor(const VulkanContext& c, VkCommandBuffer cmd, VkExtent2D extent) {
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height), 0.0f, 1.0f};
  c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, extent};
  c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
}

void begin_scene_pass(const RendererState& r, VkCommandBuffer cmd, VkFramebuffer framebuffer, VkExtent2D extent,
                      const VkClearColorValue& color) {
  const VulkanContext& c = *r.context;
  VkClearValue clears[2]{};
  clears[0].color = color;
  clears[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = r.swapchain.scene_render_pass;
  rbi.framebuffer = framebuffer;
  rbi.renderArea = {{0, 0}, extent};
  rbi.clearValueCount = 2;
  rbi.pClearValues = clears;
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  set_viewport_and_scissor(c, cmd, extent);
}

namespace {

constexpr std::uint32_t kTimestampsPerFrame = kFramePassCount + 1;

// Adds the pass times of the image's previous frame (already finished: its fence was waited for)
// and resets its queries for this frame.
void begin_timestamps(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index) {
  PassTimestamps& t = r.timestamps;
  if (t.pool == VK_NULL_HANDLE) return;
  const VulkanContext& c = *r.context;
  const std::uint32_t first = image_index * kTimestampsPerFrame;
  if (t.pending[image_index]) {
    // Each query's ticks and availability: a pass the frame did not record wrote no timestamp
    // and took no time (the driver then answers "not ready" for the whole range).
    std::array<std::array<std::uint64_t, 2>, kTimestampsPerFrame> ticks{};
    const VkResult got = c.vk.GetQueryPoolResults(c.device, t.pool, first, kTimestampsPerFrame, sizeof(ticks),
                                                  ticks.data(), sizeof(ticks[0]),
                                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    if ((got == VK_SUCCESS || got == VK_NOT_READY) && ticks.front()[1] != 0 && ticks.back()[1] != 0) {
      std::uint64_t since = ticks.front()[0];
      for (std::size_t i = 0; i < kFramePassCount; ++i) {
        if (ticks[i + 1][1] == 0) continue;
        const std::uint64_t d = ((ticks[i + 1][0] - since) & t.valid_mask);
        t.total_ms[i] += static_cast<double>(d) * t.nanoseconds_per_tick / 1e6;
        since = ticks[i + 1][0];
      }
      ++t.frames;
    }
  }
  c.vk.CmdResetQueryPool(cmd, t.pool, first, kTimestampsPerFrame);
  c.vk.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, t.pool, first);
  t.pending[image_index] = true;
}

// The end of one pass of the frame.
void mark_pass(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, FramePass pass) {
  const PassTimestamps& t = r.timestamps;
  if (t.pool == VK_NULL_HANDLE) return;
  r.context->vk.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, t.pool,
                                  image_index * kTimestampsPerFrame + static_cast<std::uint32_t>(pass) + 1);
}

}  // namespace

namespace {

// The lit world into the image's HDR scene target.
void record_world_pass(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                       const math::WorldCameraFrame& camera) {
  const VulkanContext& c = *r.context;
  begin_scene_pass(r, cmd, r.swapchain.scene_framebuffers[image_index], r.swapchain.extent, kClearColor);
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.normal);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 0, 1,
                             &r.world_pipelines.lighting_sets[slot], 0, nullptr);
  record_world_geometry(r, cmd, camera.view_projection, false);
  c.vk.CmdEndRenderPass(cmd);
}

// The swapchain pass: tonemap, outline composite and interface, over the clear colour, or over
// the kept backdrop copied into the image when nothing but the interface is drawn.
Status record_swapchain_pass(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                             const std::optional<math::WorldCameraFrame>& camera) {
  const VulkanContext& c = *r.context;
  const SwapchainResources& s = r.swapchain;
  KS_CHECK(prepare_interface(r, slot, camera));
  const std::size_t kept = camera ? 0 : record_kept_backdrop(r, cmd, slot, s.images[image_index]);
  r.frame.copies_into_image = kept > 0;
  VkClearValue clear{};
  clear.color = kClearColor;
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = kept > 0 ? r.interface.backdrop.load_pass : s.swapchain_render_pass;
  rbi.framebuffer = s.framebuffers[image_index];
  rbi.renderArea = {{0, 0}, s.extent};
  rbi.clearValueCount = kept > 0 ? 0 : 1;
  rbi.pClearValues = kept > 0 ? nullptr : &clear;
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  set_viewport_and_scissor(c, cmd, s.extent);
  // Without a camera nothing covers the clear colour but the interface.
  if (camera && 2 * image_index + slot < r.post.tonemap_sets.size()) record_tonemap(r, cmd, image_index, slot);
  record_outline_composite(r, cmd, image_index);
  record_interface(r, cmd, slot, kept);
  c.vk.CmdEndRenderPass(cmd);
  return ok();
}

// Tests only: copies the finished image into the capture buffer and hands it back for present.
void record_capture(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index) {
  const VulkanContext& c = *r.context;
  const SwapchainResources& s = r.swapchain;
  VkImageMemoryBarrier to_copy{};
  to_copy.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_copy.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  to_copy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_copy.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  to_copy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  to_copy.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_copy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_copy.image = s.images[image_index];
  to_copy.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The previous frame's copy into the same buffer must be done before this one writes.
  VkBufferMemoryBarrier buffer_free{};
  buffer_free.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  buffer_free.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  buffer_free.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  buffer_free.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  buffer_free.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  buffer_free.buffer = r.capture.buffer.buffer;
  buffer_free.size = VK_WHOLE_SIZE;
  c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1, &buffer_free, 1, &to_copy);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {s.extent.width, s.extent.height, 1};
  c.vk.CmdCopyImageToBuffer(cmd, s.images[image_index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, r.capture.buffer.buffer,
                            1, &region);
  VkImageMemoryBarrier to_present = to_copy;
  to_present.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_present.dstAccessMask = 0;
  to_present.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  to_present.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkBufferMemoryBarrier to_host = buffer_free;
  to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                          &to_host, 1, &to_present);
  r.capture.written = true;
}

}  // namespace

// The frame's passes, in order (a frame without the world records only the last two, and the
// portrait only when the slot's target is new or was last drawn with the player in it):
//   ground-tile updates                      (dirty tiles only)
//   sun shadow cascades 0 and 1              camera
//   world                                    camera
//   hovered-target selection mask            camera, in the world view
//   fog and sky into the lit image           camera, post target
//   bloom down and up                        camera, post target
//   player portrait                          the slot's portrait target (transparent without a player)
//   swapchain: tonemap (camera), outline composite (in the world view, hovered target), interface
// Only recorded passes write their timestamp.
Status record_frame_command(RendererState& r, std::uint32_t image_index, std::uint32_t slot,
                            const std::optional<math::WorldCameraFrame>& camera) {
  const VulkanContext& c = *r.context;
  const VkCommandBuffer cmd = r.frame.command_buffers[image_index];
  KS_CHECK(vk::check(c.vk.ResetCommandBuffer(cmd, 0), "reset the Vulkan command buffer"));
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  KS_CHECK(vk::check(c.vk.BeginCommandBuffer(cmd, &bi), "begin recording the Vulkan frame"));
  begin_timestamps(r, cmd, image_index);

  if (!r.world.dirty_ground_tiles.empty()) {
    record_ground_updates(r, cmd);
    mark_pass(r, cmd, image_index, FramePass::GroundUpdates);
  }
  const bool has_post_target = image_index < r.post.targets.size();
  if (camera) {
    record_shadow_passes(r, cmd, slot);
    mark_pass(r, cmd, image_index, FramePass::Shadows);
    record_world_pass(r, cmd, image_index, slot, *camera);
    mark_pass(r, cmd, image_index, FramePass::World);
    if (r.ui.screen == hud::UiScreen::InWorld) {
      record_selection_mask(r, cmd, image_index, slot, *camera);
      mark_pass(r, cmd, image_index, FramePass::SelectionMask);
    }
    if (has_post_target) {
      record_fog(r, cmd, image_index, slot, r.scene_uniform.last_block.sky_params[0]);
      mark_pass(r, cmd, image_index, FramePass::Fog);
      record_bloom(r, cmd, image_index);
      mark_pass(r, cmd, image_index, FramePass::Bloom);
    }
  }
  // A frame with the world draws the player into the slot's portrait. One without it (the zone
  // gone, or a menu) clears a portrait that may still show the last face, and leaves a portrait
  // that is already transparent alone.
  OffscreenSceneTarget& portrait = r.swapchain.portrait;
  const bool tracked = slot < portrait.transparent.size();
  if (camera || (tracked && !portrait.transparent[slot])) {
    record_portrait(r, cmd, slot, camera);
    if (tracked) portrait.transparent[slot] = !camera;
    mark_pass(r, cmd, image_index, FramePass::Portrait);
  }
  KS_CHECK(record_swapchain_pass(r, cmd, image_index, slot, camera));
  mark_pass(r, cmd, image_index, FramePass::Swapchain);
  if (r.readback && r.capture.buffer.buffer != VK_NULL_HANDLE) record_capture(r, cmd, image_index);

  KS_CHECK(vk::check(c.vk.EndCommandBuffer(cmd), "finish recording the Vulkan frame"));
  return ok();
}

namespace {

// Adds the time since the previous mark to one phase of the frame.
class PhaseClock {
 public:
  explicit PhaseClock(FramePhaseTimes& times) : times_(times), last_(std::chrono::steady_clock::now()) {}
  void mark(FramePhase phase) {
    const auto now = std::chrono::steady_clock::now();
    times_.total[static_cast<std::size_t>(phase)] += now - last_;
    last_ = now;
  }

 private:
  FramePhaseTimes& times_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

Status draw_frame(RendererState& r, window::InnerSize size) {
  // 1. A minimised window draws nothing: no count, no wait.
  if (size.width == 0 || size.height == 0) return ok();
  const VulkanContext& c = *r.context;
  PhaseClock phases(r.phase_times);
  // 2. Frame rate.
  r.frame_rate.count_frame(r.clock->now());
  // 3. A resize asked for a rebuild before drawing.
  if (r.swapchain_needs_rebuild) {
    KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait before recreating the Vulkan swapchain"));
    KS_CHECK(create_swapchain_resources(r, size.width, size.height, r.swapchain.swapchain));
    r.swapchain_needs_rebuild = false;
  }
  // 4. The slot's previous frame.
  const std::uint32_t slot = r.frame.current_slot;
  const FrameSyncResources& sync = r.frame.slots[slot];
  phases.mark(FramePhase::Prepare);
  KS_CHECK(vk::check(c.vk.WaitForFences(c.device, 1, &sync.in_flight, VK_TRUE, kNoTimeout),
                     "wait for the previous Vulkan frame"));
  phases.mark(FramePhase::SlotFence);
  // 5. The frame's instant.
  r.frame_time = r.clock->now();
  // 6. The player's pose into the slot's joint palette (identity matrices without a skeleton).
  KS_CHECK(write_player_pose(r, slot));
  // 7. The camera: only the world, pause and pause-settings screens show the world.
  const std::optional<math::WorldCameraFrame> camera =
      screen_shows_world(r.ui) ? world_camera_frame(r) : std::optional<math::WorldCameraFrame>{};
  // 8. The slot's Scene block.
  KS_CHECK(update_scene_uniform(r, slot, camera));

  // 9. Acquire.
  std::uint32_t image_index = 0;
  phases.mark(FramePhase::Prepare);
  const VkResult acquired = c.vk.AcquireNextImageKHR(c.device, r.swapchain.swapchain, kNoTimeout,
                                                     sync.image_available, VK_NULL_HANDLE, &image_index);
  phases.mark(FramePhase::Acquire);
  bool rebuild_after_present = false;
  if (acquired == VK_SUBOPTIMAL_KHR) {
    rebuild_after_present = true;
  } else if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    // The slot keeps its signalled fence, so the next frame does not block on it.
    return recreate_swapchain(r, size.width, size.height);
  } else if (acquired != VK_SUCCESS) {
    return fail(vk::error(acquired, "acquire a Vulkan swapchain image"));
  }
  // 10. The image's previous use.
  VkFence& image_fence = r.swapchain.images_in_flight[image_index];
  if (image_fence != VK_NULL_HANDLE) {
    KS_CHECK(vk::check(c.vk.WaitForFences(c.device, 1, &image_fence, VK_TRUE, kNoTimeout),
                       "wait for the previous use of a Vulkan swapchain image"));
  }
  phases.mark(FramePhase::ImageFence);
  // 11. Record.
  KS_CHECK(record_frame_command(r, image_index, slot, camera));
  phases.mark(FramePhase::Record);
  // 12, 13. Submit.
  KS_CHECK(vk::check(c.vk.ResetFences(c.device, 1, &sync.in_flight), "reset the Vulkan frame fence"));
  const VkPipelineStageFlags wait_stage =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
      (r.frame.copies_into_image ? VkPipelineStageFlags{VK_PIPELINE_STAGE_TRANSFER_BIT} : VkPipelineStageFlags{0});
  const VkSemaphore render_finished = r.swapchain.render_finished[image_index];
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &sync.image_available;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &r.frame.command_buffers[image_index];
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &render_finished;
  KS_CHECK(vk::check(c.vk.QueueSubmit(c.graphics_queue, 1, &si, sync.in_flight), "submit the Vulkan frame"));
  // 14. The image now belongs to this slot's frame.
  image_fence = sync.in_flight;
  phases.mark(FramePhase::Submit);
  // 15. Present.
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &render_finished;
  pi.swapchainCount = 1;
  pi.pSwapchains = &r.swapchain.swapchain;
  pi.pImageIndices = &image_index;
  const VkResult presented = c.vk.QueuePresentKHR(c.present_queue, &pi);
  phases.mark(FramePhase::Present);
  ++r.phase_times.frames;
  // 16. The slot advances whatever the present result.
  r.frame.current_slot = (slot + 1) % static_cast<std::uint32_t>(r.frame.slots.size());
  ++r.frames_submitted;
  // A suboptimal present shows the image scaled or cut to a window whose size changed: not the
  // frame the window asked for.
  if (presented == VK_SUCCESS) ++r.frames_presented;
  if (presented == VK_SUCCESS) {
    if (rebuild_after_present) return recreate_swapchain(r, size.width, size.height);
    return ok();
  }
  if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
    return recreate_swapchain(r, size.width, size.height);
  }
  return fail(vk::error(presented, "present the Vulkan frame"));
}

}  // namespace kestrove::renderer
