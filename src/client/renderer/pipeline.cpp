#include "client/renderer/pipeline.hpp"

#include <fmt/format.h>

namespace kestrove::renderer {

namespace {

std::uint32_t load_le(const std::byte* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint32_t byte_swap(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

}  // namespace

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

void CommonPipelineState::apply(VkGraphicsPipelineCreateInfo& info) const {
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  info.pDynamicState = &dynamic;
}

Result<std::vector<std::uint32_t>> read_spirv_words(std::span<const std::byte> bytes) {
  if (bytes.size() % 4 != 0) return fail("input length not divisible by 4");
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = load_le(bytes.data() + i * 4);
  if (words.empty()) return fail("input missing SPIR-V magic number");
  if (words[0] == kSpirvMagic) return words;
  if (byte_swap(words[0]) != kSpirvMagic) return fail("input missing SPIR-V magic number");
  for (std::uint32_t& w : words) w = byte_swap(w);
  return words;
}

Result<VkShaderModule> create_shader_module(const VulkanContext& c, std::span<const std::byte> bytes,
                                            std::string_view read_phrase, std::string_view create_phrase) {
  const std::vector<std::uint32_t> words = KS_TRY_CTX(std::string(read_phrase), read_spirv_words(bytes));
  VkShaderModuleCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  sci.codeSize = words.size() * 4;
  sci.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.CreateShaderModule(c.device, &sci, nullptr, &module), create_phrase));
  return module;
}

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
  if (!f) {
    m.destroy(c);
    return fail(std::move(f.error()));
  }
  m.fragment = *f;
  return m;
}

}  // namespace kestrove::renderer
