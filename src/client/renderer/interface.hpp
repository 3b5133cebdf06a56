#pragma once
// The interface's GPU side: the five interface pictures (glyph atlas, menu title, connecting
// screen, menu background, HUD icons) packed into one texture, the glyph atlas's summed coverage
// and the frame slot's player portrait, bound to one descriptor set per frame slot; a linear
// sampler and, for the summed coverage, a nearest one; alpha-blended pipelines on the swapchain
// render pass, one per shading; one host-visible vertex buffer per frame slot. The
// interface's own state (screens, HUD state, settings) is hud::UiState; what it draws is composed
// in client/hud and only recorded here.
//
// Descriptor set 0 of the interface pipeline, one per slot, combined image samplers read by the
// fragment stage:
//
//   binding  shader name        content
//   0        interface_atlas    the five pictures, each in a rectangle of its own with a border of
//                               its edge pixels repeated (so that filtering clamps at its edges)
//   1        glyph_sums         the glyph atlas's summed coverage (text::summed_cell_coverage),
//                               R32_SFLOAT, read by gathers with the nearest sampler
//   5        player_portrait    the slot's portrait colour view (written with every swapchain)
//
// One texture rather than five: a software driver samples every texture of the fragment program
// for every pixel, whatever its texture kind, so five textures cost five samples a pixel. The
// vertices keep their pictures' own 0..1 coordinates; the fragment program maps them into the
// picture's rectangle, given to the pipeline as specialization constants:
//
//   texture kind  picture             constants (u, v, width, height in the atlas, 0..1)
//   1             glyph atlas         0..3
//   2             menu title          4..7
//   3             connecting screen   8..11
//   5             menu background     12..15
//   6             HUD icons           16..19

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "client/hud/settings_tab.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/math/orbit_camera.hpp"
#include "client/renderer/resources.hpp"
#include "client/renderer/swapchain.hpp"
#include "client/text/glyph_table.hpp"

namespace kestrove::renderer {

struct RendererState;

inline constexpr const char* kHudIconAtlasPath = "assets/ui/hud_icons.png";

// The vertices each slot's buffer holds at first: every menu and the usual HUD fit.
inline constexpr std::uint64_t kInitialUiVertexCapacity = 65536;
// The most one frame's interface may have: 36 MiB a slot. A maximised chat window full of other
// players' lines stays far below it; past it the frame draws no interface at all.
inline constexpr std::uint64_t kMaxUiVertices = std::uint64_t{1} << 20;
inline constexpr VkDeviceSize kUiVertexBytes = sizeof(ui::UiVertex);

// The interface pictures, in the order of their specialization constants.
enum class UiPicture : std::uint8_t { GlyphAtlas = 0, MenuTitle = 1, ConnectingScreen = 2, MenuBackground = 3, HudIcons = 4 };
inline constexpr std::size_t kUiPictureCount = 5;
inline constexpr std::uint32_t kAtlasBinding = 0;
inline constexpr std::uint32_t kGlyphSumsBinding = 1;
inline constexpr std::uint32_t kPortraitBinding = 5;
// Edge pixels repeated around each picture: enough for a linear filter at any scale.
inline constexpr std::uint32_t kAtlasGutter = 2;

// Where each picture sits in the interface atlas, in pixels (the gutter lies outside).
struct PictureRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
struct InterfaceAtlasLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<PictureRect, kUiPictureCount> rects{};
};
using PictureSize = std::array<std::uint32_t, 2>;

// Shelves of pictures, tallest first, each framed by its gutter; of a few row widths (the widest
// picture, the two widest side by side, the three widest) the one with the smallest area.
InterfaceAtlasLayout pack_interface_atlas(const std::array<PictureSize, kUiPictureCount>& sizes);
// The atlas pixels (RGBA8): every picture in its rectangle, its edge pixels repeated into the
// gutter, transparent elsewhere.
std::vector<std::uint8_t> compose_interface_atlas(const InterfaceAtlasLayout& layout,
                                                  const std::array<std::span<const std::uint8_t>, kUiPictureCount>& pictures);
// The specialization constants of the fragment program: per picture u, v, width, height in 0..1.
std::array<float, 4 * kUiPictureCount> atlas_constants(const InterfaceAtlasLayout& layout);

// What the fragment program does for a texture kind; each has its own pipeline (specialization
// constant 20), so a pixel pays only for its own shading:
//
//   shading   texture kinds        per pixel
//   Plain     0 and unknown kinds  vertex colour
//   Picture   2, 3, 5, 6           one atlas sample
//   Backdrop  4                    the procedural menu backdrop
//   Portrait  7                    one portrait sample, tonemapped, round mask
//   Glyph     1                    the glyph's mean coverage over the pixel's footprint on the
//                                  atlas: four gathers of the summed coverage
enum class UiShading : std::uint32_t { Plain = 0, Picture = 1, Backdrop = 2, Portrait = 3, Glyph = 4 };
inline constexpr std::size_t kUiShadingCount = 5;
UiShading ui_shading(std::uint32_t texture_kind);

// A run of consecutive vertices drawn with one shading's pipeline.
struct UiShadingRun {
  UiShading shading = UiShading::Plain;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const UiShadingRun&, const UiShadingRun&) = default;
};

// Calls `draw` with each run of whole triangles of one shading, in order, so blending sees the
// triangles as one list would draw them. A triangle's shading is its first vertex's (the
// provoking vertex gives the flat texture kind); vertices after the last whole triangle go with
// the last run.
template <class Draw>
void for_each_shading_run(std::span<const ui::UiVertex> vertices, Draw&& draw) {
  const std::size_t n = vertices.size();
  std::size_t first = 0;
  while (first < n) {
    const UiShading shading = ui_shading(vertices[first].texture_kind);
    std::size_t end = first + 3;
    while (end < n && ui_shading(vertices[end].texture_kind) == shading) end += 3;
    if (end + 3 > n) end = n;  // a partial last triangle belongs to this run
    draw(UiShadingRun{shading, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)});
    first = end;
  }
}

// What a frame does with `count` interface vertices for a buffer of `capacity`.
struct UiVertexPlan {
  enum class Action : std::uint8_t {
    None,  // nothing to draw
    Draw,  // they fit
    Grow,  // the buffer is replaced by one of `capacity` first
    Skip,  // past the most one frame may have: no interface this frame
  };
  Action action = Action::None;
  std::uint64_t capacity = 0;
  bool warn = false;  // the first Skip only
  friend bool operator==(const UiVertexPlan&, const UiVertexPlan&) = default;
};

// Growing doubles the capacity until the vertices fit, never past kMaxUiVertices. The one warning
// is given by the first frame that has to skip.
class UiVertexBudget {
 public:
  UiVertexPlan plan(std::uint64_t count, std::uint64_t capacity);

 private:
  bool warned_ = false;
};

// The FPS counter's text size and its inset from the top-right corner, in pixels:
// clamp(0.016 x height, 12, 16) and clamp(0.016 x height, 12, 20).
struct FpsPlacement {
  float size = 0.0f;
  float inset = 0.0f;
  friend bool operator==(const FpsPlacement&, const FpsPlacement&) = default;
};
FpsPlacement fps_placement(std::uint32_t height);

// Appends "FPS: {rate}" right-aligned in the top-right corner; nothing without a rate.
void append_fps_text(std::vector<ui::UiVertex>& out, std::uint32_t width, std::uint32_t height, std::uint32_t rate,
                     const text::GlyphTables& glyphs);

// The kept backdrop. A menu screen without the world starts with one quad over the whole window
// (the menu background, the connecting picture or the procedural backdrop), often followed by
// more of the same shading (the title picture): the costliest draws of its frame, every pixel
// sampled, shaded and blended, and the same every frame. Those leading quads (the whole-target
// quad and the quads after it of its shading, at most kKeptBackdropMaxVertices) are drawn once
// over the clear colour into an image of the swapchain's format and size, which is copied into
// each frame's swapchain image instead: the frame skips the clear and those quads and draws the
// rest over the copy. The pixels are the same, since the kept image is what the clear and those
// quads made. It is drawn again whenever a frame's leading quads differ from the ones it holds,
// and made again with every swapchain. Surfaces whose images take no copies keep clearing and
// drawing.
inline constexpr std::size_t kBackdropVertices = 6;  // one quad
// Ten quads: the backdrop and the pictures laid over it, with room to spare.
inline constexpr std::size_t kKeptBackdropMaxVertices = 10 * kBackdropVertices;
struct KeptBackdrop {
  VkImage image = VK_NULL_HANDLE;  // swapchain format and size; transfer source between frames
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkRenderPass draw_pass = VK_NULL_HANDLE;  // clears, draws the quads, leaves TRANSFER_SRC_OPTIMAL
  VkRenderPass load_pass = VK_NULL_HANDLE;  // the swapchain pass over the copied backdrop
  VkExtent2D extent{0, 0};
  std::array<ui::UiVertex, kKeptBackdropMaxVertices> vertices{};  // the first `count` are held
  std::uint32_t count = 0;                                        // 0: the image holds nothing
};

struct UiResources {
  GpuTexture atlas;
  InterfaceAtlasLayout atlas_layout;
  GpuTexture glyph_sums;
  VkSampler sampler = VK_NULL_HANDLE;
  VkSampler nearest_sampler = VK_NULL_HANDLE;  // the summed coverage's, which no filter may blend
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets;  // index = frame slot
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  std::array<VkPipeline, kUiShadingCount> pipelines{};  // index = UiShading; made with every swapchain
  std::array<HostVisibleBuffer, kFrameSlots> vertex_buffers;
  std::array<std::uint64_t, kFrameSlots> vertex_capacity{};
  text::GlyphTables glyphs;
  UiVertexBudget budget;
  // Reused by every frame, so a steady frame allocates nothing.
  std::vector<ui::UiVertex> vertices;
  std::vector<ui::UiVertex> label_vertices;  // the hovered target's name, first in the world overlay
  hud::HudLayout menu_layout;
  hud::SettingsView settings_view;
  std::uint32_t drawable = 0;  // of `vertices`, in the slot's buffer for this frame
  KeptBackdrop backdrop;       // made with every swapchain

  // The pipelines, their layout, the pool (sets emptied), the set layout, the samplers, the atlas,
  // the summed coverage and the vertex buffers; every handle nulled, the glyph tables emptied.
  void destroy(const VulkanContext& c);
};

// At renderer start ("load the menu screen assets" is the caller's): the glyph atlas, the menu
// background, title and connecting pictures and the HUD icon atlas packed into the interface
// atlas, the glyph atlas's summed coverage, two vertex buffers, the samplers, the set layout, the
// pool, the two sets with bindings 0 and 1 written, the pipeline layout.
Status create_menu_resources(RendererState& r);
// With every swapchain: binding 5 of slot i's set = portrait colour view i.
void write_portrait_descriptors(RendererState& r);
// With every swapchain: the pipelines on the swapchain render pass.
Status create_menu_pipeline(RendererState& r);
// The pipeline of each shading on the swapchain render pass from the menu vertex program and
// `fragment` (a program of menu.frag's inputs, bindings and constants), pipeline i specialised
// with shading constant shading_constants[i]; the caller owns them. Nothing is left behind on
// failure.
Result<std::array<VkPipeline, kUiShadingCount>> create_menu_pipelines(
    RendererState& r, std::span<const std::uint32_t> fragment,
    const std::array<std::uint32_t, kUiShadingCount>& shading_constants);
void destroy_menu_pipeline(RendererState& r);

// The current screen's interface into `vertices`, written into the slot's buffer (grown first
// when needed; nothing past kMaxUiVertices): `drawable` of them are then drawn. Errors: "create
// the dynamic menu UI vertex buffer", "map the menu UI vertex buffer" (in the world under "record
// the world overlay"), "the current screen has no menu layout".
Status prepare_interface(RendererState& r, std::uint32_t slot, const std::optional<math::WorldCameraFrame>& camera);
// Inside the swapchain pass: the prepared vertices from `first` on, in shading runs.
void record_interface(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, std::size_t first);

// Whether the vertices start with a quad whose every corner is a corner of the target: a backdrop
// under the whole interface.
bool starts_with_whole_target_quad(std::span<const ui::UiVertex> vertices);
// How many leading vertices a kept backdrop holds for these: 0 without a whole-target quad first,
// else that quad and the whole quads after it of its shading, at most kKeptBackdropMaxVertices.
std::size_t kept_backdrop_length(std::span<const ui::UiVertex> vertices);
// With every swapchain, after the interface pipelines; nothing when the swapchain images take no
// copies. Errors: "create the interface backdrop render pass", "create the interface backdrop
// image" (with the image's own), "create the interface backdrop image view", "create the interface
// backdrop framebuffer".
Status create_kept_backdrop(RendererState& r);
void destroy_kept_backdrop(RendererState& r);
// Before the swapchain pass of a frame with nothing under the interface: when the prepared
// vertices start with a whole-target quad and a backdrop can be kept, records the copy of the kept
// backdrop (drawn first when it holds other vertices) into `target` and returns how many leading
// vertices it stands for (0: nothing recorded). The frame then waits for its image before
// transfers, begins KeptBackdrop::load_pass and draws the interface from that vertex on.
std::size_t record_kept_backdrop(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot, VkImage target);

}  // namespace kestrove::renderer
