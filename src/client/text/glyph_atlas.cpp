/*
 * Draws the characters of a regular and a bold font into one shared RGBA image and records, per
 * weight, the metrics needed to place and sample each glyph. Each font file is read and its table
 * directory checked before stb_truetype parses it; the font is then scaled to a common line height
 * and drawn glyph by glyph into fixed cells. The cell number and the weight together select where
 * a glyph lands, so both fonts can write to the same pixels. A separate pass over a finished atlas
 * turns the alpha of each cell into running sums.
 */
#include "client/text/glyph_atlas.hpp"

#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "core/file.hpp"
#include "core/text.hpp"

namespace kestrove::text {

namespace {

constexpr std::size_t kBytesPerPixel = 4;
// The first and last character codes the atlas draws from the font's character map.
constexpr char32_t kFirstPrintable = 32;
// The range includes both ends, which makes 96 characters per weight.
constexpr char32_t kLastPrintable = 127;

// Font files store numbers with the highest byte first. There is no bounds check, so callers must
// know that four bytes exist at that position. The cast through unsigned char keeps bytes above
// 127 from turning negative.
std::uint32_t read_u32(std::string_view d, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
std::uint32_t read_u16(std::string_view d, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8) |
         static_cast<unsigned char>(d[at + 1]);
}

// stb_truetype trusts the file's table directory; a truncated or foreign file must be refused
// before it reads past the end. Checks that every table lies inside the file and that the
// fixed-size tables it reads fields from are long enough. Returns the reason of a refusal.
std::optional<std::string> check_table_directory(std::string_view data, std::size_t face_offset) {
  constexpr std::size_t kHeaderBytes = 12;
  constexpr std::size_t kRecordBytes = 16;
  // The header must be inside the file before the table count at its offset 4 is read. The
  // directory is then measured the same way: ten tables in a face at offset 0 need 12 + 10 * 16 =
  // 172 bytes.
  if (face_offset + kHeaderBytes > data.size()) return "file too short for a font header";
  const std::size_t tables = read_u16(data, face_offset + 4);
  if (face_offset + kHeaderBytes + tables * kRecordBytes > data.size()) return "file too short for its table directory";
  // Smallest lengths of the tables whose fixed fields are read directly.
  struct Required {
    std::string_view tag;
    std::uint32_t min_length;
  };
  constexpr std::array<Required, 5> kRequired{{{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4}, {"maxp", 6}}};
  std::array<bool, kRequired.size()> found{};
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = face_offset + kHeaderBytes + i * kRecordBytes;
    const std::string_view tag = data.substr(record, 4);
    // Held in 64 bits so that the sum below cannot wrap: 0xFFFFFFF0 + 0x20 would become 0x10 in 32
    // bits and pass. Table offsets count from the start of the file, not of the face, so they are
    // compared with the whole size.
    const std::uint64_t offset = read_u32(data, record + 8);
    const std::uint64_t length = read_u32(data, record + 12);
    if (offset + length > data.size()) return fmt::format("table {} lies outside the file", text::quote(tag));
    for (std::size_t r = 0; r < kRequired.size(); ++r) {
      if (tag != kRequired[r].tag) continue;
      if (length < kRequired[r].min_length) return fmt::format("table {} is too short", text::quote(tag));
      found[r] = true;
    }
  }
  // A directory can be well formed and still lack a table, so the required ones are checked after
  // all records have been seen.
  for (std::size_t r = 0; r < kRequired.size(); ++r) {
    if (!found[r]) return fmt::format("no {} table", text::quote(kRequired[r].tag));
  }
  return std::nullopt;
}

// The character a glyph error names.
std::string glyph_name(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Draws glyphs of one font at one scale and weight. It keeps references to the font and the pixel
// buffer, so both must outlive it.
class FontRasteriser {
 public:
  FontRasteriser(const stbtt_fontinfo& font, float scale, FontWeight weight, std::vector<std::uint8_t>& pixels)
      : font_(font), scale_(scale), weight_(weight), pixels_(pixels) {}

  // Rasterises the glyph of `c` into atlas cell `cell` and returns its metrics. A character the
  // font lacks gets glyph 0, the font's missing-glyph box.
  Result<GlyphMetrics> glyph(char32_t c, std::uint32_t cell) {
    return glyph_at(stbtt_FindGlyphIndex(&font_, static_cast<int>(c)), c, cell);
  }

  // Rasterises glyph `index`; `c` names it in errors.
  Result<GlyphMetrics> glyph_at(int index, char32_t c, std::uint32_t cell) {
    GlyphMetrics m;
    m.present = 1;
    int advance = 0;
    int left_bearing = 0;
    stbtt_GetGlyphHMetrics(&font_, index, &advance, &left_bearing);
    m.advance = static_cast<float>(advance) * scale_;
    // A blank glyph such as the space is finished here: it counts as present and has an advance,
    // but draws nothing and takes no picture data.
    if (stbtt_IsGlyphEmpty(&font_, index)) return m;

    int left = 0, top = 0, right = 0, bottom = 0;
    stbtt_GetGlyphBitmapBox(&font_, index, scale_, scale_, &left, &top, &right, &bottom);
    const int width = std::max(right - left, 0);
    const int height = std::max(bottom - top, 0);
    // Must precede the drawing, because the coverage buffer holds at most kMaxGlyphSide pixels
    // each way.
    if (width > static_cast<int>(kMaxGlyphSide) || height > static_cast<int>(kMaxGlyphSide)) {
      return failf("glyph '{}' exceeds its menu font atlas cell", glyph_name(c));
    }
    std::array<unsigned char, kMaxGlyphSide * kMaxGlyphSide> coverage{};
    if (width > 0 && height > 0) {
      // The row stride equals the glyph's width, so rows are packed without gaps and pixel x, y is
      // read back below at y * width + x.
      stbtt_MakeGlyphBitmap(&font_, coverage.data(), width, height, width, scale_, scale_, index);
    }
    const auto origin = atlas_cell_origin(cell, weight_);
    const std::uint32_t x0 = origin[0] + kAtlasCellInset;
    const std::uint32_t y0 = origin[1] + kAtlasCellInset;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t at = ((y0 + y) * std::size_t{kAtlasSide} + x0 + x) * kBytesPerPixel;
        // Only alpha is written; the colour bytes keep the white set when the atlas was created.
        pixels_[at + 3] = coverage[static_cast<std::size_t>(y * width + x)];
      }
    }
    const float side = static_cast<float>(kAtlasSide);
    const float fx = static_cast<float>(x0);
    const float fy = static_cast<float>(y0);
    // The edges lie on the centres of the outermost pixels, so filtered sampling does not reach
    // beyond the glyph. A glyph 10 wide at x0 = 100 spans 100.5 to 109.5, divided by the atlas
    // side.
    m.uv = {(fx + 0.5f) / side, (fy + 0.5f) / side, (fx + static_cast<float>(width) - 0.5f) / side,
            (fy + static_cast<float>(height) - 0.5f) / side};
    // Offsets are relative to the pen position on the baseline with Y pointing down, so a glyph
    // rising above the baseline has a negative top.
    m.offset = {static_cast<float>(left), static_cast<float>(top)};
    m.size = {static_cast<float>(width), static_cast<float>(height)};
    return m;
  }

 private:
  const stbtt_fontinfo& font_;
  float scale_;
  FontWeight weight_;
  std::vector<std::uint8_t>& pixels_;
};

Result<GlyphTable> rasterise_font(const std::string& path, FontWeight weight, std::vector<std::uint8_t>& pixels) {
  // stb_truetype keeps a pointer into these bytes instead of copying them, so data must live until
  // the last glyph is drawn.
  const std::string data = KS_TRY_CTX(fmt::format("read the bundled menu font at {}", path), file::read_bytes(path));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const auto parse_error = [&](std::string_view reason) {
    return failf("parse bundled menu font {}: {}", path, reason);
  };
  // Fewer than four bytes cannot hold the signature that stb_truetype looks at. Index 0 takes the
  // first face when the file is a collection.
  const int face = data.size() < 4 ? -1 : stbtt_GetFontOffsetForIndex(bytes, 0);
  if (face < 0) return parse_error("not a TrueType or OpenType font");
  if (auto refused = check_table_directory(data, static_cast<std::size_t>(face))) return parse_error(*refused);
  stbtt_fontinfo font{};
  if (stbtt_InitFont(&font, bytes, face) == 0) return parse_error("missing or malformed font tables");

  int ascent = 0, descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);
  // Descent is normally negative: ascent 800 and descent -200 give a line of 1000 font units.
  // Refusing zero or less also protects the division below.
  if (ascent - descent <= 0) return parse_error("the font has no line height");
  // The line from descent to ascent becomes kAtlasLineHeight pixels high.
  const float scale = kAtlasLineHeight / static_cast<float>(ascent - descent);

  GlyphTable table;
  table.size = kAtlasLineHeight;
  table.ascent = static_cast<float>(ascent) * scale;
  table.descent = static_cast<float>(descent) * scale;
  FontRasteriser raster(font, scale, weight, pixels);
  // The character code doubles as the cell number, so the cells of the ellipsis and the missing
  // glyph must lie outside this range. One glyph that fails ends the whole font.
  for (char32_t c = kFirstPrintable; c <= kLastPrintable; ++c) {
    table.glyphs[c] = KS_TRY(raster.glyph(c, static_cast<std::uint32_t>(c)));
  }
  table.ellipsis = KS_TRY(raster.glyph(kEllipsis, kEllipsisCell));
  // Glyph 0 of every TrueType font is its missing-glyph box.
  table.missing = KS_TRY(raster.glyph_at(0, kReplacementCharacter, kMissingGlyphCell));
  return table;
}

}  // namespace

// Each entry holds the alpha sum of the cell's pixels above and to the left of it, excluding its
// own row and column. The ink in any rectangle inside a cell then follows from four entries.
// Alphas 10, 20 over 30, 40 give 10 and 30 in row 1, and 40 and 100 in row 2.
std::vector<float> summed_cell_coverage(const GlyphAtlas& atlas) {
  // The sums never take in a cell's last row and column, so ink there would be lost.
  static_assert(kAtlasCellInset + kMaxGlyphSide < kAtlasCellSide, "a cell's last row and column hold no ink");
  // Floats hold whole numbers exactly up to 2^24 = 16777216. A cell 256 pixels wide would still
  // fit, at 256 * 256 * 255 = 16711680.
  static_assert(std::uint64_t{kAtlasCellSide} * kAtlasCellSide * 255 < (std::uint64_t{1} << 24),
                "a cell's sums are exact in a float");
  const std::size_t side = kAtlasSide;
  std::vector<float> out(side * side, 0.0f);
  const auto alpha = [&](std::size_t x, std::size_t y) {
    return static_cast<std::uint32_t>(atlas.pixels[(y * side + x) * kBytesPerPixel + 3]);
  };
  // Whole numbers below 2^24 (asserted above): summed as integers, stored as floats without loss.
  std::array<std::uint32_t, kAtlasCellSide> column{};
  // Sums restart in every cell, so neighbouring glyphs do not mix. The atlas side must be a
  // multiple of the cell side, or the last cell would run past the edge.
  for (std::size_t cy = 0; cy < side; cy += kAtlasCellSide) {
    for (std::size_t cx = 0; cx < side; cx += kAtlasCellSide) {
      // row: the alpha of row y - 1 left of x; column[x]: those sums of every row above y.
      column.fill(0);
      // Row 0 and column 0 of a cell keep their initial zero, the sum of no pixels.
      for (std::size_t y = 1; y < kAtlasCellSide; ++y) {
        std::uint32_t row = 0;
        for (std::size_t x = 1; x < kAtlasCellSide; ++x) {
          row += alpha(cx + x - 1, cy + y - 1);
          column[x] += row;
          out[(cy + y) * side + cx + x] = static_cast<float>(column[x]);
        }
      }
    }
  }
  return out;
}

Result<GlyphAtlas> create_glyph_atlas() { return create_glyph_atlas_from(kRegularFontPath, kBoldFontPath); }

Result<GlyphAtlas> create_glyph_atlas_from(const std::string& regular_path, const std::string& bold_path) {
  GlyphAtlas atlas;
  atlas.pixels.resize(std::size_t{kAtlasSide} * kAtlasSide * kBytesPerPixel);
  for (std::size_t i = 0; i < atlas.pixels.size(); i += kBytesPerPixel) {
    // White goes under every pixel while alpha stays 0 from the resize, so blending between inked
    // and empty pixels changes only opacity.
    atlas.pixels[i] = atlas.pixels[i + 1] = atlas.pixels[i + 2] = 255;
  }
  // Index 0 is regular and index 1 bold. Both calls fill the same buffer, and an error in either
  // discards the whole atlas.
  atlas.glyphs[0] = KS_TRY(rasterise_font(regular_path, FontWeight::Regular, atlas.pixels));
  atlas.glyphs[1] = KS_TRY(rasterise_font(bold_path, FontWeight::Bold, atlas.pixels));
  return atlas;
}

}  // namespace kestrove::text
