/*
 * Owns the renderer's state from creation to teardown and forwards the public calls to free
 * functions that work on it. create checks the options, makes the context and hands the state to a
 * renderer before build runs, so a build that stops halfway is cleaned up by the destructor.
 * Teardown waits for the device, then releases in a numbered order that keeps pools alive until
 * their users are gone. The hover methods first ask the interface whether the HUD covers the
 * cursor, and captured_frame reads back the last frame copied to host memory.
 */
#include "client/renderer/vulkan_renderer.hpp"

#include <cstring>
#include <string>

#include "client/renderer/pipeline.hpp"
#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {

namespace {

// Timestamps need a graphics queue that counts them; without one the figures stay empty.
void enable_pass_timestamps(RendererState& r) {
  const VulkanContext& c = *r.context;
  VkPhysicalDeviceProperties properties{};
  c.vki.GetPhysicalDeviceProperties(c.physical_device, &properties);
  std::uint32_t count = 0;
  // With a null array the call only writes the number of families; the second call fills the
  // vector sized from it.
  c.vki.GetPhysicalDeviceQueueFamilyProperties(c.physical_device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  c.vki.GetPhysicalDeviceQueueFamilyProperties(c.physical_device, &count, families.data());
  // A family index outside the reported list counts as having no timestamps, which also keeps the
  // lookup inside the vector.
  const std::uint32_t bits = c.graphics_family < count ? families[c.graphics_family].timestampValidBits : 0;
  if (bits == 0) {
    r.timestamps.enabled = false;
    return;
  }
  // Keeps the valid low bits of a raw tick value: 36 valid bits give 0xFFFFFFFFF. 64 bits are
  // handled apart because shifting a 64-bit value by 64 is undefined.
  r.timestamps.valid_mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  r.timestamps.nanoseconds_per_tick = properties.limits.timestampPeriod;
}

// Builds everything the frame loop needs, in order; a failure leaves what was made for
// destroy_renderer_state.
Status build(RendererState& r, window::Window& window) {
  const VulkanContext& c = *r.context;
  // The pool for the uploads made during construction (no swapchain yet, so no command
  // buffers); the first swapchain build replaces it.
  KS_CHECK(create_command_resources(r));
  KS_CHECK_CTX("load the menu screen assets", create_menu_resources(r));
  {
    // Shared by the whole block, so a failure here names this stage first and the inner context
    // then names the object.
    const std::string stage = "create world lighting and animation resources";
    KS_CHECK_CTX(stage, create_sun_shadow_map(r));
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      GpuBuffer b = KS_TRY_CTX(stage, with_context(create_gpu_buffer(c, kJointPaletteBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                                                     kHostMemory),
                                                   "create the skeletal joint palette buffer"));
      // Stored before the next call that can fail, so destroy_renderer_state finds the buffer
      // through joint_palettes even when the write below returns early.
      r.joint_palettes[slot].buffer = b.buffer;
      r.joint_palettes[slot].memory = b.memory;
      KS_CHECK_CTX(stage, with_context(write_joint_palette(r, slot, {}), "initialize a skeletal joint palette"));
    }
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      GpuBuffer b = KS_TRY_CTX(stage, with_context(create_gpu_buffer(c, kSceneUniformBytes,
                                                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kHostMemory),
                                                   "create the scene uniform buffer"));
      r.scene_uniform.buffers[slot].buffer = b.buffer;
      r.scene_uniform.buffers[slot].memory = b.memory;
      KS_CHECK_CTX(stage, with_context(update_scene_uniform(r, slot, std::nullopt), "initialize a scene uniform buffer"));
    }
    KS_CHECK_CTX(stage, create_world_lighting_sets(r));
    // Copied before create runs, so the materials are set up already knowing whether textures must
    // be readable.
    r.materials.readback.enabled = r.readback;
    KS_CHECK_CTX(stage, r.materials.create(r.upload_target()));
    KS_CHECK_CTX(stage, create_world_pipeline_layout(r));
    KS_CHECK_CTX(stage, create_sun_shadow_pipeline(r));
  }
  KS_CHECK_CTX("create volumetric fog resources", create_fog_render_resources(r));
  KS_CHECK_CTX("create post-processing resources", create_post_render_resources(r));
  // Up to here the flag means that timestamps were requested; afterwards it means requested and
  // supported, since enable_pass_timestamps clears it when the queue has none.
  if (r.timestamps.enabled) enable_pass_timestamps(r);
  // Room for the largest ground update. Widening the first factor makes the whole product a
  // size_t.
  r.ground_update_scratch.reserve(std::size_t{world_render::kMaxGroundTilesPerUpdate} * world_render::kGroundVerticesPerTile);
  r.interface.vertices.reserve(kInitialUiVertexCapacity);
  const window::InnerSize size = window.inner_size();
  // The null handle stands for the old swapchain, as the first build has none to replace.
  KS_CHECK_CTX("create the Vulkan swapchain and frame resources",
               create_swapchain_resources(r, size.width, size.height, VK_NULL_HANDLE));
  return ok();
}

}  // namespace

// Has to cope with a state that build left at any step. Without a context or a device it returns
// at once, since every release below goes through them.
void destroy_renderer_state(RendererState& r) {
  if (!r.context) return;
  const VulkanContext& c = *r.context;
  if (c.device == VK_NULL_HANDLE) return;
  const VkDevice d = c.device;
  // 1. The result is ignored: teardown goes on whatever the device reports.
  (void)c.vk.DeviceWaitIdle(d);
  // 2. Everything swapchain-sized, with the command pool and the interface and world pipelines.
  destroy_swapchain_resources(r);
  // 3. The zone.
  clear_world_resources(r);
  // 4. The frame slots.
  for (FrameSyncResources& slot : r.frame.slots) {
    release(slot.in_flight, [&](VkFence h) { c.vk.DestroyFence(d, h, nullptr); });
    release(slot.image_available, [&](VkSemaphore h) { c.vk.DestroySemaphore(d, h, nullptr); });
  }
  r.frame.slots.clear();
  r.frame.current_slot = 0;
  // 5, 6. Fog, then post-processing.
  r.fog.destroy_render_resources(c);
  r.post.destroy(c);
  // 7. Material textures, then the default white one.
  MaterialResources& m = r.materials;
  m.clear_cache(c);
  // Destroying a texture takes the descriptor pool as an argument, so the cache and this texture
  // must go before the pool is released in step 8.
  if (m.default_white) destroy_gpu_texture(c, m.pool, *m.default_white);
  m.default_white.reset();
  // 8. The world lighting pool, the material pool and sampler.
  WorldPipelines& w = r.world_pipelines;
  release(w.lighting_pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  // Destroying the pool has already freed its sets; only the stale handles are dropped here.
  w.lighting_sets.clear();
  release(m.pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  release(m.sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  // 9, 10. The shadow map, the joint palettes.
  r.shadow.destroy(c);
  for (HostVisibleBuffer& b : r.joint_palettes) b.destroy(c);
  // 11. The world pipeline layout and the two set layouts.
  release(w.layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(w.lighting_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
  m.destroy(c);
  // 12, 13. The scene uniform buffers, the interface.
  r.scene_uniform.destroy(c);
  r.interface.destroy(c);
  // 14. The swapchain; the context goes last, with the state.
  release(r.swapchain.swapchain, [&](VkSwapchainKHR h) { c.vk.DestroySwapchainKHR(d, h, nullptr); });
}

VulkanRenderer::VulkanRenderer(std::unique_ptr<RendererState> state) : state_(std::move(state)) {}

Result<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(window::Window& window, RendererOptions options) {
  // Checked before the driver is touched.
  if (options.fog_march_steps < kMinFogMarchSteps || options.fog_march_steps > kMaxFogMarchSteps) {
    return failf("[rendering].fog_march_steps must be between {} and {}", kMinFogMarchSteps, kMaxFogMarchSteps);
  }
  auto state = std::make_unique<RendererState>();
  // A null option keeps the clock the state starts with, which is read through a few lines below.
  if (options.clock != nullptr) state->clock = options.clock;
  state->readback = options.readback;
  state->fog_march_steps = options.fog_march_steps;
  state->see_through_occluders = options.see_through_occluders;
  state->timestamps.enabled = options.pass_timestamps;
  ContextOptions context_options;
  context_options.validation = std::move(options.validation);
  state->context = KS_TRY(VulkanContext::create(window, std::move(context_options)));
  // One clock reading serves all three, so frame time, the frame-rate measurement and the scene
  // clock start at the same instant.
  state->frame_time = state->clock->now();
  state->frame_rate.measured_at = state->frame_time;
  state->scene_uniform.clock.created = state->frame_time;
  // From here on the renderer owns what is built, and its teardown releases a partial build.
  std::unique_ptr<VulkanRenderer> renderer(new VulkanRenderer(std::move(state)));
  // On failure the local renderer goes out of scope, and its destructor releases whatever build
  // had finished.
  KS_CHECK(build(*renderer->state_, window));
  return renderer;
}

// The context belongs to the state, so it is still alive during the teardown call and goes only
// when state_ itself is destroyed.
VulkanRenderer::~VulkanRenderer() {
  if (state_) destroy_renderer_state(*state_);
}

Status VulkanRenderer::draw(const window::Window& window) { return draw_frame(window.inner_size()); }

// The qualifier is needed: inside the class the plain name would find this member instead of the
// free function. The same holds for the other forwards below.
Status VulkanRenderer::draw_frame(window::InnerSize size) { return renderer::draw_frame(*state_, size); }

std::uint64_t VulkanRenderer::frames_presented() const { return state_->frames_presented; }

void VulkanRenderer::set_swapchain_needs_rebuild(bool value) { state_->swapchain_needs_rebuild = value; }

bool VulkanRenderer::swapchain_needs_rebuild() const { return state_->swapchain_needs_rebuild; }

const FrameRateCounter& VulkanRenderer::frame_rate() const { return state_->frame_rate; }

// A player tile outside the zone or a failed budget check returns before anything is cleared, so
// the former zone stays. Once build_world has started, a failure leaves no zone at all.
Status VulkanRenderer::install_zone(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y) {
  return renderer::install_zone(*state_, std::move(zone), tile_x, tile_y);
}

Status VulkanRenderer::load_zone_definition(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y) {
  return install_zone(std::move(zone), tile_x, tile_y);
}

// The player's tile is chosen before the installation, because installing a different zone clears
// it.
Status VulkanRenderer::replace_server_zone(zone::ZoneDefinition zone) {
  return renderer::replace_server_zone(*state_, std::move(zone));
}

// The free function does not wait for the device itself, so each caller must do so first, as
// install_zone and the teardown do. It also forgets the entities, the local player's id and the
// hover state, and advances zone_generation.
void VulkanRenderer::clear_world_resources() {
  const VulkanContext& c = *state_->context;
  // Nothing the GPU may still read is released before it is idle.
  (void)c.vk.DeviceWaitIdle(c.device);
  renderer::clear_world_resources(*state_);
}

void VulkanRenderer::set_world_time_seconds(std::optional<double> seconds) {
  state_->scene_uniform.clock.set_world_time_seconds(seconds);
}

bool VulkanRenderer::update_world_entities(std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id) {
  return renderer::update_world_entities(*state_, std::move(entities), local_player_id);
}

bool VulkanRenderer::update_player_location(std::uint32_t tile_x, std::uint32_t tile_y) {
  return renderer::update_player_location(*state_, tile_x, tile_y);
}

std::optional<math::Vec3> VulkanRenderer::player_render_position() const { return renderer::player_render_position(*state_); }

bool VulkanRenderer::set_move_target(std::optional<zone::TilePosition> tile) { return renderer::set_move_target(*state_, tile); }

void VulkanRenderer::select_player_animation(std::string_view name) { renderer::select_player_animation(*state_, name); }

bool VulkanRenderer::play_player_animation(std::string_view name, bool looping) {
  return renderer::play_player_animation(*state_, name, looping);
}

bool VulkanRenderer::advance_player_animation() { return renderer::advance_player_animation(*state_); }

namespace {

// Whether the cursor lies over an opaque region of the in-world HUD (from the interface's cached
// layout); never off the in-world screen.
bool over_world_hud(VulkanRenderer& v, double x, double y, std::uint32_t width, std::uint32_t height) {
  // The screen is tested first, so the HUD layout is not consulted off the in-world screen.
  return v.ui().screen == hud::UiScreen::InWorld && v.cursor_over_hud(x, y, width, height);
}

}  // namespace

bool VulkanRenderer::update_hovered_tile(double x, double y, std::uint32_t width, std::uint32_t height) {
  const bool over_hud = over_world_hud(*this, x, y, width, height);
  // The HUD answer is passed down rather than causing an early return, so the hover is still
  // updated, and a change reported, when the cursor moves onto the HUD.
  return renderer::update_hovered_tile(*state_, x, y, width, height, over_hud);
}

bool VulkanRenderer::update_hovered_world_entity(double x, double y, std::uint32_t width, std::uint32_t height) {
  const bool over_hud = over_world_hud(*this, x, y, width, height);
  return renderer::update_hovered_world_entity(*state_, x, y, width, height, over_hud);
}

std::optional<protocol::EntitySnapshot> VulkanRenderer::world_target_at_cursor(double x, double y, std::uint32_t width,
                                                                               std::uint32_t height) const {
  const protocol::EntitySnapshot* e = renderer::world_target_at_cursor(*state_, x, y, width, height);
  if (e == nullptr) return std::nullopt;
  // Returns a copy, so the caller's result does not depend on how long the entity behind the
  // pointer lives.
  return *e;
}

Result<CapturedFrame> VulkanRenderer::captured_frame() {
  RendererState& r = *state_;
  // Needs both readback switched on and at least one frame recorded; otherwise there is no buffer
  // content to return.
  if (!r.readback || !r.capture.written) return fail("no frame has been captured");
  const VulkanContext& c = *r.context;
  // The GPU may still be copying the frame. Unlike in the teardown, a failed wait is an error
  // here, because the pixels could be incomplete.
  KS_CHECK(vk::check(c.vk.DeviceWaitIdle(c.device), "wait for the captured frame"));
  CapturedFrame out;
  out.width = r.capture.extent.width;
  out.height = r.capture.extent.height;
  // Any format other than these two is reported with bgra false.
  out.bgra = r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_SRGB ||
             r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_UNORM;
  // The vector gets the same byte count as the mapped range, so the memcpy below stays within
  // both. At 4 bytes a pixel, a 1280 by 720 frame takes 3,686,400 bytes.
  out.pixels.resize(r.capture.size);
  void* mapped = nullptr;
  KS_CHECK(vk::check(c.vk.MapMemory(c.device, r.capture.buffer.memory, 0, r.capture.size, 0, &mapped),
                     "map the frame capture buffer"));
  std::memcpy(out.pixels.data(), mapped, out.pixels.size());
  // Nothing returns between the successful map and this call, so the memory is not left mapped for
  // the next capture.
  c.vk.UnmapMemory(c.device, r.capture.buffer.memory);
  return out;
}

}  // namespace kestrove::renderer
