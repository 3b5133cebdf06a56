/*
 * Turns rectangles, circles, icons and text given in target pixels into vertices appended to one
 * shared vector. Compound shapes are built from simpler ones: frames and rings from rectangles,
 * circles and annuli from triangles. Text goes from a style to a weight and a palette colour, is
 * measured with the glyph table of that weight, shortened if too wide, and then appended with its
 * shadow. Appending follows call order, so a background has to be drawn before what lies on it.
 * Measuring and tail fitting leave the vertices alone.
 */
#include "client/hud/canvas.hpp"

#include <array>
#include <cmath>

#include "client/hud/hud_math.hpp"
#include "client/hud/hud_metrics.hpp"
#include "client/hud/icon_atlas.hpp"
#include "client/text/text_metrics.hpp"
#include "core/text.hpp"

namespace kestrove::ui {

namespace {

constexpr float kTwoPi = 6.2831855f;
// The segment count grows with the radius between its two limits: radius 50 gives 20 segments,
// radius 10 is raised from 4 to 10, and radius 200 is cut from 80 to 48.
constexpr float kSegmentsPerRadius = 0.4f;
constexpr std::string_view kShortened = "...";

// The byte length of the first `chars` characters of `s`, less trailing white space.
std::size_t trimmed_prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t end = 0;
  std::size_t kept = 0;  // end of the last character that is not white space
  for (std::size_t i = 0; i < chars && end < s.size(); ++i) {
    const char32_t c = text::next_char(s, end);
    // White space moves `end` but not `kept`, so only trailing white space is lost: the first 3
    // characters of "ab cd" give 2 bytes, the first 4 give 4.
    if (!text::is_white_space(c)) kept = end;
  }
  return kept;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) text::next_char(s, pos);
  return n;
}

}  // namespace

hud::HudRect inset(const hud::HudRect& r, float d) {
  // The clamp keeps opposite sides from crossing: a 100 x 40 rectangle inset by 30 uses 20 and
  // becomes 60 x 0.
  const float c = hud::clampf(d, 0.0f, std::min(r.width / 2.0f, r.height / 2.0f));
  return {r.x + c, r.y + c, r.width - 2.0f * c, r.height - 2.0f * c};
}

float interface_scale(std::uint32_t target_height) { return hud::HudMetrics::for_height(target_height); }

// Only a pointer to `glyphs` is kept, so the tables must outlive the canvas. Vertices already in
// the vector stay in front of the new ones.
Canvas::Canvas(std::vector<UiVertex> vertices, const text::GlyphTables& glyphs, std::uint32_t width,
               std::uint32_t height)
    : vertices_(std::move(vertices)),
      glyphs_(&glyphs),
      width_(width),
      height_(height),
      scale_(interface_scale(height)) {}

void Canvas::rect(const hud::HudRect& r, float radius, Color color) {
  append_rounded_rect(vertices_, width_, height_, r.x, r.y, r.width, r.height, radius, color);
}

void Canvas::framed(const hud::HudRect& r, float radius, float border, Color border_color, Color inside_color) {
  rect(r, radius, border_color);
  const float b = std::max(hud::min3(border, r.width / 2.0f, r.height / 2.0f), 0.0f);
  // Appended second so that it covers the middle of the first rectangle: 100 x 40 with radius 6
  // and border 2 leaves a 96 x 36 inside of radius 4.
  rect({r.x + b, r.y + b, r.width - 2.0f * b, r.height - 2.0f * b}, std::max(radius - border, 0.0f), inside_color);
}

void Canvas::ring(const hud::HudRect& r, float thickness, Color color) {
  const float t = hud::min3(thickness, r.width / 2.0f, r.height / 2.0f);
  if (t <= 0.0f) return;
  rect({r.x, r.y, r.width, t}, 0.0f, color);
  rect({r.x, r.y + r.height - t, r.width, t}, 0.0f, color);
  rect({r.x, r.y, t, r.height}, 0.0f, color);
  rect({r.x + r.width - t, r.y, t, r.height}, 0.0f, color);
}

std::uint32_t Canvas::circle_segments(float radius) {
  const float product = std::floor(kSegmentsPerRadius * radius);
  const float counted = product > 0.0f ? product : 0.0f;  // negative or NaN
  // Clamping comes before the cast, so even an infinite radius converts to a valid count.
  return static_cast<std::uint32_t>(
      hud::clampf(counted, static_cast<float>(kMinCircleSegments), static_cast<float>(kMaxCircleSegments)));
}

// `segments` must not be zero, as the angle is divided by it. The extra point at the end lets
// callers read `points[i + 1]` without wrapping the index.
void Canvas::circle_points_into(Point centre, float radius, std::uint32_t segments, Point* out) {
  for (std::uint32_t i = 0; i <= segments; ++i) {
    const float angle = static_cast<float>(i) * kTwoPi / static_cast<float>(segments);
    out[i] = {centre[0] + radius * std::cos(angle), centre[1] + radius * std::sin(angle)};
  }
}

std::vector<Point> Canvas::circle_points(Point centre, float radius, std::uint32_t segments) {
  std::vector<Point> points(std::size_t{segments} + 1);
  circle_points_into(centre, radius, segments, points.data());
  return points;
}

void Canvas::circle(Point centre, float radius, Color color) {
  const std::uint32_t segments = circle_segments(radius);
  // The fixed array is large enough because circle_segments never returns more than
  // kMaxCircleSegments.
  std::array<Point, kMaxCircleSegments + 1> points;
  circle_points_into(centre, radius, segments, points.data());
  reserve_more(vertices_, 3 * std::size_t{segments});
  for (std::uint32_t i = 0; i < segments; ++i) triangle(centre, points[i], points[i + 1], color);
}

void Canvas::annulus(Point centre, float outer_radius, float inner_radius, Color color) {
  // Both edges use the outer radius's count, so points with the same index share an angle and can
  // be joined into quads.
  const std::uint32_t segments = circle_segments(outer_radius);
  std::array<Point, kMaxCircleSegments + 1> outer;
  std::array<Point, kMaxCircleSegments + 1> inner;
  circle_points_into(centre, outer_radius, segments, outer.data());
  circle_points_into(centre, inner_radius, segments, inner.data());
  reserve_more(vertices_, 6 * std::size_t{segments});
  for (std::uint32_t i = 0; i < segments; ++i) {
    // Each quad is split along the diagonal from `outer[i]` to `inner[i + 1]`, giving the six
    // vertices per segment reserved above.
    triangle(outer[i], outer[i + 1], inner[i + 1], color);
    triangle(outer[i], inner[i + 1], inner[i], color);
  }
}

void Canvas::triangle(Point a, Point b, Point c, Color color) { append_triangle(vertices_, width_, height_, a, b, c, color); }

void Canvas::icon(const hud::HudRect& r, std::uint8_t icon, Color color) {
  append_quad(vertices_, width_, height_, r.x, r.y, r.width, r.height, color,
              static_cast<std::uint32_t>(TextureKind::HudIcons), hud::icon_uv(icon));
}

float Canvas::measure(std::string_view text, float size, text::FontWeight weight) const {
  return hud_render::scaled_width(text, size, text::table_for(*glyphs_, weight));
}

void Canvas::text(const hud::HudRect& r, std::string_view text, float size, hud::TextStyle style,
                  hud::TextAlign align) {
  const StyleLook look = style_look(style);
  colored_text(r, text, size, look.weight, palette_[look.color], align);
}

void Canvas::colored_text(const hud::HudRect& r, std::string_view text, float size, text::FontWeight weight,
                          Color color, hud::TextAlign align) {
  if (text.empty()) return;
  const text::GlyphTable& table = text::table_for(*glyphs_, weight);
  std::string_view head = text;
  std::string_view tail;
  float width = measure(text, size, weight);
  // Written as a negated comparison so that a NaN width also enters this branch, where no
  // candidate can fit and nothing is drawn.
  if (!(r.width >= width)) {
    // The longest prefix (less its trailing white space) that fits with "..." after it. The
    // advances are summed in text order, as measuring the joined string would.
    bool found = false;
    // Starts one character short of the whole text, which has just failed to fit, and ends at k =
    // 0, where "..." stands alone. Going downwards makes the first fit the longest.
    for (std::size_t k = char_count(text); k-- > 0;) {
      const std::string_view prefix = text.substr(0, trimmed_prefix_bytes(text, k));
      float sum = text::advance_sum(prefix, table).sum;
      for (std::size_t pos = 0; pos < kShortened.size();) {
        if (const text::GlyphMetrics* g = table.find(text::next_char(kShortened, pos))) sum += g->advance;
      }
      const float candidate = hud_render::scaled_sum(sum, size, table);
      if (r.width >= candidate) {
        head = prefix;
        tail = kShortened;
        // The position below is worked out from the shortened width, not that of the full text.
        width = candidate;
        found = true;
        break;
      }
    }
    if (!found) return;
  }
  // Right alignment is the default that the next two lines replace. With x = 10, a rectangle 100
  // wide and text 40 wide, the centre is 90 for right, 30 for left and 60 for centre.
  float centre_x = r.x + r.width - width / 2.0f;
  if (align == hud::TextAlign::Left) centre_x = r.x + width / 2.0f;
  if (align == hud::TextAlign::Center) centre_x = r.x + r.width / 2.0f;
  append_text_parts_with_shadow(vertices_, width_, height_, head, tail, centre_x, r.y + r.height / 2.0f, size,
                                std::max(r.width, 1.0f), color, palette_[kTextShadowColor], 1.0f, 0.0f, table);
}

std::string Canvas::fit_text_tail(std::string_view text, float size, float max_width, text::FontWeight weight) const {
  // Copies the view, so the result does not depend on the storage behind `text`.
  return std::string(fit_text_tail_view(text, size, max_width, weight));
}

// The result points into `text` and is valid only as long as that storage. A character without a
// glyph counts as zero width.
std::string_view Canvas::fit_text_tail_view(std::string_view text, float size, float max_width,
                                            text::FontWeight weight) const {
  const text::GlyphTable& table = text::table_for(*glyphs_, weight);
  const auto advance_of = [&table](char32_t c) {
    const text::GlyphMetrics* g = table.find(c);
    return g != nullptr ? g->advance : 0.0f;
  };
  // The advances of the rest of the text, from `start` to its end, in one walk: the whole sum,
  // then less each character dropped from the front. A double keeps these sums of glyph
  // advances exact for any text the interface draws, so dropping a character takes its advance
  // off again without drift.
  double rest = 0.0;
  for (std::size_t pos = 0; pos < text.size();) rest += advance_of(text::next_char(text, pos));
  std::size_t start = 0;
  while (start < text.size() && hud_render::scaled_sum(static_cast<float>(rest), size, table) > max_width) {
    rest -= advance_of(text::next_char(text, start));
  }
  // Drawing measures the tail by adding its advances in text order, which may round above the
  // exact sum: then the next character with an advance goes too (with any without one before it).
  while (start < text.size() && measure(text.substr(start), size, weight) > max_width) {
    // Dropping a character of zero advance would not narrow the tail, so the inner loop goes on
    // until a character with an advance is gone or the text ends.
    float dropped = 0.0f;
    while (start < text.size() && dropped == 0.0f) dropped = advance_of(text::next_char(text, start));
  }
  // When nothing fits, `start` equals the text's size and this is an empty view.
  return text.substr(start);
}

}  // namespace kestrove::ui
