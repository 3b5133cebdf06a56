// The minimap's look: its disc with the cells clipped to the disc's polygon, the markers, the
// camera's view cone and the ring.

#include <array>
#include <cmath>
#include <numbers>

#include "client/hud/element_vertices.hpp"
#include "client/hud/minimap.hpp"
#include "client/hud/palette.hpp"

namespace kestrove::hud_render::minimap_drawing {

namespace {

using hud::HudRect;
using ui::Canvas;
using ui::Color;
using ui::Point;

// Most points a clipped cell can have: the disc's polygon plus one per side of the cell.
constexpr std::size_t kMaxClipPoints = ui::kMaxCircleSegments + 4;

// Clips against one half-plane, given by the axis and whether the inside lies above or below
// the boundary. A point on the boundary counts as inside.
std::size_t clip_half_plane(const Point* in, std::size_t n, int axis, float boundary, bool keep_above, Point* out) {
  // Walks the edges from each previous point to the current one, so i = 0 supplies the closing
  // edge; adding n before subtracting 1 keeps that unsigned index from wrapping. `out` must not
  // overlap `in`, because later edges still read the input.
  std::size_t m = 0;
  auto inside = [&](const Point& p) { return keep_above ? p[axis] >= boundary : p[axis] <= boundary; };
  for (std::size_t i = 0; i < n; ++i) {
    const Point& start = in[(i + n - 1) % n];
    const Point& end = in[i];
    const bool start_in = inside(start);
    const bool end_in = inside(end);
    // The start goes out before the crossing, which keeps the points in their order around the
    // outline.
    if (start_in) out[m++] = start;
    if (start_in != end_in) {
      // The ends lie on different sides here, so they differ along this axis and the divisor is
      // not zero. From 2 to 6 with the boundary at 5, t is 3 / 4.
      const float t = (boundary - start[axis]) / (end[axis] - start[axis]);
      out[m++] = {start[0] + (end[0] - start[0]) * t, start[1] + (end[1] - start[1]) * t};
    }
  }
  return m;
}

}  // namespace

// Cuts a convex polygon by the rectangle's four sides in turn and returns the number of points
// written to `out`, 0 when nothing is left. The caller's buffer needs room for four points more
// than the input has.
std::size_t clip_to_rect(std::span<const Point> points, const HudRect& rect, Point* out) {
  std::array<Point, kMaxClipPoints + 4> a;
  std::array<Point, kMaxClipPoints + 4> b;
  // Points beyond the limit are dropped. Each cut of a convex polygon adds at most one point,
  // hence the four spare places in both arrays.
  std::size_t n = std::min(points.size(), kMaxClipPoints);
  std::copy_n(points.begin(), n, a.begin());
  // The passes alternate between the two arrays; their even number leaves the result in `a`.
  n = clip_half_plane(a.data(), n, 0, rect.x, true, b.data());
  n = clip_half_plane(b.data(), n, 0, rect.x + rect.width, false, a.data());
  n = clip_half_plane(a.data(), n, 1, rect.y, true, b.data());
  n = clip_half_plane(b.data(), n, 1, rect.y + rect.height, false, a.data());
  std::copy_n(a.begin(), n, out);
  return n;
}

// The cells are still in layout units and are scaled by sx and sy here, whereas `square` is used
// as given and must already be in canvas units.
void cells(Canvas& canvas, const HudRect& square, std::span<const hud::MapCell> cells, float sx, float sy) {
  const ui::Palette& p = canvas.palette();
  const Point c{square.x + square.width / 2.0f, square.y + square.height / 2.0f};
  const float r = square.width / 2.0f;
  // Painted first, so the disc's colour stays visible wherever no cell covers it.
  canvas.circle(c, r, p[14]);

  // The disc as drawn is a polygon; cells fill it up to that polygonal edge.
  const std::uint32_t n = Canvas::circle_segments(r);
  std::array<Point, ui::kMaxCircleSegments + 1> polygon;
  Canvas::circle_points_into(c, r, n, polygon.data());
  const std::span<const Point> edge(polygon.data(), n);
  // Distance from the centre to the middle of a polygon side, the closest the edge comes. With r =
  // 100 and 32 segments it is about 99.5.
  const float inscribed = r * std::cos(std::numbers::pi_v<float> / static_cast<float>(n));
  auto within = [&](float x, float y) { return std::hypot(x - c[0], y - c[1]) <= inscribed; };

  std::array<Point, kMaxClipPoints + 4> clipped;
  for (const hud::MapCell& cell : cells) {
    const HudRect rect{cell.x * sx, cell.y * sy, cell.width * sx, cell.height * sy};
    const float right = rect.x + rect.width;
    const float bottom = rect.y + rect.height;
    // A circle is convex, so four corners within it mean the whole cell is, and one rectangle
    // replaces the clipping. Cells that fail the test are merely clipped.
    if (within(rect.x, rect.y) && within(right, rect.y) && within(right, bottom) && within(rect.x, bottom)) {
      canvas.rect(rect, 0.0f, cell.color);
      continue;
    }
    const std::size_t m = clip_to_rect(edge, rect, clipped.data());
    // The clipped shape is convex, so a fan from its first point fills it: 5 points give 3
    // triangles. Fewer than 3 points, as for a cell outside the disc, draw nothing.
    for (std::size_t k = 2; k < m; ++k) canvas.triangle(clipped[0], clipped[k - 1], clipped[k], cell.color);
  }
}

namespace {

// The screen direction of an angle clockwise from up.
Point along(float angle) { return {std::sin(angle), -std::cos(angle)}; }
Point offset(Point p, float distance, Point direction) {
  return {p[0] + distance * direction[0], p[1] + distance * direction[1]};
}

// The larger dark disc must come first; the coloured one then leaves a rim one scale unit wide.
void outlined_disc(Canvas& canvas, Point p, float size, Color color) {
  canvas.circle(p, size / 2.0f + canvas.scale(), canvas.palette()[1]);
  canvas.circle(p, size / 2.0f, color);
}

// The player's arrow: an arrowhead with a notch, its left half lit.
void arrow(Canvas& canvas, Point p, float size, float rotation) {
  const float s = canvas.scale();
  const ui::Palette& pal = canvas.palette();
  constexpr float kWing = 2.45f;  // radians between the tip and each wing
  // A negative distance puts the notch behind the centre. For size 18 it lies 2.16 back, the tip
  // 10.8 ahead and the wings 9 out.
  const Point notch = offset(p, -0.12f * size, along(rotation));
  const Point tip_out = offset(p, 0.6f * size + 1.5f * s, along(rotation));
  const Point left_out = offset(p, size / 2.0f + 1.5f * s, along(rotation + kWing));
  const Point right_out = offset(p, size / 2.0f + 1.5f * s, along(rotation - kWing));
  // The dark shape shares the notch with the coloured one, so its rim narrows to nothing there.
  canvas.triangle(tip_out, left_out, notch, pal[1]);
  canvas.triangle(tip_out, notch, right_out, pal[1]);
  const Point tip = offset(p, 0.6f * size, along(rotation));
  const Point left = offset(p, size / 2.0f, along(rotation + kWing));
  const Point right = offset(p, size / 2.0f, along(rotation - kWing));
  // The outline is concave at the notch; splitting it from tip to notch keeps the triangles from
  // filling the gap between the wings.
  canvas.triangle(tip, left, notch, pal[18]);
  canvas.triangle(tip, notch, right, ui::scaled_rgb(pal[18], 0.75f));
}

HudRect centred_square(Point p, float side) { return {p[0] - side / 2.0f, p[1] - side / 2.0f, side, side}; }

}  // namespace

// `size` is the full width in canvas units, and `rotation` affects the LocalPlayer arrow alone.
// `kind` is the byte the layout stored from MinimapMarkerKind, so the two must keep the same
// values.
void marker(Canvas& canvas, Point p, float size, float rotation, std::uint8_t kind) {
  const float s = canvas.scale();
  const ui::Palette& pal = canvas.palette();
  using Kind = hud::MinimapMarkerKind;
  switch (static_cast<Kind>(kind)) {
    case Kind::LocalPlayer: arrow(canvas, p, size, rotation); break;
    case Kind::Player:
      outlined_disc(canvas, p, size, pal[26]);
      canvas.circle(p, 0.35f * size, pal[19]);
      break;
    case Kind::Npc: outlined_disc(canvas, p, size, pal[20]); break;
    case Kind::Object: canvas.framed(centred_square(p, size), 0.0f, s, pal[1], pal[21]); break;
    case Kind::Tree:
      // Drawn from the largest disc to the smallest, each over the last. Size 6 gives radii 3,
      // 2.25 and 0.9, the highlight moved 0.6 up and left.
      canvas.circle(p, size / 2.0f, ui::scaled_rgb(pal[22], 0.7f));
      canvas.circle(p, 0.375f * size, pal[22]);
      canvas.circle({p[0] - 0.1f * size, p[1] - 0.1f * size}, 0.15f * size, ui::towards_white(pal[22], 0.25f));
      break;
    case Kind::Rock: {
      // A diamond cut from top to bottom, with the left half darker.
      const Point top{p[0], p[1] - size / 2.0f};
      const Point right{p[0] + size / 2.0f, p[1]};
      const Point bottom{p[0], p[1] + size / 2.0f};
      const Point left{p[0] - size / 2.0f, p[1]};
      canvas.triangle(top, right, bottom, pal[23]);
      canvas.triangle(top, bottom, left, ui::scaled_rgb(pal[23], 0.8f));
      break;
    }
    case Kind::Bush: canvas.circle(p, size / 2.0f, ui::towards_white(pal[22], 0.15f)); break;
    case Kind::Prop: canvas.framed(centred_square(p, size), 0.0f, 0.8f * s, pal[1], pal[24]); break;
    default: break;  // no such marker
  }
}

// `direction` is clockwise from up on the screen, with the map's rotation already applied by the
// composer.
void view_cone(Canvas& canvas, Point c, float radius, float direction, float half_angle) {
  const float s = canvas.scale();
  const Color light = canvas.palette()[26];
  const auto arc = chrome::map_cone(direction, half_angle, c, radius);
  const Color fill = ui::with_alpha(light, 0.16f);
  // Comparing i + 1 with the size avoids an unsigned wrap when the arc is empty.
  for (std::size_t i = 0; i + 1 < arc.size(); ++i) canvas.triangle(c, arc[i], arc[i + 1], fill);
  const Color edge = ui::with_alpha(light, 0.45f);
  for (const float a : {direction - half_angle, direction + half_angle}) {
    chrome::line(canvas, c, offset(c, radius, along(a)), 1.2f * s, edge);
  }
}

void ring(Canvas& canvas, const HudRect& square, float width) {
  const float s = canvas.scale();
  const Point c{square.x + square.width / 2.0f, square.y + square.height / 2.0f};
  const float r = std::min(square.width, square.height) / 2.0f;
  chrome::round_frame(canvas, c, r, width);
  // A translucent band just inside the frame: at scale 1, with r = 105 and width 10, it runs from
  // radius 95 to 92. It shades the map only because the ring is composed after the cells.
  canvas.annulus(c, r - width, r - width - 3.0f * s, ui::with_alpha(canvas.palette()[0], 0.25f));
}

}  // namespace kestrove::hud_render::minimap_drawing
