#pragma once
// The renderer's state behind VulkanRenderer, for the renderer's own .cpp files and its tests.
// Members are declared so that the context is released last; the explicit teardown in
// destroy_renderer_state runs first and in the order the renderer's ownership requires.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "client/hud/screens.hpp"
#include "client/math/math.hpp"
#include "client/renderer/clock.hpp"
#include "client/renderer/context.hpp"
#include "client/renderer/fog.hpp"
#include "client/renderer/frame_rate.hpp"
#include "client/renderer/hover_outline.hpp"
#include "client/renderer/instance_batches.hpp"
#include "client/renderer/interface.hpp"
#include "client/renderer/post.hpp"
#include "client/renderer/resources.hpp"
#include "client/renderer/scene_uniform.hpp"
#include "client/renderer/swapchain.hpp"
#include "client/renderer/world_shading.hpp"
#include "client/renderer/world_state.hpp"
#include "platform/vulkan/vk.hpp"
#include "platform/window/window.hpp"

namespace kestrove::renderer {

// Joints one skinned pose may have: the palette buffer holds this many matrices.
inline constexpr std::uint32_t kMaxJoints = geometry::kMaxSkinJoints;
inline constexpr VkDeviceSize kJointPaletteBytes = kMaxJoints * sizeof(math::Mat4);  // 8192
// The clear colour of the swapchain pass and of the world pass.
inline constexpr VkClearColorValue kClearColor{{0.035f, 0.055f, 0.07f, 1.0f}};
// The side of each square sun shadow cascade, in texels; two cascades per frame slot.
inline constexpr std::uint32_t kSunShadowMapSize = 2048;
inline constexpr std::uint32_t kSunShadowCascades = 2;
// Steps of the fog ray march the settings may ask for.
inline constexpr std::uint32_t kMinFogMarchSteps = 4;
inline constexpr std::uint32_t kMaxFogMarchSteps = 32;
// Level-of-detail distances, in multiples of a model's own size.
inline constexpr float kLod1Threshold = 20.0f;
inline constexpr float kLod2Threshold = 45.0f;

struct FrameSyncResources {
  VkSemaphore image_available = VK_NULL_HANDLE;
  VkFence in_flight = VK_NULL_HANDLE;  // created signalled
};

struct FrameResources {
  std::vector<VkCommandBuffer> command_buffers;  // one per swapchain image
  std::vector<FrameSyncResources> slots;         // kFrameSlots once made; survive rebuilds
  VkCommandPool command_pool = VK_NULL_HANDLE;   // null between a teardown and the next build
  std::uint32_t current_slot = 0;
  // The frame being recorded copies into its swapchain image, so its submit waits for the image
  // before transfers too.
  bool copies_into_image = false;
};

// Tests only: every frame's swapchain image is copied into a host-visible buffer.
struct FrameCapture {
  HostVisibleBuffer buffer;
  VkDeviceSize size = 0;
  VkExtent2D extent{0, 0};
  bool written = false;
};

// The per-slot Scene buffers, the world clock and the cascades of the latest update.
struct SceneUniformResources {
  WorldClock clock;
  std::array<HostVisibleBuffer, kFrameSlots> buffers;
  SunShadowCascades last_cascades;
  // The latest update's unit light direction (towards the sun or moon; straight up without one)
  // and the lowest height of a shadow receiver in the zone, for the shadow passes' culling.
  math::Vec3 light_direction{0.0f, 1.0f, 0.0f};
  float shadow_floor = 0.0f;
  // The block the latest update wrote, from which the world pass picks each draw's shading (and
  // the fog pass its sky program, by the daylight factor).
  SceneUniform last_block{};

  void destroy(const VulkanContext& c);
};

// One two-layer depth image per frame slot (cascade 0 near, cascade 1 far), a comparison sampler,
// the depth-only pass and one framebuffer per slot and cascade (index slot x 2 + cascade). The
// maps are cleared to the far plane once when they are made, so a lookup that no shadow pass has
// drawn into reads fully lit.
struct SunShadowMap {
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  std::vector<VkImage> images;
  std::vector<VkDeviceMemory> memories;
  std::vector<VkImageView> array_views;  // one per slot, both layers
  std::vector<VkImageView> layer_views;  // slot x 2 + cascade
  VkSampler sampler = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  std::vector<VkFramebuffer> framebuffers;  // slot x 2 + cascade
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Placed models that share a mesh, one draw per mesh and level of detail in each cascade.
  VkPipeline instanced_pipeline = VK_NULL_HANDLE;
  // Per slot: the instance transforms of its latest shadow passes (both cascades), made with the
  // zone, grown when a frame needs more, released with the zone.
  std::array<HostVisibleBuffer, kFrameSlots> instance_buffers;
  std::array<std::uint64_t, kFrameSlots> instance_capacity{};
  // Set once a frame could not draw instanced (logged the first time).
  bool instance_failure_logged = false;

  void destroy(const VulkanContext& c);
};

// The world's descriptor set 0 ("world lighting and skinning", one set per slot), the world
// pipeline layout [set 0, material set 1, 128 bytes of push constants] and the two world
// pipelines on the scene render pass: normal and see-through.
struct WorldPipelines {
  VkDescriptorSetLayout lighting_layout = VK_NULL_HANDLE;
  VkDescriptorPool lighting_pool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> lighting_sets;  // index = frame slot
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // One pipeline per shading variant (index WorldShading::index()), null for the cut variants
  // with a path surface but the full one; `normal` and `see_through` are the two full ones.
  std::array<VkPipeline, kWorldShadingVariants> variants{};
  VkPipeline normal = VK_NULL_HANDLE;
  VkPipeline see_through = VK_NULL_HANDLE;
};

// Tests and benchmarks only: GPU timestamps between the passes of every frame, summed per pass.
enum class FramePass : std::uint8_t { GroundUpdates, Shadows, World, SelectionMask, Fog, Bloom, Portrait, Swapchain };
inline constexpr std::size_t kFramePassCount = 8;
struct PassTimestamps {
  bool enabled = false;
  double nanoseconds_per_tick = 0.0;
  std::uint64_t valid_mask = ~std::uint64_t{0};
  VkQueryPool pool = VK_NULL_HANDLE;        // kFramePassCount + 1 queries per swapchain image
  std::vector<bool> pending;                // the image's queries were written by its last frame
  std::array<double, kFramePassCount> total_ms{};
  std::uint64_t frames = 0;
};

// Tests and benchmarks: where the wall time of the frames went on the CPU, summed per phase.
enum class FramePhase : std::uint8_t { Prepare, SlotFence, Acquire, ImageFence, Record, Submit, Present };
inline constexpr std::size_t kFramePhaseCount = 7;
struct FramePhaseTimes {
  std::array<std::chrono::nanoseconds, kFramePhaseCount> total{};
  std::uint64_t frames = 0;
};

struct RendererState {
  std::unique_ptr<VulkanContext> context;
  SwapchainResources swapchain;
  FrameResources frame;
  SceneUniformResources scene_uniform;
  FogRenderer fog;
  PostRenderer post;
  HoverOutlineRenderer hover_outline;
  hud::UiState ui;
  UiResources interface;
  WorldRenderer world;
  std::array<HostVisibleBuffer, kFrameSlots> joint_palettes;
  MaterialResources materials;
  SunShadowMap shadow;
  WorldPipelines world_pipelines;
  // The [rendering] settings the renderer was made with.
  std::uint32_t fog_march_steps = 16;
  bool see_through_occluders = true;
  PassTimestamps timestamps;
  FramePhaseTimes phase_times;
  // Every caster of the frame's shadow passes, batched per mesh and level (placed models that
  // share a mesh in one batch); a batch's model indexes shadow_meshes, and the batches of
  // cascade c are [shadow_batch_starts[c], shadow_batch_starts[c + 1]).
  InstanceBatcher shadow_casters;
  std::vector<const GpuMesh*> shadow_meshes;
  std::array<std::size_t, kSunShadowCascades + 1> shadow_batch_starts{};
  // Tests only: false draws every caster into the cascades on its own with the world vertex
  // program, as the reference the batched draws must match.
  bool instanced_shadow_casters = true;
  // Tests only: false draws the whole world pass with the full shading, as the reference the
  // per-draw shading variants must match.
  bool world_shading_variants = true;
  // Tests only: false makes the fog pass one program that tells sky from fog per pixel, the
  // reference for its two depth-tested pipelines; read at each swapchain build.
  bool fog_and_sky_apart = true;
  // Vertices of one in-place ground update, reserved once for the longest run.
  std::vector<geometry::MeshVertex> ground_update_scratch;
  FrameRateCounter frame_rate;
  bool swapchain_needs_rebuild = false;
  SteadyClock steady_clock;
  const MonotonicClock* clock = &steady_clock;
  // The instant of the current frame: everything time-based in one frame uses it.
  std::chrono::nanoseconds frame_time{};
  bool readback = false;
  // Tests only: false leaves the in-world HUD out of the interface pass, for tests that look at
  // the world beneath it.
  bool draw_in_world_hud = true;
  // Tests only: false clears and draws the menu backdrop every frame instead of copying the kept
  // one, for tests that compare the two.
  bool keep_interface_backdrop = true;
  FrameCapture capture;
  // Counters for tests and benchmarks.
  std::uint64_t frames_submitted = 0;
  // Of those, the frames that reached the screen as drawn: an out-of-date present shows nothing,
  // a suboptimal one the image of a size the window no longer has.
  std::uint64_t frames_presented = 0;
  std::uint64_t swapchain_builds = 0;

  UploadTarget upload_target() const { return {*context, frame.command_pool}; }
};

// ---- Swapchain-sized resources (swapchain.cpp) ------------------------------------------------

// The whole frame setup for a window size. A failure to create the swapchain ("create Vulkan
// swapchain" over the cause) leaves the previous resources in place; a later failure keeps what
// was built for the next destroy_swapchain_resources.
Status create_swapchain_resources(RendererState& r, std::uint32_t width, std::uint32_t height,
                                  VkSwapchainKHR old_swapchain);
// Waits for the device ("wait before recreating the Vulkan swapchain"), then rebuilds.
Status recreate_swapchain(RendererState& r, std::uint32_t width, std::uint32_t height);
// Destroys everything swapchain-sized except the swapchain itself; a second call does nothing.
void destroy_swapchain_resources(RendererState& r);

// ---- Frame (frame.cpp) ------------------------------------------------------------------------

Status create_command_resources(RendererState& r);
Status create_sync_resources(RendererState& r);
// Writes the slot's palette: the given matrices, then identity up to kMaxJoints. Errors:
// "animation pose exceeds the supported joint palette size", "map the skeletal joint palette".
Status write_joint_palette(RendererState& r, std::uint32_t slot, std::span<const math::Mat4> joints);
// One frame for a window of the given inner size; a zero size draws nothing and succeeds.
Status draw_frame(RendererState& r, window::InnerSize size);
// Records the acquired image's command buffer for the frame's optional camera.
Status record_frame_command(RendererState& r, std::uint32_t image_index, std::uint32_t slot,
                            const std::optional<math::WorldCameraFrame>& camera);
// Whether the screen shows the world: in the world, paused, or in settings opened from the pause.
bool screen_shows_world(const hud::UiState& ui);
// Viewport (depth 0 to 1) and scissor over a render area at the origin.
void set_viewport_and_scissor(const VulkanContext& c, VkCommandBuffer cmd, VkExtent2D extent);
// Begins the scene render pass (colour cleared to `color`, depth to 1) on a framebuffer of the
// given extent, with viewport and scissor over it.
void begin_scene_pass(const RendererState& r, VkCommandBuffer cmd, VkFramebuffer framebuffer, VkExtent2D extent,
                      const VkClearColorValue& color);

// ---- Scene uniform (scene_state.cpp) ---------------------------------------------------------

// Computes the slot's Scene block for the frame's camera and writes it. Error: "map the scene
// uniform buffer".
Status update_scene_uniform(RendererState& r, std::uint32_t slot, const std::optional<math::WorldCameraFrame>& camera);

// ---- Sun shadow map (shadow.cpp) --------------------------------------------------------------

// Once per renderer: the two-layer depth images, views, comparison sampler, depth-only pass and
// framebuffers, cleared to the far plane (phrases under "create sun shadow map resources").
Status create_sun_shadow_map(RendererState& r);
// Once the world pipeline layout exists: the depth-only pipeline ("create sun shadow depth
// pipeline" over the step's phrase).
Status create_sun_shadow_pipeline(RendererState& r);
// Once a zone's houses and models are on the GPU (and the GPU idle): both slots' instance
// buffers and the batching memory with room for every caster of the zone and some entities, so
// its frames make no GPU object and allocate nothing. Error: "create the shadow caster instance
// buffer" over the buffer's.
Status prepare_shadow_casters(RendererState& r);
// Cascade 0, then 1, of the slot, with the cascades of the frame's scene update. The casters are
// drawn by position only, instanced from the slot's instance buffer; when that buffer cannot be
// made or written, each is drawn on its own with the world vertex program.
void record_shadow_passes(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot);

// ---- World pipelines (world_pipeline.cpp) ------------------------------------------------------

// Once per renderer: the world lighting layout, pool and sets, and the world pipeline layout.
// Phrases as the steps of "create world lighting and animation resources".
Status create_world_lighting_sets(RendererState& r);
Status create_world_pipeline_layout(RendererState& r);
// With every swapchain: the normal and see-through pipelines on the scene render pass.
Status create_world_pipeline(RendererState& r);
void destroy_world_pipelines(RendererState& r);
// Pushes the object transform, binds the mesh and draws the ranges of level min(lod, last).
void record_mesh_draw(const RendererState& r, VkCommandBuffer cmd, const GpuMesh& mesh,
                      const math::Mat4& view_projection, const math::Mat4& model, std::size_t lod);

// ---- Zone installation and world state (world.cpp) --------------------------------------------

// Makes `zone` the shown zone with the local player on (tile_x, tile_y); either the whole zone is
// shown afterwards or none. A zone whose ground or houses are past their memory limits
// (world_render::check_ground_memory, building::check_house_budget, whose refusal comes back as
// it is: building::is_past_house_budget) is refused before anything is built and the zone on
// screen stays.
Status install_zone(RendererState& r, zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y);
// Installs a zone from the server, keeping the player's tile when it is walkable there.
Status replace_server_zone(RendererState& r, zone::ZoneDefinition zone);
// Releases the zone and every zone-dependent GPU object. Cannot fail.
void clear_world_resources(RendererState& r);
// The orbit target of the frame: the player's drawn position, else the spawn tile's centre.
std::optional<math::WorldCameraFrame> world_camera_frame(const RendererState& r);
// The local player's drawn position: its glide at the frame's instant, else its tile's centre.
std::optional<math::Vec3> player_render_position(const RendererState& r);
// ---- World entities and the local player (player.cpp) -----------------------------------------

// Takes the latest snapshot's entities and the local player's own entity; false when nothing
// changed.
bool update_world_entities(RendererState& r, std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id);
// The local player's tile from the latest snapshot: a new tile starts a glide there (from where
// the player is drawn) and turns the player to face it; reaching the move target clears it once
// the glide is over. False when nothing changed (no zone, a tile off the grid, the same tile).
bool update_player_location(RendererState& r, std::uint32_t tile_x, std::uint32_t tile_y);
// The move-target marker's tile; a tile off the grid (or no zone) clears it. True when changed.
bool set_move_target(RendererState& r, std::optional<zone::TilePosition> tile);
// Loops the player's clip of that name (ASCII case ignored), else "idle", else clip 0, keeping
// the phase of a clip already looping; without a skeleton or clips the playback is none.
void select_player_animation(RendererState& r, std::string_view name);
// Starts the clip of that name now, restarting it if it plays; false when there is none.
bool play_player_animation(RendererState& r, std::string_view name, bool looping);
// Ends a glide that is over (back to "Idle", a reached move target cleared); true while the
// player still glides or, in the world, plays a looping clip or one not yet finished.
bool advance_player_animation(RendererState& r);
// The frame's pose of the player's playback at the frame's instant into the slot's joint palette,
// kept as the last pose; identity matrices without a skeleton. A clip that cannot be sampled
// shows the rest pose for that frame and is logged once per installed model.
Status write_player_pose(RendererState& r, std::uint32_t slot);
// Marks ground tiles for the next frame's in-place update (tiles outside the grid are skipped).
void mark_ground_tiles_dirty(RendererState& r, std::span<const zone::TilePosition> tiles);
// What the world pass draws for the local player, and for one snapshot entity. The drops on a
// tile lie side by side in rows off its centre, where an object or figure stands.
std::optional<HoverModel> local_player_hover_model(const RendererState& r, float tile_size);
std::optional<HoverModel> snapshot_hover_model(const RendererState& r, const protocol::EntitySnapshot& entity);

// ---- Cursor picking and hover (picking.cpp) -----------------------------------------------------

// The nearest zone asset instance, local player or snapshot entity (the local player's own
// snapshot left out) whose box the ray enters, among those within the draw distance of the
// camera target; a tie keeps the one first in that order. An entity the ray enters before it
// leaves the nearest zone asset's box wins over that asset, and a drop lying on the tile of
// what was hit wins over it (the first in snapshot order). None without a zone.
std::optional<HoveredWorldTarget> pick_hovered_world_entity(const RendererState& r, const math::CursorRay& ray);
// The same along the cursor's ray; none outside the window.
std::optional<HoveredWorldTarget> pick_at_cursor(const RendererState& r, double x, double y, std::uint32_t width,
                                                 std::uint32_t height);
// The hovered ground tile and the hovered target for a cursor position: none off the in-world
// screen and over an opaque region of the HUD (the caller's test). True when either changed.
bool update_hovered_tile(RendererState& r, double x, double y, std::uint32_t width, std::uint32_t height,
                         bool cursor_over_hud);
bool update_hovered_world_entity(RendererState& r, double x, double y, std::uint32_t width, std::uint32_t height,
                                 bool cursor_over_hud);
// The entity context menu's by-tile target: of the snapshots on the ground tile under the cursor
// that have a model within the draw distance (the local player's own included), a ground drop,
// else an object, an NPC, a player; the first in snapshot order among equals. Null for none, off
// the in-world screen and without a zone.
const protocol::EntitySnapshot* world_target_at_cursor(const RendererState& r, double x, double y,
                                                       std::uint32_t width, std::uint32_t height);
// The snapshot of the hovered entity (never the local player's own); null when it is gone.
const protocol::EntitySnapshot* hovered_snapshot(const RendererState& r);
// What the hovered target draws as; none when nothing is hovered or it has gone.
std::optional<HoverModel> resolve_hovered_model(const RendererState& r);
// Its name label: the placement's display name, "You", or the entity's name ("{} (opened)" for
// an opened object, "{} x{}" for a stack of drops). Valid until the next call.
std::optional<std::string_view> hovered_label(RendererState& r);

// ---- World geometry recording (world_recording.cpp) --------------------------------------------

// The frame's in-place ground updates with their two buffer barriers; nothing without dirty tiles.
void record_ground_updates(RendererState& r, VkCommandBuffer cmd);
// Every draw of the world for one pass; the caller has begun the pass, set viewport and scissor,
// bound set 0 and the shadow or normal world pipeline.
void record_world_geometry(const RendererState& r, VkCommandBuffer cmd, const math::Mat4& view_projection,
                           bool shadow_pass);
// What a shadow pass with this view-projection draws, culled and at the levels of the draws of
// record_world_geometry, appended to `out` as model-view-projections: the ground (when it casts),
// the houses' floors, walls and roofs, the placed models (one batch per model and level), the
// local player and the entities. A batch's model is the index of its mesh in `meshes`, which
// gets each mesh the first time it is batched.
void collect_shadow_casters(const RendererState& r, const math::Mat4& view_projection, InstanceBatcher& out,
                            std::vector<const GpuMesh*>& meshes);

// ---- Player portrait (portrait.cpp) -------------------------------------------------------------

// The slot's portrait target cleared to transparent, with the local player drawn into it by the
// portrait camera when the frame has a camera.
void record_portrait(const RendererState& r, VkCommandBuffer cmd, std::uint32_t slot,
                     const std::optional<math::WorldCameraFrame>& camera);

// ---- Construction and teardown (vulkan_renderer.cpp) ------------------------------------------

// Waits for the device, then releases every object in ownership order; safe on a partial build.
void destroy_renderer_state(RendererState& r);

}  // namespace kestrove::renderer
