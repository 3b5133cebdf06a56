#pragma once
// A zone installed on a real renderer (gpu_fixture.hpp) and drawn: small grass zones, placing
// models, drawing in-world frames on the test clock, and finding where world points land.

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu_fixture.hpp"
#include "support/glade_zone.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {

inline constexpr const char* kRock = "models/rocks/stone_rock.glb";
inline constexpr const char* kCrate = "models/props/wooden_crate.glb";
// Seconds into the 2400-second cycle: the sun at its highest, and the moon at its highest.
inline constexpr double kNoon = 600.0;
inline constexpr double kMidnight = 1800.0;

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  int sum() const { return r + g + b; }
};

// How far apart two colours are: the sum of the channels' differences.
inline int difference(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

inline Rgb pixel(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
  return f.bgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

// Writes a captured frame as an RGB picture for a person to look at, below the build folder only;
// returns its path, empty when it could not be written.
inline std::string save_frame_png(const CapturedFrame& frame, const std::string& name) {
  std::vector<std::uint8_t> rgb(std::size_t{frame.width} * frame.height * 3);
  for (std::size_t i = 0; i < std::size_t{frame.width} * frame.height; ++i) {
    const std::uint8_t* p = &frame.pixels[i * 4];
    rgb[i * 3 + 0] = frame.bgra ? p[2] : p[0];
    rgb[i * 3 + 1] = p[1];
    rgb[i * 3 + 2] = frame.bgra ? p[0] : p[2];
  }
  const std::filesystem::path dir = KESTROVE_TEST_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const std::string file = (dir / name).string();
  const bool written = stbi_write_png(file.c_str(), static_cast<int>(frame.width), static_cast<int>(frame.height), 3,
                                      rgb.data(), static_cast<int>(frame.width) * 3) != 0;
  return written ? file : std::string();
}

// A grass zone whose player model is the sample player (skinned, with "Idle" and "Walk").
inline zone::ZoneDefinition meadow(std::uint32_t width, std::uint32_t height) {
  zone::ZoneDefinition z = test::sample_zone(width, height);
  z.spawn = {width / 2, height / 2};
  return z;
}

// One entity of a world snapshot; its id is `id` in the first byte.
inline protocol::EntitySnapshot snapshot_entity(std::uint8_t id, protocol::WorldEntityKind kind, const char* name,
                                                std::int32_t x, std::int32_t y) {
  protocol::EntitySnapshot e;
  e.entity_id.bytes[0] = id;
  e.kind = kind;
  e.display_name = name;
  e.tile_x = x;
  e.tile_y = y;
  return e;
}

inline void place(zone::ZoneDefinition& z, const char* path, std::uint32_t x, std::uint32_t y) {
  zone::ZoneAssetPlacement p;
  p.path = path;
  p.tile_x = x;
  p.tile_y = y;
  z.assets.push_back(p);
}

class WorldFrame : public test::GpuTest {
 protected:
  void install(zone::ZoneDefinition z, std::uint32_t x, std::uint32_t y) {
    auto installed = renderer_->install_zone(std::move(z), x, y);
    ASSERT_TRUE(installed) << installed.error().chain();
  }

  // The sample glade in a window of `width` x `height`, the player at its spawn.
  void glade_at_spawn(std::uint32_t width, std::uint32_t height) {
    window_->set_inner_size(width, height);
    ASSERT_TRUE(wait_for_resize(width, height));
    renderer_->set_swapchain_needs_rebuild(true);
    auto glade = test::glade_zone_loaded();
    ASSERT_TRUE(glade) << glade.error().chain();
    const zone::TilePosition spawn = glade->spawn;
    install(std::move(*glade), spawn.tile_x, spawn.tile_y);
  }

  CapturedFrame draw_world() {
    state().ui.screen = hud::UiScreen::InWorld;
    clock_.t += std::chrono::milliseconds(16);
    auto drawn = renderer_->draw(*window_);
    EXPECT_TRUE(drawn) << drawn.error().chain();
    auto frame = renderer_->captured_frame();
    EXPECT_TRUE(frame) << frame.error().chain();
    return frame ? std::move(*frame) : CapturedFrame{};
  }

  // The pixel a world point lands on in the current camera, if on screen.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> project(const math::Vec3& p) {
    const auto camera = world_camera_frame(state());
    if (!camera) return std::nullopt;
    const auto ndc = math::transform_point(camera->view_projection, p);
    if (!ndc || std::abs((*ndc)[0]) >= 1.0f || std::abs((*ndc)[1]) >= 1.0f) return std::nullopt;
    const VkExtent2D e = state().swapchain.extent;
    return std::pair{static_cast<std::uint32_t>(((*ndc)[0] * 0.5f + 0.5f) * e.width),
                     static_cast<std::uint32_t>(((*ndc)[1] * 0.5f + 0.5f) * e.height)};
  }

  Rgb tile_pixel(const CapturedFrame& f, zone::TilePosition t) {
    const auto at = project(state().world.zone->tile_center(t));
    EXPECT_TRUE(at) << "tile (" << t.tile_x << ", " << t.tile_y << ") is off screen";
    return at ? pixel(f, at->first, at->second) : Rgb{};
  }

  const vk::MemoryLedger& ledger() { return context().vk.memory; }
};

}  // namespace kestrove::renderer
