// Bevelled stone blocks and the dressed-stone surrounds of doors and windows in stone walls.

#include <algorithm>
#include <cmath>

#include "client/geometry/house/building_mesh.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

// Surround stones: chamfer, course height aimed at, quoin lengths.
constexpr float kSurroundChamfer = 0.02f;
// This is only a target height. The courses are rounded to a whole number, so an opening 1.2 high
// gets round(2.67) = 3 courses of 0.4 each.
constexpr float kSurroundCourse = 0.45f;
constexpr float kShortQuoin = 0.12f;
constexpr float kLongQuoin = 0.18f;

// The block between two wall points (u, w, y).
void surround_stone(Builder& builder, const EdgeFrame& f, std::array<float, 3> first, std::array<float, 3> second,
                    const Color& color) {
  // The frame may run towards smaller x or z, as on north and west walls, so the larger u can have
  // the smaller grid coordinate. Sorting each axis gives add_bevelled_block a proper min and max
  // on every side of the house.
  const Point3 a = f.point(first[0], first[1], first[2]);
  const Point3 b = f.point(second[0], second[1], second[2]);
  add_bevelled_block(builder, {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])},
                     {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])}, kSurroundChamfer, color);
}

}  // namespace

void add_bevelled_block(Builder& builder, const Point3& min, const Point3& max, float chamfer, const Color& color) {
  // The early return relies on kQuadsPerBlock matching the loops below: 3 x 2 faces, 3 x 4 bevels
  // and 8 corners make 26. A changed loop needs a changed constant, or counted builders reserve
  // the wrong room.
  if (builder.count_only(kQuadsPerBlock, std::nullopt)) return;
  // Half the smallest extent is the limit because the insets from both sides would cross beyond
  // it. A stone 0.05 deep keeps a chamfer of 0.02, while one 0.03 deep gets 0.015 and its insets
  // meet in the middle.
  const float c = std::min({chamfer, (max[0] - min[0]) / 2.0f, (max[1] - min[1]) / 2.0f, (max[2] - min[2]) / 2.0f});
  // A coordinate on an axis at its min (false) or max (true) side, on the box or inset by c.
  const auto raw = [&](std::size_t axis, bool high) { return high ? max[axis] : min[axis]; };
  const auto inset = [&](std::size_t axis, bool high) { return high ? max[axis] - c : min[axis] + c; };
  const auto emit = [&](const QuadCorners& q) { builder.quad(q, QuadUvs{}, color, std::nullopt); };
  builder.reserve_quads(kQuadsPerBlock, std::nullopt);

  // Each face lies on the box's own side along axis a and is pulled in by c along the other two,
  // which leaves room for the bevels.
  for (std::size_t a = 0; a < 3; ++a) {
    const std::size_t b = (a + 1) % 3;
    const std::size_t p = (a + 2) % 3;
    for (const bool side : {false, true}) {
      const auto corner = [&](bool sb, bool sp) {
        Point3 q{};
        q[a] = raw(a, side);
        q[b] = inset(b, sb);
        q[p] = inset(p, sp);
        return q;
      };
      emit({corner(false, false), corner(true, false), corner(true, true), corner(false, true)});
    }
  }
  // Each bevel follows an edge parallel to axis a, with j and k choosing the sides of the other
  // two axes. It joins the rim of the face across b to the rim of the face across p, using the
  // same inset coordinates as those faces.
  for (std::size_t a = 0; a < 3; ++a) {
    const std::size_t b = (a + 1) % 3;
    const std::size_t p = (a + 2) % 3;
    for (const bool j : {false, true}) {
      for (const bool k : {false, true}) {
        const auto point = [&](bool a_high, bool b_inset) {
          Point3 q{};
          q[a] = inset(a, a_high);
          q[b] = b_inset ? inset(b, j) : raw(b, j);
          q[p] = b_inset ? raw(p, k) : inset(p, k);
          return q;
        };
        emit({point(false, false), point(true, false), point(true, true), point(false, true)});
      }
    }
  }
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::array<bool, 3> high{(k & 1u) != 0, (k & 2u) != 0, (k & 4u) != 0};
    const Point3 corner{raw(0, high[0]), raw(1, high[1]), raw(2, high[2])};
    std::array<Point3, 3> tri{corner, corner, corner};
    for (std::size_t axis = 0; axis < 3; ++axis) tri[axis][axis] = inset(axis, high[axis]);
    // The last corner is repeated to pass a triangle as a quad. The second index triangle then has
    // no area, and the zero-length edge adds nothing to the Newell normal.
    emit({tri[0], tri[1], tri[2], tri[2]});
  }
}

void add_stone_surround(Builder& builder, const EdgeFrame& frame, std::pair<float, float> u_range,
                        std::pair<float, float> y_range, bool has_sill, float sill_y, std::pair<float, float> reach) {
  const auto [u_lo, u_hi] = u_range;
  const auto [y_lo, y_hi] = y_range;
  const auto [reach_lo, reach_hi] = reach;
  // The frame's start becomes part of every colour key, in quarter units: a start at 3.0 gives 12.
  const std::uint32_t X = rounded_word(frame.start[0] * 4.0f);
  const std::uint32_t Y = rounded_word(frame.start[1] * 4.0f);
  // At least one course is kept, so a very low opening (0.2 high rounds to 0) still has quoins and
  // the height is never divided by zero.
  const float courses = std::max(1.0f, std::round((y_hi - y_lo) / kSurroundCourse));
  const auto m = static_cast<std::uint32_t>(courses);
  const float h = (y_hi - y_lo) / courses;
  // Two quoins a course, the head stone and the sill.
  if (builder.count_only((2 * std::size_t{m} + 1 + (has_sill ? 1 : 0)) * kQuadsPerBlock, std::nullopt)) return;
  // Without a sill this reserves one block more than is written. Only the count above has to be
  // exact.
  builder.reserve_quads((2 * m + 2) * kQuadsPerBlock, std::nullopt);
  for (std::uint32_t k = 0; k < m; ++k) {
    const float bottom = y_lo + static_cast<float>(k) * h;
    const float top = bottom + h;
    // The two sides alternate in opposite phase: on even courses the left stone is 0.12 long and
    // the right one 0.18, on odd courses the reverse.
    const bool even = k % 2 == 0;
    const float left = even ? kShortQuoin : kLongQuoin;
    const float right = even ? kLongQuoin : kShortQuoin;
    surround_stone(builder, frame, {std::max(u_lo - left, reach_lo), 0.1f, bottom}, {u_lo, 0.15f, top},
                   opaque(building_textures::dressed_stone_color({X, Y, k, 0, 20})));
    surround_stone(builder, frame, {u_hi, 0.1f, bottom}, {std::min(u_hi + right, reach_hi), 0.15f, top},
                   opaque(building_textures::dressed_stone_color({X, Y, k, 1, 20})));
  }
  // Head and sill overhang the opening by 0.15, between the two quoin lengths, and are cut at the
  // same reach as the quoins.
  const float wide_lo = std::max(u_lo - 0.15f, reach_lo);
  const float wide_hi = std::min(u_hi + 0.15f, reach_hi);
  surround_stone(builder, frame, {wide_lo, 0.1f, y_hi}, {wide_hi, 0.16f, y_hi + 0.18f},
                 opaque(building_textures::dressed_stone_color({X, Y, 21})));
  if (has_sill) {
    surround_stone(builder, frame, {wide_lo, 0.1f, sill_y - 0.08f}, {wide_hi, 0.19f, sill_y},
                   opaque(building_textures::dressed_stone_color({X, Y, 22})));
  }
}

}  // namespace kestrove::geometry::building_mesh
