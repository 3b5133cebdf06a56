/*
 * Checks how the metadata beside a model is located, parsed and validated. metadata_path_for_model
 * derives the path, and ModelMetadata::load_for_model takes the model's path and has three
 * outcomes: a record, an empty optional when there is no side file, or an error. The model itself
 * need not exist for any of this. Tests that touch the disk each use their own temporary folder,
 * and they check errors by the outermost message as well as by the cause below it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "content/model_metadata/model_metadata.hpp"

namespace kestrove::model_metadata {
namespace {

TEST(SideFile, LiesBesideTheModelUnderItsFullFileName) {
  // The suffix follows the full file name, extension included, so models that differ only in
  // extension get separate side files.
  EXPECT_EQ(metadata_path_for_model("models/oak.glb"), "models/oak.glb.metadata.toml");
  EXPECT_EQ(metadata_path_for_model("assets/models/trees/oak.glb"), "assets/models/trees/oak.glb.metadata.toml");
  EXPECT_EQ(metadata_path_for_model("assets\\models\\oak"), "assets\\models\\oak.metadata.toml");
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so the resulting path no longer
  // has the bytes of the model's path.
  EXPECT_EQ(metadata_path_for_model("models/o\xffk.glb"), "models/o\xEF\xBF\xBDk.glb.metadata.toml");
  // A path ending in .. has no file name, so the suffix stands alone below it.
  EXPECT_EQ(metadata_path_for_model("models/.."), "models/../.metadata.toml");
}

struct SideFileCase {
  const char* name;
  std::string_view toml;
  // Expected result: a record, or the outermost error phrase and a piece of the cause.
  std::optional<ModelMetadata> metadata;
  // The {} is filled with the side file's path, which is known only once the temporary folder
  // exists.
  std::string_view display;
  // May be left empty, as an empty piece is found in any chain.
  std::string_view cause_part;
};

TEST(SideFile, CasesTable) {
  test::TempDir tree;
  const std::string model = tree.path("models/oak.glb");
  const std::string side = model + ".metadata.toml";
  const SideFileCase cases[] = {
      {"valid", "name = \"Old oak\"\nexamine = \"A gnarled oak.\"\nblocks_movement = true\n",
       ModelMetadata{"Old oak", "A gnarled oak.", true}, "", ""},
      {"keys in any order, texts kept untrimmed",
       "blocks_movement = false\nexamine = \" Mossy. \"\nname = '  Rock '\n",
       ModelMetadata{"  Rock ", " Mossy. ", false}, "", ""},
      {"blank name", "name = \" \\t \"\nexamine = \"Tall.\"\nblocks_movement = true\n", std::nullopt,
       "model metadata {} has an empty name", ""},
      {"name and examine blank", "name = \"\"\nexamine = \"\\u3000\"\nblocks_movement = true\n", std::nullopt,
       "model metadata {} has an empty name", ""},
      {"blank examine", "name = \"Oak\"\nexamine = \"\\n\"\nblocks_movement = true\n", std::nullopt,
       "model metadata {} has an empty examine description", ""},
      {"extra key", "name = \"Oak\"\nexamine = \"Tall.\"\nblocks_movement = true\nsolid = true\n", std::nullopt,
       "parse model metadata {}", "unknown field `solid`, expected one of `name`, `examine`, `blocks_movement`"},
      {"extra table", "name = \"Oak\"\nexamine = \"Tall.\"\nblocks_movement = true\n[lod]\nlevels = 2\n",
       std::nullopt, "parse model metadata {}", "unknown field `lod`"},
      {"missing blocks_movement", "name = \"Oak\"\nexamine = \"Tall.\"\n", std::nullopt,
       "parse model metadata {}", "missing field `blocks_movement`"},
      {"first missing key in field order", "blocks_movement = true\n", std::nullopt, "parse model metadata {}",
       "missing field `name`"},
      {"empty file", "", std::nullopt, "parse model metadata {}", "missing field `name`"},
      {"wrong type", "name = \"Oak\"\nexamine = \"Tall.\"\nblocks_movement = \"yes\"\n", std::nullopt,
       "parse model metadata {}", "line 3, column 19"},
      {"integer name", "name = 5\nexamine = \"Tall.\"\nblocks_movement = true\n", std::nullopt,
       "parse model metadata {}", "invalid type: integer `5`, expected a string"},
      {"dotted key makes a table", "name.first = \"Oak\"\nexamine = \"Tall.\"\nblocks_movement = true\n",
       std::nullopt, "parse model metadata {}", "invalid type: table, expected a string"},
      {"repeated key", "name = \"Oak\"\nname = \"Elm\"\nexamine = \"Tall.\"\nblocks_movement = true\n",
       std::nullopt, "parse model metadata {}", "TOML parse error at line 2"},
      {"syntax error", "name = \"Oak\nexamine = \"Tall.\"\nblocks_movement = true\n", std::nullopt,
       "parse model metadata {}", "TOML parse error at line 1"},
      {"not UTF-8", "name = \"O\xffk\"\nexamine = \"Tall.\"\nblocks_movement = true\n", std::nullopt,
       "read model metadata {}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so each write has to replace the text of the case
    // before.
    tree.write("models/oak.glb.metadata.toml", c.toml);
    auto r = ModelMetadata::load_for_model(model);
    if (c.metadata) {
      ASSERT_TRUE(r.has_value()) << r.error().chain();
      // Success alone is not enough here: an empty optional would mean that the side file was not
      // found.
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(**r, *c.metadata);
    } else {
      ASSERT_FALSE(r.has_value());
      // fmt::runtime is needed because the pattern comes from the table and is not a compile-time
      // constant.
      EXPECT_EQ(r.error().display(), fmt::format(fmt::runtime(c.display), side));
      EXPECT_NE(r.error().chain().find(c.cause_part), std::string::npos) << r.error().chain();
    }
  }
}

TEST(SideFile, ErrorsShowWhereTheFaultStands) {
  test::TempDir tree;
  tree.write("oak.glb.metadata.toml", "name = \"Oak\"\nexamine = 5\nblocks_movement = true\n");
  auto r = ModelMetadata::load_for_model(tree.path("oak.glb"));
  ASSERT_FALSE(r.has_value());
  // The key and its equals sign take up 10 characters, so the value 5 stands at column 11 and the
  // caret is placed under it.
  EXPECT_EQ(r.error().cause(),
            "TOML parse error at line 2, column 11\n"
            "  |\n"
            "2 | examine = 5\n"
            "  |           ^\n"
            "invalid type: integer `5`, expected a string");
}

TEST(SideFile, MissingSideFileIsNoError) {
  test::TempDir tree;
  // A side file named after the stem is not the model's side file.
  tree.write("models/oak.metadata.toml", "name = \"Oak\"\nexamine = \"Tall.\"\nblocks_movement = true\n");
  auto r = ModelMetadata::load_for_model(tree.path("models/oak.glb"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_FALSE(r->has_value());
  // Neither is a missing folder an error.
  auto r2 = ModelMetadata::load_for_model(tree.path("nowhere/oak.glb"));
  // A missing folder gives the same empty optional as a missing file.
  ASSERT_TRUE(r2.has_value());
  EXPECT_FALSE(r2->has_value());
}

TEST(SideFile, UnreadableSideFileIsAnError) {
  test::TempDir tree;
  // The path exists but cannot be read as text, which must be told apart from a side file that is
  // absent.
  tree.mkdir("models/oak.glb.metadata.toml");  // a folder where the file should be
  auto r = ModelMetadata::load_for_model(tree.path("models/oak.glb"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "read model metadata " + tree.path("models/oak.glb.metadata.toml"));

  // A NUL byte in the path is refused rather than opening a shorter name.
  tree.write("models/x", "name = \"X\"\nexamine = \"X.\"\nblocks_movement = true\n");
  // The length 5 covers the NUL and ".glb"; without it the string would end at the NUL and be
  // empty. The file models/x holds a valid record, so a path cut short at the NUL would load it
  // and succeed.
  auto r2 = ModelMetadata::load_for_model(tree.path("models/x") + std::string("\0.glb", 5));
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().cause(), "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace kestrove::model_metadata
