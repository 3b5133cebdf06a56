#pragma once
// The name of the hovered world target, floating above it: plain shadowed bold text, no backdrop.
// The renderer projects the top of the target's bounds to the screen and puts these vertices
// first in the frame's interface list, so HUD windows cover the label.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"

namespace kestrove::ui {

// The label's text size: 2.6 % of the target height, from 17 to 27 pixels.
inline constexpr float kLabelSizePerHeight = 0.026f;
inline constexpr float kMinLabelSize = 17.0f;
inline constexpr float kMaxLabelSize = 27.0f;
// At most 55 % of the target width wide.
inline constexpr float kLabelWidthShare = 0.55f;
// Letters 0.25 atlas pixels further apart than plain text.
inline constexpr float kLabelLetterSpacing = 0.25f;
// The label stands 0.68 of its size above the anchor, at least 8 pixels from the left and right
// edges and 0.55 of its size from the top and bottom.
inline constexpr float kLabelLift = 0.68f;
inline constexpr float kLabelSideMargin = 8.0f;
inline constexpr float kLabelEdgeShare = 0.55f;
inline constexpr Color kLabelColor{1.0f, 0.88f, 0.16f, 1.0f};
inline constexpr Color kLabelShadow{0.01f, 0.012f, 0.0f, 0.98f};

// Where the label's text is centred and how large it is drawn; none when nothing would draw (an
// empty target, an empty name, a name without a glyph below 128).
struct LabelPlacement {
  float centre_x = 0.0f;
  float centre_y = 0.0f;
  float size = 0.0f;
  float half_width = 0.0f;  // of the drawn text
};
std::optional<LabelPlacement> world_entity_label_placement(std::uint32_t width, std::uint32_t height,
                                                           std::array<float, 2> anchor, std::string_view name,
                                                           const text::GlyphTables& glyphs);

// Appends the label's vertices (characters above 127 are left out) to `out`.
void append_world_entity_label(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                               std::array<float, 2> anchor, std::string_view name, const text::GlyphTables& glyphs);
// The same into a list of its own, with room for 12 vertices a glyph.
std::vector<UiVertex> build_world_entity_label_vertices(std::uint32_t width, std::uint32_t height,
                                                        std::array<float, 2> anchor, std::string_view name,
                                                        const text::GlyphTables& glyphs);

}  // namespace kestrove::ui
