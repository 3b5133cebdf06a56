// The renderer's title-screen frame (the title menu over the clear colour, at 1280x720 on the
// software driver) beside a minimal clear-and-present loop written directly against Vulkan here,
// in the same run; then the full frame of the sample zone (both shadow cascades, world, fog and
// sky at 4 steps, bloom, portrait, tonemap) beside the same loop; and the renderer's creation.
//
// Goals: goal_ratio_vs_minimal_loop <= 1.3 (time per frame, renderer / minimal loop) for the
// title-screen frame; goal_ratio_vs_clear_and_present <= 5 for the sample zone's frame; per
// steady frame of both goal_heap_allocations_per_frame == 0 (counted by the operator new below)
// and goal_gpu_objects_per_frame == 0 (counted at our function table's create wrappers);
// goal_creation_seconds <= 1.5; goal_title_text_vs_single_sample <= 1.1 (the title frame's GPU
// time with glyphs read from their summed coverage, against the same frame with one bilinear
// sample a glyph pixel, which loses the strokes of small text) beside the 8 x 8 tap mean the
// summed coverage replaced (title_text_vs_tap_mean, bench/shaders/menu_tap_mean.frag); goal_hovered_vs_unhovered <= 1.15 (the zone frame with the player
// hovered, against the same frame unhovered); goal_loot_vs_empty <= 1.25 with
// goal_loot_heap_allocations_per_frame == 0 (the zone frame with four opened chests and their
// drops round the spawn, one drop hovered, against the same frame without entities);
// goal_pick_us <= 20 with goal_pick_allocations == 0 (one pick per cursor move over 64 entities,
// no GPU).
// Zone edits on the sample zone: rebuilding its houses (meshes made
// and uploaded) goal_house_rebuild_ms <= 20, beside making the same meshes alone on the CPU
// (house_meshes_ms); a paint edit goal_paint_edit_us <= 50 of CPU with goal_paint_gpu_objects == 0,
// beside the zone's own apply_edit (zone_apply_edit_us). The zone frame's passes are timed on the GPU in a run of their
// own (pass_*_ms, from timestamp queries); where each frame's wall time went on the CPU is
// reported as phase_*_ms (waits for the slot's fence, acquire, recording, submit, present).
//
// Both loops run without the validation layer (it is switched off from the environment before
// the first instance is made), so the figures are the driver's and ours. Without a display the
// benchmarks report an error and do nothing. KESTROVE_BENCH_FULL=1 runs longer.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "client/geometry/house/building_mesh.hpp"
#include "client/renderer/interface.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"
#include "client/renderer/vulkan_renderer.hpp"
#include "client/renderer/zone_objects.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "platform/window/window.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

namespace kestrove::renderer::shaders {
// bench/shaders/menu_tap_mean.frag.
std::span<const std::uint32_t> menu_tap_mean_frag();
}  // namespace kestrove::renderer::shaders

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kestrove;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
// The first frames of a new swapchain are slower on the software driver.
constexpr int kWarmupFrames = 20;
// The fewest fog steps the settings allow: the first bar of the zone frame's goal.
constexpr std::uint32_t kZoneFogSteps = 4;

// User and system CPU time of every thread of the process so far.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

bool have_display(benchmark::State& state) {
  const char* d = ::getenv("DISPLAY");
  if (d == nullptr || *d == '\0') {
    state.SkipWithError("no DISPLAY: run under scripts/with-services");
    return false;
  }
  return true;
}

// The smallest loop that clears and presents: one render pass, framebuffers, a command buffer
// per image, two slots of fence and semaphore, acquire, record, submit, present.
class MinimalLoop {
 public:
  explicit MinimalLoop(const renderer::VulkanContext& c) : c_(c) {}
  MinimalLoop(const MinimalLoop&) = delete;
  MinimalLoop& operator=(const MinimalLoop&) = delete;

  bool build() {
    auto made = renderer::create_swapchain(c_, kWidth, kHeight, VK_NULL_HANDLE);
    if (!made) return false;
    swapchain_ = made->swapchain;
    extent_ = made->extent;
    auto pass = renderer::create_clear_render_pass(c_, made->format);
    if (!pass) return false;
    pass_ = *pass;
    for (VkImage image : made->images) {
      VkImageViewCreateInfo vci{};
      vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      vci.image = image;
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vci.format = made->format;
      vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      if (c_.vk.CreateImageView(c_.device, &vci, nullptr, &view) != VK_SUCCESS) return false;
      views_.push_back(view);
      VkFramebufferCreateInfo fci{};
      fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fci.renderPass = pass_;
      fci.attachmentCount = 1;
      fci.pAttachments = &views_.back();
      fci.width = extent_.width;
      fci.height = extent_.height;
      fci.layers = 1;
      VkFramebuffer fb = VK_NULL_HANDLE;
      if (c_.vk.CreateFramebuffer(c_.device, &fci, nullptr, &fb) != VK_SUCCESS) return false;
      framebuffers_.push_back(fb);
      VkSemaphoreCreateInfo sci{};
      sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
      VkSemaphore done = VK_NULL_HANDLE;
      if (c_.vk.CreateSemaphore(c_.device, &sci, nullptr, &done) != VK_SUCCESS) return false;
      render_finished_.push_back(done);
    }
    image_fences_.assign(views_.size(), VK_NULL_HANDLE);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = c_.graphics_family;
    if (c_.vk.CreateCommandPool(c_.device, &pci, nullptr, &pool_) != VK_SUCCESS) return false;
    commands_.resize(views_.size());
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool_;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = static_cast<std::uint32_t>(commands_.size());
    if (c_.vk.AllocateCommandBuffers(c_.device, &ai, commands_.data()) != VK_SUCCESS) return false;
    for (Slot& s : slots_) {
      VkSemaphoreCreateInfo sci{};
      sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
      VkFenceCreateInfo fci{};
      fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
      fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      if (c_.vk.CreateSemaphore(c_.device, &sci, nullptr, &s.available) != VK_SUCCESS) return false;
      if (c_.vk.CreateFence(c_.device, &fci, nullptr, &s.fence) != VK_SUCCESS) return false;
    }
    return true;
  }

  bool frame() {
    Slot& s = slots_[slot_];
    c_.vk.WaitForFences(c_.device, 1, &s.fence, VK_TRUE, UINT64_MAX);
    std::uint32_t image = 0;
    const VkResult acquired =
        c_.vk.AcquireNextImageKHR(c_.device, swapchain_, UINT64_MAX, s.available, VK_NULL_HANDLE, &image);
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
    if (image_fences_[image] != VK_NULL_HANDLE) {
      c_.vk.WaitForFences(c_.device, 1, &image_fences_[image], VK_TRUE, UINT64_MAX);
    }
    const VkCommandBuffer cmd = commands_[image];
    c_.vk.ResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    c_.vk.BeginCommandBuffer(cmd, &bi);
    VkClearValue clear{};
    clear.color = renderer::kClearColor;
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass_;
    rbi.framebuffer = framebuffers_[image];
    rbi.renderArea = {{0, 0}, extent_};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    c_.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    c_.vk.CmdEndRenderPass(cmd);
    c_.vk.EndCommandBuffer(cmd);
    c_.vk.ResetFences(c_.device, 1, &s.fence);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s.available;
    si.pWaitDstStageMask = &stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &render_finished_[image];
    if (c_.vk.QueueSubmit(c_.graphics_queue, 1, &si, s.fence) != VK_SUCCESS) return false;
    image_fences_[image] = s.fence;
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &render_finished_[image];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain_;
    pi.pImageIndices = &image;
    const VkResult presented = c_.vk.QueuePresentKHR(c_.present_queue, &pi);
    slot_ = (slot_ + 1) % 2;
    return presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR;
  }

  ~MinimalLoop() {
    const VkDevice d = c_.device;
    c_.vk.DeviceWaitIdle(d);
    for (Slot& s : slots_) {
      if (s.fence) c_.vk.DestroyFence(d, s.fence, nullptr);
      if (s.available) c_.vk.DestroySemaphore(d, s.available, nullptr);
    }
    if (pool_) c_.vk.DestroyCommandPool(d, pool_, nullptr);
    for (VkSemaphore s : render_finished_) c_.vk.DestroySemaphore(d, s, nullptr);
    for (VkFramebuffer f : framebuffers_) c_.vk.DestroyFramebuffer(d, f, nullptr);
    for (VkImageView v : views_) c_.vk.DestroyImageView(d, v, nullptr);
    if (pass_) c_.vk.DestroyRenderPass(d, pass_, nullptr);
    if (swapchain_) c_.vk.DestroySwapchainKHR(d, swapchain_, nullptr);
  }

 private:
  struct Slot {
    VkSemaphore available = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
  };
  const renderer::VulkanContext& c_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkExtent2D extent_{};
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  std::vector<VkSemaphore> render_finished_;
  std::vector<VkFence> image_fences_;
  std::vector<VkCommandBuffer> commands_;
  Slot slots_[2];
  std::uint32_t slot_ = 0;
};

// Sets up the minimal loop on a window of its own, warms both up, then alternates their frames
// for the benchmark's iterations, each timed on its own, so that the machine's load and the
// driver's warm-up affect them alike. False (the error already reported) when anything failed.
struct Alternation {
  std::array<double, renderer::kFramePhaseCount> phase_ms{};
  double renderer_ms = 0.0;
  double minimal_ms = 0.0;
  double heap_allocations_per_frame = 0.0;
  double gpu_objects_per_frame = 0.0;
};

std::optional<Alternation> alternate_with_minimal_loop(benchmark::State& state, renderer::VulkanRenderer& r,
                                                       const window::Window& renderer_window) {
  auto minimal_window = window::Window::open({"Kestrove bench (minimal loop)", kWidth, kHeight, false});
  if (!minimal_window) {
    state.SkipWithError(minimal_window.error().chain().c_str());
    return std::nullopt;
  }
  auto context = renderer::VulkanContext::create(**minimal_window);
  if (!context) {
    state.SkipWithError(context.error().chain().c_str());
    return std::nullopt;
  }
  MinimalLoop loop(**context);
  if (!loop.build()) {
    state.SkipWithError("minimal loop setup failed");
    return std::nullopt;
  }
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!r.draw(renderer_window) || !loop.frame()) {
      state.SkipWithError("warm-up frame failed");
      return std::nullopt;
    }
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration renderer_time{};
  Clock::duration minimal_time{};
  std::uint64_t allocations = 0;
  const std::uint64_t objects_before = r.state().context->vk.objects_created;
  r.state().phase_times = {};
  for (auto _ : state) {
    // Each loop's window is raised before its frame, off the clock, so every picture goes to the
    // window on top. Otherwise the minimal loop's window, opened last, covers the renderer's: its
    // pictures cost the X server a full copy and the renderer's (clipped away) almost none, and
    // each frame's acquire waited for the server to finish the other loop's picture, so the
    // renderer's frames were charged the server's copy of the minimal loop's pictures and not the
    // other way round. Raised, neither frame waits there (acquire ~0.1 ms instead of ~6).
    renderer_window.raise();
    const std::uint64_t allocations_before = g_allocations.load();
    const auto t0 = Clock::now();
    const bool drawn = static_cast<bool>(r.draw(renderer_window));
    const auto t1 = Clock::now();
    allocations += g_allocations.load() - allocations_before;
    (*minimal_window)->raise();
    const auto t2 = Clock::now();
    const bool minimal = loop.frame();
    const auto t3 = Clock::now();
    if (!drawn || !minimal) {
      state.SkipWithError("frame failed");
      return std::nullopt;
    }
    renderer_time += t1 - t0;
    minimal_time += t3 - t2;
  }
  const double frames = static_cast<double>(state.iterations());
  Alternation out;
  out.renderer_ms = std::chrono::duration<double, std::milli>(renderer_time).count() / frames;
  out.minimal_ms = std::chrono::duration<double, std::milli>(minimal_time).count() / frames;
  out.heap_allocations_per_frame = static_cast<double>(allocations) / frames;
  out.gpu_objects_per_frame = static_cast<double>(r.state().context->vk.objects_created - objects_before) / frames;
  const renderer::FramePhaseTimes& phases = r.state().phase_times;
  for (std::size_t i = 0; i < renderer::kFramePhaseCount; ++i) {
    out.phase_ms[i] = std::chrono::duration<double, std::milli>(phases.total[i]).count() /
                      static_cast<double>(std::max<std::uint64_t>(phases.frames, 1));
  }
  return out;
}

void report_phases(benchmark::State& state, const Alternation& a) {
  const char* names[renderer::kFramePhaseCount] = {"phase_prepare_ms", "phase_slot_fence_ms", "phase_acquire_ms",
                                                   "phase_image_fence_ms", "phase_record_ms", "phase_submit_ms",
                                                   "phase_present_ms"};
  for (std::size_t i = 0; i < renderer::kFramePhaseCount; ++i) state.counters[names[i]] = a.phase_ms[i];
}

// The title-screen frame (clear and present) beside the minimal loop.
void BM_SteadyFrameVsMinimalLoop(benchmark::State& state) {
  if (!have_display(state)) return;
  auto renderer_window = window::Window::open({"Kestrove bench (renderer)", kWidth, kHeight, false});
  if (!renderer_window) return state.SkipWithError(renderer_window.error().chain().c_str());
  auto made = renderer::VulkanRenderer::create(**renderer_window);
  if (!made) return state.SkipWithError(made.error().chain().c_str());
  const auto a = alternate_with_minimal_loop(state, **made, **renderer_window);
  if (!a) return;
  state.counters["renderer_frame_ms"] = a->renderer_ms;
  state.counters["minimal_frame_ms"] = a->minimal_ms;
  state.counters["goal_ratio_vs_minimal_loop"] = a->renderer_ms / a->minimal_ms;
  state.counters["goal_heap_allocations_per_frame"] = a->heap_allocations_per_frame;
  state.counters["goal_gpu_objects_per_frame"] = a->gpu_objects_per_frame;
  report_phases(state, *a);
}

// A renderer on a window of its own.
struct BenchRenderer {
  std::unique_ptr<window::Window> window;
  std::unique_ptr<renderer::VulkanRenderer> renderer;
};

std::optional<BenchRenderer> open_renderer(benchmark::State& state, const char* title, renderer::RendererOptions options) {
  auto w = window::Window::open({title, kWidth, kHeight, false});
  if (!w) {
    state.SkipWithError(w.error().chain().c_str());
    return std::nullopt;
  }
  auto made = renderer::VulkanRenderer::create(**w, std::move(options));
  if (!made) {
    state.SkipWithError(made.error().chain().c_str());
    return std::nullopt;
  }
  return BenchRenderer{std::move(*w), std::move(*made)};
}

// A renderer showing the sample zone in the world view at a fixed time of day.
std::optional<BenchRenderer> open_zone_renderer(benchmark::State& state, bool pass_timestamps) {
  renderer::RendererOptions options;
  options.pass_timestamps = pass_timestamps;
  options.fog_march_steps = kZoneFogSteps;
  std::optional<BenchRenderer> opened = open_renderer(state, "Kestrove bench (sample zone)", std::move(options));
  if (!opened) return std::nullopt;
  auto& made = opened->renderer;
  // The zone the server starts with: what a new player sees first.
  auto zone = zone::ZoneDefinition::load_by_id(runtime_config::ServerRuntimeSettings{}.default_zone);
  if (!zone) {
    state.SkipWithError(zone.error().chain().c_str());
    return std::nullopt;
  }
  const zone::TilePosition spawn = zone->spawn;
  if (auto installed = made->install_zone(std::move(*zone), spawn.tile_x, spawn.tile_y); !installed) {
    state.SkipWithError(installed.error().chain().c_str());
    return std::nullopt;
  }
  made->state().ui.screen = hud::UiScreen::InWorld;
  made->set_world_time_seconds(400.0);
  return opened;
}

// The sample zone's full frame beside the minimal loop.
void BM_SampleZoneFrameVsClearAndPresent(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, false);
  if (!zone) return;
  const auto a = alternate_with_minimal_loop(state, *zone->renderer, *zone->window);
  if (!a) return;
  state.counters["zone_frame_ms"] = a->renderer_ms;
  state.counters["clear_and_present_ms"] = a->minimal_ms;
  state.counters["goal_ratio_vs_clear_and_present"] = a->renderer_ms / a->minimal_ms;
  state.counters["goal_heap_allocations_per_frame"] = a->heap_allocations_per_frame;
  state.counters["goal_gpu_objects_per_frame"] = a->gpu_objects_per_frame;
  report_phases(state, *a);
}

// The GPU time of each pass of the sample zone's frame, from timestamps written between the
// passes (measured apart from the ratio above, which they would slow down a little).
void report_pass_times(benchmark::State& state, renderer::VulkanRenderer& r, const window::Window& window) {
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!r.draw(window)) return state.SkipWithError("warm-up frame failed");
  }
  renderer::PassTimestamps& passes = r.state().timestamps;
  if (!passes.enabled) return state.SkipWithError("the device has no timestamps");
  passes.total_ms = {};
  passes.frames = 0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    if (!r.draw(window)) return state.SkipWithError("frame failed");
  }
  // The software driver renders on threads of this process: their CPU time per frame moves far
  // less with the machine's load than the wall time does.
  state.counters["process_cpu_ms_per_frame"] =
      (process_cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(state.iterations());
  if (passes.frames == 0) return;
  const char* names[renderer::kFramePassCount] = {"pass_ground_updates_ms", "pass_shadows_ms", "pass_world_ms",
                                                  "pass_selection_mask_ms", "pass_fog_ms", "pass_bloom_ms",
                                                  "pass_portrait_ms", "pass_swapchain_ms"};
  double total = 0.0;
  for (std::size_t i = 0; i < renderer::kFramePassCount; ++i) {
    const double ms = passes.total_ms[i] / static_cast<double>(passes.frames);
    state.counters[names[i]] = ms;
    total += ms;
  }
  state.counters["gpu_frame_ms"] = total;
}

// Every house of the sample zone rebuilt, as a house edit does: meshes made, the device waited
// for, old houses released, new ones uploaded.
void BM_SampleZoneHouseRebuild(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, false);
  if (!zone) return;
  renderer::RendererState& r = zone->renderer->state();
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const Status rebuilt = renderer::rebuild_buildings(r);
    total += Clock::now() - t0;
    if (!rebuilt) return state.SkipWithError(rebuilt.error().chain().c_str());
  }
  const zone::ZoneDefinition& z = *r.world.zone;
  const auto meshes_start = Clock::now();
  for (const auto& house : z.buildings) benchmark::DoNotOptimize(geometry::building_mesh::building_meshes(z, house));
  state.counters["houses"] = static_cast<double>(z.buildings.size());
  state.counters["house_meshes_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - meshes_start).count();
  state.counters["goal_house_rebuild_ms"] =
      std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}

// A paint edit of one tile, as the server broadcasts it: the zone changes and the tile is queued
// for the next frame's ground update; no GPU object is made.
void BM_PaintEdit(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, false);
  if (!zone) return;
  renderer::RendererState& r = zone->renderer->state();
  const zone::TilePosition tile = r.world.zone->spawn;
  const zone::GroundTilePreset presets[] = {zone::GroundTilePreset::DirtPath, zone::GroundTilePreset::StonePath};
  std::size_t n = 0;
  const std::uint64_t objects_before = r.context->vk.objects_created;
  std::chrono::nanoseconds cpu{};
  for (auto _ : state) {
    const zone::ZoneEdit edit{zone::ZoneEdit::PaintTiles{{tile}, presets[n++ % 2]}};
    const auto t0 = std::chrono::steady_clock::now();
    auto applied = renderer::apply_server_zone_edit(r, edit);
    cpu += std::chrono::steady_clock::now() - t0;
    if (!applied || !*applied) return state.SkipWithError("the paint edit changed nothing");
    state.PauseTiming();
    r.world.dirty_ground_tiles.clear();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  zone::ZoneDefinition copy = r.world.zone->clone();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < 200; ++i) {
    benchmark::DoNotOptimize(copy.apply_edit(zone::ZoneEdit{zone::ZoneEdit::PaintTiles{{tile}, presets[i % 2]}}));
  }
  state.counters["zone_apply_edit_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 200.0;
  state.counters["goal_paint_edit_us"] = std::chrono::duration<double, std::micro>(cpu).count() / iterations;
  state.counters["goal_paint_gpu_objects"] = static_cast<double>(r.context->vk.objects_created - objects_before);
}

void BM_SampleZonePassTimes(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, true);
  if (!zone) return;
  report_pass_times(state, *zone->renderer, *zone->window);
}

// The title screen, its passes timed on the GPU.
std::optional<BenchRenderer> open_title_renderer(benchmark::State& state, const char* title) {
  renderer::RendererOptions options;
  options.pass_timestamps = true;
  return open_renderer(state, title, std::move(options));
}

void BM_TitlePassTimes(benchmark::State& state) {
  if (!have_display(state)) return;
  auto title = open_title_renderer(state, "Kestrove bench (title)");
  if (!title) return;
  report_pass_times(state, *title->renderer, *title->window);
}

// The ways the title frame's text is drawn: pipelines of every shading from a fragment program.
struct TextWay {
  const char* name;
  std::span<const std::uint32_t> (*fragment)();
  std::array<std::uint32_t, renderer::kUiShadingCount> shadings;
};
constexpr std::array<std::uint32_t, renderer::kUiShadingCount> kGlyphsAsPictures{0, 1, 2, 3, 1};
constexpr TextWay kTextWays[] = {
    // The renderer's own: each glyph pixel from the summed coverage.
    {"coverage", renderer::shaders::menu_frag, {0, 1, 2, 3, 4}},
    // The tap mean the summed coverage replaced: up to 8 x 8 bilinear taps a glyph pixel.
    {"tap_mean", renderer::shaders::menu_tap_mean_frag, kGlyphsAsPictures},
    // One bilinear sample a glyph pixel, as a picture: the cost floor, strokes of small text lost.
    {"single_sample", renderer::shaders::menu_frag, kGlyphsAsPictures},
};
constexpr std::size_t kTextWayCount = std::size(kTextWays);

// The mean GPU time of the swapchain pass over a block of frames. The frames first drawn read
// the timestamps of earlier frames on the same images, drawn another way: they are left out.
std::optional<double> swapchain_pass_ms(renderer::VulkanRenderer& r, const window::Window& window, int frames) {
  renderer::RendererState& s = r.state();
  const auto settle = static_cast<int>(s.swapchain.images.size()) + 1;
  for (int i = 0; i < settle; ++i) {
    if (!r.draw(window)) return std::nullopt;
  }
  renderer::PassTimestamps& passes = s.timestamps;
  passes.total_ms = {};
  passes.frames = 0;
  for (int i = 0; i < frames; ++i) {
    if (!r.draw(window)) return std::nullopt;
  }
  if (passes.frames == 0) return std::nullopt;
  return passes.total_ms[static_cast<std::size_t>(renderer::FramePass::Swapchain)] / static_cast<double>(passes.frames);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// The title frame at 1280x720 drawn each way of kTextWays in turn, a block of frames each, the
// order turning with every iteration so that the machine's load falls on all of them alike; the
// GPU time of its swapchain pass (the kept backdrop's copy, then the menu over it) from
// timestamps. Medians over the iterations, and the medians of each iteration's ratios.
void BM_TitleTextSampling(benchmark::State& state) {
  if (!have_display(state)) return;
  auto title = open_title_renderer(state, "Kestrove bench (title text)");
  if (!title) return;
  renderer::VulkanRenderer& r = *title->renderer;
  const window::Window& window = *title->window;
  renderer::RendererState& s = r.state();
  if (!s.timestamps.enabled) return state.SkipWithError("the device has no timestamps");
  const renderer::VulkanContext& c = *s.context;
  const auto own = s.interface.pipelines;
  std::array<std::array<VkPipeline, renderer::kUiShadingCount>, kTextWayCount> ways{};
  const auto release_ways = [&] {
    c.vk.DeviceWaitIdle(c.device);
    s.interface.pipelines = own;
    for (std::size_t i = 1; i < kTextWayCount; ++i) {
      for (VkPipeline& p : ways[i]) renderer::release(p, [&](VkPipeline h) { c.vk.DestroyPipeline(c.device, h, nullptr); });
    }
  };
  ways[0] = own;
  for (std::size_t i = 1; i < kTextWayCount; ++i) {
    auto pipelines = renderer::create_menu_pipelines(s, kTextWays[i].fragment(), kTextWays[i].shadings);
    if (!pipelines) {
      release_ways();
      return state.SkipWithError(pipelines.error().chain().c_str());
    }
    ways[i] = *pipelines;
  }
  constexpr int kBlockFrames = 8;
  for (int i = 0; i < kWarmupFrames; ++i) {
    if (!r.draw(window)) {
      release_ways();
      return state.SkipWithError("warm-up frame failed");
    }
  }
  std::array<std::vector<double>, kTextWayCount> ms;
  std::vector<double> vs_tap_mean, vs_single_sample;
  std::size_t round = 0;
  for (auto _ : state) {
    std::array<double, kTextWayCount> got{};
    for (std::size_t k = 0; k < kTextWayCount; ++k) {
      const std::size_t way = (round + k) % kTextWayCount;
      s.interface.pipelines = ways[way];
      const std::optional<double> t = swapchain_pass_ms(r, window, kBlockFrames);
      // A swapchain made again mid-block would have replaced the pipelines the block drew with.
      if (!t || s.interface.pipelines != ways[way]) {
        release_ways();
        return state.SkipWithError("a title frame failed or the swapchain was made again");
      }
      got[way] = *t;
      ms[way].push_back(*t);
    }
    vs_tap_mean.push_back(got[0] / got[1]);
    vs_single_sample.push_back(got[0] / got[2]);
    ++round;
  }
  release_ways();
  for (std::size_t i = 0; i < kTextWayCount; ++i) {
    state.counters[std::string("title_gpu_ms_") + kTextWays[i].name] = median(ms[i]);
  }
  state.counters["title_text_vs_tap_mean"] = median(vs_tap_mean);
  state.counters["goal_title_text_vs_single_sample"] = median(vs_single_sample);
}

// Building the renderer for a window: device, menu pictures and glyph atlas, shadow map, pipelines
// and swapchain. The driver's shader cache is warm after the first iteration.
void BM_RendererCreation(benchmark::State& state) {
  if (!have_display(state)) return;
  auto w = window::Window::open({"Kestrove bench (creation)", kWidth, kHeight, false});
  if (!w) return state.SkipWithError(w.error().chain().c_str());
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto made = renderer::VulkanRenderer::create(**w);
    total += Clock::now() - t0;
    if (!made) return state.SkipWithError(made.error().chain().c_str());
  }
  state.counters["goal_creation_seconds"] =
      std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
}


// Frames of two states of the world drawn in turn, so both see the same machine load: each
// state's mean frame time and the heap allocations of the first state's frames. `to_first` and
// `to_second` set a state before its frame, outside the timing; both states are drawn `warmup`
// times first. None when a frame failed (the benchmark is then skipped).
struct AlternatedFrames {
  double first_ms = 0;
  double second_ms = 0;
  double first_allocations_per_frame = 0;
};
template <class First, class Second>
std::optional<AlternatedFrames> alternated_frames(benchmark::State& state, BenchRenderer& zone, int warmup,
                                                  First to_first, Second to_second) {
  renderer::VulkanRenderer& r = *zone.renderer;
  for (int i = 0; i < warmup; ++i) {
    if (i % 2 == 0) {
      to_first();
    } else {
      to_second();
    }
    if (!r.draw(*zone.window)) {
      state.SkipWithError("warm-up frame failed");
      return std::nullopt;
    }
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration first_time{};
  Clock::duration second_time{};
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    to_first();
    const std::uint64_t allocations_before = g_allocations.load();
    const auto t0 = Clock::now();
    const bool a = static_cast<bool>(r.draw(*zone.window));
    const auto t1 = Clock::now();
    allocations += g_allocations.load() - allocations_before;
    to_second();
    const auto t2 = Clock::now();
    const bool b = static_cast<bool>(r.draw(*zone.window));
    const auto t3 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("frame failed");
      return std::nullopt;
    }
    first_time += t1 - t0;
    second_time += t3 - t2;
  }
  const double frames = static_cast<double>(state.iterations());
  return AlternatedFrames{std::chrono::duration<double, std::milli>(first_time).count() / frames,
                          std::chrono::duration<double, std::milli>(second_time).count() / frames,
                          static_cast<double>(allocations) / frames};
}

// The sample zone's frame with the local player hovered (selection mask, outline composite and
// its name label) alternated with the same frame unhovered; heap allocations are counted in the
// hovered frames.
void BM_HoveredZoneFrameVsUnhovered(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, false);
  if (!zone) return;
  auto& hovered = zone->renderer->state().world.hovered_entity;
  const renderer::HoveredWorldTarget player{renderer::HoveredWorldTarget::LocalPlayer{}};
  const std::optional<AlternatedFrames> f = alternated_frames(
      state, *zone, kWarmupFrames, [&] { hovered = player; }, [&] { hovered.reset(); });
  if (!f) return;
  state.counters["hovered_frame_ms"] = f->first_ms;
  state.counters["unhovered_frame_ms"] = f->second_ms;
  state.counters["goal_hovered_vs_unhovered"] = f->first_ms / f->second_ms;
  state.counters["goal_hovered_heap_allocations_per_frame"] = f->first_allocations_per_frame;
}

// The sample zone's frame with loot spilled round the spawn (four opened chests, each with two
// drops beside it, one of them hovered) alternated with the same frame without any entity;
// heap allocations are counted in the loot frames.
void BM_SpilledLootZoneFrameVsEmpty(benchmark::State& state) {
  if (!have_display(state)) return;
  auto zone = open_zone_renderer(state, false);
  if (!zone) return;
  renderer::VulkanRenderer& r = *zone->renderer;
  const zone::TilePosition spawn = *r.state().world.player_tile;
  std::vector<protocol::EntitySnapshot> loot;
  for (std::uint8_t chest = 0; chest < 4; ++chest) {
    const std::int32_t x = static_cast<std::int32_t>(spawn.tile_x) + (chest % 2 == 0 ? -2 : 2);
    const std::int32_t y = static_cast<std::int32_t>(spawn.tile_y) + (chest < 2 ? -2 : 2);
    for (std::uint8_t k = 0; k < 3; ++k) {
      protocol::EntitySnapshot& e = loot.emplace_back();
      e.entity_id.bytes[0] = static_cast<std::uint8_t>(1 + chest * 3 + k);
      e.kind = k == 0 ? protocol::WorldEntityKind::Object : protocol::WorldEntityKind::GroundDrop;
      e.opened = k == 0;
      e.quantity = k;
      e.tile_x = x;
      e.tile_y = y;
      e.display_name = k == 0 ? "Chest" : "Loot";
    }
  }
  const renderer::HoveredWorldTarget drop{renderer::HoveredWorldTarget::Entity{loot[1].entity_id}};
  auto show = [&](bool with_loot) {
    r.update_world_entities(with_loot ? loot : std::vector<protocol::EntitySnapshot>{}, Uuid{});
    r.state().world.hovered_entity = with_loot ? std::optional(drop) : std::nullopt;
  };
  // The pipelines and the sample zone are warm already: both states drawn a few times first.
  constexpr int kLootWarmupFrames = 6;
  // The snapshot's copy is the application's, not the frame's: it is made outside the timing.
  const std::optional<AlternatedFrames> f = alternated_frames(
      state, *zone, kLootWarmupFrames, [&] { show(true); }, [&] { show(false); });
  if (!f) return;
  state.counters["loot_frame_ms"] = f->first_ms;
  state.counters["empty_frame_ms"] = f->second_ms;
  state.counters["goal_loot_vs_empty"] = f->first_ms / f->second_ms;
  state.counters["goal_loot_heap_allocations_per_frame"] = f->first_allocations_per_frame;
}

// One pick per cursor move, as the application asks on every pointer event in the world view:
// a 64 x 64 grass zone with 64 snapshot entities of every kind and 32 placed models, the cursor
// swept over the window, beside the ground-tile query of the same cursor. No GPU: picking reads
// only the models' boxes and transforms.
void BM_PickPerCursorMove(benchmark::State& state) {
  renderer::RendererState r;
  r.ui.screen = hud::UiScreen::InWorld;
  zone::ZoneDefinition z;
  z.id = "pick_bench";
  z.tile_size = 2.0f;
  z.spawn = {.tile_x = 32, .tile_y = 32};
  z.tile_types["grass"] = zone::ZoneTileType{{0.2f, 0.6f, 0.2f, 1.0f}, true};
  z.tiles.assign(64, std::vector<std::string>(64, "grass"));
  constexpr std::size_t kPlacedModels = 32;
  for (std::size_t i = 0; i < kPlacedModels; ++i) {
    zone::ZoneAssetPlacement p;
    p.path = "models/props/crate.glb";
    z.assets.push_back(p);
  }
  r.world.zone = std::move(z);
  r.world.player_tile = zone::TilePosition{32, 32};
  r.world.player_mesh.emplace();
  r.world.player_bounds = geometry::MeshBounds{{-0.15f, 0.0f, -0.15f}, {0.15f, 0.9f, 0.15f}};
  r.world.npc_placeholder_mesh.emplace();
  r.world.npc_placeholder_bounds = geometry::MeshBounds{{-0.3f, 0.0f, -0.06f}, {0.3f, 1.25f, 0.06f}};
  r.world.entity_marker_mesh.emplace();
  r.world.entity_marker_bounds = geometry::MeshBounds{{-0.4f, 0.0f, -0.4f}, {0.4f, 0.4f, 0.4f}};
  renderer::GpuZoneAsset& asset = r.world.zone_assets.emplace_back();
  asset.path = "models/props/crate.glb";
  asset.bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
  for (std::size_t i = 0; i < kPlacedModels; ++i) {
    const float x = -20.0f + 1.3f * static_cast<float>(i), zc = (i % 2 == 0) ? -6.0f : 6.0f;
    asset.instances.push_back({i, {x, 0.0f, zc}, {1.0f, 1.0f, 1.0f}, 0.0f});
  }
  constexpr protocol::WorldEntityKind kKinds[] = {protocol::WorldEntityKind::Player, protocol::WorldEntityKind::Npc,
                                                   protocol::WorldEntityKind::Object,
                                                   protocol::WorldEntityKind::GroundDrop};
  for (std::uint8_t i = 0; i < 64; ++i) {
    protocol::EntitySnapshot e;
    e.entity_id.bytes[0] = static_cast<std::uint8_t>(i + 1);
    e.kind = kKinds[i % 4];
    e.tile_x = 28 + i % 8;
    e.tile_y = 28 + i / 8;
    e.display_name = "entity";
    r.world.entities.push_back(std::move(e));
  }
  constexpr std::uint32_t kW = 1280, kH = 720;
  constexpr int kSteps = 97;
  int step = 0;
  std::uint64_t allocations = 0;
  std::size_t hits = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration pick_time{};
  Clock::duration tile_time{};
  for (auto _ : state) {
    const double x = (step % kSteps) * (kW / static_cast<double>(kSteps));
    const double y = ((step * 7) % kSteps) * (kH / static_cast<double>(kSteps));
    ++step;
    const std::uint64_t allocations_before = g_allocations.load();
    const auto t0 = Clock::now();
    renderer::update_hovered_world_entity(r, x, y, kW, kH, false);
    const auto t1 = Clock::now();
    allocations += g_allocations.load() - allocations_before;
    // The baseline: the ground tile under the same cursor, the query every pointer move makes anyway.
    renderer::update_hovered_tile(r, x, y, kW, kH, false);
    const auto t2 = Clock::now();
    pick_time += t1 - t0;
    tile_time += t2 - t1;
    hits += r.world.hovered_entity.has_value();
    benchmark::DoNotOptimize(r.world.hovered_entity);
    benchmark::DoNotOptimize(r.world.hovered_tile);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["goal_pick_us"] = std::chrono::duration<double, std::micro>(pick_time).count() / iterations;
  state.counters["tile_query_us"] = std::chrono::duration<double, std::micro>(tile_time).count() / iterations;
  state.counters["goal_pick_allocations"] = static_cast<double>(allocations) / iterations;
  state.counters["hit_share"] = static_cast<double>(hits) / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  // The sample zone's files are read relative to the source tree.
  std::filesystem::current_path(KESTROVE_SOURCE_DIR);
  // The driver and our code are measured, not the validation layer.
  ::unsetenv("VK_INSTANCE_LAYERS");
  ::unsetenv("VK_LAYER_ENABLES");
  const char* full = ::getenv("KESTROVE_BENCH_FULL");
  const bool long_run = full != nullptr && *full == '1';
  benchmark::RegisterBenchmark("BM_SteadyFrameVsMinimalLoop", BM_SteadyFrameVsMinimalLoop)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 500 : 40);
  benchmark::RegisterBenchmark("BM_SampleZoneFrameVsClearAndPresent", BM_SampleZoneFrameVsClearAndPresent)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 300 : 12);
  benchmark::RegisterBenchmark("BM_SampleZonePassTimes", BM_SampleZonePassTimes)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 200 : 8);
  benchmark::RegisterBenchmark("BM_SampleZoneHouseRebuild", BM_SampleZoneHouseRebuild)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 50 : 5);
  benchmark::RegisterBenchmark("BM_PaintEdit", BM_PaintEdit)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(long_run ? 2000 : 200);
  benchmark::RegisterBenchmark("BM_TitlePassTimes", BM_TitlePassTimes)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 200 : 8);
  benchmark::RegisterBenchmark("BM_TitleTextSampling", BM_TitleTextSampling)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 48 : 12);
  benchmark::RegisterBenchmark("BM_HoveredZoneFrameVsUnhovered", BM_HoveredZoneFrameVsUnhovered)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 200 : 10);
  benchmark::RegisterBenchmark("BM_SpilledLootZoneFrameVsEmpty", BM_SpilledLootZoneFrameVsEmpty)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 200 : 4);
  benchmark::RegisterBenchmark("BM_PickPerCursorMove", BM_PickPerCursorMove)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_RendererCreation", BM_RendererCreation)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(long_run ? 10 : 3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
