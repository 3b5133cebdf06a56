#pragma once
// glTF model import into MeshData: the node walk, one primitive's vertices and indices, and the
// base-colour images turned into RGBA8 textures.
//
// Documents come from the project's glTF layer (gltf::Document), which has already checked every
// reference between objects, every byte range and the shape of the node graph; the import adds
// what the world vertex format and the renderer need (triangle lists, finite values, matching
// attribute counts, skin weights, 32-bit index ranges). Images are decoded here with stb_image,
// so that a base-colour image that is missing or cannot be decoded fails the import instead of
// drawing white.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/geometry/mesh.hpp"
#include "client/math/math.hpp"
#include "core/error.hpp"

namespace kestrove::gltf {
class Document;
}

namespace kestrove::geometry::model {

// Widest or tallest base-colour image decoded: the largest 2D texture any device takes. Devices
// may take less (Vulkan promises 4096); the renderer checks its own device's limit on upload.
inline constexpr std::uint32_t kMaxImageSide = 16384;
// Decoded pixels all base-colour images of one import may hold together: two 4096x4096 images,
// 128 MiB as RGBA8. An image's file says little about what it decodes to (a 10 MB PNG can hold
// 16384x16384 pixels, 1 GiB as RGBA8), so the budget is checked on each image's header, before
// its pixels are decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{2} * 4096 * 4096;

// The pixel layout of a decoded image: channels and bits per channel, little-endian.
enum class PixelFormat : std::uint8_t {
  R8,
  R8G8,
  R8G8B8,
  R8G8B8A8,
  R16,
  R16G16,
  R16G16B16,
  R16G16B16A16,
  R32G32B32Float,
  R32G32B32A32Float,
};

// Bytes of one pixel of the format.
std::size_t bytes_per_pixel(PixelFormat format);

// The skinned node of a model: (skin index, node index).
struct SkinRecord {
  std::size_t skin = 0;
  std::size_t node = 0;
  friend bool operator==(const SkinRecord&, const SkinRecord&) = default;
};

// The glTF image index to the slot of its MeshTexture in the mesh being built (each image is
// decoded at most once per import), with the decoded pixels the import may hold and holds.
struct TextureSlots {
  std::vector<std::optional<std::uint32_t>> of_image;
  std::uint64_t pixel_budget = kMaxDecodedPixels;
  std::uint64_t pixels_decoded = 0;
};

// Flattens `node` and, depth first in glTF order, its children into `mesh`, with `parent` the
// world matrix of its parent. `model_path` names the model in texture names.
Status append_node(std::size_t node, const math::Mat4& parent, const gltf::Document& document,
                   std::string_view model_path, TextureSlots& slots, MeshData& mesh, std::optional<SkinRecord>& skin);

// The whole import of an open document; `load_gltf` is this after opening the file. Its
// base-colour images may decode to `pixel_budget` pixels in all; one that would take more fails
// the import ("glTF image {} of {}x{} pixels would take the model's decoded images past their
// budget of {} pixels").
Result<MeshData> import_document(const gltf::Document& document, std::string_view model_path,
                                 std::uint64_t pixel_budget = kMaxDecodedPixels);

// v / |v| when |v| is finite and above 2^-23, else (0, 1, 0).
math::Vec3 normalize_vector(const math::Vec3& v);

// Channel `channel` of one pixel as 8 bits: 8-bit formats take the byte, 16-bit formats the
// value divided by 257, float formats the value clamped to [0, 1] times 255 plus 0.5 (NaN is 0).
std::uint8_t normalized_image_channel(std::span<const std::uint8_t> pixel, PixelFormat format, std::size_t channel);

// The pixels as RGBA8 (grey formats spread over R, G and B; alpha 255 where there is none).
// Errors: "glTF image dimensions must be positive", "glTF image dimensions overflow memory
// limits", "glTF image byte count overflows memory limits", "glTF image pixel data does not
// match its dimensions", "RGBA image byte count overflows memory limits".
Result<std::vector<std::uint8_t>> to_rgba8(std::span<const std::uint8_t> pixels, PixelFormat format, std::uint64_t width,
                                           std::uint64_t height);

// Decodes a PNG or JPEG held in memory with its own channel count and depth (8 or 16 bits).
struct DecodedImage {
  std::vector<std::uint8_t> pixels;
  PixelFormat format = PixelFormat::R8G8B8A8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<DecodedImage> decode_image(std::span<const std::uint8_t> encoded);
// The width and height an encoded image declares, read from its header only (nothing is decoded),
// within kMaxImageSide.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<ImageSize> image_size(std::span<const std::uint8_t> encoded);

// `value` as a 32-bit count or offset; a larger one fails with `context` over the cause.
Result<std::uint32_t> checked_u32(std::uint64_t value, std::string_view context);

}  // namespace kestrove::geometry::model
