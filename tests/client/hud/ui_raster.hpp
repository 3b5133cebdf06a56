#pragma once
// A small software rasteriser of interface vertices, for looking at what a layout draws without a
// GPU: each triangle is filled at pixel centres and blended over the picture with straight
// alpha, as the interface pipeline blends. The glyph atlas is sampled from its pixels; the icon
// atlas, when given, likewise; the player portrait is a grey disc, the menu pictures are a
// plain dark teal. Colours stay linear in the picture and are encoded as sRGB when saved.

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "client/hud/ui_vertex.hpp"
#include "client/text/glyph_atlas.hpp"

namespace kestrove::testing {

struct RgbaImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;  // RGBA8
};

class UiRaster {
 public:
  UiRaster(std::uint32_t width, std::uint32_t height, std::array<float, 3> background)
      : width_(width), height_(height), linear_(std::size_t{width} * height, background) {}

  void set_glyph_atlas(RgbaImageView atlas) { glyphs_ = atlas; }
  void set_icon_atlas(RgbaImageView atlas) { icons_ = atlas; }

  void draw(const std::vector<ui::UiVertex>& vertices) {
    for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) triangle(vertices[i], vertices[i + 1], vertices[i + 2]);
  }

  // Linear RGB at a pixel.
  std::array<float, 3> at(std::uint32_t x, std::uint32_t y) const { return linear_[std::size_t{y} * width_ + x]; }

  bool save_png(const std::string& path) const {
    std::vector<std::uint8_t> rgb(linear_.size() * 3);
    for (std::size_t i = 0; i < linear_.size(); ++i) {
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = encode(linear_[i][k]);
    }
    return stbi_write_png(path.c_str(), static_cast<int>(width_), static_cast<int>(height_), 3, rgb.data(),
                          static_cast<int>(width_ * 3)) != 0;
  }

 private:
  static std::uint8_t encode(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
  }

  std::array<float, 2> to_pixels(const ui::UiVertex& v) const {
    return {(v.position[0] + 1.0f) / 2.0f * static_cast<float>(width_),
            (v.position[1] + 1.0f) / 2.0f * static_cast<float>(height_)};
  }

  static std::array<float, 4> sample(const RgbaImageView& image, float u, float v) {
    if (image.pixels == nullptr) return {1, 1, 1, 1};
    const auto x = static_cast<std::uint32_t>(std::clamp(u * static_cast<float>(image.width), 0.0f, image.width - 1.0f));
    const auto y = static_cast<std::uint32_t>(std::clamp(v * static_cast<float>(image.height), 0.0f, image.height - 1.0f));
    const std::uint8_t* p = image.pixels + (std::size_t{y} * image.width + x) * 4;
    auto linear = [](std::uint8_t s) {
      const float c = static_cast<float>(s) / 255.0f;
      return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    return {linear(p[0]), linear(p[1]), linear(p[2]), static_cast<float>(p[3]) / 255.0f};
  }

  std::array<float, 4> source(std::uint32_t kind, float u, float v) const {
    switch (static_cast<ui::TextureKind>(kind)) {
      case ui::TextureKind::GlyphAtlas: return sample(glyphs_, u, v);
      case ui::TextureKind::HudIcons: return sample(icons_, u, v);
      case ui::TextureKind::PlayerPortrait: {
        const float r = 2.0f * std::hypot(u - 0.5f, v - 0.5f);
        return {0.3f, 0.32f, 0.35f, r < 0.94f ? 1.0f : 0.0f};
      }
      case ui::TextureKind::MenuTitle:
      case ui::TextureKind::ConnectingScreen:
      case ui::TextureKind::MenuBackground:
      case ui::TextureKind::ProceduralBackdrop: return {0.03f, 0.06f, 0.07f, 1.0f};
      default: return {1, 1, 1, 1};
    }
  }

  void triangle(const ui::UiVertex& a, const ui::UiVertex& b, const ui::UiVertex& c) {
    const auto pa = to_pixels(a);
    const auto pb = to_pixels(b);
    const auto pc = to_pixels(c);
    const float area = (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pc[0] - pa[0]) * (pb[1] - pa[1]);
    if (std::fabs(area) < 1e-12f) return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({pa[0], pb[0], pc[0]}))));
    const int x1 = std::min(static_cast<int>(width_) - 1, static_cast<int>(std::ceil(std::max({pa[0], pb[0], pc[0]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({pa[1], pb[1], pc[1]}))));
    const int y1 = std::min(static_cast<int>(height_) - 1, static_cast<int>(std::ceil(std::max({pa[1], pb[1], pc[1]}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Just off the pixel centre, so that an edge shared by two triangles (which the GPU's
        // fill rule gives to one of them) is not blended twice.
        const float px = static_cast<float>(x) + 0.5f + kSampleNudge;
        const float py = static_cast<float>(y) + 0.5f + 2.0f * kSampleNudge;
        const float wa = ((pb[0] - px) * (pc[1] - py) - (pc[0] - px) * (pb[1] - py)) / area;
        const float wb = ((pc[0] - px) * (pa[1] - py) - (pa[0] - px) * (pc[1] - py)) / area;
        const float wc = 1.0f - wa - wb;
        if (wa < 0.0f || wb < 0.0f || wc < 0.0f) continue;
        const float u = wa * a.texture_coordinates[0] + wb * b.texture_coordinates[0] + wc * c.texture_coordinates[0];
        const float v = wa * a.texture_coordinates[1] + wb * b.texture_coordinates[1] + wc * c.texture_coordinates[1];
        const auto s = source(a.texture_kind, u, v);
        std::array<float, 4> colour{};
        for (int k = 0; k < 4; ++k) colour[k] = (wa * a.color[k] + wb * b.color[k] + wc * c.color[k]) * s[k];
        auto& dst = linear_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
        for (int k = 0; k < 3; ++k) dst[k] = colour[k] * colour[3] + dst[k] * (1.0f - colour[3]);
      }
    }
  }

  static constexpr float kSampleNudge = 1.0f / 1024.0f;

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::array<float, 3>> linear_;
  RgbaImageView glyphs_;
  RgbaImageView icons_;
};

}  // namespace kestrove::testing
