/*
 * Checks reading and writing of described records as JSON. The describe::Record specializations of
 * Point and Sample set the behaviour under test: whether an unknown key is skipped or refused,
 * whether a record may come as an array, which fields are required and which are written only on a
 * condition. The reading tests go from accepted forms to refusals and the depth limit; the writing
 * tests compare exact text and then parse it back.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

enum class Side : std::uint32_t { North, East };

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Sample {
  std::string name;
  float size = 1.0f;
  std::optional<std::array<float, 2>> origin;
  std::array<std::int32_t, 2> offset{0, 0};
  Point at;
  std::vector<Point> points;
  std::map<std::string, Side> sides;
  bool flag = true;
  std::uint8_t level = 1;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct describe::Enum<Side> {
  static constexpr std::array<std::string_view, 2> names{"north", "east"};
  // Lets {"east": null} stand for "east" when reading; writing still uses the bare name.
  static constexpr bool unit_object_form = true;
};

template <>
struct describe::Record<Point> {
  // Skipping lets `at` hold keys such as `extra` and `skip` in the tests below; the array form
  // lets [4, 5] stand for {"x": 4, "y": 5}.
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true};
  static constexpr auto fields = std::tuple{field("x", &Point::x).required(), field("y", &Point::y).required()};
};

template <>
struct describe::Record<Sample> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = true};
  // Array input is matched to this order, and `at` in fifth place is the last required field, so
  // an array may end after five elements. The written_if conditions leave out origin, offset and
  // flag at their defaults, and Sample's member initializers restore them on reading. A round trip
  // therefore needs each condition to agree with its member's initializer.
  static constexpr auto fields = std::tuple{
      field("name", &Sample::name).required(),
      field("size", &Sample::size).required(),
      field("origin", &Sample::origin).written_if(+[](const Sample& s) { return s.origin.has_value(); }),
      field("offset", &Sample::offset).written_if(+[](const Sample& s) { return s.offset != std::array{0, 0}; }),
      field("at", &Sample::at).required(),
      field("points", &Sample::points),
      field("sides", &Sample::sides),
      field("flag", &Sample::flag).written_if(+[](const Sample& s) { return !s.flag; }),
      field("level", &Sample::level),
  };
};

namespace {

Result<Sample> parse(std::string_view s) { return json::parse<Sample>(s); }

TEST(Json, ReadsObjectsInAnyOrderWithDefaults) {
  auto s = parse(R"( {"at": {"y": 2, "x": 1, "extra": {"deep": [1, {"a": null}]}}, "size": 2, "name": "a\"b\\c\n\u00e9\ud83d\ude00"} )");
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->name, "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s->size, 2.0f);
  EXPECT_EQ(s->at, (Point{1, 2}));
  EXPECT_FALSE(s->origin);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->level, 1);
}

TEST(Json, ArrayFormStopsAfterRequiredFields) {
  // Null stands for an absent origin, and the four fields after `at` keep their defaults.
  auto s = parse(R"(["n", 3.5, null, [0, -3], [4, 5]])");
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->offset, (std::array<std::int32_t, 2>{0, -3}));
  EXPECT_EQ(s->at, (Point{4, 5}));
  EXPECT_TRUE(s->points.empty());
}

TEST(Json, EnumsAcceptNamesAndUnitObjects) {
  auto s = parse(R"({"name": "", "size": 1, "at": [0, 0], "sides": {"a": "north", "b": {"east": null}, "a": "east"}})");
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->sides.at("a"), Side::East);  // a repeated map key: the later entry wins
  EXPECT_EQ(s->sides.at("b"), Side::East);
}

TEST(Json, Refusals) {
  struct Case {
    const char* text;
    const char* message;  // start of the error
  };
  // Some integers sit just past a range: 4294967296 is 2^32 for a 32-bit field, and 256 is one too
  // many for an 8-bit one. In `01` the 0 is a complete number, so the 1 is met where a comma or
  // brace belongs. Columns count from 1: the missing `at` is reported at 25, one past the closing
  // brace of a 24-character text. `tru` is refused at its first letter, because a number is wanted
  // there, before its spelling matters.
  const Case cases[] = {
      {R"({"name": "a", "size": 1})", "missing field `at` at line 1 column 25"},
      {R"({"size": 1, "at": [0, 0]})", "missing field `name`"},
      {R"({"name": "a", "name": "b", "size": 1, "at": [0, 0]})", "duplicate field `name`"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "bogus": 1})", "unknown field `bogus`, expected one of `name`, `size`"},
      {R"({"name": "a", "size": 1, "at": {"x": 4294967296, "y": 0}})", "invalid value: integer `4294967296`"},
      {R"({"name": "a", "size": 1, "at": {"x": -1, "y": 0}})", "invalid value: integer `-1`"},
      {R"({"name": "a", "size": 1, "at": {"x": 1.0, "y": 0}})", "invalid type: floating point `1.0`"},
      {R"({"name": "a", "size": 1, "at": {"x": 1e2, "y": 0}})", "invalid type: floating point `1e2`"},
      {R"({"name": "a", "size": null, "at": [0, 0]})", "invalid type: null, expected a number"},
      {R"({"name": "a", "size": 1e400, "at": [0, 0]})", "number out of range"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "offset": [1]})", "invalid length 1, expected an array of 2"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "offset": [1, 2, 3]})", "invalid length, expected an array of 2"},
      {R"({"name": "a", "size": 1, "at": [0]})", "invalid length 1, expected field `y`"},
      {R"(["a", 1, null, [0, 0], [0, 0], [], {}, true, 1, 2])", "invalid length, expected at most 9"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "sides": {"a": "North"}})", "unknown variant `North`"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "level": 256})", "invalid value: integer `256`"},
      {R"({"name": "a", "size": 1, "at": [0, 0]} x)", "trailing characters"},
      {R"({"name": "a", "size": 1, "at": [0, 0]}{})", "trailing characters"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {R"({"name": "a", "size": 1, "at": [0, 0],})", "trailing comma"},
      {R"({"name": "a" "size": 1})", "expected `,` or `}`"},
      {R"({"name": "a\q"})", "invalid escape"},
      {"{\"name\": \"a\x01\"}", "control character"},
      {"{\"name\": \"a\xFF\"}", "invalid UTF-8 in string: invalid utf-8 sequence of 1 bytes from index 1 at line 1 column 12"},
      {R"({"name": "\ud800"})", "lone leading surrogate"},
      {R"({"name": "a", "size": 01})", "expected `,` or `}`"},
      {R"({"name": "a", "size": -})", "invalid number"},
      {R"({"name": "a", "size": 1.})", "invalid number"},
      {R"({"name": "a", "size": 1, "at": [0, 0], "flag": 1})", "invalid type: number, expected a boolean"},
      {"{\"name\": \"a\",\n  \"size\": tru}", "invalid type: boolean, expected a number at line 2 column 11"},
      {R"({"name": "abc)", "unterminated string"},
      {"", "unexpected end of input"},
      {"  \n ", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto s = parse(c.text);
    ASSERT_FALSE(s) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // row may leave out the position or the list of names that ends the message.
    EXPECT_EQ(s.error().chain().rfind(c.message, 0), 0u) << c.text << "\n  gave: " << s.error().chain();
  }
}

TEST(Json, NestingLimit) {
  auto nested = [](int depth) {
    std::string points;
    // Three levels come from the fixed part of the document, so a depth of 127 adds 124 brackets
    // here.
    for (int i = 0; i < depth - 3; ++i) points += "[";
    for (int i = 0; i < depth - 3; ++i) points += "]";
    return R"({"name": "a", "size": 1, "at": {"x": 0, "y": 0, "skip": [)" + points + "]}}";
  };
  // The document's braces, `at`, `skip` and the inner arrays: 127 levels pass, 128 do not.
  EXPECT_TRUE(parse(nested(127))) << parse(nested(127)).error().chain();
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().chain().find("nesting limit exceeded"), std::string::npos);
  // A million opening brackets must come back as an error instead of exhausting the stack.
  std::string hostile(1000000, '[');
  EXPECT_FALSE(json::parse<Sample>(hostile));
}

TEST(Json, WritesBothLayouts) {
  Sample s;
  s.name = "q\"\\\n\x01\xC3\xA9/";
  s.size = 0.5f;
  s.offset = {0, -3};
  s.at = {1, 2};
  s.points = {{3, 4}};
  // Listed with "b" first, but std::map iterates by key, so the text has "a" before "b".
  s.sides = {{"b", Side::East}, {"a", Side::North}};
  s.flag = false;
  // Raw literals do not process escapes, so the bytes C3 A9 are spliced in from an ordinary one.
  // The absent origin is left out, while offset and flag differ from their defaults and appear.
  EXPECT_EQ(json::to_string(s, json::Layout::Compact),
            R"({"name":"q\"\\\n\u0001)" "\xC3\xA9" R"(/","size":0.5,"offset":[0,-3],"at":{"x":1,"y":2},)"
            R"("points":[{"x":3,"y":4}],"sides":{"a":"north","b":"east"},"flag":false,"level":1})");
  Sample empty;
  empty.origin = std::array{1.0f, -0.0f};
  // The empty `points` and `sides` stay on one line even in the pretty layout; offset and flag are
  // at their defaults and so are missing.
  EXPECT_EQ(json::to_string(empty, json::Layout::Pretty),
            "{\n  \"name\": \"\",\n  \"size\": 1.0,\n  \"origin\": [\n    1.0,\n    -0.0\n  ],\n"
            "  \"at\": {\n    \"x\": 0,\n    \"y\": 0\n  },\n  \"points\": [],\n  \"sides\": {},\n  \"level\": 1\n}");
  auto back = parse(json::to_string(s, json::Layout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(Json, StringArraysTakeEveryPath) {
  // Plain rows take a short path on both sides; rows with escapes or non-ASCII take the general
  // one. Both must give the same text and read back the same.
  const std::vector<std::vector<std::string>> grid = {
      {}, {"grass"}, {"grass", "dirt-path", "a-rather-long-tile-type-identifier-1234"},
      {"q\"uote", "back\\slash", "new\nline", "\x01", "caf\xC3\xA9"}};
  struct Case {
    json::Layout layout;
    const char* text;
  };
  const Case cases[] = {
      {json::Layout::Compact,
       R"([[],["grass"],["grass","dirt-path","a-rather-long-tile-type-identifier-1234"],)"
       R"(["q\"uote","back\\slash","new\nline","\u0001","caf)" "\xC3\xA9" R"("]])"},
      {json::Layout::Pretty,
       "[\n  [],\n  [\n    \"grass\"\n  ],\n  [\n    \"grass\",\n    \"dirt-path\",\n"
       "    \"a-rather-long-tile-type-identifier-1234\"\n  ],\n  [\n    \"q\\\"uote\",\n    \"back\\\\slash\",\n"
       "    \"new\\nline\",\n    \"\\u0001\",\n    \"caf\xC3\xA9\"\n  ]\n]"},
  };
  for (const auto& c : cases) {
    const std::string text = json::to_string(grid, c.layout);
    EXPECT_EQ(text, c.text);
    auto back = json::parse<std::vector<std::vector<std::string>>>(text);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(*back, grid);
  }
  // Faults inside an array of strings: a trailing comma, a missing comma, an early end, a number
  // in place of a string and an unknown escape. The short path must refuse them just as the
  // general one does.
  for (const char* bad : {R"([["a",]])", R"([["a" "b"]])", R"([["a")", R"([[1]])", R"([["a\q"]])"}) {
    EXPECT_FALSE((json::parse<std::vector<std::vector<std::string>>>(bad))) << bad;
  }
}

}  // namespace
}  // namespace kestrove
