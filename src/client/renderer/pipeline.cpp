/*
 * Builds the Vulkan objects a renderer needs before it can draw: shader modules, graphics
 * pipelines, descriptor layouts, pools and sets, and samplers. Shader bytes are turned into SPIR-V
 * words, then into modules, then into a pipeline whose fixed state comes partly from a description
 * and partly from CommonPipelineState. The helpers keep no state between calls; a created handle
 * goes back to the caller, who has to destroy it. Set layouts come first, since both pipeline
 * layouts and set allocation take them, and a pipeline layout must exist before the pipeline that
 * names it. Vulkan create infos hold pointers, so the data behind them has to stay alive until the
 * call that reads them returns.
 */
#include "client/renderer/pipeline.hpp"

#include <fmt/format.h>

#include "client/geometry/mesh.hpp"
#include "client/math/math.hpp"
#include "client/hud/ui_vertex.hpp"

namespace kestrove::renderer {

namespace {

// Builds the word from single bytes, so neither the host's byte order nor the alignment of p
// matters. The bytes 03 02 23 07 give 0x07230203. Four bytes must be readable at p.
std::uint32_t load_le(const std::byte* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Reverses the four bytes: 0x03022307 becomes 0x07230203. Applying it twice gives the word back.
std::uint32_t byte_swap(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

}  // namespace

// Members not set here keep the zeros of their initialisers, which leaves primitive restart, depth
// clamp, rasterizer discard and depth bias off. The viewport and scissor have counts but no
// pointers because both are dynamic: a command buffer has to set them before it draws with such a
// pipeline.
CommonPipelineState::CommonPipelineState() {
  input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  rasterization.cullMode = VK_CULL_MODE_NONE;
  rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rasterization.lineWidth = 1.0f;
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
}

// Only addresses are stored, so this object has to outlive the create call that reads info.
// Changes made to its members after this call but before creation still take effect.
void CommonPipelineState::apply(VkGraphicsPipelineCreateInfo& info) const {
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  info.pDynamicState = &dynamic;
}

// Length is tested first, so the loop never reads past the end: 10 bytes fail, 12 bytes give 3
// words.
Result<std::vector<std::uint32_t>> read_spirv_words(std::span<const std::byte> bytes) {
  if (bytes.size() % 4 != 0) return fail("input length not divisible by 4");
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = load_le(bytes.data() + i * 4);
  // Zero bytes pass the length test, since 0 % 4 is 0, so the empty case must be caught before
  // words[0] is read.
  if (words.empty()) return fail("input missing SPIR-V magic number");
  if (words[0] == kSpirvMagic) return words;
  // A module written in the other byte order reads as 0x03022307 here. Only then are the words
  // swapped, the magic number included.
  if (byte_swap(words[0]) != kSpirvMagic) return fail("input missing SPIR-V magic number");
  for (std::uint32_t& w : words) w = byte_swap(w);
  return words;
}

Result<VkShaderModule> create_shader_module(const VulkanContext& c, std::span<const std::byte> bytes,
                                            std::string_view read_phrase, std::string_view create_phrase) {
  // The copy into a word vector also gives pCode the 4-byte alignment Vulkan asks for, which a
  // byte span does not promise. It has to live until CreateShaderModule returns.
  const std::vector<std::uint32_t> words = KS_TRY_CTX(std::string(read_phrase), read_spirv_words(bytes));
  VkShaderModuleCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize counts bytes, not words: 5 words are 20.
  sci.codeSize = words.size() * 4;
  sci.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateShaderModule(c.device, &sci, nullptr, &module), create_phrase));
  return module;
}

// Skips null handles, so it works on a half-filled pair, and nulling each handle makes a second
// call do nothing.
void ShaderModules::destroy(const VulkanContext& c) {
  if (vertex != VK_NULL_HANDLE) c.vk.DestroyShaderModule(c.device, vertex, nullptr);
  vertex = VK_NULL_HANDLE;
  if (fragment != VK_NULL_HANDLE) c.vk.DestroyShaderModule(c.device, fragment, nullptr);
  fragment = VK_NULL_HANDLE;
}

Result<ShaderModules> create_shader_modules(const VulkanContext& c, std::span<const std::byte> vertex,
                                            std::span<const std::byte> fragment, std::string_view pipeline_name) {
  ShaderModules m;
  m.vertex = KS_TRY(create_shader_module(c, vertex, fmt::format("read {} vertex shader", pipeline_name),
                                         fmt::format("create {} vertex shader module", pipeline_name)));
  auto f = create_shader_module(c, fragment, fmt::format("read {} fragment shader", pipeline_name),
                                fmt::format("create {} fragment shader module", pipeline_name));
  // Checked by hand because the vertex module already exists and must be destroyed before the
  // error is passed on. When the vertex half fails there is nothing yet to release.
  if (!f) {
    m.destroy(c);
    return fail(std::move(f.error()));
  }
  m.fragment = *f;
  return m;
}

namespace {

// The 84-byte mesh vertex; shader locations do not follow the byte order.
constexpr VkVertexInputAttributeDescription kMeshAttributes[] = {
    {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 12},
    {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 28},    {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48},
    {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 64}, {5, 0, VK_FORMAT_R32G32_SFLOAT, 40},
    {6, 0, VK_FORMAT_R32_SFLOAT, 80},
};
// Instanced shadow casters read the mesh vertex's position, joint indices and weights at binding
// 0 and the four columns of the instance's model-view-projection at binding 1.
constexpr VkVertexInputAttributeDescription kInstancedMeshAttributes[] = {
    {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},      {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48},
    {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 64},  {7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
    {8, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},  {9, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
    {10, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
};
// The 36-byte interface vertex: position, colour, texture coordinates, texture kind.
constexpr VkVertexInputAttributeDescription kUiAttributes[] = {
    {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
    {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
    {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
    {3, 0, VK_FORMAT_R32_UINT, 32},
};

// With Off the factors stay zero and unused, but the write mask still applies, as it does in every
// mode. For Alpha, a source of 0.8 with alpha 0.25 over 0.4 gives 0.8 x 0.25 + 0.4 x 0.75 = 0.5.
VkPipelineColorBlendAttachmentState blend_state(Blend blend, VkColorComponentFlags mask) {
  VkPipelineColorBlendAttachmentState b{};
  b.colorWriteMask = mask;
  switch (blend) {
    case Blend::Off:
      break;
    case Blend::Alpha:
      b.blendEnable = VK_TRUE;
      b.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
      b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      b.colorBlendOp = VK_BLEND_OP_ADD;
      // The source alpha is not multiplied by itself, so an opaque destination stays opaque: 0.25
      // + 1 x 0.75 = 1. With SRC_ALPHA here it would fall to 0.8125.
      b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      b.alphaBlendOp = VK_BLEND_OP_ADD;
      break;
    case Blend::Additive:
      // Source alpha has no influence in this mode, so a shader that wants to fade its output has
      // to scale the colour itself.
      b.blendEnable = VK_TRUE;
      b.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
      b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
      b.colorBlendOp = VK_BLEND_OP_ADD;
      b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
      b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      b.alphaBlendOp = VK_BLEND_OP_ADD;
      break;
  }
  return b;
}

}  // namespace

// The attribute tables above hold byte offsets written by hand, so a vertex that changes size
// stops the build here. Reordering fields at the same size does not, so offsets and fields must be
// changed together.
static_assert(sizeof(ui::UiVertex) == 36);
static_assert(geometry::kMeshVertexBytes == 84);
// The instance stream is read as four columns of 16 bytes at offsets 0, 16, 32 and 48, which needs
// the matrix to be exactly 64 bytes.
static_assert(kInstanceTransformBytes == sizeof(math::Mat4));

// Translates the description into Vulkan's create infos, all held in locals that pci points to, so
// they must stay in scope until the create call at the end. The caller keeps ownership of the
// modules, layout and render pass.
Result<VkPipeline> create_graphics_pipeline(const VulkanContext& c, const GraphicsPipelineDesc& d,
                                            std::string_view phrase) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  std::uint32_t stage_count = 0;
  // Null modules are skipped and the rest packed from index 0, so a depth-only pipeline passes one
  // stage. The stage is told by comparing handles, so the two modules must be different ones.
  for (VkShaderModule module : {d.vertex, d.fragment}) {
    if (module == VK_NULL_HANDLE) continue;
    VkPipelineShaderStageCreateInfo& s = stages[stage_count];
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.stage = module == d.vertex ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    s.module = module;
    s.pName = "main";
    // The constants reach the fragment stage alone; a null pointer leaves the shader's own
    // defaults in force.
    if (module == d.fragment) s.pSpecializationInfo = d.fragment_constants;
    ++stage_count;
  }
  // Declared outside the branches below because input keeps a pointer to it; the stride is filled
  // in once the vertex type is known.
  VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputBindingDescription instanced_bindings[] = {
      {0, geometry::kMeshVertexBytes, VK_VERTEX_INPUT_RATE_VERTEX},
      {1, kInstanceTransformBytes, VK_VERTEX_INPUT_RATE_INSTANCE}};
  // For VertexInput::None the counts stay 0 and no vertex buffer is read.
  VkPipelineVertexInputStateCreateInfo input{};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  if (d.input == VertexInput::MeshInstanced) {
    input.vertexBindingDescriptionCount = std::size(instanced_bindings);
    input.pVertexBindingDescriptions = instanced_bindings;
    input.vertexAttributeDescriptionCount = std::size(kInstancedMeshAttributes);
    input.pVertexAttributeDescriptions = kInstancedMeshAttributes;
  } else if (d.input != VertexInput::None) {
    // Whatever is not None, MeshInstanced or Mesh is laid out as the interface vertex, so a new
    // VertexInput value needs a branch of its own.
    const bool mesh = d.input == VertexInput::Mesh;
    binding.stride = mesh ? geometry::kMeshVertexBytes : static_cast<std::uint32_t>(sizeof(ui::UiVertex));
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = mesh ? std::size(kMeshAttributes) : std::size(kUiAttributes);
    input.pVertexAttributeDescriptions = mesh ? kMeshAttributes : kUiAttributes;
  }
  // Stencil and depth bounds tests stay off. Vulkan writes no depth while the depth test is
  // disabled, so a pass that should write unconditionally needs test and write on with an ALWAYS
  // compare.
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthTestEnable = d.depth.test ? VK_TRUE : VK_FALSE;
  ds.depthWriteEnable = d.depth.write ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp = d.depth.compare;
  const VkPipelineColorBlendAttachmentState blend = blend_state(d.blend, d.write_mask);
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // The count has to agree with the colour attachments of subpass 0 in the render pass: 0 for a
  // depth-only pass, otherwise 1.
  cb.attachmentCount = d.color_attachment ? 1 : 0;
  cb.pAttachments = d.color_attachment ? &blend : nullptr;
  // A fresh instance for each call, so the depth bias set below affects this pipeline alone.
  CommonPipelineState common;
  if (d.bias.enabled) {
    common.rasterization.depthBiasEnable = VK_TRUE;
    // Vulkan adds the slope factor times the polygon's depth slope to the constant factor times
    // the smallest resolvable depth step. A clamp other than 0 requires the depthBiasClamp device
    // feature.
    common.rasterization.depthBiasConstantFactor = d.bias.constant;
    common.rasterization.depthBiasClamp = d.bias.clamp;
    common.rasterization.depthBiasSlopeFactor = d.bias.slope;
  }
  VkGraphicsPipelineCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pci.stageCount = stage_count;
  pci.pStages = stages;
  pci.pVertexInputState = &input;
  common.apply(pci);
  pci.pDepthStencilState = &ds;
  pci.pColorBlendState = &cb;
  pci.layout = d.layout;
  pci.renderPass = d.render_pass;
  pci.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &pci, nullptr, &pipeline), phrase));
  return pipeline;
}

// desc is taken by value, so the new module handles go into a copy; whatever the caller had put in
// its vertex and fragment fields is replaced.
Result<VkPipeline> create_graphics_pipeline(const VulkanContext& c, std::span<const std::byte> vertex,
                                            std::span<const std::byte> fragment, std::string_view name,
                                            GraphicsPipelineDesc desc, std::string_view phrase) {
  ShaderModules modules = KS_TRY(create_shader_modules(c, vertex, fragment, name));
  desc.vertex = modules.vertex;
  desc.fragment = modules.fragment;
  // The result is kept rather than unwrapped, so the modules are destroyed on failure too. A
  // finished pipeline no longer needs them.
  auto made = create_graphics_pipeline(c, desc, phrase);
  modules.destroy(c);
  return made;
}

VkDescriptorSetLayoutBinding descriptor_binding(std::uint32_t binding, VkDescriptorType type,
                                                VkShaderStageFlags stages) {
  return {binding, type, 1, stages, nullptr};
}

VkDescriptorSetLayoutBinding fragment_sampler_binding(std::uint32_t binding) {
  return descriptor_binding(binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
}

// Each entry carries its own binding number, so the order of the span does not matter, but the
// numbers must not repeat.
Result<VkDescriptorSetLayout> create_set_layout(const VulkanContext& c,
                                                std::span<const VkDescriptorSetLayoutBinding> bindings,
                                                std::string_view phrase) {
  VkDescriptorSetLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  lci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  lci.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateDescriptorSetLayout(c.device, &lci, nullptr, &layout), phrase));
  return layout;
}

// A layout's position in sets is the set number shaders use: sets[1] is set = 1. Either span may
// be empty.
Result<VkPipelineLayout> create_pipeline_layout(const VulkanContext& c, std::span<const VkDescriptorSetLayout> sets,
                                                std::span<const VkPushConstantRange> push, std::string_view phrase) {
  VkPipelineLayoutCreateInfo lci{};
  lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  lci.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  lci.pSetLayouts = sets.data();
  lci.pushConstantRangeCount = static_cast<std::uint32_t>(push.size());
  lci.pPushConstantRanges = push.empty() ? nullptr : push.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreatePipelineLayout(c.device, &lci, nullptr, &layout), phrase));
  return layout;
}

// The sizes are totals for the whole pool, not per set: 3 sets with 2 samplers each need max_sets
// 3 and a sampler count of 6. With flags 0, sets cannot be freed one by one, only by resetting or
// destroying the pool.
Result<VkDescriptorPool> create_descriptor_pool(const VulkanContext& c, std::uint32_t max_sets,
                                                std::span<const VkDescriptorPoolSize> sizes, std::string_view phrase,
                                                VkDescriptorPoolCreateFlags flags) {
  VkDescriptorPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pci.flags = flags;
  pci.maxSets = max_sets;
  pci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pci.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateDescriptorPool(c.device, &pci, nullptr, &pool), phrase));
  return pool;
}

Result<std::vector<VkDescriptorSet>> allocate_descriptor_sets(const VulkanContext& c, VkDescriptorPool pool,
                                                              VkDescriptorSetLayout layout, std::size_t count,
                                                              std::string_view phrase) {
  std::vector<VkDescriptorSet> sets(count);
  // Vulkan does not allow a set count of 0, so the call is skipped.
  if (count == 0) return sets;
  // Vulkan reads one layout per set, so the same handle is repeated count times.
  const std::vector<VkDescriptorSetLayout> layouts(count, layout);
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = pool;
  ai.descriptorSetCount = static_cast<std::uint32_t>(count);
  ai.pSetLayouts = layouts.data();
  KS_CHECK(vk::check(c.vk.AllocateDescriptorSets(c.device, &ai, sets.data()), phrase));
  return sets;
}

VkDescriptorImageInfo image_info(VkSampler sampler, VkImageView view, VkImageLayout layout) {
  return {sampler, view, layout};
}

// The write keeps the address of image, which must therefore live until update_descriptor_sets has
// run. A temporary passed here is gone at the end of its statement.
VkWriteDescriptorSet image_write(VkDescriptorSet set, std::uint32_t binding, const VkDescriptorImageInfo& image) {
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &image;
  return w;
}

// Like image_write, it keeps a pointer to its argument. type must be a buffer type and match the
// binding in the set's layout, since pBufferInfo is the only data filled in.
VkWriteDescriptorSet buffer_write(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
                                  const VkDescriptorBufferInfo& buffer) {
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  w.pBufferInfo = &buffer;
  return w;
}

// Vulkan reports no result here. Sets made from ordinary layouts must not be in use by pending
// command buffers when they are updated.
void update_descriptor_sets(const VulkanContext& c, std::span<const VkWriteDescriptorSet> writes) {
  c.vk.UpdateDescriptorSets(c.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// Anisotropy and LOD bias stay off. With max_lod 0 the level of detail is clamped to 0, so only
// the view's base level is sampled; a mipmapped texture needs a larger value.
Result<VkSampler> create_sampler(const VulkanContext& c, const SamplerDesc& d, std::string_view phrase) {
  VkSamplerCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sci.magFilter = d.filter;
  sci.minFilter = d.filter;
  sci.mipmapMode = d.mipmap;
  sci.addressModeU = d.address;
  sci.addressModeV = d.address;
  sci.addressModeW = d.address;
  sci.compareEnable = d.compare ? VK_TRUE : VK_FALSE;
  // With comparison on, a reference depth of 0.4 against a stored 0.5 passes and yields 1, while
  // 0.6 yields 0. With it off, the operator is ignored.
  sci.compareOp = d.compare ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_NEVER;
  sci.minLod = 0.0f;
  sci.maxLod = d.max_lod;
  // Matters only when the address mode clamps to the border.
  sci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkSampler sampler = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateSampler(c.device, &sci, nullptr, &sampler), phrase));
  return sampler;
}

}  // namespace kestrove::renderer
