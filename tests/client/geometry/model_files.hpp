#pragma once
// A test fixture for model files: a temporary working directory with an "assets" folder, where
// generated glTF documents are written and imported from.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/geometry/mesh.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::geometry::test_support {

class ModelFileTest : public ::testing::Test {
 protected:
  void SetUp() override { cd_.emplace(dir_.root()); }

  // Writes `document` as assets/models/<name> and imports it without levels of detail.
  Result<MeshData> load(const std::string& document, const std::string& name = "m.gltf") {
    dir_.write("assets/models/" + name, document);
    return MeshData::load_gltf("assets/models/" + name);
  }

  test::TempDir dir_;
  std::optional<test::ScopedChdir> cd_;
};

}  // namespace kestrove::geometry::test_support
