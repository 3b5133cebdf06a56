/*
 * Checks both directions of lod file naming: is_model_lod_path recognises a name and
 * model_lod_path builds one from a model path and a level. The tests pass plain path text and
 * create no files. The builder takes levels that the recogniser refuses, so the last test joins
 * the two for levels 1 and 2 only.
 */
#include <gtest/gtest.h>

#include "content/model_metadata/model_metadata.hpp"

namespace kestrove::model_metadata {
namespace {

TEST(LodNames, RecognisesLevelsOneAndTwoOnly) {
  struct Case {
    std::string_view path;
    bool lod;
  };
  // For oak.lod01.glb the extension goes first, then the last dotted part, lod01, yields the
  // number 1. If overflow went unnoticed, 2^64 + 1 would wrap to 1 and pass as a level.
  const Case cases[] = {
      {"oak.lod1.glb", true},
      {"oak.lod2.glb", true},
      {"models/trees/oak.lod2.gltf", true},
      {"models\\trees\\oak.lod1.glb", true},
      {"oak.lod01.glb", true},
      {"oak.lod+2.glb", true},
      {"oak.lod00000000000000000000000001.glb", true},
      {"oak.lod3.glb", false},
      {"oak.lod0.glb", false},
      {"oak.lod.glb", false},
      {"oak.lodx.glb", false},
      {"oak.lod+.glb", false},
      {"oak.lod-1.glb", false},
      {"oak.lod++1.glb", false},
      {"oak.lod1x.glb", false},
      {"oak.lod 1.glb", false},
      {"oak.LOD1.glb", false},
      {"oak.lod18446744073709551617.glb", false},  // 2^64 + 1 overflows
      {"oak.lod18446744073709551615.glb", false},  // fits, but is not 1 or 2
      {"lod1.glb", false},
      {"oak.lod1.old.glb", false},
      {"oak.lod1", false},  // its stem is "oak"
      {"oak.lod1.", true},  // "oak." has no extension, so the stem is the whole name's front part
      {"models/oak.glb", false},
      {"models/..", false},
      {"", false},
      {"oak.lod\xff.glb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_model_lod_path(c.path), c.lod) << c.path;
}

TEST(LodNames, BuildsTheNameBesideTheModel) {
  struct Case {
    std::string_view path;
    std::uint64_t level;
    std::optional<std::string> lod;
  };
  // The level goes before the last extension and separators stay as given. Without a usable
  // extension, or with invalid UTF-8, there is no name to build.
  const Case cases[] = {
      {"models/oak.glb", 2, "models/oak.lod2.glb"},
      {"models/oak.glb", 1, "models/oak.lod1.glb"},
      {"assets/models/trees/oak.tree.gltf", 1, "assets/models/trees/oak.tree.lod1.gltf"},
      {"models\\oak.glb", 1, "models\\oak.lod1.glb"},
      {"oak.glb", 18446744073709551615u, "oak.lod18446744073709551615.glb"},
      {"models/oak", 1, std::nullopt},
      {"models/oak.", 1, std::nullopt},
      {"models/.hidden", 1, std::nullopt},
      {"models/..", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"models/o\xffk.glb", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_lod_path(c.path, c.level), c.lod) << c.path;
}

TEST(LodNames, EveryBuiltLevelNameIsRecognised) {
  // The last path already carries a level; the new one is put after it and is the one recognised.
  for (std::string_view p : {"models/oak.glb", "a/b/c.d.e", "x.y", "models/.a.b", "m/n.lod1.glb"}) {
    for (std::uint64_t level : {1u, 2u}) {
      auto lod = model_lod_path(p, level);
      ASSERT_TRUE(lod.has_value()) << p;
      EXPECT_TRUE(is_model_lod_path(*lod)) << *lod;
    }
  }
}

}  // namespace
}  // namespace kestrove::model_metadata
