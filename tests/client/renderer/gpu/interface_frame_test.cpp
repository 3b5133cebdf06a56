// The interface on screen (lavapipe under Xvfb, validation on): the title and connecting screens
// drawn every frame, and a renderer whose interface pictures cannot be read leaving nothing alive.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/hud/hud_layout.hpp"
#include "client/hud/palette.hpp"
#include "core/file.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

using Interface = WorldFrame;

CapturedFrame draw(test::GpuTest& t, VulkanRenderer& r, window::Window& w) {
  auto drawn = r.draw(w);
  EXPECT_TRUE(drawn) << drawn.error().chain();
  auto frame = r.captured_frame();
  EXPECT_TRUE(frame) << frame.error().chain();
  (void)t;
  return frame ? std::move(*frame) : CapturedFrame{};
}

// An 8-bit sRGB palette colour, as the sRGB swapchain stores it.
Rgb srgb_of(const ui::Color& linear) {
  auto encode = [](float c) {
    const float e = c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(e * 255.0f));
  };
  return {encode(linear[0]), encode(linear[1]), encode(linear[2])};
}

TEST_F(Interface, TitleScreenIsDrawnEveryFrameWithItsButtonsWhereTheLayoutPutsThem) {
  RendererState& r = state();
  ASSERT_EQ(r.ui.screen, hud::UiScreen::Title);
  const CapturedFrame first = draw(*this, *renderer_, *window_);
  const CapturedFrame second = draw(*this, *renderer_, *window_);
  ASSERT_EQ(first.width, kWidth);
  EXPECT_EQ(first.pixels, second.pixels);
  test::write_screenshot(second, "title_320x240");

  const auto layout = r.ui.screen_layout(kWidth, kHeight);
  ASSERT_TRUE(layout);
  std::optional<hud::HudRect> sign_in;
  for (const hud::HudElement& e : layout->elements()) {
    if (const auto* b = std::get_if<hud::HudElement::TextButton>(&static_cast<const hud::HudElement::variant&>(e));
        b && b->label.view() == "Sign In") {
      sign_in = b->rect;
    }
  }
  ASSERT_TRUE(sign_in) << "the title menu offers \"Sign In\" without a remembered sign-in";
  // Left of the centred label, on the button's middle line, its face shows: palette colour 2.
  const Rgb face = srgb_of(ui::Palette{}.colors[2]);
  const Rgb centre = pixel(second, static_cast<std::uint32_t>(sign_in->x + 0.12f * sign_in->width),
                           static_cast<std::uint32_t>(sign_in->y + sign_in->height / 2));
  EXPECT_NEAR(centre.r, face.r, 2);
  EXPECT_NEAR(centre.g, face.g, 2);
  EXPECT_NEAR(centre.b, face.b, 2);
  // The menu background fills the window: no pixel keeps the clear colour.
  const Rgb clear{53, 67, 75};
  std::size_t cleared = 0;
  for (std::uint32_t y = 0; y < second.height; ++y) {
    for (std::uint32_t x = 0; x < second.width; ++x) cleared += pixel(second, x, y) == clear;
  }
  EXPECT_EQ(cleared, 0u);

  // The same screen at the benchmark's size, for a person to look at.
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  test::write_screenshot(draw(*this, *renderer_, *window_), "title_1280x720");

  // The longest status the title shows for a server's zone, at the smallest window and this one.
  renderer_->show_menu_with_status("This server's zone has more houses than the game can draw.");
  test::write_screenshot(draw(*this, *renderer_, *window_), "title_house_budget_status_1280x720");
  window_->set_inner_size(640, 360);
  ASSERT_TRUE(wait_for_resize(640, 360));
  renderer_->set_swapchain_needs_rebuild(true);
  test::write_screenshot(draw(*this, *renderer_, *window_), "title_house_budget_status_640x360");
}

TEST_F(Interface, ConnectingScreenShowsThePictureAndTheStatusLine) {
  RendererState& r = state();
  window_->set_inner_size(640, 360);
  ASSERT_TRUE(wait_for_resize(640, 360));
  renderer_->set_swapchain_needs_rebuild(true);
  r.ui.screen = hud::UiScreen::Connecting;
  const CapturedFrame plain = draw(*this, *renderer_, *window_);
  r.ui.connecting_status = "Signing in to the world server...";
  const CapturedFrame status = draw(*this, *renderer_, *window_);
  ASSERT_EQ(plain.width, 640u);
  test::write_screenshot(status, "connecting_640x360");
  // "Connecting to server..." is part of the picture: cream text at four fifths of the height.
  auto cream_in_rows = [](const CapturedFrame& f, std::uint32_t y0, std::uint32_t y1) {
    std::size_t n = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const Rgb p = pixel(f, x, y);
        n += p.r > 200 && p.g > 180 && p.b > 140;
      }
    }
    return n;
  };
  EXPECT_GT(cream_in_rows(plain, 280, 296), 100u);
  // The status line, centred at 91 % of the height, is there only when set.
  EXPECT_EQ(cream_in_rows(plain, 318, 337), 0u);
  EXPECT_GT(cream_in_rows(status, 318, 337), 50u);
}

// Menu frames copy their kept backdrop instead of clearing and drawing it: the pictures must be
// the ones the clear and the draw give, on every screen without the world, when the screen's
// backdrop changes (the kept one is drawn again) and after a resize (it is made again).
TEST_F(Interface, KeptBackdropGivesThePicturesOfClearingAndDrawingIt) {
  RendererState& r = state();
  struct Step {
    const char* name;
    hud::UiScreen screen;
    std::optional<hud::UiScreen> settings_return;
    std::optional<std::uint32_t> resize_width;
  };
  const Step steps[] = {
      {"title", hud::UiScreen::Title, std::nullopt, std::nullopt},
      {"connecting", hud::UiScreen::Connecting, std::nullopt, std::nullopt},
      {"settings from the title", hud::UiScreen::Settings, hud::UiScreen::Title, std::nullopt},
      {"title again", hud::UiScreen::Title, std::nullopt, std::nullopt},
      {"title after a resize", hud::UiScreen::Title, std::nullopt, 256},
  };
  r.ui.connecting_status = "Signing in to the world server...";
  for (const Step& step : steps) {
    if (step.resize_width) {
      window_->set_inner_size(*step.resize_width, 192);
      ASSERT_TRUE(wait_for_resize(*step.resize_width, 192));
      renderer_->set_swapchain_needs_rebuild(true);
    }
    r.ui.screen = step.screen;
    r.ui.settings_return = step.settings_return;
    r.keep_interface_backdrop = true;
    // Both frame slots, the first of them drawing the backdrop it then keeps.
    draw(*this, *renderer_, *window_);
    const CapturedFrame kept = draw(*this, *renderer_, *window_);
    EXPECT_GT(r.interface.backdrop.count, 0u) << step.name << ": the frame kept no backdrop";
    r.keep_interface_backdrop = false;
    const CapturedFrame drawn = draw(*this, *renderer_, *window_);
    ASSERT_EQ(kept.width, drawn.width) << step.name;
    EXPECT_TRUE(kept.pixels == drawn.pixels) << step.name << ": the copied backdrop differs from the drawn one";
  }
  r.keep_interface_backdrop = true;
}

// A renderer made in a folder whose HUD icon atlas is missing or broken.
class BrokenIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = ::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY: run the GPU tests under scripts/with-services";
    source_ = std::filesystem::current_path();
    root_ = std::filesystem::temp_directory_path() / ("kestrove-broken-icons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "assets" / "ui");
    for (const char* f : {"menu-title.png", "menu-background.jpg"}) {
      std::filesystem::copy_file(source_ / "assets" / f, root_ / "assets" / f);
    }
    std::filesystem::create_directory_symlink(source_ / "assets" / "fonts", root_ / "assets" / "fonts");
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    if (root_.empty()) return;
    std::filesystem::current_path(source_);
    std::filesystem::remove_all(root_);
  }

  // The construction's error, and every validation message up to the device's destruction.
  std::string create_and_fail() {
    auto w = window::Window::open({"Kestrove GPU test", 160, 120, true});
    EXPECT_TRUE(w) << w.error().chain();
    if (!w) return {};
    RendererOptions o;
    o.validation = [this](const ValidationMessage& m) { messages_.push_back(m); };
    auto r = VulkanRenderer::create(**w, std::move(o));
    EXPECT_FALSE(r);
    return r ? std::string{} : r.error().chain();
  }

  std::filesystem::path source_;
  std::filesystem::path root_;
  std::vector<ValidationMessage> messages_;
};

TEST_F(BrokenIcons, AMissingOrUndecodableAtlasStopsStartUpAndLeavesNothingAlive) {
  for (const bool present : {false, true}) {
    if (present) std::ofstream(root_ / "assets" / "ui" / "hud_icons.png") << "not a picture";
    const std::string chain = create_and_fail();
    EXPECT_NE(chain.find("load the menu screen assets"), std::string::npos) << chain;
    EXPECT_NE(chain.find("load the HUD icon atlas assets/ui/hud_icons.png"), std::string::npos) << chain;
    // The layer reports every object still alive when the device is destroyed.
    for (const ValidationMessage& m : messages_) ADD_FAILURE() << m.text;
    messages_.clear();
  }
}

}  // namespace
}  // namespace kestrove::renderer
