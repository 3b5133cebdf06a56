// glTF model import over documents generated here: the validation messages, baked node
// transforms, generated normals, colours, texture slots and names, image conversion, skin data
// and the 32-bit guards.
#include "client/geometry/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "client/geometry/animation.hpp"
#include "content_fixtures/gltf_builder.hpp"
#include "content_fixtures/png.hpp"
#include "client/geometry/model_files.hpp"
#include "content/gltf/gltf.hpp"

namespace kestrove::geometry {
namespace {

using test::gltf::GltfBuilder;
using Vec3 = std::array<float, 3>;

// Comparisons with NaN are false, except !=, so a check written as "value < 0" lets it through.
// The non-finite and invalid-weight cases below put it in the second vertex or later in the data,
// so looking at the first vertex alone would miss it.
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
// Three corners in the plane z = 0, counter-clockwise seen from +Z, with area 0.5. The transform
// and skin tests compare imported positions against these same values.
const std::vector<Vec3> kTriangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

std::string num(int i) { return std::to_string(i); }

// A primitive's JSON: its attributes (semantic, accessor) and optional members.
std::string primitive(std::initializer_list<std::pair<const char*, int>> attributes, const std::string& extra = {}) {
  // Attributes {POSITION, 0} and {NORMAL, 1} give {"attributes":{"POSITION":0,"NORMAL":1}}. The
  // extra text is pasted in just before the last brace, so it must start with its own comma, as in
  // ,"mode":1.
  std::string j = R"({"attributes":{)";
  bool first = true;
  for (const auto& [semantic, index] : attributes) {
    j += (first ? "\"" : ",\"") + std::string(semantic) + "\":" + num(index);
    first = false;
  }
  return j + "}" + extra + "}";
}

// One mesh of the given primitives on node 0, the scene's only root.
void one_node(GltfBuilder& b, const std::string& primitives, const std::string& node_extra = {}) {
  // The mesh and node numbers are written out as 0, so this fits a builder that has no meshes,
  // nodes or scenes yet. The node extra, like the primitive's, brings its own leading comma.
  b.add("meshes", R"({"primitives":[)" + primitives + "]}");
  b.add("nodes", R"({"mesh":0)" + node_extra + "}");
  b.add("scenes", R"({"nodes":[0]})");
}

// A textured material whose base-colour texture reads image 0 through texture 0.
void textured_material(GltfBuilder& b, const std::string& texture_info = R"({"index":0})") {
  // Material 0 points to texture 0 and texture 0 to image 0; the caller adds the image itself,
  // before or after this call. Passing another texture_info replaces the whole reference object,
  // which lets a case name a different coordinate set.
  b.add("materials", R"({"pbrMetallicRoughness":{"baseColorTexture":)" + texture_info + "}}");
  b.add("textures", R"({"source":0})");
}

std::string tiny_png() { return test::png(1, 1, 4, 8, {10, 20, 30, 255}); }

// Texture and material i for each of the first `images` images, and one textured triangle
// primitive per entry of `materials`.
std::string textured_primitives(GltfBuilder& b, int images, std::initializer_list<int> materials) {
  // Texture i and material i both get the number i, so a material number in a primitive is also
  // its image number. That holds while the builder has no textures or materials of its own before
  // the call.
  for (int i = 0; i < images; ++i) {
    b.add("textures", R"({"source":)" + num(i) + "}");
    b.add("materials", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + num(i) + "}}}");
  }
  // The primitives share one position and one coordinate accessor and differ in nothing but their
  // material, so differences between them come from the textures.
  const int pos = b.vec3(kTriangle);
  const int uv = b.vec2({{0, 0}, {1, 0}, {0, 1}});
  std::string prims;
  for (int material : materials) {
    prims += (prims.empty() ? "" : ",") + primitive({{"POSITION", pos}, {"TEXCOORD_0", uv}}, R"(,"material":)" + num(material));
  }
  return prims;
}

// The skinned node 0 with mesh 0 and skin 0 over joint node 1; `primitive_json` is its only
// primitive.
void skinned(GltfBuilder& b, const std::string& primitive_json, const std::string& node_extra = {}) {
  // The skin lists nodes 1 and 2, so joint numbers 0 and 1 are valid in JOINTS_0 and 2 is the
  // first one out of range. All three nodes are scene roots, which keeps node_extra, placed on
  // node 0, from moving the joints.
  b.add("meshes", R"({"primitives":[)" + primitive_json + "]}");
  b.add("nodes", R"({"mesh":0,"skin":0)" + node_extra + "}");
  b.add("nodes", R"({"name":"root_joint"})");
  b.add("nodes", R"({"name":"second_joint"})");
  b.add("skins", R"({"joints":[1,2]})");
  b.add("scenes", R"({"nodes":[0,1,2]})");
}

using ModelImport = test_support::ModelFileTest;

// ---- Validation messages ----------------------------------------------------------------------

struct FaultCase {
  const char* name;
  // Receives an empty builder and writes a whole document into it, so the literal indices 0, 1 and
  // 2 in the JSON mean what the case intends.
  std::function<void(GltfBuilder&)> build;
  // Compared with the error's full chain, not just its outermost message, so a context added
  // around one of these errors would fail its case.
  const char* message;
};

// Each case is meant to break one rule and keep the rest of the document good, since an earlier
// check that fired first would give another message.
TEST_F(ModelImport, EachFaultFailsTheWholeImportWithItsMessage) {
  const FaultCase cases[] = {
      {"line primitive",
       [](GltfBuilder& b) { one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}}, R"(,"mode":1)")); },
       "only triangle-list glTF primitives are supported"},
      {"no positions",
       [](GltfBuilder& b) { one_node(b, primitive({{"NORMAL", b.vec3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})}})); },
       "glTF primitive has no POSITION attribute"},
      {"four indices",
       [](GltfBuilder& b) {
         // Four indices leave a remainder of 1 when divided by three. The indices themselves are
         // in range, so the count is the one thing to refuse.
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}}, R"(,"indices":)" + num(b.indices({0, 1, 2, 0}))));
       },
       "glTF triangle primitive index count is not divisible by three"},
      {"non-finite normal",
       [](GltfBuilder& b) {
         // The first normal is good and the second has the NaN, so the check has to reach past the
         // first vertex.
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"NORMAL", b.vec3({{0, 0, 1}, {kNotANumber, 0, 1}, {0, 0, 1}})}}));
       },
       "glTF primitive contains a non-finite normal"},
      {"non-finite position",
       [](GltfBuilder& b) { one_node(b, primitive({{"POSITION", b.vec3({{0, 0, 0}, {kNotANumber, 0, 0}, {0, 1, 0}})}})); },
       "glTF primitive contains a non-finite position"},
      {"colour of one component",
       [](GltfBuilder& b) {
         // A scalar accessor has one component per vertex, while glTF colours have three or four.
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"COLOR_0", b.scalars({1, 1, 1})}}));
       },
       "glTF COLOR_0 attribute cannot be read as the vertex format needs"},
      {"texture without its coordinate set",
       [](GltfBuilder& b) {
         // The image is a real PNG in a buffer view, so the missing coordinate set is what stops
         // the import and not a picture that fails to decode.
         b.add("images", R"({"bufferView":)" + num(b.view(tiny_png())) + R"(,"mimeType":"image/png"})");
         textured_material(b);
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}}, R"(,"material":0)"));
       },
       "glTF base-color texture has no TEXCOORD_0 attribute"},
      {"texture naming a second coordinate set",
       [](GltfBuilder& b) {
         b.add("images", R"({"bufferView":)" + num(b.view(tiny_png())) + R"(,"mimeType":"image/png"})");
         // The primitive does carry TEXCOORD_0. The message must name TEXCOORD_1, which shows that
         // the set is taken from the texture reference and that there is no fallback to set 0.
         textured_material(b, R"({"index":0,"texCoord":1})");
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"TEXCOORD_0", b.vec2({{0, 0}, {1, 0}, {0, 1}})}},
                               R"(,"material":0)"));
       },
       "glTF base-color texture has no TEXCOORD_1 attribute"},
      {"non-finite texture coordinate",
       [](GltfBuilder& b) {
         // There is no material here, so coordinates are checked even when no texture will read
         // them.
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"TEXCOORD_0", b.vec2({{0, 0}, {1, kNotANumber}, {0, 1}})}}));
       },
       "glTF primitive contains a non-finite texture coordinate"},
      {"texture without an image",
       [](GltfBuilder& b) {
         b.add("materials", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
         // A texture object may leave out its source in glTF. The primitive has its coordinates,
         // so the check for those passes and the absent image is reached.
         b.add("textures", R"({})");
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"TEXCOORD_0", b.vec2({{0, 0}, {1, 0}, {0, 1}})}},
                               R"(,"material":0)"));
       },
       "base-color texture references a missing glTF image"},
      {"flattened axis",
       [](GltfBuilder& b) { one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}}), R"(,"scale":[1,0,1])"); },
       "glTF node transform has a singular normal matrix"},
      {"normal matrix beyond float range",
       [](GltfBuilder& b) {
         // The reciprocal of the Z scale is 1e20, and squaring that gives 1e40, past the largest
         // float of about 3.4e38. None of the three factors is zero, so this must be told apart
         // from the flattened axis above.
         one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"NORMAL", b.vec3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})}}),
                  R"(,"scale":[1e20,1e20,1e-20])");
       },
       "glTF node transform produced a non-finite normal"},
      {"nodes without meshes",
       [](GltfBuilder& b) {
         // Node 0 leads to node 1 and neither has a mesh, so the scene is valid but yields no
         // vertices. An empty result counts as an error and not as an empty mesh.
         b.add("nodes", R"({"children":[1]})");
         b.add("nodes", R"({})");
         b.add("scenes", R"({"nodes":[0]})");
       },
       "glTF scene contains no triangle vertices"},
      {"no scene", [](GltfBuilder& b) { b.add("nodes", R"({})"); }, "glTF asset contains no scene"},
      {"two skinned nodes",
       [](GltfBuilder& b) {
         // Skins count even on nodes without a mesh.
         b.add("meshes", R"({"primitives":[)" + primitive({{"POSITION", b.vec3(kTriangle)}}) + "]}");
         // Both nodes name the same skin 0, so the limit is on nodes that carry a skin and not on
         // distinct skins. Node 2 supplies a good mesh, which rules out the error for a scene
         // without vertices.
         b.add("nodes", R"({"skin":0})");
         b.add("nodes", R"({"skin":0})");
         b.add("nodes", R"({"mesh":0})");
         b.add("skins", R"({"joints":[2]})");
         b.add("scenes", R"({"nodes":[0,1,2]})");
       },
       "one runtime model may contain only one skinned mesh node and skin"},
      {"skin without joint numbers",
       [](GltfBuilder& b) {
         // The weights are valid, so the absent joint numbers are the only fault. The next case
         // mirrors this with joints and no weights.
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"WEIGHTS_0", b.vec4({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}})}}));
       },
       "skinned glTF primitive has no JOINTS_0 attribute"},
      {"skin without weights",
       [](GltfBuilder& b) {
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"JOINTS_0", b.joints({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})}}));
       },
       "skinned glTF primitive has no WEIGHTS_0 attribute"},
      {"joint beyond the skin",
       [](GltfBuilder& b) {
         // The skin has two joints, so 2 is one too many. It sits in a slot whose weight is 0: the
         // number is checked even where the influence would add nothing.
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)},
                               {"JOINTS_0", b.joints({{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}})},
                               {"WEIGHTS_0", b.vec4({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}})}}));
       },
       "glTF JOINTS_0 index exceeds the skin joint count"},
      {"negative weight",
       [](GltfBuilder& b) {
         // 1.25 and -0.25 add up to 1, so a check of the sum alone would accept this vertex. The
         // sign of each weight has to be looked at.
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)},
                               {"JOINTS_0", b.joints({{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
                               {"WEIGHTS_0", b.vec4({{1.25f, -0.25f, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}})}}));
       },
       "glTF WEIGHTS_0 contains an invalid weight"},
      {"NaN weight",
       [](GltfBuilder& b) {
         // A test for "less than zero" is false for NaN, so this case needs a check that also
         // demands a finite weight.
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)},
                               {"JOINTS_0", b.joints({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
                               {"WEIGHTS_0", b.vec4({{1, 0, 0, 0}, {kNotANumber, 0, 0, 0}, {1, 0, 0, 0}})}}));
       },
       "glTF WEIGHTS_0 contains an invalid weight"},
      {"vertex without influence",
       [](GltfBuilder& b) {
         // -0.0f compares equal to zero, so it is not refused as a negative weight. The weights
         // then add up to 0, which cannot be scaled to a sum of 1, and the vertex gets the message
         // about influence instead.
         skinned(b, primitive({{"POSITION", b.vec3(kTriangle)},
                               {"JOINTS_0", b.joints({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
                               {"WEIGHTS_0", b.vec4({{1, 0, 0, 0}, {0, -0.0f, 0, 0}, {1, 0, 0, 0}})}}));
       },
       "skinned glTF vertex has no bone influence"},
  };
  for (const auto& c : cases) {
    // A new builder per case keeps the accessors, nodes and materials of one case from shifting
    // the indices of the next.
    GltfBuilder b;
    c.build(b);
    auto mesh = load(b.json());
    // Stops the whole test when a faulty document loads, because reading error() from a result
    // that holds a value would be wrong. A message that merely differs lets the remaining cases
    // run.
    ASSERT_FALSE(mesh.has_value()) << c.name;
    EXPECT_EQ(mesh.error().chain(), c.message) << c.name;
  }
}

// Faults in reading or decoding an image are wrapped, unlike the bare messages of the table above.
// display() gives just the outermost message, so the context is compared and the causes appear in
// the failure output only.
TEST_F(ModelImport, MissingOrUndecodableImagesFailUnderTheImportContext) {
  const std::pair<const char*, std::string> images[] = {
      {"missing file", R"({"uri":"nothing.png"})"},
      {"not an image", R"({"uri":")" + test::gltf::data_uri("this is no picture") + "\"}"},
  };
  for (const auto& [name, image] : images) {
    GltfBuilder b;
    // Each document is complete apart from the image itself: the coordinates and the material are
    // there, so the import gets as far as loading the picture.
    b.add("images", image);
    textured_material(b);
    one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"TEXCOORD_0", b.vec2({{0, 0}, {1, 0}, {0, 1}})}},
                          R"(,"material":0)"));
    auto mesh = load(b.json());
    ASSERT_FALSE(mesh.has_value()) << name;
    EXPECT_EQ(mesh.error().display(), "import glTF asset") << name << ": " << mesh.error().chain();
  }
  // A file that is not there at all fails the same way.
  auto absent = MeshData::load_gltf("assets/models/absent.glb");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().display(), "import glTF asset");
}

// A PNG that declares its size and holds no pixels: enough for the header, not for decoding.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  // Starts from a real 1x1 PNG and overwrites its dimensions. A PNG has an 8-byte signature, then
  // the IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4 of checksum, 33 in all. Width
  // therefore starts at byte 16 and height at byte 20.
  std::string full = test::png(1, 1, 1, 8, {0});
  for (int k = 0; k < 4; ++k) {
    // PNG stores numbers with the high byte first, so the shifts run 24, 16, 8, 0. For 8192, which
    // is 0x2000, the four bytes are 00 00 20 00.
    full[16 + k] = static_cast<char>(width >> (24 - 8 * k));
    full[20 + k] = static_cast<char>(height >> (24 - 8 * k));
  }
  return full.substr(0, 33);  // signature and IHDR, without pixels or end
}

// Images 0 (4x4) and 1 (2x2), drawn by three primitives that use image 0 twice.
std::string two_textured_images() {
  GltfBuilder b;
  // 16 grey pixels of one byte each; the sample value does not matter, since the budget counts
  // pixels.
  b.add("images", R"({"bufferView":)" + num(b.view(test::png(4, 4, 1, 8, std::vector<std::uint16_t>(16, 9)))) +
                      R"(,"mimeType":"image/png"})");
  b.add("images", R"({"bufferView":)" + num(b.view(test::png(2, 2, 1, 8, std::vector<std::uint16_t>(4, 9)))) +
                      R"(,"mimeType":"image/png"})");
  // The argument is built before one_node runs, so the textures and materials are in the document
  // by the time the mesh refers to them. Primitives 0 and 2 share material 0 and with it image 0.
  one_node(b, textured_primitives(b, 2, {0, 1, 0}));
  return b.json();
}

// The budget is a running total of pixels over the images. The error names the image that would
// cross it, along with that image's size.
TEST(ModelImageBudget, EveryImageCountsOnceAndThePastOneFailsTheImport) {
  // Parsed once and imported three times with different budgets, so an import must leave the
  // document as it found it.
  auto document = gltf::Document::from_bytes(two_textured_images(), "assets/models");
  ASSERT_TRUE(document.has_value());
  struct Case {
    std::uint64_t budget;
    std::string error;  // empty: imported
  };
  // A total equal to the budget is accepted: 16 + 4 = 20 passes at 20. At 19 image 0 still fits
  // and image 1 takes the total to 20, so image 1 is blamed; at 15 image 0 alone is too much.
  // Counting image 0 twice would need 36 and fail the first case.
  const Case cases[] = {
      {20, ""},  // 16 + 4, image 0 counted once although drawn twice
      {19, "import glTF asset: glTF image 1 of 2x2 pixels would take the model's decoded images past their budget of 19 pixels"},
      {15, "import glTF asset: glTF image 0 of 4x4 pixels would take the model's decoded images past their budget of 15 pixels"},
  };
  for (const Case& c : cases) {
    // Calling import_document with its own budget lets tiny images cross the limit, without
    // pictures near kMaxDecodedPixels.
    auto mesh = model::import_document(*document, "assets/models/m.gltf", c.budget);
    if (c.error.empty()) {
      ASSERT_TRUE(mesh.has_value()) << c.budget << ": " << mesh.error().chain();
      EXPECT_EQ(mesh->textures.size(), 2u);
    } else {
      ASSERT_FALSE(mesh.has_value()) << c.budget;
      EXPECT_EQ(mesh.error().chain(), c.error);
    }
  }
}

TEST_F(ModelImport, AnImageTooLargeForTheBudgetFailsBeforeItIsDecoded) {
  // 8192x8192 would decode to 256 MiB: its header alone is refused, so its missing pixels never matter.
  GltfBuilder b;
  // 8192 x 8192 is 67108864 pixels. This must stay above kMaxDecodedPixels: if that constant were
  // raised to this value or more, the header would pass the budget and the missing pixels would
  // give another error, so the size here would have to grow too.
  b.add("images", R"({"uri":")" + test::gltf::data_uri(png_header_only(8192, 8192)) + "\"}");
  textured_material(b);
  one_node(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"TEXCOORD_0", b.vec2({{0, 0}, {1, 0}, {0, 1}})}},
                        R"(,"material":0)"));
  auto mesh = load(b.json());
  ASSERT_FALSE(mesh.has_value());
  // The limit in the expected text comes from the constant, so changing the budget does not mean
  // editing this message.
  EXPECT_EQ(mesh.error().chain(), "import glTF asset: glTF image 0 of 8192x8192 pixels would take the model's decoded "
                                  "images past their budget of " + std::to_string(model::kMaxDecodedPixels) + " pixels");
}

// ---- Vertices ---------------------------------------------------------------------------------

void expect_near(const Vec3& got, const Vec3& want, const char* what) {
  // The tolerance is absolute and applies to each component, which suits the small values used
  // here; larger coordinates would need a wider one.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << what << " component " << k;
}

// Two mesh nodes are flattened into one vertex list. The first has a uniform scale, under which a
// normal keeps its direction; the second has an uneven one, under which transforming a normal like
// a position gives a wrong direction.
TEST_F(ModelImport, BakesNodeTransformsIntoPositionsAndNormals) {
  GltfBuilder b;
  const int pos = b.vec3(kTriangle);
  const int up_z = b.vec3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  // Makes (0, d, d) a unit vector halfway between +Y and +Z. A normal along one axis would keep
  // its direction under the stretch and prove nothing.
  const float d = 1.0f / std::sqrt(2.0f);
  const int slanted = b.vec3({{0, d, d}, {0, d, d}, {0, d, d}});
  b.add("meshes", R"({"primitives":[)" + primitive({{"POSITION", pos}, {"NORMAL", up_z}}) + "]}");
  b.add("meshes", R"({"primitives":[)" + primitive({{"POSITION", pos}, {"NORMAL", slanted}}) + "]}");
  // Node 0: scaled by 2 and lifted by 5. Node 1 under node 2: a stretch along Y below a shift.
  b.add("nodes", R"({"mesh":0,"scale":[2,2,2],"translation":[0,5,0]})");
  // Node 1 is reached through node 2 alone, as the scene lists nodes 0 and 2 as roots. Its
  // vertices thus appear once, and must carry the parent's shift.
  b.add("nodes", R"({"mesh":1,"scale":[1,2,1]})");
  b.add("nodes", R"({"children":[1],"translation":[1,0,0]})");
  b.add("scenes", R"({"nodes":[0,2]})");
  auto mesh = load(b.json());
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->vertices.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Vec3& p = kTriangle[i];
    // Scale comes before translation: y = 1 becomes 2 * 1 + 5 = 7. The other order would give (1 +
    // 5) * 2 = 12.
    expect_near(mesh->vertices[i].position, {2 * p[0], 2 * p[1] + 5, 2 * p[2]}, "scaled position");
    expect_near(mesh->vertices[i].normal, {0, 0, 1}, "uniformly scaled normal");
    expect_near(mesh->vertices[3 + i].position, {p[0] + 1, 2 * p[1], p[2]}, "child position");
    // The inverse transpose halves the Y part of the normal before it is made unit again.
    const float len = std::sqrt(0.25f + 1.0f);
    // (0, d, d) turns into (0, d/2, d), in the proportion 0.5 to 1, whose length is sqrt(1.25).
    // The result is about (0, 0.447, 0.894). Multiplying by the stretch itself would tilt the
    // normal towards Y, to about (0, 0.894, 0.447).
    expect_near(mesh->vertices[3 + i].normal, {0, 0.5f / len, 1.0f / len}, "stretched normal");
  }
  // Both primitives lack indices, so each gets a generated run. The second starts at 3, since
  // indices address the joined vertex list and not the primitive's own.
  EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  // The members are the texture slot, the first index and the number of indices. No material means
  // no slot.
  EXPECT_EQ(mesh->primitives, (std::vector<MeshPrimitive>{{std::nullopt, 0, 3}, {std::nullopt, 3, 3}}));
  ASSERT_TRUE(mesh->bounds.has_value());
  EXPECT_EQ(mesh->bounds->min, (Vec3{0, 0, 0}));
  // The bounds cover both nodes after their transforms: y = 7 comes from node 0 and the lowest y =
  // 0 from node 1, as node 0 starts at y = 5. The values are whole numbers that floats hold
  // exactly, so plain equality works.
  EXPECT_EQ(mesh->bounds->max, (Vec3{2, 7, 0}));
  EXPECT_TRUE(mesh->lods.empty());
  EXPECT_EQ(mesh->animation, nullptr);
}

TEST_F(ModelImport, GeneratesAreaWeightedNormalsWhenMissing) {
  GltfBuilder b;
  // Triangle 0 faces +Z (area 0.5), triangle 1 faces +X (area 2); both share vertex 0.
  // Triangle 2 is degenerate: its own vertices get no direction.
  const int pos = b.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 2}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
  // Triangle 2 uses vertices 5, 6 and 7, which lie on one line along X, so its area is zero.
  const int idx = b.indices({0, 1, 2, 0, 3, 4, 5, 6, 7});
  one_node(b, primitive({{"POSITION", pos}}, R"(,"indices":)" + num(idx)));
  auto mesh = load(b.json());
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  const float l = std::sqrt(17.0f);
  // The unscaled cross products are (0, 0, 1) and (4, 0, 0), each twice its triangle's area in
  // length. Their sum (4, 0, 1) has length sqrt(17). Averaging unit normals instead would give
  // equal X and Z parts of about 0.707.
  expect_near(mesh->vertices[0].normal, {4 / l, 0, 1 / l}, "shared vertex");
  expect_near(mesh->vertices[1].normal, {0, 0, 1}, "vertex of the small triangle");
  expect_near(mesh->vertices[3].normal, {1, 0, 0}, "vertex of the large triangle");
  // The sum for these vertices is the zero vector. Making it unit length would divide by zero and
  // produce NaN, so +Y stands in.
  for (std::size_t i = 5; i < 8; ++i) expect_near(mesh->vertices[i].normal, {0, 1, 0}, "degenerate triangle");
}

TEST_F(ModelImport, MultipliesVertexColoursByTheBaseColourFactor) {
  GltfBuilder b;
  const int pos = b.vec3(kTriangle);
  // Normalised 8-bit RGB colours (alpha 1), each element padded to four bytes.
  const std::string rgb{'\xff', '\x80', '\x00', '\0', '\x00', '\xff', '\x33', '\0', '\x00', '\x00', '\x00', '\0'};
  // 12 bytes hold three elements of four bytes, with three components used from each. The
  // normalized flag makes 255 stand for 1.0.
  const int colours = b.accessor(rgb, test::gltf::kUnsignedByte, 3, "VEC3", R"(,"normalized":true)");
  b.add("materials", R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,1,2,0.25]}})");
  // The first primitive reads 4-byte strided colours; the second has neither colours nor material.
  b.add("meshes", R"({"primitives":[)" + primitive({{"POSITION", pos}, {"COLOR_0", colours}}, R"(,"material":0)") + "," +
                      primitive({{"POSITION", pos}}) + "]}");
  b.add("nodes", R"({"mesh":0})");
  b.add("scenes", R"({"nodes":[0]})");
  // The 3-byte colour elements sit at a 4-byte stride (the only 12-byte view).
  std::string text = b.json();
  const std::string view0 = R"("byteLength":12})";
  // The padding is invisible to the importer until the view declares a stride of 4; read tightly
  // packed, vertex 1 would start at byte 3 and get the wrong colour. The search text must occur in
  // the JSON, since replace throws when find returns npos.
  text.replace(text.find(view0), view0.size(), R"("byteLength":12,"byteStride":4})");
  auto mesh = load(text);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->vertices.size(), 6u);
  const std::array<float, 4> want0{0.5f, 128.0f / 255.0f, 0.0f, 0.25f};
  // The bytes 00 ff 33 times the factors 0.5, 1 and 2 give 0, 1 and 2 * 51 / 255 = 0.4. The blue
  // factor of 2 is applied as it stands, not cut to 1. Alpha is the implied 1 times 0.25.
  const std::array<float, 4> want1{0.0f, 1.0f, 2.0f * 0x33 / 255.0f, 0.25f};
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_NEAR(mesh->vertices[0].color[c], want0[c], 1e-6f) << c;
    EXPECT_NEAR(mesh->vertices[1].color[c], want1[c], 1e-6f) << c;
    // Vertex 3 is the first of the second primitive. Without colours or material it gets opaque
    // white, so multiplying by it changes nothing.
    EXPECT_EQ(mesh->vertices[3].color[c], 1.0f) << c;
  }
  // Attributes that the primitive lacks are filled with zeros. Zero weights are fine here because
  // the node has no skin.
  EXPECT_EQ(mesh->vertices[3].tex_coords, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(mesh->vertices[3].joint_weights, (std::array<float, 4>{0, 0, 0, 0}));
  // A primitive without indices counts 0, 1, 2 from its own first vertex.
  EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

// ---- Textures ---------------------------------------------------------------------------------

TEST_F(ModelImport, NamesTexturesAndDecodesEachImageOnce) {
  // Written into the test's own directory beside the model, because a relative image uri is
  // resolved from the model's folder.
  dir_.write("assets/models/tex/a.png", test::png(2, 1, 3, 8, {255, 0, 0, 0, 0, 255}));
  GltfBuilder b;
  // The raw string leaves two backslashes in the JSON, which parse to one. The imported name has
  // to come out with a forward slash, and the file has to be found through it.
  b.add("images", R"({"uri":"tex\\a.png"})");
  b.add("images", R"({"uri":")" + test::gltf::data_uri(test::png(1, 1, 1, 8, {77})) + "\"}");
  // Image 2 is stored in a buffer view: grey and alpha at 16 bits per channel.
  b.add("images", R"({"bufferView":)" + num(b.view(test::png(1, 1, 2, 16, {65535, 32768}))) + R"(,"mimeType":"image/png"})");
  // Four primitives draw three images. The repeated material 0 must reuse its slot, or there would
  // be four textures.
  one_node(b, textured_primitives(b, 3, {0, 1, 0, 2}));
  auto mesh = load(b.json());
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->textures.size(), 3u);
  EXPECT_EQ(mesh->textures[0].name, "assets/models/tex/a.png");
  // An embedded image has no path of its own, so its name is the model's path followed by the
  // image's number in the document.
  EXPECT_EQ(mesh->textures[1].name, "assets/models/m.gltf#image-1");
  EXPECT_EQ(mesh->textures[2].name, "assets/models/m.gltf#image-2");
  // RGB pixels gain an alpha of 255, so 2 x 1 pixels grow from 6 bytes to 8.
  EXPECT_EQ(mesh->textures[0].rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  EXPECT_EQ(mesh->textures[0].width, 2u);
  EXPECT_EQ(mesh->textures[0].height, 1u);
  EXPECT_EQ(mesh->textures[1].rgba, (std::vector<std::uint8_t>{77, 77, 77, 255}));
  // Grey is copied to all three colour channels and the second channel becomes alpha. 32768 / 257
  // is about 127.5 and is cut down to 127; taking just the high byte would give 128.
  EXPECT_EQ(mesh->textures[2].rgba, (std::vector<std::uint8_t>{255, 255, 255, 127}));
  std::vector<std::optional<std::uint32_t>> slots;
  for (const auto& p : mesh->primitives) slots.push_back(p.texture);
  EXPECT_EQ(slots, (std::vector<std::optional<std::uint32_t>>{0, 1, 0, 2}));
  // The v coordinate stays 0: it is taken over as written, without flipping the image's vertical
  // axis.
  EXPECT_EQ(mesh->vertices[1].tex_coords, (std::array<float, 2>{1, 0}));
}

// A single pixel in its source layout, with the four bytes expected from it. Channels wider than 8
// bits are stored low byte first.
struct PixelCase {
  model::PixelFormat format;
  std::vector<std::uint8_t> pixel;
  std::array<std::uint8_t, 4> rgba;
};

std::vector<std::uint8_t> le16(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    // 256, or 0x0100, becomes the bytes 00 01. Swapped bytes would still look right for 257 and
    // 514, whose two halves are equal, so the table needs values like 256 and 32768 too.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

std::vector<std::uint8_t> le_floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out;
  for (float v : values) {
    std::uint8_t b[4];
    // Copies the bit pattern as it is, so NaN and out-of-range values reach the converter
    // unchanged. The bytes follow the host's own order.
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

TEST(ImagePixels, EveryFormatBecomesRgba8) {
  using F = model::PixelFormat;
  // 16-bit channels are divided by 257 and cut down: 65534 gives 254 and 256 gives 0. Float
  // channels are limited to 0..1, multiplied by 255 and rounded: 0.5 is 127.5 and becomes 128,
  // while 0.998 is 254.49 and becomes 254. NaN becomes 0, as does -1.
  const PixelCase cases[] = {
      {F::R8, {10}, {10, 10, 10, 255}},
      {F::R8G8, {10, 20}, {10, 10, 10, 20}},
      {F::R8G8B8, {1, 2, 3}, {1, 2, 3, 255}},
      {F::R8G8B8A8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {F::R16, le16({65535}), {255, 255, 255, 255}},
      {F::R16G16, le16({65535, 32768}), {255, 255, 255, 127}},
      {F::R16G16B16, le16({257, 514, 256}), {1, 2, 0, 255}},
      {F::R16G16B16A16, le16({0, 65534, 25700, 514}), {0, 254, 100, 2}},
      {F::R32G32B32Float, le_floats({0.5f, -1.0f, 2.0f}), {128, 0, 255, 255}},
      {F::R32G32B32A32Float, le_floats({std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.2f, 0.998f}), {0, 255, 51, 254}},
  };
  for (const auto& c : cases) {
    auto rgba = model::to_rgba8(c.pixel, c.format, 1, 1);
    ASSERT_TRUE(rgba.has_value()) << static_cast<int>(c.format);
    EXPECT_EQ(*rgba, (std::vector<std::uint8_t>(c.rgba.begin(), c.rgba.end()))) << static_cast<int>(c.format);
  }
}

TEST(ImagePixels, RefusesImpossibleDimensions) {
  using F = model::PixelFormat;
  // The same three bytes serve each case. They match none of the sizes, so the dimension and
  // overflow checks must come before the length comparison for their messages to appear.
  const std::vector<std::uint8_t> three(3, 0);
  struct Case {
    F format;
    std::uint64_t width, height;
    const char* message;
  };
  // 2^40 * 2^40 is 2^80, so the pixel count itself overflows 64 bits. 2^31 * 2^31 is 2^62 and
  // still fits, but 16 bytes per pixel make it 2^66, which is why bytes have a check of their own.
  // Wrapped around, both products would be 0.
  const Case cases[] = {
      {F::R8, 0, 3, "glTF image dimensions must be positive"},
      {F::R8, 3, 0, "glTF image dimensions must be positive"},
      {F::R8, std::uint64_t{1} << 40, std::uint64_t{1} << 40, "glTF image dimensions overflow memory limits"},
      {F::R32G32B32A32Float, std::uint64_t{1} << 31, std::uint64_t{1} << 31, "glTF image byte count overflows memory limits"},
      {F::R8, 2, 2, "glTF image pixel data does not match its dimensions"},
      {F::R8G8B8, 1, 2, "glTF image pixel data does not match its dimensions"},
  };
  for (const auto& c : cases) {
    auto rgba = model::to_rgba8(three, c.format, c.width, c.height);
    ASSERT_FALSE(rgba.has_value()) << c.message;
    EXPECT_EQ(rgba.error().chain(), c.message);
  }
}

TEST(ImportCounts, ThirtyTwoBitGuardsFailInsteadOfWrapping) {
  EXPECT_EQ(model::checked_u32(0, "c").value(), 0u);
  // The largest 32-bit value is still accepted; the limit is inclusive.
  EXPECT_EQ(model::checked_u32(0xFFFFFFFFull, "c").value(), 0xFFFFFFFFu);
  // 2^32 is the first value that does not fit, and a plain cast would turn it into 0. The caller's
  // text becomes the outer message, while the number that was refused goes into the cause.
  auto over = model::checked_u32(0x100000000ull, "glTF scene exceeds the supported vertex count");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "glTF scene exceeds the supported vertex count");
  EXPECT_EQ(over.error().cause(), "4294967296 does not fit in 32 bits");
}

// ---- Skins ------------------------------------------------------------------------------------

TEST_F(ModelImport, SkinnedPrimitivesKeepBindSpaceAndNormalisedWeights) {
  GltfBuilder b;
  // 16-bit joint numbers, widened on import.
  const std::vector<std::uint16_t> joint_numbers{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0};
  // By vertex the joint numbers are 0 1 0 0, then 1 0 0 0, then 0 1 1 0. They are stored in 16
  // bits here, while the other skin cases build theirs with the joints helper.
  const int joints = b.accessor(test::gltf::packed(joint_numbers), test::gltf::kUnsignedShort, 3, "VEC4");
  // The sums are 1, 4 and 0.25, and each weight is divided by its own vertex's sum: 2 / 4 = 0.5
  // and 0.25 / 0.25 = 1. Weights that do not add up to 1 are thus corrected, not refused.
  const int weights = b.vec4({{0.5f, 0.5f, 0, 0}, {2, 2, 0, 0}, {0, 0.25f, 0, 0}});
  // A shift on the skinned node itself is not baked into its vertices.
  skinned(b, primitive({{"POSITION", b.vec3(kTriangle)}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}),
          R"(,"translation":[3,0,0],"scale":[1,1,1])");
  auto mesh = load(b.json());
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->vertices.size(), 3u);
  // Exact equality holds because bind-space positions are copied without arithmetic. Had the
  // node's shift been baked in, x would be larger by 3.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(mesh->vertices[i].position, kTriangle[i]);
  EXPECT_EQ(mesh->vertices[0].joint_indices, (std::array<std::uint32_t, 4>{0, 1, 0, 0}));
  // Joint 1 in the third slot has weight 0 and still keeps its number: slots are neither cleared
  // nor reordered.
  EXPECT_EQ(mesh->vertices[2].joint_indices, (std::array<std::uint32_t, 4>{0, 1, 1, 0}));
  EXPECT_EQ(mesh->vertices[0].joint_weights, (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(mesh->vertices[1].joint_weights, (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(mesh->vertices[2].joint_weights, (std::array<float, 4>{0, 1, 0, 0}));
  ASSERT_NE(mesh->animation, nullptr);
  // These are node numbers. A vertex's joint number is a position in this list, so joint 1 means
  // node 2.
  EXPECT_EQ(mesh->animation->joints, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(mesh->animation->skinned_node, 0u);
}

TEST_F(ModelImport, ASkinnedNodeWithAFlattenedScaleFailsAtLoad) {
  // The normal matrix of a skinned node is never formed, but a rest pose that cannot be
  // inverted is refused while loading rather than on the first frame.
  GltfBuilder b;
  skinned(b,
          primitive({{"POSITION", b.vec3(kTriangle)},
                     {"JOINTS_0", b.joints({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
                     {"WEIGHTS_0", b.vec4({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}})}}),
          R"(,"scale":[1,0,1])");
  auto mesh = load(b.json());
  ASSERT_FALSE(mesh.has_value());
  // On a node without a skin the same scale gives the singular normal matrix message. Here the
  // skeleton loader reports it, under its own context.
  EXPECT_EQ(mesh.error().chain(), "load glTF skeleton and animation clips: skinned mesh node has a singular transform");
}

}  // namespace
}  // namespace kestrove::geometry
