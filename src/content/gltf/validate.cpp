// What tinygltf leaves unchecked: references between objects, byte ranges, index values and the
// shape of the node graph. Runs on the parsed model before anything reads or walks it; the first
// fault found is the error.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>

#include "content/gltf/gltf_internal.hpp"

namespace kestrove::gltf {

namespace detail {

// A result of 0 doubles as the "unknown type" answer that check_accessor tests for. tinygltf also
// has constants for signed 32-bit integers and doubles; both fall to the default here, so
// accessors using them are refused.
std::size_t component_bytes(int component_type) {
  switch (component_type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

// MAT2 gives 4 just as VEC4 does, so this count alone can't tell how an element is laid out.
// element_bytes and component_offset therefore ask matrix_rows first.
std::size_t components_of(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

namespace {

// Rows of a matrix type (its columns are as many), 0 for other types.
std::size_t matrix_rows(int type) {
  switch (type) {
    case TINYGLTF_TYPE_MAT2: return 2;
    case TINYGLTF_TYPE_MAT3: return 3;
    case TINYGLTF_TYPE_MAT4: return 4;
    default: return 0;
  }
}

// Rounds one column up to a multiple of four bytes. Three one-byte rows take 3 bytes and become 4,
// three two-byte rows take 6 and become 8, and float columns are multiples of four already.
std::size_t column_stride(int component_type, std::size_t rows) {
  const std::size_t bytes = rows * component_bytes(component_type);
  return (bytes + 3) / 4 * 4;
}

}  // namespace

// A MAT3 of bytes is 3 columns of 4 bytes, so 12 and not 9. The padding of the last column counts
// too. An unknown component or element type gives 0, so callers need both types checked before
// they divide by or step with the result.
std::size_t element_bytes(int component_type, int type) {
  if (const std::size_t rows = matrix_rows(type)) return rows * column_stride(component_type, rows);
  return components_of(type) * component_bytes(component_type);
}

// With `c` counted down the columns, c / rows picks the column and c % rows the row. Component 5
// of a MAT3 of bytes is column 1, row 2, at 1 * 4 + 2 = 6. The type must be known and `c` below
// components_of(type).
std::size_t component_offset(int component_type, int type, std::size_t c) {
  if (const std::size_t rows = matrix_rows(type)) {
    return c / rows * column_stride(component_type, rows) + c % rows * component_bytes(component_type);
  }
  return c * component_bytes(component_type);
}

namespace {

using u128 = unsigned __int128;

// An object reference: absent (-1) or an index below `size`.
bool bad_ref(int index, std::size_t size) { return index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= size); }
// For references that may not be absent: unlike bad_ref, this counts -1 as bad too. The sign is
// tested before the cast, so the cast sees no negative value.
bool bad_index(int index, std::size_t size) { return index < 0 || static_cast<std::size_t>(index) >= size; }

// For optional references. Once it passes, the index is either -1 or usable, which is why later
// code needs no more than an `index >= 0` test before it indexes.
Status check_ref(int index, std::size_t size, std::string_view what, std::string_view owner) {
  if (bad_ref(index, size)) return failf("{} refers to {} {}, which does not exist", owner, what, index);
  return ok();
}
// For mandatory references. Once it passes, the index can be used on the checked array without
// another test.
Status check_index(int index, std::size_t size, std::string_view what, std::string_view owner) {
  if (bad_index(index, size)) return failf("{} refers to {} {}, which does not exist", owner, what, index);
  return ok();
}

// The gate for load_unsigned, which treats whatever is not one or two bytes wide as four bytes.
bool is_unsigned_integer(int component_type) {
  return component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
         component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Puts the value together byte by byte, so neither the alignment of `p` nor the byte order of the
// host matters; glTF stores little-endian. The bytes 34 12 (hex) read as 0x1234. The caller must
// have checked the component type and that all its bytes lie in the buffer.
std::uint32_t load_unsigned(const unsigned char* p, int component_type) {
  switch (component_type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return p[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
    default:
      return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
}

// Has to run before any check that reads through a view. Afterwards each view names an existing
// buffer, holds at least one byte and lies wholly inside the data, so the accessor checks only
// compare against byteLength.
Status check_buffer_views(const tinygltf::Model& m) {
  for (std::size_t i = 0; i < m.bufferViews.size(); ++i) {
    const auto& v = m.bufferViews[i];
    const std::string owner = fmt::format("buffer view {}", i);
    KS_CHECK(check_index(v.buffer, m.buffers.size(), "buffer", owner));
    if (v.byteLength == 0) return failf("buffer view {} is empty", i);
    // The limit is the number of bytes actually loaded, since later reads go through this same
    // vector.
    const std::size_t size = m.buffers[static_cast<std::size_t>(v.buffer)].data.size();
    // The sum is made in 128 bits because both numbers come from the file: in 64 bits an offset
    // near the maximum plus a small length would wrap to a small value and pass.
    if (u128{v.byteOffset} + v.byteLength > size) {
      return failf("buffer view {} reaches past the end of buffer {} ({} bytes)", i, v.buffer, size);
    }
    // A stride of 0 stands for "not given", meaning the elements are packed. A given one must be
    // 4, 8, and so on up to 252.
    if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252 || v.byteStride % 4 != 0)) {
      return failf("buffer view {} has an invalid byte stride {}", i, v.byteStride);
    }
  }
  return ok();
}

// Relies on check_buffer_views having passed. The tests build on each other: known types make the
// element size nonzero, a nonzero count allows `count - 1` below, and a valid view reference
// allows the lookup.
Status check_accessor(const tinygltf::Model& m, std::size_t i) {
  const auto& a = m.accessors[i];
  const std::string owner = fmt::format("accessor {}", i);
  if (component_bytes(a.componentType) == 0) return failf("accessor {} has an unknown component type {}", i, a.componentType);
  if (components_of(a.type) == 0) return failf("accessor {} has an unknown element type", i);
  if (a.count == 0) return failf("accessor {} has no elements", i);
  if (a.normalized && (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
                       a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
    return failf("accessor {} is normalized but its components are not 8 or 16 bit integers", i);
  }
  KS_CHECK(check_ref(a.bufferView, m.bufferViews.size(), "buffer view", owner));
  const std::size_t elem = element_bytes(a.componentType, a.type);
  if (a.bufferView >= 0) {
    const auto& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    // Without a stride the elements follow each other directly, so three-float vectors are 12
    // bytes apart.
    const std::size_t stride = v.byteStride != 0 ? v.byteStride : elem;
    // A step shorter than the element would make neighbours overlap, as with 12-byte elements at
    // stride 8.
    if (stride < elem) return failf("accessor {} has elements of {} bytes in a view of stride {}", i, elem, stride);
    // The last element needs its own bytes but not a whole stride, since an interleaved view may
    // end right after it. Offset 4, 3 elements of 12 bytes and stride 16 end at 4 + 2 * 16 + 12 =
    // 48, so a view of 48 bytes is enough. 128 bits keep the product of a huge count from
    // wrapping.
    const u128 end = u128{a.byteOffset} + u128{a.count - 1} * stride + elem;
    if (end > v.byteLength) {
      return failf("accessor {} reaches past the end of buffer view {} ({} bytes)", i, a.bufferView, v.byteLength);
    }
  } else if (!a.sparse.isSparse && a.byteOffset != 0) {
    return failf("accessor {} has a byte offset but no buffer view", i);
  } else if (a.sparse.isSparse && u128{a.count} * elem > kMaxFileBytes) {
    // Without a buffer view nothing bounds the count by stored data.
    return failf("accessor {} holds {} elements without stored data, more than a model may", i, a.count);
  }
  if (a.sparse.isSparse) {
    const auto& s = a.sparse;
    // The sparse count is signed, so it is tested against 1 before the cast. An accessor can't
    // replace more elements than it has.
    if (s.count < 1 || static_cast<std::size_t>(s.count) > a.count) {
      return failf("accessor {} has an invalid sparse count {}", i, s.count);
    }
    // Both sparse views are mandatory, unlike the accessor's own view, which may be absent; the
    // elements then start out as zeros.
    KS_CHECK(check_index(s.indices.bufferView, m.bufferViews.size(), "buffer view", owner + " sparse indices"));
    KS_CHECK(check_index(s.values.bufferView, m.bufferViews.size(), "buffer view", owner + " sparse values"));
    if (!is_unsigned_integer(s.indices.componentType)) {
      return failf("accessor {} has sparse indices that are not unsigned integers", i);
    }
    // Checked before the offsets are cast to unsigned for the range sums and the pointer
    // arithmetic below.
    if (s.indices.byteOffset < 0 || s.values.byteOffset < 0) return failf("accessor {} has a negative sparse offset", i);
    const auto& iv = m.bufferViews[static_cast<std::size_t>(s.indices.bufferView)];
    const auto& vv = m.bufferViews[static_cast<std::size_t>(s.values.bufferView)];
    const std::size_t isize = component_bytes(s.indices.componentType);
    // Sparse indices are taken as packed, with no stride: 10 two-byte indices at offset 4 need 24
    // bytes of the view.
    if (u128(static_cast<std::uint64_t>(s.indices.byteOffset)) + u128(static_cast<std::uint64_t>(s.count)) * isize >
        iv.byteLength) {
      return failf("accessor {} sparse indices reach past the end of buffer view {}", i, s.indices.bufferView);
    }
    // The replacement values are packed as well, but each has the full size of one accessor
    // element, matrix padding included.
    if (u128(static_cast<std::uint64_t>(s.values.byteOffset)) + u128(static_cast<std::uint64_t>(s.count)) * elem >
        vv.byteLength) {
      return failf("accessor {} sparse values reach past the end of buffer view {}", i, s.values.bufferView);
    }
    // The pointer stays inside the buffer because the view was checked against the buffer and the
    // indices against the view just above.
    const unsigned char* base = m.buffers[static_cast<std::size_t>(iv.buffer)].data.data() + iv.byteOffset +
                                static_cast<std::size_t>(s.indices.byteOffset);
    // Each index names the element to be replaced, so it must be below the count: in an accessor
    // of 10 elements, 9 passes and 10 is refused.
    for (int j = 0; j < s.count; ++j) {
      const std::uint32_t index = load_unsigned(base + static_cast<std::size_t>(j) * isize, s.indices.componentType);
      if (index >= a.count) return failf("accessor {} has a sparse index {} beyond its {} elements", i, index, a.count);
    }
  }
  return ok();
}

// The largest value an index accessor holds (elements without stored bytes are zero). Computed
// once per accessor, however many primitives share it.
std::uint32_t largest_index(const tinygltf::Model& m, const tinygltf::Accessor& a) {
  // The accessor must have passed check_accessor and hold unsigned integer scalars; the loops
  // below read without any range test of their own.
  const std::size_t isize = component_bytes(a.componentType);
  std::uint32_t largest = 0;
  if (a.bufferView >= 0) {
    const auto& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    const std::size_t stride = v.byteStride != 0 ? v.byteStride : isize;
    const unsigned char* base = m.buffers[static_cast<std::size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    for (std::size_t k = 0; k < a.count; ++k) largest = std::max(largest, load_unsigned(base + k * stride, a.componentType));
  }
  // A replacement value can be larger than every stored one, so the sparse values are scanned too.
  // If there is no view, they are the only stored values and the rest count as the initial 0.
  if (a.sparse.isSparse) {
    const auto& vv = m.bufferViews[static_cast<std::size_t>(a.sparse.values.bufferView)];
    const unsigned char* base = m.buffers[static_cast<std::size_t>(vv.buffer)].data.data() + vv.byteOffset +
                                static_cast<std::size_t>(a.sparse.values.byteOffset);
    for (int j = 0; j < a.sparse.count; ++j) {
      largest = std::max(largest, load_unsigned(base + static_cast<std::size_t>(j) * isize, a.componentType));
    }
  }
  return largest;
}

Status check_meshes(const tinygltf::Model& m) {
  // One slot per accessor. An empty slot means "not scanned yet", which a plain 0 could not
  // express, since 0 is a valid largest index.
  std::vector<std::optional<std::uint32_t>> largest(m.accessors.size());
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    for (std::size_t p = 0; p < m.meshes[i].primitives.size(); ++p) {
      const auto& prim = m.meshes[i].primitives[p];
      const std::string owner = fmt::format("mesh {} primitive {}", i, p);
      std::optional<std::size_t> vertex_count;
      for (const auto& [semantic, index] : prim.attributes) {
        KS_CHECK(check_index(index, m.accessors.size(), "accessor", owner));
        const auto& a = m.accessors[static_cast<std::size_t>(index)];
        // All attributes describe the same vertices, so their counts must agree. The common count
        // is kept for the index check below, and check_scene_sizes relies on it when it looks at
        // one attribute only.
        if (vertex_count && *vertex_count != a.count) {
          return failf("{} has attributes of different lengths ({} and {})", owner, *vertex_count, a.count);
        }
        vertex_count = a.count;
        // For these two semantics the format is fixed here, so later readers can count on three
        // floats. Other attributes need only an existing accessor of the right length.
        if ((semantic == "POSITION" || semantic == "NORMAL") &&
            (a.type != TINYGLTF_TYPE_VEC3 || a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)) {
          return failf("{} has a {} attribute that is not three floats", owner, semantic);
        }
      }
      for (const auto& target : prim.targets) {
        for (const auto& [semantic, index] : target) {
          KS_CHECK(check_index(index, m.accessors.size(), "accessor", owner + " morph target"));
        }
      }
      KS_CHECK(check_ref(prim.material, m.materials.size(), "material", owner));
      if (prim.mode < 0 || prim.mode > TINYGLTF_MODE_TRIANGLE_FAN) return failf("{} has an unknown mode {}", owner, prim.mode);
      KS_CHECK(check_ref(prim.indices, m.accessors.size(), "accessor", owner));
      if (prim.indices >= 0) {
        const auto& a = m.accessors[static_cast<std::size_t>(prim.indices)];
        // This must come before the scan, since largest_index reads through load_unsigned.
        // Normalized values would stand for fractions and can't number vertices.
        if (a.type != TINYGLTF_TYPE_SCALAR || !is_unsigned_integer(a.componentType) || a.normalized) {
          return failf("{} has indices that are not unsigned integers", owner);
        }
        auto& top = largest[static_cast<std::size_t>(prim.indices)];
        if (!top) top = largest_index(m, a);
        // Comparing the largest index covers them all: with 24 vertices, 23 passes and 24 fails. A
        // primitive with indices but no attributes has a vertex count of 0 and is refused whatever
        // its indices are.
        if (*top >= vertex_count.value_or(0)) {
          return failf("{} has index {} beyond its {} vertices", owner, *top, vertex_count.value_or(0));
        }
      }
    }
  }
  return ok();
}

// An empty vector means the property was not given, so each length is either 0 or the full one.
// Code that finds a non-empty vector may then read all of its 16, 3 or 4 numbers.
Status check_transform(const tinygltf::Node& n, std::size_t i) {
  auto sized = [](const std::vector<double>& v, std::size_t want) { return v.empty() || v.size() == want; };
  if (!sized(n.matrix, 16) || !sized(n.translation, 3) || !sized(n.rotation, 4) || !sized(n.scale, 3)) {
    return failf("node {} has a transform of the wrong length", i);
  }
  // A matrix already states the whole local transform, so a node gives one form or the other.
  if (!n.matrix.empty() && (!n.translation.empty() || !n.rotation.empty() || !n.scale.empty())) {
    return failf("node {} has both a matrix and a translation, rotation or scale", i);
  }
  return ok();
}

// The node graph must be a forest: at most one parent per node, no cycle, and every scene lists
// root nodes only, each once.
Status check_node_graph(const tinygltf::Model& m) {
  const std::size_t n = m.nodes.size();
  // The largest size_t can't be a node index, so it marks a node without a parent, in other words
  // a root.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> parent(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    for (int c : m.nodes[i].children) {
      KS_CHECK(check_index(c, n, "child node", fmt::format("node {}", i)));
      const auto child = static_cast<std::size_t>(c);
      // This also catches a node listed twice by the same parent; the message then names that
      // parent twice.
      if (parent[child] != kNone) {
        return failf("node {} is a child of two nodes ({} and {})", child, parent[child], i);
      }
      parent[child] = i;
    }
  }
  // With at most one parent each, a cycle is a chain of parents that comes back to a node. Each
  // node's chain is followed until it reaches a root or a node already known to lead to one.
  enum : std::uint8_t { kUnknown, kOnPath, kReachesRoot };
  std::vector<std::uint8_t> state(n, kUnknown);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < n; ++start) {
    path.clear();
    std::size_t at = start;
    // The walk goes upward through the parents. If 0 has parent 1, 1 has parent 2 and 2 has parent
    // 0, starting at 0 marks all three and comes back to 0, still marked kOnPath, which is the
    // cycle reported below.
    while (at != kNone && state[at] == kUnknown) {
      state[at] = kOnPath;
      path.push_back(at);
      at = parent[at];
    }
    if (at != kNone && state[at] == kOnPath) return failf("node {} is its own ancestor", at);
    // Clearing the path marks before the next start keeps kOnPath meaning "on the current walk".
    // It also lets later walks stop here, so each node is walked once and the cost stays linear.
    for (std::size_t p : path) state[p] = kReachesRoot;
  }
  // listed_in[node] is one more than the last scene that listed the node as a root.
  std::vector<std::size_t> listed_in(n, 0);
  for (std::size_t s = 0; s < m.scenes.size(); ++s) {
    for (int r : m.scenes[s].nodes) {
      KS_CHECK(check_index(r, n, "node", fmt::format("scene {}", s)));
      const auto root = static_cast<std::size_t>(r);
      if (parent[root] != kNone) return failf("scene {} lists node {}, which is a child of node {}", s, root, parent[root]);
      // Storing s + 1 leaves 0 free for "not listed yet" and avoids resetting the vector for each
      // scene. The same node may still be a root of several scenes.
      if (listed_in[root] == s + 1) return failf("scene {} lists node {} twice", s, root);
      listed_in[root] = s + 1;
    }
  }
  return ok();
}

// Vertices a scene places, each node's mesh counted once per node. The totals of every node's
// subtree are summed once, children before parents (the graph is a forest by now), and saturate
// just above the limit, so that many scenes sharing one large tree cost no more than one.
Status check_scene_sizes(const tinygltf::Model& m) {
  // One above the limit is enough to tell "too many" from "just fits". Capping after each addition
  // keeps the sums small enough not to wrap.
  constexpr std::uint64_t kCap = kMaxSceneVertices + 1;
  std::vector<std::uint64_t> mesh_vertices(m.meshes.size(), 0);
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    for (const auto& prim : m.meshes[i].primitives) {
      if (!prim.attributes.empty()) {
        // Any attribute will do, as check_meshes has shown that their counts agree and their
        // accessors exist. A primitive without attributes adds no vertices.
        const std::uint64_t count = m.accessors[static_cast<std::size_t>(prim.attributes.begin()->second)].count;
        // The count is capped before it is added, because a sparse or densely shared accessor may
        // claim a large one; the outer cap then bounds the running sum.
        mesh_vertices[i] = std::min(kCap, mesh_vertices[i] + std::min(kCap, count));
      }
    }
  }
  const std::size_t n = m.nodes.size();
  std::vector<std::uint64_t> subtree(n, 0);
  std::vector<bool> done(n, false);
  // An explicit stack instead of recursion, so a very deep chain of nodes uses heap memory and not
  // the call stack.
  std::vector<std::pair<std::size_t, bool>> stack;  // (node, children already pushed)
  for (std::size_t start = 0; start < n; ++start) {
    if (done[start]) continue;
    stack.push_back({start, false});
    while (!stack.empty()) {
      auto [node, expanded] = stack.back();
      stack.pop_back();
      if (done[node]) continue;
      const auto& nd = m.nodes[node];
      if (!expanded) {
        // The node goes back below its children, so it comes up again only when they are finished.
        // For node 0 with children 1 and 2 the stack becomes (0, true), (1, false), (2, false): 2
        // and 1 are summed first, then 0.
        stack.push_back({node, true});
        for (int c : nd.children) {
          if (!done[static_cast<std::size_t>(c)]) stack.push_back({static_cast<std::size_t>(c), false});
        }
        continue;
      }
      // The mesh counts for each node that uses it: three nodes sharing a mesh of 100 vertices
      // place 300.
      std::uint64_t total = nd.mesh >= 0 ? mesh_vertices[static_cast<std::size_t>(nd.mesh)] : 0;
      for (int c : nd.children) total = std::min(kCap, total + subtree[static_cast<std::size_t>(c)]);
      subtree[node] = total;
      done[node] = true;
    }
  }
  for (std::size_t s = 0; s < m.scenes.size(); ++s) {
    std::uint64_t total = 0;
    for (int r : m.scenes[s].nodes) total = std::min(kCap, total + subtree[static_cast<std::size_t>(r)]);
    // A scene with exactly the limit passes; a capped total is the one value that can exceed it.
    if (total > kMaxSceneVertices) return failf("scene {} places more than {} vertices", s, kMaxSceneVertices);
  }
  return ok();
}

Status check_texture_info(int index, std::size_t textures, std::string_view owner) {
  return check_ref(index, textures, "texture", owner);
}

}  // namespace

// The order matters: views come before accessors, accessors before meshes, and node references and
// the graph before the scene sizes, because each step indexes or reads what an earlier one has
// checked.
Status validate(const tinygltf::Model& m) {
  // Any required extension refuses the model, as it can't be read correctly without it. Extensions
  // that are merely used but not required do not stop it here.
  if (!m.extensionsRequired.empty()) {
    return failf("glTF model requires the unsupported extension {}", m.extensionsRequired.front());
  }
  KS_CHECK(check_buffer_views(m));
  for (std::size_t i = 0; i < m.accessors.size(); ++i) KS_CHECK(check_accessor(m, i));
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    KS_CHECK(check_ref(m.images[i].bufferView, m.bufferViews.size(), "buffer view", fmt::format("image {}", i)));
  }
  for (std::size_t i = 0; i < m.textures.size(); ++i) {
    const std::string owner = fmt::format("texture {}", i);
    KS_CHECK(check_ref(m.textures[i].source, m.images.size(), "image", owner));
    KS_CHECK(check_ref(m.textures[i].sampler, m.samplers.size(), "sampler", owner));
  }
  for (std::size_t i = 0; i < m.materials.size(); ++i) {
    const auto& mat = m.materials[i];
    const std::string owner = fmt::format("material {}", i);
    const std::size_t t = m.textures.size();
    KS_CHECK(check_texture_info(mat.pbrMetallicRoughness.baseColorTexture.index, t, owner));
    KS_CHECK(check_texture_info(mat.pbrMetallicRoughness.metallicRoughnessTexture.index, t, owner));
    KS_CHECK(check_texture_info(mat.normalTexture.index, t, owner));
    KS_CHECK(check_texture_info(mat.occlusionTexture.index, t, owner));
    KS_CHECK(check_texture_info(mat.emissiveTexture.index, t, owner));
  }
  KS_CHECK(check_meshes(m));
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const auto& node = m.nodes[i];
    const std::string owner = fmt::format("node {}", i);
    KS_CHECK(check_ref(node.mesh, m.meshes.size(), "mesh", owner));
    KS_CHECK(check_ref(node.skin, m.skins.size(), "skin", owner));
    KS_CHECK(check_ref(node.camera, m.cameras.size(), "camera", owner));
    KS_CHECK(check_transform(node, i));
  }
  for (std::size_t i = 0; i < m.skins.size(); ++i) {
    const auto& skin = m.skins[i];
    const std::string owner = fmt::format("skin {}", i);
    for (int j : skin.joints) KS_CHECK(check_index(j, m.nodes.size(), "joint node", owner));
    KS_CHECK(check_ref(skin.skeleton, m.nodes.size(), "skeleton node", owner));
    KS_CHECK(check_ref(skin.inverseBindMatrices, m.accessors.size(), "accessor", owner));
    if (skin.inverseBindMatrices >= 0) {
      const auto& a = m.accessors[static_cast<std::size_t>(skin.inverseBindMatrices)];
      // There must be at least one 4x4 float matrix per joint; spare ones are accepted, so 24
      // matrices for 20 joints pass.
      if (a.type != TINYGLTF_TYPE_MAT4 || a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT ||
          a.count < skin.joints.size()) {
        return failf("skin {} has inverse bind matrices that do not fit its joints", i);
      }
    }
  }
  for (std::size_t i = 0; i < m.animations.size(); ++i) {
    const auto& anim = m.animations[i];
    for (std::size_t s = 0; s < anim.samplers.size(); ++s) {
      const std::string owner = fmt::format("animation {} sampler {}", i, s);
      KS_CHECK(check_index(anim.samplers[s].input, m.accessors.size(), "accessor", owner));
      KS_CHECK(check_index(anim.samplers[s].output, m.accessors.size(), "accessor", owner));
    }
    for (std::size_t c = 0; c < anim.channels.size(); ++c) {
      const std::string owner = fmt::format("animation {} channel {}", i, c);
      KS_CHECK(check_index(anim.channels[c].sampler, anim.samplers.size(), "sampler", owner));
      // A channel may leave out its target node, but its sampler is mandatory and is looked up in
      // the same animation.
      KS_CHECK(check_ref(anim.channels[c].target_node, m.nodes.size(), "node", owner));
    }
  }
  // Must come before check_scene_sizes: on a cycle, the walk there would keep pushing unfinished
  // nodes and never end. It also checks the scenes' root indices, which that function uses
  // directly.
  KS_CHECK(check_node_graph(m));
  if (bad_ref(m.defaultScene, m.scenes.size())) return failf("glTF model names scene {}, which does not exist", m.defaultScene);
  KS_CHECK(check_scene_sizes(m));
  return ok();
}

}  // namespace detail

}  // namespace kestrove::gltf
