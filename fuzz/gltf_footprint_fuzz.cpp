// glTF files come from the asset tree: any bytes, text or binary form, must end in a document or
// an error, never a crash, a hang, a read outside a buffer or an unbounded allocation. For a
// document that opens, the ground points are sorted and within the height limit, and their hull
// is built and queried.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/gltf/gltf.hpp"
#include "content/model_footprint/model_footprint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // External files resolve below assets/fuzz of the working folder, which does not exist.
  auto document = gltf::Document::from_bytes(bytes, "assets/fuzz");
  if (!document) return 0;
  for (std::size_t i = 0; i < document->accessors().size(); ++i) {
    // A view-less sparse accessor may legally describe millions of zero elements; reading every
    // such accessor of a small input would only measure memory.
    if (document->accessors()[i].count > (1u << 16)) continue;
    auto floats = document->read_floats(i);
    if (floats && floats->size() != document->accessors()[i].count * gltf::component_count(document->accessors()[i].element_type)) {
      std::abort();
    }
    (void)document->read_uints(i);
  }
  auto points = model_footprint::ground_points_of(*document, "assets/fuzz/model.glb");
  if (!points) return 0;
  std::vector<model_footprint::Point2> plane;
  for (std::size_t i = 0; i < points->size(); ++i) {
    const auto& p = (*points)[i];
    if (!(p[1] <= model_footprint::kGroundHeightLimit)) std::abort();
    if (i > 0 && (*points)[i - 1] == p) std::abort();
    plane.push_back({p[0], p[2]});
  }
  const auto hull = model_footprint::convex_hull(plane);
  // Cross products that overflow to NaN keep points, so the hull can repeat some; it never holds
  // more than twice the input.
  if (hull.size() > 2 * plane.size()) std::abort();
  for (const auto& q : plane) {
    (void)model_footprint::point_in_convex(hull, q);
    (void)model_footprint::distance_to_polygon(hull, q);
  }
  return 0;
}
