// The house mesher's entry and its wall stages: storeys, floors, wall runs, the wall pieces of
// every edge with their doors, windows and timber framing, and the corner posts of timber storeys.

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "client/geometry/house/building_mesh.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

using building::BuildingStyle;
using building::EdgeSide;

// Builds a house's floors, walls and framing from its tiles and starts the roof and chimney
// stages. A layout is derived once from the tiles, then each storey walks the perimeter edges,
// cuts an opening out of each edge that has one and adds the extras that suit masonry or timber.
// All stages run twice over the same layout, first into counting builders and then into builders
// reserved from those counts, so a stage must add the same geometry both times. The lowest storey
// goes to the ground builder, higher storeys and the roof to the upper one, and floors have their
// own. The chimney comes after the roof because it needs the roof's gable blocks.
constexpr Color kDoorLeafColor{0.46f, 0.3f, 0.16f, 1.0f};
constexpr std::array<float, 3> kPlankColor{0.47f, 0.33f, 0.2f};
// Height of the floors above the ground.
constexpr float kFloorHeight = 0.03f;
// Top of the stone plinth timber walls stand on.
constexpr float kPlinthTop = 0.45f;
// Timber members stand 0.03 proud of the wall faces.
constexpr float kTimberFace = 0.13f;
// Height of the ground storey's top, where the girt beam of a timber upper storey starts.
constexpr float kGroundTop = 2.6f;

struct OpeningSize {
  float half_width;
  float sill;
  float head;
};
// The zero sill is what makes add_edge_wall leave out the wall piece below the opening. The door
// takes 0.06 to 0.94 of its edge, so its casing just fits into the 0.06 left on either side.
constexpr OpeningSize kDoor{0.44f, 0.0f, 2.0f};
constexpr OpeningSize kWindow{0.3f, 0.9f, 1.7f};

const OpeningSize& opening_size(OpeningKind kind) { return kind == OpeningKind::Door ? kDoor : kWindow; }

Point3 min3(const Point3& a, const Point3& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
}
Point3 max3(const Point3& a, const Point3& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
}

// The box u0..u1, w0..w1, y0..y1 of an edge.
void wall_box(Builder& builder, const EdgeFrame& frame, float u0, float u1, float w0, float w1, float y0, float y1,
              const Color& color) {
  // The two corners are sorted per axis because an edge whose frame runs or faces against a grid
  // axis turns u0 < u1 or w0 < w1 into a falling coordinate.
  const Point3 a = frame.point(u0, w0, y0);
  const Point3 b = frame.point(u1, w1, y1);
  add_box(builder, min3(a, b), max3(a, b), color);
}

void stone_quad(Builder& builder, const QuadCorners& corners) {
  builder.quad(corners, stone_uvs(corners, quad_normal(corners), HouseTexture::Stone), kWhite, HouseTexture::Stone);
}

// The wall faces of a piece at w = offset, u0..u1, y0..y1.
QuadCorners wall_face(const EdgeFrame& f, float offset, float u0, float u1, float y0, float y1) {
  return f.face({{{u0, y0}, {u1, y0}, {u1, y1}, {u0, y1}}}, offset);
}

// Bottom or top (at height y), then the two ends (at u), of a piece: the faces across the wall.
QuadCorners level_face(const EdgeFrame& f, float u0, float u1, float y) {
  return {f.point(u0, -kHalfWall, y), f.point(u1, -kHalfWall, y), f.point(u1, kHalfWall, y),
          f.point(u0, kHalfWall, y)};
}
QuadCorners end_face(const EdgeFrame& f, float u, float y0, float y1) {
  return {f.point(u, -kHalfWall, y0), f.point(u, kHalfWall, y0), f.point(u, kHalfWall, y1),
          f.point(u, -kHalfWall, y1)};
}

// Such a storey starts above the ground storey's top, and add_edge_wall fills the gap with a girt
// beam. A timber ground storey needs none, since it stands on its plinth.
bool timber_storey_above_ground(std::size_t storey_index, const Storey& storey) {
  return storey_index >= 1 && !storey.masonry;
}

// d is half the depth of the jambs and lintel, which run right through the wall and stand out of
// both faces. Only a masonry storey uses reach, to limit its stone surround; a timber storey gets
// a flat casing on the outside instead.
void add_door_furniture(Builder& builder, const EdgeFrame& f, const Storey& storey, float d,
                        std::pair<float, float> reach) {
  const float lo = 0.5f - kDoor.half_width;
  const float hi = 0.5f + kDoor.half_width;
  const float h = storey.base + kDoor.head;
  wall_box(builder, f, lo, lo + 0.06f, -d, d, storey.base, h, kTimberColor);
  wall_box(builder, f, hi - 0.06f, hi, -d, d, storey.base, h, kTimberColor);
  wall_box(builder, f, lo, hi, -d, d, h - 0.06f, h, kTimberColor);
  if (storey.masonry) {
    add_stone_surround(builder, f, {lo, hi}, {storey.base, h}, false, 0.0f, reach);
  } else {
    // The casing covers the edge from 0 to 1, which is why add_timber_framing stops its bottom
    // beam there.
    wall_box(builder, f, lo - 0.06f, 0.06f, kHalfWall, kTimberFace, storey.base, h + 0.06f, kTimberColor);
    wall_box(builder, f, 0.94f, 1.0f, kHalfWall, kTimberFace, storey.base, h + 0.06f, kTimberColor);
    wall_box(builder, f, 0.06f, 0.94f, kHalfWall, kTimberFace, h, h + 0.06f, kTimberColor);
  }
  // The leaf stands open, swung a quarter turn into the house on its hinge at the left jamb.
  wall_box(builder, f, 0.12f, 0.17f, -0.82f, -0.1f, storey.base + 0.02f, h - 0.09f, kDoorLeafColor);
}

// Works like the door, with a fourth frame member along the sill. s and h are absolute heights; on
// a ground storey based at 0 they are 0.9 and 1.7.
void add_window_furniture(Builder& builder, const EdgeFrame& f, const Storey& storey, float d,
                          std::pair<float, float> reach) {
  const float lo = 0.5f - kWindow.half_width;
  const float hi = 0.5f + kWindow.half_width;
  const float s = storey.base + kWindow.sill;
  const float h = storey.base + kWindow.head;
  wall_box(builder, f, lo, lo + 0.06f, -d, d, s, h, kTimberColor);
  wall_box(builder, f, hi - 0.06f, hi, -d, d, s, h, kTimberColor);
  wall_box(builder, f, lo, hi, -d, d, h - 0.06f, h, kTimberColor);
  wall_box(builder, f, lo, hi, -d, d, s, s + 0.06f, kTimberColor);
  if (storey.masonry) {
    add_stone_surround(builder, f, {lo, hi}, {s, h}, true, s, reach);
  } else {
    wall_box(builder, f, 0.14f, lo, kHalfWall, kTimberFace, s, h, kTimberColor);
    wall_box(builder, f, hi, 0.86f, kHalfWall, kTimberFace, s, h, kTimberColor);
    // The head board reaches 0.03 past the side casings and stands 0.02 further out than they do,
    // so it caps them; the sill board below stands out further still, to 0.2.
    wall_box(builder, f, 0.11f, 0.89f, kHalfWall, kTimberFace + 0.02f, h, h + 0.096f, kTimberColor);
    wall_box(builder, f, 0.11f, 0.89f, kHalfWall, 0.2f, s - 0.06f, s, kTimberColor);
  }
  const float g0 = lo + 0.06f;
  const float g1 = hi - 0.06f;
  const float glass_bottom = s + 0.06f;
  const float glass_top = h - 0.06f;
  // The pane is kept apart from the solid quads, because into_meshes hands windows back as a
  // separate mesh. It is a single quad in the wall's middle plane and fills the space inside the
  // 0.06 frame: 0.26 to 0.74 along the edge and, on the ground, 0.96 to 1.64 in height.
  builder.glass.push_back(f.face({{{g0, glass_bottom}, {g1, glass_bottom}, {g1, glass_top}, {g0, glass_top}}}, 0.0f));
  // The glazing bars reach 0.025 to either side of the pane's plane, so they show from inside and
  // outside. The level bar sits at the middle of the glass, 1.3 on the ground.
  wall_box(builder, f, 0.475f, 0.525f, -0.025f, 0.025f, glass_bottom, glass_top, kTimberColor);
  const float m = (glass_bottom + glass_top) * 0.5f;
  wall_box(builder, f, g0, g1, -0.025f, 0.025f, m - 0.025f, m + 0.025f, kTimberColor);
}

// Lays a bottom beam, a top beam and two posts on both faces of the wall, plus one brace on the
// outside where there is no opening. The span may run beyond 0 to 1 or stop short of it at a
// corner, and the beams follow it.
void add_timber_framing(Builder& builder, const EdgeFrame& f, const BuildingEdge& edge, const Storey& storey,
                        std::pair<float, float> span, std::optional<OpeningKind> opening) {
  const auto [t0, t1] = span;
  // No storey index goes into the key, so an edge's timbers take the same shade on each timber
  // storey.
  const std::array<std::uint32_t, 2> key{truncated_word(f.start[0]), truncated_word(f.start[1])};
  const auto rgb = jitter({kTimberColor[0], kTimberColor[1], kTimberColor[2]}, key, 0.12f);
  const Color color{rgb[0], rgb[1], rgb[2], 1.0f};
  // On the ground the frame starts on top of the plinth, at 0.45; on a storey based at 2.8 it
  // starts at the base.
  const float b = std::max(storey.base, kPlinthTop);
  const float top = storey.top;
  const bool door = opening == OpeningKind::Door;
  // The posts stay within the edge itself even where the span runs on around a corner, since
  // add_corner_posts sets a post on the corner point.
  const float post0 = std::max(t0, 0.0f);
  const float post1 = std::min(t1, 1.0f);
  for (const auto& [w0, w1] : {std::pair{kHalfWall, kTimberFace}, std::pair{-kTimberFace, -kHalfWall}}) {
    if (door) {
      // A beam at this height would cross the doorway, so it is left out across the door and its
      // casing. What remains are the parts of the span beyond 0 and 1.
      wall_box(builder, f, t0, (0.5f - kDoor.half_width) - 0.06f, w0, w1, b, b + 0.12f, color);
      wall_box(builder, f, 1.0f, t1, w0, w1, b, b + 0.12f, color);
    } else {
      wall_box(builder, f, t0, t1, w0, w1, b, b + 0.12f, color);
    }
    wall_box(builder, f, t0, t1, w0, w1, top - 0.12f, top, color);
    wall_box(builder, f, post0, post0 + 0.12f, w0, w1, b + 0.12f, top - 0.12f, color);
    wall_box(builder, f, post1 - 0.12f, post1, w0, w1, b + 0.12f, top - 0.12f, color);
  }
  if (!opening) {
    // Braces of neighbouring edges on one straight wall lean in opposite directions.
    const bool odd = ((edge.tile.tile_x ^ edge.tile.tile_y) & 1u) != 0;
    // a is the brace's foot and c its head. The lowest bit of the XOR flips from one tile to the
    // next along a wall: tile (4, 7) gives 3, odd, and leans from 0.86 to 0.14, while tile (5, 7)
    // gives 2, even, and leans from 0.14 to 0.86. The offset 0.118 puts the brace between the wall
    // face at 0.1 and the timber face at 0.13.
    const float a = odd ? 0.86f : 0.14f;
    const float c = odd ? 0.14f : 0.86f;
    const QuadCorners brace =
        f.face({{{a - 0.06f, b + 0.12f}, {a + 0.06f, b + 0.12f}, {c + 0.06f, top - 0.12f}, {c - 0.06f, top - 0.12f}}},
               0.118f);
    builder.quad(brace, QuadUvs{}, color, std::nullopt);
  }
}

// How far along the edge the stone surround of its opening (from lo to hi) may reach: halfway to
// the opening of the next edge on either side, where the wall runs on into an edge with an
// opening; the two surrounds then meet there instead of lying in one another.
std::pair<float, float> surround_reach(const HouseLayout& layout, std::size_t storey_index, const BuildingEdge& edge,
                                       float lo, float hi) {
  std::pair<float, float> reach = kUnlimitedReach;
  const auto [previous, next] = wall_neighbours(edge, layout.perimeter_set);
  if (previous) {
    if (const auto kind = storey_opening(*layout.house, *previous, storey_index, layout.perimeter_set)) {
      // The neighbour's opening is moved into this edge's coordinates by one edge length. With a
      // door before this window, its right side is 0.94 - 1 = -0.06 and the window's left side is
      // 0.2, so the limit is 0.07. Seen from the door's edge the same sum gives (0.94 + 1.2) / 2 =
      // 1.07, which is the same point.
      const float previous_hi = (0.5f + opening_size(*kind).half_width) - 1.0f;
      reach.first = (previous_hi + lo) * 0.5f;
    }
  }
  if (next) {
    if (const auto kind = storey_opening(*layout.house, *next, storey_index, layout.perimeter_set)) {
      const float next_lo = (0.5f - opening_size(*kind).half_width) + 1.0f;
      reach.second = (hi + next_lo) * 0.5f;
    }
  }
  return reach;
}

}  // namespace

// Builds one edge of one storey: the solid pieces around the opening, if there is one, then its
// furniture, then the framing of a timber storey. Heights in the pieces are absolute, while
// positions along the edge run from 0 to 1 with the span's ends adjusted at corners.
void add_edge_wall(Builder& builder, const HouseLayout& layout, std::size_t storey_index, const BuildingEdge& edge) {
  const Storey& storey = layout.storeys[storey_index];
  const EdgeFrame f(edge);
  const auto span = wall_span(edge, layout.perimeter_set);
  const auto [t0, t1] = span;
  const auto opening = storey_opening(*layout.house, edge, storey_index, layout.perimeter_set);
  if (timber_storey_above_ground(storey_index, storey)) {
    // Wall pieces start at the storey's base, so this beam closes the gap from 2.6 to 2.8. It
    // stands out further on the outside, 0.18, than on the inside, 0.12.
    wall_box(builder, f, t0, t1, -0.12f, 0.18f, kGroundTop, storey.base, kTimberColor);
  }

  if (!opening) {
    add_wall_piece(builder, f, storey, t0, t1, storey.base, storey.top);
  } else {
    const OpeningSize& size = opening_size(*opening);
    const float lo = 0.5f - size.half_width;
    const float hi = 0.5f + size.half_width;
    // Left of the opening, right of it, above it and below it. The piece below must stay last,
    // because a door drops it by shortening the count to 3.
    const std::array<std::array<float, 4>, 4> pieces{{
        {t0, lo, storey.base, storey.top},
        {hi, t1, storey.base, storey.top},
        {lo, hi, storey.base + size.head, storey.top},
        {lo, hi, storey.base, storey.base + size.sill},
    }};
    const std::size_t count = storey.base + size.sill > storey.base ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) {
      const auto [u0, u1, y0, y1] = pieces[i];
      // Where the span's end lies at or beyond the side of the opening, the piece there has no
      // width or a negative one and is skipped. The check also keeps y0 below y1, which the clamp
      // in add_wall_piece relies on.
      if (u1 - u0 > 0.001f && y1 - y0 > 0.001f) add_wall_piece(builder, f, storey, u0, u1, y0, y1);
    }
    const float depth = storey.masonry ? 0.15f : kTimberFace;
    const auto reach = storey.masonry ? surround_reach(layout, storey_index, edge, lo, hi) : kUnlimitedReach;
    if (*opening == OpeningKind::Door) {
      add_door_furniture(builder, f, storey, depth, reach);
    } else {
      add_window_furniture(builder, f, storey, depth, reach);
    }
  }
  if (!storey.masonry) add_timber_framing(builder, f, edge, storey, span, opening);
}

namespace {

// A total order on floats (negative zero before zero, NaN last by sign), for sorting run edges.
std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative float the mask is 0x7fffffff, which flips all bits but the sign, so larger
  // magnitudes sort lower: -2.0 becomes 0xBFFFFFFF and -1.0 becomes 0xC07FFFFF, which is greater
  // as a signed integer. Positive floats have a zero mask and already sort correctly by their
  // bits.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

// The result has at least one storey even when the house states zero, and HouseLayout depends on
// that when it reads the last one.
std::vector<Storey> storeys(const ZoneBuilding& house) {
  const std::size_t n = std::max<std::size_t>(house.storeys, 1);
  std::vector<Storey> out;
  out.reserve(n);
  const bool stone = house.style != BuildingStyle::WoodThatch;
  for (std::size_t i = 0; i < n; ++i) {
    if (stone) {
      out.push_back(i == 0 ? Storey{0.0f, kStoreyHeight, true} : Storey{kStoreyHeight, 5.2f, true});
    } else {
      // A thatched house of one storey is timber from the ground up. With two, the ground storey
      // turns to masonry and the timber storey starts at 2.8, which leaves room for the girt beam.
      out.push_back(i == 0 ? Storey{0.0f, kStoreyHeight, n >= 2} : Storey{2.8f, 5.2f, false});
    }
  }
  return out;
}

// Keeps a pointer to the house, which must outlive the layout. perimeter_set is filled from
// perimeter, so perimeter has to be declared before it in the class: members are initialised in
// declaration order, not in the order of this list.
HouseLayout::HouseLayout(const ZoneBuilding& h)
    : house(&h),
      perimeter(building::perimeter_edges(h.tiles)),
      perimeter_set(perimeter.begin(), perimeter.end()),
      roof_rects(building::roof_rectangles(h.tiles)),
      storeys(building_mesh::storeys(h)) {
  wall_top = storeys.back().top;
  top_masonry = storeys.back().masonry;
  runs = wall_runs(perimeter);
  corners = outer_corners(h);
}

// Decides what opening an edge has on a storey. Walls and stone surrounds both ask here, so that a
// surround's limit agrees with the opening really built on the next edge.
std::optional<OpeningKind> storey_opening(const ZoneBuilding& house, const BuildingEdge& edge,
                                          std::size_t storey_index, const PerimeterSet& perimeter) {
  const auto own = house.opening_at(edge);
  if (storey_index == 0) return own;
  // Above a ground-floor door or window there is a window, whatever the kind below.
  if (own) return OpeningKind::Window;
  // x + y and x XOR y have the same parity.
  const bool odd = ((edge.tile.tile_x + edge.tile.tile_y) & 1u) != 0;
  // Edges without an opening of their own get an upper window on every second tile, but not behind
  // the chimney and not at a corner. A span of exactly 0 to 1 marks an edge whose ends were not
  // adjusted for a corner.
  if (odd && !(edge == house.chimney) && wall_span(edge, perimeter) == std::pair{0.0f, 1.0f}) {
    return OpeningKind::Window;
  }
  return std::nullopt;
}

// Splits the perimeter into straight stretches of adjoining edges facing the same way, each in
// order along its edges' direction.
std::vector<std::vector<BuildingEdge>> wall_runs(std::span<const BuildingEdge> edges) {
  // The side belongs in the key because the east edge of tile column 3 and the west edge of column
  // 4 lie on the same line, yet face opposite ways. The ordered map also makes the order of the
  // groups independent of the order of the input.
  std::map<std::pair<EdgeSide, std::uint32_t>, std::vector<BuildingEdge>> groups;
  for (const BuildingEdge& e : edges) {
    const bool along_x = e.side == EdgeSide::North || e.side == EdgeSide::South;
    groups[{e.side, along_x ? e.tile.tile_y : e.tile.tile_x}].push_back(e);
  }
  std::vector<std::vector<BuildingEdge>> runs;
  for (auto& [key, group] : groups) {
    const Point2 d = EdgeFrame(group.front()).direction;
    const auto t = [&d](const BuildingEdge& e) {
      const EdgeFrame f(e);
      return f.start[0] * d[0] + f.start[1] * d[1];
    };
    std::stable_sort(group.begin(), group.end(), [&t](const BuildingEdge& a, const BuildingEdge& b) {
      return total_order_key(t(a)) < total_order_key(t(b));
    });
    std::vector<BuildingEdge> run{group.front()};
    for (std::size_t i = 1; i < group.size(); ++i) {
      // Sorted positions of adjoining edges differ by one tile; any other step ends the run.
      // Positions 3, 4, 5 and 8 give one run of three edges and one of a single edge.
      if (std::abs(t(group[i]) - t(group[i - 1]) - 1.0f) <= 0.001f) {
        run.push_back(group[i]);
      } else {
        runs.push_back(std::move(run));
        run = {group[i]};
      }
    }
    // The loop stores a run only when it meets a gap, so the last one is stored here.
    runs.push_back(std::move(run));
  }
  return runs;
}

void add_floors(Builder& builder, const ZoneBuilding& house) {
  const bool planks = house.style == BuildingStyle::WoodThatch;
  // The count must follow the loop below: four untextured planks or one textured flagstone per
  // tile.
  builder.reserve_quads(house.tiles.size() * (planks ? 4 : 1), planks ? std::nullopt : std::optional{HouseTexture::Flagstone});
  for (const auto& tile : house.tiles) {
    const auto x = static_cast<float>(tile.tile_x);
    const auto y = static_cast<float>(tile.tile_y);
    if (planks) {
      // Four planks along x, each a quarter of the tile deep.
      for (std::uint32_t k = 0; k < 4; ++k) {
        const float z0 = y + 0.25f * static_cast<float>(k);
        const float z1 = z0 + 0.25f;
        const std::array<std::uint32_t, 4> key{tile.tile_x, tile.tile_y, k, 1};
        const auto rgb = jitter(kPlankColor, key, 0.1f);
        builder.quad({{{x, kFloorHeight, z0}, {x + 1.0f, kFloorHeight, z0}, {x + 1.0f, kFloorHeight, z1},
                       {x, kFloorHeight, z1}}},
                     QuadUvs{}, {rgb[0], rgb[1], rgb[2], 1.0f}, std::nullopt);
      }
    } else {
      const QuadCorners corners{{{x, kFloorHeight, y}, {x + 1.0f, kFloorHeight, y},
                                 {x + 1.0f, kFloorHeight, y + 1.0f}, {x, kFloorHeight, y + 1.0f}}};
      builder.quad(corners, stone_uvs(corners, quad_normal(corners), HouseTexture::Flagstone), kWhite,
                   HouseTexture::Flagstone);
    }
  }
}

// Adds a closed box of wall, six faces in masonry. In timber the two long faces are split at the
// plinth's top, stone below and infill above. Expects y0 <= y1.
void add_wall_piece(Builder& builder, const EdgeFrame& f, const Storey& storey, float u0, float u1, float y0,
                    float y1) {
  if (storey.masonry) {
    builder.reserve_quads(6, HouseTexture::Stone);
    stone_quad(builder, wall_face(f, kHalfWall, u0, u1, y0, y1));
    stone_quad(builder, wall_face(f, -kHalfWall, u0, u1, y0, y1));
    stone_quad(builder, level_face(f, u0, u1, y0));
    stone_quad(builder, level_face(f, u0, u1, y1));
    stone_quad(builder, end_face(f, u0, y0, y1));
    stone_quad(builder, end_face(f, u1, y0, y1));
    return;
  }
  // Clamping lets one rule serve each piece. A piece from 0 to 0.9 under a ground window splits at
  // 0.45; one starting at 2.0 above a door gives p = 2.0, so it has no stone part.
  const float p = std::clamp(kPlinthTop, y0, y1);
  for (const float offset : {kHalfWall, -kHalfWall}) {
    if (y0 < p) stone_quad(builder, wall_face(f, offset, u0, u1, y0, p));
    if (p < y1) builder.quad(wall_face(f, offset, u0, u1, p, y1), QuadUvs{}, kInfillColor, std::nullopt);
  }
  builder.quad(level_face(f, u0, u1, y0), QuadUvs{}, kInfillColor, std::nullopt);
  builder.quad(level_face(f, u0, u1, y1), QuadUvs{}, kInfillColor, std::nullopt);
  builder.quad(end_face(f, u0, y0, y1), QuadUvs{}, kInfillColor, std::nullopt);
  builder.quad(end_face(f, u1, y0, y1), QuadUvs{}, kInfillColor, std::nullopt);
}

void add_corner_posts(Builder& builder, const HouseLayout& layout, const Storey& storey) {
  std::vector<std::array<std::int64_t, 2>> seen;
  const auto record = [&seen](Point2 p) {
    // Two edges meet at a corner and both report it. Corners lie on whole grid points, so rounding
    // gives keys that compare exactly and each corner gets one post.
    const std::array<std::int64_t, 2> key{std::llround(p[0]), std::llround(p[1])};
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
  };
  for (const BuildingEdge& edge : layout.perimeter) {
    const auto [s, e] = wall_span(edge, layout.perimeter_set);
    const EdgeFrame f(edge);
    // A span end moved away from 0 or 1 is the sign of a corner at that end of the edge.
    if (s != 0.0f) record(f.start);
    if (e != 1.0f) record({f.start[0] + f.direction[0], f.start[1] + f.direction[1]});
  }
  const float bottom = std::max(storey.base, kPlinthTop);
  for (const auto& [px, pz] : seen) {
    const auto x = static_cast<float>(px);
    const auto z = static_cast<float>(pz);
    // The post stands 0.01 out of the wall faces, less than the 0.03 of the beams, and ends 0.02
    // above the storey's top, so its faces do not share a plane with either.
    add_box(builder, {x - 0.11f, bottom, z - 0.11f}, {x + 0.11f, storey.top + 0.02f, z + 0.11f}, kTimberColor);
  }
}

void add_storey(Builder& builder, const HouseLayout& layout, std::size_t storey_index) {
  const Storey& storey = layout.storeys[storey_index];
  for (const BuildingEdge& edge : layout.perimeter) add_edge_wall(builder, layout, storey_index, edge);
  if (storey.masonry) {
    for (const auto& run : layout.runs) {
      add_wall_relief(builder, run, storey_index, storey, *layout.house, layout.perimeter_set);
    }
    add_corner_quoins(builder, layout, storey_index);
    // The base course runs once around the foot of the house, so only the lowest storey adds it,
    // and a house without perimeter edges gets none.
    if (storey_index == 0 && !layout.perimeter.empty()) add_base_course(builder, layout);
  } else {
    add_corner_posts(builder, layout, storey);
  }
}

namespace {

// Both passes of build_house come through here, so what a stage adds must depend on the layout
// alone and not on what a builder already holds.
void add_house_stages(const HouseLayout& layout, HouseBuilders& b) {
  add_floors(b.floors, *layout.house);
  for (std::size_t i = 0; i < layout.storeys.size(); ++i) add_storey(i == 0 ? b.ground : b.upper, layout, i);
  const std::vector<Gable> blocks = add_roof(b.upper, layout);
  // A castle goes from its parapet straight to assembly: no chimney, no hearth.
  if (layout.house->style != building::BuildingStyle::StoneCastle) {
    add_chimney(b.ground, b.upper, *layout.house, blocks, layout.wall_top);
  }
}

}  // namespace

// The first pass only measures how much each builder will receive; the second fills builders
// reserved for that amount. A stage that added more the second time would outgrow its reservation.
HouseBuilders build_house(const HouseLayout& layout) {
  HouseBuilders counters{Builder::counter(), Builder::counter(), Builder::counter()};
  add_house_stages(layout, counters);
  HouseBuilders out{Builder::reserved_for(counters.ground), Builder::reserved_for(counters.upper),
                    Builder::reserved_for(counters.floors)};
  add_house_stages(layout, out);
  return out;
}

// Each builder is moved from and used up by its conversion. Ground and upper builders each yield a
// solid mesh and a window mesh, while the floors, which have no glass, yield one mesh.
BuildingMeshes building_meshes(const ZoneDefinition& zone, const ZoneBuilding& house) {
  HouseBuilders b = build_house(HouseLayout(house));
  auto [walls, wall_windows] = std::move(b.ground).into_meshes(zone);
  auto [roof, upper_windows] = std::move(b.upper).into_meshes(zone);
  return BuildingMeshes{std::move(b.floors).into_mesh(zone), std::move(walls), std::move(roof),
                        std::move(wall_windows), std::move(upper_windows)};
}

}  // namespace kestrove::geometry::building_mesh
