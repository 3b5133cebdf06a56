// The hovered target's outline: its visible pixels into a selection mask (depth-tested against
// the world pass's depth, which the mask pass loads), then, in the swapchain pass, every pixel
// just outside the mask whose own surface is not in front of the masked one painted in the
// outline colour.

#include "client/renderer/hover_outline.hpp"

#include <limits>

#include "client/geometry/lod.hpp"
#include "client/renderer/choices.hpp"
#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

// The mask is written as a colour attachment by the mask pass and then sampled by the composite,
// so its images need both usages.
constexpr VkImageUsageFlags kMaskUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// The mask's colour is cleared; the scene depth is loaded for the test and stored again, since
// the fog pass and the composite read it afterwards. The outgoing dependency therefore orders the
// depth store (late fragment tests, depth writes) as well as the colour before those reads.
Result<VkRenderPass> create_mask_render_pass(const VulkanContext& c, VkFormat mask_format, VkFormat depth_format) {
  // A depth write can happen in either test stage, so the incoming dependency waits for both
  // before the mask pass reads that depth.
  constexpr VkPipelineStageFlags kTests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  const VkSubpassDependency deps[] = {
      external_to_subpass(kTests | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT),
      subpass_to_external(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT)};
  RenderPassDesc desc;
  // The previous contents may be discarded because the pass clears the mask. The final layout is
  // the one the composite samples in, so no separate barrier is recorded between the two passes.
  desc.color = AttachmentDesc{mask_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  // The depth enters, stays and leaves in the same read-only layout, so this pass makes no
  // transition. The preceding pass must already have left it in that layout.
  desc.depth = AttachmentDesc{depth_format, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  // A read-only layout forbids depth writes in the subpass, which holds only as long as the mask
  // pipeline keeps its depth writes off.
  desc.depth_subpass_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  desc.dependencies = deps;
  return create_render_pass(c, desc, "create hovered-entity selection-mask render pass");
}

// Makes one mask per scene depth view, at the swapchain extent, so that both can share a
// framebuffer. Each handle goes into h as soon as it exists: if a view fails, its image and memory
// are already recorded there and destroy can release them.
Status create_mask_images(const VulkanContext& c, const SwapchainResources& s, VkFormat format,
                          HoverOutlineRenderer& h) {
  for (std::size_t i = 0; i < s.scene_depth_views.size(); ++i) {
    const OffscreenImage made =
        KS_TRY_CTX("create hovered-entity selection-mask image",
                   create_offscreen_image_with_extent(c, format, kMaskUsage, s.extent.width, s.extent.height));
    h.mask_images.push_back(made.image);
    h.mask_memories.push_back(made.memory);
    h.mask_views.push_back(KS_TRY_CTX(
        "create hovered-entity selection-mask image view",
        create_image_view(c, made.image, format, VK_IMAGE_ASPECT_COLOR_BIT, "create Vulkan offscreen image view")));
  }
  return ok();
}

// Reuses the world vertex shader and the world pipeline layout, so the target is transformed as in
// the world and record_selection_mask can bind a world lighting set with this pipeline.
Status create_mask_pipeline(const RendererState& r, HoverOutlineRenderer& h) {
  GraphicsPipelineDesc desc;
  desc.input = VertexInput::Mesh;
  // Tests against the scene depth without writing it. A target already in that depth buffer meets
  // its own surface at equal depth, so a strict less-than would reject the very pixels to be
  // marked; LESS_OR_EQUAL keeps them and still drops those behind nearer geometry.
  desc.depth = {true, false, VK_COMPARE_OP_LESS_OR_EQUAL};
  desc.write_mask = VK_COLOR_COMPONENT_R_BIT;
  desc.layout = r.world_pipelines.layout;
  desc.render_pass = h.mask_render_pass;
  h.mask_pipeline = KS_TRY(create_graphics_pipeline(*r.context, shaders::bytes(shaders::world_vert()),
                                                    shaders::bytes(shaders::hover_selection_mask_frag()),
                                                    "hover selection mask", desc,
                                                    "create hovered-entity selection-mask pipeline"));
  return ok();
}

// Draws in the swapchain pass, so it is tied to that render pass. Alpha blending lets the shader
// leave the tonemapped picture untouched wherever it outputs zero alpha.
Status create_outline_composite_pipeline(const VulkanContext& c, VkRenderPass swapchain_pass, HoverOutlineRenderer& h) {
  GraphicsPipelineDesc desc;
  desc.blend = Blend::Alpha;
  desc.layout = h.outline_pipeline_layout;
  desc.render_pass = swapchain_pass;
  h.composite_pipeline = KS_TRY(create_graphics_pipeline(
      c, shaders::bytes(shaders::fullscreen_triangle_vert()), shaders::bytes(shaders::hover_outline_composite_frag()),
      "hover outline composite", desc, "create hovered-entity outline composite pipeline"));
  return ok();
}

// Builds in dependency order: the set layout comes before the pipeline layout and the set
// allocation, the pool before the sets, and the pipeline layout before the pipeline. There is one
// set per image, selected later by image index.
Status create_outline_composite_resources(const VulkanContext& c, VkRenderPass swapchain_pass,
                                          std::span<const VkImageView> scene_depth_views, HoverOutlineRenderer& h) {
  if (scene_depth_views.size() != h.mask_views.size()) return fail("selection-mask and scene-depth image counts do not match");
  if (scene_depth_views.empty()) return fail("hover outline requires at least one scene image");
  SamplerDesc nearest;
  // Nearest sampling returns exact texels. Linear filtering would mix selected with unselected
  // mask values, and near with far depths, along the edges the outline is found from.
  nearest.filter = VK_FILTER_NEAREST;
  h.outline_sampler = KS_TRY(create_sampler(c, nearest, "create hovered-entity outline sampler"));
  const VkDescriptorSetLayoutBinding bindings[] = {fragment_sampler_binding(0), fragment_sampler_binding(1)};
  h.outline_set_layout = KS_TRY(create_set_layout(c, bindings, "create hovered-entity outline descriptor layout"));
  h.outline_pipeline_layout = KS_TRY(create_pipeline_layout(c, std::span(&h.outline_set_layout, 1), {},
                                                            "create hovered-entity outline pipeline layout"));
  const std::uint64_t count = scene_depth_views.size();
  if (count > std::numeric_limits<std::uint32_t>::max()) return fail("too many hover-outline image sets");
  // Each set holds two sampled images, so 3 images need 3 sets and 6 descriptors. The product is
  // taken in 64 bits and checked before the cast, since a count that fits 32 bits may not fit once
  // doubled.
  if (2 * count > std::numeric_limits<std::uint32_t>::max()) return fail("too many hover-outline image descriptors");
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, static_cast<std::uint32_t>(2 * count)}};
  h.outline_pool = KS_TRY(create_descriptor_pool(c, static_cast<std::uint32_t>(count), sizes,
                                                 "create hovered-entity outline descriptor pool"));
  h.outline_sets = KS_TRY(allocate_descriptor_sets(c, h.outline_pool, h.outline_set_layout, count,
                                                   "allocate hovered-entity outline descriptor sets"));
  for (std::size_t i = 0; i < count; ++i) {
    const VkDescriptorImageInfo mask = image_info(h.outline_sampler, h.mask_views[i]);
    // The mask pass leaves the depth in the read-only depth layout, and the descriptor has to name
    // the layout the image is in when it is sampled. Binding 0 is the mask and binding 1 the
    // depth, in the order the composite shader's bindings are filled.
    const VkDescriptorImageInfo depth =
        image_info(h.outline_sampler, scene_depth_views[i], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    update_descriptor_sets(c, std::array{image_write(h.outline_sets[i], 0, mask), image_write(h.outline_sets[i], 1, depth)});
  }
  return create_outline_composite_pipeline(c, swapchain_pass, h);
}

}  // namespace

// Users go before what they use: framebuffers before the views they hold, views before images,
// images before their memory. The GPU must have finished with all of these objects before the
// call.
void HoverOutlineRenderer::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  release_all(mask_framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(composite_pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(mask_pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(outline_pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  // Destroying the pool frees its sets, so only the stale handles are dropped here.
  outline_sets.clear();
  release(outline_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(outline_pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(outline_set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
  release(mask_render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  release_all(mask_views, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release_all(mask_images, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release_all(mask_memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
}

// Fills r.hover_outline from the current swapchain, whose depth views, extent, formats and render
// pass must exist, as must the world pipeline layout. The lists are appended to, so they must be
// empty on entry: leftover entries would shift the image indices and fail the count check. On an
// error, whatever was made stays in h for destroy.
Status create_hover_outline_swapchain_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  const SwapchainResources& s = r.swapchain;
  HoverOutlineRenderer& h = r.hover_outline;
  const VkFormat format = KS_TRY(choose_mask_format(c.format_features(), s.scene_color_format));
  h.mask_render_pass = KS_TRY_CTX("create hovered-entity selection-mask pass",
                                  create_mask_render_pass(c, format, s.depth_format));
  KS_CHECK(create_mask_images(c, s, format, h));
  if (h.mask_views.size() != s.scene_depth_views.size()) {
    return fail("selection-mask and scene-depth image counts do not match");
  }
  for (std::size_t i = 0; i < h.mask_views.size(); ++i) {
    // The order matches the render pass attachments: colour at 0, depth at 1.
    const VkImageView views[] = {h.mask_views[i], s.scene_depth_views[i]};
    h.mask_framebuffers.push_back(KS_TRY_CTX(
        "create hovered-entity selection-mask framebuffers",
        create_framebuffer(c, h.mask_render_pass, views, s.extent, "create hovered-entity selection-mask framebuffer")));
  }
  KS_CHECK(create_mask_pipeline(r, h));
  KS_CHECK_CTX("create hovered-entity outline composite resources",
               create_outline_composite_resources(c, s.swapchain_render_pass, s.scene_depth_views, h));
  return ok();
}

// The pass is begun and ended even when nothing is drawn, because its clear and final layout
// transition are what give the composite an empty, readable mask. image_index selects the
// framebuffer, while slot selects the lighting set; the two are separate indices.
void record_selection_mask(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                           const math::WorldCameraFrame& camera) {
  const HoverOutlineRenderer& h = r.hover_outline;
  if (image_index >= h.mask_framebuffers.size()) return;
  const VulkanContext& c = *r.context;
  const VkExtent2D extent = r.swapchain.extent;
  VkClearValue clears[2]{};
  // Zero means not selected. The second clear value has no effect, since the depth attachment is
  // loaded rather than cleared.
  clears[0].color = {{0.0f, 0.0f, 0.0f, 0.0f}};
  clears[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = h.mask_render_pass;
  rbi.framebuffer = h.mask_framebuffers[image_index];
  rbi.renderArea = {{0, 0}, extent};
  rbi.clearValueCount = 2;
  rbi.pClearValues = clears;
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  set_viewport_and_scissor(c, cmd, extent);
  // Without a pipeline there is no target, so the mask is just cleared. The checks below read
  // hovered_entity only once a model has been resolved.
  const std::optional<HoverModel> target = h.mask_pipeline != VK_NULL_HANDLE ? resolve_hovered_model(r) : std::nullopt;
  const bool local_player = target && std::holds_alternative<HoveredWorldTarget::LocalPlayer>(r.world.hovered_entity->target);
  const bool zone_asset = target && std::holds_alternative<HoveredWorldTarget::ZoneAsset>(r.world.hovered_entity->target);
  bool draw = target.has_value();
  // The draw distance is measured from the camera's target point, not from the eye, so zooming out
  // alone does not drop the outline.
  if (draw && !world_render::model_bounds_within_distance(camera.target, target->bounds, target->transform,
                                                          static_cast<float>(r.ui.draw_distance))) {
    draw = false;
  }
  // A placed model cut open around the player shows no outline while it is cut.
  if (draw && zone_asset &&
      world_render::see_through_cuts_into(camera.eye, scene_uniform::see_through_target(camera, r.see_through_occluders),
                                          target->transform, target->bounds)) {
    draw = false;
  }
  if (draw) {
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, h.mask_pipeline);
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 0, 1,
                               &r.world_pipelines.lighting_sets[slot], 0, nullptr);
    // The local player is drawn at the most detailed level; other targets get a level chosen from
    // the eye position. It has to agree with the level that produced the scene depth, as a
    // differing surface would fail the depth test in places and leave holes in the mask.
    const std::uint32_t level =
        local_player ? 0 : geometry::lod::select_lod(camera.eye, target->bounds, target->transform,
                                                     geometry::lod::kLodThresholds);
    record_mesh_draw(r, cmd, *target->mesh, camera.view_projection, target->transform, level);
  }
  c.vk.CmdEndRenderPass(cmd);
}

void record_outline_composite(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index) {
  const HoverOutlineRenderer& h = r.hover_outline;
  // A hovered target whose draw was skipped, for instance beyond the draw distance, still gets
  // this far; the composite then runs over an empty mask. The index check also covers the case
  // where no sets were created.
  if (r.ui.screen != hud::UiScreen::InWorld || !r.world.hovered_entity || image_index >= h.outline_sets.size() ||
      h.composite_pipeline == VK_NULL_HANDLE) {
    return;
  }
  const VulkanContext& c = *r.context;
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, h.composite_pipeline);
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, h.outline_pipeline_layout, 0, 1,
                             &h.outline_sets[image_index], 0, nullptr);
  // Three vertices with no vertex buffer bound: the vertex shader forms one triangle that covers
  // the screen.
  c.vk.CmdDraw(cmd, 3, 1, 0, 0);
}

}  // namespace kestrove::renderer
