#pragma once
// The embedded SPIR-V modules, compiled from shaders/*.vert and *.frag by glslc at build time
// (checked by spirv-val) and linked in as 32-bit word arrays.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrove::renderer::shaders {

// The world vertex program: skinning by the joint palette, the object transform, and the
// colour, normal, world position, texture coordinates and ground pattern for the fragment stage.
std::span<const std::uint32_t> world_vert();
// The world vertex program's depth for placed models drawn instanced into the shadow cascades.
std::span<const std::uint32_t> shadow_caster_vert();
// Three vertices without a vertex buffer covering the viewport; uv (0, 0) at the top-left pixel.
std::span<const std::uint32_t> fullscreen_triangle_vert();
// Writes (1, 1, 1, 1): the hovered object's pixels in the selection mask.
std::span<const std::uint32_t> hover_selection_mask_frag();
// The world shading of the normal and see-through pipelines (specialization constant 0).
std::span<const std::uint32_t> world_frag();
// The bloom chain's 13-tap downsample and tent upsample, and the tonemap to the swapchain.
std::span<const std::uint32_t> bloom_downsample_frag();
std::span<const std::uint32_t> bloom_upsample_frag();
std::span<const std::uint32_t> tonemap_frag();
// The outline around the selection mask, over the tonemapped image.
std::span<const std::uint32_t> hover_outline_composite_frag();
// Fog and sky into the lit image.
std::span<const std::uint32_t> volumetric_fog_frag();
// The interface: vertices in normalised device coordinates, colour times the kind's texture.
std::span<const std::uint32_t> menu_vert();
std::span<const std::uint32_t> menu_frag();

inline std::span<const std::byte> bytes(std::span<const std::uint32_t> words) { return std::as_bytes(words); }

}  // namespace kestrove::renderer::shaders
