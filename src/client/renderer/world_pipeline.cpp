// The world's GPU interface: the sun shadow map the world shading samples, descriptor set 0
// ("world lighting and skinning"), the world pipeline layout, the normal and see-through world
// pipelines, and the per-mesh draw.
//
// Set 0 (one per frame slot, written once):
//   binding 0  storage buffer           vertex            the slot's joint palette, 8192 bytes
//   binding 1  uniform buffer           vertex, fragment  the slot's Scene block, 1136 bytes
//   binding 2  combined image sampler   fragment          the slot's two-layer shadow map
// Set 1: one material texture (resources.cpp). Push constants: ObjectTransform, 128 bytes at 0,
// vertex stage: model_view_projection at 0, model at 64.

#include <fmt/format.h>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

constexpr VkDeviceSize kObjectTransformBytes = 2 * sizeof(math::Mat4);
static_assert(kObjectTransformBytes == 128);

// The first of these depth formats usable both as a sampled image and as a depth attachment.
Result<VkFormat> find_sampled_depth_format(const VulkanContext& c) {
  for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM}) {
    const VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if ((c.optimal_features(f) & need) == need) return f;
  }
  return fail("no sampled Vulkan depth format supports the sun shadow map");
}

Result<VkImageView> create_depth_view(const VulkanContext& c, VkImage image, VkFormat format, VkImageViewType type,
                                      std::uint32_t first_layer, std::uint32_t layers, std::string_view phrase) {
  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = image;
  vci.viewType = type;
  vci.format = format;
  vci.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, first_layer, layers};
  VkImageView view = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateImageView(c.device, &vci, nullptr, &view), phrase));
  return view;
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
  m.array_views.push_back(KS_TRY(create_depth_view(c, image, m.depth_format, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0,
                                                   kSunShadowCascades, "create a sun shadow cascade array view")));
  for (std::uint32_t layer = 0; layer < kSunShadowCascades; ++layer) {
    m.layer_views.push_back(KS_TRY(create_depth_view(c, image, m.depth_format, VK_IMAGE_VIEW_TYPE_2D, layer, 1,
                                                     "create a sun shadow cascade layer view")));
  }
  return ok();
}

Status create_shadow_sampler(const VulkanContext& c, SunShadowMap& m) {
  // Software drivers often cannot filter depth formats linearly; nearest then.
  const bool linear = (c.optimal_features(m.depth_format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  VkSamplerCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sci.magFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  sci.minFilter = sci.magFilter;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.compareEnable = VK_TRUE;
  sci.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  sci.minLod = 0.0f;
  sci.maxLod = 0.0f;
  return vk::check(c.vk.CreateSampler(c.device, &sci, nullptr, &m.sampler), "create the sun shadow depth sampler");
}

Status create_shadow_render_pass(const VulkanContext& c, SunShadowMap& m) {
  VkAttachmentDescription a{};
  a.format = m.depth_format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  const VkAttachmentReference depth{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.pDepthStencilAttachment = &depth;
  constexpr VkPipelineStageFlags kTests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  VkSubpassDependency deps[2]{};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  deps[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
  deps[0].dstStageMask = kTests;
  deps[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = kTests;
  deps[1].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  deps[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  VkRenderPassCreateInfo rci{};
  rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rci.attachmentCount = 1;
  rci.pAttachments = &a;
  rci.subpassCount = 1;
  rci.pSubpasses = &sub;
  rci.dependencyCount = 2;
  rci.pDependencies = deps;
  return vk::check(c.vk.CreateRenderPass(c.device, &rci, nullptr, &m.render_pass),
                   "create the sun shadow depth render pass");
}

Status create_shadow_framebuffers(const VulkanContext& c, SunShadowMap& m) {
  for (VkImageView view : m.layer_views) {
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = m.render_pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &view;
    fci.width = kSunShadowMapSize;
    fci.height = kSunShadowMapSize;
    fci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    KS_CHECK(vk::check(c.vk.CreateFramebuffer(c.device, &fci, nullptr, &fb), "create a sun shadow depth framebuffer"));
    m.framebuffers.push_back(fb);
  }
  return ok();
}

// Runs every shadow pass once with nothing drawn: each layer holds depth 1.0 and is left in the
// layout the world shading samples it in.
Status clear_shadow_map(RendererState& r) {
  const VulkanContext& c = *r.context;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = r.frame.command_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.AllocateCommandBuffers(c.device, &ai, &cmd), "allocate the sun shadow clear commands"));
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  Status done = vk::check(c.vk.BeginCommandBuffer(cmd, &bi), "begin the sun shadow clear commands");
  if (done) {
    VkClearValue clear{};
    clear.depthStencil = {1.0f, 0};
    for (VkFramebuffer fb : r.shadow.framebuffers) {
      VkRenderPassBeginInfo rbi{};
      rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rbi.renderPass = r.shadow.render_pass;
      rbi.framebuffer = fb;
      rbi.renderArea = {{0, 0}, {kSunShadowMapSize, kSunShadowMapSize}};
      rbi.clearValueCount = 1;
      rbi.pClearValues = &clear;
      c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      c.vk.CmdEndRenderPass(cmd);
    }
    done = vk::check(c.vk.EndCommandBuffer(cmd), "finish the sun shadow clear commands");
  }
  if (done) {
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    done = vk::check(c.vk.QueueSubmit(c.graphics_queue, 1, &si, VK_NULL_HANDLE), "submit the sun shadow clear");
  }
  if (done) done = vk::check(c.vk.QueueWaitIdle(c.graphics_queue), "wait for the sun shadow clear");
  c.vk.FreeCommandBuffers(c.device, r.frame.command_pool, 1, &cmd);
  return done;
}

Status create_world_pipeline_variant(const RendererState& r, const ShaderModules& modules, bool see_through,
                                     VkPipeline& out) {
  const VulkanContext& c = *r.context;
  const VkBool32 flag = see_through ? VK_TRUE : VK_FALSE;
  const VkSpecializationMapEntry entry{0, 0, sizeof(VkBool32)};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = 1;
  specialization.pMapEntries = &entry;
  specialization.dataSize = sizeof(VkBool32);
  specialization.pData = &flag;
  VkPipelineShaderStageCreateInfo stages[2]{};
  for (auto& s : stages) s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules.vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules.fragment;
  stages[1].pName = "main";
  stages[1].pSpecializationInfo = &specialization;
  // The 84-byte mesh vertex; shader locations do not follow the byte order.
  const VkVertexInputBindingDescription binding{0, geometry::kMeshVertexBytes, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 28},    {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48},
      {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 64}, {5, 0, VK_FORMAT_R32G32_SFLOAT, 40},
      {6, 0, VK_FORMAT_R32_SFLOAT, 80},
  };
  VkPipelineVertexInputStateCreateInfo input{};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 7;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthTestEnable = VK_TRUE;
  ds.depthWriteEnable = VK_TRUE;
  ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  // Both sides of every surface are lit, so nothing is culled.
  const CommonPipelineState common;
  VkGraphicsPipelineCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pci.stageCount = 2;
  pci.pStages = stages;
  pci.pVertexInputState = &input;
  common.apply(pci);
  pci.pDepthStencilState = &ds;
  pci.pColorBlendState = &cb;
  pci.layout = r.world_pipelines.layout;
  pci.renderPass = r.swapchain.scene_render_pass;
  pci.subpass = 0;
  return vk::check(c.vk.CreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &pci, nullptr, &out),
                   see_through ? "create see-through world graphics pipeline" : "create world graphics pipeline");
}

}  // namespace

void SunShadowMap::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  if (pipeline != VK_NULL_HANDLE) c.vk.DestroyPipeline(d, pipeline, nullptr);
  pipeline = VK_NULL_HANDLE;
  for (VkFramebuffer f : framebuffers) c.vk.DestroyFramebuffer(d, f, nullptr);
  framebuffers.clear();
  if (render_pass != VK_NULL_HANDLE) c.vk.DestroyRenderPass(d, render_pass, nullptr);
  render_pass = VK_NULL_HANDLE;
  if (sampler != VK_NULL_HANDLE) c.vk.DestroySampler(d, sampler, nullptr);
  sampler = VK_NULL_HANDLE;
  for (VkImageView v : array_views) c.vk.DestroyImageView(d, v, nullptr);
  array_views.clear();
  for (VkImageView v : layer_views) c.vk.DestroyImageView(d, v, nullptr);
  layer_views.clear();
  for (VkImage i : images) c.vk.DestroyImage(d, i, nullptr);
  images.clear();
  for (VkDeviceMemory m : memories) c.vk.FreeMemory(d, m, nullptr);
  memories.clear();
}

Status create_sun_shadow_map(RendererState& r) {
  const VulkanContext& c = *r.context;
  constexpr std::string_view kStage = "create sun shadow map resources";
  SunShadowMap& m = r.shadow;
  m.depth_format = KS_TRY_CTX(std::string(kStage), find_sampled_depth_format(c));
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) KS_CHECK_CTX(std::string(kStage), create_shadow_image(c, m));
  KS_CHECK_CTX(std::string(kStage), create_shadow_sampler(c, m));
  KS_CHECK_CTX(std::string(kStage), create_shadow_render_pass(c, m));
  KS_CHECK_CTX(std::string(kStage), create_shadow_framebuffers(c, m));
  KS_CHECK_CTX(std::string(kStage), clear_shadow_map(r));
  return ok();
}

Status create_world_lighting_sets(RendererState& r) {
  const VulkanContext& c = *r.context;
  WorldPipelines& w = r.world_pipelines;
  VkDescriptorSetLayoutBinding bindings[3]{};
  bindings[0] = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  bindings[1] = {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                 nullptr};
  bindings[2] = {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  lci.bindingCount = 3;
  lci.pBindings = bindings;
  KS_CHECK(vk::check(c.vk.CreateDescriptorSetLayout(c.device, &lci, nullptr, &w.lighting_layout),
                     "create world lighting and skinning descriptor layout"));
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFrameSlots},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFrameSlots},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSlots}};
  VkDescriptorPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pci.maxSets = kFrameSlots;
  pci.poolSizeCount = 3;
  pci.pPoolSizes = sizes;
  KS_CHECK(vk::check(c.vk.CreateDescriptorPool(c.device, &pci, nullptr, &w.lighting_pool),
                     "create world lighting and skinning descriptor pool"));
  std::array<VkDescriptorSetLayout, kFrameSlots> layouts;
  layouts.fill(w.lighting_layout);
  std::vector<VkDescriptorSet> sets(kFrameSlots);
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = w.lighting_pool;
  ai.descriptorSetCount = kFrameSlots;
  ai.pSetLayouts = layouts.data();
  KS_CHECK(vk::check(c.vk.AllocateDescriptorSets(c.device, &ai, sets.data()),
                     "allocate world lighting and skinning descriptor sets"));
  w.lighting_sets = std::move(sets);
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
    const VkDescriptorBufferInfo palette{r.joint_palettes[slot].buffer, 0, kJointPaletteBytes};
    const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[slot].buffer, 0, kSceneUniformBytes};
    const VkDescriptorImageInfo shadow{r.shadow.sampler, r.shadow.array_views[slot],
                                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[3]{};
    for (std::uint32_t b = 0; b < 3; ++b) {
      writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[b].dstSet = w.lighting_sets[slot];
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = bindings[b].descriptorType;
    }
    writes[0].pBufferInfo = &palette;
    writes[1].pBufferInfo = &scene;
    writes[2].pImageInfo = &shadow;
    c.vk.UpdateDescriptorSets(c.device, 3, writes, 0, nullptr);
  }
  return ok();
}

Status create_world_pipeline_layout(RendererState& r) {
  const VulkanContext& c = *r.context;
  const VkDescriptorSetLayout layouts[] = {r.world_pipelines.lighting_layout, r.materials.layout};
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, static_cast<std::uint32_t>(kObjectTransformBytes)};
  VkPipelineLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  lci.setLayoutCount = 2;
  lci.pSetLayouts = layouts;
  lci.pushConstantRangeCount = 1;
  lci.pPushConstantRanges = &push;
  return vk::check(c.vk.CreatePipelineLayout(c.device, &lci, nullptr, &r.world_pipelines.layout),
                   "create world lighting and skinning pipeline layout");
}

Status create_world_pipeline(RendererState& r) {
  const VulkanContext& c = *r.context;
  ShaderModules modules =
      KS_TRY(create_shader_modules(c, shaders::bytes(shaders::world_vert()), shaders::bytes(shaders::world_frag()), "world"));
  VkPipeline normal = VK_NULL_HANDLE, see_through = VK_NULL_HANDLE;
  Status made = create_world_pipeline_variant(r, modules, false, normal);
  if (made) {
    made = create_world_pipeline_variant(r, modules, true, see_through);
    if (!made) c.vk.DestroyPipeline(c.device, normal, nullptr);
  }
  modules.destroy(c);
  KS_CHECK(std::move(made));
  r.world_pipelines.normal = normal;
  r.world_pipelines.see_through = see_through;
  return ok();
}

void destroy_world_pipelines(RendererState& r) {
  const VulkanContext& c = *r.context;
  WorldPipelines& w = r.world_pipelines;
  for (VkPipeline* p : {&w.normal, &w.see_through}) {
    if (*p != VK_NULL_HANDLE) c.vk.DestroyPipeline(c.device, *p, nullptr);
    *p = VK_NULL_HANDLE;
  }
}

void record_mesh_draw(const RendererState& r, VkCommandBuffer cmd, const GpuMesh& mesh,
                      const math::Mat4& view_projection, const math::Mat4& model, std::size_t lod) {
  const VulkanContext& c = *r.context;
  const std::array<math::Mat4, 2> transform{math::multiply_mat4(view_projection, model), model};
  c.vk.CmdPushConstants(cmd, r.world_pipelines.layout, VK_SHADER_STAGE_VERTEX_BIT, 0,
                        static_cast<std::uint32_t>(kObjectTransformBytes), transform.data());
  const VkDeviceSize offset = 0;
  c.vk.CmdBindVertexBuffers(cmd, 0, 1, &mesh.vertices.buffer, &offset);
  c.vk.CmdBindIndexBuffer(cmd, mesh.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  for (const GpuMeshPrimitive& p : mesh.lod(lod)) {
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 1, 1, &p.material, 0,
                               nullptr);
    c.vk.CmdDrawIndexed(cmd, p.index_count, 1, p.first_index, 0, 0);
  }
}

}  // namespace kestrove::renderer
