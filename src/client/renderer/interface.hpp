#pragma once
// The interface's GPU side: the five interface textures (glyph atlas, menu title, connecting
// screen, menu background, HUD icons) and the player portrait, bound to one descriptor set per
// frame slot; one linear sampler; one alpha-blended pipeline on the swapchain render pass; one
// host-visible vertex buffer per frame slot. The interface's own state (screens, HUD state,
// settings) is hud::UiState; what it draws is composed in client/hud and only recorded here.
//
// Descriptor set 0 of the interface pipeline, one per slot, all combined image samplers read by
// the fragment stage with the one sampler:
//
//   binding  shader name         content                          texture kind
//   0        glyph_atlas         the glyph atlas                  1
//   1        menu_title          "assets/menu-title.png"          2
//   2        connecting_screen   composed at start                3
//   3        menu_background     "assets/menu-background.jpg"     5
//   4        hud_icons           "assets/ui/hud_icons.png"        6
//   5        player_portrait     the slot's portrait colour view  7 (written with every swapchain)

#include <array>
#include <cstdint>
#include <optional>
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

// The owned interface textures, by binding.
enum class UiTexture : std::uint8_t { GlyphAtlas = 0, MenuTitle = 1, ConnectingScreen = 2, MenuBackground = 3, HudIcons = 4 };
inline constexpr std::size_t kUiTextureCount = 5;
inline constexpr std::uint32_t kPortraitBinding = 5;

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

struct UiResources {
  std::array<GpuTexture, kUiTextureCount> textures;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets;  // index = frame slot
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;  // made with every swapchain
  std::array<HostVisibleBuffer, kFrameSlots> vertex_buffers;
  std::array<std::uint64_t, kFrameSlots> vertex_capacity{};
  text::GlyphTables glyphs;
  UiVertexBudget budget;
  // Reused by every frame, so a steady frame allocates nothing.
  std::vector<ui::UiVertex> vertices;
  hud::HudLayout menu_layout;
  hud::SettingsView settings_view;

  // The pipeline, its layout, the pool (sets emptied), the set layout, the sampler, the textures
  // and the vertex buffers; every handle nulled, the glyph tables emptied.
  void destroy(const VulkanContext& c);
};

// At renderer start ("load the menu screen assets" is the caller's): the glyph atlas, the menu
// background, title and connecting pictures, the HUD icon atlas, two vertex buffers, the sampler,
// the set layout, the pool, the two sets with bindings 0 to 4, the pipeline layout.
Status create_menu_resources(RendererState& r);
// With every swapchain: binding 5 of slot i's set = portrait colour view i.
void write_portrait_descriptors(RendererState& r);
// With every swapchain: the pipeline on the swapchain render pass.
Status create_menu_pipeline(RendererState& r);
void destroy_menu_pipeline(RendererState& r);

// The interface of the current screen, inside the swapchain pass.
Status record_interface(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot,
                        const std::optional<math::WorldCameraFrame>& camera);
// Draws the vertices as one list from the slot's buffer (grown first when needed; nothing past
// kMaxUiVertices). Errors: "create the dynamic menu UI vertex buffer", "map the menu UI vertex buffer".
Status record_ui_vertices(RendererState& r, VkCommandBuffer cmd, std::uint32_t slot,
                          std::span<const ui::UiVertex> vertices);

}  // namespace kestrove::renderer
