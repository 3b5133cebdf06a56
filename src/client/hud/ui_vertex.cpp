#include "client/hud/ui_vertex.hpp"

#include <algorithm>
#include <cmath>

namespace kestrove::ui {

namespace {

constexpr std::size_t kArcPoints = 5;
constexpr std::size_t kOutlinePoints = 4 * kArcPoints;
constexpr float kPi = 3.14159265358979f;
constexpr std::size_t kQuadVertices = 6;
// Rounding below half a pixel cannot be seen; a plain quad costs 6 vertices instead of 60.
constexpr float kMinVisibleRadius = 0.5f;
// Shadow offset per pixel of text size.
constexpr float kShadowOffsetPerSize = 0.035f;
// How far a glyph's quad reaches past its bitmap, in target pixels: enough that every pixel the
// bitmap touches has its centre inside the quad.
constexpr float kGlyphQuadMargin = 1.0f;
// The most that margin may be in atlas pixels: a glyph's bitmap has at least twice the cell inset
// of transparent atlas between it and its neighbour's, and the sampling of a minified glyph reaches
// about as far again past the quad.
constexpr float kGlyphCellMargin = 6.0f;

// Calls `fn` for each glyph of head + tail that draws, in text order.
template <class Fn>
void for_each_glyph(std::string_view head, std::string_view tail, const text::GlyphTable& table, Fn&& fn) {
  for (std::string_view part : {head, tail}) {
    for (std::size_t pos = 0; pos < part.size();) {
      if (const text::GlyphMetrics* g = table.find(text::next_char(part, pos))) fn(*g);
    }
  }
}

}  // namespace

void reserve_more(std::vector<UiVertex>& out, std::size_t count) {
  const std::size_t needed = out.size() + count;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

UiVertex vertex(Point position, std::uint32_t width, std::uint32_t height, Color color, Point uv,
                std::uint32_t texture_kind) {
  const float w = static_cast<float>(width == 0 ? 1 : width);
  const float h = static_cast<float>(height == 0 ? 1 : height);
  return UiVertex{{2.0f * position[0] / w - 1.0f, 2.0f * position[1] / h - 1.0f}, color, uv, texture_kind};
}

void append_quad(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, float x, float y, float w,
                 float h, Color color, std::uint32_t kind, UvRect uv) {
  reserve_more(out, kQuadVertices);
  const UiVertex tl = vertex({x, y}, width, height, color, {uv[0], uv[1]}, kind);
  const UiVertex tr = vertex({x + w, y}, width, height, color, {uv[2], uv[1]}, kind);
  const UiVertex br = vertex({x + w, y + h}, width, height, color, {uv[2], uv[3]}, kind);
  const UiVertex bl = vertex({x, y + h}, width, height, color, {uv[0], uv[3]}, kind);
  out.push_back(tl);
  out.push_back(tr);
  out.push_back(br);
  out.push_back(tl);
  out.push_back(br);
  out.push_back(bl);
}

void append_triangle(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, Point a, Point b, Point c,
                     Color color) {
  reserve_more(out, 3);
  const auto plain = static_cast<std::uint32_t>(TextureKind::Plain);
  out.push_back(vertex(a, width, height, color, {0.0f, 0.0f}, plain));
  out.push_back(vertex(b, width, height, color, {0.0f, 0.0f}, plain));
  out.push_back(vertex(c, width, height, color, {0.0f, 0.0f}, plain));
}

void append_rounded_rect(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, float x, float y,
                         float w, float h, float radius, Color color) {
  if (w <= 0.0f || h <= 0.0f) return;
  const float r = std::max(std::min(std::min(radius, w / 2.0f), h / 2.0f), 0.0f);
  if (r < kMinVisibleRadius) {
    append_quad(out, width, height, x, y, w, h, color, static_cast<std::uint32_t>(TextureKind::Plain), kNoUv);
    return;
  }
  // Corner arcs clockwise on screen (angles from +x towards +y): top-left, top-right,
  // bottom-right, bottom-left.
  struct Arc {
    float cx, cy, start, end;
  };
  const Arc arcs[4] = {{x + r, y + r, kPi, kPi * 1.5f},
                       {x + w - r, y + r, kPi * 1.5f, kPi * 2.0f},
                       {x + w - r, y + h - r, 0.0f, kPi * 0.5f},
                       {x + r, y + h - r, kPi * 0.5f, kPi}};
  std::array<Point, kOutlinePoints> points;
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t i = 0; i < kArcPoints; ++i) {
      const float angle =
          arcs[a].start + (arcs[a].end - arcs[a].start) * static_cast<float>(i) / static_cast<float>(kArcPoints - 1);
      points[a * kArcPoints + i] = {arcs[a].cx + r * std::cos(angle), arcs[a].cy + r * std::sin(angle)};
    }
  }
  const Point centre{x + w / 2.0f, y + h / 2.0f};
  reserve_more(out, 3 * kOutlinePoints);
  for (std::size_t i = 0; i < kOutlinePoints; ++i) {
    append_triangle(out, width, height, centre, points[i], points[(i + 1) % kOutlinePoints], color);
  }
}

GlyphQuad glyph_quad(const text::GlyphMetrics& g, float x, float y, float scale) {
  const float w = g.size[0] * scale;
  const float h = g.size[1] * scale;
  const float margin = std::min(kGlyphQuadMargin, kGlyphCellMargin * scale);
  const float du = w > 0.0f ? margin * (g.uv[2] - g.uv[0]) / w : 0.0f;
  const float dv = h > 0.0f ? margin * (g.uv[3] - g.uv[1]) / h : 0.0f;
  return {x - margin, y - margin, w + 2.0f * margin, h + 2.0f * margin,
          {g.uv[0] - du, g.uv[1] - dv, g.uv[2] + du, g.uv[3] + dv}};
}

void append_text_with_shadow(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                             std::string_view text, float center_x, float center_y, float size, float max_width,
                             Color color, Color shadow_color, float brightness, float letter_spacing,
                             const text::GlyphTable& table) {
  append_text_parts_with_shadow(out, width, height, text, {}, center_x, center_y, size, max_width, color,
                                shadow_color, brightness, letter_spacing, table);
}

void append_text_parts_with_shadow(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                                   std::string_view head, std::string_view tail, float center_x, float center_y,
                                   float size, float max_width, Color color, Color shadow_color, float brightness,
                                   float letter_spacing, const text::GlyphTable& table) {
  std::size_t glyphs = 0;
  std::size_t visible = 0;
  float advances = 0.0f;
  for_each_glyph(head, tail, table, [&](const text::GlyphMetrics& g) {
    ++glyphs;
    advances += g.advance;
    if (g.size[0] > 0.0f && g.size[1] > 0.0f) ++visible;
  });
  if (glyphs == 0) return;
  const float natural = advances + static_cast<float>(glyphs - 1) * letter_spacing;
  if (natural <= 0.0f) return;
  const float scale =
      std::min(std::max(size, 1.0f) / std::max(table.size, 1.0f), std::max(max_width, 1.0f) / natural);
  // The baseline lies on the pixel grid, so that the baseline and x-height strokes of every glyph
  // of a line fall on the same pixel rows. Along the line the glyphs keep their exact places:
  // rounding each one's left edge would squeeze or widen the gaps between them by up to a pixel,
  // which small text cannot spare.
  const float left = center_x - natural * scale / 2.0f;
  const float baseline = std::round(center_y + (table.ascent + table.descent) / 2.0f * scale);
  const float d = std::max(std::round(size * kShadowOffsetPerSize), 1.0f);
  reserve_more(out, 2 * kQuadVertices * visible);

  const auto pass = [&](float pen, float line, Color c) {
    std::size_t n = 0;
    for_each_glyph(head, tail, table, [&](const text::GlyphMetrics& g) {
      if (g.size[0] > 0.0f && g.size[1] > 0.0f) {
        const GlyphQuad q = glyph_quad(g, pen + g.offset[0] * scale, line + g.offset[1] * scale, scale);
        append_quad(out, width, height, q.x, q.y, q.w, q.h, c, static_cast<std::uint32_t>(TextureKind::GlyphAtlas), q.uv);
      }
      pen += g.advance * scale;
      if (++n < glyphs) pen += letter_spacing * scale;
    });
  };
  pass(left + d, baseline + d, shadow_color);
  pass(left, baseline, {color[0] * brightness, color[1] * brightness, color[2] * brightness, color[3]});
}

UvRect cover_uv(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t target_width,
                std::uint32_t target_height) {
  const auto side = [](std::uint32_t v) { return static_cast<float>(std::max<std::uint32_t>(v, 1)); };
  const float a = side(image_width) / side(image_height);
  const float t = side(target_width) / side(target_height);
  if (a > t) {
    const float u_min = (1.0f - t / a) / 2.0f;
    return {u_min, 0.0f, 1.0f - u_min, 1.0f};
  }
  const float v_min = (1.0f - a / t) / 2.0f;
  return {0.0f, v_min, 1.0f, 1.0f - v_min};
}

}  // namespace kestrove::ui
