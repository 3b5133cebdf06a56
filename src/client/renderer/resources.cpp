/*
 * Builds and releases the Vulkan objects models are drawn with: buffers, mipmapped images,
 * material descriptor sets and meshes. Creating a mesh first resolves its index ranges to
 * descriptor sets, uploading textures through the MaterialResources cache, then makes and fills
 * the vertex and index buffers. Pixels pass through a host-visible buffer and one recorded copy;
 * mesh bytes do the same unless their memory can be mapped. Buffer, texture and mesh builds keep a
 * Cleanup armed so that an early return releases partial work. The handle structs have no
 * destructors, so owners must call the destroy functions once the GPU has finished with the
 * objects.
 */
#include "client/renderer/resources.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "client/renderer/choices.hpp"
#include "client/renderer/pipeline.hpp"

namespace kestrove::renderer {

namespace {

// Runs `f` when the scope ends unless dismissed: the release path of a multi-step build.
template <class F>
class Cleanup {
 public:
  explicit Cleanup(F f) : f_(std::move(f)) {}
  // A copy would run the release a second time on the same handles, so copying is ruled out.
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (armed_) f_();
  }
  // Called once ownership passes to the caller; a guard that is never dismissed also runs on the
  // success path.
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

constexpr std::string_view kNoMemoryType = "no compatible Vulkan memory type found";

constexpr OneShotPhrases kMeshUpload{"allocate mesh upload command buffer", "begin mesh upload command buffer",
                                     "finish mesh upload command buffer", "submit mesh upload",
                                     "wait for mesh upload"};
constexpr OneShotPhrases kTextureUpload{"allocate texture upload command buffer", "begin texture upload",
                                        "finish texture upload", "submit texture upload", "wait for texture upload"};

// Allocates one primary command buffer, records `record` into it, submits it alone to the
// graphics queue without a fence, waits for the queue to go idle and frees the buffer (also on
// failure).
template <class Record>
Status run_one_shot(const UploadTarget& t, const OneShotPhrases& phrases, Record&& record) {
  const VulkanContext& c = t.context;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = t.command_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  KS_CHECK(vk::check(c.vk.AllocateCommandBuffers(c.device, &ai, &cmd), phrases.allocate));
  // Never dismissed, so the buffer is freed on success too. By then the queue has gone idle, and a
  // command buffer may not be freed while it is pending.
  Cleanup free_cmd([&] { c.vk.FreeCommandBuffers(c.device, t.command_pool, 1, &cmd); });
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  KS_CHECK(vk::check(c.vk.BeginCommandBuffer(cmd, &bi), phrases.begin));
  // The callback returns nothing; errors from recording surface as the result of EndCommandBuffer
  // below.
  record(cmd);
  KS_CHECK(vk::check(c.vk.EndCommandBuffer(cmd), phrases.end));
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  KS_CHECK(vk::check(c.vk.QueueSubmit(c.graphics_queue, 1, &si, VK_NULL_HANDLE), phrases.submit));
  // This waits for everything submitted to the graphics queue, not just this buffer. It lets
  // callers destroy the staging buffers the commands read as soon as this function returns, at the
  // price of a stall per upload. Vulkan requires that no other thread uses the queue meanwhile.
  KS_CHECK(vk::check(c.vk.QueueWaitIdle(c.graphics_queue), phrases.wait));
  return ok();
}

// The buffer half of every buffer creation, with the caller's phrases.
struct BufferPhrases {
  std::string_view create;
  std::string_view allocate;
  std::string_view bind;
};

// Creates the buffer, asks the driver which memory it accepts, then allocates and binds memory for
// it alone. On success the caller owns both handles and has to call destroy, as GpuBuffer does not
// release itself.
Result<GpuBuffer> make_buffer(const VulkanContext& c, VkDeviceSize size, VkBufferUsageFlags usage,
                              VkMemoryPropertyFlags required, const BufferPhrases& phrases) {
  GpuBuffer b;
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  KS_CHECK(vk::check(c.vk.CreateBuffer(c.device, &bci, nullptr, &b.buffer), phrases.create));
  // Armed as soon as the buffer exists. While memory is still null, destroy skips it, so the one
  // guard covers each later failure.
  Cleanup release([&] { b.destroy(c); });
  VkMemoryRequirements req{};
  c.vk.GetBufferMemoryRequirements(c.device, b.buffer, &req);
  const std::optional<std::uint32_t> type = choose_memory_type(c.memory_properties, req.memoryTypeBits, required);
  if (!type) return fail(std::string(kNoMemoryType));
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver may ask for more than `size` because of alignment or padding, so the allocation
  // uses its figure.
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = *type;
  KS_CHECK(vk::check(c.vk.AllocateMemory(c.device, &mai, nullptr, &b.memory), phrases.allocate));
  KS_CHECK(vk::check(c.vk.BindBufferMemory(c.device, b.buffer, b.memory, 0), phrases.bind));
  // Judged from the type actually chosen, not from `required`. A request for kDeviceLocal alone
  // that lands on a type which is also host-visible and host-coherent sets this, provided the
  // context permits mapping such memory; upload_buffer_bytes then skips staging.
  b.host_writable = c.map_device_local_memory &&
                    (c.memory_properties.memoryTypes[*type].propertyFlags & kHostMemory) == kHostMemory;
  release.dismiss();
  return b;
}

}  // namespace

// ---- Buffers ---------------------------------------------------------------------------------

void GpuBuffer::destroy(const VulkanContext& c) {
  // The buffer goes before the memory it is bound to. Nulling each handle makes a repeated call,
  // or one after a partial build, harmless.
  if (buffer != VK_NULL_HANDLE) c.vk.DestroyBuffer(c.device, buffer, nullptr);
  buffer = VK_NULL_HANDLE;
  if (memory != VK_NULL_HANDLE) c.vk.FreeMemory(c.device, memory, nullptr);
  memory = VK_NULL_HANDLE;
}

// Overwrites the start of the buffer and leaves bytes past the span as they were. The span must be
// non-empty and fit the allocation, since neither is checked, and the GPU must not be reading that
// range at the time.
Status HostVisibleBuffer::write(const VulkanContext& c, std::span<const std::byte> bytes,
                                std::string_view map_phrase) const {
  void* mapped = nullptr;
  KS_CHECK(vk::check(c.vk.MapMemory(c.device, memory, 0, bytes.size(), 0, &mapped), map_phrase));
  std::memcpy(mapped, bytes.data(), bytes.size());
  // No flush is needed before unmapping because the memory is host-coherent.
  c.vk.UnmapMemory(c.device, memory);
  return ok();
}

// Type-erased entry to the template above, so that callers elsewhere can use it without seeing its
// definition.
Status run_one_shot_commands(const UploadTarget& t, const OneShotPhrases& phrases,
                             const std::function<void(VkCommandBuffer)>& record) {
  return run_one_shot(t, phrases, record);
}

Result<std::uint32_t> find_memory_type(const VulkanContext& c, std::uint32_t type_bits) {
  if (auto type = choose_memory_type(c.memory_properties, type_bits, kDeviceLocal)) return *type;
  return fail(std::string(kNoMemoryType));
}

Result<GpuBuffer> create_gpu_buffer(const VulkanContext& c, VkDeviceSize size, VkBufferUsageFlags usage,
                                    VkMemoryPropertyFlags required) {
  return make_buffer(c, size, usage, required,
                     {"create Vulkan buffer", "allocate Vulkan buffer memory", "bind Vulkan buffer memory"});
}

// Picks between two paths by host_writable. `bytes` must be non-empty and no longer than the
// destination, which is not checked here.
Status upload_buffer_bytes(const UploadTarget& t, std::span<const std::byte> bytes, const GpuBuffer& destination) {
  const VulkanContext& c = t.context;
  // This path records no commands and does not wait for the queue, so it suits a buffer the GPU is
  // not yet using, such as the new ones create_mesh_resources passes in.
  if (destination.host_writable) {
    // Host writes made before the submission that first reads the buffer are visible to it.
    void* mapped = nullptr;
    KS_CHECK(vk::check(c.vk.MapMemory(c.device, destination.memory, 0, bytes.size(), 0, &mapped),
                       "map mesh memory"));
    std::memcpy(mapped, bytes.data(), bytes.size());
    c.vk.UnmapMemory(c.device, destination.memory);
    return ok();
  }
  GpuBuffer staging = KS_TRY_CTX("create mesh upload staging buffer",
                                 create_gpu_buffer(c, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostMemory));
  // Runs after run_one_shot has returned, when the queue is idle and the copy no longer reads the
  // staging buffer.
  Cleanup release([&] { staging.destroy(c); });
  void* mapped = nullptr;
  KS_CHECK(vk::check(c.vk.MapMemory(c.device, staging.memory, 0, bytes.size(), 0, &mapped),
                     "map mesh upload staging memory"));
  std::memcpy(mapped, bytes.data(), bytes.size());
  c.vk.UnmapMemory(c.device, staging.memory);
  return run_one_shot(t, kMeshUpload, [&](VkCommandBuffer cmd) {
    // The fields are source offset, destination offset and size: the whole span goes to the start
    // of the destination.
    const VkBufferCopy region{0, 0, bytes.size()};
    c.vk.CmdCopyBuffer(cmd, staging.buffer, destination.buffer, 1, &region);
  });
}

// ---- Mip chain -------------------------------------------------------------------------------

namespace {

// sRGB byte -> linear value, for every byte (single precision, as the GPU decodes).
struct SrgbTable {
  float linear[256];
  SrgbTable() {
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      // The two pieces of the sRGB curve meet at 0.04045, which is about 10.3 of 255, so bytes 0
      // to 10 take the linear piece and 11 upwards the power curve.
      linear[i] = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    }
  }
};

std::uint8_t encode_srgb(float m) {
  const float e = m <= 0.0031308f ? m * 12.92f : 1.055f * std::pow(m, 0.41666666f) - 0.055f;
  const float scaled = std::round(e * 255.0f);  // halves away from zero
  // Written as a negated comparison so that a NaN also gives 0 instead of reaching the cast, where
  // its conversion would be undefined.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

}  // namespace

// Halves the image repeatedly down to 1x1, reading each level from the 8-bit result of the one
// before. A 256x64 image yields eight levels, 128x32 to 1x1, while a 1x1 image yields none.
std::vector<MipLevel> mip_chain(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // Built on the first call and shared by later ones; C++ makes the initialisation of a
  // function-local static thread-safe.
  static const SrgbTable table;
  std::vector<MipLevel> levels;
  std::span<const std::uint8_t> src = rgba;
  std::uint32_t w = width;
  std::uint32_t h = height;
  // Too few pixels gives an empty list, not an error. create_mipmapped_texture_resources then
  // passes level 0 on alone, and create_texture_levels rejects its size.
  if (static_cast<std::uint64_t>(w) * h * 4 > src.size()) return levels;
  while (w > 1 || h > 1) {
    MipLevel next;
    // Division rounds down with a floor of 1, the rule Vulkan uses for mip extents, so these sizes
    // match the image's own levels. A 5x1 image becomes 2x1 and then 1x1.
    next.width = std::max<std::uint32_t>(1, w / 2);
    next.height = std::max<std::uint32_t>(1, h / 2);
    next.rgba.resize(static_cast<std::size_t>(next.width) * next.height * 4);
    auto texel = [&](std::uint32_t x, std::uint32_t y) { return src.data() + (static_cast<std::size_t>(y) * w + x) * 4; };
    for (std::uint32_t y = 0; y < next.height; ++y) {
      // The clamp matters once one side has reached 1: with h = 1 both rows are row 0, so the
      // filter averages two texels, each counted twice. With an odd size above 1 the last row or
      // column is not sampled: w = 5 reads columns 0 to 3.
      const std::uint32_t y0 = std::min(2 * y, h - 1);
      const std::uint32_t y1 = std::min(2 * y + 1, h - 1);
      for (std::uint32_t x = 0; x < next.width; ++x) {
        const std::uint32_t x0 = std::min(2 * x, w - 1);
        const std::uint32_t x1 = std::min(2 * x + 1, w - 1);
        const std::uint8_t* p[4] = {texel(x0, y0), texel(x1, y0), texel(x0, y1), texel(x1, y1)};
        std::uint8_t* out = next.rgba.data() + (static_cast<std::size_t>(y) * next.width + x) * 4;
        for (int ch = 0; ch < 3; ++ch) {
          // Averaging happens on linear light, because averaging sRGB bytes directly would darken
          // the result. Two black and two white texels give 0.5, stored as 188, where a plain byte
          // average would give about 128.
          const float m = (table.linear[p[0][ch]] + table.linear[p[1][ch]] + table.linear[p[2][ch]] +
                           table.linear[p[3][ch]]) *
                          0.25f;
          out[ch] = encode_srgb(m);
        }
        // Alpha is not sRGB-encoded, so its bytes are averaged directly. Adding 2 rounds to
        // nearest with halves upwards: 0, 0, 255, 255 gives 512 / 4 = 128, and four times 255
        // stays at 255.
        out[3] = static_cast<std::uint8_t>((p[0][3] + p[1][3] + p[2][3] + p[3][3] + 2) / 4);
      }
    }
    levels.push_back(std::move(next));
    const MipLevel& made = levels.back();
    // The span views the pixels now held in `levels`. If a later push_back reallocates, the
    // MipLevel objects move but their pixel storage stays where it is, so the view remains valid
    // while the next level is read.
    src = made.rgba;
    w = made.width;
    h = made.height;
  }
  return levels;
}

Result<std::uint64_t> rgba_bytes(std::uint32_t width, std::uint32_t height) {
  // Widening one factor first makes this a 64-bit product, which two 32-bit values cannot
  // overflow.
  const std::uint64_t texels = static_cast<std::uint64_t>(width) * height;
  // Four bytes a texel must still fit in 64 bits.
  if (texels >= (std::uint64_t{1} << 62)) return fail("texture dimensions overflow memory limits");
  return texels * 4;
}

// ---- Textures --------------------------------------------------------------------------------

void destroy_gpu_texture(const VulkanContext& c, VkDescriptorPool pool, GpuTexture& t) {
  // A null pool means the set is not returned, only forgotten. Build paths pass null because they
  // have no allocated set at that point.
  if (pool != VK_NULL_HANDLE && t.descriptor_set != VK_NULL_HANDLE) {
    c.vk.FreeDescriptorSets(c.device, pool, 1, &t.descriptor_set);
  }
  t.descriptor_set = VK_NULL_HANDLE;
  // The view refers to the image and the image to its memory, so they are released in that order.
  if (t.view != VK_NULL_HANDLE) c.vk.DestroyImageView(c.device, t.view, nullptr);
  t.view = VK_NULL_HANDLE;
  if (t.image != VK_NULL_HANDLE) c.vk.DestroyImage(c.device, t.image, nullptr);
  t.image = VK_NULL_HANDLE;
  if (t.memory != VK_NULL_HANDLE) c.vk.FreeMemory(c.device, t.memory, nullptr);
  t.memory = VK_NULL_HANDLE;
}

// Failures and what each releases:
//   "a texture of {}x{} pixels exceeds the device's {}-pixel limit" (maxImageDimension2D):
//   nothing was made;
//   "create texture upload buffer", "no compatible Vulkan memory type found", "allocate texture
//   upload memory", "bind texture upload memory", "map texture upload memory": the upload buffer
//   (and its memory once made);
//   "create texture image", the image's "no compatible Vulkan memory type found", "allocate
//   texture memory", "bind texture memory", the one-shot copy's phrases: the image (and its memory)
//   and the upload buffer;
//   "create texture image view": the image and its memory.
Result<GpuTexture> create_texture_levels(const UploadTarget& t, std::span<const TextureLevel> levels,
                                         ReadbackUsage readback, VkFormat format) {
  const VulkanContext& c = t.context;
  if (levels.empty()) return fail("a texture needs at least one level");
  // Refused here, with the caller's name for the texture above it, rather than by the driver.
  VkPhysicalDeviceProperties device{};
  c.vki.GetPhysicalDeviceProperties(c.physical_device, &device);
  const std::uint32_t most = device.limits.maxImageDimension2D;
  // Checking level 0 is enough, as the levels below it in a mip chain are no larger.
  if (levels[0].width > most || levels[0].height > most) {
    return failf("a texture of {}x{} pixels exceeds the device's {}-pixel limit", levels[0].width, levels[0].height, most);
  }
  std::vector<VkDeviceSize> offsets;
  offsets.reserve(levels.size());
  std::uint64_t total = 0;
  for (const TextureLevel& level : levels) {
    if (level.width == 0 || level.height == 0) return fail("texture dimensions must be positive");
    const std::uint64_t bytes = KS_TRY(rgba_bytes(level.width, level.height));
    // An exact match is needed: the copy into the mapping uses the span's size, while the offsets
    // are computed from the dimensions.
    if (level.rgba.size() != bytes) return fail("texture pixels do not match the RGBA dimensions");
    // Levels are packed back to back. Sizes 4x4, 2x2 and 1x1 give offsets 0, 64 and 80 and a total
    // of 84 bytes. Each size is a multiple of 4, so the offsets meet the texel alignment that a
    // buffer-to-image copy requires.
    offsets.push_back(total);
    // Tested before the addition, since an unsigned sum would wrap silently and leave the upload
    // buffer too small.
    if (total > std::numeric_limits<std::uint64_t>::max() - bytes) return fail("texture levels overflow memory limits");
    total += bytes;
  }

  GpuBuffer upload = KS_TRY(make_buffer(c, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostMemory,
                                        {"create texture upload buffer", "allocate texture upload memory",
                                         "bind texture upload memory"}));
  Cleanup release_upload([&] { upload.destroy(c); });
  void* mapped = nullptr;
  KS_CHECK(vk::check(c.vk.MapMemory(c.device, upload.memory, 0, total, 0, &mapped), "map texture upload memory"));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    std::memcpy(static_cast<std::byte*>(mapped) + offsets[i], levels[i].rgba.data(), levels[i].rgba.size());
  }
  c.vk.UnmapMemory(c.device, upload.memory);

  GpuTexture tex;
  // Takes in the image, memory and view as they come into being, since handles that are still null
  // are skipped. The null pool is right here because no descriptor set is made in this function.
  Cleanup release_image([&] { destroy_gpu_texture(c, VK_NULL_HANDLE, tex); });
  const auto level_count = static_cast<std::uint32_t>(levels.size());
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {levels[0].width, levels[0].height, 1};
  ici.mipLevels = level_count;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  // TRANSFER_DST is for the copy below and SAMPLED for the shaders; TRANSFER_SRC is added just for
  // images that will be read back.
  ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
              (readback.enabled ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  KS_CHECK(vk::check(c.vk.CreateImage(c.device, &ici, nullptr, &tex.image), "create texture image"));
  VkMemoryRequirements req{};
  c.vk.GetImageMemoryRequirements(c.device, tex.image, &req);
  const std::uint32_t type = KS_TRY(find_memory_type(c, req.memoryTypeBits));
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  KS_CHECK(vk::check(c.vk.AllocateMemory(c.device, &mai, nullptr, &tex.memory), "allocate texture memory"));
  KS_CHECK(vk::check(c.vk.BindImageMemory(c.device, tex.image, tex.memory, 0), "bind texture memory"));

  // Covers each mip level, and serves both barriers and the view, so the levels change layout
  // together and are all reachable by the sampler.
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, level_count, 0, 1};
  KS_CHECK(run_one_shot(t, kTextureUpload, [&](VkCommandBuffer cmd) {
    VkImageMemoryBarrier to_transfer{};
    to_transfer.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    to_transfer.srcAccessMask = 0;
    to_transfer.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Starting from UNDEFINED lets the driver discard the old contents, which is fine as the copy
    // overwrites each level in full.
    to_transfer.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_transfer.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_transfer.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_transfer.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_transfer.image = tex.image;
    to_transfer.subresourceRange = range;
    c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                            nullptr, 1, &to_transfer);
    std::vector<VkBufferImageCopy> regions(levels.size());
    for (std::uint32_t i = 0; i < level_count; ++i) {
      VkBufferImageCopy& r = regions[i];
      // Row length and image height stay zero from value initialisation, which tells Vulkan that
      // the rows are tightly packed.
      r.bufferOffset = offsets[i];
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
      r.imageExtent = {levels[i].width, levels[i].height, 1};
    }
    c.vk.CmdCopyBufferToImage(cmd, upload.buffer, tex.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, level_count,
                              regions.data());
    // Copied for its image, range and queue family fields. This barrier makes the copy's writes
    // visible to fragment shader reads and moves the image to the layout that the material
    // descriptor sets declare.
    VkImageMemoryBarrier to_shader = to_transfer;
    to_shader.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_shader.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    to_shader.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_shader.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                            nullptr, 0, nullptr, 1, &to_shader);
  }));
  // The one-shot submission has finished, so the staging memory can go back before the view is
  // made. A failure from here on has just the image and its memory to release.
  upload.destroy(c);
  release_upload.dismiss();

  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = tex.image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = format;
  vci.subresourceRange = range;
  KS_CHECK(vk::check(c.vk.CreateImageView(c.device, &vci, nullptr, &tex.view), "create texture image view"));
  release_image.dismiss();
  return tex;
}

Result<GpuTexture> create_mipmapped_texture_resources(const UploadTarget& t, std::span<const std::uint8_t> rgba,
                                                      std::uint32_t width, std::uint32_t height,
                                                      ReadbackUsage readback) {
  // `chain` owns the pixels that the spans in `levels` point to, so it has to outlive the
  // create_texture_levels call.
  const std::vector<MipLevel> chain = mip_chain(rgba, width, height);
  std::vector<TextureLevel> levels;
  levels.reserve(chain.size() + 1);
  levels.push_back({rgba, width, height});
  for (const MipLevel& m : chain) levels.push_back({m.rgba, m.width, m.height});
  return create_texture_levels(t, levels, readback);
}

// ---- Material textures -----------------------------------------------------------------------

Status MaterialResources::create(const UploadTarget& t) {
  const VulkanContext& c = t.context;
  const VkDescriptorSetLayoutBinding binding = fragment_sampler_binding(0);
  layout = KS_TRY(create_set_layout(c, std::span(&binding, 1), "create model material texture descriptor layout"));
  // Each set uses one combined image sampler, so the pool serves at most 4096 textures, the
  // default white one included.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kMaxMaterialTextures};
  pool = KS_TRY(create_descriptor_pool(c, kMaxMaterialTextures, std::span(&size, 1),
                                       "create model material texture descriptor pool",
                                       VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT));
  // Trilinear and repeating: model textures tile and are seen from afar.
  SamplerDesc desc;
  desc.mipmap = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  desc.address = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  desc.max_lod = kMaterialMaxLod;
  sampler = KS_TRY(create_sampler(c, desc, "create model material texture sampler"));

  static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
  default_white = KS_TRY_CTX("create the default white model material texture",
                             create_material_texture_resource(t, *this, kWhite, 1, 1));
  return ok();
}

void MaterialResources::clear_cache(const VulkanContext& c) {
  // Meshes keep copies of these descriptor sets, so those that use a cached texture must not be
  // drawn afterwards. The default white texture is not in the cache and survives the call.
  for (auto& [name, texture] : cache) destroy_gpu_texture(c, pool, texture);
  cache.clear();
}

void MaterialResources::destroy(const VulkanContext& c) {
  // Textures go first because returning their sets needs the pool to be alive.
  clear_cache(c);
  if (default_white) destroy_gpu_texture(c, pool, *default_white);
  // An empty optional makes create_mesh_resources refuse to build until create has run again.
  default_white.reset();
  if (pool != VK_NULL_HANDLE) c.vk.DestroyDescriptorPool(c.device, pool, nullptr);
  pool = VK_NULL_HANDLE;
  if (sampler != VK_NULL_HANDLE) c.vk.DestroySampler(c.device, sampler, nullptr);
  sampler = VK_NULL_HANDLE;
  if (layout != VK_NULL_HANDLE) c.vk.DestroyDescriptorSetLayout(c.device, layout, nullptr);
  layout = VK_NULL_HANDLE;
}

Result<GpuTexture> create_material_texture_resource(const UploadTarget& t, MaterialResources& m,
                                                    std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) {
  const VulkanContext& c = t.context;
  // Checked here as well as in create_texture_levels because the mip chain is computed before that
  // function gets to see the sizes.
  if (width == 0 || height == 0) return fail("texture dimensions must be positive");
  const std::uint64_t bytes = KS_TRY(rgba_bytes(width, height));
  if (rgba.size() != bytes) return fail("texture pixels do not match the RGBA dimensions");
  GpuTexture tex = KS_TRY(create_mipmapped_texture_resources(t, rgba, width, height, m.readback));
  // The null pool suffices: if the allocation below fails there is no set to return, and nothing
  // after it can fail.
  Cleanup release([&] { destroy_gpu_texture(c, VK_NULL_HANDLE, tex); });
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = m.pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &m.layout;
  KS_CHECK(vk::check(c.vk.AllocateDescriptorSets(c.device, &ai, &tex.descriptor_set),
                     "allocate a model material texture descriptor set"));
  // The layout named here has to match the one create_texture_levels leaves the image in.
  const VkDescriptorImageInfo image{m.sampler, tex.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = tex.descriptor_set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  c.vk.UpdateDescriptorSets(c.device, 1, &write, 0, nullptr);
  release.dismiss();
  return tex;
}

// The cache owns the texture and the caller just borrows the set, which stays valid until
// clear_cache or destroy. The name is the whole key, so different textures need different names.
Result<VkDescriptorSet> material_texture_descriptor_set(const UploadTarget& t, MaterialResources& m,
                                                        const geometry::MeshTexture& texture) {
  if (auto it = m.cache.find(texture.name); it != m.cache.end()) return it->second.descriptor_set;
  GpuTexture made = KS_TRY_CTX(fmt::format("upload glTF material texture {}", texture.name),
                               create_material_texture_resource(t, m, texture.rgba, texture.width, texture.height));
  const VkDescriptorSet set = made.descriptor_set;
  // Reached on success only, so a failed upload leaves no entry and the next request tries again.
  m.cache.emplace(texture.name, made);
  return set;
}

// ---- Meshes ----------------------------------------------------------------------------------

std::span<const GpuMeshPrimitive> GpuMesh::lod(std::size_t level) const {
  if (levels.empty()) return {};
  return levels[std::min(level, levels.size() - 1)];
}

void destroy_gpu_mesh(const VulkanContext& c, GpuMesh& mesh) {
  mesh.indices.destroy(c);
  mesh.vertices.destroy(c);
  // The ranges hold borrowed descriptor sets, so dropping them releases no texture.
  mesh.levels.clear();
}

Result<GpuMesh> create_mesh_resources(const UploadTarget& t, MaterialResources& m, const geometry::MeshData& mesh) {
  const VulkanContext& c = t.context;
  if (mesh.vertices.empty() || mesh.indices.empty()) return fail("cannot upload an empty mesh");
  // Keeps the narrowing of index_count below lossless.
  if (mesh.indices.size() > std::numeric_limits<std::uint32_t>::max()) return fail("mesh has too many indices to draw");
  if (!m.default_white) return fail("default world material texture is not initialized");
  const auto index_count = static_cast<std::uint32_t>(mesh.indices.size());

  GpuMesh gpu;
  // One more than the stored lods, because level 0 is the mesh's own full list of ranges.
  const std::size_t level_count = mesh.lods.size() + 1;
  gpu.levels.reserve(level_count);
  // Ranges are checked and textures resolved before any buffer exists, so an early return here has
  // no buffer to release. Textures uploaded up to that point stay in the cache for later meshes.
  for (std::size_t level = 0; level < level_count; ++level) {
    std::vector<GpuMeshPrimitive>& out = gpu.levels.emplace_back();
    for (const geometry::MeshPrimitive& p : mesh.lod_primitives(static_cast<std::uint32_t>(level))) {
      const std::uint32_t end = p.first_index + p.index_count;  // wraps in 32 bits
      // The first test catches the wrap: first_index 0xFFFFFFF0 with a count of 0x20 gives end
      // 0x10, which would otherwise pass as in range. An end equal to index_count is allowed, as
      // it lies one past the last index.
      if (end < p.first_index || end > index_count) return fail("mesh primitive index range exceeds its index buffer");
      // Ranges without a texture use the white one, so each range has a set to bind.
      VkDescriptorSet set = m.default_white->descriptor_set;
      if (p.texture) {
        if (*p.texture >= mesh.textures.size()) return fail("mesh primitive references a missing base-color texture");
        set = KS_TRY(material_texture_descriptor_set(t, m, mesh.textures[*p.texture]));
      }
      out.push_back({set, p.first_index, p.index_count});
    }
  }

  const std::span<const std::byte> vertex_bytes = std::as_bytes(std::span(mesh.vertices));
  const std::span<const std::byte> index_bytes = std::as_bytes(std::span(mesh.indices));
  gpu.vertices = KS_TRY_CTX("create mesh vertex buffer",
                            create_gpu_buffer(c, vertex_bytes.size(),
                                              VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                              kDeviceLocal));
  // Armed once the vertex buffer exists; the index buffer is still null and is skipped if its
  // creation fails.
  Cleanup release([&] { destroy_gpu_mesh(c, gpu); });
  gpu.indices = KS_TRY_CTX("create mesh index buffer",
                           create_gpu_buffer(c, index_bytes.size(),
                                             VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                             kDeviceLocal));
  KS_CHECK_CTX("upload mesh vertices", upload_buffer_bytes(t, vertex_bytes, gpu.vertices));
  KS_CHECK_CTX("upload mesh indices", upload_buffer_bytes(t, index_bytes, gpu.indices));
  release.dismiss();
  gpu.ground_pattern = std::any_of(mesh.vertices.begin(), mesh.vertices.end(),
                                   [](const geometry::MeshVertex& v) { return !(v.ground_pattern <= 0.5f); });
  return gpu;
}

}  // namespace kestrove::renderer
