#pragma once
// The fog and sky pass: one fullscreen triangle per frame that writes the lit image of the
// post-processing target (which bloom and tonemap read) from the HDR scene: ray-marched height
// fog with drifting noise, lit by the sun through the shadow cascades and by the ambient light,
// over every drawn pixel, and the sky (day gradient, sun glow and disc, clouds; night gradient
// and stars; horizon haze) where the depth buffer is empty.
//
// Set 0, one per scene image k and frame slot s at index 2k + s, all fragment stage:
//   binding 0  combined image sampler  scene_color      scene colour k, linear
//   binding 1  combined image sampler  scene_depth      scene depth k, nearest
//   binding 2  uniform buffer          scene            the Scene block of slot s, 1136 bytes
//   binding 3  combined image sampler  sun_shadow_map   slot s's two cascades, comparison sampler
//
// The pass has the scene depth as a read-only depth attachment besides the lit image, and with a
// 32-bit float depth it draws two triangles: the sky pipeline, tested to pass where the scene
// depth is at least kFogBackgroundDepth, and the fog pipeline everywhere else (the viewport puts
// every fragment at that depth). Each shades only its own pixels with the same arithmetic as the
// one program that decides per pixel, which other depth formats use (their stored depths round
// differently from the shader's comparison). The sky pipeline is one of three, by the frame's
// daylight: the day sky alone at full daylight, the night sky alone at none, else both blended.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

struct RendererState;

// A scene depth at or beyond this is the cleared background, where the pass paints the sky.
inline constexpr float kFogBackgroundDepth = 0.999999f;

// Which skies a frame's sky needs, by its daylight factor (as the Scene block carries it).
enum class SkyKind : std::uint8_t {
  Blend,  // between 0 and 1 (or not a number): the night sky blended into the day sky
  Day,    // 1 or more: the day sky alone
  Night,  // 0 or less: the night sky alone
};
inline constexpr std::size_t kSkyKinds = 3;
SkyKind sky_kind(float daylight);

struct FogRenderer {
  std::vector<VkDescriptorSet> sets;  // swapchain
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;  // swapchain
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkSampler color_sampler = VK_NULL_HANDLE;
  VkSampler depth_sampler = VK_NULL_HANDLE;
  // The fogged scene; with no sky pipeline, every pixel (sky or fog decided per pixel).
  VkPipeline pipeline = VK_NULL_HANDLE;      // swapchain
  // Swapchain, indexed by SkyKind; null without a 32-bit float depth.
  std::array<VkPipeline, kSkyKinds> sky_pipelines{};
  VkRenderPass render_pass = VK_NULL_HANDLE;  // swapchain: lit image, scene depth read-only
  std::vector<VkFramebuffer> framebuffers;    // swapchain, one per scene image

  // The pipelines, the pool (the sets with it), the framebuffers and the render pass.
  void destroy_swapchain_resources(const VulkanContext& c);
  // The swapchain objects, both samplers, the pipeline layout and the set layout.
  void destroy_render_resources(const VulkanContext& c);
};

// Once per renderer. Errors: "create the fog color sampler", "create the fog depth sampler",
// "create the volumetric fog descriptor set layout", "create the volumetric fog pipeline layout".
Status create_fog_render_resources(RendererState& r);
// With every swapchain, after the post-processing resources (it draws into their lit images).
// Errors: "fog requires at least one scene image", "fog scene color and depth image counts do not
// match", "too many volumetric fog descriptor sets", "too many fog sampled-image descriptors",
// "create the volumetric fog descriptor pool", "allocate volumetric fog descriptor sets",
// "create the volumetric fog render pass", "create a volumetric fog framebuffer", "create the
// volumetric fog pipeline", "create the sky pipeline", "create the day sky pipeline", "create the
// night sky pipeline".
Status create_fog_swapchain_resources(RendererState& r);
// The fog pass of swapchain image k and slot s into target k's lit image; the sky pipeline
// follows `daylight`, the factor the slot's Scene block was written with.
void record_fog(const RendererState& r, VkCommandBuffer cmd, std::uint32_t image_index, std::uint32_t slot,
                float daylight);

}  // namespace kestrove::renderer
