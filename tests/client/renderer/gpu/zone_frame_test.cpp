// The glade through the day with both shadow cascades and fog at 4 steps (lavapipe under
// Xvfb, validation with synchronisation checks on): sky where nothing is drawn, shadows where
// placed models stand between the sun and the ground, and screenshots at morning, noon, dusk and
// midnight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "client/renderer/scene_uniform.hpp"
#include "content/day_night/day_night.hpp"
#include "support/glade_zone.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

class SampleZone : public WorldFrame {
 protected:
  void customize(RendererOptions& o) override { o.fog_march_steps = 4; }

  void install_sample() {
    auto sample = test::glade_zone_loaded();
    ASSERT_TRUE(sample) << sample.error().chain();
    const zone::TilePosition spawn = sample->spawn;
    install(std::move(*sample), spawn.tile_x, spawn.tile_y);
  }

  // One frame at a fixed instant of the renderer's clock (fog drift, clouds and stars follow it).
  CapturedFrame frame_at(double world_seconds) {
    renderer_->set_world_time_seconds(world_seconds);
    clock_.t = std::chrono::seconds(100);
    return draw_world();
  }

  // The sun's direction in the lit environment of that moment.
  math::Vec3 sun_at(double world_seconds) {
    return scene_uniform::sun_direction(day_night::environment_at_time(state().world.zone->environment, world_seconds));
  }
};

constexpr double kMorning = 400.0;
constexpr double kDusk = 1150.0;

TEST_F(SampleZone, SkyWhereNothingIsDrawnAndAModelsShadowOnTheGround) {
  install_sample();
  // The world alone: the HUD's windows would cover the pixels looked at.
  state().draw_in_world_hud = false;
  const CapturedFrame morning = frame_at(kMorning);
  ASSERT_EQ(morning.width, kWidth);
  // The camera looks past the zone's far edge: the top rows hold no geometry, so they show the
  // sky (with its horizon haze), never the clear colour.
  const Rgb clear{53, 67, 75};
  for (std::uint32_t x = 0; x < morning.width; x += 7) {
    const Rgb p = pixel(morning, x, 2);
    EXPECT_GT(std::abs(p.r - clear.r) + std::abs(p.g - clear.g) + std::abs(p.b - clear.b), 30) << x;
  }
  // The crate's shadow (tile (3, 3), 0.7 tiles wide and tall): on the ground away from the sun,
  // past the crate's side by half the length of the shadow its top edge throws.
  const zone::ZoneDefinition& z = *state().world.zone;
  const math::Vec3 base = z.tile_center({3, 3});
  const math::Vec3 sun = sun_at(kMorning);
  ASSERT_GT(sun[1], 0.1f);
  const float flat = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);
  ASSERT_GT(flat, 0.1f);
  const float half_width = 0.35f * z.tile_size, height = 0.7f * z.tile_size;
  const float out = half_width + 0.5f * height * flat / sun[1];
  const math::Vec3 shaded{base[0] - sun[0] / flat * out, 0.0f, base[2] - sun[2] / flat * out};
  const auto at = project(shaded);
  ASSERT_TRUE(at) << "the crate's shadow is in view";
  const Rgb in_shadow = pixel(morning, at->first, at->second);
  // The same pixel with the sun straight up: lit.
  state().world.zone->environment.sun.elevation_degrees = 90.0f;
  const CapturedFrame overhead = frame_at(kMorning);
  const Rgb lit = pixel(overhead, at->first, at->second);
  EXPECT_LT(in_shadow.sum() + 40, lit.sum()) << "shadow " << in_shadow.sum() << ", lit " << lit.sum();
}

// The fog pass draws the sky and the fogged scene as two pipelines, each depth-tested to its own
// pixels; they must give exactly the pixels of the one program that tells the two apart per
// pixel, at full daylight (the day sky alone), in the dusk blend of day and night skies, and at
// night (the night sky alone). The camera, tilted as far towards the horizon as it goes, sees
// the ground and above it the sky with its clouds or stars, not only the haze below the horizon.
TEST_F(SampleZone, SkyAndFogDrawnApartGiveThePixelsOfOneProgram) {
  install_sample();
  state().draw_in_world_hud = false;
  state().world.camera.pitch = math::kMaxCameraPitch;
  constexpr double kMoments[] = {kNoon, kDusk, kMidnight};
  std::vector<CapturedFrame> apart;
  for (const VkPipeline p : state().fog.sky_pipelines) ASSERT_NE(p, VK_NULL_HANDLE);
  constexpr SkyKind kSkies[] = {SkyKind::Day, SkyKind::Blend, SkyKind::Night};
  constexpr const char* kNames[] = {"noon", "dusk", "midnight"};
  for (std::size_t i = 0; i < std::size(kMoments); ++i) {
    apart.push_back(frame_at(kMoments[i]));
    EXPECT_EQ(sky_kind(state().scene_uniform.last_block.sky_params[0]), kSkies[i]) << kMoments[i];
    test::write_screenshot(apart.back(), std::string("mistwood_glade_horizon_") + kNames[i]);
  }
  state().fog_and_sky_apart = false;
  renderer_->set_swapchain_needs_rebuild(true);
  for (std::size_t i = 0; i < std::size(kMoments); ++i) {
    SCOPED_TRACE(kMoments[i]);
    const CapturedFrame together = frame_at(kMoments[i]);
    ASSERT_EQ(state().fog.sky_pipelines[0], VK_NULL_HANDLE);
    ASSERT_EQ(together.pixels.size(), apart[i].pixels.size());
    EXPECT_TRUE(together.pixels == apart[i].pixels);
  }
}

TEST_F(SampleZone, ScreenshotsThroughTheDay) {
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  install_sample();
  struct Moment {
    const char* name;
    double seconds;
  };
  for (const Moment m : {Moment{"morning", kMorning}, Moment{"noon", kNoon}, Moment{"dusk", kDusk},
                         Moment{"midnight", kMidnight}}) {
    const CapturedFrame f = frame_at(m.seconds);
    ASSERT_EQ(f.width, 1280u);
    test::write_screenshot(f, std::string("mistwood_glade_") + m.name);
    // No lit face blown out to white: every pixel keeps some colour in its darkest channel's gap.
    std::size_t white = 0;
    for (std::uint32_t y = 0; y < f.height; y += 2) {
      for (std::uint32_t x = 0; x < f.width; x += 2) {
        const Rgb p = pixel(f, x, y);
        white += std::min({p.r, p.g, p.b}) >= 235;
      }
    }
    EXPECT_EQ(white, 0u) << m.name;
  }
}

}  // namespace
}  // namespace kestrove::renderer
