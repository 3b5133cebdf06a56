/*
 * Turns the fog pass's HDR output into the final picture: a bloom chain first, then a tonemap draw
 * that reads the lit colour and the bloom. Resources live in two groups. The sampler and layouts
 * are made once by create_post_render_resources; render passes, images, descriptor sets and
 * pipelines follow the swapchain and are rebuilt with it, so the first group must exist before the
 * second. Per frame, record_bloom fills the levels of one swapchain image's target and
 * record_tonemap then samples the largest of them. The order in which descriptor sets are written
 * at creation is the order the recording functions index them by.
 */
#include "client/renderer/post.hpp"

#include <fmt/format.h>

#include <limits>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

// Each post image is drawn to in one pass and sampled in a later one, so it needs both usages.
constexpr VkImageUsageFlags kPostImageUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// Makes one image with its memory, view and framebuffer. The framebuffer is built against the
// overwrite pass, which must therefore exist already; the accumulate pass is compatible with it
// and uses the same framebuffer.
Result<PostImage> create_post_image(RendererState& r, std::uint32_t width, std::uint32_t height) {
  const VulkanContext& c = *r.context;
  const VkFormat format = r.swapchain.scene_color_format;
  const OffscreenImage made = KS_TRY(create_offscreen_image_with_extent(c, format, kPostImageUsage, width, height));
  PostImage out;
  out.image = made.image;
  out.memory = made.memory;
  out.width = width;
  out.height = height;
  auto view = create_image_view(c, out.image, format, VK_IMAGE_ASPECT_COLOR_BIT, "create Vulkan offscreen image view");
  if (!view) {
    // On failure the caller receives only the error, so what has been made up to here has to be
    // released before returning.
    out.destroy(c);
    return fail(std::move(view.error()));
  }
  out.view = *view;
  auto framebuffer = create_framebuffer(c, r.post.overwrite_render_pass, std::span(&out.view, 1), {width, height},
                                        "create a post-processing framebuffer");
  if (!framebuffer) {
    out.destroy(c);
    return fail(std::move(framebuffer.error()));
  }
  out.framebuffer = *framebuffer;
  return out;
}

// What the bloom chain and the tonemap read as the lit colour of swapchain image k: the fog
// pass's output.
VkImageView lit_source(const RendererState& r, std::size_t k) { return r.post.targets[k].lit.view; }

// Allocates and writes the sets for all targets from a single pool sized exactly for them. A
// target with L levels needs L downsample and L - 1 upsample sets, plus two tonemap sets. With 3
// targets of 4 levels that is 3 * 7 = 21 bloom sets and 6 tonemap sets. The level count is read
// from the first target, as all targets are given the same sizes.
Status create_post_descriptor_sets(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  const std::uint64_t targets = p.targets.size();
  const std::uint64_t levels = targets == 0 ? 0 : p.targets.front().bloom.size();
  const std::uint64_t bloom_sets = targets * (2 * levels - 1);
  const std::uint64_t tonemap_sets = 2 * targets;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  if (bloom_sets + tonemap_sets > kU32) return fail("too many post-processing descriptor sets");
  // One image per bloom set and two per tonemap set: (2L - 1) + 4 = 2L + 3 for a target. The
  // counts are kept in 64 bits so that they can be checked before they are narrowed for Vulkan.
  const std::uint64_t images = targets * (2 * levels + 3);
  if (images > kU32) return fail("too many post-processing image descriptors");
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, static_cast<std::uint32_t>(images)},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, static_cast<std::uint32_t>(tonemap_sets)}};
  p.descriptor_pool = KS_TRY(create_descriptor_pool(c, static_cast<std::uint32_t>(bloom_sets + tonemap_sets), sizes,
                                                    "create the post-processing descriptor pool"));
  std::vector<VkDescriptorSet> bloom = KS_TRY(
      allocate_descriptor_sets(c, p.descriptor_pool, p.bloom_set_layout, bloom_sets, "allocate bloom descriptor sets"));
  p.tonemap_sets = KS_TRY(allocate_descriptor_sets(c, p.descriptor_pool, p.tonemap_set_layout, tonemap_sets,
                                                   "allocate tonemap descriptor sets"));
  // Runs through the flat list of bloom sets and deals them out in target order, downsample sets
  // before upsample sets. Both loops together must consume as many sets per target as the 2L - 1
  // above.
  std::size_t next = 0;
  for (std::size_t k = 0; k < p.targets.size(); ++k) {
    PostTarget& t = p.targets[k];
    for (std::size_t i = 0; i < t.bloom.size(); ++i) {
      t.downsample_sets.push_back(bloom[next++]);
      // Level 0 reads the full-size lit image; a later level reads the one before it.
      const VkDescriptorImageInfo source = image_info(p.sampler, i == 0 ? lit_source(r, k) : t.bloom[i - 1].view);
      update_descriptor_sets(c, std::array{image_write(t.downsample_sets.back(), 0, source)});
    }
    // Set j is for drawing into level j and so reads the smaller level j + 1. The last level has
    // nothing below it and gets no set. record_bloom relies on this numbering.
    for (std::size_t j = 0; j + 1 < t.bloom.size(); ++j) {
      t.upsample_sets.push_back(bloom[next++]);
      const VkDescriptorImageInfo source = image_info(p.sampler, t.bloom[j + 1].view);
      update_descriptor_sets(c, std::array{image_write(t.upsample_sets.back(), 0, source)});
    }
  }
  for (std::size_t k = 0; k < p.targets.size(); ++k) {
    for (std::uint32_t s = 0; s < kFrameSlots; ++s) {
      // One set per pair of image and frame slot: the lit and bloom views belong to the swapchain
      // image, the scene uniform buffer to the slot. The stride of two must match the index in
      // record_tonemap.
      const VkDescriptorSet set = p.tonemap_sets[2 * k + s];
      const VkDescriptorImageInfo lit = image_info(p.sampler, lit_source(r, k));
      // Only the first level is bound, because the upsampling has by then added the smaller levels
      // into it.
      const VkDescriptorImageInfo bloom_level = image_info(p.sampler, p.targets[k].bloom.front().view);
      const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[s].buffer, 0, kTonemapSceneRange};
      update_descriptor_sets(c, std::array{image_write(set, 0, lit), image_write(set, 1, bloom_level),
                                           buffer_write(set, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, scene)});
    }
  }
  return ok();
}

// Each pipeline is tied to the render pass it is used in, so these passes must exist first.
// Downsampling replaces its target and blends nothing; upsampling blends additively over what the
// accumulate pass loaded. The tonemap draws straight into the swapchain's own pass.
Status create_post_pipelines(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  p.downsample_pipeline = KS_TRY(post::create_fullscreen_pipeline(
      c, shaders::bytes(shaders::bloom_downsample_frag()), "bloom downsample", p.bloom_pipeline_layout,
      p.overwrite_render_pass, Blend::Off));
  p.upsample_pipeline = KS_TRY(post::create_fullscreen_pipeline(c, shaders::bytes(shaders::bloom_upsample_frag()),
                                                                "bloom upsample", p.bloom_pipeline_layout,
                                                                p.accumulate_render_pass, Blend::Additive));
  p.tonemap_pipeline = KS_TRY(post::create_fullscreen_pipeline(c, shaders::bytes(shaders::tonemap_frag()), "tonemap",
                                                               p.tonemap_pipeline_layout,
                                                               r.swapchain.swapchain_render_pass, Blend::Off));
  return ok();
}

// Begins a colour-only pass over a target of the given size, with viewport and scissor.
void begin_fullscreen_pass(const VulkanContext& c, VkCommandBuffer cmd, VkRenderPass pass, VkFramebuffer framebuffer,
                           std::uint32_t width, std::uint32_t height) {
  // No clear values are given, because the post passes either load the old content or don't care
  // about it. The pass is left open for the caller to draw in and end.
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = pass;
  rbi.framebuffer = framebuffer;
  rbi.renderArea = {{0, 0}, {width, height}};
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  // Viewport and scissor are set on the command buffer, which lets one pipeline draw into levels
  // of different sizes.
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {width, height}};
  c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
  c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
}

}  // namespace

// Halves the size from level to level, rounding down but never below 1, since Vulkan rejects an
// extent of zero. A 1920 x 1080 swapchain starts with 960 x 540, then 480 x 270. The minimum sides
// are compared with the full swapchain size, not with the level's, and the first one not met ends
// the chain.
std::vector<BloomLevelSize> bloom_level_sizes(std::uint32_t width, std::uint32_t height) {
  std::vector<BloomLevelSize> levels;
  BloomLevelSize size{std::max(1u, width / 2), std::max(1u, height / 2)};
  for (std::uint32_t k = 0; k < kMaxBloomLevels; ++k) {
    if (width < kBloomLevelMinSide[k] || height < kBloomLevelMinSide[k]) break;
    levels.push_back(size);
    size = {std::max(1u, size.width / 2), std::max(1u, size.height / 2)};
  }
  return levels;
}

// Returns 0 for the listed sRGB formats, where the hardware encodes on write and a second encoding
// in the shader would brighten the picture, and 1 for other formats. The number is pushed to the
// tonemap shader as it is.
std::uint32_t tonemap_encodes_srgb(VkFormat f) {
  return (f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32) ? 0u
                                                                                                             : 1u;
}

// Releases in reverse order of creation: the framebuffer refers to the view, the view to the
// image, and the image is bound to the memory. create_post_image also calls this on an image that
// is only partly built.
void PostImage::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  release(framebuffer, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(view, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release(image, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release(memory, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
}

// Releases what depends on the swapchain's format, size or image count, and keeps the sampler and
// layouts for the next create_post_swapchain_resources. Vulkan requires that the GPU has finished
// with these objects before they are destroyed.
void PostRenderer::destroy_swapchain_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  for (VkPipeline* p : {&downsample_pipeline, &upsample_pipeline, &tonemap_pipeline}) {
    release(*p, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  }
  release(descriptor_pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  // Destroying the pool has freed its sets, so the handles are only forgotten here; the bloom
  // sets' handles go with the targets below.
  tonemap_sets.clear();
  for (PostTarget& t : targets) {
    t.lit.destroy(c);
    for (PostImage& b : t.bloom) b.destroy(c);
  }
  targets.clear();
  release(overwrite_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  release(accumulate_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
}

void PostRenderer::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  destroy_swapchain_resources(c);
  release(sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(bloom_pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(tonemap_pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(bloom_set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
  release(tonemap_set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
}

namespace post {

// The fragment shader stage in the first dependency makes a pass wait until earlier sampling of
// its target has finished. The second makes the colour writes visible to the fragment shader of
// whichever pass samples the image next.
Result<VkRenderPass> create_post_render_pass(const VulkanContext& c, VkFormat format, VkAttachmentLoadOp load,
                                             VkImageLayout initial_layout, std::string_view phrase) {
  // Reads too, also for the overwrite pass: the overwrite and accumulate passes then differ only
  // in load operation and initial layout, so they stay compatible and every post image's one
  // framebuffer serves both (the validation layer compares dependencies as well).
  const VkSubpassDependency deps[] = {
      external_to_subpass(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT),
      subpass_to_external(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT)};
  RenderPassDesc desc;
  // Ending in the shader-read layout lets the next pass sample the image without a barrier of its
  // own. It is also the initial layout of the accumulate pass, which draws into a level again
  // after downsampling.
  desc.color = AttachmentDesc{format, load, initial_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  desc.dependencies = deps;
  return create_render_pass(c, desc, phrase);
}

// Pairs the shared fullscreen triangle vertex shader with the given fragment shader; such a
// pipeline is drawn with three vertices. The name also goes into the error phrase, as in "create
// the bloom downsample pipeline".
Result<VkPipeline> create_fullscreen_pipeline(const VulkanContext& c, std::span<const std::byte> fragment,
                                              std::string_view name, VkPipelineLayout layout, VkRenderPass pass,
                                              Blend blend) {
  GraphicsPipelineDesc desc;
  desc.blend = blend;
  desc.layout = layout;
  desc.render_pass = pass;
  return create_graphics_pipeline(c, shaders::bytes(shaders::fullscreen_triangle_vert()), fragment, name, desc,
                                  fmt::format("create the {} pipeline", name));
}

}  // namespace post

// Makes the part that does not depend on the swapchain. Each handle is stored in r.post as soon as
// it exists, so after a failure PostRenderer::destroy can still reach the earlier ones.
Status create_post_render_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  p.sampler = KS_TRY(create_sampler(c, {}, "create the post-processing sampler"));
  const VkDescriptorSetLayoutBinding bloom[] = {fragment_sampler_binding(0)};
  p.bloom_set_layout = KS_TRY(create_set_layout(c, bloom, "create the bloom descriptor set layout"));
  const VkPushConstantRange bloom_push[] = {{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kBloomPushBytes}};
  p.bloom_pipeline_layout = KS_TRY(create_pipeline_layout(c, std::span(&p.bloom_set_layout, 1), bloom_push,
                                                          "create the bloom pipeline layout"));
  // Binding 0 is the lit colour, 1 the bloom and 2 the scene uniform buffer, the same numbers
  // create_post_descriptor_sets writes to.
  const VkDescriptorSetLayoutBinding tonemap[] = {
      fragment_sampler_binding(0), fragment_sampler_binding(1),
      descriptor_binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT)};
  p.tonemap_set_layout = KS_TRY(create_set_layout(c, tonemap, "create the tonemap descriptor set layout"));
  const VkPushConstantRange tonemap_push[] = {{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kTonemapPushBytes}};
  p.tonemap_pipeline_layout = KS_TRY(create_pipeline_layout(c, std::span(&p.tonemap_set_layout, 1), tonemap_push,
                                                            "create the tonemap pipeline layout"));
  return ok();
}

// The order matters: framebuffers need the overwrite pass, descriptor sets need the image views,
// and pipelines need the passes and layouts. Targets are appended, so a rebuild has to call
// destroy_swapchain_resources first.
Status create_post_swapchain_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  const SwapchainResources& s = r.swapchain;
  if (s.images.empty()) return fail("post-processing requires swapchain images");
  p.encode_srgb = tonemap_encodes_srgb(s.swapchain_format);
  p.overwrite_render_pass =
      KS_TRY(post::create_post_render_pass(c, s.scene_color_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                           VK_IMAGE_LAYOUT_UNDEFINED, "create the post-processing overwrite render pass"));
  p.accumulate_render_pass = KS_TRY(post::create_post_render_pass(c, s.scene_color_format, VK_ATTACHMENT_LOAD_OP_LOAD,
                                                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                                  "create the post-processing accumulate render pass"));
  const std::vector<BloomLevelSize> levels = bloom_level_sizes(s.extent.width, s.extent.height);
  for (std::size_t i = 0; i < s.images.size(); ++i) {
    // Added to the list before it is filled, so that images made before a failure are still found
    // by destroy_swapchain_resources.
    PostTarget& t = p.targets.emplace_back();
    t.lit = KS_TRY_CTX("create the HDR lit image", create_post_image(r, s.extent.width, s.extent.height));
    for (const BloomLevelSize& level : levels) {
      t.bloom.push_back(KS_TRY_CTX("create a bloom image", create_post_image(r, level.width, level.height)));
    }
  }
  KS_CHECK(create_post_descriptor_sets(r));
  KS_CHECK(create_post_pipelines(r));
  return ok();
}

// Goes down the chain from the lit image to the smallest level, then back up, adding each level
// into the next larger one. The fog pass must have written the lit image of this swapchain image
// before.
void record_bloom(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index) {
  const VulkanContext& c = *r.context;
  const PostRenderer& p = r.post;
  const PostTarget& t = p.targets[image_index];
  // The stored zone's own threshold, not the time-of-day lighting's.
  const float threshold = r.world.zone ? r.world.zone->environment.post.bloom_threshold : 1.0f;
  const std::size_t n = t.bloom.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PostImage& level = t.bloom[i];
    // The lit colour has the lit image's size (the swapchain extent).
    const PostImage& source = i == 0 ? t.lit : t.bloom[i - 1];
    begin_fullscreen_pass(c, cmd, p.overwrite_render_pass, level.framebuffer, level.width, level.height);
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.downsample_pipeline);
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.bloom_pipeline_layout, 0, 1,
                               &t.downsample_sets[i], 0, nullptr);
    // The size of one source texel, a flag that is 1 only for the step reading the lit image, and
    // the threshold. For level 0 of a 1920 x 1080 swapchain the first two are 1/1920 and 1/1080.
    const std::array<float, 4> parameters{1.0f / static_cast<float>(source.width),
                                          1.0f / static_cast<float>(source.height), i == 0 ? 1.0f : 0.0f, threshold};
    c.vk.CmdPushConstants(cmd, p.bloom_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kBloomPushBytes,
                          parameters.data());
    c.vk.CmdDraw(cmd, 3, 1, 0, 0);
    c.vk.CmdEndRenderPass(cmd);
  }
  // Runs s from n - 1 down to 1: with 4 levels, 3 into 2, 2 into 1, 1 into 0. Smallest first, so a
  // level already holds the sum of the smaller ones when it is added to the next. With a single
  // level there is nothing to add.
  for (std::size_t s = n; s-- > 1;) {
    const PostImage& target = t.bloom[s - 1];
    const PostImage& source = t.bloom[s];
    // This pass loads the target, keeping the downsampled colour that the additive blend adds to;
    // the overwrite pass would discard it.
    begin_fullscreen_pass(c, cmd, p.accumulate_render_pass, target.framebuffer, target.width, target.height);
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.upsample_pipeline);
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.bloom_pipeline_layout, 0, 1,
                               &t.upsample_sets[s - 1], 0, nullptr);
    const std::array<float, 4> parameters{1.0f / static_cast<float>(source.width),
                                          1.0f / static_cast<float>(source.height), 1.0f, 0.0f};
    c.vk.CmdPushConstants(cmd, p.bloom_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kBloomPushBytes,
                          parameters.data());
    c.vk.CmdDraw(cmd, 3, 1, 0, 0);
    c.vk.CmdEndRenderPass(cmd);
  }
}

// Opens no pass and sets no viewport or scissor: the caller must have begun a pass compatible with
// the swapchain render pass and set both. Image 2 in slot 1 uses set 2 * 2 + 1 = 5.
void record_tonemap(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot) {
  const VulkanContext& c = *r.context;
  const PostRenderer& p = r.post;
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.tonemap_pipeline);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.tonemap_pipeline_layout, 0, 1,
                             &p.tonemap_sets[2 * image_index + slot], 0, nullptr);
  c.vk.CmdPushConstants(cmd, p.tonemap_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kTonemapPushBytes,
                        &p.encode_srgb);
  c.vk.CmdDraw(cmd, 3, 1, 0, 0);
}

}  // namespace kestrove::renderer
