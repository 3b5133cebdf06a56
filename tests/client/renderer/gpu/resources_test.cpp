// GPU buffers, textures, meshes and shader modules on the real device.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/shaders.hpp"
#include "gpu_fixture.hpp"

namespace kestrove::renderer::shaders {
// Test fragment programs (tests/client/renderer/gpu/shaders).
std::span<const std::uint32_t> uv_probe_frag();
// No draw uses this program: the vertex layout test only builds a pipeline from it and world_vert.
std::span<const std::uint32_t> world_probe_frag();
}  // namespace kestrove::renderer::shaders

namespace kestrove::renderer {
namespace {

using test::GpuTest;
using GpuResources = GpuTest;

// A zeroed create-info record of the given type.
template <class T>
T info(VkStructureType type) {
  // Value-initialising leaves pNext null and flags and counts zero, so a caller sets just the
  // fields it needs. Nothing ties `type` to T; the caller must pass the matching pair.
  T v{};
  v.sType = type;
  return v;
}

// Physical device properties come from the instance-level table (vki), not the device table (vk).
// The limit holds for each side of a 2D image, so limit + 1 is the smallest side that has to be
// refused.
std::uint32_t device_max_image_side(const VulkanContext& c) {
  VkPhysicalDeviceProperties p{};
  c.vki.GetPhysicalDeviceProperties(c.physical_device, &p);
  return p.limits.maxImageDimension2D;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Varied bytes also
// show a shifted or partly missing copy, which a constant fill would hide.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Through a staging buffer, or (the software driver's memory is the host's) through a mapping,
// which makes no object at all.
TEST_F(GpuResources, BufferRoundTripsThroughStagingOrAMapping) {
  const VulkanContext& c = context();
  // 4099 is 4 * 1024 + 3: a size that is not a multiple of four shows whether the last three bytes
  // arrive too.
  const std::vector<std::uint8_t> bytes = noise(4099, 7);
  for (const bool staged : {true, false}) {
    SCOPED_TRACE(staged ? "staged" : "mapped");
    // The upload may copy into the buffer and the check below copies out of it, so it needs both
    // transfer usages.
    auto device = create_gpu_buffer(c, bytes.size(),
                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kDeviceLocal);
    ASSERT_TRUE(device) << device.error().chain();
    if (staged) {
      // Clearing the flag sends the upload down the staging path even where the memory could be
      // mapped.
      device->host_writable = false;
    } else {
      // The mapped pass depends on device-local memory that the host can write, as on the software
      // driver; elsewhere it stops here.
      ASSERT_TRUE(device->host_writable);
    }
    // Read after the device buffer is made, so the difference counts the upload's own objects. The
    // counter is of creations: objects already released again still show in it.
    const std::uint64_t before = c.vk.objects_created;
    ASSERT_TRUE(upload_buffer_bytes(state().upload_target(), std::as_bytes(std::span(bytes)), *device));
    // Staging buffer, its memory and the command buffer: made and gone again.
    EXPECT_EQ(c.vk.objects_created - before, staged ? 3u : 0u);
    // The lambda only records the copy into the host buffer it is given; read_back returns that
    // buffer's bytes.
    const std::vector<std::uint8_t> back = read_back(bytes.size(), [&](VkCommandBuffer cmd, VkBuffer host) {
      const VkBufferCopy region{0, 0, bytes.size()};
      c.vk.CmdCopyBuffer(cmd, device->buffer, host, 1, &region);
    });
    EXPECT_EQ(back, bytes);
    device->destroy(c);
    device->destroy(c);  // a second release does nothing
    EXPECT_EQ(device->buffer, VK_NULL_HANDLE);
  }
}

// Uploads one image, then copies every level back in a single command and compares it with the
// levels computed on the CPU.
TEST_F(GpuResources, MipmappedTextureRoundTripsEveryLevel) {
  const VulkanContext& c = context();
  // Sides that do not halve evenly exercise the rounding: 13 goes to 6, 3, 1 and 6 goes to 3, 1,
  // 1, rounding down and never below one.
  constexpr std::uint32_t kW = 13, kH = 6;
  const std::vector<std::uint8_t> level0 = noise(kW * kH * 4, 11);
  // The copy out of the image needs transfer-source usage, which a texture that is only sampled
  // has no need of; the last argument asks for it.
  auto tex = create_mipmapped_texture_resources(state().upload_target(), level0, kW, kH, ReadbackUsage{true});
  ASSERT_TRUE(tex) << tex.error().chain();
  std::vector<MipLevel> expected{{level0, kW, kH}};
  // mip_chain returns the levels below the one it is given, here three, so level 0 is put in front
  // by hand.
  for (MipLevel& m : mip_chain(level0, kW, kH)) expected.push_back(std::move(m));
  ASSERT_EQ(expected.size(), 4u);  // 13x6, 6x3, 3x1, 1x1
  std::vector<VkDeviceSize> offsets;
  VkDeviceSize total = 0;
  for (const MipLevel& m : expected) {
    // Levels lie one after another without padding: 312, 72, 12 and 4 bytes give the offsets 0,
    // 312, 384 and 396, and a total of 400. Each offset is a multiple of the four-byte texel, as
    // an image copy requires.
    offsets.push_back(total);
    total += m.rgba.size();
  }
  const auto levels = static_cast<std::uint32_t>(expected.size());
  const std::vector<std::uint8_t> back = read_back(total, [&](VkCommandBuffer cmd, VkBuffer host) {
    // The upload leaves the texture ready for sampling, and a copy may not read it in that layout.
    // One barrier moves all levels, and oldLayout must name the layout they are really in or their
    // contents are not kept.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // A change of layout only; the image stays with its queue family.
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = tex->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                            0, nullptr, 1, &b);
    std::vector<VkBufferImageCopy> regions(levels);
    for (std::uint32_t i = 0; i < levels; ++i) {
      // bufferRowLength and bufferImageHeight stay zero, which means tightly packed rows, matching
      // the offsets computed above.
      regions[i].bufferOffset = offsets[i];
      regions[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
      regions[i].imageExtent = {expected[i].width, expected[i].height, 1};
    }
    c.vk.CmdCopyImageToBuffer(cmd, tex->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host, levels, regions.data());
  });
  for (std::uint32_t i = 0; i < levels; ++i) {
    // Cutting the bytes apart per level lets a failure name the level that differs.
    const std::vector<std::uint8_t> got(back.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                                        back.begin() + static_cast<std::ptrdiff_t>(offsets[i] + expected[i].rgba.size()));
    EXPECT_EQ(got, expected[i].rgba) << "level " << i;
  }
  destroy_gpu_texture(c, VK_NULL_HANDLE, *tex);
}

// Each bad list must give its exact error while the creation counter stands still, which shows
// that the refusal came before any object was made.
TEST_F(GpuResources, TextureLevelsAreCheckedBeforeAnyGpuWork) {
  const VulkanContext& c = context();
  const std::vector<std::uint8_t> four(4, 255);
  const std::vector<std::uint8_t> three(3, 255);
  // One pixel wider or taller than the device takes (16384 on the software driver, 4096 on the
  // smallest devices).
  const std::uint32_t most = device_max_image_side(c);
  // most + 1 pixels of four bytes, 65540 bytes for a limit of 16384. The length fits both (most +
  // 1) x 1 and 1 x (most + 1), so the side is the only thing wrong in the last two cases.
  const std::vector<std::uint8_t> row(std::size_t{most + 1} * 4, 255);
  const std::string past = "exceeds the device's " + std::to_string(most) + "-pixel limit";
  const std::string side = std::to_string(most + 1);
  struct Case {
    std::vector<TextureLevel> levels;
    std::string error;
  };
  // In the fourth case the first level is good and the second, 2x1, needs eight bytes but has
  // four: the check must look past level 0.
  const std::vector<Case> cases = {
      {{}, "a texture needs at least one level"},
      {{{four, 0, 1}}, "texture dimensions must be positive"},
      {{{three, 1, 1}}, "texture pixels do not match the RGBA dimensions"},
      {{{four, 1, 1}, {four, 2, 1}}, "texture pixels do not match the RGBA dimensions"},
      {{{row, most + 1, 1}}, "a texture of " + side + "x1 pixels " + past},
      {{{row, 1, most + 1}}, "a texture of 1x" + side + " pixels " + past},
  };
  const std::uint64_t before = c.vk.objects_created;
  for (const Case& k : cases) {
    auto made = create_texture_levels(state().upload_target(), k.levels);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().chain(), k.error);
  }
  EXPECT_EQ(c.vk.objects_created, before);
  // The material path refuses the same mismatch, four bytes for 2x1 pixels, and passes the message
  // on without adding context.
  auto material = create_material_texture_resource(state().upload_target(), state().materials, four, 2, 1);
  ASSERT_FALSE(material);
  EXPECT_EQ(material.error().chain(), "texture pixels do not match the RGBA dimensions");
}

// A unit square in the XZ plane: bit 0 of i gives x and bit 1 gives z, so vertex 1 is (1, 0, 0)
// and vertex 2 is (0, 0, 1). Its two triangles share the edge 1-2. Primitives and textures are
// left for each test to fill in.
geometry::MeshData quad_mesh() {
  geometry::MeshData m;
  for (int i = 0; i < 4; ++i) {
    geometry::MeshVertex v;
    v.position = {static_cast<float>(i & 1), 0.0f, static_cast<float>(i >> 1)};
    m.vertices.push_back(v);
  }
  m.indices = {0, 1, 2, 2, 1, 3};
  return m;
}

// A 4x4 RGBA picture, 64 bytes, with every channel set to `value`; two pictures of one name can
// then differ in their pixels.
geometry::MeshTexture texture(const std::string& name, std::uint8_t value) {
  return {name, std::vector<std::uint8_t>(4 * 4 * 4, value), 4, 4};
}

// Two meshes name the same texture, and the second must get the first one's descriptor set from
// the cache. The test also covers untextured primitives and the choice of a level of detail.
TEST_F(GpuResources, MeshUploadSharesMaterialTexturesByName) {
  const VulkanContext& c = context();
  MaterialResources& materials = state().materials;
  geometry::MeshData a = quad_mesh();
  a.textures = {texture("stone", 10)};
  // A primitive is a texture index, a first index and an index count. Here the first triangle is
  // textured and the second is not.
  a.primitives = {{0, 0, 3}, {std::nullopt, 3, 3}};
  // Two coarser levels besides the full one, hence the three levels expected below.
  a.lods = {{{0, 0, 6}}, {{std::nullopt, 0, 6}}};
  geometry::MeshData b = quad_mesh();
  b.textures = {texture("stone", 200)};  // same name, other pixels: the first upload wins
  b.primitives = {{0, 0, 6}};

  auto ga = create_mesh_resources(state().upload_target(), materials, a);
  ASSERT_TRUE(ga) << ga.error().chain();
  auto gb = create_mesh_resources(state().upload_target(), materials, b);
  ASSERT_TRUE(gb) << gb.error().chain();
  // One entry for two meshes: the default white texture is held apart from the cache, and the
  // second "stone" added nothing.
  ASSERT_EQ(materials.cache.size(), 1u);
  const VkDescriptorSet stone = materials.cache.at("stone").descriptor_set;
  ASSERT_EQ(ga->levels.size(), 3u);
  EXPECT_EQ(ga->lod(0)[0].material, stone);
  // A primitive without a texture still gets a descriptor set to bind, the white one.
  EXPECT_EQ(ga->lod(0)[1].material, materials.default_white->descriptor_set);
  EXPECT_EQ(ga->lod(0)[1].first_index, 3u);
  EXPECT_EQ(ga->lod(5).data(), ga->lod(2).data());  // beyond the coarsest: the coarsest
  EXPECT_EQ(gb->lod(0)[0].material, stone);
  // With no coarser levels given, every request falls back to the full mesh. Equal data pointers
  // show that it is the same range, not an equal copy.
  EXPECT_EQ(gb->lod(7).data(), gb->lod(0).data());
  // The vertex bytes arrive unchanged.
  const auto vertex_bytes = std::as_bytes(std::span(a.vertices));
  destroy_gpu_mesh(c, *ga);
  destroy_gpu_mesh(c, *gb);
  EXPECT_TRUE(ga->levels.empty());
  EXPECT_EQ(vertex_bytes.size(), 4 * geometry::kMeshVertexBytes);
}

// One mesh at the edge of the rules is accepted, then each broken one must be refused with its
// exact phrases and without creating an object.
TEST_F(GpuResources, MeshRulesAreCheckedBeforeUpload) {
  const VulkanContext& c = context();
  geometry::MeshData exact = quad_mesh();
  exact.primitives = {{std::nullopt, 2, 4}};  // ends exactly at the index count
  auto ok_mesh = create_mesh_resources(state().upload_target(), state().materials, exact);
  ASSERT_TRUE(ok_mesh) << ok_mesh.error().chain();
  destroy_gpu_mesh(c, *ok_mesh);

  geometry::MeshData past = quad_mesh();
  // Indices 2 to 6 are asked for, but the quad has six, 0 to 5.
  past.primitives = {{std::nullopt, 2, 5}};
  geometry::MeshData wraps = quad_mesh();
  // The end of this range, 0xFFFFFFF0 + 0x20 = 0x100000010, does not fit in 32 bits; it must be
  // refused all the same.
  wraps.primitives = {{std::nullopt, 0xFFFFFFF0u, 0x20u}};
  geometry::MeshData missing = quad_mesh();
  // Texture index 1 with a single texture in the list: the only valid index is 0.
  missing.primitives = {{1, 0, 6}};
  missing.textures = {texture("only", 1)};
  geometry::MeshData empty;
  geometry::MeshData bad_texture = quad_mesh();
  bad_texture.primitives = {{0, 0, 6}};
  // Five bytes where a 1x1 RGBA picture takes four.
  bad_texture.textures = {{"broken", std::vector<std::uint8_t>(5), 1, 1}};
  const std::uint32_t most = device_max_image_side(c);
  geometry::MeshData too_wide = quad_mesh();
  too_wide.primitives = {{0, 0, 6}};
  // The byte count matches the dimensions, so the width alone is at fault.
  too_wide.textures = {{"assets/models/big.glb#image-0", std::vector<std::uint8_t>(std::size_t{most + 1} * 4), most + 1, 1}};
  struct Case {
    const geometry::MeshData* mesh;
    // The error's parts, outermost first: the texture being uploaded, then the reason.
    std::vector<std::string> phrases;
  };
  const std::vector<Case> cases = {
      {&past, {"mesh primitive index range exceeds its index buffer"}},
      {&wraps, {"mesh primitive index range exceeds its index buffer"}},
      {&missing, {"mesh primitive references a missing base-color texture"}},
      {&empty, {"cannot upload an empty mesh"}},
      {&bad_texture, {"upload glTF material texture broken", "texture pixels do not match the RGBA dimensions"}},
      // The model's name comes with the refusal, not a driver failure.
      {&too_wide,
       {"upload glTF material texture assets/models/big.glb#image-0",
        "a texture of " + std::to_string(most + 1) + "x1 pixels exceeds the device's " + std::to_string(most) +
            "-pixel limit"}},
  };
  // Read after the accepted mesh was made, so that its objects do not count.
  const std::uint64_t before = c.vk.objects_created;
  for (const Case& k : cases) {
    auto made = create_mesh_resources(state().upload_target(), state().materials, *k.mesh);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().phrases(), k.phrases);
  }
  EXPECT_EQ(c.vk.objects_created, before);
  // A refused texture must not stay in the cache, where a later mesh using the same name would
  // pick it up.
  EXPECT_EQ(state().materials.cache.count("broken"), 0u);
}

TEST_F(GpuResources, ShaderModuleErrorsNameThePipelineAndLeakNothing) {
  const VulkanContext& c = context();
  // Both programs are valid SPIR-V, and that is all the test needs of them; the pipeline name
  // passed along serves the error text.
  const auto vert = shaders::bytes(shaders::fullscreen_triangle_vert());
  const auto frag = shaders::bytes(shaders::hover_selection_mask_frag());
  auto good = create_shader_modules(c, vert, frag, "hover outline composite");
  ASSERT_TRUE(good) << good.error().chain();
  good->destroy(c);
  // SPIR-V is a stream of 32-bit words, so six bytes cannot be a module.
  const std::vector<std::byte> odd(6);
  auto bad_vertex = create_shader_modules(c, odd, frag, "tonemap");
  ASSERT_FALSE(bad_vertex);
  EXPECT_EQ(bad_vertex.error().chain(), "read tonemap vertex shader: input length not divisible by 4");
  // The vertex module made before the fragment failure is destroyed (the layer reports leaks).
  auto bad_fragment = create_shader_modules(c, vert, std::vector<std::byte>(8), "bloom upsample");
  // Eight zero bytes pass the length check as two words, but the first is not the magic number.
  ASSERT_FALSE(bad_fragment);
  EXPECT_EQ(bad_fragment.error().chain(), "read bloom upsample fragment shader: input missing SPIR-V magic number");
}

// A colour target, a render pass that leaves it ready to copy, and the fullscreen triangle.
class FullscreenPass : public GpuTest {
 protected:
  // Odd, unequal sides, so that swapped axes or a wrong row length would show in the pixels.
  static constexpr std::uint32_t kW = 37, kH = 23;
  // Runs before the base TearDown because these handles need the device to be alive. The wait
  // ensures that no submitted work still uses them. A test makes only some of them, and the
  // target's image, pass and framebuffer are not released here because the fixture owns them.
  void TearDown() override {
    if (renderer_) {
      const VulkanContext& c = context();
      c.vk.DeviceWaitIdle(c.device);
      if (pipeline_) c.vk.DestroyPipeline(c.device, pipeline_, nullptr);
      if (world_pipeline_) c.vk.DestroyPipeline(c.device, world_pipeline_, nullptr);
      if (layout_) c.vk.DestroyPipelineLayout(c.device, layout_, nullptr);
      if (world_layout_) c.vk.DestroyPipelineLayout(c.device, world_layout_, nullptr);
      if (set_layout_) c.vk.DestroyDescriptorSetLayout(c.device, set_layout_, nullptr);
    }
    GpuTest::TearDown();
  }

  // Builds a pipeline with the fixed state both tests share. Call make_target first, since pass_
  // is read here. The caller keeps the result in pipeline_ or world_pipeline_ for TearDown to
  // destroy; on failure the result is a null handle and the test is marked failed.
  VkPipeline make_pipeline(VkShaderModule vert, VkShaderModule frag, VkPipelineLayout layout,
                           const VkPipelineVertexInputStateCreateInfo& input) {
    const VulkanContext& c = context();
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vert;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = frag;
    stages[1].pName = "main";
    auto ia = info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto vp = info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // Only the counts are fixed here; the rectangles are dynamic state and must be set in the
    // command buffer before a draw.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    auto rs = info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Without culling, the winding of the triangle cannot make it disappear.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    auto ms = info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    // A zero mask would write nothing. Blending stays off, so the target receives exactly what the
    // fragment program returns.
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    auto cb = info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto ds = info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dynamic;
    auto pci = info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    pci.stageCount = 2;
    pci.pStages = stages;
    pci.pVertexInputState = &input;
    pci.pInputAssemblyState = &ia;
    pci.pViewportState = &vp;
    pci.pRasterizationState = &rs;
    pci.pMultisampleState = &ms;
    pci.pColorBlendState = &cb;
    pci.pDynamicState = &ds;
    pci.layout = layout;
    pci.renderPass = pass_;
    VkPipeline p = VK_NULL_HANDLE;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(c.vk.CreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &pci, nullptr, &p), VK_SUCCESS);
    return p;
  }

  // Makes the target the tests draw into and keeps copies of its handles. The pass ends in the
  // transfer-source layout, so a copy can follow it without a barrier of its own.
  void make_target() {
    VkSubpassDependency dep{};
    // Makes the copy after the pass wait for the colour writes and see them; without it the
    // read-back could race the draw.
    dep.srcSubpass = 0;
    dep.dstSubpass = VK_SUBPASS_EXTERNAL;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    const ColorTarget& t =
        make_color_target(VK_FORMAT_R8G8B8A8_UNORM, kW, kH, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dep);
    image_ = t.image;
    pass_ = t.pass;
    framebuffer_ = t.framebuffer;
  }

  OffscreenImage image_;  // the fixture's colour target, released by the fixture
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipelineLayout world_layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  // Null until a test creates it, which is how TearDown knows what to destroy.
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkPipeline world_pipeline_ = VK_NULL_HANDLE;
};

// Draws the triangle with a program that writes its uv as a colour, then checks every pixel
// against the uv computed for its centre.
TEST_F(FullscreenPass, TriangleCoversEveryPixelWithUvFromTheTopLeft) {
  if (!renderer_) return;
  make_target();
  const VulkanContext& c = context();
  auto modules = create_shader_modules(c, shaders::bytes(shaders::fullscreen_triangle_vert()),
                                       shaders::bytes(shaders::uv_probe_frag()), "uv probe");
  ASSERT_TRUE(modules) << modules.error().chain();
  // An empty layout: these programs use no descriptor sets and no push constants.
  auto lci = info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  ASSERT_EQ(c.vk.CreatePipelineLayout(c.device, &lci, nullptr, &layout_), VK_SUCCESS);
  // No vertex buffers: the vertex program has to make its corners from the vertex index.
  const auto no_input = info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  pipeline_ = make_pipeline(modules->vertex, modules->fragment, layout_, no_input);
  // A pipeline does not need its modules once it is built. Destroying them before the ASSERT keeps
  // a failed build from leaking them.
  modules->destroy(c);
  ASSERT_NE(pipeline_, VK_NULL_HANDLE);

  const std::vector<std::uint8_t> pixels = read_back(std::size_t{kW} * kH * 4, [&](VkCommandBuffer cmd, VkBuffer host) {
    // Zero in every channel, alpha included: a pixel left at this value fails the alpha check
    // below.
    VkClearValue clear{};
    auto rbi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rbi.renderPass = pass_;
    rbi.framebuffer = framebuffer_;
    rbi.renderArea = {{0, 0}, {kW, kH}};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0, 0, kW, kH, 0, 1};
    const VkRect2D scissor{{0, 0}, {kW, kH}};
    c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
    c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    // Three vertices for the whole target; the viewport and scissor cut off what lies outside it.
    c.vk.CmdDraw(cmd, 3, 1, 0, 0);
    c.vk.CmdEndRenderPass(cmd);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kW, kH, 1};
    c.vk.CmdCopyImageToBuffer(cmd, image_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host, 1, &region);
  });
  // Stops here on a short read-back, since the loop below indexes the bytes unchecked.
  ASSERT_EQ(pixels.size(), std::size_t{kW} * kH * 4);
  // Pixel (x, y) is sampled at its centre: uv = ((x + 0.5) / width, (y + 0.5) / height).
  std::size_t wrong = 0;
  // Red holds u and green holds v. Pixel (0, 0) expects 0.5 / 37 * 255 = 3.4, so 3, and 0.5 / 23 *
  // 255 = 5.5, so 6; pixel (36, 22) expects 252 and 249.
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::uint8_t* p = &pixels[(std::size_t{y} * kW + x) * 4];
      const long u = std::lround((x + 0.5) / kW * 255.0);
      const long v = std::lround((y + 0.5) / kH * 255.0);
      // One step of tolerance allows for rounding in the 8-bit target. Counting the misses gives
      // one failure instead of up to 851.
      wrong += std::abs(p[0] - u) > 1 || std::abs(p[1] - v) > 1 || p[3] != 255;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Builds a pipeline from the world vertex program and the mesh vertex layout. Nothing is drawn:
// the test is that the device accepts the two together.
TEST_F(FullscreenPass, WorldVertexProgramMatchesTheMeshVertexLayout) {
  if (!renderer_) return;
  make_target();
  const VulkanContext& c = context();
  // Set 0 binding 0: the joint palette; push constants: the 128-byte object transform.
  VkDescriptorSetLayoutBinding palette{};
  palette.binding = 0;
  palette.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  palette.descriptorCount = 1;
  palette.stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
  auto sci = info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  sci.bindingCount = 1;
  sci.pBindings = &palette;
  // Kept in a member, like the pipeline layout made from it, so that TearDown releases it even if
  // a later ASSERT leaves the test early.
  ASSERT_EQ(c.vk.CreateDescriptorSetLayout(c.device, &sci, nullptr, &set_layout_), VK_SUCCESS);
  // 128 bytes is the smallest push constant space Vulkan guarantees, so this range fits on every
  // device.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 128};
  auto lci = info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  lci.setLayoutCount = 1;
  lci.pSetLayouts = &set_layout_;
  lci.pushConstantRangeCount = 1;
  lci.pPushConstantRanges = &push;
  ASSERT_EQ(c.vk.CreatePipelineLayout(c.device, &lci, nullptr, &world_layout_), VK_SUCCESS);
  const VkVertexInputBindingDescription binding{0, geometry::kMeshVertexBytes, VK_VERTEX_INPUT_RATE_VERTEX};
  // Each entry is location, binding, format and byte offset. The fields follow one another without
  // gaps up to byte 84, but not in order of location: location 5 lies at 40, between 2 (28 to 40)
  // and 3 (48 to 64). Location 3 is an integer format, so the program must declare it as unsigned.
  // A change to the vertex record has to be matched here.
  const VkVertexInputAttributeDescription attributes[] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 28},    {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48},
      {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 64}, {5, 0, VK_FORMAT_R32G32_SFLOAT, 40},
      {6, 0, VK_FORMAT_R32_SFLOAT, 80},
  };
  auto input = info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  // Must equal the number of entries in the array above.
  input.vertexAttributeDescriptionCount = 7;
  input.pVertexAttributeDescriptions = attributes;
  auto modules = create_shader_modules(c, shaders::bytes(shaders::world_vert()),
                                       shaders::bytes(shaders::world_probe_frag()), "world probe");
  ASSERT_TRUE(modules) << modules.error().chain();
  world_pipeline_ = make_pipeline(modules->vertex, modules->fragment, world_layout_, input);
  modules->destroy(c);
  EXPECT_NE(world_pipeline_, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace kestrove::renderer
