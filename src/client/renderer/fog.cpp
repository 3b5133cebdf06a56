/*
 * Builds and records the fullscreen pass that turns the HDR scene colour and depth, the slot's
 * shadow cascades and its Scene block into the lit image. Its objects have two lifetimes: samplers
 * and layouts are made once, while the pool, sets, render pass, framebuffers and pipelines are
 * remade with the swapchain and depend on those layouts. Creation and recording share one indexing
 * rule, 2 * image + slot for descriptor sets and the image alone for framebuffers. Recording draws
 * the sky picked by daylight, if one was built, then the fog pipeline, and closes with a barrier
 * that the render pass must declare in advance.
 */
#include "client/renderer/fog.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

// Leaves the samplers and both layouts alive, so create_fog_swapchain_resources can run again
// afterwards. The device must have finished every frame that uses these objects.
void FogRenderer::destroy_swapchain_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  release(pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  for (VkPipeline& p : sky_pipelines) release(p, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  // Destroying the pool already freed the sets; only their dead handles are dropped here.
  sets.clear();
  release_all(framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
}

namespace {

// The store of the scene depth at the end of the pass counts as a write after the fog shader's
// reads of the same image: the pass ends with a barrier of the subpass on itself that orders
// those reads before it (the store writes back the unchanged depth).
constexpr VkPipelineStageFlags kFogDepthTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
// Serves twice: as the subpass's self-dependency and as the source of the masks for the barrier in
// record_fog. Vulkan accepts a barrier inside a render pass only if such a dependency covers it,
// so both uses must change together. The access masks are zero because ordering a write after
// reads needs no memory to be made visible.
constexpr VkSubpassDependency kFogDepthReadsBeforeStore{0,
                                                        0,
                                                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                        kFogDepthTests,
                                                        0,
                                                        0,
                                                        VK_DEPENDENCY_BY_REGION_BIT};

// The lit image is written whole (nothing loaded) and left for bloom and tonemap to sample. The
// scene depth is loaded for the test and stored again unchanged, in its read-only layout: the
// fog shader samples it in the same pass, and the outline composite reads it afterwards, so the
// outgoing dependency orders the depth store as well as the colour before those reads.
Result<VkRenderPass> create_fog_render_pass(const VulkanContext& c, VkFormat color_format, VkFormat depth_format) {
  constexpr VkPipelineStageFlags kTests = kFogDepthTests;
  // The fragment shader stage among the incoming sources makes earlier sampling of the lit image
  // finish before it is overwritten. Those are reads, so the stage alone is enough and no access
  // bit accompanies it.
  const VkSubpassDependency deps[] = {
      kFogDepthReadsBeforeStore,
      external_to_subpass(
          kTests | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT),
      subpass_to_external(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT)};
  RenderPassDesc desc;
  // Discarding the old contents is valid only while the draws together cover every pixel; a gap
  // between the sky and fog depth tests would leave undefined colour there.
  desc.color = AttachmentDesc{color_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  // The initial layout is a precondition: the scene depth must already be in the read-only layout
  // when this pass begins.
  desc.depth = AttachmentDesc{depth_format, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  // Must equal the layout written into descriptor binding 1, since the same image is attached and
  // sampled at once.
  desc.depth_subpass_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  desc.dependencies = deps;
  return create_render_pass(c, desc, "create the volumetric fog render pass");
}

// Which pixels a fog pipeline shades (the shader's constants 0 and 1) and how the depth test
// picks them: every fragment lies at kFogBackgroundDepth, so LESS_OR_EQUAL passes where the
// scene depth is at least that (the sky) and GREATER where it is less (the fogged scene).
struct FogPipelineKind {
  // The constants are VkBool32 rather than bool because Vulkan requires that size for boolean
  // specialization constants.
  VkBool32 shades_sky;
  VkBool32 shades_fog;
  float background_depth;
  VkBool32 day_sky = VK_TRUE;
  VkBool32 night_sky = VK_TRUE;
  // Has to stay the last member: its offset marks the end of the data handed to the shader.
  DepthState depth;
};

// Needs the pipeline layout and the render pass already stored in r.fog. The name also forms the
// error text: "day sky" gives "create the day sky pipeline".
Result<VkPipeline> create_fog_pipeline(const RendererState& r, const FogPipelineKind& kind, std::string_view name) {
  const VkSpecializationMapEntry entries[] = {{0, offsetof(FogPipelineKind, shades_sky), sizeof(VkBool32)},
                                             {1, offsetof(FogPipelineKind, shades_fog), sizeof(VkBool32)},
                                             {2, offsetof(FogPipelineKind, background_depth), sizeof(float)},
                                             {3, offsetof(FogPipelineKind, day_sky), sizeof(VkBool32)},
                                             {4, offsetof(FogPipelineKind, night_sky), sizeof(VkBool32)}};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = static_cast<std::uint32_t>(std::size(entries));
  specialization.pMapEntries = entries;
  // Stops before the depth state, which is pipeline state and not a shader constant; the five
  // entries read bytes 0 to 19.
  specialization.dataSize = offsetof(FogPipelineKind, depth);
  specialization.pData = &kind;
  GraphicsPipelineDesc desc;
  desc.fragment_constants = &specialization;
  desc.depth = kind.depth;
  desc.layout = r.fog.pipeline_layout;
  desc.render_pass = r.fog.render_pass;
  return create_graphics_pipeline(*r.context, shaders::bytes(shaders::fullscreen_triangle_vert()),
                                  shaders::bytes(shaders::volumetric_fog_frag()), name, desc,
                                  fmt::format("create the {} pipeline", name));
}

}  // namespace

void FogRenderer::destroy_render_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  destroy_swapchain_resources(c);
  release(color_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(depth_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
}

// NaN fails both comparisons and falls through to Blend, the variant that has both skies enabled.
// For example, 1.0 gives Day, 0.4 gives Blend and -0.1 gives Night.
SkyKind sky_kind(float daylight) {
  if (daylight >= 1.0f) return SkyKind::Day;
  if (daylight <= 0.0f) return SkyKind::Night;
  return SkyKind::Blend;
}

// Each handle goes into r.fog as soon as it exists, so after a later step fails
// destroy_render_resources can still find the earlier ones.
Status create_fog_render_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  FogRenderer& f = r.fog;
  f.color_sampler = KS_TRY(create_sampler(c, {}, "create the fog color sampler"));
  SamplerDesc nearest;
  // Filtering across a silhouette would blend two depths into one that belongs to neither surface.
  nearest.filter = VK_FILTER_NEAREST;
  f.depth_sampler = KS_TRY(create_sampler(c, nearest, "create the fog depth sampler"));
  // The binding numbers and types must agree with the writes in create_fog_swapchain_resources,
  // and the pool there is sized from this list: three samplers and one uniform buffer per set.
  const VkDescriptorSetLayoutBinding bindings[] = {
      fragment_sampler_binding(0), fragment_sampler_binding(1),
      descriptor_binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT),
      fragment_sampler_binding(3)};
  f.set_layout = KS_TRY(create_set_layout(c, bindings, "create the volumetric fog descriptor set layout"));
  f.pipeline_layout = KS_TRY(
      create_pipeline_layout(c, std::span(&f.set_layout, 1), {}, "create the volumetric fog pipeline layout"));
  return ok();
}

// The previous swapchain's objects must be destroyed first: framebuffers are appended, so
// leftovers would shift the image indices that record_fog uses.
Status create_fog_swapchain_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  FogRenderer& f = r.fog;
  const SwapchainResources& s = r.swapchain;
  const std::uint64_t n = s.scene_color_views.size();
  if (n == 0) return fail("fog requires at least one scene image");
  if (s.scene_depth_views.size() != n) return fail("fog scene color and depth image counts do not match");
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("too many volumetric fog descriptor sets");
  }
  // The arithmetic is 64-bit, so the product cannot wrap before the comparison. Passing it also
  // proves that the smaller set count 2 * n fits the 32-bit cast below.
  if (2 * n * 3 > std::numeric_limits<std::uint32_t>::max()) return fail("too many fog sampled-image descriptors");
  // With three scene images this gives 6 sets, 18 sampler descriptors and 6 uniform buffer
  // descriptors.
  const auto sets = static_cast<std::uint32_t>(2 * n);
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3 * sets},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets}};
  f.pool = KS_TRY(create_descriptor_pool(c, sets, sizes, "create the volumetric fog descriptor pool"));
  f.sets = KS_TRY(allocate_descriptor_sets(c, f.pool, f.set_layout, sets, "allocate volumetric fog descriptor sets"));
  for (std::size_t k = 0; k < n; ++k) {
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      // Image 1 takes sets 2 and 3 for slots 0 and 1. The stride of 2 keeps the pairs distinct
      // only while there are no more than two frame slots.
      const VkDescriptorSet set = f.sets[2 * k + slot];
      const VkDescriptorImageInfo color = image_info(f.color_sampler, s.scene_color_views[k]);
      const VkDescriptorImageInfo depth =
          image_info(f.depth_sampler, s.scene_depth_views[k], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
      // The uniform buffer and the shadow view follow the frame slot while colour and depth follow
      // the image, which is why every combination needs its own set.
      const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[slot].buffer, 0, kSceneUniformBytes};
      const VkDescriptorImageInfo shadow =
          image_info(r.shadow.sampler, r.shadow.array_views[slot], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
      update_descriptor_sets(c, std::array{image_write(set, 0, color), image_write(set, 1, depth),
                                           buffer_write(set, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, scene),
                                           image_write(set, 3, shadow)});
    }
  }
  // Guards the indexing of post.targets just below; extra targets are harmless.
  if (r.post.targets.size() < n) return fail("fog requires a lit image per scene image");
  f.render_pass = KS_TRY(create_fog_render_pass(c, s.scene_color_format, s.depth_format));
  for (std::size_t k = 0; k < n; ++k) {
    const VkImageView views[] = {r.post.targets[k].lit.view, s.scene_depth_views[k]};
    f.framebuffers.push_back(
        KS_TRY(create_framebuffer(c, f.render_pass, views, s.extent, "create a volumetric fog framebuffer")));
  }
  // Only a float depth compares exactly as the shader does; stored depths of the other formats
  // are rounded, so there one pipeline decides per pixel.
  if (s.depth_format == VK_FORMAT_D32_SFLOAT && r.fog_and_sky_apart) {
    // With every fragment at 0.999999, a stored depth of 1.0 passes this test and fails GREATER,
    // while 0.5 does the reverse. A stored depth exactly equal goes to the sky alone, so no pixel
    // is shaded twice or missed.
    constexpr DepthState kSkyPixels{true, false, VK_COMPARE_OP_LESS_OR_EQUAL};
    constexpr auto sky = [](bool day, bool night) {
      return FogPipelineKind{VK_TRUE, VK_FALSE, kFogBackgroundDepth, day ? VK_TRUE : VK_FALSE,
                             night ? VK_TRUE : VK_FALSE, kSkyPixels};
    };
    f.sky_pipelines[static_cast<std::size_t>(SkyKind::Blend)] = KS_TRY(create_fog_pipeline(r, sky(true, true), "sky"));
    f.sky_pipelines[static_cast<std::size_t>(SkyKind::Day)] =
        KS_TRY(create_fog_pipeline(r, sky(true, false), "day sky"));
    f.sky_pipelines[static_cast<std::size_t>(SkyKind::Night)] =
        KS_TRY(create_fog_pipeline(r, sky(false, true), "night sky"));
    f.pipeline = KS_TRY(create_fog_pipeline(
        r, {VK_FALSE, VK_TRUE, kFogBackgroundDepth, VK_TRUE, VK_TRUE, {true, false, VK_COMPARE_OP_GREATER}},
        "volumetric fog"));
  } else {
    // One draw shades both kinds of pixel here, and the sky entries are not filled; record_fog
    // skips a null one.
    f.pipeline = KS_TRY(create_fog_pipeline(r, {VK_TRUE, VK_TRUE, kFogBackgroundDepth, VK_TRUE, VK_TRUE, {}}, "volumetric fog"));
  }
  return ok();
}

// Expects a command buffer that is recording and outside any render pass. When the pipeline, set
// or framebuffer is missing it returns before beginning the pass, so nothing is left half open.
void record_fog(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                float daylight) {
  const VulkanContext& c = *r.context;
  const FogRenderer& f = r.fog;
  if (f.pipeline == VK_NULL_HANDLE || 2 * image_index + slot >= f.sets.size() ||
      image_index >= f.framebuffers.size()) {
    return;
  }
  const VkExtent2D extent = r.swapchain.extent;
  // No clear values are given because neither attachment uses a clear load operation.
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = f.render_pass;
  rbi.framebuffer = f.framebuffers[image_index];
  rbi.renderArea = {{0, 0}, extent};
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  // Every fragment at the background depth, for the tests that split sky from fog.
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                            kFogBackgroundDepth, kFogBackgroundDepth};
  // Depth maps as min + z * (max - min); with both limits equal, the vertex shader's z drops out.
  // The viewport is dynamic state and outlives this pass, so later passes have to set their own,
  // as set_viewport_and_scissor does.
  c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, extent};
  c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
  // One binding serves both draws, because all the fog and sky pipelines are created with this
  // same layout.
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipeline_layout, 0, 1,
                             &f.sets[2 * image_index + slot], 0, nullptr);
  // A daylight of 0.3 selects the blended sky. The sky and fog draws touch disjoint pixels, so the
  // result does not depend on their order.
  if (const VkPipeline sky = f.sky_pipelines[static_cast<std::size_t>(sky_kind(daylight))]; sky != VK_NULL_HANDLE) {
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, sky);
    c.vk.CmdDraw(cmd, 3, 1, 0, 0);
  }
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, f.pipeline);
  c.vk.CmdDraw(cmd, 3, 1, 0, 0);
  // Must follow the last draw and precede the end of the pass, where the depth store happens.
  c.vk.CmdPipelineBarrier(cmd, kFogDepthReadsBeforeStore.srcStageMask, kFogDepthReadsBeforeStore.dstStageMask,
                          kFogDepthReadsBeforeStore.dependencyFlags, 0, nullptr, 0, nullptr, 0, nullptr);
  c.vk.CmdEndRenderPass(cmd);
}

}  // namespace kestrove::renderer
