#pragma once
// Fixtures shared by the interface tests: glyph tables built from a formula (so that layout and
// vertex checks depend on neither a font file nor a rasteriser), a recorder of what screen
// changes ask of the renderer, and cursor helpers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/hud/layout_dump.hpp"
#include "client/hud/screens.hpp"
#include "client/text/glyph_atlas.hpp"

namespace kestrove::testing {

// Every printable character draws: advance 24 + 4 * (c % 5) (bold 2 wider), a box of
// (advance - 6) x (30 + c % 7) whose bottom sits 8 pixels below the baseline; the space has no
// box. The line runs from ascent 50 to descent -14. The ellipsis and the missing-glyph box draw
// too. Texture rectangles follow the atlas's cell layout.
inline text::GlyphMetrics fixture_glyph(float advance, float w, float h, std::uint32_t cell, text::FontWeight weight) {
  text::GlyphMetrics g;
  g.present = 1;
  g.advance = advance;
  if (w <= 0.0f) return g;
  const auto origin = text::atlas_cell_origin(cell, weight);
  const float x0 = static_cast<float>(origin[0] + text::kAtlasCellInset);
  const float y0 = static_cast<float>(origin[1] + text::kAtlasCellInset);
  const float side = static_cast<float>(text::kAtlasSide);
  g.uv = {(x0 + 0.5f) / side, (y0 + 0.5f) / side, (x0 + w - 0.5f) / side, (y0 + h - 0.5f) / side};
  g.offset = {3.0f, 8.0f - h};
  g.size = {w, h};
  return g;
}

inline text::GlyphTables fixture_glyphs() {
  text::GlyphTables tables;
  for (int weight = 0; weight < 2; ++weight) {
    const auto fw = static_cast<text::FontWeight>(weight);
    text::GlyphTable& t = tables[weight];
    t.size = 64.0f;
    t.ascent = 50.0f;
    t.descent = -14.0f;
    for (std::uint32_t c = 32; c <= 127; ++c) {
      const float advance = 24.0f + 4.0f * static_cast<float>(c % 5) + 2.0f * static_cast<float>(weight);
      const float w = c == 32 ? 0.0f : advance - 6.0f;
      t.glyphs[c] = fixture_glyph(advance, w, 30.0f + static_cast<float>(c % 7), c, fw);
    }
    t.ellipsis = fixture_glyph(40.0f, 34.0f, 8.0f, text::kEllipsisCell, fw);
    t.missing = fixture_glyph(30.0f, 22.0f, 34.0f, text::kMissingGlyphCell, fw);
  }
  return tables;
}

// Records what the screen changes ask of the renderer.
class RecordingHooks : public hud::RendererHooks {
 public:
  bool context_menu = false;
  int world_hover_cleared = 0;
  int movement_cleared = 0;
  int animation_cleared = 0;
  std::vector<std::string> animations;
  std::shared_ptr<const hud::HudLayout> in_world_layout;

  bool context_menu_open() const override { return context_menu; }
  void close_context_menu() override { context_menu = false; }
  void clear_world_hover() override { ++world_hover_cleared; }
  void clear_player_movement() override { ++movement_cleared; }
  void clear_player_animation() override { ++animation_cleared; }
  void select_player_animation(std::string_view name) override { animations.emplace_back(name); }
  std::shared_ptr<const hud::HudLayout> cached_hud_layout(std::uint32_t, std::uint32_t) override {
    return in_world_layout;
  }
};

// The click and the hover answer at a layout pixel, queried at the layout's own window size.
inline hud::OptionalAction click(const hud::HudLayout& layout, double x, double y) {
  return layout.action_at(x, y, layout.width(), layout.height());
}
inline hud::OptionalAction hover(const hud::HudLayout& layout, double x, double y) {
  return layout.control_at(x, y, layout.width(), layout.height());
}

// The centre of an element's hit area.
inline std::array<double, 2> centre_of(const hud::HudRect& r) {
  return {static_cast<double>(r.x + r.width / 2.0f), static_cast<double>(r.y + r.height / 2.0f)};
}

inline std::string describe(const hud::OptionalAction& a) { return a ? a->describe() : std::string("none"); }

}  // namespace kestrove::testing
