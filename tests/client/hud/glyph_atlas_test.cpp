/*
 * Checks the atlas and the metric tables built from the two bundled fonts, and the errors given
 * for fonts that cannot be used. The checks of tables and pixels share one atlas, which
 * bundled_atlas builds on first use and hands out as const. They turn a glyph's texture rectangle
 * back into whole pixels with bitmap_box and read the coverage there with alpha_at, so the tables
 * are held against the pixels they point to. The error checks build their own atlas from a bad
 * path, damaged bytes or an altered font.
 */
#include "client/text/glyph_atlas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "client/text/text_metrics.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::text {
namespace {

// These strings are built at start-up from top to bottom, so kSourceDir has to stay above the two
// paths that append to it.
const std::string kSourceDir = KESTROVE_SOURCE_DIR;
const std::string kRegular = kSourceDir + "/" + kRegularFontPath;
const std::string kBold = kSourceDir + "/" + kBoldFontPath;

// The atlas of the bundled fonts, built once for every test here.
const GlyphAtlas& bundled_atlas() {
  // The first call runs the lambda and later calls return the same object. If the build fails, the
  // exception leaves the static uninitialised, so the calling test fails with the whole error
  // chain and the next caller tries the build again.
  static const GlyphAtlas atlas = [] {
    auto built = create_glyph_atlas_from(kRegular, kBold);
    if (!built) throw std::runtime_error(built.error().chain());
    return std::move(*built);
  }();
  return atlas;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint8_t alpha_at(const GlyphAtlas& atlas, std::uint32_t x, std::uint32_t y) {
  return atlas.pixels[(std::size_t{y} * atlas.width + x) * 4 + 3];
}

// The atlas rectangle of a glyph's bitmap, recovered from its texture rectangle.
struct PixelBox {
  std::uint32_t x, y, w, h;
};
// uv[0] and uv[1] point at the centre of the first texel, half a pixel inside the bitmap: a left
// edge at 88 is stored as 88.5 / 1280, and scaling back and taking off 0.5 gives 88, with lround
// absorbing float error. Only glyphs with a bitmap may be passed, because the all-zero rectangle
// of a space rounds to -1 and wraps to a huge unsigned coordinate.
PixelBox bitmap_box(const GlyphMetrics& g) {
  return {static_cast<std::uint32_t>(std::lround(g.uv[0] * kAtlasSide - 0.5f)),
          static_cast<std::uint32_t>(std::lround(g.uv[1] * kAtlasSide - 0.5f)), static_cast<std::uint32_t>(g.size[0]),
          static_cast<std::uint32_t>(g.size[1])};
}

TEST(GlyphAtlas, BundledFontsLoadFromTheWorkingDirectory) {
  test::ScopedChdir in_source(kSourceDir);
  const auto atlas = create_glyph_atlas();
  ASSERT_TRUE(atlas) << atlas.error().chain();
  EXPECT_EQ(atlas->width, 1280u);
  EXPECT_EQ(atlas->height, 1280u);
  EXPECT_EQ(atlas->pixels.size(), 6'553'600u);
  EXPECT_EQ(atlas->glyphs, bundled_atlas().glyphs);  // the same fonts give the same tables
}

TEST(GlyphAtlas, TablesCoverPrintableAsciiOnTheSixtyFourPixelLine) {
  for (int w = 0; w < 2; ++w) {
    const GlyphTable& t = bundled_atlas().glyphs[w];
    EXPECT_EQ(t.size, 64.0f);
    EXPECT_NEAR(t.ascent - t.descent, 64.0f, 1e-3f);
    EXPECT_LT(t.descent, 0.0f);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(t.glyphs[c].present, 0u) << c;
    const GlyphMetrics& space = t.glyphs[' '];
    EXPECT_EQ(space.present, 1u);
    EXPECT_GT(space.advance, 0.0f);
    EXPECT_EQ(space.size, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(space.uv, (std::array<float, 4>{0, 0, 0, 0}));
    // The range takes in 127, so that code needs a bitmap and an advance as well as the printable
    // characters.
    for (int c = 33; c <= 127; ++c) {
      const GlyphMetrics& g = t.glyphs[c];
      ASSERT_EQ(g.present, 1u) << c;
      EXPECT_GT(g.advance, 0.0f) << c;
      EXPECT_GT(g.size[0], 0.0f) << c;
      EXPECT_LE(g.size[0], 64.0f) << c;
      EXPECT_LE(g.size[1], 64.0f) << c;
      // The bitmap sits 8 pixels into the character's own cell.
      const auto cell = atlas_cell_origin(static_cast<std::uint32_t>(c), static_cast<FontWeight>(w));
      const PixelBox box = bitmap_box(g);
      EXPECT_EQ(box.x, cell[0] + 8) << c;
      EXPECT_EQ(box.y, cell[1] + 8) << c;
      // The far edges are the centres of the last texels: a bitmap 30 wide from column 88 ends at
      // 117.5 / 1280, the middle of column 117.
      EXPECT_FLOAT_EQ(g.uv[2], (static_cast<float>(box.x) + g.size[0] - 0.5f) / 1280.0f) << c;
      EXPECT_FLOAT_EQ(g.uv[3], (static_cast<float>(box.y) + g.size[1] - 0.5f) / 1280.0f) << c;
    }
    // Letters stand on the baseline; descenders reach below it.
    EXPECT_LT(t.glyphs['H'].offset[1], 0.0f);
    EXPECT_NEAR(t.glyphs['H'].offset[1] + t.glyphs['H'].size[1], 0.0f, 1.0f);
    EXPECT_GT(t.glyphs['g'].offset[1] + t.glyphs['g'].size[1], 5.0f);
  }
  EXPECT_GT(bundled_atlas().glyphs[1].glyphs['W'].advance, bundled_atlas().glyphs[0].glyphs['W'].advance);
}

TEST(GlyphAtlas, EllipsisAndMissingGlyphBoxDrawFromTheControlCharacterCells) {
  for (int w = 0; w < 2; ++w) {
    const GlyphTable& t = bundled_atlas().glyphs[w];
    const auto weight = static_cast<FontWeight>(w);
    ASSERT_EQ(t.ellipsis.present, 1u);
    ASSERT_EQ(t.missing.present, 1u);
    EXPECT_GT(t.ellipsis.advance, 2.0f * t.glyphs['.'].advance);
    EXPECT_GT(t.missing.size[1], t.missing.size[0]);  // an upright box
    EXPECT_EQ(bitmap_box(t.ellipsis).x, atlas_cell_origin(kEllipsisCell, weight)[0] + 8);
    EXPECT_EQ(bitmap_box(t.ellipsis).y, atlas_cell_origin(kEllipsisCell, weight)[1] + 8);
    EXPECT_EQ(bitmap_box(t.missing).x, atlas_cell_origin(kMissingGlyphCell, weight)[0] + 8);
    // Comparing addresses shows which entry the lookup chose. The ellipsis has its own glyph,
    // another character beyond ASCII falls back to the missing-glyph box, and a newline gives
    // null, so a caller has to allow for null.
    EXPECT_EQ(t.find(U'\u2026'), &t.ellipsis);
    EXPECT_EQ(t.find(U'\u00e9'), &t.missing);
    EXPECT_EQ(t.find(U'\n'), nullptr);
    EXPECT_EQ(t.find(U'A'), &t.glyphs['A']);
  }
}

TEST(GlyphAtlas, CoverageIsWhiteAndOnlyInsideGlyphBitmaps) {
  const GlyphAtlas& atlas = bundled_atlas();
  std::vector<bool> inside(std::size_t{atlas.width} * atlas.height, false);
  std::vector<const GlyphMetrics*> drawn;
  for (const GlyphTable& t : atlas.glyphs) {
    for (const GlyphMetrics& g : t.glyphs) {
      if (g.present != 0 && g.size[0] > 0) drawn.push_back(&g);
    }
    drawn.push_back(&t.ellipsis);
    drawn.push_back(&t.missing);
  }
  for (const GlyphMetrics* g : drawn) {
    const PixelBox b = bitmap_box(*g);
    std::uint32_t covered = 0;
    for (std::uint32_t y = b.y; y < b.y + b.h; ++y) {
      for (std::uint32_t x = b.x; x < b.x + b.w; ++x) {
        inside[std::size_t{y} * atlas.width + x] = true;
        covered += alpha_at(atlas, x, y) > 0;
      }
    }
    EXPECT_GT(covered, 0u) << "a glyph with a bitmap has some coverage";
  }
  std::size_t stray = 0, coloured = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const std::uint8_t* px = &atlas.pixels[i * 4];
    // Violations are counted over the 1,638,400 pixels and compared once at the end, so a broken
    // atlas gives two failures and not one per pixel. The colour must be white even where alpha is
    // 0.
    coloured += px[0] != 255 || px[1] != 255 || px[2] != 255;
    stray += !inside[i] && px[3] != 0;
  }
  EXPECT_EQ(coloured, 0u);
  EXPECT_EQ(stray, 0u);
  // A full stop is a small dot: a few dozen pixels, mostly opaque at its centre.
  const PixelBox dot = bitmap_box(atlas.glyphs[0].glyphs['.']);
  EXPECT_LT(dot.w * dot.h, 100u);
  EXPECT_EQ(alpha_at(atlas, dot.x + dot.w / 2, dot.y + dot.h / 2), 255);
}

// Four entries of the summed coverage give any rectangle of a cell its alpha: single pixels,
// strokes, whole bitmaps and rectangles reaching the cell's edges, in glyphs of both weights and
// the extra cells; every cell sums to its alpha along its last row and column and starts at 0.
TEST(GlyphAtlas, SummedCoverageGivesEveryRectangleOfACellItsAlpha) {
  const GlyphAtlas& atlas = bundled_atlas();
  const std::vector<float> sums = summed_cell_coverage(atlas);
  ASSERT_EQ(sums.size(), std::size_t{kAtlasSide} * kAtlasSide);
  const auto entry = [&](std::array<std::uint32_t, 2> cell, std::uint32_t x, std::uint32_t y) {
    return sums[std::size_t{cell[1] + y} * kAtlasSide + cell[0] + x];
  };
  const auto alpha_sum = [&](std::array<std::uint32_t, 2> cell, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                             std::uint32_t y1) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) sum += alpha_at(atlas, cell[0] + x, cell[1] + y);
    }
    return sum;
  };
  constexpr std::uint32_t kLast = kAtlasCellSide - 1;
  for (std::uint32_t cy = 0; cy < kAtlasSide; cy += kAtlasCellSide) {
    for (std::uint32_t cx = 0; cx < kAtlasSide; cx += kAtlasCellSide) {
      const std::array<std::uint32_t, 2> cell{cx, cy};
      // The entry at the last row and column sums only what lies above and to the left of it, yet
      // has to equal the whole cell's alpha. That holds because the bitmap starts 8 pixels in and
      // is at most 64 wide and high, so the cell's edge is empty.
      const std::uint64_t total = alpha_sum(cell, 0, 0, kAtlasCellSide, kAtlasCellSide);
      for (std::uint32_t i = 0; i < kAtlasCellSide; ++i) {
        ASSERT_EQ(entry(cell, i, 0), 0.0f) << cx << "," << cy;
        ASSERT_EQ(entry(cell, 0, i), 0.0f) << cx << "," << cy;
      }
      // Exact equality can be asked for: 64 * 64 * 255 = 1,044,480 lies below 2^24, up to which a
      // float holds every whole number.
      ASSERT_EQ(entry(cell, kLast, kLast), static_cast<float>(total)) << cx << "," << cy;
    }
  }
  struct Rect {
    std::uint32_t x0, y0, x1, y1;
  };
  const Rect rects[] = {{8, 8, 72, 72},   {0, 0, kLast, kLast}, {20, 30, 21, 31}, {9, 40, 33, 41},
                        {30, 8, 31, 72},  {0, 35, 60, 45},      {50, 0, kLast, 79}, {13, 17, 58, 61},
                        {70, 70, kLast, kLast}};
  const struct {
    std::uint32_t cell;
    FontWeight weight;
  } cells[] = {{'W', FontWeight::Regular}, {'g', FontWeight::Bold}, {'@', FontWeight::Regular},
               {'e', FontWeight::Bold},    {kEllipsisCell, FontWeight::Regular}, {kMissingGlyphCell, FontWeight::Bold},
               {' ', FontWeight::Regular}};
  for (const auto& [code, weight] : cells) {
    const auto cell = atlas_cell_origin(code, weight);
    std::uint64_t inked = 0;
    for (const Rect& r : rects) {
      // The rectangle takes in x0 and y0 but not x1 and y1. For {20, 30, 21, 31} the four entries
      // leave just pixel (20, 30); the top-left one is added back because both subtractions
      // removed it.
      const double four = static_cast<double>(entry(cell, r.x1, r.y1)) - entry(cell, r.x0, r.y1) -
                          entry(cell, r.x1, r.y0) + entry(cell, r.x0, r.y0);
      const std::uint64_t want = alpha_sum(cell, r.x0, r.y0, r.x1, r.y1);
      EXPECT_EQ(four, static_cast<double>(want)) << code << ": " << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1;
      inked += want;
    }
    // Without this check, empty rectangles would pass as 0 == 0; only the space may have no ink in
    // any of them.
    EXPECT_EQ(inked == 0, code == ' ') << code;
  }
}

TEST(GlyphAtlas, UnreadableFontIsAReadError) {
  const auto atlas = create_glyph_atlas_from("/nonexistent/NotoSans-Regular.ttf", kBold);
  ASSERT_FALSE(atlas);
  EXPECT_EQ(atlas.error().display(), "read the bundled menu font at /nonexistent/NotoSans-Regular.ttf");
}

TEST(GlyphAtlas, FilesThatAreNoFontAreParseErrors) {
  test::TempDir dir;
  const std::string font = read_file(kRegular);
  struct Case {
    std::string name, bytes, reason;
  };
  // A font starts with 12 bytes and 16 more per table, so 40 bytes cut the directory in its second
  // record, while half the file keeps the directory but loses the data of some table.
  const Case cases[] = {
      {"empty.ttf", "", "not a TrueType or OpenType font"},
      {"text.ttf", "this is not a font at all", "not a TrueType or OpenType font"},
      {"head.ttf", font.substr(0, 40), "file too short for its table directory"},
      {"cut.ttf", font.substr(0, font.size() / 2), "lies outside the file"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.bytes);
    const auto atlas = create_glyph_atlas_from(kRegular, path);
    ASSERT_FALSE(atlas) << c.name;
    const std::string& message = atlas.error().display();
    EXPECT_EQ(message.rfind("parse bundled menu font " + path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// A real font whose line height is squeezed to 200 units draws its glyphs far beyond 64 pixels.
TEST(GlyphAtlas, GlyphLargerThanItsCellStopsTheAtlasNamingTheCharacter) {
  std::string font = read_file(kRegular);
  // Font files are big-endian. The cast to unsigned char keeps bytes from 0x80 up from turning
  // negative before the shift.
  const auto u16 = [&](std::size_t at) {
    return (static_cast<std::size_t>(static_cast<unsigned char>(font[at])) << 8) | static_cast<unsigned char>(font[at + 1]);
  };
  const auto u32 = [&](std::size_t at) { return (u16(at) << 16) | u16(at + 2); };
  std::size_t hhea = 0;
  for (std::size_t i = 0; i < u16(4); ++i) {
    if (font.compare(12 + 16 * i, 4, "hhea") == 0) hhea = u32(12 + 16 * i + 8);
  }
  // An offset of 0 means the table was not found, and the writes below would then damage the file
  // header.
  ASSERT_NE(hhea, 0u);
  font[hhea + 4] = 0, font[hhea + 5] = 100;                               // ascender 100
  font[hhea + 6] = static_cast<char>(0xFF), font[hhea + 7] = static_cast<char>(0x9C);  // descender -100
  test::TempDir dir;
  const auto atlas = create_glyph_atlas_from(dir.write("tall.ttf", font), kBold);
  ASSERT_FALSE(atlas);
  // '!' is the first character after the space, which has no bitmap that could overflow.
  EXPECT_EQ(atlas.error().display(), "glyph '!' exceeds its menu font atlas cell");
}

}  // namespace
}  // namespace kestrove::text
