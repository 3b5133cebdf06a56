// The interface's textures, sets, pipeline and per-slot vertex buffers, and the recording of a
// frame's interface: the menu of the title, pause and settings screens, the connecting picture,
// the in-world overlay, and the FPS counter.

#include "client/renderer/interface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "client/geometry/menu_art.hpp"
#include "client/hud/element_vertices.hpp"
#include "client/hud/entity_label.hpp"
#include "client/renderer/interface_state.hpp"
#include "client/renderer/pipeline.hpp"
#include "client/renderer/render_pass.hpp"
#include "client/renderer/renderer_state.hpp"
#include "client/renderer/shaders.hpp"
#include "client/text/glyph_atlas.hpp"
#include "client/text/text_metrics.hpp"
#include "core/log.hpp"

namespace kestrove::renderer {

namespace {

constexpr std::string_view kLogTarget = "kestrove_online::renderer";

// The FPS text's colours.
constexpr ui::Color kFpsColor{0.78f, 0.82f, 0.84f, 0.88f};
constexpr ui::Color kFpsShadow{0.025f, 0.035f, 0.035f, 0.88f};
// The connecting screen's status line: centred at 91 % of the height, 3 % of the height high
// (14 to 24 pixels), at most 82 % of the width wide.
constexpr float kStatusCentreY = 0.91f;
constexpr float kStatusSizePerHeight = 0.03f;
constexpr float kMinStatusSize = 14.0f;
constexpr float kMaxStatusSize = 24.0f;
constexpr float kStatusWidthShare = 0.82f;
constexpr ui::Color kStatusColor{0.96f, 0.87f, 0.68f, 1.0f};
constexpr ui::Color kStatusShadow{0.025f, 0.035f, 0.035f, 0.88f};
// The name label's anchor stands this many tiles above the top of the target's bounds.
constexpr float kLabelLiftPerTile = 0.12f;

// Uploads `bytes` as a texture of a single level. The default format is sRGB, which suits colour
// pictures; data that must reach the shader unconverted, such as the coverage sums, has to name
// its own format.
Result<GpuTexture> upload_picture(RendererState& r, std::span<const std::uint8_t> bytes, std::uint32_t width,
                                  std::uint32_t height, VkFormat format = VK_FORMAT_R8G8B8A8_SRGB) {
  const TextureLevel level{bytes, width, height};
  return create_texture_levels(r.upload_target(), std::span(&level, 1), {}, format);
}

// The size is given in vertices and scaled to bytes here, so callers can keep their capacities in
// the unit that UiVertexBudget plans in. The handles pass to the returned HostVisibleBuffer, and
// whoever stores it has to destroy it.
Result<HostVisibleBuffer> create_vertex_buffer(const VulkanContext& c, std::uint64_t vertices) {
  GpuBuffer b = KS_TRY_CTX("create the dynamic menu UI vertex buffer",
                           create_gpu_buffer(c, vertices * kUiVertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, kHostMemory));
  HostVisibleBuffer out;
  out.buffer = b.buffer;
  out.memory = b.memory;
  return out;
}

// Title, Paused and Settings: the composed menu, then the FPS counter where the world is behind it.
Status build_menu(RendererState& r, std::uint32_t width, std::uint32_t height) {
  UiResources& ui = r.interface;
  const hud::UiState& state = r.ui;
  // The layout is written into menu_layout, which stays in UiResources from frame to frame. A
  // screen without a layout is an error, which prepare_interface passes on with nothing marked
  // drawable.
  if (!state.screen_layout_into(ui.menu_layout, ui.settings_view, width, height)) {
    return fail("the current screen has no menu layout");
  }
  const hud_render::DrawTarget target{ui.menu_layout.size(), width, height, state.background_size};
  hud_render::build_element_vertices_into(ui.vertices, ui.menu_layout.elements(), target, state.hovered_control,
                                          state.pressed_control, ui.glyphs);
  // Settings can be opened from the title as well as from the pause screen, so the screen alone
  // does not tell whether a world is behind it; the screen it returns to does.
  const bool world_behind = state.screen == hud::UiScreen::Paused ||
                            (state.screen == hud::UiScreen::Settings && state.settings_return == hud::UiScreen::Paused);
  if (world_behind && state.show_fps && r.frame_rate.rate) {
    append_fps_text(ui.vertices, width, height, *r.frame_rate.rate, ui.glyphs);
  }
  return ok();
}

// Connecting: the connecting picture over the whole window and the status line under it.
void build_connecting(RendererState& r, std::uint32_t width, std::uint32_t height) {
  UiResources& ui = r.interface;
  ui.vertices.clear();
  // The picture must be appended before the status line: vertices are drawn in order, and the text
  // has to blend over it.
  ui::append_quad(ui.vertices, width, height, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                  ui::kWhite, static_cast<std::uint32_t>(ui::TextureKind::ConnectingScreen), ui::kFullUv);
  if (r.ui.connecting_status) {
    const float h = static_cast<float>(height);
    // At a height of 600 the text is 18 pixels high and centred at 546. At 400 the share gives 12,
    // raised to 14; at 1080 it gives 32.4, cut to 24.
    const float size = std::clamp(kStatusSizePerHeight * h, kMinStatusSize, kMaxStatusSize);
    ui::append_text_with_shadow(ui.vertices, width, height, *r.ui.connecting_status, 0.5f * static_cast<float>(width),
                                kStatusCentreY * h, size, kStatusWidthShare * static_cast<float>(width), kStatusColor,
                                kStatusShadow, 1.0f, 0.0f, text::table_for(ui.glyphs, text::FontWeight::Regular));
  }
}

// The hovered target's name label, above the top centre of its bounds.
void build_hover_label(RendererState& r, std::uint32_t width, std::uint32_t height,
                       const std::optional<math::WorldCameraFrame>& camera) {
  UiResources& ui = r.interface;
  // Cleared before the early returns below, because build_world_overlay uses label_vertices
  // whatever happens here. Otherwise the last label would stay on screen after the pointer leaves
  // its target.
  ui.label_vertices.clear();
  if (!camera || !r.world.zone) return;
  const std::optional<HoverModel> model = resolve_hovered_model(r);
  const std::optional<std::string_view> label = hovered_label(r);
  if (!model || !label) return;
  const geometry::MeshBounds& b = model->bounds;
  // The centre of the bounds' top face is found in the model's own space and then transformed. The
  // lift is added afterwards in world units, so the model's scale and rotation do not change it: a
  // tile size of 2 lifts the label by 0.24.
  std::optional<math::Vec3> top =
      math::transform_point(model->transform, {(b.min[0] + b.max[0]) * 0.5f, b.max[1], (b.min[2] + b.max[2]) * 0.5f});
  if (!top) return;
  (*top)[1] += kLabelLiftPerTile * r.world.zone->tile_size;
  // A point that cannot be projected gives no anchor, and the frame then goes without a label.
  const auto anchor = world_render::project_world_position(camera->view_projection, *top, width, height);
  if (!anchor) return;
  ui::append_world_entity_label(ui.label_vertices, width, height, *anchor, *label, ui.glyphs);
}

// In the world: the hovered target's label first (HUD windows cover it), the HUD and the FPS
// counter, as one draw.
void build_world_overlay(RendererState& r, std::uint32_t width, std::uint32_t height,
                         const std::optional<math::WorldCameraFrame>& camera) {
  UiResources& ui = r.interface;
  ui.vertices.clear();
  build_hover_label(r, width, height, camera);
  if (r.draw_in_world_hud) {
    // The label is handed to the overlay instead of being appended here, so that it and the HUD
    // end up in the one vertex list that is uploaded.
    InterfaceHooks hooks(r);
    r.ui.append_world_overlay(ui.vertices, width, height, hooks, ui.label_vertices);
  } else {
    // With the HUD switched off the label must still reach ui.vertices, since label_vertices
    // itself is not uploaded. The copy replaces the list's contents and leaves the label's own
    // storage in place for the next frame.
    ui.vertices.assign(ui.label_vertices.begin(), ui.label_vertices.end());
  }
  if (r.ui.show_fps && r.frame_rate.rate) append_fps_text(ui.vertices, width, height, *r.frame_rate.rate, ui.glyphs);
}

// Writes the vertices into the slot's buffer, grown first when they do not fit; how many of them
// the frame draws (none past kMaxUiVertices).
Result<std::uint32_t> upload_ui_vertices(RendererState& r, std::uint32_t slot, std::span<const ui::UiVertex> vertices) {
  const VulkanContext& c = *r.context;
  UiResources& ui = r.interface;
  // The plan is made from the vertex count and this slot's capacity alone. Each slot grows on its
  // own, so after a large frame the other slots grow only when their turn comes with a list that
  // does not fit.
  const UiVertexPlan plan = ui.budget.plan(vertices.size(), ui.vertex_capacity[slot]);
  switch (plan.action) {
    case UiVertexPlan::Action::None:
      return 0u;
    case UiVertexPlan::Action::Skip:
      if (plan.warn) {
        log::warn(kLogTarget, "the interface has too many vertices to draw; it is left out while it stays so large",
                  {{"vertices", vertices.size()}, {"limit", kMaxUiVertices}});
      }
      return 0u;
    case UiVertexPlan::Action::Grow: {
      // The slot's fence has been waited for, so no submitted frame reads this buffer any more.
      HostVisibleBuffer grown = KS_TRY(create_vertex_buffer(c, plan.capacity));
      ui.vertex_buffers[slot].destroy(c);
      ui.vertex_buffers[slot] = grown;
      ui.vertex_capacity[slot] = plan.capacity;
      break;
    }
    case UiVertexPlan::Action::Draw:
      break;
  }
  // Without pipelines or a descriptor set for the slot nothing can be drawn, so zero is reported
  // and draw_ui_range returns early. Looking at the first pipeline is enough because
  // create_menu_pipelines hands out either all of them or none.
  if (ui.pipelines[0] == VK_NULL_HANDLE || slot >= ui.sets.size()) return 0u;
  KS_CHECK(ui.vertex_buffers[slot].write(c, std::as_bytes(vertices), "map the menu UI vertex buffer"));
  return static_cast<std::uint32_t>(vertices.size());
}

// Draws vertices [first, end) of the slot's buffer in shading runs.
void draw_ui_range(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, std::size_t first, std::size_t end) {
  const VulkanContext& c = *r.context;
  const UiResources& ui = r.interface;
  // This has to come before sets[slot] is read: with nothing drawable the sets may not exist.
  if (first >= end) return;
  // The pipelines share their layout, so the set stays bound across their changes.
  c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ui.pipeline_layout, 0, 1, &ui.sets[slot], 0,
                             nullptr);
  const VkDeviceSize offset = 0;
  c.vk.CmdBindVertexBuffers(cmd, 0, 1, &ui.vertex_buffers[slot].buffer, &offset);
  // Shading runs are found in the CPU copy of the vertices, not in the mapped buffer, so
  // ui.vertices must stay as it was uploaded until the frame is recorded.
  const std::span<const ui::UiVertex> range(ui.vertices.data() + first, end - first);
  for_each_shading_run(range, [&](const UiShadingRun& run) {
    c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ui.pipelines[static_cast<std::size_t>(run.shading)]);
    // run.first counts from the start of the range, while the draw counts from the start of the
    // buffer. With `first` at 6, a run that begins 12 vertices into the range starts at vertex 18.
    c.vk.CmdDraw(cmd, run.count, 1, static_cast<std::uint32_t>(first) + run.first, 0);
  });
}

}  // namespace

// Packs the pictures in rows, left to right and top to bottom, for three row widths, and keeps the
// layout with the smallest area. Framed sizes of 100x50, 60x40, 40x30, 30x10 and 20x10 give
// 100x100 for a row width of 100, 160x80 for 160 and 200x60 for 200; the first has the smallest
// area, 10000 texels, and wins.
InterfaceAtlasLayout pack_interface_atlas(const std::array<PictureSize, kUiPictureCount>& sizes) {
  constexpr std::uint32_t g = kAtlasGutter;
  std::array<std::size_t, kUiPictureCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Tallest first; equal heights keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a][1] > sizes[b][1]; });
  std::array<std::uint32_t, kUiPictureCount> framed_widths{};
  // The framed width counts a gutter on both sides, so neighbouring pictures are two gutters apart
  // and never share one.
  for (std::size_t i = 0; i < sizes.size(); ++i) framed_widths[i] = sizes[i][0] + 2 * g;
  std::array<std::uint32_t, kUiPictureCount> widest = framed_widths;
  std::sort(widest.begin(), widest.end(), std::greater<>());
  // Lays every picture out in rows of at most row_width. That width must be no less than the
  // widest framed picture, which all three calls below ensure.
  auto shelve = [&](std::uint32_t row_width) {
    InterfaceAtlasLayout out;
    std::uint32_t x = 0, y = 0, row_height = 0;
    for (std::size_t i : order) {
      const std::uint32_t w = framed_widths[i], h = sizes[i][1] + 2 * g;
      // A picture that exactly fills the row still fits; only going past row_width starts a new
      // one. The finished row's height moves y down before it is reset.
      if (x > 0 && x + w > row_width) {
        y += row_height;
        x = 0;
        row_height = 0;
      }
      // The rectangle covers the picture alone and leaves out its gutters, so texture coordinates
      // made from it do not reach into the frame. Storing by `i` keeps the caller's picture order
      // although the placing order differs.
      out.rects[i] = {x + g, y + g, sizes[i][0], sizes[i][1]};
      x += w;
      row_height = std::max(row_height, h);
      // The width is the widest row actually used, which can be less than row_width.
      out.width = std::max(out.width, x);
    }
    out.height = y + row_height;
    return out;
  };
  InterfaceAtlasLayout best = shelve(widest[0]);
  for (const std::uint32_t row : {widest[0] + widest[1], widest[0] + widest[1] + widest[2]}) {
    const InterfaceAtlasLayout candidate = shelve(row);
    // The areas are compared in 64 bits, as a product of two 32-bit sides can overflow. On a tie
    // the earlier, narrower layout stays.
    if (std::uint64_t{candidate.width} * candidate.height < std::uint64_t{best.width} * best.height) best = candidate;
  }
  return best;
}

// Copies each picture into its rectangle and repeats its outermost texels through the gutter.
// Linear filtering at a picture's border then blends with the picture's own edge instead of a
// neighbour or the empty space. Each span must hold width * height * 4 bytes for its rectangle.
std::vector<std::uint8_t> compose_interface_atlas(const InterfaceAtlasLayout& layout,
                                                  const std::array<std::span<const std::uint8_t>, kUiPictureCount>& pictures) {
  // Texels that no picture or gutter covers stay transparent black.
  std::vector<std::uint8_t> out(std::size_t{layout.width} * layout.height * 4, 0);
  // Signed, because the loops below start at -g; in unsigned arithmetic the start would wrap to a
  // huge value and the loops would not run.
  constexpr std::int64_t g = kAtlasGutter;
  for (std::size_t i = 0; i < kUiPictureCount; ++i) {
    const PictureRect& r = layout.rects[i];
    // An empty picture has no edge to repeat, and its width or height minus 1 would wrap around as
    // an unsigned number.
    if (r.width == 0 || r.height == 0) continue;
    for (std::int64_t y = -g; y < std::int64_t{r.height} + g; ++y) {
      const std::int64_t sy = std::clamp<std::int64_t>(y, 0, r.height - 1);
      for (std::int64_t x = -g; x < std::int64_t{r.width} + g; ++x) {
        // Clamping the source position is what fills the gutter: in a picture 4 texels wide, x =
        // -1 reads texel 0 and x = 4 reads texel 3. Corners are clamped on both axes and repeat
        // the corner texel.
        const std::int64_t sx = std::clamp<std::int64_t>(x, 0, r.width - 1);
        const std::uint8_t* from = &pictures[i][static_cast<std::size_t>((sy * r.width + sx) * 4)];
        std::uint8_t* to = &out[static_cast<std::size_t>(((r.y + y) * layout.width + (r.x + x)) * 4)];
        std::copy(from, from + 4, to);
      }
    }
  }
  return out;
}

// Gives four floats per picture: left, top, width and height as shares of the atlas. A rectangle
// at (128, 0) of 256 by 512 in a 1024 by 1024 atlas becomes 0.125, 0, 0.25, 0.5. The order
// matters, since create_menu_pipelines passes these on by index as shader constants.
std::array<float, 4 * kUiPictureCount> atlas_constants(const InterfaceAtlasLayout& layout) {
  std::array<float, 4 * kUiPictureCount> out{};
  // An empty layout is divided by 1 instead of 0 and gives zeros.
  const float w = static_cast<float>(std::max(layout.width, 1u));
  const float h = static_cast<float>(std::max(layout.height, 1u));
  for (std::size_t i = 0; i < kUiPictureCount; ++i) {
    const PictureRect& r = layout.rects[i];
    out[4 * i + 0] = static_cast<float>(r.x) / w;
    out[4 * i + 1] = static_cast<float>(r.y) / h;
    out[4 * i + 2] = static_cast<float>(r.width) / w;
    out[4 * i + 3] = static_cast<float>(r.height) / h;
  }
  return out;
}

// Decides what a frame does with its vertices without touching any buffer; upload_ui_vertices
// carries the decision out. The returned capacity differs from the one passed in only for Grow.
UiVertexPlan UiVertexBudget::plan(std::uint64_t count, std::uint64_t capacity) {
  using Action = UiVertexPlan::Action;
  if (count == 0) return {Action::None, capacity, false};
  if (count <= capacity) return {Action::Draw, capacity, false};
  if (count > kMaxUiVertices) {
    // warned_ is set at the first refusal and is not cleared here, so only that refusal asks for a
    // log line and the frames after it are skipped silently.
    const bool warn = !warned_;
    warned_ = true;
    return {Action::Skip, capacity, warn};
  }
  // Starts at 1 because doubling 0 would never end. A capacity of 1000 asked for 3500 vertices
  // goes to 2000 and then 4000. The limit may cut the last doubling, but the result still holds
  // `count`, which was found above to be within that limit.
  std::uint64_t grown = std::max<std::uint64_t>(capacity, 1);
  while (grown < count) grown *= 2;
  return {Action::Grow, std::min(grown, kMaxUiVertices), false};
}

// Both values are 1.6 % of the height and at least 12 pixels, but they stop growing at 16 and 20.
// A height of 720 gives 11.52, raised to 12 for both; 1080 gives 16 and 17.28; 1440 gives 16 and
// 20.
FpsPlacement fps_placement(std::uint32_t height) {
  const float h = static_cast<float>(height);
  return {std::clamp(0.016f * h, 12.0f, 16.0f), std::clamp(0.016f * h, 12.0f, 20.0f)};
}

void append_fps_text(std::vector<ui::UiVertex>& out, std::uint32_t width, std::uint32_t height, std::uint32_t rate,
                     const text::GlyphTables& glyphs) {
  // "FPS: 4294967295" at the longest.
  std::array<char, 32> buffer{};
  // Formatting into a stack buffer keeps the counter from allocating every frame. format_to_n
  // reports the full length even when it truncates, so the buffer must stay larger than the
  // longest text for the view below to be valid.
  const auto written = fmt::format_to_n(buffer.data(), buffer.size(), "FPS: {}", rate);
  const std::string_view label(buffer.data(), written.size);
  const FpsPlacement p = fps_placement(height);
  const text::GlyphTable& regular = text::table_for(glyphs, text::FontWeight::Regular);
  const float w = static_cast<float>(width);
  // In a window narrower than the two insets the difference would be negative; zero is passed on
  // instead.
  const float max_width = std::max(w - 2.0f * p.inset, 0.0f);
  const float drawn = std::min(hud_render::scaled_width(label, p.size, regular), max_width);
  // The text is placed by its centre, so right alignment needs the drawn width: in a window 1280
  // wide with an inset of 12, text 80 wide is centred at 1228 and ends at 1268. The width is
  // capped first, as text held to max_width takes up no more than that.
  ui::append_text_with_shadow(out, width, height, label, w - p.inset - 0.5f * drawn, p.inset + 0.5f * p.size, p.size,
                              max_width, kFpsColor, kFpsShadow, 1.0f, 0.0f, regular);
}

// Releases what create_menu_resources and create_menu_pipeline made, so no submitted frame may
// still be using it. The kept backdrop is not included; destroy_kept_backdrop releases that.
void UiResources::destroy(const VulkanContext& c) {
  const VkDevice d = c.device;
  for (VkPipeline& p : pipelines) release(p, [&](VkPipeline h) { c.vk.DestroyPipeline(d, h, nullptr); });
  release(pipeline_layout, [&](VkPipelineLayout h) { c.vk.DestroyPipelineLayout(d, h, nullptr); });
  release(pool, [&](VkDescriptorPool h) { c.vk.DestroyDescriptorPool(d, h, nullptr); });
  // Destroying a descriptor pool frees the sets allocated from it, so only the handles are left to
  // forget.
  sets.clear();
  release(set_layout, [&](VkDescriptorSetLayout h) { c.vk.DestroyDescriptorSetLayout(d, h, nullptr); });
  release(sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  release(nearest_sampler, [&](VkSampler h) { c.vk.DestroySampler(d, h, nullptr); });
  destroy_gpu_texture(c, VK_NULL_HANDLE, atlas);
  destroy_gpu_texture(c, VK_NULL_HANDLE, glyph_sums);
  atlas_layout = {};
  for (HostVisibleBuffer& b : vertex_buffers) b.destroy(c);
  // The capacities must fall with the buffers. A stale one would let the budget choose Draw for a
  // buffer that no longer exists.
  vertex_capacity.fill(0);
  glyphs = {};
}

// Loads the pictures, packs and uploads them, and makes everything the pipelines need except the
// pipelines themselves. Each object is stored in UiResources as soon as it exists, so after a
// failure part-way UiResources::destroy can still reach what was made.
Status create_menu_resources(RendererState& r) {
  const VulkanContext& c = *r.context;
  UiResources& ui = r.interface;
  text::GlyphAtlas glyphs = KS_TRY(text::create_glyph_atlas());
  ui.glyphs = glyphs.glyphs;
  menu_art::RgbaImage background = KS_TRY(menu_art::load_menu_background());
  // The picture sizes also go to the UI state; build_menu passes the background's on to the vertex
  // builder.
  r.ui.background_size = {background.width, background.height};
  const menu_art::RgbaImage title = KS_TRY(menu_art::load_menu_title());
  r.ui.title_size = {title.width, title.height};
  // The connecting picture is composed from the menu background, so the background must be loaded
  // first.
  const menu_art::RgbaImage connecting = menu_art::compose_connecting_screen(background);
  const menu_art::RgbaImage icons = KS_TRY_CTX(fmt::format("load the HUD icon atlas {}", kHudIconAtlasPath),
                                               menu_art::decode_image_file(kHudIconAtlasPath));
  // In the order of UiPicture.
  const std::array<PictureSize, kUiPictureCount> sizes{PictureSize{glyphs.width, glyphs.height},
                                                       {title.width, title.height},
                                                       {connecting.width, connecting.height},
                                                       {background.width, background.height},
                                                       {icons.width, icons.height}};
  ui.atlas_layout = pack_interface_atlas(sizes);
  {
    // The pixel spans must stand in the same order as `sizes`, because picture i is copied into
    // rectangle i. The enclosing scope frees the composed pixels once the upload has returned.
    const std::vector<std::uint8_t> pixels = compose_interface_atlas(
        ui.atlas_layout, {glyphs.pixels, title.pixels, connecting.pixels, background.pixels, icons.pixels});
    ui.atlas = KS_TRY_CTX("upload the interface atlas",
                          upload_picture(r, pixels, ui.atlas_layout.width, ui.atlas_layout.height));
  }
  {
    // The sums are floats and cannot share the sRGB atlas, so they get a texture of their own with
    // the glyph atlas's dimensions, before packing.
    const std::vector<float> sums = text::summed_cell_coverage(glyphs);
    const auto bytes = std::as_bytes(std::span(sums));
    ui.glyph_sums = KS_TRY_CTX("upload the glyph atlas's summed coverage",
                               upload_picture(r, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                              glyphs.width, glyphs.height, VK_FORMAT_R32_SFLOAT));
  }

  // Each frame slot has its own buffer, so writing one slot's vertices does not disturb what the
  // GPU may still be reading for another.
  for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
    ui.vertex_buffers[slot] = KS_TRY(create_vertex_buffer(c, kInitialUiVertexCapacity));
    ui.vertex_capacity[slot] = kInitialUiVertexCapacity;
  }
  SamplerDesc sampler;
  sampler.mipmap = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  ui.sampler = KS_TRY(create_sampler(c, sampler, "create the menu UI texture sampler"));
  // Gathers read texels as they are; nearest keeps the sampler valid for a format that cannot be
  // filtered.
  SamplerDesc nearest;
  nearest.filter = VK_FILTER_NEAREST;
  ui.nearest_sampler = KS_TRY(create_sampler(c, nearest, "create the menu UI glyph coverage sampler"));
  const VkDescriptorSetLayoutBinding bindings[] = {fragment_sampler_binding(kAtlasBinding),
                                                    fragment_sampler_binding(kGlyphSumsBinding),
                                                    fragment_sampler_binding(kPortraitBinding)};
  ui.set_layout = KS_TRY(create_set_layout(c, bindings, "create the menu UI descriptor layout"));
  // One descriptor per binding and slot: three bindings and, say, two slots need six. A new entry
  // in `bindings` enlarges the pool by itself.
  const VkDescriptorPoolSize sizes_in_pool[] = {
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, static_cast<std::uint32_t>(std::size(bindings)) * kFrameSlots}};
  ui.pool = KS_TRY(create_descriptor_pool(c, kFrameSlots, sizes_in_pool, "create the menu UI descriptor pool"));
  ui.sets = KS_TRY(allocate_descriptor_sets(c, ui.pool, ui.set_layout, kFrameSlots, "allocate the menu UI descriptor sets"));
  const VkDescriptorImageInfo atlas = image_info(ui.sampler, ui.atlas.view);
  const VkDescriptorImageInfo sums = image_info(ui.nearest_sampler, ui.glyph_sums.view);
  // The portrait binding is not written here, since its image views belong to the swapchain's
  // resources. write_portrait_descriptors fills it and has to run before a draw that samples the
  // portrait.
  for (VkDescriptorSet set : ui.sets) {
    update_descriptor_sets(c, std::array{image_write(set, kAtlasBinding, atlas), image_write(set, kGlyphSumsBinding, sums)});
  }
  ui.pipeline_layout = KS_TRY(create_pipeline_layout(c, std::span(&ui.set_layout, 1), {}, "create the menu UI pipeline layout"));
  return ok();
}

// Points each slot's set at the portrait view of the same index. The views belong to the
// swapchain's resources, so this has to be repeated when they are made anew, at a time when no
// submitted frame uses the sets.
void write_portrait_descriptors(RendererState& r) {
  const UiResources& ui = r.interface;
  const OffscreenSceneTarget& portrait = r.swapchain.portrait;
  // Sets or views may be absent, in which case nothing is written.
  const std::size_t n = std::min(ui.sets.size(), portrait.color_views.size());
  for (std::size_t i = 0; i < n; ++i) {
    const VkDescriptorImageInfo image = image_info(ui.sampler, portrait.color_views[i]);
    update_descriptor_sets(*r.context, std::array{image_write(ui.sets[i], kPortraitBinding, image)});
  }
}

// Groups texture kinds by the pipeline that draws them. The four picture kinds share one shading
// because they lie in the same atlas, so neighbouring quads of different pictures need no pipeline
// change. A value outside the enumeration matches no case and is drawn as Plain.
UiShading ui_shading(std::uint32_t texture_kind) {
  switch (static_cast<ui::TextureKind>(texture_kind)) {
    case ui::TextureKind::GlyphAtlas:
      return UiShading::Glyph;
    case ui::TextureKind::MenuTitle:
    case ui::TextureKind::ConnectingScreen:
    case ui::TextureKind::MenuBackground:
    case ui::TextureKind::HudIcons:
      return UiShading::Picture;
    case ui::TextureKind::ProceduralBackdrop:
      return UiShading::Backdrop;
    case ui::TextureKind::PlayerPortrait:
      return UiShading::Portrait;
    case ui::TextureKind::Plain:
      break;
  }
  return UiShading::Plain;
}

// Makes one pipeline per shading from a single fragment shader, specialised by constants. It
// returns all of them or, after destroying those already made, an error. The atlas must be packed
// and the pipeline layout made beforehand, because both are built into the result.
Result<std::array<VkPipeline, kUiShadingCount>> create_menu_pipelines(
    RendererState& r, std::span<const std::uint32_t> fragment,
    const std::array<std::uint32_t, kUiShadingCount>& shading_constants) {
  const VulkanContext& c = *r.context;
  // The atlas rectangles (constants 0..19), the shading (constant 20), the glyph cell's side in
  // atlas pixels (constant 21).
  struct Constants {
    std::array<float, 4 * kUiPictureCount> atlas;
    std::uint32_t shading;
    float glyph_cell_side;
  };
  Constants constants{atlas_constants(r.interface.atlas_layout), 0, static_cast<float>(text::kAtlasCellSide)};
  constexpr std::uint32_t kShadingConstant = 4 * kUiPictureCount;
  std::array<VkSpecializationMapEntry, kShadingConstant + 2> entries{};
  for (std::uint32_t i = 0; i < kShadingConstant; ++i) {
    // Constant ids run through the atlas floats in order: constant 5 is read at byte 20 and is the
    // top edge of the second picture.
    entries[i] = {i, static_cast<std::uint32_t>(offsetof(Constants, atlas) + i * sizeof(float)), sizeof(float)};
  }
  entries[kShadingConstant] = {kShadingConstant, offsetof(Constants, shading), sizeof(std::uint32_t)};
  entries[kShadingConstant + 1] = {kShadingConstant + 1, offsetof(Constants, glyph_cell_side), sizeof(float)};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = static_cast<std::uint32_t>(entries.size());
  specialization.pMapEntries = entries.data();
  specialization.dataSize = sizeof(constants);
  specialization.pData = &constants;
  ShaderModules modules =
      KS_TRY(create_shader_modules(c, shaders::bytes(shaders::menu_vert()), shaders::bytes(fragment), "menu"));
  GraphicsPipelineDesc desc;
  desc.vertex = modules.vertex;
  desc.fragment = modules.fragment;
  desc.fragment_constants = &specialization;
  desc.input = VertexInput::Ui;
  desc.blend = Blend::Alpha;
  desc.layout = r.interface.pipeline_layout;
  desc.render_pass = r.swapchain.swapchain_render_pass;
  std::array<VkPipeline, kUiShadingCount> made{};
  Status status = ok();
  for (std::size_t shading = 0; shading < kUiShadingCount && status; ++shading) {
    // The specialization info points at `constants`, which is read while a pipeline is being
    // created. Changing this one field between calls is therefore enough, and the struct must
    // outlive the loop.
    constants.shading = shading_constants[shading];
    auto pipeline = create_graphics_pipeline(c, desc, "create the Vulkan menu UI pipeline");
    if (pipeline) {
      made[shading] = *pipeline;
    } else {
      status = fail(std::move(pipeline.error()));
    }
  }
  // Shader modules are needed only during pipeline creation. The loop records an error in `status`
  // instead of returning, so that both outcomes pass through here and the modules do not leak.
  modules.destroy(c);
  if (!status) {
    // Entries the loop did not reach are still null, so only real pipelines are destroyed.
    for (VkPipeline& p : made) release(p, [&](VkPipeline h) { c.vk.DestroyPipeline(c.device, h, nullptr); });
    return fail(std::move(status.error()));
  }
  return made;
}

Status create_menu_pipeline(RendererState& r) {
  std::array<std::uint32_t, kUiShadingCount> shadings{};
  // Each shading's constant is its own index, which is also the index draw_ui_range uses to choose
  // a pipeline.
  for (std::uint32_t i = 0; i < kUiShadingCount; ++i) shadings[i] = i;
  // The array is overwritten, so pipelines from an earlier call must have been destroyed first.
  r.interface.pipelines = KS_TRY(create_menu_pipelines(r, shaders::menu_frag(), shadings));
  return ok();
}

// Only the pipelines go, because they depend on the swapchain's render pass. The layout, sets and
// textures stay, and create_menu_pipeline can be called again without loading anything.
void destroy_menu_pipeline(RendererState& r) {
  const VulkanContext& c = *r.context;
  for (VkPipeline& p : r.interface.pipelines) release(p, [&](VkPipeline h) { c.vk.DestroyPipeline(c.device, h, nullptr); });
}

// Builds the current screen's vertices and writes them to the slot's buffer. It must run before
// record_kept_backdrop and record_interface, which read ui.vertices and ui.drawable, and after the
// slot's fence has been waited for.
Status prepare_interface(RendererState& r, std::uint32_t slot, const std::optional<math::WorldCameraFrame>& camera) {
  UiResources& ui = r.interface;
  // Reset first, so that an error below leaves nothing to draw instead of the previous frame's
  // count with this frame's vertices.
  ui.drawable = 0;
  const std::uint32_t width = r.swapchain.extent.width;
  const std::uint32_t height = r.swapchain.extent.height;
  switch (r.ui.screen) {
    case hud::UiScreen::Title:
    case hud::UiScreen::Paused:
    case hud::UiScreen::Settings:
      KS_CHECK(build_menu(r, width, height));
      break;
    case hud::UiScreen::Connecting:
      build_connecting(r, width, height);
      break;
    case hud::UiScreen::InWorld: {
      build_world_overlay(r, width, height, camera);
      // The phrase is made only on failure: a steady frame allocates nothing.
      ui.drawable = KS_TRY_CTX("record the world overlay", upload_ui_vertices(r, slot, ui.vertices));
      return ok();
    }
  }
  ui.drawable = KS_TRY(upload_ui_vertices(r, slot, ui.vertices));
  return ok();
}

// Draws the vertices from `first` up to the drawable count inside the render pass the caller has
// begun. When record_kept_backdrop returned 6 and 120 are drawable, passing 6 draws the other 114;
// passing 0 draws them all.
void record_interface(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, std::size_t first) {
  draw_ui_range(r, cmd, slot, first, r.interface.drawable);
}

// True when the first kBackdropVertices vertices lie exactly on the corners of clip space and
// touch all four. Lying on corners is not enough: vertices all at (-1, -1) would pass that test
// and cover nothing.
bool starts_with_whole_target_quad(std::span<const ui::UiVertex> vertices) {
  if (vertices.size() < kBackdropVertices) return false;
  bool corners[2][2] = {};
  for (const ui::UiVertex& v : vertices.first(kBackdropVertices)) {
    const float x = v.position[0], y = v.position[1];
    // Exact comparison is intended: a quad even slightly inside the edge would leave part of the
    // target uncovered.
    if ((x != -1.0f && x != 1.0f) || (y != -1.0f && y != 1.0f)) return false;
    corners[x > 0.0f][y > 0.0f] = true;
  }
  return corners[0][0] && corners[0][1] && corners[1][0] && corners[1][1];
}

// Makes an image of the swapchain's size and format for the backdrop, and the two render passes
// around its copy. It starts by destroying the previous one, so it can be called again for a new
// swapchain once the GPU no longer uses the old objects.
Status create_kept_backdrop(RendererState& r) {
  const VulkanContext& c = *r.context;
  const SwapchainResources& s = r.swapchain;
  KeptBackdrop& b = r.interface.backdrop;
  destroy_kept_backdrop(r);
  // Swapchain images that cannot be copied into leave the backdrop unmade, which is not an error:
  // record_kept_backdrop sees the null framebuffer and returns 0.
  if ((s.image_usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0) return ok();
  // This pass leaves the image in the layout the copy reads from, so no separate barrier is needed
  // to change it, neither after drawing nor in later frames that only copy.
  b.draw_pass = KS_TRY(create_swapchain_render_pass(c, s.swapchain_format, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                    VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                    "create the interface backdrop render pass"));
  // This pass starts from the layout the copy leaves the swapchain image in and loads its
  // contents. Clearing here would wipe the copied backdrop before the rest of the interface is
  // drawn over it.
  b.load_pass = KS_TRY(create_swapchain_render_pass(c, s.swapchain_format, VK_ATTACHMENT_LOAD_OP_LOAD,
                                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                                    "create the interface backdrop render pass"));
  const OffscreenImage made = KS_TRY_CTX(
      "create the interface backdrop image",
      create_offscreen_image_with_extent(c, s.swapchain_format,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                         s.extent.width, s.extent.height));
  // Image and memory are stored before the view is made, so that a failure below leaves them where
  // destroy_kept_backdrop finds them.
  b.image = made.image;
  b.memory = made.memory;
  b.view = KS_TRY(create_image_view(c, b.image, s.swapchain_format, VK_IMAGE_ASPECT_COLOR_BIT,
                                    "create the interface backdrop image view"));
  b.framebuffer = KS_TRY(create_framebuffer(c, b.draw_pass, std::span(&b.view, 1), s.extent,
                                            "create the interface backdrop framebuffer"));
  b.extent = s.extent;
  return ok();
}

// Releases in order of dependence: the framebuffer before its view, the view before the image, the
// image before the memory bound to it. No submitted frame may still use them.
void destroy_kept_backdrop(RendererState& r) {
  if (!r.context) return;
  const VulkanContext& c = *r.context;
  const VkDevice d = c.device;
  KeptBackdrop& b = r.interface.backdrop;
  release(b.framebuffer, [&](VkFramebuffer h) { c.vk.DestroyFramebuffer(d, h, nullptr); });
  release(b.view, [&](VkImageView h) { c.vk.DestroyImageView(d, h, nullptr); });
  release(b.image, [&](VkImage h) { c.vk.DestroyImage(d, h, nullptr); });
  release(b.memory, [&](VkDeviceMemory h) { c.vk.FreeMemory(d, h, nullptr); });
  release(b.draw_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  release(b.load_pass, [&](VkRenderPass h) { c.vk.DestroyRenderPass(d, h, nullptr); });
  // The reset also drops the record of the vertices the old image held, so that a new image is not
  // taken to show them already.
  b = KeptBackdrop{};
}

// Counts how many leading vertices can be kept as a picture: the whole-target quad and the quads
// right after it that use the same shading. Three picture quads followed by text give the length
// of three quads; a list that does not start with such a quad gives 0.
std::size_t kept_backdrop_length(std::span<const ui::UiVertex> vertices) {
  if (!starts_with_whole_target_quad(vertices)) return 0;
  const UiShading shading = ui_shading(vertices.front().texture_kind);
  // The kept vertices are copied into a store of limited size, so the length stops at its maximum.
  const std::size_t most = std::min(vertices.size(), kKeptBackdropMaxVertices);
  std::size_t n = kBackdropVertices;
  // The length grows by whole quads, and one vertex of another shading ends it, so a quad is never
  // split between the kept picture and the rest.
  while (n + kBackdropVertices <= most &&
         std::all_of(vertices.begin() + static_cast<std::ptrdiff_t>(n),
                     vertices.begin() + static_cast<std::ptrdiff_t>(n + kBackdropVertices),
                     [&](const ui::UiVertex& v) { return ui_shading(v.texture_kind) == shading; })) {
    n += kBackdropVertices;
  }
  return n;
}

// Puts the unchanging start of the interface on the target by a copy and returns how many vertices
// it covers. It must be recorded outside a render pass. After a nonzero result the target is in
// the transfer destination layout and the rest belongs in load_pass; after 0 nothing was recorded,
// and the caller draws everything in its usual pass.
std::size_t record_kept_backdrop(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, VkImage target) {
  UiResources& ui = r.interface;
  KeptBackdrop& b = ui.backdrop;
  const std::span<const ui::UiVertex> drawn(ui.vertices.data(), ui.drawable);
  const std::size_t n = kept_backdrop_length(drawn);
  if (!r.keep_interface_backdrop || b.framebuffer == VK_NULL_HANDLE || n == 0) return 0;
  const VulkanContext& c = *r.context;
  const std::span<const ui::UiVertex> kept = drawn.first(n);
  // The image is redrawn only when the kept vertices differ from those it was drawn with. A menu
  // that stands still therefore costs one copy a frame instead of shading the whole window again.
  // The lengths are compared first, so only valid stored vertices are read.
  if (b.count != n || !std::equal(kept.begin(), kept.end(), b.vertices.begin())) {
    // The clear and the kept vertices, as the swapchain pass would draw them. Frames still copying
    // the previous backdrop come first in submission order, and the pass waits for their transfers.
    VkClearValue clear{};
    clear.color = kClearColor;
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = b.draw_pass;
    rbi.framebuffer = b.framebuffer;
    rbi.renderArea = {{0, 0}, b.extent};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    set_viewport_and_scissor(c, cmd, b.extent);
    draw_ui_range(r, cmd, slot, 0, n);
    c.vk.CmdEndRenderPass(cmd);
    // The record is updated as soon as the commands are recorded, so this command buffer has to be
    // submitted; otherwise later frames would copy an image that was never drawn.
    std::copy(kept.begin(), kept.end(), b.vertices.begin());
    b.count = static_cast<std::uint32_t>(n);
  }
  // The acquired image, whatever it held, becomes the copy's destination once the frame's wait
  // for it (at the transfer stage) is over.
  VkImageMemoryBarrier to_copy{};
  to_copy.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_copy.srcAccessMask = 0;
  to_copy.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // The undefined old layout lets the driver discard the target's contents. That loses nothing,
  // because the copy below overwrites the whole image.
  to_copy.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  to_copy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_copy.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_copy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_copy.image = target;
  to_copy.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                          nullptr, 1, &to_copy);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The backdrop was made with the swapchain's extent, so this region covers the target fully; it
  // has to be made anew whenever that extent changes.
  region.extent = {b.extent.width, b.extent.height, 1};
  c.vk.CmdCopyImage(cmd, b.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    1, &region);
  return n;
}

}  // namespace kestrove::renderer
