/*
 * Checks how a zone definition is read from JSON and written back. Text goes through
 * `parse_zone_json`, which yields a zone or an error whose `chain()` is compared with expected
 * wording; a zone goes through `serialize` into a string that is compared with literal text, so
 * key order and number spelling are part of what is held fixed. Parsing covers the document's
 * shape, number ranges and grid size only: an empty grid or tile type table still parses, and it
 * is `validate` that turns it down. The tests share helpers but no mutable state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/json.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {
namespace {

// The literals join into one line of JSON with no white space between them, because the test
// compares the whole output with it. Changing a default value, adding an environment field or
// moving a key means changing this text too. Whole numbers keep a fraction, as in `200.0`.
constexpr const char* kDefaultEnvironmentCompact =
    R"({"sun":{"azimuth_degrees":200.0,"elevation_degrees":20.0,"color":[1.0,0.74,0.47],"intensity":3.0},)"
    R"("ambient":{"sky_color":[0.56,0.5,0.6],"ground_color":[0.38,0.26,0.17],"intensity":0.5},)"
    R"("sky":{"day":{"zenith_color":[0.112,0.144,0.687],"middle_color":[0.631,0.262,0.597],)"
    R"("horizon_color":[0.888,0.242,0.048]},"night":{"zenith_color":[0.004,0.018,0.162],)"
    R"("middle_color":[0.175,0.019,0.392],"horizon_color":[0.871,0.045,0.527]},"intensity":1.6,)"
    R"("sun_disc_degrees":1.4,"sun_glow":1.0,"cloud_coverage":0.3,"star_brightness":1.0},)"
    R"("fog":{"color":[1.0,0.84,0.64],"density":0.022,"base_height":0.5,"height_falloff":0.14,)"
    R"("noise_scale":0.07,"noise_strength":0.35,"wind":[0.35,0.12],"max_distance":100.0,)"
    R"("ambient_scattering":1.0,"sun_scattering":0.3,"anisotropy":0.6},)"
    R"("post":{"exposure_ev":0.0,"contrast":1.08,"saturation":1.05,"white_balance":[1.0,0.97,0.92],)"
    R"("vignette":0.3,"bloom_intensity":0.25,"bloom_threshold":1.0}})";

// Serializes into a fresh writer on each call, so nothing carries over from one zone to the next.
// `take` comes last because the text is complete only once `serialize` has returned.
std::string compact_json(const ZoneDefinition& z) {
  json::Writer w(json::Layout::Compact);
  z.serialize(w);
  return w.take();
}
std::string pretty(const ZoneDefinition& z) {
  json::Writer w(json::Layout::Pretty);
  z.serialize(w);
  return w.take();
}

// Sets the tile types in the order stone, grass, while the expected text lists grass first, so the
// example also shows that output follows ID order. Scale and environment are left unset on
// purpose: the pretty text expects scale 1.0 on each axis and the default sun azimuth of 200.0.
ZoneDefinition mistwood_example() {
  ZoneDefinition z;
  z.id = "mistwood_start";
  z.tile_size = 2.0f;
  z.spawn = {0, 1};
  z.player_asset = "models/rocks/stone_rock.glb";
  z.tile_types["stone"] = {{0.44f, 0.42f, 0.38f, 1.0f}, false};
  z.tile_types["grass"] = {{0.2f, 0.34f, 0.18f, 1.0f}, true};
  z.tiles = {{"grass", "stone"}, {"grass", "grass"}};
  ZoneAssetPlacement p;
  p.path = "models/rocks/stone_rock.glb";
  p.tile_x = 1;
  p.tile_y = 1;
  p.offset = {0.0f, 0.0f, 0.25f};
  z.assets.push_back(p);
  return z;
}

// Compares the start and the end of the pretty text literally, then derives the compact form from
// it, so the two layouts cannot drift apart in keys, order or number spelling.
TEST(ZoneJson, PrettyLayoutOfTheExampleZone) {
  const std::string text = pretty(mistwood_example());
  // Stops just inside the environment, since the default environment is spelled out in full
  // elsewhere. Grass has no `walkable` key because true is the default; stone is false and so
  // carries it.
  const std::string head = R"({
  "id": "mistwood_start",
  "tile_size": 2.0,
  "spawn": {
    "tile_x": 0,
    "tile_y": 1
  },
  "player_asset": "models/rocks/stone_rock.glb",
  "tile_types": {
    "grass": {
      "color": [
        0.2,
        0.34,
        0.18,
        1.0
      ]
    },
    "stone": {
      "color": [
        0.44,
        0.42,
        0.38,
        1.0
      ],
      "walkable": false
    }
  },
  "tiles": [
    [
      "grass",
      "stone"
    ],
    [
      "grass",
      "grass"
    ]
  ],
  "assets": [
    {
      "path": "models/rocks/stone_rock.glb",
      "tile_x": 1,
      "tile_y": 1,
      "offset": [
        0.0,
        0.0,
        0.25
      ],
      "scale": [
        1.0,
        1.0,
        1.0
      ]
    }
  ],
  "environment": {
    "sun": {
      "azimuth_degrees": 200.0,
)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The tail is exactly 40 characters: 28 for the indented `bloom_threshold` entry, then 12 for
  // the line feeds, indents and three closing braces. It also shows that no line feed follows the
  // last brace. If the last field changes, the 40 must change with it.
  EXPECT_EQ(text.substr(text.size() - 40), "      \"bloom_threshold\": 1.0\n    }\n  }\n}");
  // Compact: the same document without white space outside strings.
  std::string squeezed;
  // Tracks whether the scan is inside a string, because spaces there are data and must survive the
  // squeezing.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Looking back one character is enough to spot an escaped quote because the example's strings
    // hold no backslashes. The test for `i == 0` keeps the look-back from reading before the start
    // of the text.
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    // Runs after the toggle, so the space in `"id": "mistwood_start"` is seen as outside a string
    // and dropped. Only spaces and line feeds are removed, which are the only white space the
    // expected layout uses.
    if (!in_string && (c == ' ' || c == '\n')) continue;
    squeezed += c;
  }
  EXPECT_EQ(compact_json(mistwood_example()), squeezed);
}

// Gives only the required keys. The output shows which optional parts are written regardless:
// `assets` appears as an empty array and `environment` in full, while the scene origin, entity
// offset and buildings are left out.
TEST(ZoneJson, MinimalDocumentGetsDefaults) {
  auto z = parse_zone_json(R"({"id": "a", "tile_size": 2, "spawn": {"tile_x": 0, "tile_y": 0},
    "player_asset": "m.glb", "tile_types": {}, "tiles": []})");
  // ASSERT rather than EXPECT, because the lines below dereference `z` and must not run when
  // parsing failed.
  ASSERT_TRUE(z) << z.error().chain();
  EXPECT_FALSE(z->scene_origin);
  EXPECT_EQ(z->world_entity_tile_offset, (std::array<std::int32_t, 2>{0, 0}));
  EXPECT_TRUE(z->assets.empty());
  EXPECT_TRUE(z->buildings.empty());
  EXPECT_EQ(z->environment, environment::ZoneEnvironment{});
  EXPECT_EQ(compact_json(*z), std::string(R"({"id":"a","tile_size":2.0,"spawn":{"tile_x":0,"tile_y":0},)"
                                     R"("player_asset":"m.glb","tile_types":{},"tiles":[],"assets":[],"environment":)") +
                             kDefaultEnvironmentCompact + "}");
}

// Builds a valid one-tile document as plain text, without checking what is added. `extra_fields`
// must start with a comma, as it is pasted after a finished field, and may repeat a key already
// present, which the refusal cases use to provoke duplicates. `placement` is one JSON element,
// wrapped here in an `assets` array.
std::string zone_text(std::string_view extra_fields, std::string_view placement = "") {
  std::string s = R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m.glb",
    "tile_types": {"g": {"color": [0, 0, 0, 1]}}, "tiles": [["g"]])";
  if (!placement.empty()) s += std::string(R"(, "assets": [)") + std::string(placement) + "]";
  s += extra_fields;
  s += "}";
  return s;
}

// Reads each document and writes it again, looking for a fragment that must or must not be in the
// compact output. An optional value equal to its default disappears on writing, even when the
// input spelled it out.
TEST(ZoneJson, OptionalKeysAreWrittenOnlyWhenTheyCarrySomething) {
  struct Case {
    std::string fields;
    std::string placement;
    std::string expect_in;       // substring of the compact output
    std::string expect_not_in;   // substring that must not appear
  };
  // An offset of `[0, 0]` is dropped, but `[0, -3]` is written whole, zero included. A rotation of
  // -0.0 counts as zero, since the two compare equal. The `scene_origin` row includes the
  // following `"spawn"` key in its fragment, which fixes the position of the field as well as its
  // value.
  const Case cases[] = {
      {R"(, "world_entity_tile_offset": [0, 0])", "", "", "world_entity_tile_offset"},
      {R"(, "world_entity_tile_offset": [0, -3])", "", R"("world_entity_tile_offset":[0,-3])", ""},
      {R"(, "scene_origin": null)", "", "", "scene_origin"},
      {R"(, "scene_origin": [1.5, -2])", "", R"("scene_origin":[1.5,-2.0],"spawn")", ""},
      {"", R"({"path": "p.glb", "tile_x": 0, "tile_y": 0, "rotation_degrees": -0.0})", "", "rotation_degrees"},
      {"", R"({"path": "p.glb", "tile_x": 0, "tile_y": 0, "rotation_degrees": 359.5})", R"("rotation_degrees":359.5)", ""},
      {"", R"({"path": "p.glb", "display_name": null, "tile_x": 0, "tile_y": 0})", "", "display_name"},
      {"", R"({"path": "p.glb", "display_name": "", "tile_x": 0, "tile_y": 0})", R"("display_name":"")", ""},
      {R"(, "tile_types": {"g": {"color": [0, 0, 0, 1], "walkable": true}})", "", R"({"g":{"color":[0.0,0.0,0.0,1.0]}})", "walkable"},
      {R"(, "buildings": [])", "", "", "buildings"},
  };
  for (const auto& c : cases) {
    std::string text = zone_text("", c.placement);
    // The tile type row cannot go through `zone_text`, which already writes `tile_types`: a second
    // copy would be refused as a duplicate field. That row gets a document built without the key,
    // and the others append their fields to the standard one.
    if (!c.fields.empty()) {
      // Replace a default key by putting the extra key in a fresh document.
      text = c.fields.find("tile_types") != std::string::npos
                 ? std::string(R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m.glb", "tiles": [["g"]])") +
                       c.fields + "}"
                 : zone_text(c.fields, c.placement);
    }
    auto z = parse_zone_json(text);
    ASSERT_TRUE(z) << text << "\n" << z.error().chain();
    const std::string out = compact_json(*z);
    // Each row may fill in either fragment; one left empty is skipped, as searching for an empty
    // string would succeed at position 0 and prove nothing.
    if (!c.expect_in.empty()) {
      EXPECT_NE(out.find(c.expect_in), std::string::npos) << c.expect_in << "\n" << out;
    }
    if (!c.expect_not_in.empty()) {
      EXPECT_EQ(out.find(c.expect_not_in), std::string::npos) << out;
    }
  }
}

// Covers what the reader accepts beyond the plain object form: keys in any order, unknown keys
// inside `spawn` together with their nested values, repeated tile type IDs, and arrays in place of
// objects. The unknown key is tolerated in `spawn` only by contrast with the zone and its
// placements, where the refusal cases expect an error.
TEST(ZoneJson, ReadingRules) {
  // Same keys in another order read to the same zone; tile types come out sorted.
  auto a = parse_zone_json(R"({"tiles": [["b", "a"]], "tile_types": {"b": [[0, 0, 0, 1], false], "a": [[1, 1, 1, 1]]},
    "player_asset": "m.glb", "spawn": {"tile_y": 0, "unknown": {"nested": [1, 2]}, "tile_x": 0}, "tile_size": 2, "id": "z"})");
  ASSERT_TRUE(a) << a.error().chain();
  // Tile types are given here as `[color, walkable]`. Type `a` leaves out the second element and
  // so gets the default, true.
  EXPECT_EQ(a->tile_types.at("b").walkable, false);
  EXPECT_EQ(a->tile_types.at("a").walkable, true);
  const std::string out = compact_json(*a);
  // The colon in the search text matters: `"a"` and `"b"` also occur as cells in `tiles`, but only
  // a key is followed by a colon.
  EXPECT_LT(out.find(R"("a":)"), out.find(R"("b":)"));
  EXPECT_EQ(a->tile_size, 2.0f);
  EXPECT_NE(out.find(R"("tile_size":2.0)"), std::string::npos);

  // Repeated tile type IDs: the later one wins.
  auto dup = parse_zone_json(R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m.glb",
    "tile_types": {"g": [[0, 0, 0, 1]], "g": [[1, 0, 0, 1]]}, "tiles": [["g"]]})");
  // Tile types form a map, so a repeated ID replaces the earlier entry: red goes from 0 to 1. A
  // repeated field of the zone itself, such as `id`, is refused instead.
  ASSERT_TRUE(dup) << dup.error().chain();
  EXPECT_EQ(dup->tile_types.at("g").color[0], 1.0f);

  // Array forms.
  auto placed = parse_zone_json(zone_text("", R"(["p.glb", null, null, 1, 1])"));
  // In array form the fields go by position: the path, two optional fields given as null, then
  // `tile_x` and `tile_y`. Elements missing after those take defaults, here offset 0 and scale 1.
  ASSERT_TRUE(placed) << placed.error().chain();
  EXPECT_EQ(placed->assets[0].offset, (std::array{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(placed->assets[0].scale, (std::array{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(placed->assets[0].tile_x, 1u);
  // Eight elements reach as far as the tile grid. The later ones may be left out, and the refusal
  // cases show that eleven is the most allowed.
  auto as_array = parse_zone_json(R"(["z", 1, null, [0, 0], [0, 0], "m.glb", {}, []])");
  ASSERT_TRUE(as_array) << as_array.error().chain();
  EXPECT_EQ(as_array->id, "z");

  // Strings survive a round trip byte for byte.
  ZoneDefinition z = *placed;
  z.assets[0].display_name = "q\"\\\n\x01\xC3\xA9";
  const std::string text = compact_json(z);
  // The UTF-8 bytes sit in an ordinary literal between raw ones, because a raw string would keep
  // `\xC3` as four characters.
  EXPECT_NE(text.find(R"("display_name":"q\"\\\n\u0001)" "\xC3\xA9" "\""), std::string::npos) << text;
  auto back = parse_zone_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, z);
}

// Each document breaks one rule, and the error must contain the given phrase as well as a
// position. Phrases are matched as substrings, so the wording around them can change without
// touching the table.
TEST(ZoneJson, Refusals) {
  // Left without its closing brace so that a case can add a field and then close the object
  // itself.
  const std::string placement_base = R"({"path": "p.glb", "tile_x": 0, "tile_y": 0)";
  struct Case {
    std::string text;
    std::string message;  // part of the error
  };
  // The integers sit just past their types: 4294967296 is 2^32, one above the largest unsigned
  // 32-bit value, and 2147483648 is 2^31, one above the largest signed one. `1.0` and `1e2` are
  // refused as tile indices although both are whole, because a fraction or exponent makes a number
  // floating point. The document lacking both `id` and `tiles` must name `id`.
  const Case cases[] = {
      {zone_text(R"(, "extra": 1)"), "unknown field `extra`"},
      {zone_text("", placement_base + R"(, "extra": 1})"), "unknown field `extra`"},
      {zone_text(R"(, "id": "b")"), "duplicate field `id`"},
      {zone_text("", R"({"path": "p.glb", "tile_x": 4294967296, "tile_y": 0})"),
       "invalid value: integer `4294967296`"},
      {zone_text("", R"({"path": "p.glb", "tile_x": 1.0, "tile_y": 0})"), "floating point `1.0`"},
      {zone_text("", R"({"path": "p.glb", "tile_x": 1e2, "tile_y": 0})"), "floating point `1e2`"},
      {zone_text("", R"({"path": "p.glb", "tile_x": -1, "tile_y": 0})"), "integer `-1`"},
      {zone_text("", placement_base + R"(, "offset": [0, 0]})"), "invalid length 2"},
      {zone_text("", placement_base + R"(, "offset": [0, 0, 0, 0]})"), "invalid length"},
      {zone_text("", placement_base + R"(, "scale": null})"), "invalid type: null"},
      {zone_text("", R"(["p.glb", null, null, 1])"), "expected field `tile_y`"},
      {R"(["z", 1, null, [0, 0], [0, 0], "m.glb", {}, [], [], {}, [], 1])", "at most 11"},
      {zone_text(R"(, "spawn": [1])"), "duplicate field `spawn`"},
      {R"({"id": "a", "tile_size": 1, "spawn": [1], "player_asset": "m", "tile_types": {}, "tiles": []})",
       "expected field `tile_y`"},
      {R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m", "tile_types": {"g": {"color": [0, 0, 1]}}, "tiles": []})",
       "invalid length 3"},
      {R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m", "tile_types": [], "tiles": []})",
       "invalid type: array, expected an object"},
      {R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m", "tiles": []})", "missing field `tile_types`"},
      {R"({"tile_size": 1, "spawn": [0, 0], "player_asset": "m", "tile_types": {}})", "missing field `id`"},
      {zone_text("") + " {}", "trailing characters"},
      {zone_text("") + ",", "trailing characters"},
      {"\xEF\xBB\xBF" + zone_text(""), "expected value"},
      {zone_text(R"(, "world_entity_tile_offset": [0, 2147483648])"), "integer `2147483648`"},
      {zone_text(R"(, "environment": {"sun": {"bogus": 1}})"), "unknown field `bogus`"},
      {zone_text("", placement_base + R"(, "display_name": "\ud800"})"), "surrogate"},
  };
  for (const auto& c : cases) {
    auto z = parse_zone_json(c.text);
    ASSERT_FALSE(z) << c.text;
    EXPECT_NE(z.error().chain().find(c.message), std::string::npos) << c.text << "\n  gave: " << z.error().chain();
    // A position is required of every refusal in this table, including those found only at the end
    // of an object, such as a missing field.
    EXPECT_NE(z.error().chain().find(" at line "), std::string::npos) << z.error().chain();
  }
  // Trailing white space and line feeds are fine.
  EXPECT_TRUE(parse_zone_json(zone_text("") + " \n\r\n\t"));
}

// A grid's rows are read within the zone's limits: a grid that is too large is refused at its
// first row or cell past 256, with validation's own sentence and nothing else, before the rest of
// the document is read. Each document here breaks off right after the element that is one too
// many, so a reader that went on would report the unfinished document instead.
TEST(ZoneJson, AGridTooLargeIsRefusedAtTheFirstRowOrCellPastTheLimit) {
  // Ends right after the `tiles` key, so that a grid, finished or not, can be appended.
  const std::string head = R"({"id": "a", "tile_size": 1, "spawn": [0, 0], "player_asset": "m.glb",
    "tile_types": {"g": {"color": [0, 0, 0, 1]}}, "tiles": )";
  // Returns a row without its closing bracket: `cells(2)` gives `["g", "g"`. Callers close it or
  // break off there.
  const auto cells = [](std::size_t n) {
    std::string row = "[";
    for (std::size_t i = 0; i < n; ++i) row += i == 0 ? "\"g\"" : ", \"g\"";
    return row;
  };
  // Closes each row but leaves the grid open: `rows(2, 1)` gives `[["g"], ["g"]`.
  const auto rows = [&](std::size_t n, std::size_t width) {
    std::string grid = "[";
    for (std::size_t i = 0; i < n; ++i) grid += (i == 0 ? "" : ", ") + cells(width) + "]";
    return grid;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // The second row puts three rows of four cells before the wide one, so the cell limit must hold
  // for every row and not just the first. The widths differ as well, but the size is what gets
  // reported.
  const Case cases[] = {
      {"row 0 of 257 cells", head + "[" + cells(257) + ", "},
      {"a later row of 257 cells", head + rows(3, 4) + ", " + cells(257) + ", \"g"},
      {"257 rows", head + rows(257, 1) + ", [\"g\"], "},
      {"257 rows in the array form",
       R"(["a", 1, null, [0, 0], [0, 0], "m.glb", {"g": [[0, 0, 0, 1]]}, )" + rows(257, 1) + ", ["},
  };
  for (const Case& c : cases) {
    auto z = parse_zone_json(c.text);
    ASSERT_FALSE(z) << c.name;
    // Compares the whole chain, so a position or context added to this error would fail here,
    // unlike the other parse errors, which carry a line.
    EXPECT_EQ(z.error().chain(), kZoneTooLargeText) << c.name;
    EXPECT_TRUE(is_zone_too_large(z.error())) << c.name;
  }
  // 256 on both sides is within the limit, and reads whole.
  auto largest = parse_zone_json(head + rows(256, 256) + "]}");
  // The added `]}` closes the grid and the zone, which `rows` and `head` left open.
  ASSERT_TRUE(largest) << largest.error().chain();
  EXPECT_EQ(largest->tiles.size(), 256u);
  EXPECT_EQ(largest->tiles.back().size(), 256u);
  // Other faults of a document are faults of the document, whatever their text says.
  auto other = parse_zone_json(head + "[[1]]}");
  ASSERT_FALSE(other);
  EXPECT_FALSE(is_zone_too_large(other.error()));
  // An error made by hand from the same sentence, under a context, does not count, so sharing the
  // words is not enough.
  EXPECT_FALSE(is_zone_too_large(Error(std::string(kZoneTooLargeText)).context("parse zone definition x.json")));
}

// Numbers are read at 64 bits and then narrowed to 32. Too large for the first step refuses the
// document; too large only for the second, such as 1e39, becomes infinity. Too small is no error:
// 1e-400 reads as 0.
TEST(ZoneJson, FloatsReadBackExactly) {
  auto z = parse_zone_json(zone_text("", R"({"path": "p.glb", "tile_x": 0, "tile_y": 0,
     "offset": [1e-7, 0.1, -3.4028235e+38], "scale": [1e13, 1e-45, 1e400000000000000000000]})"));
  ASSERT_FALSE(z);  // a number too large for a 64-bit float is refused
  auto ok = parse_zone_json(zone_text("", R"({"path": "p.glb", "tile_x": 0, "tile_y": 0,
     "offset": [1e-7, 0.1, -3.4028235e+38], "scale": [1e13, 1e-45, 1e39], "rotation_degrees": 1e-400})"));
  ASSERT_TRUE(ok) << ok.error().chain();
  const auto& p = ok->assets[0];
  EXPECT_TRUE(std::isinf(p.scale[2]));  // fits a 64-bit float but not a 32-bit one
  EXPECT_EQ(p.rotation_degrees, 0.0f);
  const std::string out = compact_json(*ok);
  // 1e-45 is rounded to the smallest 32-bit float, whose shortest spelling is again 1e-45.
  // Infinity has no form in JSON and is written as null, so that one value does not survive the
  // trip.
  EXPECT_NE(out.find(R"("offset":[1e-7,0.1,-3.4028235e+38],"scale":[1e+13,1e-45,null])"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrove::zone
