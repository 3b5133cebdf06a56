#include "client/renderer/post.hpp"

#include <fmt/format.h>

#include <limits>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

constexpr VkImageUsageFlags kPostImageUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

template <class Handle, class Destroy>
void release(Handle& h, Destroy&& destroy) {
  if (h != VK_NULL_HANDLE) destroy(h);
  h = VK_NULL_HANDLE;
}

Status create_linear_clamp_sampler(const VulkanContext& c, VkSampler& out, std::string_view phrase) {
  VkSamplerCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sci.magFilter = VK_FILTER_LINEAR;
  sci.minFilter = VK_FILTER_LINEAR;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.minLod = 0.0f;
  sci.maxLod = 0.0f;
  return vk::check(c.vk.CreateSampler(c.device, &sci, nullptr, &out), phrase);
}

Status create_set_layout(const VulkanContext& c, std::span<const VkDescriptorSetLayoutBinding> bindings,
                         VkDescriptorSetLayout& out, std::string_view phrase) {
  VkDescriptorSetLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  lci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  lci.pBindings = bindings.data();
  return vk::check(c.vk.CreateDescriptorSetLayout(c.device, &lci, nullptr, &out), phrase);
}

Status create_pipeline_layout(const VulkanContext& c, VkDescriptorSetLayout set_layout, std::uint32_t push_bytes,
                              VkPipelineLayout& out, std::string_view phrase) {
  const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
  VkPipelineLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  lci.setLayoutCount = 1;
  lci.pSetLayouts = &set_layout;
  lci.pushConstantRangeCount = push_bytes > 0 ? 1 : 0;
  lci.pPushConstantRanges = push_bytes > 0 ? &push : nullptr;
  return vk::check(c.vk.CreatePipelineLayout(c.device, &lci, nullptr, &out), phrase);
}

VkDescriptorSetLayoutBinding sampler_binding(std::uint32_t binding) {
  return {binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
}

Result<std::vector<VkDescriptorSet>> allocate_sets(const VulkanContext& c, VkDescriptorPool pool,
                                                   VkDescriptorSetLayout layout, std::size_t count,
                                                   std::string_view phrase) {
  std::vector<VkDescriptorSet> sets(count);
  if (count == 0) return sets;
  const std::vector<VkDescriptorSetLayout> layouts(count, layout);
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = pool;
  ai.descriptorSetCount = static_cast<std::uint32_t>(count);
  ai.pSetLayouts = layouts.data();
  KS_CHECK(vk::check(c.vk.AllocateDescriptorSets(c.device, &ai, sets.data()), phrase));
  return sets;
}

void write_sampled_image(const VulkanContext& c, VkDescriptorSet set, std::uint32_t binding, VkSampler sampler,
                         VkImageView view) {
  const VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &image;
  c.vk.UpdateDescriptorSets(c.device, 1, &w, 0, nullptr);
}

Result<PostImage> create_post_image(RendererState& r, std::uint32_t width, std::uint32_t height) {
  const VulkanContext& c = *r.context;
  const VkFormat format = r.swapchain.scene_color_format;
  const OffscreenImage made = KS_TRY(create_offscreen_image_with_extent(c, format, kPostImageUsage, width, height));
  PostImage out;
  out.image = made.image;
  out.memory = made.memory;
  out.width = width;
  out.height = height;
  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = out.image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = format;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VkResult res = c.vk.CreateImageView(c.device, &vci, nullptr, &out.view); res != VK_SUCCESS) {
    out.destroy(c);
    return fail(vk::error(res, "create Vulkan offscreen image view"));
  }
  VkFramebufferCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = r.post.overwrite_render_pass;
  fci.attachmentCount = 1;
  fci.pAttachments = &out.view;
  fci.width = width;
  fci.height = height;
  fci.layers = 1;
  if (VkResult res = c.vk.CreateFramebuffer(c.device, &fci, nullptr, &out.framebuffer); res != VK_SUCCESS) {
    out.destroy(c);
    return fail(vk::error(res, "create a post-processing framebuffer"));
  }
  return out;
}

// What the bloom chain and the tonemap read as the lit colour of swapchain image k: the scene
// colour itself while no fog pass writes the lit image.
VkImageView lit_source(const RendererState& r, std::size_t k) { return r.swapchain.scene_color_views[k]; }

Status create_post_descriptor_sets(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  const std::uint64_t targets = p.targets.size();
  const std::uint64_t levels = targets == 0 ? 0 : p.targets.front().bloom.size();
  const std::uint64_t bloom_sets = targets * (2 * levels - 1);
  const std::uint64_t tonemap_sets = 2 * targets;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  if (bloom_sets + tonemap_sets > kU32) return fail("too many post-processing descriptor sets");
  const std::uint64_t images = targets * (2 * levels + 3);
  if (images > kU32) return fail("too many post-processing image descriptors");
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, static_cast<std::uint32_t>(images)},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, static_cast<std::uint32_t>(tonemap_sets)}};
  VkDescriptorPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pci.maxSets = static_cast<std::uint32_t>(bloom_sets + tonemap_sets);
  pci.poolSizeCount = 2;
  pci.pPoolSizes = sizes;
  KS_CHECK(vk::check(c.vk.CreateDescriptorPool(c.device, &pci, nullptr, &p.descriptor_pool),
                     "create the post-processing descriptor pool"));
  std::vector<VkDescriptorSet> bloom = KS_TRY(
      allocate_sets(c, p.descriptor_pool, p.bloom_set_layout, bloom_sets, "allocate bloom descriptor sets"));
  p.tonemap_sets = KS_TRY(
      allocate_sets(c, p.descriptor_pool, p.tonemap_set_layout, tonemap_sets, "allocate tonemap descriptor sets"));
  std::size_t next = 0;
  for (std::size_t k = 0; k < p.targets.size(); ++k) {
    PostTarget& t = p.targets[k];
    for (std::size_t i = 0; i < t.bloom.size(); ++i) {
      t.downsample_sets.push_back(bloom[next++]);
      write_sampled_image(c, t.downsample_sets.back(), 0, p.sampler, i == 0 ? lit_source(r, k) : t.bloom[i - 1].view);
    }
    for (std::size_t j = 0; j + 1 < t.bloom.size(); ++j) {
      t.upsample_sets.push_back(bloom[next++]);
      write_sampled_image(c, t.upsample_sets.back(), 0, p.sampler, t.bloom[j + 1].view);
    }
  }
  for (std::size_t k = 0; k < p.targets.size(); ++k) {
    for (std::uint32_t s = 0; s < kFrameSlots; ++s) {
      const VkDescriptorSet set = p.tonemap_sets[2 * k + s];
      write_sampled_image(c, set, 0, p.sampler, lit_source(r, k));
      write_sampled_image(c, set, 1, p.sampler, p.targets[k].bloom.front().view);
      const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[s].buffer, 0, kTonemapSceneRange};
      VkWriteDescriptorSet w{};
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = set;
      w.dstBinding = 2;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w.pBufferInfo = &scene;
      c.vk.UpdateDescriptorSets(c.device, 1, &w, 0, nullptr);
    }
  }
  return ok();
}

Status create_post_pipelines(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  p.downsample_pipeline = KS_TRY(post::create_fullscreen_pipeline(
      c, shaders::bytes(shaders::bloom_downsample_frag()), "bloom downsample", p.bloom_pipeline_layout,
      p.overwrite_render_pass, false));
  p.upsample_pipeline = KS_TRY(post::create_fullscreen_pipeline(c, shaders::bytes(shaders::bloom_upsample_frag()),
                                                                "bloom upsample", p.bloom_pipeline_layout,
                                                                p.accumulate_render_pass, true));
  p.tonemap_pipeline = KS_TRY(post::create_fullscreen_pipeline(c, shaders::bytes(shaders::tonemap_frag()), "tonemap",
                                                               p.tonemap_pipeline_layout,
                                                               r.swapchain.swapchain_render_pass, false));
  return ok();
}

// Begins a colour-only pass over a target of the given size, with viewport and scissor.
void begin_fullscreen_pass(const VulkanContext& c, VkCommandBuffer cmd, VkRenderPass pass, VkFramebuffer framebuffer,
                           std::uint32_t width, std::uint32_t height) {
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = pass;
  rbi.framebuffer = framebuffer;
  rbi.renderArea = {{0, 0}, {width, height}};
  c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {width, height}};
  c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
  c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
}

}  // namespace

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

std::uint32_t tonemap_encodes_srgb(VkFormat f) {
  return (f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32) ? 0u
                                                                                                             : 1u;
}

void PostImage::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  release(framebuffer, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(view, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release(image, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release(memory, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
}

void PostRenderer::destroy_swapchain_resources(const VulkanContext& c) {
  const VkDevice d = c.device;
  for (VkPipeline* p : {&downsample_pipeline, &upsample_pipeline, &tonemap_pipeline}) {
    release(*p, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  }
  release(descriptor_pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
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

Result<VkRenderPass> create_post_render_pass(const VulkanContext& c, VkFormat format, VkAttachmentLoadOp load,
                                             VkImageLayout initial_layout, std::string_view phrase) {
  VkAttachmentDescription a{};
  a.format = format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = load;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = initial_layout;
  a.finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &color;
  VkSubpassDependency deps[2]{};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // Reads too, also for the overwrite pass: the overwrite and accumulate passes then differ only
  // in load operation and initial layout, so they stay compatible and every post image's one
  // framebuffer serves both (the validation layer compares dependencies as well).
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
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
  VkRenderPass pass = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateRenderPass(c.device, &rci, nullptr, &pass), phrase));
  return pass;
}

Result<VkPipeline> create_fullscreen_pipeline(const VulkanContext& c, std::span<const std::byte> fragment,
                                              std::string_view name, VkPipelineLayout layout, VkRenderPass pass,
                                              bool additive) {
  ShaderModules modules =
      KS_TRY(create_shader_modules(c, shaders::bytes(shaders::fullscreen_triangle_vert()), fragment, name));
  VkPipelineShaderStageCreateInfo stages[2]{};
  for (auto& s : stages) {
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules.vertex;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules.fragment;
  VkPipelineVertexInputStateCreateInfo input{};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (additive) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  const CommonPipelineState common;
  VkGraphicsPipelineCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pci.stageCount = 2;
  pci.pStages = stages;
  pci.pVertexInputState = &input;
  common.apply(pci);
  pci.pDepthStencilState = &ds;
  pci.pColorBlendState = &cb;
  pci.layout = layout;
  pci.renderPass = pass;
  pci.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult made = c.vk.CreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &pci, nullptr, &pipeline);
  modules.destroy(c);
  KS_CHECK(vk::check(made, fmt::format("create the {} pipeline", name)));
  return pipeline;
}

}  // namespace post

Status create_post_render_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  PostRenderer& p = r.post;
  KS_CHECK(create_linear_clamp_sampler(c, p.sampler, "create the post-processing sampler"));
  const VkDescriptorSetLayoutBinding bloom[] = {sampler_binding(0)};
  KS_CHECK(create_set_layout(c, bloom, p.bloom_set_layout, "create the bloom descriptor set layout"));
  KS_CHECK(create_pipeline_layout(c, p.bloom_set_layout, kBloomPushBytes, p.bloom_pipeline_layout,
                                  "create the bloom pipeline layout"));
  const VkDescriptorSetLayoutBinding tonemap[] = {
      sampler_binding(0), sampler_binding(1),
      {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  KS_CHECK(create_set_layout(c, tonemap, p.tonemap_set_layout, "create the tonemap descriptor set layout"));
  KS_CHECK(create_pipeline_layout(c, p.tonemap_set_layout, kTonemapPushBytes, p.tonemap_pipeline_layout,
                                  "create the tonemap pipeline layout"));
  return ok();
}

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
    const std::array<float, 4> parameters{1.0f / static_cast<float>(source.width),
                                          1.0f / static_cast<float>(source.height), i == 0 ? 1.0f : 0.0f, threshold};
    c.vk.CmdPushConstants(cmd, p.bloom_pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, kBloomPushBytes,
                          parameters.data());
    c.vk.CmdDraw(cmd, 3, 1, 0, 0);
    c.vk.CmdEndRenderPass(cmd);
  }
  for (std::size_t s = n; s-- > 1;) {
    const PostImage& target = t.bloom[s - 1];
    const PostImage& source = t.bloom[s];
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
