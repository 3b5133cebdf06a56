#pragma once
// The in-world HUD: minimap, player frame, chat window, dock window, an open context menu and the
// display confirmation, composed into one HudLayout from a value snapshot of everything they
// show (HudInputs). The cache recomposes only when that snapshot changes, so every query on an
// unchanged HUD shares one layout and cursor movement alone never recomposes; the frame's
// vertices are kept per widget, so a hover change rebuilds only the widgets that hold the old or
// the new hovered control.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/hud/connection_notice.hpp"
#include "client/hud/context_menu.hpp"
#include "client/hud/hud_layout.hpp"
#include "client/hud/hud_state.hpp"
#include "client/hud/hud_windows.hpp"
#include "client/hud/minimap.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"
#include "client/text/text_metrics.hpp"

namespace kestrove::hud {

// Everything the in-world HUD shows, compared field by field.
struct HudInputs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  WindowLayouts windows;
  DockTab dock_tab = DockTab::Jukebox;
  bool rotate_minimap = true;
  std::uint8_t chat_transparency = 20;  // percent
  HudState hud;
  std::string player_name;
  std::optional<PlayerVitals> vitals;
  JukeboxView jukebox_view;
  InventoryView inventory_view;
  SettingsView settings;
  std::optional<ContextMenuState> context_menu;
  std::optional<MinimapInputs> minimap;  // none without a zone or a player position
  std::optional<ConnectionNotice> connection_notice;
  friend bool operator==(const HudInputs&, const HudInputs&) = default;
};

// The live values a query compares with the stored snapshot, without copying them.
struct HudInputsRef {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const WindowLayouts* windows = nullptr;
  DockTab dock_tab = DockTab::Jukebox;
  bool rotate_minimap = true;
  std::uint8_t chat_transparency = 20;
  const HudState* hud = nullptr;
  const std::string* player_name = nullptr;
  const std::optional<PlayerVitals>* vitals = nullptr;
  const JukeboxView* jukebox_view = nullptr;
  const InventoryView* inventory_view = nullptr;
  const SettingsView* settings = nullptr;
  const std::optional<ContextMenuState>* context_menu = nullptr;
  const std::optional<MinimapInputs>* minimap = nullptr;
  std::optional<ConnectionNotice> connection_notice;

  bool matches(const HudInputs& stored) const;
  // Copies the values into `stored`, reusing its storage.
  void copy_into(HudInputs& stored) const;
};

// Window sizes and placement rules of the assembly, in interface units.
namespace in_world {
inline constexpr float kMargin = 14.0f;  // from the window's edges
inline constexpr float kGap = 12.0f;  // between the HUD's parts
inline constexpr float kPortraitDiameter = 112.0f;
}  // namespace in_world

// Composes the whole HUD for the inputs into `layout` (reset first, its storage reused): the
// minimap, the player frame, the chat window (unless the dock is maximised), the dock window
// (unless the chat is), the connection notice, the context menu and the display confirmation,
// each closed as a widget.
// A display confirmation leaves no room for a context menu: only one modal is composed.
void compose_in_world_hud(HudLayout& layout, const HudInputs& inputs, const MinimapView* minimap,
                          const hud_render::TextMeasure& measure);

// The vertices of one drawn widget and what they were drawn for.
struct WidgetVertices {
  std::vector<HudElement> elements;
  std::vector<ui::UiVertex> vertices;
  OptionalAction hovered;  // only as far as it belongs to this widget
  OptionalAction pressed;
  std::array<std::uint32_t, 2> layout_size{};
  std::array<std::uint32_t, 2> target_size{};
};

// The layout and vertex cache of one renderer. A composition never calls back into the
// renderer, so it is never entered twice at once.
class HudCache {
 public:
  // The layout for `current`: the last one when the inputs equal the last query's; else a new
  // composition. `minimap_zone` supplies the zone and blocked tiles the map reads.
  std::shared_ptr<const HudLayout> layout(const HudInputsRef& current, const MinimapView& minimap_zone,
                                          const hud_render::TextMeasure& measure);

  // Appends the HUD's vertices for a target to `out`: each widget's cached vertices when its
  // elements, its part of the hover and press state and both sizes are as they were drawn,
  // else freshly built ones that replace the cached entry.
  void append_overlay_vertices(std::vector<ui::UiVertex>& out, const HudLayout& layout, std::uint32_t target_width,
                               std::uint32_t target_height, const OptionalAction& hovered,
                               const OptionalAction& pressed, const text::GlyphTables& glyphs);

  // Forgets the layout, so that the next query composes afresh (a new world session).
  void clear();

  // Seams for tests and benchmarks: how many compositions ran, and which widgets the last
  // append_overlay_vertices rebuilt.
  std::uint64_t compositions() const { return compositions_; }
  std::span<const std::size_t> rebuilt_widgets() const { return rebuilt_; }

 private:
  std::optional<HudInputs> last_inputs_;
  std::shared_ptr<HudLayout> last_layout_;
  // A layout no caller holds any more, composed into next instead of a new one.
  std::shared_ptr<HudLayout> spare_;
  std::vector<WidgetVertices> widgets_;
  std::vector<std::size_t> rebuilt_;
  std::uint64_t compositions_ = 0;
};

}  // namespace kestrove::hud
