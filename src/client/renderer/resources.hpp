#pragma once
// GPU memory, buffers, textures and meshes. Every buffer and image has its own dedicated
// allocation; uploads are synchronous through a staging buffer and a one-shot command buffer
// and wait for the graphics queue to go idle. Release functions skip null handles and null what
// they release, so they are safe after a partial build and a second call does nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/geometry/mesh.hpp"
#include "client/renderer/context.hpp"
#include "core/error.hpp"
#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

inline constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
inline constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// What an upload needs: the device and its graphics queue, and the pool one-shot command
// buffers come from.
struct UploadTarget {
  const VulkanContext& context;
  VkCommandPool command_pool = VK_NULL_HANDLE;
};

// The phrases of one kind of one-shot command buffer.
struct OneShotPhrases {
  std::string_view allocate;
  std::string_view begin;
  std::string_view end;
  std::string_view submit;
  std::string_view wait;
};

// Allocates one primary command buffer, records `record` into it, submits it alone to the
// graphics queue, waits for the queue to go idle and frees the buffer (also on failure).
Status run_one_shot_commands(const UploadTarget& t, const OneShotPhrases& phrases,
                             const std::function<void(VkCommandBuffer)>& record);

// ---- Buffers ---------------------------------------------------------------------------------

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // The memory is host-visible and host-coherent too (as all memory of a device that shares the
  // host's, such as the software driver) and the context maps such memory: uploads write it
  // through a mapping.
  bool host_writable = false;
  // Destroys the buffer, then frees the memory.
  void destroy(const VulkanContext& c);
};

// Host-visible, host-coherent memory, rewritten by map, copy and unmap (never kept mapped).
struct HostVisibleBuffer : GpuBuffer {
  // Maps [0, bytes.size()), copies, unmaps. A failed map returns the result code under
  // `map_phrase` and leaves the previous contents.
  Status write(const VulkanContext& c, std::span<const std::byte> bytes, std::string_view map_phrase) const;
};

// The lowest memory type allowed by `type_bits` that is device-local.
// Error: "no compatible Vulkan memory type found".
Result<std::uint32_t> find_memory_type(const VulkanContext& c, std::uint32_t type_bits);

// A buffer with its own allocation of the required property flags. Errors: "create Vulkan
// buffer", "no compatible Vulkan memory type found", "allocate Vulkan buffer memory", "bind
// Vulkan buffer memory"; nothing is left behind.
Result<GpuBuffer> create_gpu_buffer(const VulkanContext& c, VkDeviceSize size, VkBufferUsageFlags usage,
                                    VkMemoryPropertyFlags required);

// Copies the bytes to offset 0 of a device-local buffer made with TRANSFER_DST and returns once
// the copy has finished on the GPU: through a staging buffer and a transfer, or written through a
// mapping when the host can write the buffer's memory. The destination stays with its owner.
Status upload_buffer_bytes(const UploadTarget& t, std::span<const std::byte> bytes, const GpuBuffer& destination);

// ---- Textures --------------------------------------------------------------------------------

// One CPU-made level: RGBA8 bytes (rows top to bottom, no padding).
struct MipLevel {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MipLevel&, const MipLevel&) = default;
};

// A level given to the upload: a view of its bytes and its size.
struct TextureLevel {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Levels 1 and up of a texture whose level 0 is given (never level 0 itself), each made from the
// 8-bit level above with an sRGB-correct 2x2 box filter; alpha is averaged separately.
std::vector<MipLevel> mip_chain(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// width x height x 4. Error: "texture dimensions overflow memory limits" when width x height
// reaches 2^62.
Result<std::uint64_t> rgba_bytes(std::uint32_t width, std::uint32_t height);

struct GpuTexture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set = VK_NULL_HANDLE;  // material textures only
};

// Frees the set back to the pool when both exist, then destroys the view and image and frees the
// memory, skipping null handles and nulling each.
void destroy_gpu_texture(const VulkanContext& c, VkDescriptorPool pool, GpuTexture& texture);

// Extra usage for images and buffers that tests read back (TRANSFER_SRC); none in the game.
struct ReadbackUsage {
  bool enabled = false;
};

// A texture of the given levels (level 0 first), uploaded through one staging buffer and one
// submission, left in SHADER_READ_ONLY_OPTIMAL, with a view over every level. No descriptor set.
// The levels' bytes are in `format`, which has four bytes a texel like RGBA8 (R32_SFLOAT, say).
// Errors: see the table in resources.cpp.
Result<GpuTexture> create_texture_levels(const UploadTarget& t, std::span<const TextureLevel> levels,
                                         ReadbackUsage readback = {}, VkFormat format = VK_FORMAT_R8G8B8A8_SRGB);

// Level 0 = the given pixels, then every level of mip_chain.
Result<GpuTexture> create_mipmapped_texture_resources(const UploadTarget& t, std::span<const std::uint8_t> rgba,
                                                      std::uint32_t width, std::uint32_t height,
                                                      ReadbackUsage readback = {});

// The objects every model material texture shares, made once with the renderer.
struct MaterialResources {
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  std::optional<GpuTexture> default_white;
  // Keyed by texture name; entries live until the world is cleared.
  std::map<std::string, GpuTexture, std::less<>> cache;
  ReadbackUsage readback;

  // Errors: "create model material texture descriptor layout", "create model material texture
  // descriptor pool", "create model material texture sampler", "create the default white model
  // material texture". What was made stays for destroy().
  Status create(const UploadTarget& t);
  // Releases every cached texture (its set back to the pool), then the default white texture.
  void clear_cache(const VulkanContext& c);
  // clear_cache, then the pool, the sampler and the layout.
  void destroy(const VulkanContext& c);
};

// Most material textures alive at once (sets and samplers of the material pool).
inline constexpr std::uint32_t kMaxMaterialTextures = 4096;
// The material sampler reaches every level of any texture the device can hold.
inline constexpr float kMaterialMaxLod = 1000.0f;

// A complete material texture: mip chain, view and a written set of the material layout.
// Errors: "texture dimensions must be positive", "texture pixels do not match the RGBA
// dimensions", the upload's phrases, "allocate a model material texture descriptor set".
Result<GpuTexture> create_material_texture_resource(const UploadTarget& t, MaterialResources& m,
                                                    std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height);

// The set of the cached texture of that name, uploading and caching it on first use (later
// pixels under the same name are ignored). Error: "upload glTF material texture {}" over the cause.
Result<VkDescriptorSet> material_texture_descriptor_set(const UploadTarget& t, MaterialResources& m,
                                                        const geometry::MeshTexture& texture);

// ---- Meshes ----------------------------------------------------------------------------------

struct GpuMeshPrimitive {
  VkDescriptorSet material = VK_NULL_HANDLE;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

struct GpuMesh {
  std::vector<std::vector<GpuMeshPrimitive>> levels;  // level 0 first; never empty once made
  GpuBuffer vertices;
  GpuBuffer indices;
  // Whether some vertex asks for a path surface (ground pattern above 0.5) when uploaded.
  bool ground_pattern = false;

  // The ranges of level min(level, last level).
  std::span<const GpuMeshPrimitive> lod(std::size_t level) const;
};

// Destroys the index buffer and memory, then the vertex buffer and memory; textures stay cached.
void destroy_gpu_mesh(const VulkanContext& c, GpuMesh& mesh);

// Uploads a mesh record: device-local vertex and index buffers and one range list per level,
// each range bound to its material set. Errors: "cannot upload an empty mesh", "mesh has too many
// indices to draw", "default world material texture is not initialized", "mesh primitive index
// range exceeds its index buffer", "mesh primitive references a missing base-color texture", the
// material texture's error, "create mesh vertex buffer", "create mesh index buffer", "upload mesh
// vertices", "upload mesh indices". Buffers whose device-local memory the host can write are
// written through a mapping, without a staging buffer or a transfer.
Result<GpuMesh> create_mesh_resources(const UploadTarget& t, MaterialResources& m, const geometry::MeshData& mesh);

}  // namespace kestrove::renderer
