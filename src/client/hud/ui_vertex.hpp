#pragma once
// The interface vertex and the free functions that append shapes and text to a vertex list.
// Positions handed in are target pixels (origin top-left, y down); they become normalised device
// coordinates once, when a vertex is made.
//
// UiVertex, 36 bytes, tightly packed, read at vertex input locations 0..3:
//
//   offset  field                type     meaning
//    0      position             2 x f32  x_ndc = 2x / width - 1, y_ndc = 2y / height - 1
//    8      color                4 x f32  linear RGBA, straight alpha
//   24      texture_coordinates  2 x f32  0..1 in the sampled image
//   32      texture_kind         u32      what the fragment stage samples (TextureKind)

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client/text/glyph_table.hpp"

namespace kestrove::ui {

using Point = std::array<float, 2>;
using Color = std::array<float, 4>;
using UvRect = std::array<float, 4>;  // u_min, v_min, u_max, v_max

enum class TextureKind : std::uint32_t {
  Plain = 0,  // vertex colour only
  GlyphAtlas = 1,
  MenuTitle = 2,
  ConnectingScreen = 3,
  ProceduralBackdrop = 4,
  MenuBackground = 5,
  HudIcons = 6,
  PlayerPortrait = 7,
};

struct UiVertex {
  std::array<float, 2> position;
  std::array<float, 4> color;
  std::array<float, 2> texture_coordinates;
  std::uint32_t texture_kind;
  friend bool operator==(const UiVertex&, const UiVertex&) = default;
};
static_assert(sizeof(UiVertex) == 36);
static_assert(offsetof(UiVertex, position) == 0);
static_assert(offsetof(UiVertex, color) == 8);
static_assert(offsetof(UiVertex, texture_coordinates) == 24);
static_assert(offsetof(UiVertex, texture_kind) == 32);

inline constexpr UvRect kFullUv{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr UvRect kNoUv{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Makes room for `count` more vertices, growing the list geometrically so that many small
// reservations never copy it over and over.
void reserve_more(std::vector<UiVertex>& out, std::size_t count);

// A target side of 0 counts as 1.
UiVertex vertex(Point position, std::uint32_t width, std::uint32_t height, Color color, Point uv,
                std::uint32_t texture_kind);

// Two triangles: top-left, top-right, bottom-right, then top-left, bottom-right, bottom-left.
// A quad of zero or negative size is appended all the same.
void append_quad(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, float x, float y, float w,
                 float h, Color color, std::uint32_t texture_kind, UvRect uv);

// Three vertices in the given order, plain colour.
void append_triangle(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, Point a, Point b, Point c,
                     Color color);

// Nothing for w <= 0 or h <= 0; one quad for a radius under half a pixel; else a fan of 20
// triangles (60 vertices) around 20 outline points, five on each corner arc.
void append_rounded_rect(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height, float x, float y,
                         float w, float h, float radius, Color color);

// The quad a glyph is drawn with, its bitmap's top-left corner at (x, y) and `scale` target
// pixels to an atlas pixel: the bitmap's rectangle grown on every side by min(1 pixel, 6 atlas
// pixels), its texture rectangle grown to match (into the cell's transparent border), so that
// every pixel the glyph touches is drawn.
struct GlyphQuad {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  UvRect uv{};
};
GlyphQuad glyph_quad(const text::GlyphMetrics& g, float x, float y, float scale);

// One line of text centred on (center_x, center_y), its line box from ascent to descent centred
// vertically (its baseline on the pixel grid), drawn at `size` or smaller so it is never wider than
// `max_width`, each glyph by glyph_quad; all its shadow
// quads (offset by max(round(size * 0.035), 1) pixels right and down) precede its glyph quads.
// Characters that do not draw take no room; 12 vertices per visible glyph.
void append_text_with_shadow(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                             std::string_view text, float center_x, float center_y, float size, float max_width,
                             Color color, Color shadow_color, float brightness, float letter_spacing,
                             const text::GlyphTable& table);

// The same for the text `head` followed by `tail`, drawn as one run: how a shortened label is
// drawn with its "..." without building the joined string.
void append_text_parts_with_shadow(std::vector<UiVertex>& out, std::uint32_t width, std::uint32_t height,
                                   std::string_view head, std::string_view tail, float center_x, float center_y,
                                   float size, float max_width, Color color, Color shadow_color, float brightness,
                                   float letter_spacing, const text::GlyphTable& table);

// The texture rectangle that covers a target with an image of another aspect, cropping the
// image's sides or its top and bottom evenly. Every side counts as at least 1.
UvRect cover_uv(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t target_width,
                std::uint32_t target_height);

}  // namespace kestrove::ui
