#include "core/path.hpp"

#include <gtest/gtest.h>

namespace kestrove::path {
namespace {

TEST(Path, ComponentsFollowOneGrammarOnEveryPlatform) {
  using K = ComponentKind;
  struct Case {
    const char* path;
    std::vector<Component> parts;
  };
  const Case cases[] = {
      {"models/tree.glb", {{K::Normal, "models"}, {K::Normal, "tree.glb"}}},
      {"models\\trees//oak.glb/", {{K::Normal, "models"}, {K::Normal, "trees"}, {K::Normal, "oak.glb"}}},
      {"models/./tree.glb", {{K::Normal, "models"}, {K::Normal, "tree.glb"}}},
      {"./models", {{K::CurDir, "."}, {K::Normal, "models"}}},
      {"a/../b", {{K::Normal, "a"}, {K::ParentDir, ".."}, {K::Normal, "b"}}},
      {"/models", {{K::Root, "/"}, {K::Normal, "models"}}},
      {"C:models", {{K::Prefix, "C:"}, {K::Normal, "models"}}},
      {"C:\\models", {{K::Prefix, "C:"}, {K::Root, "\\"}, {K::Normal, "models"}}},
      {"\\\\server\\share", {{K::Prefix, "\\\\server"}, {K::Root, "\\"}, {K::Normal, "share"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(components(c.path), c.parts) << c.path;
}

TEST(Path, AbsoluteMeansDriveWithSeparatorOrTwoSeparators) {
  for (const char* p : {"C:/models/tree.glb", "c:\\x", "//server/share", "\\\\?\\C:\\x", "\\/x"}) {
    EXPECT_TRUE(is_absolute(p)) << p;
  }
  for (const char* p : {"models/tree.glb", "/models", "C:models", "1:/x", ""}) EXPECT_FALSE(is_absolute(p)) << p;
}

TEST(Path, FileNameStemAndExtension) {
  struct Case {
    const char* path;
    std::optional<std::string_view> name, stem, ext;
  };
  const Case cases[] = {
      {"models/old_oak-tree.glb", "old_oak-tree.glb", "old_oak-tree", "glb"},
      {"models/tree.lod1.glb", "tree.lod1.glb", "tree.lod1", "glb"},
      {"models/.hidden", ".hidden", ".hidden", std::nullopt},
      {"models/oak.", "oak.", "oak", std::nullopt},
      {"models/noext", "noext", "noext", std::nullopt},
      {"models/trees/", "trees", "trees", std::nullopt},
      {"models/..", std::nullopt, std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
}

TEST(Path, JoinBelowAndParent) {
  EXPECT_EQ(join_below("assets", "models\\rocks/./stone_rock.glb"), "assets/models/rocks/stone_rock.glb");
  EXPECT_EQ(parent("assets/zones/town.json"), "assets/zones");
  EXPECT_EQ(parent("town.json"), "");
  EXPECT_EQ(parent("/town.json"), "/");
  EXPECT_EQ(parent("/tmp/x/town.json"), "/tmp/x");
}

}  // namespace
}  // namespace kestrove::path
