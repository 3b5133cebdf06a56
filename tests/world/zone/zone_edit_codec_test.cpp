/*
 * Pins the binary form of zone edits from both directions. Fixed byte strings and sizes hold the
 * layout still, hand-built inputs check which error a bad index, tag or string gives, and sample
 * edits go out and back through the encoder and decoder. Round trips are compared as encoded
 * bytes, since the samples hold floats for which == is no proof of identity. The last test covers
 * the counting pass that measures an edit against a byte budget.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/codec.hpp"
#include "world/zone/zone_edit.hpp"

namespace kestrove::zone {
namespace {

using codec::Bytes;
using building::BuildingEdge;
using building::EdgeSide;
using building::OpeningKind;

Bytes encode(const ZoneEdit& e) {
  auto r = codec::encode(e, 65536);
  EXPECT_TRUE(r);
  return *r;
}

// Layout: a little-endian u32 variant index, then the fields without padding. List lengths and
// building indices take 8 bytes, enums 4, an optional one tag byte before its value. The opening
// edit is thus 4 + 8 + 12 + 1 = 25 bytes when empty and 29 with a kind.
TEST(ZoneEditCodec, GoldenBytes) {
  EXPECT_EQ(encode(ZoneEdit::SetSpawnPoint{{3, 5}}), (Bytes{7, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(encode(ZoneEdit::MoveBuilding{1, {-2, 0}, 1}),
            (Bytes{0x0C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1}));
  auto none = encode(ZoneEdit::SetBuildingOpening{0, BuildingEdge{{1, 1}, EdgeSide::East}, std::nullopt});
  EXPECT_EQ(none.size(), 25u);
  EXPECT_EQ(none.back(), 0);
  auto window = encode(ZoneEdit::SetBuildingOpening{0, BuildingEdge{{1, 1}, EdgeSide::East}, OpeningKind::Window});
  ASSERT_EQ(window.size(), 29u);
  EXPECT_EQ(Bytes(window.end() - 5, window.end()), (Bytes{1, 1, 0, 0, 0}));
  building::ZoneBuilding house;
  house.tiles.resize(16);
  house.openings.resize(1);
  house.storeys = 2;
  auto add = encode(ZoneEdit::AddBuilding{house});
  // 4 variant + 4 style + (8 + 16 * 8) tiles + (8 + 16) openings + 12 chimney + 1 storeys = 181.
  EXPECT_EQ(add.size(), 181u);
  EXPECT_EQ(add.back(), 2);
  EXPECT_EQ(encode(ZoneEdit::PaintTiles{}).size(), 16u);
  EXPECT_EQ(encode(ZoneEdit::SetEnvironment{}).size(), 240u);
}

TEST(ZoneEditCodec, DecoderRefusesBadIndices) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // Parentheses matter: Bytes{8, 0} would be two bytes, not eight zeros. The block serves as a
  // building index or as the length of an empty list.
  const Bytes u64_zero(8, 0);
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Each input is well formed up to the value that must be refused, so the expected text can only
  // come from that value. In the last one 0xC3 opens a two-byte sequence and 0x28 cannot continue
  // it.
  const Case cases[] = {
      {{16, 0, 0, 0}, "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {cat({{0, 0, 0, 0}, u64_zero, {5, 0, 0, 0}}), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {{2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {cat({{13, 0, 0, 0}, u64_zero, {3, 0, 0, 0}}), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {cat({{15, 0, 0, 0}, u64_zero, Bytes(8, 0), {4, 0, 0, 0}}), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {cat({{15, 0, 0, 0}, u64_zero, Bytes(12, 0), {1, 2, 0, 0, 0}}), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {cat({{15, 0, 0, 0}, u64_zero, Bytes(12, 0), {2}}), "tag for enum is not valid, found 2"},
      {cat({{3, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}, {0xC3, 0x28}, Bytes(12, 0)}),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    codec::Reader r(c.bytes);
    auto e = ZoneEdit::deserialize(r);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error().chain(), c.error);
  }
}

// One edit per variant, in the order of the variant indices; a new variant needs an entry here to
// be covered by the round trip.
std::vector<ZoneEdit> sample_edits() {
  building::ZoneBuilding house;
  house.style = building::BuildingStyle::StoneCastle;
  // The repeated tile and the zero storeys are deliberate: the codec has to carry such values
  // unchanged, not judge them.
  house.tiles = {{1, 2}, {0, 0}, {1, 2}};
  house.openings = {{{{1, 2}, EdgeSide::West}, OpeningKind::Door}};
  house.chimney = {{0, 0}, EdgeSide::South};
  house.storeys = 0;
  environment::ZoneEnvironment env;
  // -0.0f equals 0.0f under == and a NaN differs even from itself, so only a byte comparison shows
  // that sign and payload survived.
  env.fog.density = -0.0f;
  env.sun.intensity = std::nanf("3");
  return {
      ZoneEdit::PaintTiles{{{1, 2}, {3, 4}}, GroundTilePreset::StonePath},
      ZoneEdit::SetEnvironment{env},
      ZoneEdit::Resize{300, 0, SceneResizeDirection::West},
      ZoneEdit::PlaceAsset{"models/\xC3\xA9.glb", -0.0f, INFINITY, 359.9f},
      ZoneEdit::MoveAsset{~0ull, 1.5f, -2.5f},
      ZoneEdit::RotateAsset{7, -1e-6f},
      ZoneEdit::RemoveAsset{3},
      ZoneEdit::SetSpawnPoint{{4294967295u, 0}},
      ZoneEdit::ClearAssets{{}},
      ZoneEdit::AddBuilding{house},
      ZoneEdit::RemoveBuilding{9},
      ZoneEdit::SetBuildingTiles{2, {{5, 5}}},
      ZoneEdit::MoveBuilding{0, {-2147483647 - 1, 2147483647}, 255},
      ZoneEdit::SetBuildingStyle{1, building::BuildingStyle::WoodThatch},
      ZoneEdit::SetBuildingStoreys{1, 2},
      ZoneEdit::SetBuildingOpening{4, BuildingEdge{{9, 9}, EdgeSide::North}, OpeningKind::Door},
  };
}

TEST(ZoneEditCodec, RoundTripsEveryVariantBitForBit) {
  for (const auto& edit : sample_edits()) {
    Bytes bytes = encode(edit);
    bytes.push_back(0xAB);  // whatever follows belongs to the caller
    codec::Reader r(bytes);
    auto back = ZoneEdit::deserialize(r);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_EQ(encode(*back), Bytes(bytes.begin(), bytes.end() - 1));
    // Every edit cut short by one byte is refused at the end of the input.
    codec::Reader cut(codec::ByteView(bytes.data(), bytes.size() - 2));
    // The view ends two bytes early: one for the appended 0xAB, one for the edit's own last byte.
    auto short_edit = ZoneEdit::deserialize(cut);
    ASSERT_FALSE(short_edit);
    EXPECT_EQ(short_edit.error().chain().rfind("io error: ", 0), 0u);
  }
}

TEST(ZoneEditCodec, CountingPassFailsWhenTheBudgetRunsOut) {
  ZoneEdit edit = ZoneEdit::PaintTiles{std::vector<TilePosition>(10), GroundTilePreset::Grass};
  // 4 variant + 8 length + 10 * 8 tiles + 4 preset = 96, so a budget equal to the size passes and
  // one byte less fails.
  codec::Counter exact(96);
  EXPECT_TRUE(edit.serialize(exact));
  codec::Counter short_budget(95);
  EXPECT_FALSE(edit.serialize(short_budget));
}

}  // namespace
}  // namespace kestrove::zone
