#pragma once
// Turns composed elements into the interface vertices the pipeline draws. The look is a pure
// function of the elements, the hover and press state, the target size and the glyph tables.
//
// Layout pixels become target pixels by sx = target width / max(layout width, 1) and
// sy = target height / max(layout height, 1): rectangles and positions scale per axis, every
// other length (text sizes, frame widths, radii) by sy.
//
// The kinds of the menus and their settings rows are drawn here: Panel, Box, Text, TextButton,
// Backdrop, TitleImage, Dropdown, DropdownOption, Slider and Scrollbar. The in-world kinds
// (minimap, portrait, stat bars, chat and dock controls) draw nothing until their painters join.

#include <cstdint>
#include <span>
#include <vector>

#include "client/hud/canvas.hpp"
#include "client/hud/hud_layout.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"

namespace kestrove::hud_render {

// The drawing state of one element: normal, hovered, pressed (tested first), or inactive (a
// button, tab or slider that carries no action, and every kind without an action slot).
enum class ElementState : std::uint8_t { Normal = 0, Hovered = 1, Pressed = 2, Inactive = 3 };

ElementState element_state(const hud::HudElement& element, const hud::OptionalAction& hovered,
                           const hud::OptionalAction& pressed);

// Room reserved per element up front.
inline constexpr std::size_t kVerticesPerElement = 64;

struct DrawTarget {
  std::array<std::uint32_t, 2> layout_size;
  std::uint32_t width;
  std::uint32_t height;
  std::array<std::uint32_t, 2> background_size;  // menu background picture as loaded, for its crop
};

std::vector<ui::UiVertex> build_element_vertices(std::span<const hud::HudElement> elements,
                                                 std::array<std::uint32_t, 2> layout_size, std::uint32_t target_width,
                                                 std::uint32_t target_height, const hud::OptionalAction& hovered,
                                                 const hud::OptionalAction& pressed, const text::GlyphTables& glyphs,
                                                 std::array<std::uint32_t, 2> background_size);

// The same into `out` (cleared first, its storage kept), as a frame does.
void build_element_vertices_into(std::vector<ui::UiVertex>& out, std::span<const hud::HudElement> elements,
                                 const DrawTarget& target, const hud::OptionalAction& hovered,
                                 const hud::OptionalAction& pressed, const text::GlyphTables& glyphs);

// Hovered: each of R, G, B moved 12 % towards white; pressed: times 0.78; alpha unchanged.
ui::Color state_colored(ui::Color c, ElementState state);

}  // namespace kestrove::hud_render

namespace kestrove::hud_render::controls {

// The painters of the interactive kinds, each given its element's rectangle in target pixels.
void text_button(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, hud::ButtonTone tone,
                 ElementState state);
void dropdown(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, bool open, ElementState state);
void dropdown_option(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, bool selected,
                     ElementState state);
void slider(ui::Canvas& canvas, const hud::HudRect& track, float value, ElementState state);
void scrollbar(ui::Canvas& canvas, const hud::HudRect& track, const hud::HudRect& thumb);

}  // namespace kestrove::hud_render::controls

namespace kestrove::hud_render::chrome {

// The wooden frame of a panel, with drop shadow, fill, four frame lines, wood grain and studs.
void panel_frame(ui::Canvas& canvas, const hud::HudRect& r, float frame_width, float opacity);

}  // namespace kestrove::hud_render::chrome
