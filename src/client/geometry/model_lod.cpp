/*
 * Gives a loaded model two coarser levels of detail that live in the same vertex and index lists
 * as the full model. load_gltf_with_lods handles level 1, then level 2: it merges the level's own
 * file when there is one and otherwise simplifies the ranges of the level before. A merged file
 * brings its own vertices, while a generated level adds only indices into existing ones. Each
 * successful pass adds exactly one entry to mesh.lods, and the second pass depends on the first
 * one's entry.
 */
#include "client/geometry/model_lod.hpp"

#include <meshoptimizer.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "client/geometry/animation.hpp"
#include "client/geometry/model.hpp"
#include "content/model_metadata/model_metadata.hpp"

namespace kestrove::geometry {

namespace model_lod {

namespace {

// One range's simplified list, or an empty one. meshoptimizer treats vertices at one position
// as one (its position remap) and may answer with any of them, so it sees only the vertices the
// range itself uses: the block between its smallest and largest index. Every importer gives each
// range its own block, so a simplified range never borrows a vertex of another range, whose
// texture coordinates or skin may differ.
std::vector<std::uint32_t> simplify_range(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> source,
                                          float ratio, float error) {
  const auto [lowest, highest] = std::minmax_element(source.begin(), source.end());
  // An empty answer makes simplify_primitives keep the source indices as they are.
  if (*highest >= vertices.size()) return {};
  const std::uint32_t base = *lowest;
  // Indices from 100 to 149 give base 100 and a block of 50 vertices; both ends count, hence the +
  // 1.
  const std::size_t block = std::size_t{*highest} - base + 1;
  std::vector<std::uint32_t> local(source.begin(), source.end());
  for (std::uint32_t& i : local) i -= base;
  // Points at the first position of the block. The simplifier steps from there by
  // sizeof(MeshVertex), so positions need not be copied out.
  const float* positions = vertices[base].position.data();

  const float wanted = static_cast<float>(source.size() / 3) * ratio;
  // The target is rounded down to whole triangles and then raised to the minimum: 3000 indices at
  // ratio 0.5 ask for 500 triangles, or 1500 indices, if the minimum is not above that.
  const auto triangles =
      std::max<std::uint64_t>(wanted > 0.0f ? static_cast<std::uint64_t>(wanted) : 0, kMinTargetTriangles);
  const std::size_t target = static_cast<std::size_t>(3 * triangles);
  // The simplifier may return as many indices as it was given, so the list starts at full size and
  // is cut to the count it reports.
  std::vector<std::uint32_t> list(local.size());
  // Border vertices stay locked, so that neighbouring ranges, simplified separately, do not pull
  // apart along their shared edges.
  list.resize(meshopt_simplify(list.data(), local.data(), local.size(), positions, block, sizeof(MeshVertex), target,
                               error, meshopt_SimplifyLockBorder, nullptr));
  // The first simplifier preserves topology and can stall far above the target. The sloppy one
  // ignores topology and gets twice the error allowance; its list is taken only if it is shorter
  // and not empty.
  if (static_cast<float>(list.size()) > kSloppyFallbackFactor * static_cast<float>(target)) {
    std::vector<std::uint32_t> sloppy(local.size());
    sloppy.resize(meshopt_simplifySloppy(sloppy.data(), local.data(), local.size(), positions, block,
                                         sizeof(MeshVertex), target, 2.0f * error, nullptr));
    if (!sloppy.empty() && sloppy.size() < list.size()) list = std::move(sloppy);
  }
  // Back from positions in the block to positions in the whole vertex list.
  for (std::uint32_t& i : list) i += base;
  return list;
}

}  // namespace

std::vector<SimplifiedRange> simplify_primitives(std::span<const MeshVertex> vertices,
                                                 std::span<const std::uint32_t> indices,
                                                 std::span<const MeshPrimitive> ranges, float ratio, float error) {
  std::vector<SimplifiedRange> out;
  out.reserve(ranges.size());
  for (const MeshPrimitive& range : ranges) {
    // Producers keep every range inside the index list; a stray one is cut to what exists.
    const std::size_t first = std::min<std::size_t>(range.first_index, indices.size());
    // `first` is already cut to the list's size, so this subtraction cannot wrap; a range that
    // starts past the end becomes empty.
    const std::size_t count = std::min<std::size_t>(range.index_count, indices.size() - first);
    const std::span<const std::uint32_t> source = indices.subspan(first, count);
    // The source range travels with the result because generate_lod takes the texture from it.
    SimplifiedRange result{range, {}};
    if (count >= kMinSimplifiedIndices) result.indices = simplify_range(vertices, source, ratio, error);
    // Short ranges, and those the simplifier emptied, keep their full detail, so no part of the
    // model disappears at a distance.
    if (result.indices.empty()) result.indices.assign(source.begin(), source.end());
    out.push_back(std::move(result));
  }
  return out;
}

std::uint64_t triangle_count(std::span<const MeshPrimitive> ranges) {
  std::uint64_t n = 0;
  for (const MeshPrimitive& r : ranges) n += r.index_count / 3;
  return n;
}

namespace {

// A path that cannot be queried counts as absent, as does a directory, and the level is then
// generated.
bool is_regular_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

}  // namespace model_lod

Status MeshData::append_authored_lod(MeshData& mesh, const MeshData& level) {
  if (mesh.animation && !level.animation) return fail("LOD of a skinned model has no skin");
  // Joint indices of the level are copied unchanged and will refer to the base model's joints, so
  // the counts have to agree. The level's own animation is not kept.
  if (mesh.animation && level.animation && mesh.animation->joints.size() != level.animation->joints.size()) {
    return failf("LOD skeleton has {} joints but the model has {}", level.animation->joints.size(),
                 mesh.animation->joints.size());
  }
  if (!mesh.animation && level.animation) return fail("LOD of a static model is skinned");

  // Every merged index is below the merged vertex count and every range ends at most at the
  // merged index count, so both totals fitting in 32 bits keeps every value from wrapping.
  const std::uint32_t base_vertex = KS_TRY(model::checked_u32(mesh.vertices.size(), "too many LOD vertices"));
  const std::uint32_t base_index = KS_TRY(model::checked_u32(mesh.indices.size(), "too many LOD indices"));
  // The last check that can fail; nothing has been added to `mesh` before this point, so an error
  // leaves it as it was.
  KS_CHECK(model::checked_u32(std::uint64_t{mesh.vertices.size()} + level.vertices.size(), "too many LOD vertices"));
  KS_CHECK(model::checked_u32(std::uint64_t{mesh.indices.size()} + level.indices.size(), "too many LOD indices"));

  std::map<std::string, std::uint32_t, std::less<>> by_name;
  for (std::size_t i = 0; i < mesh.textures.size(); ++i) by_name[mesh.textures[i].name] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> slot_of(level.textures.size());
  for (std::size_t i = 0; i < level.textures.size(); ++i) {
    const MeshTexture& t = level.textures[i];
    if (auto found = by_name.find(t.name); found != by_name.end()) {
      // A texture with a known name reuses the base model's slot, so an image file used by both is
      // stored once.
      slot_of[i] = found->second;
    } else {
      slot_of[i] = static_cast<std::uint32_t>(mesh.textures.size());
      // Registered at once, so a later texture of this level with the same name finds this slot.
      by_name[t.name] = slot_of[i];
      mesh.textures.push_back(t);
    }
  }

  std::vector<MeshPrimitive> ranges = level.primitives;
  // A level without ranges is treated as one untextured range over all its indices.
  if (ranges.empty()) ranges.push_back(MeshPrimitive{std::nullopt, 0, static_cast<std::uint32_t>(level.indices.size())});
  for (MeshPrimitive& r : ranges) {
    // The level's texture numbers and index offsets refer to its own lists and are translated to
    // the merged ones. With base_index 900, a range starting at 30 now starts at 930.
    if (r.texture) r.texture = slot_of[*r.texture];
    r.first_index += base_index;
  }
  mesh.vertices.insert(mesh.vertices.end(), level.vertices.begin(), level.vertices.end());
  mesh.indices.reserve(mesh.indices.size() + level.indices.size());
  // The level's vertices were placed after the existing ones, so each index moves by the old
  // vertex count.
  for (std::uint32_t i : level.indices) mesh.indices.push_back(i + base_vertex);
  mesh.lods.push_back(std::move(ranges));
  return ok();
}

void MeshData::generate_lod(MeshData& mesh, std::vector<SimplifiedRange> simplified) {
  std::vector<MeshPrimitive> ranges;
  ranges.reserve(simplified.size());
  for (SimplifiedRange& s : simplified) {
    // The start is read before the insert below, so each range begins where the previous one
    // ended.
    ranges.push_back(MeshPrimitive{s.primitive.texture, static_cast<std::uint32_t>(mesh.indices.size()),
                                   static_cast<std::uint32_t>(s.indices.size())});
    mesh.indices.insert(mesh.indices.end(), s.indices.begin(), s.indices.end());
  }
  mesh.lods.push_back(std::move(ranges));
}

Result<MeshData> MeshData::load_gltf_with_lods(std::string_view path) {
  MeshData mesh = KS_TRY(load_gltf(path));
  // The order matters: level 2 simplifies level 1, whether that came from a file or was generated.
  for (std::uint32_t level = 1; level <= 2; ++level) {
    const auto lod_path = model_metadata::model_lod_path(path, level);
    if (lod_path && model_lod::is_regular_file(*lod_path)) {
      auto authored = load_gltf(*lod_path);
      // Once the file exists, a failure to load or merge it fails the whole model; there is no
      // fall back to a generated level.
      if (!authored) return tl::unexpected(std::move(authored.error()).context(fmt::format("load LOD file {}", *lod_path)));
      auto merged = append_authored_lod(mesh, *authored);
      if (!merged) return tl::unexpected(std::move(merged.error()).context(fmt::format("merge LOD file {}", *lod_path)));
      continue;
    }
    const model_lod::LevelTarget target = level == 1 ? model_lod::kLevel1Target : model_lod::kLevel2Target;
    // Held in a vector of its own, since it may be moved into mesh.lods below while the index list
    // stays as it is.
    std::vector<MeshPrimitive> previous = mesh.lod_primitives(level - 1);
    auto simplified = model_lod::simplify_primitives(mesh.vertices, mesh.indices, previous, target.ratio, target.error);
    std::uint64_t kept = 0;
    for (const SimplifiedRange& s : simplified) kept += s.indices.size() / 3;
    // If simplifying saved too little, the level reuses the previous ranges, and no near-duplicate
    // indices are stored.
    if (static_cast<float>(kept) >
        model_lod::kMaxKeptTriangleShare * static_cast<float>(model_lod::triangle_count(previous))) {
      mesh.lods.push_back(std::move(previous));
    } else {
      generate_lod(mesh, std::move(simplified));
    }
  }
  return mesh;
}

}  // namespace kestrove::geometry
