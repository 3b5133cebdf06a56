#include <cmath>

#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_math.hpp"
#include "client/hud/palette.hpp"

namespace kestrove::hud_render {

using hud::HudRect;
using ui::Canvas;
using ui::Color;

namespace chrome {

namespace {

// Half of sqrt(2): the studs of a round frame sit on its diagonals.
constexpr float kDiagonal = 0.70710677f;
// The cone's arc is drawn with 16 segments.
constexpr float kConeStep = 0.0625f;

}  // namespace


void panel_frame(Canvas& canvas, const HudRect& r, float b, float opacity) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  // A ring, not a filled rectangle: the shadow shows beside the panel, never through its fill.
  canvas.ring({r.x + 3.0f * s, r.y + 4.0f * s, r.width, r.height}, b, p[0]);
  // At full opacity the fill is opaque: a panel over other panels (the display confirmation over
  // the settings rows, a window over another) hides what lies behind it.
  const float o = hud::clampf(opacity, 0.0f, 1.0f);
  const float alpha = o >= 1.0f ? 1.0f : p[8][3] * o;
  if (alpha > 0.0f) canvas.rect(ui::inset(r, b), 0.0f, ui::with_alpha(p[8], alpha));
  canvas.ring(ui::inset(r, 0.0f), b, p[1]);
  canvas.ring(ui::inset(r, 1.5f * s), b - 3.0f * s, p[3]);
  canvas.ring(ui::inset(r, 3.0f * s), b - 5.5f * s, p[2]);
  canvas.ring(ui::inset(r, b - 2.0f * s), 2.0f * s, ui::scaled_rgb(p[4], 0.7f));

  const float grain = b - 6.0f * s;
  if (r.width > 60.0f * s && grain > 2.0f * s) {
    const Color wood = ui::scaled_rgb(p[2], 0.72f);
    const float bar_h = 1.2f * s;
    const float top = r.y + 3.0f * s + 0.45f * grain;
    const float bottom = r.y + r.height - 3.0f * s - 0.55f * grain;
    constexpr std::array<std::array<float, 2>, 3> kBars{{{0.12f, 0.18f}, {0.46f, 0.12f}, {0.71f, 0.2f}}};
    for (const auto& [start, width] : kBars) {
      canvas.rect({r.x + start * r.width, top, width * r.width, bar_h}, 0.0f, wood);
      canvas.rect({r.x + start * r.width, bottom, width * r.width, bar_h}, 0.0f, wood);
    }
  }

  const float half = b / 2.0f;
  const ui::Point studs[4] = {{r.x + half, r.y + half},
                              {r.x + r.width - half, r.y + half},
                              {r.x + half, r.y + r.height - half},
                              {r.x + r.width - half, r.y + r.height - half}};
  for (const ui::Point& c : studs) {
    canvas.circle(c, 2.8f * s, p[7]);
    canvas.circle(c, 0.6f * 2.8f * s, p[6]);
  }
}

void round_frame(Canvas& canvas, ui::Point c, float radius, float t) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.annulus({c[0] + 3.0f * s, c[1] + 4.0f * s}, radius, radius - t, p[0]);
  struct Layer {
    float inset;
    float thickness;
    Color color;
  };
  const Layer layers[] = {{0.0f, t, p[1]},
                          {1.5f * s, t - 3.0f * s, p[3]},
                          {3.0f * s, t - 5.5f * s, p[2]},
                          {t - 2.0f * s, 2.0f * s, ui::scaled_rgb(p[4], 0.7f)}};
  for (const Layer& layer : layers) {
    // A line too thin to show draws nothing, as the panel's frame lines do.
    if (!(layer.thickness > 0.0f)) continue;
    canvas.annulus(c, radius - layer.inset, radius - layer.inset - layer.thickness, layer.color);
  }
  const float m = radius - t / 2.0f;
  const ui::Point studs[4] = {{c[0] + kDiagonal * m, c[1] + kDiagonal * m},
                              {c[0] - kDiagonal * m, c[1] + kDiagonal * m},
                              {c[0] - kDiagonal * m, c[1] - kDiagonal * m},
                              {c[0] + kDiagonal * m, c[1] - kDiagonal * m}};
  for (const ui::Point& stud : studs) {
    canvas.circle(stud, 2.8f * s, p[7]);
    canvas.circle(stud, 0.6f * 2.8f * s, p[6]);
  }
}

std::array<ui::Point, 17> map_cone(float direction, float half_angle, ui::Point c, float radius) {
  std::array<ui::Point, 17> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float a = (direction - half_angle) + (2.0f * half_angle * static_cast<float>(i)) * kConeStep;
    points[i] = {c[0] + radius * std::sin(a), c[1] - radius * std::cos(a)};
  }
  return points;
}

void line(Canvas& canvas, ui::Point from, ui::Point to, float width, Color color) {
  const float dx = to[0] - from[0];
  const float dy = to[1] - from[1];
  const float length = std::hypot(dx, dy);
  if (!(length > 0.0f)) return;
  // Half the width, at right angles to the line.
  const float nx = -dy / length * width / 2.0f;
  const float ny = dx / length * width / 2.0f;
  const ui::Point a{from[0] - nx, from[1] - ny};
  const ui::Point b{to[0] - nx, to[1] - ny};
  const ui::Point c{to[0] + nx, to[1] + ny};
  const ui::Point d{from[0] + nx, from[1] + ny};
  canvas.triangle(a, b, c, color);
  canvas.triangle(a, c, d, color);
}

}  // namespace chrome

}  // namespace kestrove::hud_render
