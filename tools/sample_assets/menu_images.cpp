/*
 * Paints three pictures in code, the menu title, the menu background and the HUD icon atlas, and
 * encodes pictures as PNG or JPEG bytes. Shapes are functions giving a signed distance in pixels,
 * negative inside, so a union is a `min`, a cut is a `max` and subtracting a number grows the
 * shape. `Paint::fill` turns distances into coverage and `Paint::blend` composites the colour onto
 * a float canvas. Later paint covers earlier paint, so the order of the calls is the layering,
 * from back to front. `Paint::picture` converts the finished canvas to 8-bit RGBA, which the
 * encoders take.
 */
#include "sample_assets/menu_images.hpp"

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "client/hud/icon_atlas.hpp"

namespace kestrove::tools {

namespace {

using Vec2 = std::array<float, 2>;
// Straight-alpha colour, each channel 0..1 in sRGB.
using Rgba = std::array<float, 4>;

// Channels are given as 0..255 but alpha as 0..1: `rgb(6, 4, 2, 0.8f)` is a near-black at 80 %
// opacity.
constexpr Rgba rgb(int r, int g, int b, float a = 1.0f) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float mix(float a, float b, float t) { return a + (b - a) * t; }
Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t), mix(a[3], b[3], t)};
}
// Rises from 0 at `e0` to 1 at `e1` with zero slope at both ends and stays flat beyond them. The
// two edges must differ, as their difference is the divisor.
float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
float length(Vec2 v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
Vec2 sub(Vec2 a, Vec2 b) { return {a[0] - b[0], a[1] - b[1]}; }

// A floating-point canvas the shapes are painted on, turned into bytes at the end.
class Paint {
 public:
  // The width is widened to `size_t` first so that the pixel count is not computed in 32 bits.
  // Pixels are stored row by row from the top.
  Paint(std::uint32_t w, std::uint32_t h, Rgba clear) : w_(w), h_(h), px_(std::size_t{w} * h, clear) {}

  std::uint32_t width() const { return w_; }
  std::uint32_t height() const { return h_; }
  // No bounds check: callers keep x below the width and y below the height, as `fill` does by
  // clipping its box.
  Rgba& at(std::uint32_t x, std::uint32_t y) { return px_[std::size_t{y} * w_ + x]; }

  // Straight-alpha "over" of `c` with coverage `k` at one pixel.
  void blend(std::uint32_t x, std::uint32_t y, Rgba c, float k) {
    const float a = clamp01(c[3] * k);
    if (a <= 0.0f) return;
    Rgba& d = at(x, y);
    const float out = a + d[3] * (1.0f - a);
    if (out <= 0.0f) return;
    // Colours are weighted by their alphas and divided by the resulting alpha, so a fully
    // transparent pixel lends none of its colour. White at alpha 0.5 over black at alpha 0.5 gives
    // alpha 0.75 and a channel value of 0.5 / 0.75 = 0.67.
    for (int i = 0; i < 3; ++i) d[i] = (c[i] * a + d[i] * d[3] * (1.0f - a)) / out;
    d[3] = out;
  }

  // Paints where `sdf` (signed distance in pixels at a pixel centre) is negative, with a one-pixel
  // soft edge, over the box [x0, x1) x [y0, y1); `color` may vary with the position.
  template <class Sdf, class Color>
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Sdf&& sdf, Color&& color) {
    // The far edges are clipped to the canvas here, so callers may pass a box that runs past the
    // right or bottom side.
    for (std::uint32_t y = y0; y < std::min(y1, h_); ++y) {
      for (std::uint32_t x = x0; x < std::min(x1, w_); ++x) {
        const Vec2 p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        // Coverage falls from 1 to 0 across the pixel that holds the edge: distance -0.5 gives 1,
        // 0 gives 0.5, and 0.5 or more gives 0.
        const float k = clamp01(0.5f - sdf(p));
        if (k > 0.0f) blend(x, y, color(p), k);
      }
    }
  }
  // The single-colour form. An `Rgba` argument selects this overload and a callable the one above,
  // so the lambda passed on below does not recurse.
  template <class Sdf>
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Sdf&& sdf, Rgba color) {
    fill(x0, y0, x1, y1, std::forward<Sdf>(sdf), [&](Vec2) { return color; });
  }

  Picture picture() const {
    Picture out;
    out.width = w_;
    out.height = h_;
    out.rgba.reserve(px_.size() * 4);
    for (const Rgba& c : px_) {
      // Clamping comes first because converting an out-of-range float to a byte is undefined;
      // adding 0.5 rounds to nearest, so 0.5 becomes 128.
      for (float v : c) out.rgba.push_back(static_cast<std::uint8_t>(clamp01(v) * 255.0f + 0.5f));
    }
    return out;
  }

 private:
  std::uint32_t w_;
  std::uint32_t h_;
  std::vector<Rgba> px_;
};

// ---- Signed distances, in pixels ---------------------------------------------------------------

float circle(Vec2 p, Vec2 c, float r) { return length(sub(p, c)) - r; }

// `half` is the full half-size, rounding included; `r` only cuts the corners. With `c` = (32, 37),
// `half` = (19, 20) and `r` = 7, the point (51, 37) has qx = 7 and qy = -13, giving 7 + 0 - 7 = 0,
// exactly on the right edge.
float rounded_box(Vec2 p, Vec2 c, Vec2 half, float r) {
  const float qx = std::abs(p[0] - c[0]) - half[0] + r;
  const float qy = std::abs(p[1] - c[1]) - half[1] + r;
  const float outside = length({std::max(qx, 0.0f), std::max(qy, 0.0f)});
  return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

// A line with round ends, `r` being half its thickness. `h` is the nearest position along the
// line, 0 at `a` and 1 at `b`; when both ends coincide it is held at 0 and the shape is a circle.
float segment(Vec2 p, Vec2 a, Vec2 b, float r) {
  const Vec2 pa = sub(p, a), ba = sub(b, a);
  const float dd = ba[0] * ba[0] + ba[1] * ba[1];
  const float h = dd > 0.0f ? clamp01((pa[0] * ba[0] + pa[1] * ba[1]) / dd) : 0.0f;
  return length({pa[0] - ba[0] * h, pa[1] - ba[1] * h}) - r;
}

// A convex polygon, its corners in either order: the largest distance past any of its edges,
// exact enough for a one-pixel edge.
float convex(Vec2 p, std::initializer_list<Vec2> corners) {
  const Vec2* c = corners.begin();
  const std::size_t n = corners.size();
  float twice_area = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = c[i], b = c[(i + 1) % n];
    // The sign of the summed cross products tells which way the corners run, which is what lets
    // callers list them in either order.
    twice_area += a[0] * b[1] - b[0] * a[1];
  }
  // The edge normal (e.y, -e.x) points out of a polygon of positive area in these coordinates.
  const float outward = twice_area >= 0.0f ? 1.0f : -1.0f;
  float d = -1e9f;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = c[i], b = c[(i + 1) % n];
    const Vec2 e = sub(b, a);
    // Neighbouring corners must differ, since the normal is divided by the length of the edge.
    const float len = length(e);
    const Vec2 nrm{outward * e[1] / len, -outward * e[0] / len};
    // Taking the largest of the edge distances intersects the half-planes. Past a corner this is
    // less than the true distance, so a polygon grown by subtracting a number keeps pointed
    // corners instead of rounding them.
    d = std::max(d, (p[0] - a[0]) * nrm[0] + (p[1] - a[1]) * nrm[1]);
  }
  return d;
}

// The point turned about `c` by the angle whose cosine and sine are given.
Vec2 turn(Vec2 p, Vec2 c, float cs, float sn) {
  // Callers turn the sample point, which turns the drawn shape the opposite way. With cosine 0 and
  // sine 1 the offset (1, 0) becomes (0, -1), which is upwards because y grows downwards.
  const Vec2 d = sub(p, c);
  return {c[0] + d[0] * cs + d[1] * sn, c[1] - d[0] * sn + d[1] * cs};
}

// ---- Noise from integer hashing --------------------------------------------------------------

float hash(std::uint32_t n) {
  // Unsigned arithmetic wraps, so a given `n` yields the same value on every run and the pictures
  // are reproducible. The low 31 bits are scaled to 0..1; rounding to float can reach 1 itself.
  n = (n << 13U) ^ n;
  n = n * (n * n * 15731U + 789221U) + 1376312589U;
  return static_cast<float>(n & 0x7fffffffU) / 2147483648.0f;
}

// Smooth 1D value noise in 0..1.
float noise1(float x, std::uint32_t seed) {
  const float cell = std::floor(x);
  const float f = x - cell;
  // The offset keeps the cell number from going negative for `x` down to -100000.
  const auto i = static_cast<std::uint32_t>(static_cast<std::int32_t>(cell) + 100000);
  // Eases between the values of two neighbouring cells so that the curve has no kinks at whole
  // numbers. For x = 2.25, f is 0.25 and u is 0.156, so the result is about 84 % of cell 2 and 16
  // % of cell 3.
  const float u = f * f * (3.0f - 2.0f * f);
  return mix(hash(i * 7919U + seed), hash((i + 1U) * 7919U + seed), u);
}

// Three layers of noise, the finer ones weaker. The weights add up to 1, so the sum stays in 0..1,
// and the seed offsets keep the layers from repeating one another.
float ridge(float x, std::uint32_t seed) {
  return noise1(x, seed) * 0.55f + noise1(x * 2.1f, seed + 17U) * 0.3f + noise1(x * 4.7f, seed + 31U) * 0.15f;
}

// ---- The title ---------------------------------------------------------------------------------

using Stroke = std::initializer_list<Vec2>;
// The advance and the points are in grid units. An `initializer_list` only refers to its array,
// which lives as long as the object first initialised with it, so letters belong in a static table
// such as `kLetters`.
struct Letter {
  char c;
  float advance;
  std::initializer_list<Stroke> strokes;
};

// Capitals drawn as strokes on a grid 4 wide and 6 high (y down).
const Letter kLetters[] = {
    {'K', 5.0f, {{{0, 0}, {0, 6}}, {{4, 0}, {0, 3.4f}}, {{1.4f, 2.2f}, {4, 6}}}},
    {'E', 4.8f, {{{3.7f, 0}, {0, 0}, {0, 6}, {3.7f, 6}}, {{0, 3}, {3, 3}}}},
    {'S', 5.0f, {{{3.9f, 0.9f}, {3, 0}, {1, 0}, {0.1f, 0.9f}, {0.1f, 2.1f}, {1, 3}, {3, 3}, {3.9f, 3.9f}, {3.9f, 5.1f},
                  {3, 6}, {1, 6}, {0.1f, 5.1f}}}},
    {'T', 5.0f, {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}}},
    {'R', 5.0f, {{{0, 6}, {0, 0}, {3, 0}, {3.9f, 0.9f}, {3.9f, 2.1f}, {3, 3}, {0, 3}}, {{2.2f, 3}, {4, 6}}}},
    {'O', 5.2f, {{{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}}}},
    {'V', 5.0f, {{{0, 0}, {2, 6}, {4, 0}}}},
    {'N', 5.2f, {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},
    {'L', 4.6f, {{{0, 0}, {0, 6}, {3.7f, 6}}}},
    {'I', 3.2f, {{{0.4f, 0}, {2.4f, 0}}, {{1.4f, 0}, {1.4f, 6}}, {{0.4f, 6}, {2.4f, 6}}}},
};

// Extra room between letters, in grid units.
constexpr float kLetterSpacing = 0.45f;

// Gives null for a character outside the table. `word_width` and `word_distance` dereference the
// result directly, so a word may only use letters listed in `kLetters`.
const Letter* letter(char c) {
  for (const Letter& l : kLetters) {
    if (l.c == c) return &l;
  }
  return nullptr;
}

// The word must not be empty. The final subtraction also removes one grid unit of side room
// contained in the last advance. For "ONLINE" the advances sum to 28.2, plus 6 * 0.45 is 30.9,
// minus 1.45 is 29.45 units, or 412.3 pixels at unit 14.
float word_width(std::string_view word, float unit) {
  float w = 0.0f;
  for (char c : word) w += (letter(c)->advance + kLetterSpacing) * unit;
  return w - (1.0f + kLetterSpacing) * unit;  // no spacing after the last letter
}

// Distance to the strokes of a word whose top-left corner is (x, y), strokes `radius` thick.
float word_distance(Vec2 p, std::string_view word, float x, float y, float unit, float radius) {
  float d = 1e9f;
  float pen = x;
  for (char c : word) {
    const Letter& l = *letter(c);
    for (const Stroke& s : l.strokes) {
      const Vec2* pts = s.begin();
      // Each stroke is a polyline, and its points are joined pairwise. Writing `i + 1 <` rather
      // than subtracting from the unsigned size keeps an empty stroke from wrapping round.
      for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const Vec2 a{pen + pts[i][0] * unit, y + pts[i][1] * unit};
        const Vec2 b{pen + pts[i + 1][0] * unit, y + pts[i + 1][1] * unit};
        d = std::min(d, segment(p, a, b, radius));
      }
    }
    // Must advance exactly as `word_width` sums, or the word would no longer be centred.
    pen += (l.advance + kLetterSpacing) * unit;
  }
  return d;
}

// A word in gold, with a dark outline and a drop shadow below right.
void paint_word(Paint& paint, std::string_view word, float centre_x, float top, float unit) {
  const float radius = 0.36f * unit, outline = 0.22f * unit, shadow = 0.3f * unit;
  const float x = centre_x - word_width(word, unit) * 0.5f;
  const float height = 6.0f * unit;
  // The margin of two units leaves room for the stroke radius, outline and shadow, together 0.88
  // units. The lower bound is clamped before the cast because a negative float has no defined
  // unsigned value.
  const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, top - 2.0f * unit));
  const auto y1 = static_cast<std::uint32_t>(top + height + 2.0f * unit);
  const auto shape = [&](Vec2 p) { return word_distance(p, word, x, top, unit, radius); };
  // Shadow, outline and gold are painted in this order so that each covers the one before.
  // Subtracting the offset from the sample point moves the shadow right and down.
  paint.fill(0, y0, paint.width(), y1,
             [&](Vec2 p) { return shape({p[0] - shadow, p[1] - shadow}) - outline; }, rgb(6, 4, 2, 0.8f));
  paint.fill(0, y0, paint.width(), y1, [&](Vec2 p) { return shape(p) - outline; }, rgb(38, 22, 12));
  const Rgba top_gold = rgb(250, 228, 170), bottom_gold = rgb(178, 118, 46);
  paint.fill(0, y0, paint.width(), y1, shape, [&](Vec2 p) {
    const float t = clamp01((p[1] - top) / height);
    // A bright band just above the middle, as on polished metal.
    const float sheen = 1.0f - smoothstep(0.0f, 0.18f, std::abs(t - 0.38f));
    return mix(mix(top_gold, bottom_gold, t), rgb(255, 246, 214), 0.35f * sheen);
  });
}

// ---- The icons -------------------------------------------------------------------------------

constexpr float kCell = static_cast<float>(hud::kIconCellPixels);
constexpr Rgba kInk = rgb(30, 18, 10);
constexpr Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};
// The outline around coloured icons, in pixels.
constexpr float kIconOutline = 2.5f;

// The bounds limit `fill` to the cell, and the float corner converts canvas positions to cell
// coordinates. The icon shapes use fixed pixel coordinates around a centre near 32, so changing
// the cell size would not rescale them.
struct CellBox {
  std::uint32_t x0, y0, x1, y1;
  float ox, oy;  // the cell's top-left corner
};

// The position comes from the HUD's own `icon_cell`, so an icon is painted where that function
// places it.
CellBox cell_box(hud::HudIcon icon) {
  const hud::IconCell c = hud::icon_cell(static_cast<std::uint8_t>(icon));
  const std::uint32_t x = c.column * hud::kIconCellPixels, y = c.row * hud::kIconCellPixels;
  return {x, y, x + hud::kIconCellPixels, y + hud::kIconCellPixels, static_cast<float>(x), static_cast<float>(y)};
}

// Paints `shape` (in cell coordinates) with an ink outline, then in `color`.
template <class Sdf, class Color>
void outlined(Paint& paint, const CellBox& b, Sdf&& shape, Color&& color) {
  const auto local = [&](Vec2 p) { return Vec2{p[0] - b.ox, p[1] - b.oy}; };
  // The ink goes first, grown by the outline width, and the coloured fill then leaves only the rim
  // showing. Both fills stop at the cell's bounds and cannot spill into a neighbour.
  paint.fill(b.x0, b.y0, b.x1, b.y1, [&](Vec2 p) { return shape(local(p)) - kIconOutline; }, kInk);
  paint.fill(b.x0, b.y0, b.x1, b.y1, [&](Vec2 p) { return shape(local(p)); }, [&](Vec2 p) { return color(local(p)); });
}

// A white shape the HUD tints.
template <class Sdf>
void tinted(Paint& paint, const CellBox& b, Sdf&& shape) {
  paint.fill(b.x0, b.y0, b.x1, b.y1, [&](Vec2 p) { return shape(Vec2{p[0] - b.ox, p[1] - b.oy}); }, kWhite);
}

Rgba vertical(const Rgba& top, const Rgba& bottom, Vec2 p) { return mix(top, bottom, clamp01(p[1] / kCell)); }

void paint_jukebox_icon(Paint& paint) {
  const CellBox b = cell_box(hud::HudIcon::Jukebox);
  // Two beamed quavers.
  const auto note = [](Vec2 p) {
    const auto head = [&](Vec2 c) {
      const Vec2 q = turn(p, c, 0.8660254f, 0.5f);  // tilted 30 degrees
      // Dividing the long axis by 1.35 makes an ellipse with half-axes of about 8.8 and 6.5
      // pixels.
      return length({(q[0] - c[0]) / 1.35f, q[1] - c[1]}) - 6.5f;
    };
    float d = std::min(head({19, 46}), head({43, 41}));
    d = std::min(d, segment(p, {26.5f, 45}, {26.5f, 14}, 2.4f));
    d = std::min(d, segment(p, {50.5f, 40}, {50.5f, 9}, 2.4f));
    // The beam runs from the outer side of the left stem, 26.5 - 2.4 = 24.1, to that of the right
    // stem, 50.5 + 2.4 = 52.9.
    d = std::min(d, convex(p, {{24.1f, 11}, {24.1f, 19}, {52.9f, 14}, {52.9f, 6}}));
    return d;
  };
  outlined(paint, b, note, [](Vec2 p) { return vertical(rgb(252, 222, 140), rgb(212, 150, 60), p); });
}

void paint_backpack_icon(Paint& paint) {
  const CellBox b = cell_box(hud::HudIcon::Backpack);
  const auto body = [](Vec2 p) {
    float d = rounded_box(p, {32, 37}, {19, 20}, 7);
    d = std::min(d, segment(p, {24, 15}, {24, 9}, 2.6f));
    d = std::min(d, segment(p, {40, 15}, {40, 9}, 2.6f));
    d = std::min(d, segment(p, {24, 9}, {40, 9}, 2.6f));
    return d;
  };
  // Body, flap, pocket and buckle are separate layers, each with its own ink outline. Joining them
  // in one shape would lose the lines between them.
  outlined(paint, b, body, [](Vec2 p) { return vertical(rgb(176, 118, 68), rgb(120, 74, 38), p); });
  const auto flap = [](Vec2 p) { return rounded_box(p, {32, 27}, {17, 9}, 6); };
  outlined(paint, b, flap, [](Vec2 p) { return vertical(rgb(150, 96, 52), rgb(110, 66, 34), p); });
  const auto pocket = [](Vec2 p) { return rounded_box(p, {32, 46}, {10, 6.5f}, 3); };
  outlined(paint, b, pocket, [](Vec2 p) { return vertical(rgb(140, 90, 50), rgb(104, 62, 32), p); });
  const auto buckle = [](Vec2 p) { return rounded_box(p, {32, 35}, {3.5f, 3}, 1); };
  outlined(paint, b, buckle, [](Vec2) { return rgb(236, 196, 96); });
}

void paint_settings_icon(Paint& paint) {
  const CellBox b = cell_box(hud::HudIcon::Settings);
  const Vec2 c{32, 32};
  const auto gear = [c](Vec2 p) {
    float d = circle(p, c, 17);
    // Eight teeth: four bars through the centre, every 45 degrees.
    constexpr float kTurns[4][2] = {{1, 0}, {0.70710678f, 0.70710678f}, {0, 1}, {-0.70710678f, 0.70710678f}};
    // One bar makes two opposite teeth: it reaches 26 pixels from the centre, 9 beyond the disc of
    // radius 17.
    for (const auto& t : kTurns) d = std::min(d, rounded_box(turn(p, c, t[0], t[1]), c, {26, 5.5f}, 2));
    // Cuts the axle hole by intersecting with the outside of a circle. The ink outline grows
    // inwards too, so of the 7.5-pixel radius the middle 5 stay transparent.
    return std::max(d, -circle(p, c, 7.5f));
  };
  outlined(paint, b, gear, [](Vec2 p) { return vertical(rgb(226, 230, 234), rgb(150, 158, 168), p); });
}

void paint_transport_icons(Paint& paint) {
  tinted(paint, cell_box(hud::HudIcon::Play), [](Vec2 p) { return convex(p, {{20, 12}, {20, 52}, {52, 32}}) - 1.5f; });
  tinted(paint, cell_box(hud::HudIcon::Pause), [](Vec2 p) {
    return std::min(rounded_box(p, {22, 32}, {6.5f, 19}, 2.5f), rounded_box(p, {42, 32}, {6.5f, 19}, 2.5f));
  });
  // The mirror image of the Next icon about x = 32: the bar at 15 matches the one at 49. Change
  // both together.
  tinted(paint, cell_box(hud::HudIcon::Previous), [](Vec2 p) {
    return std::min(rounded_box(p, {15, 32}, {4, 17}, 1.5f), convex(p, {{48, 14}, {20, 32}, {48, 50}}) - 1.5f);
  });
  tinted(paint, cell_box(hud::HudIcon::Next), [](Vec2 p) {
    return std::min(rounded_box(p, {49, 32}, {4, 17}, 1.5f), convex(p, {{16, 14}, {16, 50}, {44, 32}}) - 1.5f);
  });
}

// Appends because the encoder may deliver its output in several pieces. The explicit size matters,
// as image data can contain zero bytes.
void write_callback(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

Picture menu_title_picture() {
  // Taller than wide text alone would be, so that the menu's title area (at most 0.54 of the
  // window's height) leaves room at the sides of a wide window.
  constexpr std::uint32_t kWidth = 1024, kHeight = 400;
  // Starts fully transparent, so that whatever lies behind the title shows around the lettering.
  Paint paint(kWidth, kHeight, {0, 0, 0, 0});
  const float centre = static_cast<float>(kWidth) * 0.5f;
  const Rgba ink = rgb(38, 22, 12), brass = rgb(214, 168, 92);
  // A four-pointed star in a ring above the name.
  const Vec2 star{centre, 64.0f};
  const auto emblem = [&](Vec2 p) {
    float d = convex(p, {{star[0], star[1] - 50}, {star[0] + 12, star[1]}, {star[0], star[1] + 50}, {star[0] - 12, star[1]}});
    d = std::min(d, convex(p, {{star[0] - 50, star[1]}, {star[0], star[1] - 12}, {star[0] + 50, star[1]}, {star[0], star[1] + 12}}));
    // The absolute value turns the circle into a ring 5 pixels wide, from radius 24.5 to 29.5.
    return std::min(d, std::abs(circle(p, star, 27.0f)) - 2.5f);
  };
  // The outlined star ends above row 130: its lower tip lies at 114, and the outline extends that
  // sharp point by about 10 pixels.
  paint.fill(0, 0, kWidth, 130, [&](Vec2 p) { return emblem(p) - 2.4f; }, ink);
  paint.fill(0, 0, kWidth, 130, emblem, brass);
  paint_word(paint, "KESTROVE", centre, 132.0f, 18.0f);
  // The first word ends at 132 + 6 * 18 = 240, so this one starts 28 pixels below it. Its width
  // and middle also place the rules below, which repeat the unit 14 and use y = 268 + 42 = 310.
  paint_word(paint, "ONLINE", centre, 268.0f, 14.0f);
  // A rule on either side of the smaller word, ending in a diamond.
  const float half_online = word_width("ONLINE", 14.0f) * 0.5f;
  for (float side : {-1.0f, 1.0f}) {
    const float inner = centre + side * (half_online + 24.0f);
    const float outer = centre + side * (half_online + 150.0f);
    const float y = 310.0f;
    const auto rule = [&](Vec2 p) {
      float d = segment(p, {inner, y}, {outer, y}, 2.2f);
      // For the left side, `side` = -1 reverses the order of the corners, which `convex` accepts.
      d = std::min(d, convex(p, {{outer, y - 7}, {outer - side * 7, y}, {outer, y + 7}, {outer + side * 7, y}}));
      return d;
    };
    paint.fill(0, 285, kWidth, 335, [&](Vec2 p) { return rule(p) - 1.6f; }, ink);
    paint.fill(0, 285, kWidth, 335, rule, brass);
  }
  return paint.picture();
}

// Works from back to front: sky, moon, then each ridge with its pines and fog, and the vignette
// over everything.
Picture menu_background_picture() {
  constexpr std::uint32_t kWidth = 1280, kHeight = 720;
  const float w = static_cast<float>(kWidth), h = static_cast<float>(kHeight);
  Paint paint(kWidth, kHeight, {0, 0, 0, 1});
  // Dusk sky: deep teal overhead, warm amber at the horizon.
  const Rgba zenith = rgb(12, 34, 44), middle = rgb(54, 84, 90), horizon = rgb(214, 150, 96);
  // Right of the title, which the menu centres over the upper half.
  const Vec2 moon{0.85f * w, 0.3f * h};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    // Reaches 1 at 60 % of the height, row 432; rows below that keep the horizon colour.
    const float t = static_cast<float>(y) / (0.6f * h);
    // Both halves give `middle` at t = 0.55, so no seam shows where they meet.
    const Rgba sky = t < 0.55f ? mix(zenith, middle, smoothstep(0.0f, 0.55f, t))
                               : mix(middle, horizon, smoothstep(0.55f, 1.0f, t));
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float d = length(sub({static_cast<float>(x), static_cast<float>(y)}, moon)) / (0.09f * h);
      // Distance is measured in units of 64.8 pixels, twice the moon's radius. At one unit the
      // glow is 1 / 2.6 = 0.38, which mixes in about 21 % of the moonlight colour.
      const float glow = 1.0f / (1.0f + d * d * 1.6f);
      // Overwrites the pixel instead of blending, so the sky has to come before everything else.
      paint.at(x, y) = mix(sky, rgb(255, 226, 170), 0.55f * glow);
    }
  }
  paint.fill(0, 0, kWidth, kHeight, [&](Vec2 p) { return circle(p, moon, 0.045f * h); }, rgb(255, 240, 206));
  // Three ridges, far to near, each with pines along its crest and a band of fog in front.
  struct Ridge {
    // `base` and `amplitude` are in pixels; `frequency` is in noise cells per pixel, so 3.0f / w
    // spreads three cells across the picture.
    float base, amplitude, frequency;
    std::uint32_t seed;
    Rgba color;
    float tree_height, tree_spacing, fog;
  };
  const Ridge ridges[] = {
      {0.55f * h, 0.10f * h, 3.0f / w, 11U, rgb(92, 110, 112), 0.035f * h, 0.012f * w, 0.45f},
      {0.66f * h, 0.09f * h, 4.5f / w, 23U, rgb(44, 64, 62), 0.06f * h, 0.018f * w, 0.35f},
      {0.80f * h, 0.07f * h, 6.0f / w, 37U, rgb(16, 28, 26), 0.11f * h, 0.03f * w, 0.0f},
  };
  for (const Ridge& r : ridges) {
    // The noise lies in 0..1, so the crest stays between `base - amplitude` and `base`: rows 324
    // to 396 for the farthest ridge.
    const auto crest = [&](float x) { return r.base - r.amplitude * ridge(x * r.frequency, r.seed); };
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float top = crest(static_cast<float>(x) + 0.5f);
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        // One-pixel soft edge at the crest, and full cover from there to the bottom of the
        // picture, hiding what earlier ridges left there.
        const float k = clamp01(static_cast<float>(y) + 0.5f - top + 0.5f);
        if (k > 0.0f) paint.blend(x, y, r.color, k);
      }
    }
    // Pines: stacked triangles on a trunk, at hashed spacing and heights.
    std::uint32_t n = 0;
    // The step is 0.6 to 1.4 times the spacing, hence positive, and the loop ends. `n` also
    // advances when a tree is skipped, so each position draws new hashes; the different
    // multipliers separate spacing, gaps and heights.
    for (float x = 0.0f; x < w; x += r.tree_spacing * (0.6f + 0.8f * hash(r.seed * 131U + n)), ++n) {
      if (hash(r.seed * 977U + n) < 0.35f) continue;
      const float th = r.tree_height * (0.6f + 0.7f * hash(r.seed * 613U + n));
      // The foot sits a little below the crest so that the trunk stays rooted on a slope; sharing
      // the ridge's colour hides the buried part.
      const float foot = crest(x) + 0.15f * th;
      const float half = 0.22f * th;
      const auto pine = [&](Vec2 p) {
        float d = 1e9f;
        for (int tier = 0; tier < 3; ++tier) {
          const float ty = foot - th * (0.25f + 0.25f * static_cast<float>(tier));
          // Tiers start a quarter of the height apart but are 0.42 high, so they overlap; their
          // half-widths shrink to 78 % and 56 % of the lowest.
          const float tw = half * (1.0f - 0.22f * static_cast<float>(tier));
          d = std::min(d, convex(p, {{x, ty - 0.42f * th}, {x - tw, ty}, {x + tw, ty}}));
        }
        return std::min(d, rounded_box(p, {x, foot - 0.12f * th}, {0.03f * th, 0.14f * th}, 0.0f));
      };
      // The first pine stands at x = 0, which puts its left bound below zero; it is clamped before
      // the unsigned cast.
      const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, x - half - 2.0f));
      const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, foot - th - 2.0f));
      paint.fill(x0, y0, static_cast<std::uint32_t>(x + half + 2.0f), static_cast<std::uint32_t>(foot + 2.0f), pine,
                 r.color);
    }
    if (r.fog > 0.0f) {
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        // Full strength just below the ridge's base, fading to nothing 43 rows above and below.
        // Painted inside the ridge loop, the fog veils this ridge and its pines but not the nearer
        // ridges.
        const float band = 1.0f - smoothstep(0.0f, 0.06f * h, std::abs(static_cast<float>(y) - (r.base + 0.01f * h)));
        if (band <= 0.0f) continue;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          // Varies the fog between 60 % and 100 % along the row, so the band does not look
          // uniform.
          const float drift = 0.6f + 0.4f * noise1(static_cast<float>(x) * 5.0f / w, r.seed + 5U);
          paint.blend(x, y, rgb(170, 176, 168), r.fog * band * drift);
        }
      }
    }
  }
  // A soft vignette.
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float dx = (static_cast<float>(x) / w - 0.5f) * 1.6f, dy = static_cast<float>(y) / h - 0.5f;
      // The middle, where the sum is under 0.35, is untouched. In the corners it reaches about
      // 0.64 + 0.45 = 1.09, past the upper edge, giving the full 55 % black.
      paint.blend(x, y, {0.0f, 0.0f, 0.0f, 1.0f}, 0.55f * smoothstep(0.35f, 1.05f, dx * dx + dy * dy * 1.8f));
    }
  }
  return paint.picture();
}

// Each icon paints only within its own cell of a transparent canvas.
Picture hud_icon_atlas_picture() {
  Paint paint(hud::kIconAtlasWidth, hud::kIconAtlasHeight, {0, 0, 0, 0});
  paint_jukebox_icon(paint);
  paint_backpack_icon(paint);
  paint_settings_icon(paint);
  paint_transport_icons(paint);
  return paint.picture();
}

// The pixels must be tightly packed RGBA, `width * 4` bytes per row. The encoder's result is not
// checked; if it fails before writing, the returned string is empty.
std::string encode_png(const Picture& p) {
  std::string out;
  stbi_write_png_to_func(write_callback, &out, static_cast<int>(p.width), static_cast<int>(p.height), 4, p.rgba.data(),
                         static_cast<int>(p.width * 4));
  return out;
}

// JPEG has no alpha and the encoder ignores that channel, so this suits opaque pictures such as
// the background.
std::string encode_jpeg(const Picture& p, int quality) {
  std::string out;
  stbi_write_jpg_to_func(write_callback, &out, static_cast<int>(p.width), static_cast<int>(p.height), 4, p.rgba.data(),
                         quality);
  return out;
}

}  // namespace kestrove::tools
