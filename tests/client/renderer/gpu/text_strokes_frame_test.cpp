// Small text keeps its strokes (lavapipe under Xvfb, validation on): every glyph the interface
// draws, on the real screens at a table of window sizes and in a table of sizes and sub-pixel
// positions, shows ink in each row and column where the glyph, rasterised at the size it is drawn
// at, is solidly inked. A glyph drawn far below the size it was rasterised at, sampled once a pixel,
// loses whole rows: "E" becomes "F", "2" becomes "7", "o" becomes "n". The frames are kept as
// pictures for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/hud/palette.hpp"
#include "client/hud/ui_vertex.hpp"
#include "client/renderer/interface.hpp"
#include "client/text/glyph_atlas.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

constexpr std::size_t kStrokeQuadVertices = 6;
// A row or column of the glyph at its drawn size counts as inked from this coverage on.
constexpr float kInkedCoverage = 0.5f;
// Where the glyph's coverage is at least this, the frame may show the row's ink.
constexpr float kNearInk = 0.25f;
// A row the glyph inks must show at least this share of the glyph's strongest ink.
constexpr float kKeptInkShare = 0.3f;
// Sub-samples per pixel side when the glyph's coverage at its drawn size is worked out.
constexpr int kSubsamples = 8;

// One glyph quad of the text pass, in target pixels, with its rectangle in the glyph atlas.
struct StrokeGlyphQuad {
  std::size_t first = 0;  // its first vertex
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

float stroke_pixel_of(float ndc, std::uint32_t side) { return (ndc + 1.0f) * 0.5f * static_cast<float>(side); }

// The glyph quads of the text passes: each text is its shadow quads, then as many text quads with
// the same atlas rectangles in another colour, moved up and left by the shadow offset.
std::vector<StrokeGlyphQuad> text_glyphs(const std::vector<ui::UiVertex>& v, std::uint32_t width, std::uint32_t height) {
  const auto kind = static_cast<std::uint32_t>(ui::TextureKind::GlyphAtlas);
  const auto is_glyph = [&](std::size_t q) { return q + kStrokeQuadVertices <= v.size() && v[q].texture_kind == kind; };
  std::vector<StrokeGlyphQuad> out;
  std::size_t q = 0;
  while (q < v.size()) {
    if (!is_glyph(q)) {
      q += 3;  // a triangle of some other shape
      continue;
    }
    std::size_t shadows = 0;
    while (is_glyph(q + shadows * kStrokeQuadVertices) && v[q + shadows * kStrokeQuadVertices].color == v[q].color) ++shadows;
    const auto pairs = [&](std::size_t first, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = first + i * kStrokeQuadVertices, b = first + (n + i) * kStrokeQuadVertices;
        if (!is_glyph(b) || v[b].texture_coordinates != v[a].texture_coordinates) return false;
      }
      return true;
    };
    if (!pairs(q, shadows)) {
      // A text drawn in its shadow's colour: its strokes cannot be told from its shadow's.
      if (shadows % 2 == 0 && pairs(q, shadows / 2)) {
        q += shadows * kStrokeQuadVertices;
        continue;
      }
      ADD_FAILURE() << "glyph quads at vertex " << q << " are not a shadow pass followed by a text pass";
      return out;
    }
    const std::size_t text = q + shadows * kStrokeQuadVertices;
    for (std::size_t i = 0; i < shadows; ++i) {
      const std::size_t b = text + i * kStrokeQuadVertices;
      // Top-left, top-right, bottom-right first.
      out.push_back({b, stroke_pixel_of(v[b].position[0], width), stroke_pixel_of(v[b].position[1], height),
                     stroke_pixel_of(v[b + 2].position[0], width), stroke_pixel_of(v[b + 2].position[1], height),
                     v[b].texture_coordinates[0], v[b].texture_coordinates[1], v[b + 2].texture_coordinates[0],
                     v[b + 2].texture_coordinates[1]});
    }
    q = text + shadows * kStrokeQuadVertices;
  }
  return out;
}

// The glyph's coverage of each target pixel around its quad, as if rasterised at the size it is
// drawn at: the area of the pixel the glyph's atlas bitmap covers, mapped as the quad maps it.
struct StrokeCoverage {
  std::int64_t x = 0, y = 0;  // top-left pixel
  std::int64_t w = 0, h = 0;
  std::vector<float> values;
  float at(std::int64_t px, std::int64_t py) const { return values[static_cast<std::size_t>((py - y) * w + (px - x))]; }
};

StrokeCoverage glyph_coverage(const StrokeGlyphQuad& g, const text::GlyphAtlas& atlas) {
  StrokeCoverage c;
  c.x = static_cast<std::int64_t>(std::floor(g.x0)) - 1;
  c.y = static_cast<std::int64_t>(std::floor(g.y0)) - 1;
  c.w = static_cast<std::int64_t>(std::ceil(g.x1)) + 1 - c.x;
  c.h = static_cast<std::int64_t>(std::ceil(g.y1)) + 1 - c.y;
  c.values.assign(static_cast<std::size_t>(c.w * c.h), 0.0f);
  const float side = static_cast<float>(text::kAtlasSide);
  for (std::int64_t py = 0; py < c.h; ++py) {
    for (std::int64_t px = 0; px < c.w; ++px) {
      float sum = 0.0f;
      for (int sy = 0; sy < kSubsamples; ++sy) {
        for (int sx = 0; sx < kSubsamples; ++sx) {
          const float x = static_cast<float>(c.x + px) + (static_cast<float>(sx) + 0.5f) / kSubsamples;
          const float y = static_cast<float>(c.y + py) + (static_cast<float>(sy) + 0.5f) / kSubsamples;
          const float u = g.u0 + (x - g.x0) / (g.x1 - g.x0) * (g.u1 - g.u0);
          const float v = g.v0 + (y - g.y0) / (g.y1 - g.y0) * (g.v1 - g.v0);
          const auto tx = static_cast<std::int64_t>(std::floor(u * side));
          const auto ty = static_cast<std::int64_t>(std::floor(v * side));
          if (tx < 0 || ty < 0 || tx >= text::kAtlasSide || ty >= text::kAtlasSide) continue;
          sum += atlas.pixels[static_cast<std::size_t>((ty * text::kAtlasSide + tx) * 4 + 3)] / 255.0f;
        }
      }
      c.values[static_cast<std::size_t>(py * c.w + px)] = sum / (kSubsamples * kSubsamples);
    }
  }
  return c;
}

// How far a pixel of `with` moved from `without`: the text pass's ink there.
int stroke_ink(const CapturedFrame& with, const CapturedFrame& without, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= with.width || y >= with.height) return 0;
  const Rgb a = pixel(with, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const Rgb b = pixel(without, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The rows and columns of one glyph that its coverage inks but the frame does not: a description
// of each, empty when the glyph kept every stroke.
std::vector<std::string> lost_strokes(const StrokeGlyphQuad& g, const text::GlyphAtlas& atlas, const CapturedFrame& with,
                                      const CapturedFrame& without) {
  const StrokeCoverage c = glyph_coverage(g, atlas);
  int strongest = 0;
  for (std::int64_t y = c.y; y < c.y + c.h; ++y) {
    for (std::int64_t x = c.x; x < c.x + c.w; ++x) strongest = std::max(strongest, stroke_ink(with, without, x, y));
  }
  std::vector<std::string> lost;
  // Along rows (vertical = false) and along columns.
  for (const bool vertical : {false, true}) {
    const std::int64_t lines = vertical ? c.w : c.h;
    const std::int64_t along = vertical ? c.h : c.w;
    for (std::int64_t l = 0; l < lines; ++l) {
      float most = 0.0f;
      int shown = 0;
      for (std::int64_t a = 0; a < along; ++a) {
        const std::int64_t x = c.x + (vertical ? l : a);
        const std::int64_t y = c.y + (vertical ? a : l);
        const float cover = c.at(x, y);
        most = std::max(most, cover);
        if (cover >= kNearInk) shown = std::max(shown, stroke_ink(with, without, x, y));
      }
      if (most >= kInkedCoverage && static_cast<float>(shown) < kKeptInkShare * static_cast<float>(strongest)) {
        lost.push_back(fmt::format("{} {} of {} (coverage {:.2f}, ink {} of {})", vertical ? "column" : "row", l, lines,
                                   most, shown, strongest));
      }
    }
  }
  return lost;
}

// The character whose atlas rectangle a glyph quad shows, for messages.
std::string stroke_glyph_name(const StrokeGlyphQuad& g, const text::GlyphTables& tables) {
  for (const text::GlyphTable& t : tables) {
    for (std::size_t c = 32; c < 128; ++c) {
      const text::GlyphMetrics& m = t.glyphs[c];
      if (m.present != 0 && m.size[0] > 0 && g.u0 <= m.uv[2] && g.u1 >= m.uv[0] && g.v0 <= m.uv[3] && g.v1 >= m.uv[1] &&
          std::abs((g.u0 + g.u1) - (m.uv[0] + m.uv[2])) < 1.0f / text::kAtlasSide &&
          std::abs((g.v0 + g.v1) - (m.uv[1] + m.uv[3])) < 1.0f / text::kAtlasSide) {
        return std::string(1, static_cast<char>(c));
      }
    }
  }
  return "?";
}

// Whether anything but text is drawn after the glyph over one of its pixels: a panel over the rows
// behind it hides their glyphs, which then keep no ink to look at.
bool drawn_over(const StrokeGlyphQuad& g, const std::vector<ui::UiVertex>& v, std::uint32_t width,
                std::uint32_t height) {
  const auto glyph_kind = static_cast<std::uint32_t>(ui::TextureKind::GlyphAtlas);
  const auto x0 = static_cast<std::int64_t>(std::floor(g.x0)), x1 = static_cast<std::int64_t>(std::ceil(g.x1));
  const auto y0 = static_cast<std::int64_t>(std::floor(g.y0)), y1 = static_cast<std::int64_t>(std::ceil(g.y1));
  for (std::size_t t = g.first + kStrokeQuadVertices; t + 3 <= v.size(); t += 3) {
    if (v[t].texture_kind == glyph_kind || v[t].color[3] <= 0.0f) continue;
    std::array<ui::Point, 3> p;
    for (std::size_t i = 0; i < 3; ++i) {
      p[i] = {stroke_pixel_of(v[t + i].position[0], width), stroke_pixel_of(v[t + i].position[1], height)};
    }
    const float left = std::min({p[0][0], p[1][0], p[2][0]}), right = std::max({p[0][0], p[1][0], p[2][0]});
    const float top = std::min({p[0][1], p[1][1], p[2][1]}), bottom = std::max({p[0][1], p[1][1], p[2][1]});
    if (right < static_cast<float>(x0) || left > static_cast<float>(x1) || bottom < static_cast<float>(y0) ||
        top > static_cast<float>(y1)) {
      continue;
    }
    const auto side = [](ui::Point a, ui::Point b, ui::Point c) {
      return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    };
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        const ui::Point c{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        const float a = side(p[0], p[1], c), b = side(p[1], p[2], c), d = side(p[2], p[0], c);
        if ((a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0)) return true;
      }
    }
  }
  return false;
}

class TextStrokes : public WorldFrame {
 protected:
  void SetUp() override {
    WorldFrame::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto atlas = text::create_glyph_atlas();
    ASSERT_TRUE(atlas) << atlas.error().chain();
    atlas_ = std::move(*atlas);
  }

  void resize(std::uint32_t width, std::uint32_t height) {
    window_->set_inner_size(width, height);
    ASSERT_TRUE(wait_for_resize(width, height)) << width << "x" << height;
    renderer_->set_swapchain_needs_rebuild(true);
  }

  // Draws `vertices` with the interface pipelines, atlas and sampler into a cleared image of the
  // swapchain's format, outside the frame loop, and reads it back.
  CapturedFrame render(const std::vector<ui::UiVertex>& vertices, std::uint32_t width, std::uint32_t height) {
    RendererState& r = state();
    const VulkanContext& c = context();
    c.vk.DeviceWaitIdle(c.device);
    EXPECT_LE(vertices.size(), r.interface.vertex_capacity[0]);
    if (vertices.size() > r.interface.vertex_capacity[0]) return {};
    const VkFormat format = r.swapchain.swapchain_format;
    // The kept backdrop's kind of pass: the swapchain pass's attachment and dependencies, so the
    // interface pipelines may draw in it, leaving the image ready to be copied.
    auto pass = create_swapchain_render_pass(c, format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED,
                                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, "create the test's render pass");
    EXPECT_TRUE(pass) << pass.error().chain();
    if (!pass) return {};
    const ColorTarget& target = make_color_target_on(format, width, height, *pass);
    EXPECT_TRUE(r.interface.vertex_buffers[0].write(c, std::as_bytes(std::span(vertices)), "map"));
    r.interface.vertices = vertices;
    r.interface.drawable = static_cast<std::uint32_t>(vertices.size());
    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.bgra = format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_B8G8R8A8_UNORM;
    frame.pixels = read_back(VkDeviceSize{width} * height * 4, [&](VkCommandBuffer cmd, VkBuffer buffer) {
      VkClearValue clear{};
      clear.color = kClearColor;
      VkRenderPassBeginInfo rbi{};
      rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rbi.renderPass = target.pass;
      rbi.framebuffer = target.framebuffer;
      rbi.renderArea = {{0, 0}, {width, height}};
      rbi.clearValueCount = 1;
      rbi.pClearValues = &clear;
      c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      set_viewport_and_scissor(c, cmd, {width, height});
      record_interface(r, cmd, 0, 0);
      c.vk.CmdEndRenderPass(cmd);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {width, height, 1};
      c.vk.CmdCopyImageToBuffer(cmd, target.image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    });
    return frame;
  }

  // Every glyph of `vertices` checked against frames drawn with and without the text passes; the
  // frame with them is written as `picture`. Returns a line per glyph that lost a stroke.
  std::vector<std::string> check(const std::vector<ui::UiVertex>& vertices, std::uint32_t width, std::uint32_t height,
                                 const std::string& picture) {
    const std::vector<StrokeGlyphQuad> glyphs = text_glyphs(vertices, width, height);
    EXPECT_FALSE(glyphs.empty()) << picture;
    std::vector<ui::UiVertex> without = vertices;
    for (const StrokeGlyphQuad& g : glyphs) {
      for (std::size_t i = 0; i < kStrokeQuadVertices; ++i) without[g.first + i].color[3] = 0.0f;
    }
    const CapturedFrame a = render(vertices, width, height);
    const CapturedFrame b = render(without, width, height);
    EXPECT_FALSE(save_frame_png(a, picture + ".png").empty());
    std::vector<std::string> faults;
    std::size_t covered = 0;
    for (const StrokeGlyphQuad& g : glyphs) {
      if (drawn_over(g, vertices, width, height)) {
        ++covered;
        continue;
      }
      const std::vector<std::string> lost = lost_strokes(g, atlas_, a, b);
      if (lost.empty()) continue;
      faults.push_back(fmt::format("{}: '{}' at ({:.2f}, {:.2f}) {:.2f} high lost {}", picture,
                                   stroke_glyph_name(g, state().interface.glyphs), g.x0, g.y0, g.y1 - g.y0, lost.front()));
    }
    // Most of the glyphs are seen: the check is not emptied by a panel over everything.
    EXPECT_LT(covered * 2, glyphs.size()) << picture;
    return faults;
  }

  static std::string report(const std::vector<std::string>& faults) {
    std::string out = fmt::format("{} glyphs lost strokes:\n", faults.size());
    for (std::size_t i = 0; i < faults.size() && i < 25; ++i) out += faults[i] + "\n";
    return out;
  }

  text::GlyphAtlas atlas_;
};

struct StrokeWindowSize {
  std::uint32_t width, height;
};
constexpr StrokeWindowSize kStrokeWindowSizes[] = {{900, 600}, {1024, 640}, {1100, 650}, {1280, 720}, {1920, 1080}};

// The full-screen Settings menu in Windowed and Exclusive mode (its display and resolution
// dropdowns), the latter also under the "Keep display settings?" countdown, and the in-world HUD
// with the chat line and the dock's Settings tab, at every window size.
TEST_F(TextStrokes, ScreensKeepEveryStrokeAtEveryWindowSize) {
  RendererState& r = state();
  install(meadow(8, 8), 4, 4);
  renderer_->push_chat(hud::ChatLine::system("Move closer to interact."));
  std::vector<std::string> faults;
  for (const StrokeWindowSize size : kStrokeWindowSizes) {
    resize(size.width, size.height);
    if (HasFatalFailure()) return;
    const std::string at = fmt::format("{}x{}", size.width, size.height);
    r.ui.display_mode = settings::DisplayMode::Fullscreen;
    r.ui.display_resolutions = {{1280, 720}, {1920, 1080}};
    r.ui.current_size = {size.width, size.height};

    r.ui.screen = hud::UiScreen::InWorld;
    r.ui.select_dock_tab(hud::DockTab::Settings);
    ASSERT_EQ(r.ui.dock_tab, hud::DockTab::Settings);
    draw_world();
    const CapturedFrame world = draw_world();
    ASSERT_EQ(world.width, size.width);
    ASSERT_EQ(world.height, size.height);
    EXPECT_FALSE(save_frame_png(world, "text_strokes_world_" + at + ".png").empty());
    const std::vector<ui::UiVertex> hud(r.interface.vertices.begin(),
                                        r.interface.vertices.begin() + r.interface.drawable);
    for (std::string& f : check(hud, size.width, size.height, "text_strokes_hud_" + at)) faults.push_back(std::move(f));

    struct MenuCase {
      settings::DisplayMode mode;
      bool countdown;
      const char* name;
    };
    const MenuCase menus[] = {{settings::DisplayMode::Windowed, false, "windowed"},
                              {settings::DisplayMode::Fullscreen, false, "exclusive"},
                              {settings::DisplayMode::Fullscreen, true, "exclusive_countdown"}};
    for (const auto& [mode, countdown, menu_name] : menus) {
      r.ui.display_mode = mode;
      r.ui.screen = hud::UiScreen::Settings;
      r.ui.settings_return = hud::UiScreen::Title;
      r.ui.set_display_countdown(countdown ? std::optional<std::uint8_t>(15) : std::nullopt);
      auto drawn = renderer_->draw(*window_);
      ASSERT_TRUE(drawn) << drawn.error().chain();
      auto frame = renderer_->captured_frame();
      ASSERT_TRUE(frame) << frame.error().chain();
      const std::string name = fmt::format("text_strokes_settings_{}_{}", menu_name, at);
      // The menu is laid out for the size it is drawn at: the swapchain's, which is the window's.
      ASSERT_EQ(frame->width, size.width);
      ASSERT_EQ(frame->height, size.height);
      ASSERT_EQ(r.interface.menu_layout.size(), (std::array<std::uint32_t, 2>{size.width, size.height}));
      EXPECT_FALSE(save_frame_png(*frame, name + "_frame.png").empty());
      const std::vector<ui::UiVertex> menu(r.interface.vertices.begin(),
                                           r.interface.vertices.begin() + r.interface.drawable);
      for (std::string& f : check(menu, size.width, size.height, name)) faults.push_back(std::move(f));
    }
    r.ui.set_display_countdown(std::nullopt);
  }
  EXPECT_TRUE(faults.empty()) << report(faults);
}

// The strings of the issue and a pangram at the text sizes of the interface across its scales,
// each at a few sub-pixel positions, in both weights.
TEST_F(TextStrokes, StringsKeepEveryStrokeAtEveryScaleAndSubPixelPosition) {
  constexpr std::uint32_t kW = 1280, kH = 720;
  resize(kW, kH);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(static_cast<bool>(renderer_->draw(*window_)));
  const char* const strings[] = {"Move closer to interact.", "Display", "Windowed", "Exclusive Fullscreen",
                                 "1280 x 720", "Reverting in 15 seconds", "The quick brown fox jumps over 0123456789"};
  const float base_sizes[] = {13.0f, 15.0f, 16.0f, 19.0f, 21.0f};
  const float scales[] = {0.65f, 0.7f, 0.72f, 0.8f, 1.0f, 1.2f};
  const float phases[] = {0.0f, 0.25f, 0.5f, 0.75f};
  const ui::Color light{0.93f, 0.86f, 0.7f, 1.0f};
  const ui::Color shadow = ui::Palette{}.colors[ui::kTextShadowColor];
  std::vector<std::string> faults;
  for (const float s : scales) {
    for (const text::FontWeight weight : {text::FontWeight::Regular, text::FontWeight::Bold}) {
      std::vector<ui::UiVertex> v;
      ui::append_quad(v, kW, kH, 0, 0, kW, kH, {0.05f, 0.035f, 0.02f, 1.0f}, 0, ui::kNoUv);
      float y = 14.0f;
      for (const float base : base_sizes) {
        const float size = base * s;
        for (std::size_t i = 0; i < std::size(strings); ++i) {
          const float phase = phases[i % std::size(phases)];
          const float x = 20.0f + static_cast<float>(i % 2) * 640.0f;
          const float width = 600.0f;
          ui::append_text_with_shadow(v, kW, kH, strings[i], x + width / 2 + phase, y + phase, size, width, light, shadow,
                                      1.0f, 0.0f, text::table_for(state().interface.glyphs, weight));
          if (i % 2 == 1) y += size * 1.6f;
        }
        y += size * 1.6f;
      }
      const std::string name =
          fmt::format("text_strokes_table_{}_{:.2f}", weight == text::FontWeight::Bold ? "bold" : "regular", s);
      for (std::string& f : check(v, kW, kH, name)) faults.push_back(std::move(f));
    }
  }
  EXPECT_TRUE(faults.empty()) << report(faults);
}


// The mean alpha (0..1) of the atlas over the rectangle [x0, x1) x [y0, y1) in atlas pixels, each
// atlas pixel a square of its alpha, parts outside the atlas counted as transparent.
double mean_atlas_alpha(const text::GlyphAtlas& atlas, double x0, double x1, double y0, double y1) {
  const double area = (x1 - x0) * (y1 - y0);
  if (area <= 0.0) return 0.0;
  const double side = text::kAtlasSide;
  double sum = 0.0;
  for (auto ty = static_cast<std::int64_t>(std::floor(std::max(y0, 0.0))); ty < std::min(y1, side); ++ty) {
    const double h = std::min(y1, ty + 1.0) - std::max(y0, static_cast<double>(ty));
    for (auto tx = static_cast<std::int64_t>(std::floor(std::max(x0, 0.0))); tx < std::min(x1, side); ++tx) {
      const double w = std::min(x1, tx + 1.0) - std::max(x0, static_cast<double>(tx));
      sum += w * h * atlas.pixels[static_cast<std::size_t>((ty * text::kAtlasSide + tx) * 4 + 3)] / 255.0;
    }
  }
  return sum / area;
}

// A glyph pixel's coverage: the mean alpha over the atlas rectangle the pixel covers (at least
// one atlas pixel on a side), centred where its centre falls, clipped to the glyph's cell.
double footprint_coverage(const text::GlyphAtlas& atlas, double u, double v, double per_pixel_u, double per_pixel_v) {
  const double side = text::kAtlasSide, cell_side = text::kAtlasCellSide;
  const double at_x = u * side, at_y = v * side;
  const double fx = std::max(per_pixel_u * side, 1.0), fy = std::max(per_pixel_v * side, 1.0);
  const double cx = std::floor(at_x / cell_side) * cell_side, cy = std::floor(at_y / cell_side) * cell_side;
  const auto clip = [](double a, double lo, double hi) { return std::clamp(a, lo, hi); };
  const double x0 = clip(at_x - fx / 2, cx, cx + cell_side), x1 = clip(at_x + fx / 2, cx, cx + cell_side);
  const double y0 = clip(at_y - fy / 2, cy, cy + cell_side), y1 = clip(at_y + fy / 2, cy, cy + cell_side);
  return mean_atlas_alpha(atlas, x0, x1, y0, y1) * (x1 - x0) * (y1 - y0) / (fx * fy);
}

double srgb_encoded(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// White text in both weights from 2.5 to 96 pixels high (below 4 a pixel's footprint reaches past
// the glyph's cell) at a few sub-pixel positions, over black without shadows: every pixel of the
// frame is what the glyph quads drawn over it blend to, each quad's alpha at a pixel its glyph's
// coverage there (footprint_coverage), to 2 levels of 255.
TEST_F(TextStrokes, GlyphPixelsAreTheMeanCoverageOfTheirFootprint) {
  constexpr std::uint32_t kW = 1280, kH = 720;
  // A first frame leaves every image the interface's sets name ready to be read.
  ASSERT_TRUE(static_cast<bool>(renderer_->draw(*window_)));
  const char* const strings[] = {"Move closer to interact.", "Exclusive Fullscreen 1280 x 720", "WMgj@%&{}|~'",
                                 "The quick brown fox jumps over 0123456789"};
  const float sizes[] = {2.5f, 3.5f, 5.0f, 8.45f, 11.0f, 13.0f, 16.8f, 21.0f, 25.2f, 40.0f, 64.0f, 96.0f};
  const float phases[] = {0.0f, 0.3f, 0.5f, 0.85f};
  const ui::Color white{1.0f, 1.0f, 1.0f, 1.0f};
  const ui::Color no_shadow{0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<ui::UiVertex> v;
  ui::append_quad(v, kW, kH, 0, 0, kW, kH, {0.0f, 0.0f, 0.0f, 1.0f}, 0, ui::kNoUv);
  float y = 4.0f;
  std::size_t n = 0;
  for (const float size : sizes) {
    for (const text::FontWeight weight : {text::FontWeight::Regular, text::FontWeight::Bold}) {
      const char* text = strings[n % std::size(strings)];
      const float phase = phases[n % std::size(phases)];
      ++n;
      const float centre_x = (weight == text::FontWeight::Bold ? 960.0f : 320.0f) + phase;
      ui::append_text_with_shadow(v, kW, kH, text, centre_x, y + size / 2 + phase, size, 600.0f, white, no_shadow, 1.0f, 0.0f,
                                  text::table_for(state().interface.glyphs, weight));
    }
    y += size * 1.4f;
  }
  ASSERT_LT(y, static_cast<float>(kH));
  const CapturedFrame frame = render(v, kW, kH);
  ASSERT_EQ(frame.width, kW);
  EXPECT_FALSE(save_frame_png(frame, "glyph_coverage_sizes.png").empty());
  const bool srgb = state().swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_SRGB ||
                    state().swapchain.swapchain_format == VK_FORMAT_R8G8B8A8_SRGB;

  // The frame as the quads blend, in linear light.
  std::vector<double> expected(std::size_t{kW} * kH, 0.0);
  // Pixels whose centre lies on a quad's edge, where the rasteriser's rule decides: not compared.
  std::vector<bool> on_edge(expected.size(), false);
  const auto glyph = static_cast<std::uint32_t>(ui::TextureKind::GlyphAtlas);
  std::size_t glyph_pixels = 0;
  for (std::size_t q = 0; q + kStrokeQuadVertices <= v.size(); q += kStrokeQuadVertices) {
    if (v[q].texture_kind != glyph) continue;
    const double x0 = stroke_pixel_of(v[q].position[0], kW), y0 = stroke_pixel_of(v[q].position[1], kH);
    const double x1 = stroke_pixel_of(v[q + 2].position[0], kW), y1 = stroke_pixel_of(v[q + 2].position[1], kH);
    const double u0 = v[q].texture_coordinates[0], v0 = v[q].texture_coordinates[1];
    const double u1 = v[q + 2].texture_coordinates[0], v1 = v[q + 2].texture_coordinates[1];
    const double du = (u1 - u0) / (x1 - x0), dv = (v1 - v0) / (y1 - y0);
    const double alpha = v[q].color[3];
    for (auto py = static_cast<std::int64_t>(std::floor(y0)) - 1; py <= static_cast<std::int64_t>(y1); ++py) {
      for (auto px = static_cast<std::int64_t>(std::floor(x0)) - 1; px <= static_cast<std::int64_t>(x1); ++px) {
        if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
        const double cx = static_cast<double>(px) + 0.5, cy = static_cast<double>(py) + 0.5;
        const std::size_t i = static_cast<std::size_t>(py) * kW + static_cast<std::size_t>(px);
        // Within 1/64 of a pixel the rasteriser's snapping to its grid decides.
        constexpr double kEdge = 1.0 / 64;
        const bool near_edge =
            (std::abs(cx - x0) < kEdge || std::abs(cx - x1) < kEdge || std::abs(cy - y0) < kEdge || std::abs(cy - y1) < kEdge) &&
            cx > x0 - kEdge && cx < x1 + kEdge && cy > y0 - kEdge && cy < y1 + kEdge;
        if (near_edge) on_edge[i] = true;
        if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
        const double a = alpha * footprint_coverage(atlas_, u0 + (cx - x0) * du, v0 + (cy - y0) * dv, du, dv);
        expected[i] = a + expected[i] * (1.0 - a);
        glyph_pixels += alpha > 0.0;
      }
    }
  }
  ASSERT_GT(glyph_pixels, 10000u);
  int most = 0;
  std::string worst;
  for (std::uint32_t py = 0; py < kH; ++py) {
    for (std::uint32_t px = 0; px < kW; ++px) {
      const std::size_t i = std::size_t{py} * kW + px;
      if (on_edge[i]) continue;
      const double e = 255.0 * (srgb ? srgb_encoded(expected[i]) : expected[i]);
      const Rgb got = pixel(frame, px, py);
      const int off = static_cast<int>(std::ceil(std::max({std::abs(got.r - e), std::abs(got.g - e), std::abs(got.b - e)}) - 0.5));
      if (off > most) {
        most = off;
        worst = fmt::format("({}, {}): {} {} {} for {:.1f}", px, py, got.r, got.g, got.b, e);
      }
    }
  }
  EXPECT_LE(most, 2) << "the largest difference is at " << worst;
}

// The "Keep display settings?" panel over the full-screen Settings menu is opaque: with other
// values in the rows behind it (sliders elsewhere, toggles flipped), not a pixel inside its frame
// changes.
TEST_F(TextStrokes, KeepDisplaySettingsPanelHidesTheRowsBehindIt) {
  RendererState& r = state();
  resize(1280, 720);
  if (HasFatalFailure()) return;
  r.ui.screen = hud::UiScreen::Settings;
  r.ui.settings_return = hud::UiScreen::Title;
  r.ui.display_mode = settings::DisplayMode::Fullscreen;
  r.ui.current_size = {1280, 720};
  r.ui.set_display_countdown(15);
  const auto frame_with = [&](std::uint8_t percent, bool on) {
    r.ui.music_volume = percent;
    r.ui.chat_transparency = percent;
    r.ui.draw_distance = on ? 200 : 25;
    r.ui.rotate_minimap = on;
    r.ui.show_fps = on;
    r.ui.show_roofs = on;
    auto drawn = renderer_->draw(*window_);
    EXPECT_TRUE(drawn) << drawn.error().chain();
    auto frame = renderer_->captured_frame();
    EXPECT_TRUE(frame) << frame.error().chain();
    return frame ? std::move(*frame) : CapturedFrame{};
  };
  const CapturedFrame low = frame_with(0, false);
  const CapturedFrame high = frame_with(100, true);
  ASSERT_EQ(low.width, 1280u);
  ASSERT_EQ(high.width, 1280u);
  EXPECT_FALSE(save_frame_png(high, "keep_display_settings_panel_1280x720.png").empty());
  // The modal's panel is the last panel of the layout.
  std::optional<hud::HudRect> panel;
  for (const hud::HudElement& e : r.interface.menu_layout.elements()) {
    if (const auto* p = std::get_if<hud::HudElement::Panel>(&static_cast<const hud::HudElement::variant&>(e))) {
      panel = p->rect;
    }
  }
  ASSERT_TRUE(panel);
  std::size_t differing = 0;
  for (auto y = static_cast<std::uint32_t>(std::ceil(panel->y)); y < static_cast<std::uint32_t>(panel->bottom()); ++y) {
    for (auto x = static_cast<std::uint32_t>(std::ceil(panel->x)); x < static_cast<std::uint32_t>(panel->x + panel->width);
         ++x) {
      differing += !(pixel(low, x, y) == pixel(high, x, y));
    }
  }
  EXPECT_EQ(differing, 0u) << "pixels inside the panel show the rows behind it";
  // Outside it the rows did change: the check looks at rows that differ.
  EXPECT_NE(low.pixels, high.pixels);
  r.ui.set_display_countdown(std::nullopt);
}

}  // namespace
}  // namespace kestrove::renderer
