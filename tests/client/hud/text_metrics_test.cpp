#include "client/text/text_metrics.hpp"

#include <gtest/gtest.h>

#include "client/text/glyph_atlas.hpp"
#include "hud_test_support.hpp"

namespace kestrove::text {
namespace {

const GlyphTables kGlyphs = testing::fixture_glyphs();
const GlyphTable& kRegularTable = kGlyphs[0];

float advance(char c) { return kRegularTable.glyphs[static_cast<unsigned char>(c)].advance; }

TEST(TextMeasure, SumsTheAdvancesOfCharactersThatDraw) {
  const auto measure = hud_render::text_measure(kGlyphs);
  // At size 64 the measure is the plain sum of atlas advances.
  struct Case {
    std::string text;
    float expected;
  };
  const Case cases[] = {
      {"", 0.0f},
      {"a", advance('a')},
      {"a b", advance('a') + advance(' ') + advance('b')},  // the space adds width
      {"a\nb", advance('a') + advance('b')},                // control characters take no room
      {"a\u2026", advance('a') + kRegularTable.ellipsis.advance},  // the ellipsis draws
      {"a\u00e9b", advance('a') + kRegularTable.missing.advance + advance('b')},  // anything else is the box
      {"a\xff" "b", advance('a') + kRegularTable.missing.advance + advance('b')},  // so is a stray byte
      {"\xe2\x80", 2 * kRegularTable.missing.advance},  // a cut-off sequence: each byte alone
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(measure(c.text, 64.0f, FontWeight::Regular), c.expected) << c.text;
  EXPECT_FLOAT_EQ(measure("a", 64.0f, FontWeight::Bold), kGlyphs[1].glyphs['a'].advance);
}

TEST(TextMeasure, ScalesWithSizeAndNeverBelowOnePixel) {
  const auto measure = hud_render::text_measure(kGlyphs);
  const float at64 = measure("Settings", 64.0f, FontWeight::Regular);
  EXPECT_FLOAT_EQ(measure("Settings", 32.0f, FontWeight::Regular), at64 / 2.0f);
  EXPECT_FLOAT_EQ(measure("Settings", 0.25f, FontWeight::Regular), at64 / 64.0f);  // size counts as 1
}

TEST(TextMeasure, RegularNotoAtHalfSizeIsHalfAsWide) {
  const auto atlas = create_glyph_atlas_from(std::string(KESTROVE_SOURCE_DIR) + "/" + kRegularFontPath,
                                             std::string(KESTROVE_SOURCE_DIR) + "/" + kBoldFontPath);
  ASSERT_TRUE(atlas) << atlas.error().chain();
  const auto measure = hud_render::text_measure(atlas->glyphs);
  const float full = measure("Return to Title", 64.0f, FontWeight::Regular);
  EXPECT_GT(full, 0.0f);
  EXPECT_FLOAT_EQ(measure("Return to Title", 32.0f, FontWeight::Regular), full / 2.0f);
  EXPECT_GT(measure("Return to Title", 32.0f, FontWeight::Bold), full / 2.0f);
}

TEST(TextWidth, AddsSpacingBetweenGlyphsAndShrinksToTheMaximum) {
  const float ab = advance('a') + advance('b');
  struct Case {
    std::string text;
    float size, max_width, spacing, expected;
  };
  const Case cases[] = {
      {"ab", 64, 1000, 0, ab},
      {"ab", 32, 1000, 0, ab / 2},
      {"ab", 64, 1000, 4, ab + 4},                // one gap
      {"a\u00e9b", 64, 1000, 4, ab + kRegularTable.missing.advance + 8},
      {"a", 64, 1000, 4, advance('a')},           // no gap after the only glyph
      {"ab", 64, 10, 0, 10},                      // narrower maximum: exactly the maximum
      {"ab", 64, 0, 0, 1},                        // a maximum under one pixel counts as one
      {"\n\t", 64, 1000, 4, 0},                   // nothing draws
      {"ab", 64, 1000, -1000, 0},                 // spacing eats the width
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ui::text_width(c.text, c.size, c.max_width, c.spacing, kRegularTable), c.expected)
        << c.text << " size " << c.size << " max " << c.max_width << " spacing " << c.spacing;
  }
}

TEST(NextChar, DecodesUtf8AndStepsOverMalformedBytesOneAtATime) {
  const std::string s = "A\u00e9\u2026\U0001F600\xc0\x80\xed\xa0\x80!";
  std::vector<char32_t> got;
  for (std::size_t pos = 0; pos < s.size();) got.push_back(next_char(s, pos));
  const std::vector<char32_t> expected = {U'A',    U'\u00e9', U'\u2026', U'\U0001F600', kReplacementCharacter,
                                          kReplacementCharacter, kReplacementCharacter, kReplacementCharacter,
                                          kReplacementCharacter, U'!'};
  EXPECT_EQ(got, expected);  // an overlong form and a surrogate are malformed
}

}  // namespace
}  // namespace kestrove::text
