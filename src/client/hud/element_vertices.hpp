#pragma once
// Turns composed elements into the interface vertices the pipeline draws. The look is a pure
// function of the elements, the hover and press state, the target size and the glyph tables.
//
// Layout pixels become target pixels by sx = target width / max(layout width, 1) and
// sy = target height / max(layout height, 1): rectangles and positions scale per axis, every
// other length (text sizes, frame widths, radii) by sy.
//
// Every kind has its look here: panels as wooden frames with brass studs, the round frame of the
// portrait and the minimap, the minimap's disc (its cells clipped to the disc's polygon), markers
// and view cone, text and rich text, backdrops and the title picture; the interactive controls
// are painted by hud_render::controls with the element's state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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
void icon_button(ui::Canvas& canvas, const hud::HudRect& r, bool round, bool vector, std::uint8_t icon,
                 ElementState state);
void tab(ui::Canvas& canvas, const hud::HudRect& r, bool selected, bool vector, std::uint8_t icon, ElementState state);
void text_input(ui::Canvas& canvas, const hud::HudRect& r, std::string_view text, std::string_view placeholder,
                bool focused);
void dropdown(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, bool open, ElementState state);
void dropdown_option(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, bool selected,
                     ElementState state);
void context_option(ui::Canvas& canvas, const hud::HudRect& r, std::uint8_t index, std::string_view label,
                    ElementState state);
void list_row(ui::Canvas& canvas, const hud::HudRect& r, std::string_view label, std::optional<std::string_view> detail,
              bool highlighted, ElementState state);
void inventory_slot(ui::Canvas& canvas, const hud::HudRect& r, bool occupied, bool unlocked);
void slider(ui::Canvas& canvas, const hud::HudRect& track, float value, ElementState state);
void stat_bar(ui::Canvas& canvas, const hud::HudRect& r, std::uint8_t stat,
              const std::optional<std::array<std::int64_t, 2>>& value);
void resize_grip(ui::Canvas& canvas, const hud::HudRect& r, bool right, ElementState state);
void scrollbar(ui::Canvas& canvas, const hud::HudRect& track, const hud::HudRect& thumb);
// An icon in its rectangle: from the atlas (tinted for icons 8..15) or, with `vector`, drawn from
// shapes; an inactive icon is grey at 0.4 alpha.
void image_in(ui::Canvas& canvas, const hud::HudRect& r, bool vector, std::uint8_t icon, bool inactive);

}  // namespace kestrove::hud_render::controls

namespace kestrove::hud_render::chrome {

// The wooden frame of a panel, with drop shadow, fill, four frame lines, wood grain and studs.
void panel_frame(ui::Canvas& canvas, const hud::HudRect& r, float frame_width, float opacity);
// Its round counterpart around the portrait and the minimap.
void round_frame(ui::Canvas& canvas, ui::Point centre, float radius, float width);
// The 17 arc points of a view cone: angles from direction - half_angle to direction +
// half_angle, clockwise from screen up.
std::array<ui::Point, 17> map_cone(float direction, float half_angle, ui::Point centre, float radius);
// A straight line of a width as two triangles.
void line(ui::Canvas& canvas, ui::Point from, ui::Point to, float width, ui::Color color);

}  // namespace kestrove::hud_render::chrome

namespace kestrove::hud_render::minimap_drawing {

// The disc and its cells, each cell clipped to the disc's polygon where it crosses the edge.
void cells(ui::Canvas& canvas, const hud::HudRect& square, std::span<const hud::MapCell> cells, float sx, float sy);
// Sutherland-Hodgman: the convex polygon `points` clipped to the rectangle, into `out` (which must
// hold points.size() + 4 points); returns the number of points kept.
std::size_t clip_to_rect(std::span<const ui::Point> points, const hud::HudRect& rect, ui::Point* out);
void marker(ui::Canvas& canvas, ui::Point position, float size, float rotation, std::uint8_t kind);
void view_cone(ui::Canvas& canvas, ui::Point centre, float radius, float direction, float half_angle);
void ring(ui::Canvas& canvas, const hud::HudRect& square, float width);

}  // namespace kestrove::hud_render::minimap_drawing
