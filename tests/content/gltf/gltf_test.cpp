/*
 * Feeds glTF documents to the reader, from memory and from files, and checks what it decodes and
 * what it refuses. The first tests read accessors and node matrices back as numbers; the later
 * ones break one thing at a time and look for a part of the error text. Each failure also carries
 * a stage: Open for a document or path that is refused, Buffers for buffer bytes that cannot be
 * obtained. File tests run inside a temporary directory, since model paths must start at "assets"
 * and buffer names resolve from the model's folder.
 */
#include "content/gltf/gltf.hpp"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "content_fixtures/gltf_text.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::gltf {
namespace {

namespace g = test::gltf;

// Three points of three 4-byte floats make 36 bytes, the byteLength that the hand-written JSON
// below relies on.
const std::vector<std::array<float, 3>> kTriangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// A valid document with one node and one scene. The extra text is raw JSON for further top-level
// members, so it has to begin with a comma.
std::string simple(std::string_view extra = {}) { return g::document(kTriangle, R"([{"mesh":0}])", R"([{"nodes":[0]}])", extra); }

// The outermost error of a document read from memory, or "" when it opens.
std::string refusal(std::string_view bytes, Stage* stage = nullptr) {
  // The stage is written on failure only. Callers therefore preset it to the value they do not
  // expect, so that a stage left untouched fails their check.
  auto d = Document::from_bytes(bytes, "assets/models");
  if (d) return "";
  if (stage) *stage = d.error().stage;
  return d.error().error.chain();
}

// The same triangle goes through both containers: as JSON text with its scene but no default
// scene, and as a GLB that names scene 0 and moves its node.
TEST(Gltf, ReadsTextAndBinaryForms) {
  auto text = Document::from_bytes(simple(), "assets/models");
  ASSERT_TRUE(text.has_value()) << text.error().error.chain();
  ASSERT_EQ(text->meshes().size(), 1u);
  const auto position = text->meshes()[0].primitives[0].attribute("POSITION");
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(text->read_floats(*position), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_FALSE(text->default_scene().has_value());
  ASSERT_EQ(text->scenes().size(), 1u);
  EXPECT_EQ(text->scenes()[0].nodes, std::vector<std::size_t>{0});

  const std::string bin = g::points(kTriangle);
  // The buffer has no uri, which in a GLB means that its bytes are those of the BIN chunk.
  const std::string json = R"({"asset":{"version":"2.0"},"scene":0,"buffers":[{"byteLength":36}],)"
                           R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                           R"("nodes":[{"mesh":0,"translation":[1,2,3]}],"scenes":[{"nodes":[0]}]})";
  auto binary = Document::from_bytes(g::glb(json, bin), "assets/models");
  ASSERT_TRUE(binary.has_value()) << binary.error().error.chain();
  EXPECT_EQ(binary->default_scene(), 0u);
  EXPECT_EQ(binary->read_floats(0), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  // Matrices are stored column by column, so the translation (1, 2, 3) sits in elements 12 to 14,
  // not in 3, 7 and 11.
  const Mat4 expected{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  EXPECT_EQ(binary->nodes()[0].local_matrix, expected);
}

TEST(Gltf, NodeTransformIsTranslationRotationScale) {
  // A quarter turn about y (quaternion (0, sin 45°, 0, cos 45°)), scale 2, translation (5, 0, 0).
  const float h = 0.70710677f;
  // The three parts are given separately and must be combined as translation * rotation * scale.
  // With scale applied last, the translation of 5 would come out as 10 in element 12.
  auto d = Document::from_bytes(
      g::document(kTriangle,
                  R"([{"mesh":0,"translation":[5,0,0],"rotation":[0,0.70710677,0,0.70710677],"scale":[2,2,2]}])",
                  R"([{"nodes":[0]}])"),
      "assets/models");
  ASSERT_TRUE(d.has_value()) << d.error().error.chain();
  const Mat4& m = d->nodes()[0].local_matrix;
  // Column 0 is the image of +x: -z, scaled by 2.
  EXPECT_NEAR(m[0], 0.0f, 1e-6f);
  // Element 2 is the z row of column 0. Element 8 starts column 2, the image of +z, which this
  // turn takes to +x. A turn the other way would swap the two signs, while the y axis in element 5
  // is only scaled.
  EXPECT_NEAR(m[2], -2.0f, 1e-6f);
  EXPECT_NEAR(m[8], 2.0f, 1e-6f);
  EXPECT_NEAR(m[5], 2.0f * (1.0f - 0.0f), 1e-6f);
  EXPECT_EQ(m[12], 5.0f);
  EXPECT_EQ(m[15], 1.0f);
  (void)h;
}

// One 52-byte buffer serves four accessors. The offsets noted beside each append must agree with
// the byteOffset values in the JSON, so a change to one piece moves all that follow it.
TEST(Gltf, ReadsStridedNormalizedAndSparseAccessors) {
  // Buffer: two interleaved vertices (vec3 float + padding to 16 bytes), u8 normalized pairs,
  // and sparse indices/values replacing element 1 of a view-less accessor.
  std::string bytes = g::floats({1, 2, 3, 99, 4, 5, 6, 99});                                    // 0..31
  // The explicit length is needed because the first byte is zero: built from the bare literal, the
  // string would be empty and every later offset would be 4 too small.
  bytes += std::string("\x00\xff\x80\x00", 4);                                                 // 32..35
  // Only the 1 is used as a sparse index, since its view is 2 bytes long. The 0 is padding that
  // puts the following floats at offset 40, a multiple of 4.
  bytes += g::u16s({1, 0});                                                                     // 36..39
  bytes += g::floats({7, 8, 9});                                                                // 40..51
  // Accessors 0 to 3 are, in order: strided floats, normalized byte pairs, a sparse one with no
  // view of its own, and the same four bytes as plain integers.
  const std::string json = std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":52,"uri":")") +
                           g::data_uri(bytes) +
                           R"("}],"bufferViews":[{"buffer":0,"byteLength":32,"byteStride":16},)"
                           R"({"buffer":0,"byteOffset":32,"byteLength":4},)"
                           R"({"buffer":0,"byteOffset":36,"byteLength":2},{"buffer":0,"byteOffset":40,"byteLength":12}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"},)"
                           R"({"bufferView":1,"componentType":5121,"normalized":true,"count":2,"type":"VEC2"},)"
                           R"({"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":1,)"
                           R"("indices":{"bufferView":2,"componentType":5123},"values":{"bufferView":3}}},)"
                           R"({"bufferView":1,"componentType":5121,"count":4,"type":"SCALAR"}]})";
  auto d = Document::from_bytes(json, "assets/models");
  ASSERT_TRUE(d.has_value()) << d.error().error.chain();
  // Elements start 16 bytes apart but are 12 bytes long, so the 99 after each must be skipped.
  EXPECT_EQ(d->read_floats(0), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // Normalized unsigned bytes are divided by 255, so 255 gives 1 and 128 gives 128/255, not one
  // half.
  EXPECT_EQ(d->read_floats(1), (std::vector<float>{0.0f, 1.0f, 128.0f / 255.0f, 0.0f}));
  // Without a buffer view the elements start as zeros, then the sparse entry overwrites element 1
  // with (7, 8, 9).
  EXPECT_EQ(d->read_floats(2), (std::vector<float>{0, 0, 0, 7, 8, 9, 0, 0, 0}));
  EXPECT_EQ(d->read_uints(3), (std::vector<std::uint32_t>{0, 255, 128, 0}));
  EXPECT_FALSE(d->read_uints(0).has_value());  // float components
  EXPECT_FALSE(d->read_floats(4).has_value());  // no such accessor
}

// Each case goes wrong in one place and must be refused at the Open stage, before a caller can
// read through a bad index, offset or count.
TEST(Gltf, RefusesWhatTinygltfAccepts) {
  // The message part is a fragment to search for, so wording around it may change. For the stride
  // case it is "tride", which matches with either a capital or a small s.
  struct Case {
    const char* name;
    std::string document;
    std::string_view message_part;
  };
  // These bytes also serve as 32-bit indices in one case: the fourth value, 1.0f, has the bit
  // pattern 1065353216, which is the index named in that expected message.
  const std::string tri = g::points(kTriangle);
  // Builds a document around the 36 triangle bytes with a chosen accessor list. The default view
  // covers the whole buffer, so a case about views passes its own.
  auto with_accessor = [&](std::string_view accessor, std::string_view views = R"([{"buffer":0,"byteLength":36}])") {
    return std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":")") + g::data_uri(tri) +
           R"("}],"bufferViews":)" + std::string(views) + R"(,"accessors":[)" + std::string(accessor) + "]}";
  };
  auto with_mesh = [&](std::string_view accessors, std::string_view primitive) {
    std::string j = with_accessor(accessors);
    // Removes the closing brace of the document so that a meshes member can be added. This works
    // only while with_accessor ends its text with that brace.
    j.pop_back();
    return j + R"(,"meshes":[{"primitives":[)" + std::string(primitive) + "]}]}";
  };
  // The range cases in numbers: 4 elements of 12 bytes need 48 of 36; offset 4 plus 36 bytes ends
  // at 40; a view at 30 of length 12 ends at 42. The huge count is 2^62, and 2^62 * 12 wraps to 0
  // in 64 bits, so a check that simply multiplied would let it through.
  const Case cases[] = {
      {"accessor past its view", with_accessor(R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"})"),
       "accessor 0 reaches past the end of buffer view 0"},
      {"accessor offset past its view",
       with_accessor(R"({"bufferView":0,"byteOffset":4,"componentType":5126,"count":3,"type":"VEC3"})"),
       "accessor 0 reaches past the end of buffer view 0"},
      {"huge count", with_accessor(R"({"bufferView":0,"componentType":5126,"count":4611686018427387904,"type":"VEC3"})"),
       "accessor 0 reaches past the end of buffer view 0"},
      {"view past its buffer",
       with_accessor(R"({"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"})",
                     R"([{"buffer":0,"byteOffset":30,"byteLength":12}])"),
       "buffer view 0 reaches past the end of buffer 0"},
      {"view of a missing buffer",
       with_accessor(R"({"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"})",
                     R"([{"buffer":1,"byteLength":12}])"),
       "buffer view 0 refers to buffer 1, which does not exist"},
      {"missing view", with_accessor(R"({"bufferView":3,"componentType":5126,"count":1,"type":"VEC3"})"),
       "accessor 0 refers to buffer view 3, which does not exist"},
      {"odd stride",
       with_accessor(R"({"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"})",
                     R"([{"buffer":0,"byteLength":36,"byteStride":256}])"),
       "tride"},
      {"view-less sparse accessor of huge count",
       with_accessor(R"({"componentType":5126,"count":4000000000000,"type":"MAT4","sparse":{"count":1,)"
                     R"("indices":{"bufferView":0,"componentType":5125},"values":{"bufferView":0}}})"),
       "without stored data"},
      {"index beyond the vertices",
       with_mesh(R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                 R"({"bufferView":0,"componentType":5125,"count":9,"type":"SCALAR"})",
                 R"({"attributes":{"POSITION":0},"indices":1})"),
       "mesh 0 primitive 0 has index 1065353216 beyond its 3 vertices"},
      {"mesh of a missing accessor",
       with_mesh(R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"})", R"({"attributes":{"POSITION":7}})"),
       "mesh 0 primitive 0 refers to accessor 7, which does not exist"},
      {"position of integers",
       with_mesh(R"({"bufferView":0,"componentType":5125,"count":3,"type":"VEC3"})", R"({"attributes":{"POSITION":0}})"),
       "has a POSITION attribute that is not three floats"},
      {"attributes of different lengths",
       with_mesh(R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                 R"({"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"})",
                 R"({"attributes":{"POSITION":0,"NORMAL":1}})"),
       "has attributes of different lengths"},
      {"scene placing too many vertices",
       [&] {
         // The count is one above the limit of 16777216. A sparse accessor without a view can
         // claim that many vertices while the file stays tiny, so the limit has to be on what a
         // scene places, not on file size.
         std::string j = with_mesh(R"({"componentType":5126,"count":16777217,"type":"VEC3","sparse":{"count":1,)"
                                   R"("indices":{"bufferView":0,"componentType":5125},"values":{"bufferView":0}}})",
                                   R"({"attributes":{"POSITION":0}})");
         // Opens the object once more, this time to add the nodes and the scene that places the
         // mesh.
         j.pop_back();
         return j + R"(,"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
       }(),
       "scene 0 places more than 16777216 vertices"},
      {"unsigned int normalized", with_accessor(R"({"bufferView":0,"componentType":5125,"normalized":true,"count":1,"type":"SCALAR"})"),
       "is normalized but its components are not 8 or 16 bit integers"},
      {"node of a missing mesh", g::document(kTriangle, R"([{"mesh":1}])", R"([{"nodes":[0]}])"),
       "node 0 refers to mesh 1, which does not exist"},
      {"negative mesh index", g::document(kTriangle, R"([{"mesh":-2}])", R"([{"nodes":[0]}])"),
       "node 0 refers to mesh -2, which does not exist"},
      {"node with two parents", g::document(kTriangle, R"([{"children":[2]},{"children":[2]},{"mesh":0}])", "[]"),
       "node 2 is a child of two nodes (0 and 1)"},
      {"child listed twice", g::document(kTriangle, R"([{"children":[1,1]},{"mesh":0}])", "[]"),
       "node 1 is a child of two nodes (0 and 0)"},
      {"cycle", g::document(kTriangle, R"([{"children":[1]},{"children":[2]},{"children":[0]}])", "[]"),
       "is its own ancestor"},
      {"node that is its own child", g::document(kTriangle, R"([{"mesh":0},{"children":[1]}])", "[]"),
       "node 1 is its own ancestor"},
      {"scene listing a child node", g::document(kTriangle, R"([{"children":[1]},{"mesh":0}])", R"([{"nodes":[1]}])"),
       "scene 0 lists node 1, which is a child of node 0"},
      {"scene listing a root twice", g::document(kTriangle, R"([{"mesh":0}])", R"([{"nodes":[0,0]}])"),
       "scene 0 lists node 0 twice"},
      {"scene of a missing node", g::document(kTriangle, R"([{"mesh":0}])", R"([{"nodes":[4]}])"),
       "scene 0 refers to node 4, which does not exist"},
      {"missing default scene", g::document(kTriangle, R"([{"mesh":0}])", R"([{"nodes":[0]}])", R"(,"scene":1)"),
       "glTF model names scene 1, which does not exist"},
      {"matrix of the wrong length", g::document(kTriangle, R"([{"mesh":0,"matrix":[1,0,0,0,0]}])", "[]"),
       "node 0 has a transform of the wrong length"},
      {"translation of the wrong length", g::document(kTriangle, R"([{"translation":[1,0]}])", "[]"),
       "node 0 has a transform of the wrong length"},
      {"required extension", simple(R"(,"extensionsRequired":["KHR_draco_mesh_compression"])"),
       "requires the unsupported extension KHR_draco_mesh_compression"},
      {"deep extras", simple(R"(,"extras":)" + std::string(200, '[') + std::string(200, ']')),
       "glTF JSON nests deeper than 64 levels"},
      {"not JSON", "{\"asset\":", ""},
      {"no asset version", R"({"nodes":[]})", "\"asset\" object not found"},
  };
  // In the cycle case 0 leads to 1, 1 to 2 and 2 back to 0, so each node has exactly one parent
  // and the two-parents rule finds nothing; only following the ancestors does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage = Stage::Buffers;
    const std::string why = refusal(c.document, &stage);
    // Needed beside the text search: the "not JSON" case has an empty message part, which is found
    // in any string, so this line is what shows that it was refused.
    ASSERT_NE(why, "");
    EXPECT_EQ(stage, Stage::Open);
    EXPECT_NE(why.find(c.message_part), std::string::npos) << why;
  }
}

TEST(Gltf, RefusesSparseIndicesBeyondTheCount) {
  // Bytes 0 to 3 hold the replacement value, bytes 4 and 5 the index 7, and two bytes of padding
  // bring the buffer to 8.
  std::string bytes = g::floats({5.0f});
  bytes += g::u16s({7, 0});
  const std::string json = std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":8,"uri":")") +
                           g::data_uri(bytes) +
                           R"("}],"bufferViews":[{"buffer":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":2}],)"
                           R"("accessors":[{"componentType":5126,"count":2,"type":"SCALAR","sparse":{"count":1,)"
                           R"("indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":0}}}]})";
  // With two elements the valid sparse indices are 0 and 1. Index 7 would write outside the
  // decoded array, so it must be caught when the document opens.
  EXPECT_NE(refusal(json).find("accessor 0 has a sparse index 7 beyond its 2 elements"), std::string::npos)
      << refusal(json);
}

// Starts from a valid GLB and damages one length or version field per case. All numbers in the
// container are 32-bit little-endian: version at byte 4, total length at 8, JSON chunk length at
// 12.
TEST(Gltf, RefusesBrokenBinaryContainers) {
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4}]})";
  const std::string good = g::glb(json, std::string(4, '\0'));
  // Without this, a mistake in the base file could make the cases below fail for a reason other
  // than the altered field.
  ASSERT_EQ(refusal(good), "");
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view message_part;
  };
  std::string bad_version = good;
  bad_version[4] = 1;
  std::string long_length = good;
  // Only the lowest byte of the total is replaced, so the result is size + 4 only while that sum
  // stays below 256. Keep the JSON above short.
  long_length[8] = static_cast<char>(good.size() + 4);
  std::string bin_too_long = good;
  // The file ends with the BIN chunk's length, its type and 4 data bytes, 12 in all, hence the
  // offset. The total in the header stays right, so the chunk check is the one that fails.
  bin_too_long.replace(bin_too_long.size() - 12, 4, g::u32le(8));  // BIN claims 8 bytes, 4 remain
  std::string json_too_long = good;
  // The JSON chunk's length follows the 12-byte file header; 4000 is far more than the whole file
  // holds.
  json_too_long.replace(12, 4, g::u32le(4000));
  // Cutting at 16 bytes keeps the file header and the JSON chunk's length but loses its type. Four
  // bytes added at the end are reported as a length mismatch, since the header still gives the old
  // total.
  const Case cases[] = {
      {"truncated header", good.substr(0, 16), "glTF binary header is truncated"},
      {"version", bad_version, "glTF binary version 1 is not 2"},
      {"length", long_length, "does not match the file size"},
      {"BIN chunk past the end", bin_too_long, "glTF binary chunk is truncated"},
      {"JSON chunk past the end", json_too_long, "glTF binary JSON chunk is empty or truncated"},
      {"chunk header cut off", good + std::string(4, '\0'), "does not match the file size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage = Stage::Buffers;
    const std::string why = refusal(c.bytes, &stage);
    EXPECT_EQ(stage, Stage::Open);
    EXPECT_NE(why.find(c.message_part), std::string::npos) << why;
  }
  // A GLB buffer without a BIN chunk is a buffer failure.
  Stage stage = Stage::Open;
  // The JSON still declares a 4-byte buffer without a uri, and now no chunk supplies its bytes.
  // The container itself is well formed, so the stage differs from the cases above.
  EXPECT_NE(refusal(g::glb(json), &stage), "");
  EXPECT_EQ(stage, Stage::Buffers);
}

// Gives file tests a fresh working directory, in which the relative "assets/..." paths resolve.
// The cd member needs tree to be constructed first.
class GltfFiles : public ::testing::Test {
 protected:
  test::TempDir tree;
  test::ScopedChdir cd{tree.root()};

  // A document holding nothing but one buffer. The uri goes into the JSON unescaped, so a caller
  // that wants a backslash in it has to pass two.
  std::string external(std::string_view uri, std::size_t byte_length = 36) {
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(byte_length) + R"(,"uri":")" +
           std::string(uri) + R"("}]})";
  }
};

TEST_F(GltfFiles, ExternalBuffersResolveAgainstTheModelFolder) {
  tree.write("assets/models/rocks/rock.bin", g::points(kTriangle));
  tree.write("assets/models/shared/rock.bin", g::points(kTriangle));
  tree.write("assets/models/rocks/rock.gltf", external("rock.bin"));
  tree.write("assets/models/rocks/up.gltf", external("../shared/rock.bin"));
  // The name on disk has a real space, so %20 must be decoded before the file is looked up.
  tree.write("assets/models/rocks/spaced.gltf", external("sub%20dir/rock.bin"));
  tree.write("assets/models/rocks/sub dir/rock.bin", g::points(kTriangle));
  for (const char* p : {"assets/models/rocks/rock.gltf", "assets/models/rocks/up.gltf", "assets/models/rocks/spaced.gltf",
                        "assets/models/./rocks/rock.gltf"}) {
    // Reading succeeds only if names start from the model's own folder: "rock.bin" is in rocks,
    // and "../shared" is its sibling. A "./" inside the model path does no harm.
    auto d = Document::open(p);
    ASSERT_TRUE(d.has_value()) << p << ": " << d.error().error.chain();
    EXPECT_EQ(d->raw().buffers.size(), 1u);
  }
}

TEST_F(GltfFiles, NothingOutsideTheAssetTreeIsRead) {
  // A file outside "assets" that a careless reader would find.
  tree.write("secret.bin", g::points(kTriangle));
  // The same name inside the tree lets the last part of the test show that ".." is allowed as long
  // as the result stays below assets.
  tree.write("assets/secret.bin", g::points(kTriangle));
  struct Case {
    const char* uri;
    std::string_view why;
  };
  // From assets/models, one ".." reaches assets and a second leaves it. The percent-encoded and
  // backslash forms must be recognised as the same climb, and a drive letter such as "C:" is
  // treated like a scheme.
  const Case cases[] = {
      {"../../secret.bin", "lies outside the asset directory"},
      {"%2E%2E/%2E%2E/secret.bin", "lies outside the asset directory"},
      {"..\\\\..\\\\secret.bin", "lies outside the asset directory"},
      {"/secret.bin", "which is not relative to the model"},
      {"file:///secret.bin", "which names an unsupported scheme"},
      {"C:/secret.bin", "which names an unsupported scheme"},
      {"http://example.com/secret.bin", "which names an unsupported scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    tree.write("assets/models/m.gltf", external(c.uri));
    auto d = Document::open("assets/models/m.gltf");
    ASSERT_FALSE(d.has_value());
    // The Open stage tells a refused name apart from a failed read, which would be reported as
    // Buffers.
    EXPECT_EQ(d.error().stage, Stage::Open);
    EXPECT_NE(d.error().error.chain().find(c.why), std::string::npos) << d.error().error.chain();
  }
  // One level up stays inside the tree and is read.
  tree.write("assets/models/m.gltf", external("../secret.bin"));
  EXPECT_TRUE(Document::open("assets/models/m.gltf").has_value());
  // The working directory is no second search path.
  tree.write("assets/models/m.gltf", external("assets/secret.bin"));
  // The name resolves to assets/models/assets/secret.bin, which does not exist, although
  // assets/secret.bin does exist from the working directory. It lies inside the tree, so this is a
  // missing buffer and not a refused path.
  auto d = Document::open("assets/models/m.gltf");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().stage, Stage::Buffers);
  // An image outside the tree refuses the document too, although tinygltf only warns.
  tree.write("assets/models/i.gltf", R"({"asset":{"version":"2.0"},"images":[{"uri":"../../secret.bin"}]})");
  auto i = Document::open("assets/models/i.gltf");
  ASSERT_FALSE(i.has_value());
  EXPECT_NE(i.error().error.chain().find("outside the asset directory"), std::string::npos);
}

// The JSON is fine in all four cases and the names are allowed; what fails is getting the 36
// declared bytes. The sources are an absent file, a 12-byte file, inline base64 whose "AAAA"
// decodes to 3 bytes, and a directory.
TEST_F(GltfFiles, BufferFailuresAreTheirOwnStage) {
  tree.write("assets/models/short.bin", std::string(12, '\0'));
  tree.write("assets/models/missing.gltf", external("nothing.bin"));
  tree.write("assets/models/short.gltf", external("short.bin"));
  tree.write("assets/models/baddata.gltf", external("data:application/octet-stream;base64,AAAA"));
  tree.mkdir("assets/models/folder.bin");
  tree.write("assets/models/folder.gltf", external("folder.bin"));
  for (const char* p : {"assets/models/missing.gltf", "assets/models/short.gltf", "assets/models/baddata.gltf",
                        "assets/models/folder.gltf"}) {
    auto d = Document::open(p);
    ASSERT_FALSE(d.has_value()) << p;
    EXPECT_EQ(d.error().stage, Stage::Buffers) << p << ": " << d.error().error.chain();
  }
}

TEST_F(GltfFiles, ModelPathMustLieBelowAssets) {
  tree.write("assets/models/m.gltf", simple());
  // A readable model outside assets, so that the refusals below come from the path rule and not
  // from a missing file.
  tree.write("models/m.gltf", simple());
  EXPECT_TRUE(Document::open("assets/models/m.gltf").has_value());
  // Backslashes count as separators, so this is the same path as the line before.
  EXPECT_TRUE(Document::open("assets\\models\\m.gltf").has_value());
  // The path has to begin with "assets" as written, so "./assets/..." is refused even though it
  // leads to a valid model. Climbing back out with ".." is refused too, as is the bare directory
  // name.
  for (const char* p : {"models/m.gltf", "./assets/models/m.gltf", "assets/../models/m.gltf", "/assets/models/m.gltf",
                        "assets", "assets/models/../../models/m.gltf"}) {
    auto d = Document::open(p);
    ASSERT_FALSE(d.has_value()) << p;
    EXPECT_EQ(d.error().error.chain(), fmt::format("glTF model path {} is not below the asset directory", p));
  }
  auto missing = Document::open("assets/models/none.gltf");
  ASSERT_FALSE(missing.has_value());
  // A missing model is an Open failure, unlike a missing buffer file, which belongs to the Buffers
  // stage.
  EXPECT_EQ(missing.error().stage, Stage::Open);
  // A directory with a model's extension passes the path rule, so the file type has to be checked
  // separately.
  tree.mkdir("assets/models/dir.glb");
  auto dir = Document::open("assets/models/dir.glb");
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().error.chain().find("is not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace kestrove::gltf
