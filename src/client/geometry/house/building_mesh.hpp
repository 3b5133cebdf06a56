#pragma once
// House meshes: every house of a zone is built from its record (tiles, style, storeys, openings,
// chimney edge) into five meshes: floor, walls (the ground storey), roof (upper storeys, roofs,
// chimney top), and the glass of the ground storey and of the storeys above.
//
// Geometry is built in grid space: x along tile_x, z along tile_y (north is +z), y up, one unit
// per tile edge, heights in the same unit (a storey is 2.6 high). Only Builder::into_mesh scales
// by the tile size and moves to the zone's grid origin. Every variation (colours, block lengths,
// stone depths) comes from building_textures::hash of integer keys, so every client builds the
// same houses. Quads are not wound consistently; the world shading turns normals to the viewer.
//
// A wall point (u, w, y) on an edge: u the fraction along the edge from the frame's start, w the
// distance in front of the wall line along the outward normal (negative inside), y the height.
// Walls are 0.2 thick: faces at w = +0.1 and w = -0.1.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/geometry/house/building_textures.hpp"
#include "client/geometry/mesh.hpp"
#include "world/building/building.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::zone {
struct ZoneDefinition;
}

namespace kestrove::geometry::building_mesh {

using building::BuildingEdge;
using building::OpeningKind;
using building::ZoneBuilding;
using zone::ZoneDefinition;

using Point3 = std::array<float, 3>;
using Point2 = std::array<float, 2>;
using QuadCorners = std::array<Point3, 4>;
using QuadUvs = std::array<Point2, 4>;
using Color = std::array<float, 4>;
using PerimeterSet = std::unordered_set<BuildingEdge>;

// Colours shared by several stages (linear RGBA).
inline constexpr Color kTimberColor{0.4f, 0.27f, 0.15f, 1.0f};
inline constexpr Color kInfillColor{0.86f, 0.8f, 0.66f, 1.0f};
inline constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color kGlassColor{0.55f, 0.65f, 0.72f, 1.0f};
// Height of one storey in grid units.
inline constexpr float kStoreyHeight = 2.6f;
// Wall thickness either side of the wall line (a gable wall's face lies as far out).
inline constexpr float kHalfWall = 0.1f;
// The roof's eave line lies this far outside the wall line; a closed end overhangs the gable wall
// by kGableOverhang (the roof and the chimney that rises through it).
inline constexpr float kEaveOverhang = 0.35f;
inline constexpr float kGableOverhang = 0.3f;
// The chimney stack stands on its edge from u 0.125 to 0.875 and reaches from 0.3 inside the wall
// line to 0.25 outside it (the roof stage keeps its timbers out of it).
inline constexpr std::array<float, 2> kChimneyStackAlong{0.125f, 0.875f};
inline constexpr std::array<float, 2> kChimneyStackAcross{-0.3f, 0.25f};
// The house budget weighs a house by its quads at what this mesher stores of each.
static_assert(building::kHouseQuadBytes == 4 * kMeshVertexBytes + 6 * sizeof(std::uint32_t));
// Quads of one bevelled block (add_bevelled_block), for reserving.
inline constexpr std::size_t kQuadsPerBlock = 26;

// A stone or slate colour (linear RGB) as an opaque vertex colour.
inline Color opaque(std::array<float, 3> rgb) { return {rgb[0], rgb[1], rgb[2], 1.0f}; }

// One mesh under construction: quads collected per texture key over one vertex list, and pending
// glass panes that into_meshes turns into a mesh of their own.
//
// A counting builder only counts the quads per key (and keeps the panes): running the stages once
// into counters and then into builders reserved from them writes every vertex exactly once.
class Builder {
 public:
  // Index lists by texture key: slot 0 holds the untextured quads, slot 1 + t texture t.
  static constexpr std::size_t kKeys = 4;

  std::vector<MeshVertex> vertices;
  std::vector<QuadCorners> glass;
  std::array<std::vector<std::uint32_t>, kKeys> indices;
  bool counting = false;
  std::array<std::size_t, kKeys> counted{};
  // Reserved from a counter's exact counts: the stages' own reservations, upper bounds some of
  // them, would only grow the lists past what is written.
  bool exact = false;
  // Lists the stages reuse from wall to wall instead of allocating their own.
  std::vector<building_textures::StoneOutline> outline_scratch;
  std::vector<std::pair<float, float>> block_scratch;

  static Builder counter() {
    Builder b;
    b.counting = true;
    return b;
  }
  // An empty builder with room for what the counter counted.
  static Builder reserved_for(const Builder& counter);

  // Appends one quad: four vertices with the quad's Newell normal, indices 0 1 2, 0 2 3.
  void quad(const QuadCorners& corners, const QuadUvs& tex_coords, const Color& color,
            std::optional<HouseTexture> texture);
  // Room for this many more quads under the key, so that a stage whose quad count is known
  // appends without growing the lists; nothing for a counting or an exactly reserved builder.
  void reserve_quads(std::size_t quads, std::optional<HouseTexture> texture);
  // A counting builder counts this many quads under the key and answers true, so that a stage
  // whose quad count is known skips their corners; a building builder answers false.
  bool count_only(std::size_t quads, std::optional<HouseTexture> texture) {
    if (!counting) return false;
    counted[key_slot(texture)] += quads;
    return true;
  }

  // World units; the pending glass is dropped. At most four primitives: untextured, stone,
  // flagstone, thatch, each texture sharing the pixels of the process-wide image (no copy).
  MeshData into_mesh(const ZoneDefinition& zone) &&;
  // The opaque mesh and the mesh of the glass panes.
  std::pair<MeshData, MeshData> into_meshes(const ZoneDefinition& zone) &&;

  static std::size_t key_slot(std::optional<HouseTexture> texture) {
    return texture ? 1 + static_cast<std::size_t>(*texture) : 0;
  }
};

// The Newell normal of the corner order (right-hand rule), or (0, 1, 0) for a degenerate quad.
Point3 quad_normal(const QuadCorners& corners);

// The frame of one wall edge in the ground plane (x, z): seen from outside a wall runs from
// `start` (its left end) along `direction`; `normal` points out of the house.
struct EdgeFrame {
  Point2 start{};
  Point2 direction{};
  Point2 normal{};

  EdgeFrame() = default;
  EdgeFrame(Point2 s, Point2 d, Point2 n) : start(s), direction(d), normal(n) {}
  explicit EdgeFrame(const BuildingEdge& edge);

  // The grid point of wall point (u, w, y).
  Point3 point(float u, float w, float y) const {
    return {start[0] + u * direction[0] + w * normal[0], y, start[1] + u * direction[1] + w * normal[1]};
  }
  // Four (u, height) points at the distance `offset` in front of the wall line.
  QuadCorners face(const std::array<Point2, 4>& points, float offset) const;
};

// Start and end fraction of the wall piece on an edge: 0 and 1 where the same-side wall runs on,
// else north and south walls reach 0.1 past the corner and east and west walls stop 0.1 short.
std::pair<float, float> wall_span(const BuildingEdge& edge, const PerimeterSet& perimeter);
// The perimeter edges of the same side that continue the wall of an edge before its start and
// after its end, where it runs on.
std::pair<std::optional<BuildingEdge>, std::optional<BuildingEdge>> wall_neighbours(const BuildingEdge& edge,
                                                                                   const PerimeterSet& perimeter);
// Consecutive hashed blocks 0.55 to 0.9 long covering [start, end]; a rest under 0.275 joins the
// last block.
std::vector<std::pair<float, float>> block_lengths(float start, float end, std::span<const std::uint32_t> key);
void block_lengths_into(std::vector<std::pair<float, float>>& out, float start, float end,
                        std::span<const std::uint32_t> key);
// Each channel times 1 + (hash - 0.5) x 2 x amount, clamped to 0..1.
std::array<float, 3> jitter(std::array<float, 3> rgb, std::span<const std::uint32_t> key, float amount);
// Planar texture coordinates that follow grid space: horizontal faces (x, z), walls facing x
// (z, -y), walls facing z (x, -y), divided by the texture's repeat.
QuadUvs stone_uvs(const QuadCorners& corners, const Point3& normal, HouseTexture texture);
// Six untextured quads; by the right-hand rule their normals point into the box.
void add_box(Builder& builder, const Point3& min, const Point3& max, const Color& color);
Point3 grid_to_world(const ZoneDefinition& zone, const Point3& point);
MeshBounds grid_box(const ZoneDefinition& zone, const Point3& a, const Point3& b);

// ---- Storeys, floors, walls ------------------------------------------------------------------

struct Storey {
  float base = 0.0f;
  float top = 0.0f;
  bool masonry = false;  // stone walls; otherwise timber framing
  friend bool operator==(const Storey&, const Storey&) = default;
};

struct BuildingMeshes {
  MeshData floor;
  MeshData walls;
  MeshData roof;
  MeshData wall_windows;
  MeshData upper_windows;
};

// One outer corner of the outline: a grid point and the signs towards its one house tile.
struct OuterCorner {
  Point2 point{};
  Point2 inward{};
  friend bool operator==(const OuterCorner&, const OuterCorner&) = default;
};

// What one call of building_meshes computes once and every stage reads.
struct HouseLayout {
  const ZoneBuilding* house = nullptr;
  std::vector<BuildingEdge> perimeter;
  PerimeterSet perimeter_set;
  std::vector<building::TileRect> roof_rects;
  std::vector<Storey> storeys;
  float wall_top = 0.0f;
  bool top_masonry = false;
  std::vector<std::vector<BuildingEdge>> runs;  // wall_runs of the perimeter
  std::vector<OuterCorner> corners;            // outer_corners of the house

  explicit HouseLayout(const ZoneBuilding& house);
};

BuildingMeshes building_meshes(const ZoneDefinition& zone, const ZoneBuilding& house);

// The three builders of one house before their conversion to meshes.
struct HouseBuilders {
  Builder ground;  // the ground storey: walls and wall windows
  Builder upper;   // upper storeys, roofs, chimney top: roof and upper windows
  Builder floors;
};
// Every stage of building_meshes in order, run once into counters and then into builders
// reserved from the counts.
HouseBuilders build_house(const HouseLayout& layout);
std::vector<Storey> storeys(const ZoneBuilding& house);
// Perimeter edges grouped into straight, gapless runs: by side (north, east, south, west), then
// line, each run ordered along its edges' direction.
std::vector<std::vector<BuildingEdge>> wall_runs(std::span<const BuildingEdge> edges);

// The opening an edge carries on a storey. The ground storey has the house's own openings; each
// storey above has a window over every ground opening and over every edge whose wall runs on at
// both ends, whose tile has odd x + y, and which does not carry the chimney.
std::optional<OpeningKind> storey_opening(const ZoneBuilding& house, const BuildingEdge& edge,
                                          std::size_t storey_index, const PerimeterSet& perimeter);

// Stages of building_meshes, in their order; exposed for tests and benchmarks.
void add_floors(Builder& builder, const ZoneBuilding& house);
// Every wall stage of one storey: wall pieces with their openings and framing, then stone relief,
// quoins and base course on masonry storeys or corner posts on timber storeys.
void add_storey(Builder& builder, const HouseLayout& layout, std::size_t storey_index);
// The wall of one perimeter edge on one storey: girt beam, wall pieces cut round the opening,
// the opening's furniture and, on timber storeys, the framing.
void add_edge_wall(Builder& builder, const HouseLayout& layout, std::size_t storey_index, const BuildingEdge& edge);
// The slab of one wall piece u0..u1, y0..y1 in the storey's material.
void add_wall_piece(Builder& builder, const EdgeFrame& frame, const Storey& storey, float u0, float u1, float y0,
                    float y1);
void add_corner_posts(Builder& builder, const HouseLayout& layout, const Storey& storey);

// ---- Stone relief, quoins, base course -------------------------------------------------------

// A rectangle of a wall run that relief stones keep clear of: run coordinates (one unit per edge
// from the start of the run's first edge) and heights.
struct Hole {
  float u0 = 0.0f;
  float u1 = 0.0f;
  float bottom = 0.0f;
  float top = 0.0f;
};

// The relief of one wall run on a storey.
void add_wall_relief(Builder& builder, std::span<const BuildingEdge> run, std::size_t storey_index,
                     const Storey& storey, const ZoneBuilding& house, const PerimeterSet& perimeter);
// The holes of a run's openings on a storey, in run order.
std::vector<Hole> run_holes(std::span<const BuildingEdge> run, std::size_t storey_index, const Storey& storey,
                            const ZoneBuilding& house, const PerimeterSet& perimeter);
// The raised stones of one wall rectangle: each stone of the shared layout inside the span
// (u_start..u_end along the frame, bottom..top), clear of every hole, becomes a bevelled slab of
// five Stone quads (front face first). Wall units along the frame map to the texture's u through
// axis_start + axis_sign x u.
void add_stone_relief(Builder& builder, const EdgeFrame& frame, float axis_start, float axis_sign,
                      std::pair<float, float> u_range, std::pair<float, float> height_range,
                      std::span<const Hole> holes);
std::vector<OuterCorner> outer_corners(const ZoneBuilding& house);
void add_corner_quoins(Builder& builder, const HouseLayout& layout, std::size_t storey_index);
void add_base_course(Builder& builder, const HouseLayout& layout);

// ---- Roofs -----------------------------------------------------------------------------------

using TileSet = std::unordered_set<zone::TilePosition>;

// The pitched roof of a style: rise per unit across, slab thickness, and the wall top it sits on.
struct RoofParams {
  float slope = 0.0f;
  float thickness = 0.0f;
  float wall_top = 0.0f;
  building::BuildingStyle style = building::BuildingStyle::WoodThatch;
};
// wood_thatch 1.0 / 0.35, stone_tiled 0.85 / 0.18; none for stone_castle, whose roof is flat.
std::optional<RoofParams> roof_params(building::BuildingStyle style, float wall_top);

// One roof block over one roof rectangle. The roof surface rises at the slope from wall_top + 0.12
// over the wall line to ridge_y midway across; the eave line lies 0.35 outside the wall.
struct Gable {
  Point2 along{};   // extent along the ridge (x when axis is 1, else z)
  Point2 across{};  // the other extent
  std::array<std::uint32_t, 2> origin{};  // the rectangle's x and y
  float slope = 0.0f;
  float thickness = 0.0f;
  float eave_y = 0.0f;
  float ridge_y = 0.0f;
  bool open_start = false;  // the along start runs on into a neighbouring block: no gable end
  bool open_end = false;
  std::uint8_t axis = 0;  // 0: ridge along z (tile_y), 1: ridge along x (tile_x)

  Gable() = default;
  // The ridge runs along the side joined to the rest of the house when that neighbour is at least
  // as wide, else along the longer side (a square takes x).
  Gable(const building::TileRect& rect, const RoofParams& params, const TileSet& tiles,
        std::span<const building::TileRect> rects);
};

std::vector<Gable> gables(std::span<const zone::TilePosition> tiles, std::span<const building::TileRect> rects,
                          const RoofParams& params);

// The roof stage, into the upper builder: the castle's flat roof and parapet, or pitched roof
// blocks with covering, ridge, barge boards and gable ends. Returns the roof blocks it built.
std::vector<Gable> add_roof(Builder& upper, const HouseLayout& layout);
// One pitched roof block of the house's blocks (in the roof stage's order): slabs, covering,
// ridge beam, barge boards and gable ends.
void add_roof_block(Builder& upper, const HouseLayout& layout, std::span<const Gable> blocks, std::size_t index);
// The crenellated parapet of a castle house on every outer wall edge.
void add_parapet(Builder& upper, const HouseLayout& layout);
// Relief stones on the outer face of a stone gable end, each wholly inside the triangle.
void add_stone_gable(Builder& builder, const Gable& gable, bool far_end, float wall_top);
// Plastered triangle with sill, king post, collar and braces on a timber gable end.
void add_roof_timbers(Builder& builder, const Gable& gable, bool far_end, float wall_top);

// The highest roof surface over the chimney stack's footprint, never below the eave.
float chimney_roof_height(const ZoneBuilding& house, std::span<const Gable> blocks, float wall_top);
// The stone stack on the chimney edge (ground part into `ground`, the rest and the cap into
// `upper`), the flue opening on top and the hearth with its glowing fire inside.
void add_chimney(Builder& ground, Builder& upper, const ZoneBuilding& house, std::span<const Gable> blocks,
                 float wall_top);

// ---- Stone blocks ----------------------------------------------------------------------------

// A box with chamfered edges and corners: 26 untextured quads (6 faces, 12 bevels, 8 corners).
// The chamfer never exceeds half the smallest extent.
void add_bevelled_block(Builder& builder, const Point3& min, const Point3& max, float chamfer, const Color& color);
// Dressed stones round an opening: alternately long and short quoins up both sides, a head stone
// and, with a sill, a projecting sill stone. No stone reaches past `reach` along the edge (where
// the surround of a neighbouring opening begins).
inline constexpr std::pair<float, float> kUnlimitedReach{-std::numeric_limits<float>::infinity(),
                                                         std::numeric_limits<float>::infinity()};
void add_stone_surround(Builder& builder, const EdgeFrame& frame, std::pair<float, float> u_range,
                        std::pair<float, float> y_range, bool has_sill, float sill_y,
                        std::pair<float, float> reach = kUnlimitedReach);

// ---- Window lights and occluder boxes --------------------------------------------------------

// The light of one window: the middle of its wall edge 1.3 above the ground (world units) and
// the unit direction into the house.
struct WindowLight {
  Point3 position{};
  Point3 inward{};
  friend bool operator==(const WindowLight&, const WindowLight&) = default;
};

// One light per window opening, in perimeter order; doors give none.
std::vector<WindowLight> window_lights(const ZoneDefinition& zone, const ZoneBuilding& house);
// One world box per perimeter edge: the wall piece's extent along the edge, half_thickness to
// either side of the wall line, from the ground to `top` grid units.
std::vector<MeshBounds> building_occluders(const ZoneDefinition& zone, const ZoneBuilding& house,
                                           const PerimeterSet& edges, float half_thickness, float top);

// A coordinate as a hash key word: rounded half away from zero after scaling, saturated to the
// signed 32-bit range, NaN as 0.
std::uint32_t rounded_word(float value);
// Truncated toward zero, saturated to the signed 32-bit range, NaN as 0.
std::uint32_t truncated_word(float value);

}  // namespace kestrove::geometry::building_mesh
