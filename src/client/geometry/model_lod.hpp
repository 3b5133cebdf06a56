#pragma once
// Coarser levels of detail of imported models. Level 1 and level 2 either come from a file an
// artist made beside the model ("rock.lod1.glb"), merged into the model's vertex and index lists,
// or are simplified from the level before them with meshoptimizer and kept only when they save
// enough triangles. Generated levels add only indices and reuse the model's vertices, so every
// level of a model draws from one vertex buffer and one index buffer.
//
// meshoptimizer 0.18 simplifies by position alone: its `meshopt_simplify` takes no attribute
// weights and no vertex locks, so colours, normals and texture coordinates do not steer it.
// Borders are locked (`meshopt_SimplifyLockBorder`), so the seams between a model's ranges and
// its open edges stay closed; `meshopt_simplifySloppy` is the fallback when that leaves too much.
// Each range is simplified over its own block of vertices only, so its simplified list never
// refers to another range's vertex that merely shares a position.

#include <cstdint>
#include <span>
#include <vector>

#include "client/geometry/mesh.hpp"

namespace kestrove::geometry::model_lod {

// Ranges below this many indices (nine triangles) are too small to be worth simplifying.
inline constexpr std::uint32_t kMinSimplifiedIndices = 27;
// The fewest triangles a simplified range aims at, so small ranges keep a recognisable shape.
inline constexpr std::uint32_t kMinTargetTriangles = 8;
// A simplified list longer than this multiple of its target index count tries the sloppy pass.
inline constexpr float kSloppyFallbackFactor = 1.5f;
// A generated level that keeps more than this share of the previous level's triangles saves
// too little to be worth a level; it draws the previous level's ranges instead.
inline constexpr float kMaxKeptTriangleShare = 0.85f;

// Target share of the previous level's triangles and the tolerated error (relative to the
// mesh's extent) for one level.
struct LevelTarget {
  float ratio = 0.5f;
  float error = 0.03f;
};
inline constexpr LevelTarget kLevel1Target{0.5f, 0.03f};
inline constexpr LevelTarget kLevel2Target{0.4f, 0.08f};

// One simplified index list per range of `ranges`, each with its unchanged primitive. Ranges
// below kMinSimplifiedIndices, and ranges meshoptimizer cannot reduce, keep their indices. Every
// range must lie inside `indices`.
std::vector<SimplifiedRange> simplify_primitives(std::span<const MeshVertex> vertices,
                                                 std::span<const std::uint32_t> indices,
                                                 std::span<const MeshPrimitive> ranges, float ratio, float error);

// The sum over the ranges of index_count / 3 (whole triangles per range).
std::uint64_t triangle_count(std::span<const MeshPrimitive> ranges);

}  // namespace kestrove::geometry::model_lod
