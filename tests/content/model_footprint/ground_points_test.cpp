/*
 * Builds small glTF documents and checks which mesh positions near the ground come back, and in
 * what order. Tests on text go through points_of, which parses in memory and calls
 * ground_points_of; the fixture tests write files and call ground_points, which does the opening
 * and buffer loading as well. Successful results are compared as whole lists, so a wrong order or
 * a repeated point fails too. Failed ones are told apart by their error texts: display gives the
 * outermost step and chain includes the causes beneath it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "content_fixtures/gltf_text.hpp"
#include "support/temp_dir.hpp"
#include "content/gltf/gltf.hpp"
#include "content/model_footprint/model_footprint.hpp"

namespace kestrove::model_footprint {
namespace {

namespace g = test::gltf;

// Parses the text and passes a parse failure on as this function's own error, so a test can print
// its chain. The model path given to ground_points_of need not exist on disk; it turns up in the
// message about a missing scene.
Result<std::vector<Point3>> points_of(const std::string& doc) {
  auto d = gltf::Document::from_bytes(doc, "assets/models");
  if (!d) return fail(std::move(d.error().error));
  return ground_points_of(*d, "assets/models/m.glb");
}

TEST(GroundPoints, HeightCutAppliesAfterTheNodeTransforms) {
  // Root moved down by 1, child up by 2.5: y 0.4 lands at 1.9 (in), 0.6 at 2.1 (out), 0.5 at 2.0 (in).
  const auto doc = g::document({{0, 0.4f, 0}, {1, 0.6f, 0}, {2, 0.5f, 0}},
                               R"([{"translation":[0,-1,0],"children":[1]},{"mesh":0,"translation":[0,2.5,0]}])",
                               R"([{"nodes":[0]}])");
  auto pts = points_of(doc);
  ASSERT_TRUE(pts.has_value()) << pts.error().chain();
  // The untransformed heights 0.4, 0.6 and 0.5 are all below the cut, so cutting before the
  // transforms would wrongly keep all three points. The last point shows that the limit of 2.0
  // itself is included.
  EXPECT_EQ(*pts, (std::vector<Point3>{{0, 1.9f, 0}, {2, 2.0f, 0}}));
}

TEST(GroundPoints, SortedWithoutRepeats) {
  // The mesh is instanced by two nodes, one of them mirrored; the shared points appear once.
  const auto doc = g::document({{1, 0, 1}, {0, 0, 0}, {-1, 0, 1}, {1, 5, 1}},
                               R"([{"mesh":0},{"mesh":0,"scale":[-1,1,1]}])", R"([{"nodes":[1,0]}])");
  auto pts = points_of(doc);
  ASSERT_TRUE(pts.has_value()) << pts.error().chain();
  // Each instance contributes three low points, and mirroring x maps that set onto itself, so six
  // points shrink to three. The point at height 5 is cut from both instances.
  EXPECT_EQ(*pts, (std::vector<Point3>{{-1, 0, 1}, {0, 0, 0}, {1, 0, 1}}));
}

TEST(GroundPoints, SceneChoice) {
  // One point at x = 1 is enough to tell the scenes apart: the first node leaves it at 1 and the
  // second moves it to 6.
  const auto pts3 = std::vector<std::array<float, 3>>{{1, 0, 0}};
  // Without a default scene the first scene counts; with one, that one.
  auto first = points_of(g::document(pts3, R"([{"mesh":0},{"mesh":0,"translation":[5,0,0]}])",
                                     R"([{"nodes":[0]},{"nodes":[1]}])"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::vector<Point3>{{1, 0, 0}}));
  auto chosen = points_of(g::document(pts3, R"([{"mesh":0},{"mesh":0,"translation":[5,0,0]}])",
                                      R"([{"nodes":[0]},{"nodes":[1]}])", R"(,"scene":1)"));
  // The scene index counts from zero, so 1 picks the second scene.
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (std::vector<Point3>{{6, 0, 0}}));
  // Nodes without meshes give no points and no error.
  auto empty = points_of(g::document(pts3, R"([{"children":[1]},{}])", R"([{"nodes":[0]}])"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // No scene at all.
  auto none = points_of(g::document(pts3, R"([{"mesh":0}])", "[]"));
  // A document without scenes is an error, while a scene that merely holds no meshes gives an
  // empty list.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().chain(), "glTF model assets/models/m.glb has no scene");
}

TEST(GroundPoints, NonFiniteCoordinatesNeverBreakTheResult) {
  const float nan = std::nanf("");
  // The same NaN point appears twice on purpose: NaN is not equal to itself, so removing repeats
  // by comparison would not merge the two, and NaN also upsets the ordering that a sort relies on.
  const auto doc = g::document({{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {1, 0, 0}, {nan, 0, 0}, {0, 0, 0}},
                               R"([{"mesh":0}])", R"([{"nodes":[0]}])");
  auto pts = points_of(doc);
  ASSERT_TRUE(pts.has_value());
  // Through the node matrix a NaN in any coordinate reaches the height (0 x NaN is NaN), so only
  // the finite points join.
  EXPECT_EQ(*pts, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(GroundPoints, PrimitivesWithoutReadablePositionsAreSkipped) {
  // Primitive 1 has no POSITION; primitive 2's POSITION accessor stores no data.
  const std::string bytes = g::points({{1, 0, 0}});
  // The buffer holds one position, three floats of 4 bytes each, hence 12 bytes. The second
  // accessor names no buffer view, which makes it the one without data.
  const std::string json = std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":12,"uri":")") +
                           g::data_uri(bytes) +
                           R"("}],"bufferViews":[{"buffer":0,"byteLength":12}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"},)"
                           R"({"componentType":5126,"count":1,"type":"VEC3"}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"NORMAL":0}},)"
                           R"({"attributes":{"POSITION":1}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
  auto pts = points_of(json);
  ASSERT_TRUE(pts.has_value()) << pts.error().chain();
  // The readable primitive still delivers its point although the other two in the same mesh
  // deliver none.
  EXPECT_EQ(*pts, (std::vector<Point3>{{1, 0, 0}}));
}

class GroundPointFiles : public ::testing::Test {
 protected:
  // Must be declared before cd, which is built from its root. Members are destroyed in reverse
  // order, so cd also goes first at the end.
  test::TempDir tree;
  // Makes relative paths such as assets/models/broken.gltf resolve inside the temporary folder.
  test::ScopedChdir cd{tree.root()};
};

TEST_F(GroundPointFiles, ReadsAGlbBelowAssets) {
  // The buffer has no uri, so its data comes from the binary chunk of the GLB. Two points of three
  // 4-byte floats make up the 24 bytes.
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":24}],)"
                           R"("bufferViews":[{"buffer":0,"byteLength":24}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                           R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
  tree.write("assets/models/rocks/stone.glb", g::glb(json, g::points({{0.5f, 3, 0}, {-0.5f, 0, 0.25f}})));
  auto pts = ground_points("assets/models/rocks/stone.glb");
  ASSERT_TRUE(pts.has_value()) << pts.error().chain();
  // The other point lies at height 3, above the cut.
  EXPECT_EQ(*pts, (std::vector<Point3>{{-0.5f, 0, 0.25f}}));
}

TEST_F(GroundPointFiles, FailuresNameTheirStep) {
  tree.write("assets/models/broken.gltf", "{\"asset\":");
  // The scene list is empty as well, yet the open step is expected to fail: the node cycle is
  // found before a scene is looked for.
  tree.write("assets/models/cycle.gltf", g::document({{0, 0, 0}}, R"([{"children":[1]},{"children":[0]}])", "[]"));
  // The named buffer file is not written, so opening succeeds and loading fails. This document has
  // no scene either, which shows that buffers are loaded before the scene is chosen.
  tree.write("assets/models/nobin.gltf",
             R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":12,"uri":"missing.bin"}]})");
  tree.write("assets/models/noscene.gltf", R"({"asset":{"version":"2.0"}})");
  struct Case {
    const char* path;
    std::string display;
  };
  const Case cases[] = {
      {"assets/models/broken.gltf", "open glTF model assets/models/broken.gltf"},
      {"assets/models/missing.glb", "open glTF model assets/models/missing.glb"},
      {"assets/models/cycle.gltf", "open glTF model assets/models/cycle.gltf"},
      {"assets/models/nobin.gltf", "load glTF buffers for assets/models/nobin.gltf"},
      {"assets/models/noscene.gltf", "glTF model assets/models/noscene.gltf has no scene"},
      {"models/elsewhere.glb", "open glTF model models/elsewhere.glb"},
  };
  for (const auto& c : cases) {
    auto r = ground_points(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().display(), c.display);
  }
  // A depth of 1 means the missing scene is the whole error, with no cause beneath it.
  EXPECT_EQ(ground_points("assets/models/noscene.gltf").error().depth(), 1u);
  // The reason for the cycle failure sits below the outermost message, so it is searched for in
  // the chain and not in display.
  EXPECT_NE(ground_points("assets/models/cycle.gltf").error().chain().find("is its own ancestor"), std::string::npos);
}

}  // namespace
}  // namespace kestrove::model_footprint
