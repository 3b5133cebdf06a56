#pragma once
// The metrics of the glyph atlas that every interface text is placed with: one table per font
// weight, indexed by character code, in atlas pixels of the 64-pixel line the fonts were
// rasterised at.
//
// Which characters draw: the printable ASCII characters (32..127) of the font, the ellipsis
// "…" (U+2026) that the interface's own texts use, and, for every other character outside
// ASCII (or a byte that is not UTF-8), the font's missing-glyph box, so that such a character
// shows as a box instead of vanishing. Control characters (0..31) draw nothing and take no room.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrove::text {

enum class FontWeight : std::uint8_t { Regular = 0, Bold = 1 };

struct GlyphMetrics {
  std::uint32_t present = 0;  // 1: the entry is valid
  std::array<float, 4> uv{};  // left, top, right, bottom in the atlas, 0..1
  std::array<float, 2> offset{};  // bitmap's top-left corner from the pen on the baseline (y down)
  std::array<float, 2> size{};  // bitmap width and height
  float advance = 0.0f;  // horizontal advance
  friend bool operator==(const GlyphMetrics&, const GlyphMetrics&) = default;
};

// The pixel height of the line from descent to ascent in the atlas.
inline constexpr float kAtlasLineHeight = 64.0f;
inline constexpr char32_t kEllipsis = U'\u2026';
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct GlyphTable {
  std::array<GlyphMetrics, 128> glyphs{};  // only codes 32..127 are ever present
  GlyphMetrics ellipsis;  // U+2026
  GlyphMetrics missing;  // the font's missing-glyph box, for any other non-ASCII character
  float size = kAtlasLineHeight;
  float ascent = 0.0f;
  float descent = 0.0f;  // negative

  // The glyph a character draws with, or null when it draws nothing and takes no room.
  const GlyphMetrics* find(char32_t c) const {
    if (c < 128) return glyphs[c].present != 0 ? &glyphs[c] : nullptr;
    const GlyphMetrics& g = c == kEllipsis ? ellipsis : missing;
    return g.present != 0 ? &g : nullptr;
  }
  friend bool operator==(const GlyphTable&, const GlyphTable&) = default;
};

// Regular, then bold: the weight's value is its index.
using GlyphTables = std::array<GlyphTable, 2>;

inline const GlyphTable& table_for(const GlyphTables& tables, FontWeight weight) {
  return tables[weight == FontWeight::Bold ? 1 : 0];
}

// Decodes the character at `pos` and advances past it. Interface text is UTF-8; a byte that does
// not start a well-formed sequence decodes as U+FFFD and is skipped alone, so any input walks to
// its end.
inline char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacementCharacter;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += len;
  return c;
}

}  // namespace kestrove::text
