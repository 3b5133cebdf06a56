#pragma once
// The vertex sink of one drawing call: the element drawing and the control painters write
// every shape and text through it. Rectangles are in target pixels; colours are linear RGBA.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "client/hud/palette.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_table.hpp"

namespace kestrove::ui {

// Most segments a circle or annulus is drawn with: beyond it the edge looks no rounder.
inline constexpr std::uint32_t kMaxCircleSegments = 48;
inline constexpr std::uint32_t kMinCircleSegments = 10;

// The rectangle inset by d on every side, d first clamped to 0..min(w / 2, h / 2).
hud::HudRect inset(const hud::HudRect& r, float d);

// The interface scale of a target: clamp(height / 900, 0.65, 2.2).
float interface_scale(std::uint32_t target_height);

class Canvas {
 public:
  // Draws into `vertices` (taken over, appended to; take it back with take_vertices).
  Canvas(std::vector<UiVertex> vertices, const text::GlyphTables& glyphs, std::uint32_t width, std::uint32_t height);

  std::vector<UiVertex>& vertices() { return vertices_; }
  std::vector<UiVertex> take_vertices() { return std::move(vertices_); }
  const Palette& palette() const { return palette_; }
  const text::GlyphTables& glyphs() const { return *glyphs_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  float scale() const { return scale_; }

  void rect(const hud::HudRect& r, float radius, Color color);
  // The rectangle in the border colour, then the rectangle inset by the border (clamped to half
  // its sides) with radius max(radius - border, 0) in the inside colour.
  void framed(const hud::HudRect& r, float radius, float border, Color border_color, Color inside_color);
  // Four square-cornered bars of thickness min(t, w / 2, h / 2): top, bottom, left, right.
  void ring(const hud::HudRect& r, float thickness, Color color);
  void circle(Point centre, float radius, Color color);
  void annulus(Point centre, float outer_radius, float inner_radius, Color color);
  void triangle(Point a, Point b, Point c, Color color);
  // Icon k of the 4 x 4 HUD icon atlas over the rectangle, tinted.
  void icon(const hud::HudRect& r, std::uint8_t icon, Color color);
  void text(const hud::HudRect& r, std::string_view text, float size, hud::TextStyle style, hud::TextAlign align);
  // Draws the text in the rectangle, shortened to a prefix and "..." when it does not fit (and
  // not at all when even "..." does not), vertically centred, aligned within the width.
  void colored_text(const hud::HudRect& r, std::string_view text, float size, text::FontWeight weight, Color color,
                    hud::TextAlign align);
  // The end of `text` that fits in `max_width`: characters are dropped from the front.
  std::string fit_text_tail(std::string_view text, float size, float max_width, text::FontWeight weight) const;
  // The same as a view into `text`, for drawing without building a string.
  std::string_view fit_text_tail_view(std::string_view text, float size, float max_width, text::FontWeight weight) const;
  float measure(std::string_view text, float size, text::FontWeight weight) const;
  // segments + 1 points around the circle, the last repeating the first.
  static std::vector<Point> circle_points(Point centre, float radius, std::uint32_t segments);
  // The same into `out`, which must hold segments + 1 points.
  static void circle_points_into(Point centre, float radius, std::uint32_t segments, Point* out);
  // clamp(floor(0.4 * radius), 10, 48); a negative or NaN product counts as 0.
  static std::uint32_t circle_segments(float radius);

 private:
  std::vector<UiVertex> vertices_;
  const text::GlyphTables* glyphs_;
  Palette palette_;
  std::uint32_t width_;
  std::uint32_t height_;
  float scale_;
};

}  // namespace kestrove::ui
