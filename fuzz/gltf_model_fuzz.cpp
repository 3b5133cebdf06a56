// Model files come from the asset tree: whatever bytes open as a glTF document must import into a
// mesh that keeps every invariant the GPU upload relies on, or fail with an error, never crash.
// An imported skeleton must sample its clips, and the mesh's coarser levels must stay inside it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/geometry/animation.hpp"
#include "client/geometry/model.hpp"
#include "client/geometry/model_lod.hpp"
#include "content/gltf/gltf.hpp"

namespace {

using namespace kestrove;
using namespace kestrove::geometry;

void check(bool holds) {
  if (!holds) std::abort();
}

void check_ranges(const MeshData& mesh, const std::vector<MeshPrimitive>& ranges) {
  for (const MeshPrimitive& r : ranges) {
    check(std::uint64_t{r.first_index} + r.index_count <= mesh.indices.size());
    check(!r.texture || *r.texture < mesh.textures.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // External files resolve below assets/fuzz of the working folder, which does not exist.
  auto document = gltf::Document::from_bytes(bytes, "assets/fuzz");
  if (!document) return 0;
  auto imported = model::import_document(*document, "assets/fuzz/model.glb");
  if (!imported) return 0;
  MeshData& mesh = *imported;

  check(!mesh.vertices.empty() && mesh.indices.size() % 3 == 0);
  for (std::uint32_t i : mesh.indices) check(i < mesh.vertices.size());
  check_ranges(mesh, mesh.primitives);
  for (const MeshTexture& t : mesh.textures) check(t.width >= 1 && t.height >= 1 && t.rgba.size() == std::size_t{t.width} * t.height * 4);
  const std::size_t joints = mesh.animation ? mesh.animation->joints.size() : 0;
  for (const MeshVertex& v : mesh.vertices) {
    for (float p : v.position) check(std::isfinite(p));
    for (float n : v.normal) check(std::isfinite(n));
    if (mesh.animation) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) {
        check(v.joint_indices[k] < joints);
        sum += v.joint_weights[k];
      }
      check(std::fabs(sum - 1.0f) < 1e-3f);
    }
  }

  if (mesh.animation) {
    const SkeletalAnimation& a = *mesh.animation;
    check(a.rest_pose.joint_palette.size() == joints && joints <= kMaxSkinJoints);
    PoseScratch scratch;
    SkeletonPose pose;
    for (std::size_t clip = 0; clip < a.clips.size() && clip < 8; ++clip) {
      for (double t : {0.0, 0.37, 1e6 + 0.5}) {
        // Sampling may fail (a clip can flatten the skinned node), never crash.
        (void)a.sample_pose_into(AnimationPlayback{clip, t, true}, scratch, pose);
      }
    }
  }

  // Level generation on the imported geometry stays inside the vertex list.
  if (mesh.indices.size() <= (1u << 16)) {
    const auto simplified = model_lod::simplify_primitives(mesh.vertices, mesh.indices, mesh.primitives, 0.5f, 0.03f);
    MeshData::generate_lod(mesh, simplified);
    for (std::uint32_t i : mesh.indices) check(i < mesh.vertices.size());
    check_ranges(mesh, mesh.lods.back());
  }
  return 0;
}
