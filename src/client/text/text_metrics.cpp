#include "client/text/text_metrics.hpp"

#include <algorithm>
#include <limits>

namespace kestrove::text {

AdvanceSum advance_sum(std::string_view text, const GlyphTable& table) {
  AdvanceSum out;
  for (std::size_t pos = 0; pos < text.size();) {
    if (const GlyphMetrics* g = table.find(next_char(text, pos))) {
      out.sum += g->advance;
      ++out.glyphs;
    }
  }
  return out;
}

}  // namespace kestrove::text

namespace kestrove::ui {

float text_width(std::string_view text, float size, float max_width, float spacing, const text::GlyphTable& table) {
  const text::AdvanceSum a = text::advance_sum(text, table);
  const float gaps = a.glyphs > 1 ? static_cast<float>(a.glyphs - 1) : 0.0f;
  const float raw = a.sum + spacing * gaps;
  if (raw <= 0.0f) return 0.0f;
  return raw * std::min(std::max(size, 1.0f) / std::max(table.size, 1.0f), std::max(max_width, 1.0f) / raw);
}

}  // namespace kestrove::ui

namespace kestrove::hud_render {

float scaled_sum(float sum, float size, const text::GlyphTable& table) {
  if (!(sum > 0.0f)) return 0.0f;
  return sum * std::min(std::max(size, 1.0f) / std::max(table.size, 1.0f), std::numeric_limits<float>::max() / sum);
}

float scaled_width(std::string_view text, float size, const text::GlyphTable& table) {
  return scaled_sum(text::advance_sum(text, table).sum, size, table);
}

float TextMeasure::operator()(std::string_view text, float size, text::FontWeight weight) const {
  return scaled_width(text, size, text::table_for(*glyphs_, weight));
}

}  // namespace kestrove::hud_render
