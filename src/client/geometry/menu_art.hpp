#pragma once
// The three pictures of the title and connecting screens, made on the CPU at renderer start: the
// menu background (a JPEG as it is), the menu title (a PNG with its faint pixels cleared, cropped
// to what is visible plus a margin) and the connecting screen (the background darkened, with
// "Connecting to server..." in a small built-in 5 x 7 bitmap font with a drop shadow).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kestrove::menu_art {

inline constexpr const char* kMenuTitlePath = "assets/menu-title.png";
inline constexpr const char* kMenuBackgroundPath = "assets/menu-background.jpg";

// Title pixels with less alpha than this are cleared to transparent black; the rest are visible.
inline constexpr std::uint8_t kTitleVisibleAlpha = 96;
// Transparent margin kept around the title's visible pixels, in pixels.
inline constexpr std::int32_t kTitleMargin = 8;

// The bitmap font: 5 x 7 glyphs, 6 columns a character.
inline constexpr std::int32_t kGlyphColumns = 5;
inline constexpr std::int32_t kGlyphRows = 7;
inline constexpr std::int32_t kGlyphAdvance = 6;

inline constexpr std::string_view kConnectingText = "Connecting to server...";
// The overlay that darkens the background, straight alpha.
inline constexpr std::array<std::uint8_t, 4> kConnectingOverlay{8, 12, 16, 160};
inline constexpr std::array<std::uint8_t, 4> kConnectingShadow{22, 16, 13, 255};
inline constexpr std::array<std::uint8_t, 4> kConnectingTextColor{246, 230, 190, 255};
// The text scale is one step per this many rows of the picture (at least 1).
inline constexpr std::uint32_t kRowsPerTextScale = 180;

// Rows top to bottom, four bytes a pixel (R, G, B, A), straight alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The glyph of a character: seven row bytes, top first, bit 4 the leftmost column; none for a
// character the font lacks (the space among them), which draws nothing but still advances.
const std::array<std::uint8_t, kGlyphRows>* glyph(char c);

// Any PNG or JPEG file as RGBA8. Errors: "open {path}" over the decoder's reason.
Result<RgbaImage> decode_image_file(const std::string& path);

// "assets/menu-background.jpg". Error: "menu background has no pixels" for an empty picture.
Result<RgbaImage> load_menu_background(const std::string& path = kMenuBackgroundPath);
// "assets/menu-title.png", then prepare_menu_title.
Result<RgbaImage> load_menu_title(const std::string& path = kMenuTitlePath);

// Clears every pixel with alpha below 96 and crops to the visible pixels grown by 8 on each side
// (clipped to the picture). Errors: "menu title has no pixels", "menu title has no visible pixels".
Result<RgbaImage> prepare_menu_title(RgbaImage title);

// `over` blended over `under` at (0, 0) with straight alpha, in units of 1/255, truncated.
void blend_over(RgbaImage& under, const RgbaImage& over);

// The background darkened by the overlay, with the connecting text centred at four fifths of the
// height and its shadow below right of it.
RgbaImage compose_connecting_screen(RgbaImage background);

// Draws `text` with its first glyph's top-left corner at (x, y), each font pixel an s x s square
// (s >= 1) of `color` written over the picture; squares are clipped to the picture.
void draw_text_pass(RgbaImage& image, std::string_view text, std::int32_t x, std::int32_t y, std::int32_t scale,
                    std::array<std::uint8_t, 4> color);

}  // namespace kestrove::menu_art
