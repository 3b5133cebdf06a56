// The sun shadow map: per frame slot one two-layer depth image (cascade 0 near, cascade 1 far),
// a comparison sampler, the depth-only pass with its four framebuffers (slot x 2 + cascade), the
// depth-only pipeline, and the two shadow passes of a frame.

#include <string>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

constexpr VkExtent2D kShadowExtent{kSunShadowMapSize, kSunShadowMapSize};
// The depth-only pass's bias: a constant step and a slope term keep lit faces from shadowing
// themselves where the two cascades' texels are coarse.
constexpr DepthBias kShadowDepthBias{true, 1.0f, 0.0f, 1.5f};

// The first of these depth formats usable both as a sampled image and as a depth attachment.
Result<VkFormat> find_sampled_depth_format(const VulkanContext& c) {
  for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM}) {
    const VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if ((c.optimal_features(f) & need) == need) return f;
  }
  return fail("no sampled Vulkan depth format supports the sun shadow map");
}

Status create_shadow_image(const VulkanContext& c, SunShadowMap& m) {
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = m.depth_format;
  ici.extent = {kSunShadowMapSize, kSunShadowMapSize, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = kSunShadowCascades;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateImage(c.device, &ici, nullptr, &image), "create a sun shadow depth image"));
  m.images.push_back(image);
  VkMemoryRequirements req{};
  c.vk.GetImageMemoryRequirements(c.device, image, &req);
  const std::uint32_t type = KS_TRY_CTX("find memory for a sun shadow depth image", find_memory_type(c, req.memoryTypeBits));
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.AllocateMemory(c.device, &mai, nullptr, &memory), "allocate memory for a sun shadow depth image"));
  m.memories.push_back(memory);
  KS_CHECK(vk::check(c.vk.BindImageMemory(c.device, image, memory, 0), "bind memory for a sun shadow depth image"));
  m.array_views.push_back(KS_TRY(create_image_view(c, image, m.depth_format, VK_IMAGE_ASPECT_DEPTH_BIT,
                                                   "create a sun shadow cascade array view",
                                                   VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, kSunShadowCascades)));
  for (std::uint32_t layer = 0; layer < kSunShadowCascades; ++layer) {
    m.layer_views.push_back(KS_TRY(create_image_view(c, image, m.depth_format, VK_IMAGE_ASPECT_DEPTH_BIT,
                                                     "create a sun shadow cascade layer view",
                                                     VK_IMAGE_VIEW_TYPE_2D, layer, 1)));
  }
  return ok();
}

// Comparison sampling; software drivers often cannot filter depth formats linearly, nearest then.
Result<VkSampler> create_shadow_sampler(const VulkanContext& c, VkFormat depth_format) {
  const bool linear = (c.optimal_features(depth_format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  SamplerDesc d;
  d.filter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  d.compare = true;
  return create_sampler(c, d, "create the sun shadow depth sampler");
}

Result<VkRenderPass> create_shadow_render_pass(const VulkanContext& c, VkFormat depth_format) {
  constexpr VkPipelineStageFlags kTests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  const VkSubpassDependency deps[] = {
      external_to_subpass(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, kTests,
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT),
      subpass_to_external(kTests, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                          VK_ACCESS_SHADER_READ_BIT)};
  RenderPassDesc desc;
  desc.depth = AttachmentDesc{depth_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  desc.dependencies = deps;
  return create_render_pass(c, desc, "create the sun shadow depth render pass");
}

// Begins the depth-only pass on one cascade's framebuffer, cleared to the far plane.
void begin_shadow_pass(const VulkanContext& c, const SunShadowMap& m, VkCommandBuffer cmd, VkFramebuffer framebuffer) {
  VkClearValue clear{};
  clear.depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = m.render_pass;
  rbi.framebuffer = framebuffer;
  rbi.renderArea = {{0, 0}, kShadowExtent};
  rbi.clearValueCount = 1;
  rbi.pClearValues = &clear;
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
}

// Runs every shadow pass once with nothing drawn: each layer holds depth 1.0 and is left in the
// layout the world shading samples it in, so a frame without shadow passes (the title screen)
// reads fully lit.
Status clear_shadow_map(RendererState& r) {
  const VulkanContext& c = *r.context;
  constexpr OneShotPhrases kPhrases{"allocate the sun shadow clear commands", "begin the sun shadow clear commands",
                                    "finish the sun shadow clear commands", "submit the sun shadow clear",
                                    "wait for the sun shadow clear"};
  return run_one_shot_commands(r.upload_target(), kPhrases, [&](VkCommandBuffer cmd) {
    for (VkFramebuffer fb : r.shadow.framebuffers) {
      begin_shadow_pass(c, r.shadow, cmd, fb);
      c.vk.CmdEndRenderPass(cmd);
    }
  });
}

}  // namespace

void SunShadowMap::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  release(pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release_all(framebuffers, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(render_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  release(sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release_all(array_views, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release_all(layer_views, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release_all(images, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release_all(memories, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
}

Status create_sun_shadow_map(RendererState& r) {
  const VulkanContext& c = *r.context;
  const std::string stage = "create sun shadow map resources";
  SunShadowMap& m = r.shadow;
  m.depth_format = KS_TRY_CTX(stage, find_sampled_depth_format(c));
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) KS_CHECK_CTX(stage, create_shadow_image(c, m));
  m.sampler = KS_TRY_CTX(stage, create_shadow_sampler(c, m.depth_format));
  m.render_pass = KS_TRY_CTX(stage, create_shadow_render_pass(c, m.depth_format));
  // Slot 0 cascade 0, slot 0 cascade 1, slot 1 cascade 0, slot 1 cascade 1.
  for (VkImageView view : m.layer_views) {
    m.framebuffers.push_back(KS_TRY_CTX(stage, create_framebuffer(c, m.render_pass, std::span(&view, 1), kShadowExtent,
                                                                  "create a sun shadow depth framebuffer")));
  }
  KS_CHECK_CTX(stage, clear_shadow_map(r));
  return ok();
}

Status create_sun_shadow_pipeline(RendererState& r) {
  const VulkanContext& c = *r.context;
  const std::string stage = "create sun shadow depth pipeline";
  // The world vertex program alone: no fragment stage and no colour attachment.
  const VkShaderModule vertex =
      KS_TRY_CTX(stage, create_shader_module(c, shaders::bytes(shaders::world_vert()), "read the sun shadow vertex shader",
                                             "create the sun shadow vertex shader module"));
  GraphicsPipelineDesc desc;
  desc.vertex = vertex;
  desc.input = VertexInput::Mesh;
  desc.depth = {true, true, VK_COMPARE_OP_LESS_OR_EQUAL};
  desc.bias = kShadowDepthBias;
  desc.color_attachment = false;
  desc.layout = r.world_pipelines.layout;
  desc.render_pass = r.shadow.render_pass;
  auto made = create_graphics_pipeline(c, desc, "create the sun shadow depth pipeline");
  c.vk.DestroyShaderModule(c.device, vertex, nullptr);
  r.shadow.pipeline = KS_TRY_CTX(stage, std::move(made));
  return ok();
}

void record_shadow_passes(const RendererState& r, VkCommandBuffer cmd, std::uint32_t slot) {
  const VulkanContext& c = *r.context;
  const SunShadowMap& m = r.shadow;
  if (m.pipeline == VK_NULL_HANDLE || 2 * slot + 1 >= m.framebuffers.size()) return;
  for (std::uint32_t cascade = 0; cascade < kSunShadowCascades; ++cascade) {
    begin_shadow_pass(c, m, cmd, m.framebuffers[2 * slot + cascade]);
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m.pipeline);
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 0, 1,
                               &r.world_pipelines.lighting_sets[slot], 0, nullptr);
    set_viewport_and_scissor(c, cmd, kShadowExtent);
    record_world_geometry(r, cmd, r.scene_uniform.last_cascades.view_projection[cascade], true);
    c.vk.CmdEndRenderPass(cmd);
  }
}

}  // namespace kestrove::renderer
