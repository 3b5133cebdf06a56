/*
 * Places and draws the name label of something in the world, using only the name's ASCII
 * characters. The placement measures the name in the bold glyph table, limits its width to a share
 * of the screen and keeps the label inside the edges. The drawing function filters the name, asks
 * for the placement and appends the text with its shadow, or appends nothing when there is no
 * placement.
 */
#include "client/hud/entity_label.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace kestrove::ui {

namespace {

// The name without its characters above 127; the name itself when it has none (no copy). The
// view is made on each call: a view kept beside its own string would still point into the moved-from
// string's small buffer whenever the record is moved rather than built in place.
struct AsciiName {
  // Borrowed from the caller, so the name passed to ascii_only must outlive this record unless it
  // was filtered.
  std::string_view original;
  std::string owned;
  bool filtered = false;
  std::string_view view() const { return filtered ? std::string_view(owned) : original; }
};
AsciiName ascii_only(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 128; })) {
    return {name, {}, false};
  }
  AsciiName out;
  out.filtered = true;
  // next_char moves pos past the character it reads, which is why the loop has no step of its own.
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = text::next_char(name, pos);
    if (c < 128) out.owned.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

// Gives no placement for an empty screen or name, or when no character has a glyph.
std::optional<LabelPlacement> world_entity_label_placement(std::uint32_t width, std::uint32_t height,
                                                           std::array<float, 2> anchor, std::string_view name,
                                                           const text::GlyphTables& glyphs) {
  if (width == 0 || height == 0 || name.empty()) return std::nullopt;
  const text::GlyphTable& bold = text::table_for(glyphs, text::FontWeight::Bold);
  std::size_t n = 0;
  float advances = 0.0f;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = text::next_char(name, pos);
    // Skipped characters, and those without a glyph, add neither width nor letter spacing.
    if (c >= 128) continue;
    if (const text::GlyphMetrics* g = bold.find(c)) {
      ++n;
      advances += g->advance;
    }
  }
  if (n == 0) return std::nullopt;
  // Spacing lies between glyphs only: 5 glyphs have 4 gaps.
  const float natural = advances + static_cast<float>(n - 1) * kLabelLetterSpacing;
  if (natural <= 0.0f) return std::nullopt;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float size = std::clamp(kLabelSizePerHeight * h, kMinLabelSize, kMaxLabelSize);
  const float max_width = kLabelWidthShare * w;
  // The smaller of the wanted scale and the one that fits. With a table size of 32, a label size
  // of 16 and a natural width of 300, the scale is 0.5 and the label 150 wide; a limit of 120
  // lowers it to 0.4.
  const float k = std::min(size / std::max(bold.size, 1.0f), std::max(max_width, 1.0f) / natural);
  LabelPlacement p;
  p.size = size;
  p.half_width = k * natural / 2.0f;
  // std::clamp needs a lower bound no greater than the upper one. The inner max ensures this on a
  // screen too narrow for label and margins, where the label then keeps its left margin.
  p.centre_x = std::clamp(anchor[0], kLabelSideMargin + p.half_width,
                          std::max(w - p.half_width - kLabelSideMargin, kLabelSideMargin + p.half_width));
  p.centre_y = std::clamp(anchor[1] - kLabelLift * size, kLabelEdgeShare * size,
                          std::max(h - kLabelEdgeShare * size, kLabelEdgeShare * size));
  return p;
}

void append_world_entity_label(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                               std::array<float, 2> anchor, std::string_view name, const text::GlyphTables& glyphs) {
  // Placement and drawing both use this filtered name, so they work on the same characters. It has
  // to stay alive until the text is appended, as view() may point into it.
  const AsciiName ascii = ascii_only(name);
  const std::optional<LabelPlacement> p = world_entity_label_placement(width, height, anchor, ascii.view(), glyphs);
  if (!p) return;
  append_text_with_shadow(out, width, height, ascii.view(), p->centre_x, p->centre_y, p->size,
                          kLabelWidthShare * static_cast<float>(width), kLabelColor, kLabelShadow, 1.0f,
                          kLabelLetterSpacing, text::table_for(glyphs, text::FontWeight::Bold));
}

std::vector<UiVertex> build_world_entity_label_vertices(std::uint32_t width, std::uint32_t height,
                                                        std::array<float, 2> anchor, std::string_view name,
                                                        const text::GlyphTables& glyphs) {
  std::vector<UiVertex> out;
  // Reserves by bytes, which is more than needed when characters are filtered out.
  out.reserve(12 * name.size());
  append_world_entity_label(out, width, height, anchor, name, glyphs);
  return out;
}

}  // namespace kestrove::ui
