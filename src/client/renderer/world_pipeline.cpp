// The world's GPU interface: descriptor set 0
// ("world lighting and skinning"), the world pipeline layout, the world pipelines (the normal and
// see-through ones and their cheaper shading variants, world_shading.hpp), and the per-mesh draw.
//
// Set 0 (one per frame slot, written once):
//   binding 0  storage buffer           vertex            the slot's joint palette, 8192 bytes
//   binding 1  uniform buffer           vertex, fragment  the slot's Scene block, 1136 bytes
//   binding 2  combined image sampler   fragment          the slot's two-layer shadow map
// Set 1: one material texture (resources.cpp). Push constants: ObjectTransform, 128 bytes at 0,
// vertex stage: model_view_projection at 0, model at 64.

#include <fmt/format.h>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"

namespace kestrove::renderer {

namespace {

constexpr VkDeviceSize kObjectTransformBytes = 2 * sizeof(math::Mat4);
static_assert(kObjectTransformBytes == 128);

Result<VkPipeline> create_world_pipeline_variant(const RendererState& r, const ShaderModules& modules,
                                                 const WorldShading& shading) {
  // world.frag's constants 0 to 4, one 4-byte word each.
  const std::array<VkBool32, 5> flags{shading.see_through, shading.path_surface, shading.near_cascade,
                                      shading.far_cascade, shading.window_lights};
  std::array<VkSpecializationMapEntry, 5> entries{};
  for (std::uint32_t i = 0; i < entries.size(); ++i) entries[i] = {i, i * 4u, sizeof(VkBool32)};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = static_cast<std::uint32_t>(entries.size());
  specialization.pMapEntries = entries.data();
  specialization.dataSize = sizeof(flags);
  specialization.pData = flags.data();
  // Both sides of every surface are lit, so nothing is culled (the shared state culls nothing).
  GraphicsPipelineDesc desc;
  desc.vertex = modules.vertex;
  desc.fragment = modules.fragment;
  desc.fragment_constants = &specialization;
  desc.input = VertexInput::Mesh;
  desc.depth = {true, true, VK_COMPARE_OP_LESS_OR_EQUAL};
  desc.blend = Blend::Alpha;
  desc.layout = r.world_pipelines.layout;
  desc.render_pass = r.swapchain.scene_render_pass;
  return create_graphics_pipeline(*r.context, desc,
                                  shading.see_through ? "create see-through world graphics pipeline"
                                                      : "create world graphics pipeline");
}

WorldShading shading_of_index(std::size_t index) {
  return {(index & 1u) != 0, (index & 2u) != 0, (index & 4u) != 0, (index & 8u) != 0, (index & 16u) != 0};
}

}  // namespace

Status create_world_lighting_sets(RendererState& r) {
  const VulkanContext& c = *r.context;
  WorldPipelines& w = r.world_pipelines;
  const VkDescriptorSetLayoutBinding bindings[] = {
      descriptor_binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT),
      descriptor_binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT),
      fragment_sampler_binding(2)};
  w.lighting_layout = KS_TRY(create_set_layout(c, bindings, "create world lighting and skinning descriptor layout"));
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFrameSlots},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFrameSlots},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSlots}};
  w.lighting_pool =
      KS_TRY(create_descriptor_pool(c, kFrameSlots, sizes, "create world lighting and skinning descriptor pool"));
  w.lighting_sets = KS_TRY(allocate_descriptor_sets(c, w.lighting_pool, w.lighting_layout, kFrameSlots,
                                                    "allocate world lighting and skinning descriptor sets"));
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
    const VkDescriptorSet set = w.lighting_sets[slot];
    const VkDescriptorBufferInfo palette{r.joint_palettes[slot].buffer, 0, kJointPaletteBytes};
    const VkDescriptorBufferInfo scene{r.scene_uniform.buffers[slot].buffer, 0, kSceneUniformBytes};
    const VkDescriptorImageInfo shadow =
        image_info(r.shadow.sampler, r.shadow.array_views[slot], VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    update_descriptor_sets(c, std::array{buffer_write(set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, palette),
                                         buffer_write(set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, scene),
                                         image_write(set, 2, shadow)});
  }
  return ok();
}

Status create_world_pipeline_layout(RendererState& r) {
  const VkDescriptorSetLayout layouts[] = {r.world_pipelines.lighting_layout, r.materials.layout};
  const VkPushConstantRange push[] = {
      {VK_SHADER_STAGE_VERTEX_BIT, 0, static_cast<std::uint32_t>(kObjectTransformBytes)}};
  r.world_pipelines.layout =
      KS_TRY(create_pipeline_layout(*r.context, layouts, push, "create world lighting and skinning pipeline layout"));
  return ok();
}

Status create_world_pipeline(RendererState& r) {
  const VulkanContext& c = *r.context;
  ShaderModules modules =
      KS_TRY(create_shader_modules(c, shaders::bytes(shaders::world_vert()), shaders::bytes(shaders::world_frag()), "world"));
  // The full normal variant first, then the full see-through one, then the rest.
  std::array<std::size_t, kWorldShadingVariants> order{};
  order[0] = WorldShading::full(false).index();
  order[1] = WorldShading::full(true).index();
  for (std::size_t i = 0, next = 2; i < kWorldShadingVariants; ++i) {
    if (i != order[0] && i != order[1]) order[next++] = i;
  }
  std::array<VkPipeline, kWorldShadingVariants> made{};
  for (const std::size_t index : order) {
    // Only the ground has a path surface and it is never cut: of the cut variants with a path
    // surface only the full one is made, and draws asking for another take it.
    const WorldShading shading = shading_of_index(index);
    if (shading.see_through && shading.path_surface && index != order[1]) continue;
    auto pipeline = create_world_pipeline_variant(r, modules, shading);
    if (!pipeline) {
      modules.destroy(c);
      for (VkPipeline p : made) {
        if (p != VK_NULL_HANDLE) c.vk.DestroyPipeline(c.device, p, nullptr);
      }
      return fail(std::move(pipeline.error()));
    }
    made[index] = *pipeline;
  }
  modules.destroy(c);
  WorldPipelines& w = r.world_pipelines;
  w.variants = made;
  w.normal = made[order[0]];
  w.see_through = made[order[1]];
  return ok();
}

void destroy_world_pipelines(RendererState& r) {
  const VulkanContext& c = *r.context;
  WorldPipelines& w = r.world_pipelines;
  for (VkPipeline& p : w.variants) {
    if (p != VK_NULL_HANDLE) c.vk.DestroyPipeline(c.device, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  w.normal = VK_NULL_HANDLE;
  w.see_through = VK_NULL_HANDLE;
}

void record_mesh_draw(const RendererState& r, VkCommandBuffer cmd, const GpuMesh& mesh,
                      const math::Mat4& view_projection, const math::Mat4& model, std::size_t lod) {
  const VulkanContext& c = *r.context;
  const std::array<math::Mat4, 2> transform{math::multiply_mat4(view_projection, model), model};
  c.vk.CmdPushConstants(cmd, r.world_pipelines.layout, VK_SHADER_STAGE_VERTEX_BIT, 0,
                        static_cast<std::uint32_t>(kObjectTransformBytes), transform.data());
  const VkDeviceSize offset = 0;
  c.vk.CmdBindVertexBuffers(cmd, 0, 1, &mesh.vertices.buffer, &offset);
  c.vk.CmdBindIndexBuffer(cmd, mesh.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  for (const GpuMeshPrimitive& p : mesh.lod(lod)) {
    c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.world_pipelines.layout, 1, 1, &p.material, 0,
                               nullptr);
    c.vk.CmdDrawIndexed(cmd, p.index_count, 1, p.first_index, 0, 0);
  }
}

}  // namespace kestrove::renderer
