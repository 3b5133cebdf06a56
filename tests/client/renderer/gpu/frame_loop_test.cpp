// Device, swapchain and the frame loop on a real window (lavapipe under Xvfb, validation on).

#include <gtest/gtest.h>

#include <cmath>

#include "gpu_fixture.hpp"

namespace kestrove::renderer {
namespace {

using test::GpuTest;
using FrameLoop = GpuTest;

// Every per-image list has the count the driver returned.
void expect_per_image_lists(const RendererState& r) {
  // Vulkan may create more images than the minimum asked for, so the lists are measured against
  // what came back, not against a constant.
  const std::size_t n = r.swapchain.images.size();
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  ASSERT_GT(n, 0u);
  EXPECT_EQ(r.swapchain.image_views.size(), n);
  EXPECT_EQ(r.swapchain.scene_color_images.size(), n);
  EXPECT_EQ(r.swapchain.scene_color_views.size(), n);
  EXPECT_EQ(r.swapchain.scene_depth_images.size(), n);
  EXPECT_EQ(r.swapchain.scene_depth_views.size(), n);
  EXPECT_EQ(r.swapchain.framebuffers.size(), n);
  EXPECT_EQ(r.swapchain.scene_framebuffers.size(), n);
  EXPECT_EQ(r.swapchain.render_finished.size(), n);
  EXPECT_EQ(r.swapchain.images_in_flight.size(), n);
  EXPECT_EQ(r.frame.command_buffers.size(), n);
  // Slots and portrait framebuffers follow the fixed number of frame slots, not the image count.
  EXPECT_EQ(r.frame.slots.size(), kFrameSlots);
  EXPECT_EQ(r.swapchain.portrait.framebuffers.size(), kFrameSlots);
  EXPECT_EQ(r.swapchain.portrait.extent.width, kPortraitSize);
}

TEST_F(FrameLoop, BuildsDeviceAndSwapchainForTheWindow) {
  const RendererState& r = state();
  expect_per_image_lists(r);
  EXPECT_EQ(r.swapchain.extent.width, kWidth);
  EXPECT_EQ(r.swapchain.extent.height, kHeight);
  EXPECT_NE(r.swapchain.swapchain_format, VK_FORMAT_UNDEFINED);
  EXPECT_NE(r.swapchain.scene_color_format, VK_FORMAT_UNDEFINED);
  EXPECT_NE(r.swapchain.depth_format, VK_FORMAT_UNDEFINED);
  EXPECT_NE(r.context->graphics_queue, VK_NULL_HANDLE);
  // With one family for both jobs the two handles must be the same queue; with separate families
  // nothing is asked of them.
  if (r.context->graphics_family == r.context->present_family) {
    EXPECT_EQ(r.context->graphics_queue, r.context->present_queue);
  }
  EXPECT_TRUE(renderer_->draw(*window_)) << "first frame";
}

TEST_F(FrameLoop, ClearsAndPresentsTheClearColour) {
  // In the world view without a zone there is no camera and the overlay is empty: only the clear.
  state().ui.screen = hud::UiScreen::InWorld;
  ASSERT_TRUE(renderer_->draw(*window_));
  auto frame = renderer_->captured_frame();
  ASSERT_TRUE(frame) << frame.error().chain();
  ASSERT_EQ(frame->width, kWidth);
  ASSERT_EQ(frame->pixels.size(), std::size_t{kWidth} * kHeight * 4);
  // The clear colour is linear; an sRGB swapchain stores it encoded.
  auto encode = [&](float linear) {
    // Only this format is expected to hold encoded values; for the rest the linear value is scaled
    // directly. Red 0.035 gives 9 unencoded and 53 encoded. The power formula is enough because
    // all three channels lie above the short linear stretch near black in the sRGB curve.
    if (state().swapchain.swapchain_format != VK_FORMAT_B8G8R8A8_SRGB) return std::lround(linear * 255.0f);
    return std::lround((1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f) * 255.0f);
  };
  const long r = encode(0.035f), g = encode(0.055f), b = encode(0.07f);
  // Byte offsets, at four bytes a pixel, of the first pixel, one just past the midpoint and the
  // last, so a clear that covers only part of the image shows up.
  for (std::size_t i : {std::size_t{0}, frame->pixels.size() / 2 + 4, frame->pixels.size() - 4}) {
    const std::uint8_t* p = &frame->pixels[i];
    const long red = frame->bgra ? p[2] : p[0];
    const long blue = frame->bgra ? p[0] : p[2];
    EXPECT_NEAR(red, r, 1);
    EXPECT_NEAR(p[1], g, 1);
    EXPECT_NEAR(blue, b, 1);
    EXPECT_EQ(p[3], 255);
  }
}

TEST_F(FrameLoop, FortyFramesWithAResizeInTheMiddle) {
  for (int i = 0; i < 20; ++i) {
    // The clock is moved by hand, so the rate checked at the end does not depend on how fast the
    // machine draws.
    clock_.t += std::chrono::milliseconds(16);
    ASSERT_TRUE(renderer_->draw(*window_)) << "frame " << i;
  }
  // Read before the resize, so that a higher count afterwards proves the swapchain was built again
  // and not merely relabelled.
  const std::uint64_t builds = state().swapchain_builds;
  window_->set_inner_size(400, 300);
  ASSERT_TRUE(wait_for_resize(400, 300));
  // What the application does on a resize event.
  renderer_->set_swapchain_needs_rebuild(true);
  for (int i = 20; i < 40; ++i) {
    clock_.t += std::chrono::milliseconds(16);
    auto drawn = renderer_->draw(*window_);
    ASSERT_TRUE(drawn) << "frame " << i << ": " << drawn.error().chain();
  }
  EXPECT_FALSE(renderer_->swapchain_needs_rebuild());
  EXPECT_GT(state().swapchain_builds, builds);
  EXPECT_EQ(state().swapchain.extent.width, 400u);
  EXPECT_EQ(state().swapchain.extent.height, 300u);
  expect_per_image_lists(state());
  // Forty draws gave forty submissions: the rebuild did not cost a frame.
  EXPECT_EQ(state().frames_submitted, 40u);
  // 40 frames 16 ms apart: measured every half second.
  ASSERT_TRUE(renderer_->frame_rate().rate);
  // At 16 ms a frame, 31 frames make 496 ms, still short of half a second; the 32nd makes 512 ms.
  // 32 / 0.512 is 62.5, which rounds up to 63.
  EXPECT_EQ(*renderer_->frame_rate().rate, 63u);
  auto frame = renderer_->captured_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 400u);
}

TEST_F(FrameLoop, ResizeWithoutTheFlagIsCaughtBySuboptimalOrOutOfDate) {
  ASSERT_TRUE(renderer_->draw(*window_));
  const std::uint64_t builds = state().swapchain_builds;
  window_->set_inner_size(352, 288);
  ASSERT_TRUE(wait_for_resize(352, 288));
  // With no flag set, the renderer learns of the new size only from what the swapchain calls
  // report, and how soon that happens is up to the driver. Hence up to four draws, each of which
  // must still succeed.
  for (int i = 0; i < 4 && state().swapchain.extent.width != 352u; ++i) {
    auto drawn = renderer_->draw(*window_);
    ASSERT_TRUE(drawn) << drawn.error().chain();
  }
  EXPECT_GT(state().swapchain_builds, builds);
  EXPECT_EQ(state().swapchain.extent.width, 352u);
  EXPECT_EQ(state().swapchain.extent.height, 288u);
  expect_per_image_lists(state());
  ASSERT_TRUE(renderer_->draw(*window_));
}

TEST_F(FrameLoop, ZeroSizeWindowDrawsNothingAndSucceeds) {
  ASSERT_TRUE(renderer_->draw(*window_));
  const RendererState& r = state();
  // These are copies, while r refers to the live state, so the comparisons below set old values
  // against current ones.
  const std::uint32_t frames = r.frame_rate.frames;
  const std::uint32_t slot = r.frame.current_slot;
  const std::uint64_t submitted = r.frames_submitted;
  const std::uint64_t objects = r.context->vk.objects_created;
  renderer_->set_swapchain_needs_rebuild(true);
  // One zero side is enough to make a size undrawable. The sizes go straight to draw_frame, so the
  // real window keeps its own size and the later draw can carry out the rebuild.
  for (window::InnerSize size : {window::InnerSize{0, 0}, window::InnerSize{1280, 0}, window::InnerSize{0, 720}}) {
    EXPECT_TRUE(renderer_->draw_frame(size));
  }
  EXPECT_EQ(r.frame_rate.frames, frames);
  EXPECT_EQ(r.frame.current_slot, slot);
  EXPECT_EQ(r.frames_submitted, submitted);
  EXPECT_EQ(r.context->vk.objects_created, objects);
  // The pending rebuild waits for a drawable size, then happens.
  EXPECT_TRUE(renderer_->swapchain_needs_rebuild());
  ASSERT_TRUE(renderer_->draw(*window_));
  EXPECT_FALSE(renderer_->swapchain_needs_rebuild());
}

TEST_F(FrameLoop, SteadyFramesCreateNoGpuObjectsAndAlternateSlots) {
  // Objects made during the first frames are left out by counting only after three draws.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer_->draw(*window_));
  const std::uint64_t objects = state().context->vk.objects_created;
  std::uint32_t slot = state().frame.current_slot;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(renderer_->draw(*window_));
    EXPECT_EQ(state().frame.current_slot, (slot + 1) % kFrameSlots);
    slot = state().frame.current_slot;
  }
  EXPECT_EQ(state().context->vk.objects_created, objects);
}

TEST_F(FrameLoop, JointPaletteIsPaddedWithIdentityAndBounded) {
  RendererState& r = state();
  std::vector<math::Mat4> pose(kMaxJoints, math::kIdentity);
  // Element 12 carries the joint's index, which makes each matrix recognisable when the buffer is
  // read back.
  for (std::size_t i = 0; i < pose.size(); ++i) pose[i][12] = static_cast<float>(i);
  ASSERT_TRUE(write_joint_palette(r, 0, pose));  // exactly 128 joints
  // The 129th joint is one past the limit and must be refused with an error, not cut off.
  pose.push_back(math::kIdentity);
  auto too_many = write_joint_palette(r, 0, pose);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().chain(), "animation pose exceeds the supported joint palette size");
  // A shorter pose leaves no matrix of the longer one behind.
  ASSERT_TRUE(write_joint_palette(r, 0, std::span(pose).first(2)));
  const VulkanContext& c = context();
  void* mapped = nullptr;
  // Vulkan forbids mapping memory that is already mapped, so this relies on write_joint_palette
  // having unmapped it.
  ASSERT_EQ(c.vk.MapMemory(c.device, r.joint_palettes[0].memory, 0, kJointPaletteBytes, 0, &mapped), VK_SUCCESS);
  std::vector<math::Mat4> read(kMaxJoints);
  std::memcpy(read.data(), mapped, kJointPaletteBytes);
  c.vk.UnmapMemory(c.device, r.joint_palettes[0].memory);
  EXPECT_EQ(read[1][12], 1.0f);
  // After the full pose, matrix 2 held 2 in element 12 and matrix 127 held 127. The two-joint
  // write must have replaced them all with identity.
  for (std::size_t i = 2; i < kMaxJoints; ++i) EXPECT_EQ(read[i], math::kIdentity) << i;
}

TEST_F(FrameLoop, DestroyingSwapchainResourcesTwiceReleasesEachObjectOnce) {
  ASSERT_TRUE(renderer_->draw(*window_));
  (void)context().vk.DeviceWaitIdle(context().device);
  // The wait comes first because Vulkan forbids destroying objects that submitted work still uses.
  // The first call has to leave empty lists and null handles, or the second would release the same
  // objects again.
  destroy_swapchain_resources(state());
  destroy_swapchain_resources(state());
  EXPECT_TRUE(state().swapchain.image_views.empty());
  EXPECT_EQ(state().frame.command_pool, VK_NULL_HANDLE);
  EXPECT_EQ(state().swapchain.depth_format, VK_FORMAT_UNDEFINED);
  // A rebuild from the bare swapchain handle brings the frame back.
  ASSERT_TRUE(recreate_swapchain(state(), kWidth, kHeight));
  ASSERT_TRUE(renderer_->draw(*window_));
}

}  // namespace
}  // namespace kestrove::renderer

namespace kestrove::renderer {
namespace {

TEST_F(GpuTest, TeardownOfAPartialBuildReleasesWhatExistsOnce) {
  if (!renderer_) return;
  // A second state on the same window, built only as far as the shared objects: no swapchain.
  RendererState partial;
  ContextOptions o;
  // The callback captures the fixture, which outlives the local state, so messages raised while
  // that state is torn down still have a list to go to.
  o.validation = [this](const ValidationMessage& m) { messages_.push_back(m); };
  auto context = VulkanContext::create(*window_, std::move(o));
  ASSERT_TRUE(context) << context.error().chain();
  // The context has to be in place before the next two steps, which build on this state.
  partial.context = std::move(*context);
  ASSERT_TRUE(create_command_resources(partial));
  ASSERT_TRUE(partial.materials.create(partial.upload_target()));
  // Teardown has to cope with swapchain parts that were never built, and then with a state it has
  // already emptied.
  destroy_renderer_state(partial);
  destroy_renderer_state(partial);
  EXPECT_FALSE(partial.materials.default_white);
  EXPECT_EQ(partial.frame.command_pool, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace kestrove::renderer
