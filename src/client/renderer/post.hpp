#pragma once
// Post-processing after the lit world: the bloom chain (a prefiltered 13-tap downsample into up
// to six half-resolution levels, then a tent-filtered additive upsample back to the first level)
// and the tonemap into the swapchain image. Render resources (sampler, layouts) live as long as
// the renderer; targets, passes, sets and pipelines are rebuilt with every swapchain.
//
// The bloom chain and the tonemap read the "lit" colour: the HDR scene with fog and sky, written
// into each target's lit image by the fog pass.

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/renderer/context.hpp"
#include "client/renderer/pipeline.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

struct RendererState;

// At most six bloom levels; level k exists only if both swapchain sides are at least
// kBloomLevelMinSide[k].
inline constexpr std::uint32_t kMaxBloomLevels = 6;
inline constexpr std::uint32_t kBloomLevelMinSide[kMaxBloomLevels] = {0, 32, 64, 128, 256, 512};
// Bytes of the bloom passes' push constants (one vec4) and of the tonemap's (one u32).
inline constexpr std::uint32_t kBloomPushBytes = 16;
inline constexpr std::uint32_t kTonemapPushBytes = 4;
// Range of the Scene block bound to the tonemap.
inline constexpr VkDeviceSize kTonemapSceneRange = 1136;

struct BloomLevelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const BloomLevelSize&, const BloomLevelSize&) = default;
};

// Level 0 is half the swapchain (never below 1); each further level halves the previous one.
std::vector<BloomLevelSize> bloom_level_sizes(std::uint32_t width, std::uint32_t height);

// Whether the tonemap shader encodes sRGB itself: 0 for the three sRGB swapchain formats, whose
// hardware encodes on write, 1 otherwise.
std::uint32_t tonemap_encodes_srgb(VkFormat swapchain_format);

// One colour target of the scene colour format, with its framebuffer on the overwrite pass.
struct PostImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  void destroy(const VulkanContext& c);
};

// Per swapchain image: the bloom levels (level 0 first), their sets and the lit image.
struct PostTarget {
  std::vector<PostImage> bloom;
  std::vector<VkDescriptorSet> downsample_sets;  // one per level
  std::vector<VkDescriptorSet> upsample_sets;    // one per level but the last
  PostImage lit;
};

struct PostRenderer {
  std::vector<PostTarget> targets;               // index = swapchain image
  std::vector<VkDescriptorSet> tonemap_sets;     // image k, slot s at 2k + s
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout bloom_set_layout = VK_NULL_HANDLE;
  VkPipelineLayout bloom_pipeline_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout tonemap_set_layout = VK_NULL_HANDLE;
  VkPipelineLayout tonemap_pipeline_layout = VK_NULL_HANDLE;
  VkRenderPass overwrite_render_pass = VK_NULL_HANDLE;
  VkRenderPass accumulate_render_pass = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkPipeline downsample_pipeline = VK_NULL_HANDLE;
  VkPipeline upsample_pipeline = VK_NULL_HANDLE;
  VkPipeline tonemap_pipeline = VK_NULL_HANDLE;
  std::uint32_t encode_srgb = 1;

  // Pipelines, the pool, every target's images, then the two render passes; a second call
  // releases nothing twice.
  void destroy_swapchain_resources(const VulkanContext& c);
  // The swapchain objects, then the sampler, the pipeline layouts and the set layouts.
  void destroy(const VulkanContext& c);
};

namespace post {

// One colour attachment of `format` with the given load operation and initial layout, left in
// SHADER_READ_ONLY_OPTIMAL for the next pass to sample.
Result<VkRenderPass> create_post_render_pass(const VulkanContext& c, VkFormat format, VkAttachmentLoadOp load,
                                             VkImageLayout initial_layout, std::string_view phrase);

// A fullscreen-triangle pipeline (no vertex input, no depth, dynamic viewport and scissor) with
// the given fragment program and blend. Error: "create the {name} pipeline".
Result<VkPipeline> create_fullscreen_pipeline(const VulkanContext& c, std::span<const std::byte> fragment,
                                              std::string_view name, VkPipelineLayout layout, VkRenderPass pass,
                                              Blend blend);

}  // namespace post

// Sampler and layouts, once per renderer.
Status create_post_render_resources(RendererState& r);
// Render passes, targets, sets and pipelines for the current swapchain.
Status create_post_swapchain_resources(RendererState& r);

// Frame recording: the bloom chain, and the tonemap draw inside the swapchain pass (which the
// caller has begun).
void record_bloom(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index);
void record_tonemap(RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot);

}  // namespace kestrove::renderer
