#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "content_fixtures/gltf_text.hpp"
#include "support/temp_dir.hpp"
#include "core/json.hpp"
#include "world/zone/zone.hpp"
#include "world/zone/zone_drawing.hpp"

namespace kestrove::zone {
namespace {

using building::EdgeSide;
using building::OpeningKind;
using test::ScopedChdir;
using test::TempDir;
using testing::house_at;
using testing::zone_from_drawing;

constexpr const char* kSolidSideFile = "name = \"Rock\"\nexamine = \"A grey rock.\"\nblocks_movement = true\n";
constexpr const char* kPlainSideFile = "name = \"Bush\"\nexamine = \"Green.\"\nblocks_movement = false\n";

// Every test runs in a fresh folder that holds the asset tree it writes.
class ZoneFiles : public ::testing::Test {
 protected:
  ZoneFiles() : cwd_(tree.root()) {}

  std::string read(const std::string& relative) const {
    std::ifstream in(tree.path(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<std::string> folder(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.path(relative))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A rock model whose ground points are its four lower corners, with a side file that makes it solid.
  void write_rock() const {
    tree.write("assets/models/rock.gltf",
               test::gltf::document({{-0.4f, 0.0f, -0.4f}, {0.4f, 0.0f, -0.4f}, {0.4f, 0.0f, 0.4f},
                                     {-0.4f, 0.0f, 0.4f}, {0.0f, 3.0f, 0.0f}},
                                    R"([{"mesh":0}])", R"([{"nodes":[0]}])"));
    tree.write("assets/models/rock.gltf.metadata.toml", kSolidSideFile);
  }

  // A 6 x 4 zone "town" with placements of the rock and of a bush without a side file.
  ZoneDefinition town() const {
    auto z = zone_from_drawing({"......", "......", "......", "......"});
    z.id = "town";
    z.spawn = {0, 0};
    ZoneAssetPlacement rock;
    rock.path = "models/rock.gltf";
    rock.tile_x = 4;
    rock.tile_y = 3;
    ZoneAssetPlacement bush = rock;
    bush.path = "models/bush.gltf";
    bush.tile_x = 1;
    z.assets = {rock, bush, rock};
    z.assets[2].tile_x = 5;
    return z;
  }

  void write_zone_file(const ZoneDefinition& z, const std::string& name) const {
    tree.write("assets/zones/" + name + ".json", json::to_string(z, json::Layout::Pretty));
  }

  TempDir tree;

 private:
  ScopedChdir cwd_;
};

TEST_F(ZoneFiles, LoadRefusesBadIdentifiers) {
  for (const char* id : {"", "../town", "town.json", "a b", "zones/town"}) {
    auto r = ZoneDefinition::load_by_id(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().chain(), "invalid zone ID \"" + std::string(id) + "\"") << id;
  }
  // A valid identifier without a file: the read fails, there is no fallback zone.
  auto r = ZoneDefinition::load_by_id("Town_01-b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "read zone definition assets/zones/Town_01-b.json");
  EXPECT_GE(r.error().depth(), 2u);
}

TEST_F(ZoneFiles, LoadFailures) {
  tree.write("assets/zones/broken.json", "{\"id\": \"broken\",");
  auto broken = ZoneDefinition::load_by_id("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "parse zone definition assets/zones/broken.json");
  EXPECT_GE(broken.error().depth(), 2u);

  tree.write("assets/zones/latin1.json", "{\"id\": \"caf\xe9\"}");
  auto latin1 = ZoneDefinition::load_by_id("latin1");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().display(), "read zone definition assets/zones/latin1.json");

  tree.mkdir("assets/zones/folder.json");
  EXPECT_EQ(ZoneDefinition::load_by_id("folder").error().display(), "read zone definition assets/zones/folder.json");

  write_zone_file(town(), "Town");
  auto mismatch = ZoneDefinition::load_by_id("Town");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().chain(), R"(zone file ID "town" does not match "Town")");

  auto invalid = town();
  invalid.spawn = {9, 9};
  write_zone_file(invalid, "town");
  EXPECT_EQ(ZoneDefinition::load_by_id("town").error().chain(), "zone spawn tile (9, 9) is outside the zone");

  // A grid too large is refused while it is read, with the text validation gives it.
  auto wide = town();
  for (auto& row : wide.tiles) row.resize(300, row.front());
  write_zone_file(wide, "town");
  EXPECT_EQ(ZoneDefinition::load_by_id("town").error().chain(), "zone dimensions exceed the supported limit of 256 tiles");

  // Validation passes, then a side file with a blank name fails the resolution.
  write_zone_file(town(), "town");
  write_rock();
  tree.write("assets/models/bush.gltf.metadata.toml", "name = \" \"\nexamine = \"x\"\nblocks_movement = false\n");
  auto blank = ZoneDefinition::load_by_id("town");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().chain(), "model metadata assets/models/bush.gltf.metadata.toml has an empty name");
}

TEST_F(ZoneFiles, LoadResolvesSolidityOncePerModel) {
  write_rock();
  auto z = town();
  // The spawn stands under the rock: at load only tile types count for the spawn check.
  z.spawn = {4, 3};
  write_zone_file(z, "town");
  auto loaded = ZoneDefinition::load_by_id("town");
  ASSERT_TRUE(loaded) << loaded.error().chain();
  const auto& a = loaded->assets;
  EXPECT_TRUE(a[0].blocks_movement);
  EXPECT_FALSE(a[1].blocks_movement);
  EXPECT_TRUE(a[1].points().empty());
  EXPECT_TRUE(a[2].blocks_movement);
  EXPECT_EQ(a[0].ground_points, a[2].ground_points);  // one shared list
  EXPECT_EQ(a[0].points().size(), 4u);                 // the apex stands above the ground cut
  EXPECT_FALSE(loaded->is_walkable({4, 3}));
  EXPECT_FALSE(loaded->validate());  // after resolution the spawn counts as blocked
  EXPECT_TRUE(loaded->is_walkable({1, 3}));

  // Resolving again rebuilds the values from the files as they are now.
  tree.write("assets/models/rock.gltf.metadata.toml", kPlainSideFile);
  ASSERT_TRUE(loaded->resolve_asset_metadata());
  EXPECT_FALSE(loaded->assets[0].blocks_movement);
  EXPECT_TRUE(loaded->is_walkable({4, 3}));
}

TEST_F(ZoneFiles, ModelSolidity) {
  write_rock();
  auto rock = ZoneDefinition::model_solidity("models/rock.gltf");
  ASSERT_TRUE(rock) << rock.error().chain();
  EXPECT_TRUE(rock->first);
  EXPECT_EQ(rock->second->size(), 4u);

  auto missing = ZoneDefinition::model_solidity("models/none.gltf");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->first);
  ASSERT_TRUE(missing->second);
  EXPECT_TRUE(missing->second->empty());

  EXPECT_EQ(ZoneDefinition::model_solidity("../rock.gltf").error().chain(),
            R"(asset path must not escape the assets directory: "../rock.gltf")");

  // Solid, but the model itself cannot be read.
  tree.write("assets/models/ghost.gltf.metadata.toml", kSolidSideFile);
  auto ghost = ZoneDefinition::model_solidity("models/ghost.gltf");
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().display(), "open glTF model assets/models/ghost.gltf");
}

TEST_F(ZoneFiles, FailedResolutionKeepsLaterPlacements) {
  write_rock();
  tree.write("assets/models/bush.gltf.metadata.toml", "name = \"Bush\"\n");  // no examine
  auto z = town();
  z.assets[1].blocks_movement = true;  // stale values from an earlier pass
  z.assets[2].blocks_movement = false;
  auto r = z.resolve_asset_metadata();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "parse model metadata assets/models/bush.gltf.metadata.toml");
  EXPECT_TRUE(z.assets[0].blocks_movement);   // resolved before the failure
  EXPECT_TRUE(z.assets[1].blocks_movement);   // the failing one keeps its old values
  EXPECT_FALSE(z.assets[2].blocks_movement);  // and so does every one after it
}

TEST_F(ZoneFiles, SaveAndLoadBack) {
  write_rock();
  auto z = town();
  z.buildings.push_back(house_at(1, 0, 4, 4, {{{{4, 0}, EdgeSide::East}, OpeningKind::Door}}));
  z.tiles.assign(4, std::vector<std::string>(6, "grass"));
  z.tiles.push_back(z.tiles[0]);
  z.spawn = {0, 4};
  // The zones folder holds an older, longer file: the save replaces it whole.
  tree.write("assets/zones/town.json", std::string(100000, ' '));
  ASSERT_TRUE(z.save()) << z.save().error().chain();
  EXPECT_EQ(read("assets/zones/town.json"), json::to_string(z, json::Layout::Pretty) + "\n");
  EXPECT_EQ(folder("assets/zones"), std::vector<std::string>{"town.json"});

  auto loaded = ZoneDefinition::load_by_id("town");
  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_TRUE(z.resolve_asset_metadata());
  EXPECT_EQ(*loaded, z);
}

TEST_F(ZoneFiles, FailedSavesChangeNothing) {
  tree.write("assets/zones/town.json", "old");
  auto invalid = town();
  invalid.tile_size = 0.0f;
  EXPECT_EQ(invalid.save().error().chain(), "zone tile size must be finite and positive");
  EXPECT_EQ(save_to_path(invalid, tree.path("assets/zones/town.json")).error().chain(),
            "zone tile size must be finite and positive");
  EXPECT_EQ(read("assets/zones/town.json"), "old");

  const auto z = town();
  for (const char* target : {"", "..", "assets/zones/.."}) {
    auto r = save_to_path(z, target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().chain(), "zone settings path has no file name") << target;
  }

  // No folder to create the temporary file in.
  auto no_folder = save_to_path(z, "assets/missing/town.json");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().display(), "create temporary zone definition in assets/missing");

  // The rename fails over a folder of the target's name: the temporary file is removed again.
  tree.write("assets/zones/busy.json/keep", "x");
  auto over_folder = save_to_path(z, "assets/zones/busy.json");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().display(), "save zone definition to assets/zones/busy.json");
  EXPECT_EQ(folder("assets/zones"), (std::vector<std::string>{"busy.json", "town.json"}));
  EXPECT_EQ(read("assets/zones/busy.json/keep"), "x");
  EXPECT_EQ(read("assets/zones/town.json"), "old");

  // A target in the working directory itself.
  ASSERT_TRUE(save_to_path(z, "plain.json"));
  EXPECT_EQ(read("plain.json"), json::to_string(z, json::Layout::Pretty) + "\n");
}

TEST_F(ZoneFiles, TemporaryNameTakenByAnotherSave) {
  // Files that look like this process's next temporary files are left alone: creation is
  // exclusive and moves on to the next counter value.
  const auto z = town();
  tree.mkdir("assets/zones");
  const std::string pid = std::to_string(::getpid());
  for (int i = 0; i < 256; ++i) tree.write("assets/zones/.town.json." + pid + "." + std::to_string(i) + ".tmp", "keep");
  ASSERT_TRUE(save_to_path(z, "assets/zones/town.json"));
  EXPECT_EQ(read("assets/zones/town.json"), json::to_string(z, json::Layout::Pretty) + "\n");
  EXPECT_EQ(read("assets/zones/.town.json." + pid + ".0.tmp"), "keep");
  EXPECT_EQ(folder("assets/zones").size(), 257u);
}

}  // namespace
}  // namespace kestrove::zone
