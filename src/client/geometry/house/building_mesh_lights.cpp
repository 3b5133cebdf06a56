// Window lights and see-through occluder boxes: two small lists the renderer keeps beside each
// house's meshes, computed from the house layout alone, in world units.

#include <algorithm>

#include "client/geometry/house/building_mesh.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

// Height of a window light above the ground in grid units.
constexpr float kWindowLightHeight = 1.3f;

}  // namespace

std::vector<WindowLight> window_lights(const ZoneDefinition& zone, const ZoneBuilding& house) {
  std::vector<WindowLight> lights;
  for (const BuildingEdge& edge : building::perimeter_edges(house.tiles)) {
    if (house.opening_at(edge) != OpeningKind::Window) continue;
    const EdgeFrame f(edge);
    const Point3 middle = f.point(0.5f, 0.0f, kWindowLightHeight);
    lights.push_back({grid_to_world(zone, middle), {-f.normal[0], 0.0f, -f.normal[1]}});
  }
  return lights;
}

std::vector<MeshBounds> building_occluders(const ZoneDefinition& zone, const ZoneBuilding& house,
                                           const PerimeterSet& edges, float half_thickness, float top) {
  std::vector<MeshBounds> boxes;
  const auto perimeter = building::perimeter_edges(house.tiles);
  boxes.reserve(perimeter.size());
  for (const BuildingEdge& edge : perimeter) {
    const EdgeFrame f(edge);
    const auto [t0, t1] = wall_span(edge, edges);
    const Point3 p0 = grid_to_world(zone, f.point(t0, -half_thickness, 0.0f));
    const Point3 p1 = grid_to_world(zone, f.point(t1, half_thickness, 0.0f));
    boxes.push_back({{std::min(p0[0], p1[0]), 0.0f, std::min(p0[2], p1[2])},
                     {std::max(p0[0], p1[0]), top * zone.tile_size, std::max(p0[2], p1[2])}});
  }
  return boxes;
}

}  // namespace kestrove::geometry::building_mesh
