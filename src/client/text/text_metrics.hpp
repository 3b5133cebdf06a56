#pragma once
// The two text-width rules: the one the drawing uses (ui::text_width, with letter spacing and a
// maximum width the text shrinks to) and the one handed to the compose functions for layout
// (hud_render::text_measure). Both are a table lookup per character without allocation.

#include <cstddef>
#include <string_view>

#include "client/text/glyph_table.hpp"

namespace kestrove::text {

struct AdvanceSum {
  float sum = 0.0f;  // atlas pixels
  std::size_t glyphs = 0;  // characters that draw
};

// The advances of the characters of `text` that draw, summed in text order.
AdvanceSum advance_sum(std::string_view text, const GlyphTable& table);

}  // namespace kestrove::text

namespace kestrove::ui {

// Width in pixels of `text` drawn at `size` with `spacing` atlas pixels between glyphs, shrunk so
// that it is never wider than `max_width`.
float text_width(std::string_view text, float size, float max_width, float spacing, const text::GlyphTable& table);

}  // namespace kestrove::ui

namespace kestrove::hud_render {

// Width of a text at a size and weight, without spacing and without a maximum: what the compose
// functions lay words out with. A plain value; the tables must outlive it.
class TextMeasure {
 public:
  explicit TextMeasure(const text::GlyphTables& glyphs) : glyphs_(&glyphs) {}
  float operator()(std::string_view text, float size, text::FontWeight weight) const;

 private:
  const text::GlyphTables* glyphs_;
};

inline TextMeasure text_measure(const text::GlyphTables& glyphs) { return TextMeasure(glyphs); }

// A sum of advances scaled to `size`: sum * min(max(size, 1) / max(table size, 1), FLT_MAX / sum),
// 0 when the sum is not above 0.
float scaled_sum(float sum, float size, const text::GlyphTable& table);
// The advances of `text` scaled so: shared by TextMeasure and the drawing canvas.
float scaled_width(std::string_view text, float size, const text::GlyphTable& table);

}  // namespace kestrove::hud_render
