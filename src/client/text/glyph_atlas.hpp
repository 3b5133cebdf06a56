#pragma once
// The glyph atlas: both bundled fonts rasterised once, at renderer start, into one RGBA8 texture.
//
// Layout: 16 x 16 cells of 80 x 80 pixels. Character c of weight w sits in the cell at column
// c % 16, row c / 16 + 8w, its bitmap's top-left corner 8 pixels into the cell: regular glyphs
// fill rows 2..7, bold glyphs rows 10..15. The cells of codes 0 and 1 (row 0, and row 8 for bold)
// hold the missing-glyph box and the ellipsis "…". Every pixel is white; alpha carries the
// coverage, so the vertex colour tints the text.
//
// Each font is scaled so that its line from descent to ascent is 64 pixels high; a glyph box is
// floor/ceil of the outline's bounds at that scale, y down.
//
// Text is mostly drawn far below that size, where a pixel covers many atlas pixels. Its coverage
// there is the mean alpha over the pixel's footprint, read in constant time from the atlas's
// summed coverage (summed_cell_coverage): per cell, the alpha summed from the cell's top-left
// corner, so that any rectangle's sum is four lookups.

#include <cstdint>
#include <string>
#include <vector>

#include "client/text/glyph_table.hpp"
#include "core/error.hpp"

namespace kestrove::text {

inline constexpr std::uint32_t kAtlasSide = 1280;
inline constexpr std::uint32_t kAtlasCellSide = 80;
inline constexpr std::uint32_t kAtlasCellsPerRow = kAtlasSide / kAtlasCellSide;
// Inset of a glyph's bitmap in its cell; what is left of the cell bounds the bitmap's size.
inline constexpr std::uint32_t kAtlasCellInset = 8;
inline constexpr std::uint32_t kMaxGlyphSide = 64;
// Cell rows between the regular and the bold half.
inline constexpr std::uint32_t kAtlasRowsPerWeight = 8;
// The extra glyphs borrow the cells of two control characters, which never draw.
inline constexpr std::uint32_t kMissingGlyphCell = 0;
inline constexpr std::uint32_t kEllipsisCell = 1;

inline constexpr const char* kRegularFontPath = "assets/fonts/NotoSans-Regular.ttf";
inline constexpr const char* kBoldFontPath = "assets/fonts/NotoSans-Bold.ttf";

struct GlyphAtlas {
  std::vector<std::uint8_t> pixels;  // kAtlasSide x kAtlasSide RGBA8, row-major
  std::uint32_t width = kAtlasSide;
  std::uint32_t height = kAtlasSide;
  GlyphTables glyphs;
};

// Top-left pixel of the cell for atlas cell index `cell` (a character code) of a weight.
inline std::array<std::uint32_t, 2> atlas_cell_origin(std::uint32_t cell, FontWeight weight) {
  const std::uint32_t row = cell / kAtlasCellsPerRow + (weight == FontWeight::Bold ? kAtlasRowsPerWeight : 0);
  return {(cell % kAtlasCellsPerRow) * kAtlasCellSide, row * kAtlasCellSide};
}

// The summed coverage of an atlas as create_glyph_atlas makes it, one float per atlas pixel, kAtlasSide x kAtlasSide row-major:
// entry (x, y) of a cell is the sum of the alpha (0..255) of the cell's pixels left of x and above
// y, both counted from the cell's top-left corner, so it is 0 along the cell's top row and left
// column. A cell's last row and column hold the sums of its 79 x 79 pixels from the corner, which
// is all of its glyph: the bitmap never reaches past kAtlasCellInset + kMaxGlyphSide.
// Every entry is a whole number below 2^24, exact in a float.
std::vector<float> summed_cell_coverage(const GlyphAtlas& atlas);

// The atlas of "assets/fonts/NotoSans-Regular.ttf" and "assets/fonts/NotoSans-Bold.ttf" below
// the working directory. Errors: "read the bundled menu font at {path}", "parse bundled menu font
// {path}: {reason}", "glyph '{c}' exceeds its menu font atlas cell".
Result<GlyphAtlas> create_glyph_atlas();
Result<GlyphAtlas> create_glyph_atlas_from(const std::string& regular_path, const std::string& bold_path);

}  // namespace kestrove::text
