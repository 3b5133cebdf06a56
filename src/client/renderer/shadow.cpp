// The sun shadow map: per frame slot one two-layer depth image (cascade 0 near, cascade 1 far),
// a comparison sampler, the depth-only pass with its four framebuffers (slot x 2 + cascade), the
// depth-only pipeline, and the two shadow passes of a frame.

#include <algorithm>
#include <string>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"
#include "core/log.hpp"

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
  release(instanced_pipeline, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  for (HostVisibleBuffer& b : instance_buffers) b.destroy(c);
  instance_capacity = {};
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

namespace {

constexpr std::string_view kShadowLogTarget = "kestrove_online::renderer";

// A depth-only pipeline on the shadow pass with the world layout: no fragment stage and no
// colour attachment.
Result<VkPipeline> create_depth_pipeline(const RendererState& r, std::span<const std::uint32_t> words,
                                         VertexInput input, std::string_view pipeline_phrase) {
  const VulkanContext& c = *r.context;
  const VkShaderModule vertex = KS_TRY(create_shader_module(c, shaders::bytes(words), "read the sun shadow vertex shader",
                                                            "create the sun shadow vertex shader module"));
  GraphicsPipelineDesc desc;
  desc.vertex = vertex;
  desc.input = input;
  desc.depth = {true, true, VK_COMPARE_OP_LESS_OR_EQUAL};
  desc.bias = kShadowDepthBias;
  desc.color_attachment = false;
  desc.layout = r.world_pipelines.layout;
  desc.render_pass = r.shadow.render_pass;
  auto made = create_graphics_pipeline(c, desc, pipeline_phrase);
  c.vk.DestroyShaderModule(c.device, vertex, nullptr);
  return made;
}

// Transforms one slot's buffer can ever be asked to hold: both cascades of a zone with 16,384
// casters in view (4 MiB of host memory per slot); a frame needing more draws its casters one by
// one.
constexpr std::uint64_t kMaxShadowInstances = 2 * 16384;
// Entities (players, NPCs, objects, drops) a zone's instance buffers have room for from the start.
constexpr std::uint64_t kShadowEntityRoom = 256;
// Levels of detail a model is drawn at (select_lod gives 0, 1 or 2): its batches per pass.
constexpr std::uint64_t kDrawnLevels = 3;

// Replaces the slot's instance buffer with one of `capacity` transforms. The caller makes sure
// no submitted frame reads the old one any more.
Status replace_instance_buffer(RendererState& r, std::uint32_t slot, std::uint64_t capacity) {
  const VulkanContext& c = *r.context;
  SunShadowMap& m = r.shadow;
  GpuBuffer made = KS_TRY_CTX("create the shadow caster instance buffer",
                              create_gpu_buffer(c, capacity * kInstanceTransformBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
  m.instance_buffers[slot].destroy(c);
  m.instance_buffers[slot].buffer = made.buffer;
  m.instance_buffers[slot].memory = made.memory;
  m.instance_capacity[slot] = capacity;
  return ok();
}

// Makes the slot's instance buffer hold the frame's transforms, growing it first when they do not
// fit (the slot's fence has been waited for, so no submitted frame reads it any more). False when
// the frame has to draw its casters one by one.
bool upload_shadow_instances(RendererState& r, std::uint32_t slot) {
  const VulkanContext& c = *r.context;
  SunShadowMap& m = r.shadow;
  const std::span<const math::Mat4> transforms = r.shadow_casters.transforms();
  if (transforms.empty()) return true;
  std::string_view failure;
  Status status = ok();
  if (transforms.size() > kMaxShadowInstances) {
    failure = "the shadow passes have more casters than their instance buffer may hold";
  } else if (transforms.size() > m.instance_capacity[slot]) {
    // Twice what this frame needs, so later frames rarely grow it again.
    status = replace_instance_buffer(r, slot, std::min<std::uint64_t>(kMaxShadowInstances, 2 * transforms.size()));
    if (!status) failure = "grow the shadow caster instance buffer";
  }
  if (failure.empty()) {
    status = m.instance_buffers[slot].write(c, std::as_bytes(transforms), "map the shadow caster instance buffer");
    if (status) return true;
    failure = "write the shadow caster instance buffer";
  }
  if (!m.instance_failure_logged) {
    m.instance_failure_logged = true;
    log::warn(kShadowLogTarget, "shadow casters are drawn one by one into the sun shadow cascades",
              {{"reason", failure}, {"error", status ? std::string() : status.error().chain()},
               {"instances", transforms.size()}});
  }
  return false;
}

}  // namespace

Status prepare_shadow_casters(RendererState& r) {
  const WorldRenderer& w = r.world;
  // Per cascade: every placement, a house's floor, walls and roof, the ground, the player and
  // room for entities; each but the placements is a mesh and a batch of its own.
  const std::uint64_t singles = 2 + 3 * std::uint64_t{w.buildings.size()} + kShadowEntityRoom;
  std::uint64_t casters = singles;
  for (const GpuZoneAsset& a : w.zone_assets) casters += a.instances.size();
  const std::uint64_t meshes = singles + w.zone_assets.size();
  r.shadow_casters.reserve(casters * kSunShadowCascades, (singles + w.zone_assets.size() * kDrawnLevels) * kSunShadowCascades);
  r.shadow_meshes.reserve(meshes * kSunShadowCascades);
  const std::uint64_t capacity = std::min(kMaxShadowInstances, casters * kSunShadowCascades);
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
    if (r.shadow.instance_capacity[slot] >= capacity) continue;
    KS_CHECK(replace_instance_buffer(r, slot, capacity));
  }
  return ok();
}

namespace {

// The batched draws of one cascade: each batch's mesh at its level, its transforms from the
// slot's instance buffer (firstInstance selects them). No material is bound (the pass has no
// fragment stage), so ranges that follow each other in the index buffer are drawn as one.
void record_batched_casters(const RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, std::uint32_t cascade) {
  const VulkanContext& c = *r.context;
  const std::span<const InstanceBatch> batches = r.shadow_casters.batches().subspan(
      r.shadow_batch_starts[cascade], r.shadow_batch_starts[cascade + 1] - r.shadow_batch_starts[cascade]);
  c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.shadow.instanced_pipeline);
  for (const InstanceBatch& b : batches) {
    const GpuMesh& mesh = *r.shadow_meshes[b.model];
    const VkBuffer buffers[] = {mesh.vertices.buffer, r.shadow.instance_buffers[slot].buffer};
    const VkDeviceSize offsets[] = {0, 0};
    c.vk.CmdBindVertexBuffers(cmd, 0, 2, buffers, offsets);
    c.vk.CmdBindIndexBuffer(cmd, mesh.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    for_each_joined_range(mesh.lod(b.level), [&](std::uint32_t first_index, std::uint32_t index_count) {
      c.vk.CmdDrawIndexed(cmd, index_count, b.count, first_index, 0, b.first);
    });
  }
}

}  // namespace

Status create_sun_shadow_pipeline(RendererState& r) {
  const std::string stage = "create sun shadow depth pipeline";
  // The world vertex program alone for everything but the instanced placed models.
  r.shadow.pipeline = KS_TRY_CTX(stage, create_depth_pipeline(r, shaders::world_vert(), VertexInput::Mesh,
                                                              "create the sun shadow depth pipeline"));
  r.shadow.instanced_pipeline =
      KS_TRY_CTX(stage, create_depth_pipeline(r, shaders::shadow_caster_vert(), VertexInput::MeshInstanced,
                                              "create the instanced sun shadow depth pipeline"));
  return ok();
}

void record_shadow_passes(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot) {
  const VulkanContext& c = *r.context;
  const SunShadowMap& m = r.shadow;
  if (m.pipeline == VK_NULL_HANDLE || 2 * slot + 1 >= m.framebuffers.size()) return;
  const std::array<math::Mat4, kSunShadowCascades>& cascades = r.scene_uniform.last_cascades.view_projection;
  InstanceBatcher& casters = r.shadow_casters;
  casters.clear();
  r.shadow_meshes.clear();
  bool batched = r.instanced_shadow_casters && m.instanced_pipeline != VK_NULL_HANDLE;
  if (batched) {
    for (std::uint32_t cascade = 0; cascade < kSunShadowCascades; ++cascade) {
      r.shadow_batch_starts[cascade] = casters.batches().size();
      collect_shadow_casters(r, cascades[cascade], casters, r.shadow_meshes);
    }
    r.shadow_batch_starts[kSunShadowCascades] = casters.batches().size();
    batched = upload_shadow_instances(r, slot);
  }
  for (std::uint32_t cascade = 0; cascade < kSunShadowCascades; ++cascade) {
    begin_shadow_pass(c, m, cmd, m.framebuffers[2 * slot + cascade]);
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 0, 1,
                               &r.world_pipelines.lighting_sets[slot], 0, nullptr);
    set_viewport_and_scissor(c, cmd, kShadowExtent);
    // Depth only, so neither the order of the draws nor their grouping changes the map.
    if (batched) {
      record_batched_casters(r, cmd, slot, cascade);
    } else {
      c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m.pipeline);
      record_world_geometry(r, cmd, cascades[cascade], true);
    }
    c.vk.CmdEndRenderPass(cmd);
  }
}

}  // namespace kestrove::renderer
