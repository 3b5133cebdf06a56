// Levels of detail: authored level files merged into the model, simplified levels within their
// error bound and triangle targets, levels that save too little, and the merge's refusals.
#include "client/geometry/model_lod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

#include "client/geometry/animation.hpp"
#include "content_fixtures/gltf_builder.hpp"
#include "content_fixtures/png.hpp"
#include "sample_assets/glb_writer.hpp"
#include "sample_assets/sample_assets.hpp"
#include "client/geometry/model_files.hpp"

namespace kestrove::geometry {
namespace {

using Vec3 = std::array<float, 3>;

// A grid of nx x ny quads over [0, nx] x [0, ny] in X and Z, two triangles each, its height
// from `height`; vertices are shared between neighbouring quads.
tools::SimpleMesh grid(int nx, int ny, const std::function<float(float, float)>& height = {}) {
  tools::SimpleMesh m;
  m.name = "grid";
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      const float x = static_cast<float>(i), z = static_cast<float>(j);
      m.positions.push_back({x, height ? height(x, z) : 0.0f, z});
      m.normals.push_back({0, 1, 0});
    }
  }
  auto at = [&](int i, int j) { return static_cast<std::uint16_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      m.indices.insert(m.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
    }
  }
  return m;
}

MeshData as_mesh(const tools::SimpleMesh& m) {
  MeshData mesh;
  for (const auto& p : m.positions) {
    MeshVertex v;
    v.position = p;
    mesh.vertices.push_back(v);
  }
  mesh.indices.assign(m.indices.begin(), m.indices.end());
  mesh.primitives = {{std::nullopt, 0, static_cast<std::uint32_t>(mesh.indices.size())}};
  return mesh;
}

std::uint64_t triangles_of(const std::vector<SimplifiedRange>& ranges) {
  std::uint64_t n = 0;
  for (const auto& r : ranges) n += r.indices.size() / 3;
  return n;
}

using LodFiles = test_support::ModelFileTest;

// ---- Simplification ---------------------------------------------------------------------------

TEST(SimplifyPrimitives, AimsAtTheLevelsTriangleTargets) {
  // A flat grid loses no accuracy by any collapse, so meshoptimizer reaches its target (each
  // collapse removes two triangles; the locked border stays).
  struct Case {
    int nx, ny;
    float ratio;
    std::uint64_t target;
  };
  const Case cases[] = {
      {10, 5, 0.5f, 50},    // 100 triangles (300 indices) at level 1
      {20, 20, 0.5f, 400},  // 800 triangles
      {20, 10, 0.4f, 160},  // 400 triangles, a level 2
      {2, 3, 0.5f, 8},      // 12 triangles: the target of 6 is raised to 8
  };
  for (const auto& c : cases) {
    const MeshData mesh = as_mesh(grid(c.nx, c.ny));
    const auto out = model_lod::simplify_primitives(mesh.vertices, mesh.indices, mesh.primitives, c.ratio, 0.03f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].primitive, mesh.primitives[0]);
    const std::uint64_t got = triangles_of(out);
    EXPECT_LE(got, c.target) << c.nx << "x" << c.ny;
    EXPECT_GE(got + 2, std::min<std::uint64_t>(c.target, mesh.indices.size() / 3)) << c.nx << "x" << c.ny;
    for (std::uint32_t i : out[0].indices) EXPECT_LT(i, mesh.vertices.size());
  }
}

// The height of the triangle list `indices` over (x, z), by barycentric interpolation in the
// first triangle whose ground projection contains the point.
std::optional<float> height_at(const std::vector<MeshVertex>& v, const std::vector<std::uint32_t>& indices, float x, float z) {
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Vec3 &a = v[indices[t]].position, &b = v[indices[t + 1]].position, &c = v[indices[t + 2]].position;
    const float det = (b[2] - c[2]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[2] - c[2]);
    if (std::fabs(det) < 1e-9f) continue;
    const float l1 = ((b[2] - c[2]) * (x - c[0]) + (c[0] - b[0]) * (z - c[2])) / det;
    const float l2 = ((c[2] - a[2]) * (x - c[0]) + (a[0] - c[0]) * (z - c[2])) / det;
    const float l3 = 1.0f - l1 - l2;
    constexpr float kSlack = -1e-5f;
    if (l1 >= kSlack && l2 >= kSlack && l3 >= kSlack) return l1 * a[1] + l2 * b[1] + l3 * c[1];
  }
  return std::nullopt;
}

TEST(SimplifyPrimitives, KeepsACurvedSurfaceWithinTheLevelsErrorBound) {
  // Gentle hills over a 24 x 24 grid: extent 24, so level 1 may stray 0.03 x 24 = 0.72 and
  // level 2 0.08 x 24 = 1.92 from the surface.
  const auto hills = [](float x, float z) { return 1.5f * std::sin(x * 0.3f) * std::cos(z * 0.25f); };
  const MeshData mesh = as_mesh(grid(24, 24, hills));
  const float extent = 24.0f;
  for (const auto& target : {model_lod::kLevel1Target, model_lod::kLevel2Target}) {
    const auto out = model_lod::simplify_primitives(mesh.vertices, mesh.indices, mesh.primitives, target.ratio, target.error);
    const std::uint64_t kept = triangles_of(out);
    EXPECT_LE(static_cast<float>(kept), model_lod::kMaxKeptTriangleShare * 24 * 24 * 2) << "the level is worth keeping";
    float worst = 0.0f;
    for (const MeshVertex& v : mesh.vertices) {
      const auto h = height_at(mesh.vertices, out[0].indices, v.position[0], v.position[2]);
      ASSERT_TRUE(h.has_value()) << "the simplified surface covers the grid";
      worst = std::max(worst, std::fabs(*h - v.position[1]));
    }
    EXPECT_LE(worst, target.error * extent) << "ratio " << target.ratio;
    EXPECT_GT(worst, 0.0f);
  }
}

TEST(SimplifyPrimitives, SmallRangesAreCopiedAndRangesKeepTheirTexture) {
  MeshData mesh = as_mesh(grid(10, 10));
  const auto all = static_cast<std::uint32_t>(mesh.indices.size());
  // 24 indices (eight triangles) are below the simplification threshold.
  const std::vector<MeshPrimitive> ranges{{1u, 0, 24}, {2u, 24, all - 24}};
  const auto out = model_lod::simplify_primitives(mesh.vertices, mesh.indices, ranges, 0.5f, 0.03f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].primitive, ranges[0]);
  EXPECT_EQ(out[0].indices, std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 24));
  EXPECT_EQ(out[1].primitive, ranges[1]);
  EXPECT_LT(out[1].indices.size(), all - 24);
  EXPECT_EQ(model_lod::triangle_count(ranges), (all / 3));
}

// ---- Levels of a model file -------------------------------------------------------------------

std::vector<std::uint32_t> range_indices(const MeshData& mesh, const std::vector<MeshPrimitive>& ranges) {
  std::vector<std::uint32_t> out;
  for (const auto& r : ranges) out.insert(out.end(), mesh.indices.begin() + r.first_index, mesh.indices.begin() + r.first_index + r.index_count);
  return out;
}

TEST_F(LodFiles, GeneratesBothLevelsFromTheModelsOwnVertices) {
  dir_.write("assets/models/hill.glb", tools::write_glb(grid(16, 16, [](float x, float z) { return std::sin(x * 0.4f) * std::cos(z * 0.3f); })));
  auto mesh = MeshData::load_gltf_with_lods("assets/models/hill.glb");
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->lods.size(), 2u);
  EXPECT_EQ(mesh->vertices.size(), 17u * 17u) << "generated levels add no vertex";
  const std::uint64_t full = model_lod::triangle_count(mesh->primitives);
  const std::uint64_t one = model_lod::triangle_count(mesh->lods[0]);
  const std::uint64_t two = model_lod::triangle_count(mesh->lods[1]);
  EXPECT_LE(static_cast<float>(one), 0.85f * static_cast<float>(full));
  EXPECT_LE(static_cast<float>(two), 0.85f * static_cast<float>(one));
  EXPECT_EQ(mesh->lods[0][0].first_index, full * 3) << "level 1 follows level 0 in the index list";
  EXPECT_EQ(mesh->lods[1][0].first_index, (full + one) * 3);
  EXPECT_EQ(mesh->indices.size(), (full + one + two) * 3);
  EXPECT_EQ(mesh->bounds, MeshBounds::from_vertices(mesh->vertices));
  // Plain import leaves the levels out.
  EXPECT_TRUE(MeshData::load_gltf("assets/models/hill.glb")->lods.empty());
}

TEST_F(LodFiles, PrefersAnAuthoredLevelAndSimplifiesTheNextOneFromIt) {
  using test::gltf::GltfBuilder;
  dir_.write("assets/models/bark.png", test::png(1, 1, 3, 8, {90, 60, 30}));
  // The model: a 12 x 12 grid textured with bark.png.
  auto textured = [](const tools::SimpleMesh& m, bool extra_embedded_texture) {
    GltfBuilder b;
    std::vector<std::array<float, 2>> uv(m.positions.size(), {0.5f, 0.5f});
    const int pos = b.vec3(m.positions), tex = b.vec2(uv), idx = b.indices(m.indices);
    b.add("images", R"({"uri":"bark.png"})");
    b.add("textures", R"({"source":0})");
    b.add("materials", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
    std::string prims = R"({"attributes":{"POSITION":)" + std::to_string(pos) + R"(,"TEXCOORD_0":)" + std::to_string(tex) +
                        R"(},"indices":)" + std::to_string(idx) + R"(,"material":0})";
    if (extra_embedded_texture) {
      b.add("images", R"({"uri":")" + test::gltf::data_uri(test::png(1, 1, 1, 8, {200})) + "\"}");
      b.add("textures", R"({"source":1})");
      b.add("materials", R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":1}}})");
      prims += R"(,{"attributes":{"POSITION":)" + std::to_string(pos) + R"(,"TEXCOORD_0":)" + std::to_string(tex) +
               R"(},"indices":)" + std::to_string(idx) + R"(,"material":1})";
    }
    b.add("meshes", R"({"primitives":[)" + prims + "]}");
    b.add("nodes", R"({"mesh":0})");
    b.add("scenes", R"({"nodes":[0]})");
    return b.json();
  };
  const auto bumps = [](float x, float z) { return 0.5f * std::sin(x) * std::sin(z); };
  dir_.write("assets/models/rock.gltf", textured(grid(12, 12, bumps), false));
  // Its artist-made level 1: a 6 x 6 grid drawn twice, once with bark and once with an embedded
  // texture of its own.
  dir_.write("assets/models/rock.lod1.gltf", textured(grid(6, 6, bumps), true));

  auto mesh = MeshData::load_gltf_with_lods("assets/models/rock.gltf");
  ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
  ASSERT_EQ(mesh->lods.size(), 2u);
  const std::uint32_t base_vertex = 13 * 13, base_index = 12 * 12 * 6;
  EXPECT_EQ(mesh->vertices.size(), base_vertex + 2 * 7 * 7u) << "the level file's vertices are appended";
  ASSERT_EQ(mesh->lods[0].size(), 2u);
  EXPECT_EQ(mesh->lods[0][0], (MeshPrimitive{0u, base_index, 6 * 6 * 6}));
  EXPECT_EQ(mesh->lods[0][1], (MeshPrimitive{1u, base_index + 6 * 6 * 6, 6 * 6 * 6}));
  for (std::uint32_t i : range_indices(*mesh, mesh->lods[0])) EXPECT_GE(i, base_vertex);
  // The bark is shared by name; the level file's embedded image is named after the level file.
  ASSERT_EQ(mesh->textures.size(), 2u);
  EXPECT_EQ(mesh->textures[0].name, "assets/models/bark.png");
  EXPECT_EQ(mesh->textures[1].name, "assets/models/rock.lod1.gltf#image-1");
  // Level 2 simplifies the authored level's ranges and so only uses the level file's vertices.
  ASSERT_EQ(mesh->lods[1].size(), 2u);
  EXPECT_EQ(mesh->lods[1][0].texture, 0u);
  EXPECT_EQ(mesh->lods[1][1].texture, 1u);
  EXPECT_LT(model_lod::triangle_count(mesh->lods[1]), model_lod::triangle_count(mesh->lods[0]));
  for (std::uint32_t i : range_indices(*mesh, mesh->lods[1])) EXPECT_GE(i, base_vertex);
}

TEST_F(LodFiles, ALevelThatSavesTooLittleDrawsThePreviousLevel) {
  // Triangles whose corners lie far apart and touch no other triangle: nothing can be collapsed
  // within the error bound, so both levels fall back to the full ranges. A model of eight
  // triangles is not simplified at all.
  tools::SimpleMesh shards;
  for (int k = 0; k < 12; ++k) {
    const float a = static_cast<float>(k) * 0.5236f;
    tools::add_flat_triangle(shards, {0, 0, 0}, {10 * std::cos(a), 0, 10 * std::sin(a)}, {5 * std::cos(a + 2), 8, 5 * std::sin(a + 2)},
                             {0, -1, 0});
  }
  tools::SimpleMesh small = grid(2, 2);
  for (const auto& [name, m] : {std::pair{"shards", shards}, std::pair{"small", small}}) {
    dir_.write(std::string("assets/models/") + name + ".glb", tools::write_glb(m));
    auto mesh = MeshData::load_gltf_with_lods(std::string("assets/models/") + name + ".glb");
    ASSERT_TRUE(mesh.has_value()) << mesh.error().chain();
    ASSERT_EQ(mesh->lods.size(), 2u);
    EXPECT_EQ(mesh->lods[0], mesh->primitives) << name;
    EXPECT_EQ(mesh->lods[1], mesh->primitives) << name;
    EXPECT_EQ(mesh->indices.size(), m.indices.size()) << name << ": no index was added";
  }
}

TEST_F(LodFiles, LevelFilesThatCannotBeUsedFailTheWholeModel) {
  dir_.write("assets/models/villager.glb", tools::sample_player_glb());
  dir_.write("assets/models/villager.lod1.glb", tools::write_glb(grid(2, 2)));
  auto unskinned = MeshData::load_gltf_with_lods("assets/models/villager.glb");
  ASSERT_FALSE(unskinned.has_value());
  EXPECT_EQ(unskinned.error().chain(),
            "merge LOD file assets/models/villager.lod1.glb: LOD of a skinned model has no skin");

  dir_.write("assets/models/crate.glb", tools::write_glb(grid(2, 2)));
  dir_.write("assets/models/crate.lod2.glb", "not a model");
  auto broken = MeshData::load_gltf_with_lods("assets/models/crate.glb");
  ASSERT_FALSE(broken.has_value());
  const auto phrases = broken.error().phrases();
  ASSERT_GE(phrases.size(), 2u);
  EXPECT_EQ(phrases[0], "load LOD file assets/models/crate.lod2.glb");
  EXPECT_EQ(phrases[1], "import glTF asset");
}

// ---- Merging ----------------------------------------------------------------------------------

std::shared_ptr<const SkeletalAnimation> skeleton(std::size_t joints) {
  auto a = std::make_shared<SkeletalAnimation>();
  a->joints.resize(joints);
  return a;
}

TEST(AppendAuthoredLod, RefusesMismatchedSkeletons) {
  struct Case {
    std::shared_ptr<const SkeletalAnimation> model, level;
    const char* message;
  };
  const Case cases[] = {
      {skeleton(3), nullptr, "LOD of a skinned model has no skin"},
      {skeleton(3), skeleton(2), "LOD skeleton has 2 joints but the model has 3"},
      {nullptr, skeleton(2), "LOD of a static model is skinned"},
  };
  for (const auto& c : cases) {
    MeshData mesh = as_mesh(grid(1, 1));
    mesh.animation = c.model;
    MeshData level = as_mesh(grid(1, 1));
    level.animation = c.level;
    auto merged = MeshData::append_authored_lod(mesh, level);
    ASSERT_FALSE(merged.has_value()) << c.message;
    EXPECT_EQ(merged.error().chain(), c.message);
    EXPECT_TRUE(mesh.lods.empty());
  }
}

TEST(AppendAuthoredLod, MatchesTexturesByNameAndShiftsEveryRange) {
  MeshData mesh = as_mesh(grid(1, 1));  // 4 vertices, 6 indices
  mesh.textures = {{"a", {1, 1, 1, 1}, 1, 1}, {"b", {2, 2, 2, 2}, 1, 1}, {"a", {3, 3, 3, 3}, 1, 1}};
  mesh.animation = skeleton(2);
  MeshData level = as_mesh(grid(1, 1));
  level.animation = skeleton(2);
  level.textures = {{"c", {4, 4, 4, 4}, 1, 1}, {"a", {5, 5, 5, 5}, 1, 1}};
  level.primitives = {{0u, 0, 3}, {1u, 3, 3}, {std::nullopt, 0, 6}};
  ASSERT_TRUE(MeshData::append_authored_lod(mesh, level).has_value());
  // "c" is new; "a" maps to the later of the model's two slots named "a".
  ASSERT_EQ(mesh.textures.size(), 4u);
  EXPECT_EQ(mesh.textures[3].name, "c");
  ASSERT_EQ(mesh.lods.size(), 1u);
  EXPECT_EQ(mesh.lods[0], (std::vector<MeshPrimitive>{{3u, 6, 3}, {2u, 9, 3}, {std::nullopt, 6, 6}}));
  EXPECT_EQ(mesh.vertices.size(), 8u);
  EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 6, mesh.indices.end()),
            (std::vector<std::uint32_t>{4, 6, 5, 5, 6, 7}));

  // A level file without ranges draws all of its indices, untextured.
  MeshData bare;
  bare.vertices.resize(3);
  bare.indices = {0, 1, 2};
  bare.animation = skeleton(2);
  ASSERT_TRUE(MeshData::append_authored_lod(mesh, bare).has_value());
  EXPECT_EQ(mesh.lods[1], (std::vector<MeshPrimitive>{{std::nullopt, 12, 3}}));
  EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.end() - 3, mesh.indices.end()), (std::vector<std::uint32_t>{8, 9, 10}));
}

}  // namespace
}  // namespace kestrove::geometry
