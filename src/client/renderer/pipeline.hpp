#pragma once
// Shader modules. Every GPU program is SPIR-V embedded in the program (compiled from the GLSL
// in shaders/ at build time); nothing is read from disk or compiled at run time. Callers destroy
// both modules as soon as their pipeline creation is over, so modules never outlive it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

// 0x07230203, the first word of every SPIR-V module.
inline constexpr std::uint32_t kSpirvMagic = 0x07230203u;

// The bytes as little-endian 32-bit words, swapped word by word when the magic number reads
// correctly only swapped. Errors: "input length not divisible by 4", "input missing SPIR-V magic number".
Result<std::vector<std::uint32_t>> read_spirv_words(std::span<const std::byte> bytes);

struct ShaderModules {
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  void destroy(const VulkanContext& c);
};

// Errors: "read {} vertex shader", "create {} vertex shader module", "read {} fragment shader",
// "create {} fragment shader module" with the pipeline name; the vertex module is destroyed when
// the fragment half fails.
Result<ShaderModules> create_shader_modules(const VulkanContext& c, std::span<const std::byte> vertex,
                                            std::span<const std::byte> fragment, std::string_view pipeline_name);

// The fixed-function state every graphics pipeline of the renderer shares: triangle lists
// without primitive restart, one dynamic viewport and scissor, filled polygons without culling
// (counter-clockwise front faces, line width 1, no depth bias) and one sample. It points into
// itself, so it is neither copied nor moved.
struct CommonPipelineState {
  CommonPipelineState();
  CommonPipelineState(const CommonPipelineState&) = delete;
  CommonPipelineState& operator=(const CommonPipelineState&) = delete;

  // Points the create info at these states.
  void apply(VkGraphicsPipelineCreateInfo& info) const;

  VkPipelineInputAssemblyStateCreateInfo input_assembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  VkPipelineRasterizationStateCreateInfo rasterization{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
};

// One module alone (the sun shadow pass uses only the world vertex module), with the caller's
// phrases for the two failures.
Result<VkShaderModule> create_shader_module(const VulkanContext& c, std::span<const std::byte> bytes,
                                            std::string_view read_phrase, std::string_view create_phrase);

}  // namespace kestrove::renderer
