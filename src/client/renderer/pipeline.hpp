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

// ---- Graphics pipelines ----------------------------------------------------------------------
// Every pipeline of the renderer is built from one description; what they share (CommonPipelineState,
// entry points "main", subpass 0, no pipeline cache) is fixed here.

// The vertex streams a pipeline reads at binding 0 (and, instanced, binding 1).
enum class VertexInput : std::uint8_t {
  None,  // fullscreen triangles: positions come from the vertex index
  Mesh,  // the 84-byte mesh vertex, seven attributes
  Ui,    // the 36-byte interface vertex, four attributes
  // Shadow casters drawn instanced: the mesh vertex's position, joint indices and weights, and
  // at binding 1 one 64-byte model-view-projection per instance (locations 7 to 10).
  MeshInstanced,
};
// One instance's record in the instanced stream: its model-view-projection, column-major.
inline constexpr std::uint32_t kInstanceTransformBytes = 64;

// How the one colour attachment is written.
enum class Blend : std::uint8_t {
  Off,
  // Straight alpha over the destination: colour = src x src.a + dst x (1 - src.a), alpha =
  // src.a + dst.a x (1 - src.a).
  Alpha,
  // Colour added onto the destination, its alpha kept: colour = src + dst, alpha = dst.
  Additive,
};

struct DepthState {
  bool test = false;
  bool write = false;
  VkCompareOp compare = VK_COMPARE_OP_ALWAYS;
};

struct DepthBias {
  bool enabled = false;
  float constant = 0.0f;
  float clamp = 0.0f;
  float slope = 0.0f;
};

struct GraphicsPipelineDesc {
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;  // null: no fragment stage (depth only)
  const VkSpecializationInfo* fragment_constants = nullptr;
  VertexInput input = VertexInput::None;
  DepthState depth;
  DepthBias bias;
  bool color_attachment = true;
  Blend blend = Blend::Off;
  VkColorComponentFlags write_mask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
};

// One pipeline; a failure is the result code under `phrase`.
Result<VkPipeline> create_graphics_pipeline(const VulkanContext& c, const GraphicsPipelineDesc& desc,
                                            std::string_view phrase);

// The modules of `vertex` and `fragment` (named `name` in their phrases, as create_shader_modules),
// one pipeline of `desc` with them, and the modules destroyed again whatever happened.
Result<VkPipeline> create_graphics_pipeline(const VulkanContext& c, std::span<const std::byte> vertex,
                                            std::span<const std::byte> fragment, std::string_view name,
                                            GraphicsPipelineDesc desc, std::string_view phrase);

// ---- Layouts, pools, sets and samplers -------------------------------------------------------

// Binding `binding`: one descriptor of `type` for `stages`.
VkDescriptorSetLayoutBinding descriptor_binding(std::uint32_t binding, VkDescriptorType type,
                                                VkShaderStageFlags stages);
// One combined image sampler for the fragment stage.
VkDescriptorSetLayoutBinding fragment_sampler_binding(std::uint32_t binding);

Result<VkDescriptorSetLayout> create_set_layout(const VulkanContext& c,
                                                std::span<const VkDescriptorSetLayoutBinding> bindings,
                                                std::string_view phrase);
Result<VkPipelineLayout> create_pipeline_layout(const VulkanContext& c, std::span<const VkDescriptorSetLayout> sets,
                                                std::span<const VkPushConstantRange> push, std::string_view phrase);
Result<VkDescriptorPool> create_descriptor_pool(const VulkanContext& c, std::uint32_t max_sets,
                                                std::span<const VkDescriptorPoolSize> sizes, std::string_view phrase,
                                                VkDescriptorPoolCreateFlags flags = 0);
// `count` sets of one layout (an empty list for 0).
Result<std::vector<VkDescriptorSet>> allocate_descriptor_sets(const VulkanContext& c, VkDescriptorPool pool,
                                                              VkDescriptorSetLayout layout, std::size_t count,
                                                              std::string_view phrase);

// One combined image sampler write.
VkDescriptorImageInfo image_info(VkSampler sampler, VkImageView view,
                                 VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
VkWriteDescriptorSet image_write(VkDescriptorSet set, std::uint32_t binding, const VkDescriptorImageInfo& image);
VkWriteDescriptorSet buffer_write(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
                                  const VkDescriptorBufferInfo& buffer);
void update_descriptor_sets(const VulkanContext& c, std::span<const VkWriteDescriptorSet> writes);

struct SamplerDesc {
  VkFilter filter = VK_FILTER_LINEAR;  // magnification and minification
  VkSamplerMipmapMode mipmap = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;  // U, V and W
  bool compare = false;  // with VK_COMPARE_OP_LESS_OR_EQUAL
  float max_lod = 0.0f;
};
Result<VkSampler> create_sampler(const VulkanContext& c, const SamplerDesc& desc, std::string_view phrase);

// Destroys a handle that is not null and nulls it.
template <class Handle, class Destroy>
void release(Handle& handle, Destroy&& destroy) {
  if (handle != VK_NULL_HANDLE) destroy(handle);
  handle = VK_NULL_HANDLE;
}
// The same for each handle of a list, which is emptied.
template <class Handle, class Destroy>
void release_all(std::vector<Handle>& handles, Destroy&& destroy) {
  for (Handle& h : handles) release(h, destroy);
  handles.clear();
}

}  // namespace kestrove::renderer
