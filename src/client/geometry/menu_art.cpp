/*
 * Decodes image files into RGBA bytes and builds the menu pictures from them in memory. A title is
 * decoded, then cleaned and cropped in one further step. The connecting screen starts from a
 * background taken by value, has a uniform overlay blended over it and then gets its text in two
 * passes, the shadow first so that the letters land on top. Loading and cropping report failure
 * through Result, while blending and drawing clip to the picture and report nothing. The pixel
 * loops rely on each picture holding width x height x 4 bytes.
 */
#include "client/geometry/menu_art.hpp"

#include <stb_image.h>

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <memory>

#include "core/file.hpp"

namespace kestrove::menu_art {

namespace {

struct Glyph {
  char c;
  std::array<std::uint8_t, kGlyphRows> rows;
};

// The built-in font, rows top to bottom, bit 4 the leftmost column.
constexpr Glyph kFont[] = {
    {'*', {0x00, 0x15, 0x0E, 0x1F, 0x0E, 0x15, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0F, 0x10, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'I', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'d', {0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0F}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'n', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x11}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x0F, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'t', {0x04, 0x04, 0x1F, 0x04, 0x04, 0x04, 0x03}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}}, {'v', {0x00, 0x00, 0x00, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x1E}},
};
static_assert(std::size(kFont) == 45);

// Lets a unique_ptr hand the decoder's buffer back through stbi_image_free on every return path.
struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// Signed 32-bit arithmetic that stops at the ends of the range instead of wrapping.
std::int32_t saturate(std::int64_t v) {
  // The clamp runs in 64 bits before the cast, so the narrowing cannot change the value.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A value in 0..1 as a byte of 1/255 units, truncated; values that are whole units in exact
// arithmetic (an opaque pixel's alpha) stay whole despite rounding on the way.
std::uint8_t to_byte(double v) {
  // Truncation would turn 254.9999999 into 254; with the slack it reaches 255. The clamp then
  // keeps 255.000001 within what a byte can hold.
  constexpr double kRoundingSlack = 1e-6;
  return static_cast<std::uint8_t>(std::clamp(v * 255.0 + kRoundingSlack, 0.0, 255.0));
}

}  // namespace

const std::array<std::uint8_t, kGlyphRows>* glyph(char c) {
  // A linear scan of the table. The result points into static storage, so callers may keep it.
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g.rows;
  }
  return nullptr;
}

Result<RgbaImage> decode_image_file(const std::string& path) {
  const std::string phrase = fmt::format("open {}", path);
  const std::string bytes = KS_TRY_CTX(phrase, file::read_bytes(path));
  // The decoder takes its length as an int, so a larger file is refused before the cast below
  // could change its size.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(Error("image file is too large").context(phrase));
  }
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for four channels whatever the file stores, which the copy below depends on;
  // the file's own count lands in `channels` and is not used.
  std::unique_ptr<stbi_uc, StbFree> data(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                                static_cast<int>(bytes.size()), &w, &h, &channels, 4));
  if (!data) {
    const char* reason = stbi_failure_reason();
    return fail(Error(reason != nullptr ? reason : "the image could not be decoded").context(phrase));
  }
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  // Widening to size_t first keeps the byte count from wrapping in 32 bits. The pixels are copied
  // because the decoder's buffer is freed on return.
  out.pixels.assign(data.get(), data.get() + std::size_t{out.width} * out.height * 4);
  return out;
}

Result<RgbaImage> load_menu_background(const std::string& path) {
  RgbaImage image = KS_TRY(decode_image_file(path));
  if (image.width == 0 || image.height == 0) return fail("menu background has no pixels");
  return image;
}

Result<RgbaImage> load_menu_title(const std::string& path) {
  return prepare_menu_title(KS_TRY(decode_image_file(path)));
}

Result<RgbaImage> prepare_menu_title(RgbaImage title) {
  if (title.width == 0 || title.height == 0) return fail("menu title has no pixels");
  // The box starts inside out, minima at the picture's size and maxima at 0, so the first visible
  // pixel sets all four sides.
  std::uint32_t min_x = title.width, min_y = title.height, max_x = 0, max_y = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < title.height; ++y) {
    for (std::uint32_t x = 0; x < title.width; ++x) {
      std::uint8_t* p = &title.pixels[(std::size_t{y} * title.width + x) * 4];
      // Clearing covers the whole picture before the crop, so faint pixels that fall within the
      // kept margin come out transparent too.
      if (p[3] < kTitleVisibleAlpha) {
        std::fill(p, p + 4, std::uint8_t{0});
        continue;
      }
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  if (!any) return fail("menu title has no visible pixels");
  // Unsigned subtraction would wrap for a pixel closer to the edge than the margin, so the crop
  // starts at 0 there.
  const std::uint32_t x0 = min_x >= static_cast<std::uint32_t>(kTitleMargin) ? min_x - kTitleMargin : 0;
  const std::uint32_t y0 = min_y >= static_cast<std::uint32_t>(kTitleMargin) ? min_y - kTitleMargin : 0;
  // The ends are exclusive, hence the extra 1. In a title 100 wide with visible columns 5 to 60,
  // x0 is 0 and x1 is 60 + 8 + 1 = 69, giving 69 columns.
  const std::uint32_t x1 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(title.width, std::uint64_t{max_x} + kTitleMargin + 1));
  const std::uint32_t y1 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(title.height, std::uint64_t{max_y} + kTitleMargin + 1));
  RgbaImage out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = &title.pixels[(std::size_t{y0 + y} * title.width + x0) * 4];
    std::copy(row, row + std::size_t{out.width} * 4, &out.pixels[std::size_t{y} * out.width * 4]);
  }
  return out;
}

void blend_over(RgbaImage& under, const RgbaImage& over) {
  const std::uint32_t w = std::min(under.width, over.width);
  const std::uint32_t h = std::min(under.height, over.height);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* o = &over.pixels[(std::size_t{y} * over.width + x) * 4];
      std::uint8_t* u = &under.pixels[(std::size_t{y} * under.width + x) * 4];
      // Past this check a is above zero, and alpha is never less than a, so the division by alpha
      // below has a nonzero divisor.
      if (o[3] == 0) continue;
      if (o[3] == 255) {
        std::copy(o, o + 4, u);
        continue;
      }
      const double a = o[3] / 255.0;
      const double b = u[3] / 255.0;
      const double alpha = a + b - a * b;
      for (int k = 0; k < 3; ++k) {
        // Each colour is weighted by its share of the final alpha. A channel of 8 at alpha 160
        // over an opaque 100 gives about 5.02 + 37.25 = 42.27, stored as 42.
        const double channel = (o[k] / 255.0 * a + u[k] / 255.0 * b * (1.0 - a)) / alpha;
        u[k] = to_byte(channel);
      }
      u[3] = to_byte(alpha);
    }
  }
}

RgbaImage compose_connecting_screen(RgbaImage background) {
  RgbaImage overlay;
  overlay.width = background.width;
  overlay.height = background.height;
  overlay.pixels.resize(background.pixels.size());
  for (std::size_t i = 0; i + 4 <= overlay.pixels.size(); i += 4) {
    std::copy(kConnectingOverlay.begin(), kConnectingOverlay.end(), &overlay.pixels[i]);
  }
  blend_over(background, overlay);
  // Integer division: a height of 1080 gives scale 6, and heights below 180 give 0, which is
  // raised to 1.
  const std::int32_t s = std::max<std::int32_t>(1, static_cast<std::int32_t>(background.height / kRowsPerTextScale));
  // The 1 taken off is the blank column after the last glyph, which would otherwise push the text
  // off centre.
  const std::int64_t text_columns = static_cast<std::int64_t>(kConnectingText.size()) * kGlyphAdvance - 1;  // 137
  // At 1920 x 1080 the text is 137 x 6 = 822 wide, so x is 960 - 411 = 549 and y is 864 - 21 =
  // 843. A picture narrower than the text gives a negative x, which the drawing pass clips.
  const std::int32_t x = saturate(std::int64_t{background.width / 2} - (text_columns * s) / 2);
  const std::int32_t y = saturate(std::int64_t{4} * background.height / 5 - (std::int64_t{kGlyphRows} * s) / 2);
  // The shadow shifts by a quarter of a font pixel, rounded down but at least 1: scale 6 gives 1,
  // scale 8 gives 2.
  const std::int32_t o = std::max(1, s / 4);
  draw_text_pass(background, kConnectingText, saturate(std::int64_t{x} + o), saturate(std::int64_t{y} + o), s,
                 kConnectingShadow);
  draw_text_pass(background, kConnectingText, x, y, s, kConnectingTextColor);
  return background;
}

void draw_text_pass(RgbaImage& image, std::string_view text, std::int32_t x, std::int32_t y, std::int32_t scale,
                    std::array<std::uint8_t, 4> color) {
  const std::int64_t s = std::max(1, scale);
  const std::int64_t width = image.width, height = image.height;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto* rows = glyph(text[i]);
    if (rows == nullptr) continue;
    for (std::int32_t r = 0; r < kGlyphRows; ++r) {
      for (std::int32_t c = 0; c < kGlyphColumns; ++c) {
        // The mask moves from bit 4 at column 0 down to bit 0 at column 4.
        if (((*rows)[r] & (0x10 >> c)) == 0) continue;
        // The position comes from the character's index, not a running cursor, so a skipped
        // character still leaves its gap. Column 3 of the third character is 6 x 2 + 3 = 15.
        const std::int64_t column = static_cast<std::int64_t>(kGlyphAdvance) * static_cast<std::int64_t>(i) + c;
        // In 64 bits: a far-off origin plus a column offset leaves the 32-bit range.
        const std::int64_t left = std::int64_t{x} + column * s;
        const std::int64_t top = std::int64_t{y} + std::int64_t{r} * s;
        // A square starting at -4 with s = 6 keeps pixels 0 and 1. One wholly outside ends up with
        // its end at or before its start, so the loops below do nothing.
        const std::int64_t x0 = std::max<std::int64_t>(left, 0), x1 = std::min(left + s, width);
        const std::int64_t y0 = std::max<std::int64_t>(top, 0), y1 = std::min(top + s, height);
        for (std::int64_t py = y0; py < y1; ++py) {
          for (std::int64_t px = x0; px < x1; ++px) {
            std::copy(color.begin(), color.end(), &image.pixels[static_cast<std::size_t>((py * width + px) * 4)]);
          }
        }
      }
    }
  }
}

}  // namespace kestrove::menu_art
