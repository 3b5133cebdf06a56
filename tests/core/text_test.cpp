#include "core/text.hpp"

#include <gtest/gtest.h>

namespace kestrove::text {
namespace {

TEST(Utf8, ErrorsReportPositionAndLength) {
  struct Case {
    std::string bytes;
    std::optional<std::string> described;  // absent: valid
  };
  const Case cases[] = {
      {"plain ascii", std::nullopt},
      {"gr\xC3\xBC\xC3\x9F", std::nullopt},
      {"\xF0\x9F\x98\x80", std::nullopt},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"a\xE0\xA0", "incomplete utf-8 byte sequence from index 1"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {std::string("0123456789abcdef\xFF", 17), "invalid utf-8 sequence of 1 bytes from index 16"},
  };
  for (const auto& c : cases) {
    auto err = utf8_error(c.bytes);
    if (!c.described) {
      EXPECT_FALSE(err) << c.bytes;
    } else {
      ASSERT_TRUE(err) << *c.described;
      EXPECT_EQ(err->describe(), *c.described);
    }
  }
}

TEST(Text, TrimAndBlankUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  Well \t"), "Well");
  EXPECT_EQ(trim("\xE3\x80\x80Well\xC2\xA0"), "Well");  // ideographic space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8BWell"), "\xE2\x80\x8BWell");  // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \n\r\t\x0B\x0C"));
  EXPECT_TRUE(is_blank("\xE2\x80\xA8\xC2\x85"));  // line separator, next line
  EXPECT_FALSE(is_blank(" a "));
  // Text that is not UTF-8 is never read past its end, and broken bytes are not white space.
  EXPECT_EQ(trim(" \xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim("\xE3\x80 "), "\xE3\x80");
  EXPECT_EQ(trim("\x80\x80\x80\x80\x80 "), "\x80\x80\x80\x80\x80");
  EXPECT_FALSE(is_blank("\xC2"));
}

TEST(Text, QuotedForm) {
  EXPECT_EQ(quote("town"), "\"town\"");
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote(std::string("t\tn\nr\r0\0", 8)), "\"t\\tn\\nr\\r0\\0\"");
  EXPECT_EQ(quote("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(quote("a\xFF"), "\"a\\x{ff}\"");
}

TEST(Text, CapitalizeUsesFullUpperCaseMapping) {
  EXPECT_EQ(capitalize_first("old oak tree"), "Old oak tree");
  EXPECT_EQ(capitalize_first("\xC3\x9F" "ad"), "SSad");        // ß -> SS
  EXPECT_EQ(capitalize_first("\xEF\xAC\x81x"), "FIx");          // ﬁ ligature -> FI
  EXPECT_EQ(capitalize_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // é -> É, rest kept
  EXPECT_EQ(capitalize_first("istanbul"), "Istanbul");          // no locale tailoring
  EXPECT_EQ(capitalize_first("1st"), "1st");
  EXPECT_EQ(capitalize_first(""), "");
}

TEST(Text, IdentifierRuleAndScalarCount) {
  EXPECT_TRUE(is_identifier("Town_01-b"));
  for (const char* bad : {"", "../town", "town.json", "a b", "caf\xC3\xA9"}) EXPECT_FALSE(is_identifier(bad)) << bad;
  EXPECT_EQ(count_scalars("gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80"), 5u);
}

}  // namespace
}  // namespace kestrove::text
