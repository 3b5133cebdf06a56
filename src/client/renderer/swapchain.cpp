/*
 * Builds and tears down the Vulkan objects that follow the window: swapchain, views, scene and
 * portrait targets, render passes and framebuffers. recreate_swapchain waits for the device to go
 * idle, then passes the current swapchain to create_swapchain_resources, which makes the new one
 * first, releases the previous build through destroy_swapchain_resources and refills RendererState
 * in dependency order. Handles are stored in that shared state as the steps succeed, so after a
 * failure part-way a later teardown can still find them. The teardown leaves the swapchain handle
 * itself alone; destroying it is a separate step.
 */
#include "client/renderer/swapchain.hpp"

#include <fmt/format.h>

#include "client/renderer/choices.hpp"
#include "client/renderer/enumerate.hpp"
#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

// An image of a scene target with its view; on a view failure the image and memory are released.
struct TargetImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// The returned handles have no owner yet: the caller must append all three to its lists, or they
// leak. The view comes last because it needs an image with memory already bound.
Result<TargetImage> create_target_image(const VulkanContext& c, VkFormat format, VkImageUsageFlags usage,
                                        VkImageAspectFlags aspect, VkExtent2D extent) {
  // A failure here needs no cleanup, since the helper releases its own partial work before
  // returning.
  const OffscreenImage made = KS_TRY(create_offscreen_image_with_extent(c, format, usage, extent.width, extent.height));
  auto view = create_image_view(c, made.image, format, aspect, "create Vulkan offscreen image view");
  if (!view) {
    // The handles exist only in this local, so nothing else could release them after the return.
    c.vk.DestroyImage(c.device, made.image, nullptr);
    c.vk.FreeMemory(c.device, made.memory, nullptr);
    return fail(std::move(view.error()));
  }
  return TargetImage{made.image, made.memory, *view};
}

// The scene pass writes this image as an attachment and later passes read it in shaders, so both
// usages must be declared at creation.
constexpr VkImageUsageFlags kSceneColorUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
// Depth is sampled too, not only tested against, which is why the scene pass ends with it in a
// read-only layout.
constexpr VkImageUsageFlags kSceneDepthUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;


// Leaves colour in SHADER_READ_ONLY_OPTIMAL and depth in DEPTH_STENCIL_READ_ONLY_OPTIMAL, the
// layouts later passes sample them in, so those passes need no barrier of their own.
Result<VkRenderPass> create_scene_render_pass(const VulkanContext& c, VkFormat color_format, VkFormat depth_format) {
  // The incoming dependency names no source access because the old contents are dropped; it only
  // orders the stages. The outgoing one makes colour and depth writes visible to fragment shader
  // reads; without it a later pass could sample an unfinished target.
  const VkSubpassDependency deps[] = {
      external_to_subpass(VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT),
      subpass_to_external(VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT)};
  RenderPassDesc desc;
  // Starting from UNDEFINED discards the old pixels, which the clear replaces anyway. It also lets
  // the same pass accept a brand new image and one left in a read-only layout by an earlier frame.
  desc.color = AttachmentDesc{color_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  desc.depth = AttachmentDesc{depth_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  desc.dependencies = deps;
  return create_render_pass(c, desc, "create the sampled world scene render pass");
}

// The two portrait targets, each handle appended as soon as it exists.
// `extra_usage`: tests read the portrait back (TRANSFER_SRC); the game passes 0.
Status build_portrait_target(const VulkanContext& c, const SwapchainResources& s, OffscreenSceneTarget& t,
                             VkImageUsageFlags extra_usage) {
  // The size is fixed and independent of the window, but the targets are still rebuilt with the
  // swapchain because they use its scene formats and render pass.
  t.extent = {kPortraitSize, kPortraitSize};
  // One target per frame slot, not per swapchain image: with 2 slots and 3 images there are 2
  // portrait targets and 3 scene targets.
  for (std::uint32_t i = 0; i < kFrameSlots; ++i) {
    const OffscreenImage color = KS_TRY_CTX(
        "create offscreen scene color image",
        create_offscreen_image_with_extent(c, s.scene_color_format, kSceneColorUsage | extra_usage, kPortraitSize,
                                           kPortraitSize));
    // Image and memory are recorded before the view is attempted. If the view fails they are
    // already in t, and the caller releases them with t.destroy; nothing is released in this
    // function.
    t.color_images.push_back(color.image);
    t.color_memories.push_back(color.memory);
    t.color_views.push_back(KS_TRY_CTX(
        "create offscreen scene color image view",
        create_image_view(c, color.image, s.scene_color_format, VK_IMAGE_ASPECT_COLOR_BIT,
                          "create Vulkan offscreen image view")));
    const OffscreenImage depth = KS_TRY_CTX(
        "create offscreen scene depth image",
        create_offscreen_image_with_extent(c, s.depth_format, kSceneDepthUsage, kPortraitSize, kPortraitSize));
    t.depth_images.push_back(depth.image);
    t.depth_memories.push_back(depth.memory);
    t.depth_views.push_back(KS_TRY_CTX(
        "create offscreen scene depth image view",
        create_image_view(c, depth.image, s.depth_format, VK_IMAGE_ASPECT_DEPTH_BIT,
                          "create Vulkan offscreen image view")));
    // Colour first, then depth, the same order as the window-sized scene framebuffers that share
    // this render pass.
    const VkImageView views[] = {t.color_views.back(), t.depth_views.back()};
    // Needs s.scene_render_pass and both formats to be set already, so this function must run
    // after those steps of create_swapchain_resources.
    t.framebuffers.push_back(KS_TRY(
        create_framebuffer(c, s.scene_render_pass, views, t.extent, "create an off-screen scene framebuffer")));
  }
  return ok();
}

// Tests and benchmarks only: timestamp queries around the passes of each image's frame.
Status create_pass_timestamps(RendererState& r) {
  const VulkanContext& c = *r.context;
  VkQueryPoolCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  qci.queryType = VK_QUERY_TYPE_TIMESTAMP;
  // A run of N passes has N + 1 boundaries, and the pool has room for that many per swapchain
  // image. If kFramePassCount were 5, 3 images would take 3 * 6 = 18 queries.
  qci.queryCount = static_cast<std::uint32_t>(r.swapchain.images.size() * (kFramePassCount + 1));
  KS_CHECK(vk::check(c.vk.CreateQueryPool(c.device, &qci, nullptr, &r.timestamps.pool),
                     "create the frame timestamp queries"));
  // One flag per image, all false, because no frame has written queries into the new pool yet.
  r.timestamps.pending.assign(r.swapchain.images.size(), false);
  return ok();
}

// Tests only: the host buffer every frame's image is copied into.
Status create_capture(RendererState& r) {
  const VulkanContext& c = *r.context;
  r.capture.extent = r.swapchain.extent;
  // Four bytes per pixel. Widening the first factor makes the whole product 64-bit; 1920 x 1080
  // gives 8,294,400 bytes.
  r.capture.size = VkDeviceSize{r.swapchain.extent.width} * r.swapchain.extent.height * 4;
  // The new buffer holds no frame until one has been copied into it.
  r.capture.written = false;
  GpuBuffer b = KS_TRY_CTX("create the frame capture buffer",
                           create_gpu_buffer(c, r.capture.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHostMemory));
  // The handles now belong to r.capture, and destroy_swapchain_resources releases them through
  // capture.buffer.
  r.capture.buffer.buffer = b.buffer;
  r.capture.buffer.memory = b.memory;
  return ok();
}

}  // namespace

// Narrower than create_swapchain_render_pass: it waits for colour output only and declares no
// dependency for transfers before or after it.
Result<VkRenderPass> create_clear_render_pass(const VulkanContext& c, VkFormat format) {
  // Ties the layout change to the colour output stage. A submission that waits for its acquired
  // image at that stage therefore also holds back the transition.
  const VkSubpassDependency deps[] = {external_to_subpass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                                                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT)};
  RenderPassDesc desc;
  desc.color = AttachmentDesc{format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
  desc.dependencies = deps;
  return create_render_pass(c, desc, "create the Vulkan clear render pass");
}

Result<VkRenderPass> create_swapchain_render_pass(const VulkanContext& c, VkFormat format, VkAttachmentLoadOp load,
                                                  VkImageLayout initial_layout, VkImageLayout final_layout,
                                                  std::string_view phrase) {
  // The incoming side includes attachment reads because a LOAD operation reads what a copy has
  // just written. The outgoing side lets a following copy out of the image see the finished
  // colour.
  const VkSubpassDependency deps[] = {
      external_to_subpass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT),
      subpass_to_external(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT)};
  RenderPassDesc desc;
  // Load operation and layouts must agree: with LOAD, the initial layout has to be the one the
  // image is really in, as UNDEFINED would allow its contents to be lost.
  desc.color = AttachmentDesc{format, load, initial_layout, final_layout};
  desc.dependencies = deps;
  return create_render_pass(c, desc, phrase);
}

void OffscreenSceneTarget::destroy(const VulkanContext& c) {
  auto dev = c.device;
  // Users go before what they use: framebuffers, then views, then images, then memory. Each list
  // is released on its own, so a target whose build stopped half-way, with lists of unequal
  // length, is handled as well.
  release_all(framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(dev, h, nullptr); });
  release_all(color_views, [&](VkImageView h) { c.vk.DestroyImageView(dev, h, nullptr); });
  release_all(depth_views, [&](VkImageView h) { c.vk.DestroyImageView(dev, h, nullptr); });
  release_all(color_images, [&](VkImage h) { c.vk.DestroyImage(dev, h, nullptr); });
  release_all(depth_images, [&](VkImage h) { c.vk.DestroyImage(dev, h, nullptr); });
  release_all(color_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(dev, h, nullptr); });
  release_all(depth_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(dev, h, nullptr); });
  // The flags describe images that no longer exist; a stale true would claim that a new image
  // already holds a cleared frame.
  transparent.fill(false);
}

// Queries the surface, lets the choose functions pick from what it offers, then creates the
// swapchain and fetches its images. The caller owns the result and stays responsible for
// old_swapchain.
Result<CreatedSwapchain> create_swapchain(const VulkanContext& c, std::uint32_t width, std::uint32_t height,
                                          VkSwapchainKHR old_swapchain, VkImageUsageFlags extra_usage) {
  // Queried on every call, since the surface's extent and transform can change between builds.
  VkSurfaceCapabilitiesKHR caps{};
  KS_CHECK(vk::check(c.surface_fn.GetPhysicalDeviceSurfaceCapabilitiesKHR(c.physical_device, c.surface, &caps),
                     "query Vulkan surface capabilities"));
  // The render passes draw straight into the swapchain images, so without this usage there is
  // nothing to build.
  if ((caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) == 0) {
    return fail("Vulkan surface images cannot be used as color attachments");
  }
  std::vector<VkSurfaceFormatKHR> formats;
  KS_CHECK(vk::check(enumerate(formats,
                               [&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
                                 return c.surface_fn.GetPhysicalDeviceSurfaceFormatsKHR(c.physical_device, c.surface,
                                                                                        n, p);
                               }),
                     "query Vulkan surface formats"));
  std::vector<VkPresentModeKHR> modes;
  KS_CHECK(vk::check(enumerate(modes,
                               [&](std::uint32_t* n, VkPresentModeKHR* p) {
                                 return c.surface_fn.GetPhysicalDeviceSurfacePresentModesKHR(c.physical_device,
                                                                                             c.surface, n, p);
                               }),
                     "query Vulkan present modes"));
  const VkSurfaceFormatKHR format = KS_TRY(choose_surface_format(formats));
  const VkPresentModeKHR mode = KS_TRY(choose_present_mode(modes));
  // The surface capabilities take part in the choice, so the result may differ from the requested
  // width and height. Later steps use the returned extent, not the request.
  const VkExtent2D extent = choose_extent(caps, width, height);
  const std::uint32_t image_count = choose_image_count(caps);
  const VkCompositeAlphaFlagBitsKHR alpha = KS_TRY(choose_composite_alpha(caps.supportedCompositeAlpha));

  VkSwapchainCreateInfoKHR sci{};
  sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  sci.surface = c.surface;
  sci.minImageCount = image_count;
  sci.imageFormat = format.format;
  sci.imageColorSpace = format.colorSpace;
  sci.imageExtent = extent;
  sci.imageArrayLayers = 1;
  // Unsupported extra bits are dropped silently instead of failing. If TRANSFER_SRC and
  // TRANSFER_DST are asked for and the surface supports only the latter, the images get
  // COLOR_ATTACHMENT and TRANSFER_DST.
  sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (extra_usage & caps.supportedUsageFlags);
  const std::uint32_t families[] = {c.graphics_family, c.present_family};
  // Concurrent sharing requires at least two distinct families, so it is used only when drawing
  // and presenting differ. It spares the images an ownership transfer between the two queues.
  if (c.graphics_family != c.present_family) {
    sci.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    sci.queueFamilyIndexCount = 2;
    sci.pQueueFamilyIndices = families;
  } else {
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  }
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = alpha;
  sci.presentMode = mode;
  sci.clipped = VK_TRUE;
  // Null on the first build. Otherwise Vulkan retires the old swapchain, but it still has to be
  // destroyed by the caller.
  sci.oldSwapchain = old_swapchain;
  CreatedSwapchain out;
  out.extent = extent;
  out.format = format.format;
  // Reports the usage after masking, so callers can tell which of the extra bits were granted.
  out.usage = sci.imageUsage;
  KS_CHECK(vk::check(c.vk.CreateSwapchainKHR(c.device, &sci, nullptr, &out.swapchain), "create the Vulkan swapchain"));
  const VkResult got = enumerate(out.images, [&](std::uint32_t* n, VkImage* p) {
    return c.vk.GetSwapchainImagesKHR(c.device, out.swapchain, n, p);
  });
  // The new swapchain is known only to this function, so it must be destroyed before the error is
  // returned. old_swapchain is left untouched.
  if (got != VK_SUCCESS) {
    c.vk.DestroySwapchainKHR(c.device, out.swapchain, nullptr);
    return fail(vk::error(got, "get Vulkan swapchain images"));
  }
  return out;
}

// Returns either a complete image with bound memory or an error with nothing left allocated: each
// failure path below releases what the steps before it made. The caller owns both handles.
Result<OffscreenImage> create_offscreen_image_with_extent(const VulkanContext& c, VkFormat format,
                                                          VkImageUsageFlags usage, std::uint32_t width,
                                                          std::uint32_t height) {
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The contents start undefined, so the first use must clear or overwrite the image, not load it.
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  OffscreenImage out;
  KS_CHECK(vk::check(c.vk.CreateImage(c.device, &ici, nullptr, &out.image), "create Vulkan offscreen image"));
  VkMemoryRequirements req{};
  // Size and permitted memory types must come from the image itself. A 256 x 256 image at 4 bytes
  // a pixel has 262,144 bytes of pixels, but the driver may ask for more.
  c.vk.GetImageMemoryRequirements(c.device, out.image, &req);
  auto type = find_memory_type(c, req.memoryTypeBits);
  if (!type) {
    c.vk.DestroyImage(c.device, out.image, nullptr);
    return fail(std::move(type.error()).context("find Vulkan offscreen image memory"));
  }
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = *type;
  if (VkResult r = c.vk.AllocateMemory(c.device, &mai, nullptr, &out.memory); r != VK_SUCCESS) {
    c.vk.DestroyImage(c.device, out.image, nullptr);
    return fail(vk::error(r, "allocate Vulkan offscreen image memory"));
  }
  // Offset 0 meets any alignment requirement because each image has an allocation of its own.
  if (VkResult r = c.vk.BindImageMemory(c.device, out.image, out.memory, 0); r != VK_SUCCESS) {
    c.vk.FreeMemory(c.device, out.memory, nullptr);
    c.vk.DestroyImage(c.device, out.image, nullptr);
    return fail(vk::error(r, "bind Vulkan offscreen image memory"));
  }
  return out;
}

// The GPU must have finished with any previous build before this is called, because its resources
// are destroyed here. On an error after the new swapchain is stored, the state holds a partial
// build that destroy_swapchain_resources can release, apart from the swapchain itself.
Status create_swapchain_resources(RendererState& r, std::uint32_t width, std::uint32_t height,
                                  VkSwapchainKHR old_swapchain) {
  const VulkanContext& c = *r.context;
  // Copies into the images let menu frames start from their kept backdrop (interface.hpp).
  const VkImageUsageFlags extra =
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | (r.readback ? VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_SRC_BIT} : VkImageUsageFlags{0});
  // 1. The swapchain; until it exists nothing of the previous build has changed.
  CreatedSwapchain made = KS_TRY_CTX("create Vulkan swapchain", create_swapchain(c, width, height, old_swapchain, extra));
  // 2. The previous resources, then 3. the old swapchain.
  destroy_swapchain_resources(r);
  SwapchainResources& s = r.swapchain;
  if (old_swapchain != VK_NULL_HANDLE) {
    // Only now, with the views and framebuffers over its images gone, can the old swapchain be
    // destroyed.
    c.vk.DestroySwapchainKHR(c.device, old_swapchain, nullptr);
    // The old handle arrives as a separate argument, so the state is cleared only if it names that
    // same swapchain.
    if (s.swapchain == old_swapchain) s.swapchain = VK_NULL_HANDLE;
  }
  // From here the state, not the local, holds the new swapchain, so the early returns below do not
  // lose it.
  s.swapchain = made.swapchain;
  s.extent = made.extent;
  s.swapchain_format = made.format;
  s.image_usage = made.usage;
  s.images = std::move(made.images);
  // Counted before the remaining steps, so a build that fails later still raises the number.
  ++r.swapchain_builds;

  // 4. One view per image.
  for (VkImage image : s.images) {
    // Appended in image order, so view i belongs to swapchain image i; the framebuffers below rely
    // on the same indexing.
    s.image_views.push_back(KS_TRY(
        create_image_view(c, image, s.swapchain_format, VK_IMAGE_ASPECT_COLOR_BIT,
                          "create a Vulkan swapchain image view")));
  }
  // 5. Formats.
  s.scene_color_format = KS_TRY(choose_scene_color_format(c.format_features(), s.swapchain_format));
  // Both formats must be known before the scene images, the scene render pass and the portrait
  // targets are created with them.
  s.depth_format = KS_TRY(choose_depth_format(c.format_features()));
  // 6. One scene target per image.
  for (std::size_t i = 0; i < s.images.size(); ++i) {
    const TargetImage color = KS_TRY_CTX(
        "create offscreen scene color image",
        create_target_image(c, s.scene_color_format, kSceneColorUsage, VK_IMAGE_ASPECT_COLOR_BIT, s.extent));
    // Colour is recorded before depth is attempted, so a failing depth image does not leak the
    // colour one.
    s.scene_color_images.push_back(color.image);
    s.scene_color_memories.push_back(color.memory);
    s.scene_color_views.push_back(color.view);
    const TargetImage depth = KS_TRY_CTX(
        "create offscreen scene depth image",
        create_target_image(c, s.depth_format, kSceneDepthUsage, VK_IMAGE_ASPECT_DEPTH_BIT, s.extent));
    s.scene_depth_images.push_back(depth.image);
    s.scene_depth_memories.push_back(depth.memory);
    s.scene_depth_views.push_back(depth.view);
  }
  // 7, 8. Render passes.
  s.swapchain_render_pass =
      KS_TRY(create_swapchain_render_pass(c, s.swapchain_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                                          VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, "create the Vulkan clear render pass"));
  // Shared by the window-sized scene framebuffers and the portrait ones, so it has to exist before
  // either.
  s.scene_render_pass = KS_TRY(create_scene_render_pass(c, s.scene_color_format, s.depth_format));
  // 9. Portrait targets; a partial one is released here and the new one replaces the old.
  OffscreenSceneTarget portrait;
  if (Status built = build_portrait_target(c, s, portrait, extra); !built) {
    // The half-built target is still a local that the teardown cannot reach, so it is released
    // here.
    portrait.destroy(c);
    return fail(std::move(built.error()).context(fmt::format("create the {} render target", "player portrait")));
  }
  // The teardown above already emptied s.portrait, so this move overwrites no live handles. It
  // must precede write_portrait_descriptors, which works from the renderer state.
  s.portrait = std::move(portrait);
  // 10-12. The portrait views into the interface sets, the interface pipelines (and the kept
  // backdrop they draw), the world pipelines.
  write_portrait_descriptors(r);
  KS_CHECK(create_menu_pipeline(r));
  KS_CHECK(create_kept_backdrop(r));
  KS_CHECK(create_world_pipeline(r));
  // 13. Scene framebuffers.
  const std::size_t scene_count = std::min(s.scene_color_views.size(), s.scene_depth_views.size());
  // The loop above fills both view lists equally, so 3 images give 3 framebuffers; taking the
  // shorter length keeps the indexing in range in any case.
  for (std::size_t i = 0; i < scene_count; ++i) {
    const VkImageView views[] = {s.scene_color_views[i], s.scene_depth_views[i]};
    s.scene_framebuffers.push_back(
        KS_TRY(create_framebuffer(c, s.scene_render_pass, views, s.extent, "create a Vulkan scene framebuffer")));
  }
  // 14. Swapchain framebuffers.
  for (VkImageView view : s.image_views) {
    // Only a colour view is attached, as the swapchain pass has no depth. Framebuffer i draws into
    // image i, so the index of an acquired image selects both.
    s.framebuffers.push_back(KS_TRY(
        create_framebuffer(c, s.swapchain_render_pass, std::span(&view, 1), s.extent, "create a Vulkan framebuffer")));
  }
  // 15-17. The hover outline, post-processing, fog.
  KS_CHECK(create_hover_outline_swapchain_resources(r));
  KS_CHECK(create_post_swapchain_resources(r));
  KS_CHECK(create_fog_swapchain_resources(r));
  // Sized from the image list, so it has to come after the images are stored, and it is remade
  // with each build.
  if (r.timestamps.enabled) KS_CHECK(create_pass_timestamps(r));
  // 18. Frame resources.
  KS_CHECK(create_command_resources(r));
  KS_CHECK(create_sync_resources(r));
  // The buffer takes its size from the new extent, so a resize needs a new one.
  if (r.readback) KS_CHECK(create_capture(r));
  return ok();
}

Status recreate_swapchain(RendererState& r, std::uint32_t width, std::uint32_t height) {
  const VulkanContext& c = *r.context;
  // Submitted frames may still use the images, pipelines and command buffers about to be
  // destroyed. If the wait fails, the function returns before the current build is touched.
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait before recreating the Vulkan swapchain"));
  // The current swapchain is passed as the old one, and create_swapchain_resources destroys it
  // once the new one exists.
  return create_swapchain_resources(r, width, height, r.swapchain.swapchain);
}

// The GPU must no longer be using these objects. Lists are released one by one without assuming
// equal lengths, so a build that stopped part-way is accepted too.
void destroy_swapchain_resources(RendererState& r) {
  // The device functions are reached through the context, so without one there is nothing this
  // could release.
  if (!r.context) return;
  const VulkanContext& c = *r.context;
  const VkDevice dev = c.device;
  SwapchainResources& s = r.swapchain;
  // 1. The command pool frees the per-image command buffers.
  release(r.frame.command_pool, [&](VkCommandPool h) { c.vk.DestroyCommandPool(dev, h, nullptr); });
  // These handles died with the pool and must not be recorded into again.
  r.frame.command_buffers.clear();
  // 2. Render-finished semaphores; the image-in-flight entries only borrow slot fences.
  release_all(s.render_finished, [&](VkSemaphore h) { c.vk.DestroySemaphore(dev, h, nullptr); });
  s.images_in_flight.clear();
  // 3-5. Fog, post-processing, the hover outline.
  r.fog.destroy_swapchain_resources(c);
  r.post.destroy_swapchain_resources(c);
  r.hover_outline.destroy(c);
  release(r.timestamps.pool, [&](VkQueryPool h) { c.vk.DestroyQueryPool(dev, h, nullptr); });
  // The flags belong to queries in the destroyed pool, one per image of the old build.
  r.timestamps.pending.clear();
  // 6. Framebuffers, then scene framebuffers.
  release_all(s.framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(dev, h, nullptr); });
  release_all(s.scene_framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(dev, h, nullptr); });
  // 7. The portrait target.
  s.portrait.destroy(c);
  // 8. The interface pipeline, the world pipelines.
  destroy_menu_pipeline(r);
  destroy_kept_backdrop(r);
  destroy_world_pipelines(r);
  // 9. Render passes.
  release(s.scene_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(dev, h, nullptr); });
  // Released after the framebuffers and pipelines that were created against the passes.
  release(s.swapchain_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(dev, h, nullptr); });
  // 10. Views, images, memories.
  release_all(s.image_views, [&](VkImageView h) { c.vk.DestroyImageView(dev, h, nullptr); });
  // Views go before the images they look at, and images before the memory bound to them.
  release_all(s.scene_color_views, [&](VkImageView h) { c.vk.DestroyImageView(dev, h, nullptr); });
  release_all(s.scene_depth_views, [&](VkImageView h) { c.vk.DestroyImageView(dev, h, nullptr); });
  release_all(s.scene_color_images, [&](VkImage h) { c.vk.DestroyImage(dev, h, nullptr); });
  release_all(s.scene_depth_images, [&](VkImage h) { c.vk.DestroyImage(dev, h, nullptr); });
  release_all(s.scene_color_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(dev, h, nullptr); });
  release_all(s.scene_depth_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(dev, h, nullptr); });
  // 11. Formats.
  s.scene_color_format = VK_FORMAT_UNDEFINED;
  // The extent, the swapchain format and the swapchain handle keep their old values;
  // create_swapchain_resources overwrites them on the next build.
  s.depth_format = VK_FORMAT_UNDEFINED;
  s.image_usage = 0;
  // The swapchain's own images go with the swapchain, which is not destroyed here.
  s.images.clear();
  // Tied to the window size like the rest, so it goes too. Its extent and size fields stay as they
  // were until create_capture sets them again.
  r.capture.buffer.destroy(c);
  r.capture.written = false;
}

}  // namespace kestrove::renderer
