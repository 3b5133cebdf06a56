#include "core/toml.hpp"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

enum class Tone : std::uint8_t { Low, High };

struct Inner {
  std::uint16_t level = 7;
  std::optional<std::array<std::uint8_t, 2>> pair;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Outer {
  std::string name;
  bool flag = false;
  Tone tone = Tone::Low;
  std::optional<std::string> note;
  std::vector<std::int32_t> list;
  Inner inner;
  friend bool operator==(const Outer&, const Outer&) = default;
};

struct Strict {
  std::string name;
  std::int8_t small = 0;
  friend bool operator==(const Strict&, const Strict&) = default;
};

struct Vault {
  std::string url;
  std::string key;  // a secret
  bool flag = false;
};

}  // namespace

template <>
struct describe::Record<Vault> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields =
      std::tuple{field("url", &Vault::url), field("key", &Vault::key).secret(), field("flag", &Vault::flag)};
};

template <>
struct describe::Enum<Tone> {
  static constexpr std::array<std::string_view, 2> names{"low", "high"};
};

template <>
struct describe::Record<Inner> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true, .name = "Inner"};
  static constexpr auto fields = std::tuple{field("level", &Inner::level), field("pair", &Inner::pair)};
};

template <>
struct describe::Record<Outer> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("name", &Outer::name).required(), field("flag", &Outer::flag), field("tone", &Outer::tone),
      field("note", &Outer::note),           field("list", &Outer::list), field("inner", &Outer::inner),
  };
};

template <>
struct describe::Record<Strict> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = true};
  static constexpr auto fields = std::tuple{field("name", &Strict::name).required(), field("small", &Strict::small)};
};

namespace {

struct ReadCase {
  const char* text;
  std::optional<Outer> expected;
  const char* error = nullptr;
};

TEST(TomlReadTest, Table) {
  Outer base;
  base.name = "a";
  auto with = [&](auto f) {
    Outer o = base;
    f(o);
    return o;
  };
  const std::vector<ReadCase> cases = {
      {"name = \"a\"", base},
      {"name = \"a\"\nflag = true\ntone = \"high\"\nnote = \"n\"\nlist = [1, -2]\n[inner]\nlevel = 9\npair = [1, 2, 3]\n",
       with([](Outer& o) {
         o.flag = true;
         o.tone = Tone::High;
         o.note = "n";
         o.list = {1, -2};
         o.inner = {9, std::array<std::uint8_t, 2>{1, 2}};
       })},
      {"name = \"a\"\ninner = [3]\n", with([](Outer& o) { o.inner.level = 3; })},
      {"name = \"a\"\ninner = { level = 4, other = \"skipped\" }\n", with([](Outer& o) { o.inner.level = 4; })},
      {"name = \"a\"\ntone = { high = {} }\n", with([](Outer& o) { o.tone = Tone::High; })},
      {"name = \"a\"\n[tone.high]\n", with([](Outer& o) { o.tone = Tone::High; })},
      {"flag = true\n", std::nullopt, "missing field `name`"},
      {"name = \"a\"\ninner = 5\n", std::nullopt,
       "TOML parse error at line 2, column 9\n  |\n2 | inner = 5\n  |         ^\n"
       "invalid type: integer `5`, expected struct Inner"},
      {"name = \"a\"\ninner.pair = [1]\n", std::nullopt,
       "TOML parse error at line 2, column 14\n  |\n2 | inner.pair = [1]\n  |              ^^^\n"
       "invalid length 1, expected an array of at least 2 elements"},
      {"name = \"a\"\ninner.pair = [1, 256]\n", std::nullopt,
       "TOML parse error at line 2, column 18\n  |\n2 | inner.pair = [1, 256]\n  |                  ^^^\n"
       "invalid value: integer `256`, expected an integer from 0 to 255"},
      {"name = \"a\"\ntone = \"mid\"\n", std::nullopt,
       "TOML parse error at line 2, column 8\n  |\n2 | tone = \"mid\"\n  |        ^^^^^\n"
       "unknown variant `mid`, expected `low` or `high`"},
      {"name = \"a\"\ntone = { high = 1 }\n", std::nullopt,
       "TOML parse error at line 2, column 17\n  |\n2 | tone = { high = 1 }\n  |                 ^\n"
       "invalid type: integer `1`, expected an empty table or an empty array"},
      {"name = \"a\"\nflag = 1.5\n", std::nullopt,
       "TOML parse error at line 2, column 8\n  |\n2 | flag = 1.5\n  |        ^^^\n"
       "invalid type: floating point `1.5`, expected a boolean"},
      {"name = \"a\"\nlist = [1, \"x\"]\n", std::nullopt,
       "TOML parse error at line 2, column 12\n  |\n2 | list = [1, \"x\"]\n  |            ^^^\n"
       "invalid type: string \"x\", expected an integer from -2147483648 to 2147483647"},
      // The first fault in the text is the one reported, whatever the order of the fields.
      {"name = \"a\"\nzzz = 1\nflag = 2\n", std::nullopt,
       "TOML parse error at line 2, column 1\n  |\n2 | zzz = 1\n  | ^^^\n"
       "unknown field `zzz`, expected one of `name`, `flag`, `tone`, `note`, `list`, `inner`"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = toml::parse<Outer>(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

TEST(TomlReadTest, ArrayFormOfARecordWithARequiredField) {
  auto doc = toml::Document::parse("s = [\"x\", -3, \"ignored\"]\nt = []\n");
  ASSERT_TRUE(doc);
  auto entries = doc->root().entries();
  ASSERT_EQ(entries.size(), 2u);
  Strict s;
  ASSERT_TRUE(toml::read_value(*doc, entries[0].value, s));
  EXPECT_EQ(s, (Strict{"x", -3}));
  auto r = toml::read_value(*doc, entries[1].value, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "TOML parse error at line 2, column 5\n  |\n2 | t = []\n  |     ^^\n"
            "invalid length 0, expected field `name` at position 0");
}

TEST(TomlReadTest, FrameCountsCharactersAndWidensTheGutter) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "# line\n";
  text += "name = \"a\"\n\"é\" = 1\n";
  auto r = toml::parse<Outer>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "TOML parse error at line 13, column 1\n   |\n13 | \"é\" = 1\n   | ^^^\n"
            "unknown field `é`, expected one of `name`, `flag`, `tone`, `note`, `list`, `inner`");

  // A value over several lines is marked up to the end of its first line.
  r = toml::parse<Outer>("name = \"a\"\nflag = [\n  1,\n]\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "TOML parse error at line 2, column 8\n  |\n2 | flag = [\n  |        ^\n"
            "invalid type: array, expected a boolean");
}

TEST(TomlReadTest, FrameQuotesABoundedWindowOfALongLine) {
  const std::string long_value(2'000'000, 'x');
  // The place near the start: the line is cut after it, and so is the string in the message.
  auto r = toml::parse<Outer>("name = \"a\"\nflag = \"" + long_value + "\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "TOML parse error at line 2, column 8\n  |\n2 | flag = \"" + std::string(79, 'x') +
                                   "\u2026\n  |        " + std::string(80, '^') + "\n" +
                                   "invalid type: string \"" + std::string(80, 'x') + "\u2026\", expected a boolean");
  // The place far into the line: the window ends there, the carets still point at it.
  r = toml::parse<Outer>("name = \"" + long_value + "\" oops\n");
  ASSERT_FALSE(r);
  const std::string chain = r.error().chain();
  EXPECT_LT(chain.size(), 400u);
  EXPECT_EQ(chain.substr(0, chain.find('\n')), "TOML parse error at line 1, column 2000011");
  EXPECT_NE(chain.find("1 | \u2026" + std::string(38, 'x') + "\" oops\n  | " + std::string(41, ' ') + "^"),
            std::string::npos)
      << chain;
}

TEST(TomlReadTest, FramesAndMessagesNeverShowSecrets) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // A URL's password, in the frame and in the value the message quotes.
      {"flag = \"postgres://kestrove:s3cret@db/kestrove\"",
       "TOML parse error at line 1, column 8\n  |\n1 | flag = \"postgres://kestrove:[REDACTED]@db/kestrove\"\n"
       "  |        ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "invalid type: string \"postgres://kestrove:[REDACTED]@db/kestrove\", expected a boolean"},
      // Places after a redacted password move with the text.
      {"url = \"x://u:longpassword@h\" oops",
       "TOML parse error at line 1, column 30\n  |\n1 | url = \"x://u:[REDACTED]@h\" oops\n  |                            ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'o'"},
      // Every key, and two URLs on one line.
      {"other = [\"a://u:one@h\", \"b://v:two@h\"]",
       "TOML parse error at line 1, column 1\n  |\n1 | other = [\"a://u:[REDACTED]@h\", \"b://v:[REDACTED]@h\"]\n"
       "  | ^^^^^\nunknown field `other`, expected one of `url`, `key`, `flag`"},
      // The whole value of a secret key, whatever its form.
      {"key = 'host=db password=s3cret' oops",
       "TOML parse error at line 1, column 33\n  |\n1 | key = [REDACTED]\n  |       ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'o'"},
      {"\"key\" = \"s3cret\nflag = true",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = toml::parse<Vault>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().find("s3cret"), std::string::npos) << r.error().chain();
    EXPECT_EQ(r.error().chain().find("password"), std::string::npos) << r.error().chain();
    if (c.error) {
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

TEST(TomlReadTest, SyntaxErrorsArePlaced) {
  auto r = toml::Document::parse("a = 1\na = 2\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().rfind("TOML parse error at line 2, column 5\n  |\n2 | a = 2\n  |     ^\n", 0), 0u)
      << r.error().chain();
  for (std::string_view bad : {std::string_view("a = \"\0\"", 7), std::string_view("[a\n"),
                               std::string_view("a = 99999999999999999999")}) {
    auto e = toml::Document::parse(bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().chain().rfind("TOML parse error at line 1, column ", 0), 0u) << e.error().chain();
  }
}

TEST(TomlWriteTest, LayoutEscapesAndKeys) {
  Outer o;
  o.name = "q\"\\\n\t\x01\x7f é";
  o.note = "n";
  o.list = {};
  o.inner.pair = std::array<std::uint8_t, 2>{0, 255};
  auto text = toml::to_string(o);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "name = \"q\\\"\\\\\\n\\t\\u0001\\u007F é\"\nflag = false\ntone = \"low\"\nnote = \"n\"\nlist = []\n"
            "\n[inner]\nlevel = 7\npair = [\n    0,\n    255,\n]\n");
  auto back = toml::parse<Outer>(*text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, o);

  o.name = "\xff";
  auto bad = toml::to_string(o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

// ---- Layout-keeping edits ---------------------------------------------------------------------

Result<std::string> edit(std::string_view text, std::vector<toml::EntryUpdate> updates) {
  auto doc = toml::Document::parse(text);
  if (!doc) return fail(doc.error());
  return toml::set_table_entries(*doc, "t", updates);
}

TEST(TomlEditTest, Table) {
  struct Case {
    const char* before;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"", "[t]\nn = 5\ns = \"x y\"\n"},
      {"\n", "\n[t]\nn = 5\ns = \"x y\"\n"},
      {"a = 1\n\n", "a = 1\n\n[t]\nn = 5\ns = \"x y\"\n"},
      // Text that only looks like headers or entries inside strings stays where it is.
      {"[t]\nm = \"\"\"\n[u]\nn = 1\n\"\"\"\nn = '''x''''' # c\n[u]\nn = 2\n",
       "[t]\nm = \"\"\"\n[u]\nn = 1\n\"\"\"\nn = 5\ns = \"x y\"\n[u]\nn = 2\n"},
      {"[t]\nd = 1979-05-27 07:32:00Z # when\ns = 'old' # c\n", "[t]\nd = 1979-05-27 07:32:00Z # when\ns = \"x y\"\nn = 5\n"},
      {"[t]\n  n = { a = [1, { b = 2 }] }\n", "[t]\n  n = 5\ns = \"x y\"\n"},
      // A table written with dotted keys under the key being set is replaced by the entry.
      {"[t]\nn.a = 1\nn.b = 2\nz = 0\n", "[t]\nn = 5\nz = 0\ns = \"x y\"\n"},
      {"[t]\nn.a = 1\ns = \"\"\nn.b = 2\n", "[t]\nn = 5\ns = \"x y\"\n"},
      {"[u.t]\nn = 1\n[t]\n[t.sub]\nn = 1\n", "[u.t]\nn = 1\n[t]\nn = 5\ns = \"x y\"\n[t.sub]\nn = 1\n"},
      {"t.n = 1\n[t.sub]\nx = 1\n", "t.n = 5\nt.s = \"x y\"\n[t.sub]\nx = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    auto r = edit(c.before, {{"n", std::int64_t{5}}, {"s", std::string("x y")}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, c.after);
  }
}

TEST(TomlEditTest, RefusesWhatCannotBeEditedInPlace) {
  auto doc = toml::Document::parse("t = { n = 1 }\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(toml::top_level_table_shape(*doc, "t"), toml::TableShape::Other);
  EXPECT_EQ(toml::top_level_table_shape(*doc, "u"), toml::TableShape::Absent);
  auto r = toml::set_table_entries(*doc, "t", std::vector<toml::EntryUpdate>{{"n", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "`t` is not a table");

  auto sub = edit("[t.n]\nx = 1\n", {{"n", std::int64_t{5}}});
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().chain(), "the [t] table cannot be rewritten in place");
}

}  // namespace
}  // namespace kestrove
