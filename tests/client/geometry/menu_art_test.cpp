// The menu pictures on in-memory images: the title's clean-up and crop, the connecting screen's
// overlay and text placement, the text clipping, and the errors of missing files.

#include "client/geometry/menu_art.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace kestrove::menu_art {
namespace {

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  RgbaImage img{w, h, {}};
  img.pixels.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), c.begin(), c.end());
  return img;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The bounding box of the pixels of one colour: min x, min y, max x, max y; all -1 when none.
std::array<int, 4> box_of(const RgbaImage& img, std::array<std::uint8_t, 4> c) {
  std::array<int, 4> b{-1, -1, -1, -1};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (pixel(img, x, y) != c) continue;
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      if (b[0] < 0) b = {ix, iy, ix, iy};
      b = {std::min(b[0], ix), std::min(b[1], iy), std::max(b[2], ix), std::max(b[3], iy)};
    }
  }
  return b;
}

TEST(MenuTitle, FaintPixelsAreClearedAndTheVisiblePartCroppedWithAMargin) {
  RgbaImage title = filled(40, 30, {200, 100, 50, 0});
  auto set = [&](std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> c) {
    std::copy(c.begin(), c.end(), &title.pixels[(std::size_t{y} * 40 + x) * 4]);
  };
  set(20, 10, {10, 20, 30, 96});  // visible: kept as it is
  set(25, 15, {10, 20, 30, 95});  // faint: cleared
  const auto out = prepare_menu_title(title);
  ASSERT_TRUE(out) << out.error().chain();
  // Columns 12..28, rows 2..18.
  EXPECT_EQ(out->width, 17u);
  EXPECT_EQ(out->height, 17u);
  EXPECT_EQ(pixel(*out, 8, 8), (std::array<std::uint8_t, 4>{10, 20, 30, 96}));
  EXPECT_EQ(pixel(*out, 13, 13), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*out, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(MenuTitle, CropIsClippedToThePicture) {
  RgbaImage title = filled(30, 20, {0, 0, 0, 0});
  std::fill_n(title.pixels.begin(), 4, std::uint8_t{255});  // only (0, 0) is visible
  const auto out = prepare_menu_title(title);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->width, 9u);
  EXPECT_EQ(out->height, 9u);
}

TEST(MenuTitle, Errors) {
  EXPECT_EQ(prepare_menu_title(RgbaImage{}).error().chain(), "menu title has no pixels");
  EXPECT_EQ(prepare_menu_title(filled(4, 4, {255, 255, 255, 95})).error().chain(), "menu title has no visible pixels");
  const auto missing = load_menu_title("no/such/menu-title.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("open no/such/menu-title.png"), std::string::npos) << missing.error().chain();
  EXPECT_NE(load_menu_background("no/such/menu-background.jpg").error().chain().find("open no/such/menu-background.jpg"),
            std::string::npos);
}

TEST(ConnectingScreen, OverlayDarkensAnOpaqueBackground) {
  const RgbaImage out = compose_connecting_screen(filled(16, 8, {200, 100, 40, 255}));
  // 160/255 of the overlay plus 95/255 of the background, truncated.
  const std::array<std::uint8_t, 4> want{
      static_cast<std::uint8_t>((8 * 160.0f / 255 + 200 * 95.0f / 255)),
      static_cast<std::uint8_t>((12 * 160.0f / 255 + 100 * 95.0f / 255)),
      static_cast<std::uint8_t>((16 * 160.0f / 255 + 40 * 95.0f / 255)), 255};
  EXPECT_EQ(pixel(out, 0, 0), want);
  EXPECT_EQ(want[0], 79);
}

TEST(ConnectingScreen, TextPlacementFollowsThePictureSize) {
  struct Case {
    std::uint32_t width, height;
    // min x, min y, max x, max y of the text colour: the text box starts at the left and top
    // given, is 7 rows of the scale high and its last lit column is the final dot's.
    std::array<int, 4> text;
  };
  const Case cases[] = {
      // Scale 6: the box runs from x 549 (822 pixels wide) and y 843 to 884; the last dot ends at 1358.
      {1920, 1080, {549, 843, 1358, 884}},
      // Below 360 rows the scale is 1; the text is 137 x 7 pixels.
      {400, 300, {132, 237, 266, 243}},
      // Narrower than the text: clipped at both sides, not shifted.
      {100, 100, {0, 77, 99, 83}},
  };
  for (const Case& c : cases) {
    const RgbaImage out = compose_connecting_screen(filled(c.width, c.height, {0, 0, 0, 255}));
    EXPECT_EQ(box_of(out, kConnectingTextColor), c.text) << c.width << "x" << c.height;
  }
  // The shadow is drawn one pixel below right of the text (a quarter of scale 6, at least one).
  const RgbaImage out = compose_connecting_screen(filled(1920, 1080, {0, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 1358, 884), kConnectingTextColor);
  EXPECT_EQ(pixel(out, 1359, 885), kConnectingShadow);
  EXPECT_NE(pixel(out, 1360, 886), kConnectingShadow);
}

TEST(BitmapFont, TextFarOutsideThePictureDrawsNothingAndDoesNotWrap) {
  RgbaImage img = filled(8, 8, {0, 0, 0, 0});
  draw_text_pass(img, "EEEE", std::numeric_limits<std::int32_t>::max() - 10, 0, 1000, {255, 0, 0, 255});
  draw_text_pass(img, "EEEE", std::numeric_limits<std::int32_t>::min(), 0, 1000, {255, 0, 0, 255});
  EXPECT_EQ(box_of(img, {255, 0, 0, 255}), (std::array<int, 4>{-1, -1, -1, -1}));
  // A glyph's rows: "1" has its top row 04 (only the middle column) and its bottom row 0E.
  draw_text_pass(img, " 1", -6, 0, 1, {0, 255, 0, 255});
  EXPECT_EQ(pixel(img, 2, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(img, 1, 0)[3], 0);
  EXPECT_EQ(box_of(img, {0, 255, 0, 255}), (std::array<int, 4>{1, 0, 3, 6}));
}

}  // namespace
}  // namespace kestrove::menu_art
