// The village's own lighting through the day on a real device (lavapipe under Xvfb, validation
// with synchronisation checks on): dawn, noon, dusk and midnight from the village's crossing, the
// camera tilted towards the horizon and turned towards the sun or the moon, so that sky and village
// share the view. Each moment is written as a screenshot, and the four side by side; the checks
// hold what a player should read from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "content/day_night/day_night.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

constexpr std::uint32_t kPictureWidth = 640;
constexpr std::uint32_t kPictureHeight = 360;
// The player on the village's crossing, where the roads run out to all four sides; the camera
// tilted as far towards the horizon as it goes and turned along a road towards where the village's
// sun stands: east at dawn, south at noon and for the moon at midnight, west at dusk.
constexpr zone::TilePosition kViewTile{24, 28};
constexpr float kLookingSouth = 0.0f;
constexpr float kLookingWest = 1.5707964f;
constexpr float kLookingEast = 4.712389f;
// Dawn and dusk as a player sees them: the sun this many degrees above the horizon, just after
// it rose at 0 s and just before it sets at 1200 s.
constexpr float kLowSunDegrees = 5.0f;
// How much brighter sunlit ground shows than the same ground in shadow at noon, on the screen
// (after the tonemap's curve, which compresses the ratio of the light itself).
constexpr double kShadowContrast = 1.6;

// Mean colour of a set of pixels, 0..255 per channel.
struct MeanColor {
  double r = 0, g = 0, b = 0;
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
  // Above 1 where red outweighs blue.
  double warmth() const { return (r + 1.0) / (b + 1.0); }
};

// Which pixels of the view show the sky: 1 for sky, 0 for the world drawn in front of it.
using SkyMask = std::vector<std::uint8_t>;

// The mean colour of the sky's pixels, or of the world's.
MeanColor mean_color(const CapturedFrame& f, const SkyMask& mask, bool sky) {
  MeanColor m;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      if ((mask[std::size_t{y} * f.width + x] != 0) != sky) continue;
      const Rgb p = pixel(f, x, y);
      m.r += p.r;
      m.g += p.g;
      m.b += p.b;
      ++n;
    }
  }
  if (n > 0) m = {m.r / n, m.g / n, m.b / n};
  return m;
}

std::ostream& operator<<(std::ostream& o, const MeanColor& m) {
  return o << "(" << m.r << ", " << m.g << ", " << m.b << ")";
}

// The four frames in one picture: dawn and noon above, dusk and midnight below.
CapturedFrame side_by_side(const std::array<CapturedFrame, 4>& frames) {
  const std::uint32_t w = frames[0].width, h = frames[0].height;
  CapturedFrame out{2 * w, 2 * h, frames[0].bgra, std::vector<std::uint8_t>(std::size_t{4} * w * h * 4)};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint32_t ox = static_cast<std::uint32_t>(i % 2) * w, oy = static_cast<std::uint32_t>(i / 2) * h;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::copy_n(&frames[i].pixels[std::size_t{y} * w * 4], std::size_t{w} * 4,
                  &out.pixels[((std::size_t{oy} + y) * out.width + ox) * 4]);
    }
  }
  return out;
}

class VillageLight : public WorldFrame {
 protected:
  void install_village() {
    window_->set_inner_size(kPictureWidth, kPictureHeight);
    ASSERT_TRUE(wait_for_resize(kPictureWidth, kPictureHeight));
    renderer_->set_swapchain_needs_rebuild(true);
    auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
    ASSERT_TRUE(village) << village.error().chain();
    install(std::move(*village), kViewTile.tile_x, kViewTile.tile_y);
    state().draw_in_world_hud = false;
    state().world.camera.pitch = math::kMaxCameraPitch;
  }

  // One frame at a world time, at a fixed instant of the renderer's own clock (fog drift, clouds
  // and stars follow it).
  CapturedFrame frame_at(double world_seconds) {
    renderer_->set_world_time_seconds(world_seconds);
    clock_.t = std::chrono::seconds(100);
    return draw_world();
  }

  // The first moment of the day half (rising) or the last (setting) at which the sun stands
  // `degrees` above the horizon.
  double low_sun_seconds(float degrees, bool rising) {
    const double top = state().world.zone->environment.sun.elevation_degrees;
    const double t = std::asin(degrees / top) / std::numbers::pi * day_night::kHalfCycleSeconds;
    return rising ? t : day_night::kHalfCycleSeconds - t;
  }

  // The sky's pixels in the current view: drawn at noon with a black sky (no sky colour, sun disc
  // or glow, stars, fog colour, bloom or vignette), the sky is the only black there is; the world
  // in front of it keeps its ambient light even in shadow.
  SkyMask sky_mask() {
    environment::ZoneEnvironment& e = state().world.zone->environment;
    const environment::ZoneEnvironment kept = e;
    e.sky.intensity = 0.0f;
    e.sky.sun_disc_degrees = 0.0f;
    e.sky.sun_glow = 0.0f;
    e.sky.star_brightness = 0.0f;
    e.fog.color = {0.0f, 0.0f, 0.0f};
    e.post.bloom_intensity = 0.0f;
    e.post.vignette = 0.0f;
    const CapturedFrame f = frame_at(kNoon);
    e = kept;
    SkyMask mask(std::size_t{f.width} * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const Rgb p = pixel(f, x, y);
        mask[std::size_t{y} * f.width + x] = std::max({p.r, p.g, p.b}) <= kBlackSky ? 1 : 0;
      }
    }
    return mask;
  }

  // Below this in every channel a pixel of the black-sky frame is sky (the dither adds up to one).
  static constexpr int kBlackSky = 2;
};

TEST_F(VillageLight, DawnNoonDuskAndMidnightReadAsTheirTimeOfDay) {
  install_village();
  const double dawn = low_sun_seconds(kLowSunDegrees, true);
  const double dusk = low_sun_seconds(kLowSunDegrees, false);
  const double moments[] = {dawn, kNoon, dusk, kMidnight};
  const float headings[] = {kLookingEast, kLookingSouth, kLookingWest, kLookingSouth};
  const char* names[] = {"dawn", "noon", "dusk", "midnight"};
  std::array<CapturedFrame, 4> frames;
  std::array<MeanColor, 4> sky, world;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(names[i]);
    state().world.camera.yaw = headings[i];
    const SkyMask mask = sky_mask();
    const std::size_t sky_pixels = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
    // The view holds both: sky above the village.
    ASSERT_GT(sky_pixels, mask.size() / 20);
    ASSERT_LT(sky_pixels, mask.size() / 2);
    frames[i] = frame_at(moments[i]);
    ASSERT_EQ(frames[i].width, kPictureWidth);
    test::write_screenshot(frames[i], std::string("mistwood_start_light_") + names[i]);
    sky[i] = mean_color(frames[i], mask, true);
    world[i] = mean_color(frames[i], mask, false);
    std::printf("%-8s at %6.1f s: sky %s, world %s, world luminance %.1f, warmth %.2f\n", names[i], moments[i],
                ::testing::PrintToString(sky[i]).c_str(), ::testing::PrintToString(world[i]).c_str(),
                world[i].luminance(), world[i].warmth());
  }
  test::write_screenshot(side_by_side(frames), "mistwood_start_light_day");
  enum { kDawn, kNoonIndex, kDusk, kMidnightIndex };

  // Noon is day: a blue sky, well above red and above green.
  EXPECT_GT(sky[kNoonIndex].b, sky[kNoonIndex].r + 20) << "noon sky " << sky[kNoonIndex];
  EXPECT_GT(sky[kNoonIndex].b, sky[kNoonIndex].g) << "noon sky " << sky[kNoonIndex];
  // Dawn and dusk are warm and dim: the village redder than at noon, and darker.
  for (const int low : {kDawn, kDusk}) {
    SCOPED_TRACE(names[low]);
    EXPECT_GT(world[low].warmth(), world[kNoonIndex].warmth() + 0.1) << world[low] << " against " << world[kNoonIndex];
    EXPECT_LT(world[low].luminance(), world[kNoonIndex].luminance() - 20) << world[low];
  }
  // Midnight is dark and blue: the village darker than at dusk, the sky blue above red and green
  // (not pink) and darker than dusk's.
  EXPECT_LT(world[kMidnightIndex].luminance(), world[kDusk].luminance() - 10) << world[kMidnightIndex];
  EXPECT_LT(sky[kMidnightIndex].r, 0.5 * sky[kMidnightIndex].b) << "midnight sky " << sky[kMidnightIndex];
  EXPECT_GT(sky[kMidnightIndex].b, sky[kMidnightIndex].g) << "midnight sky " << sky[kMidnightIndex];
  EXPECT_LT(sky[kMidnightIndex].luminance(), sky[kDusk].luminance()) << "midnight sky " << sky[kMidnightIndex];
  // Moonlit, not black: the village keeps some light.
  EXPECT_GT(world[kMidnightIndex].luminance(), 12.0) << world[kMidnightIndex];
}

// At noon the sun throws clear shadows: where it reaches, the village is much brighter than where
// only the ambient light falls (the same view with the sun put out).
TEST_F(VillageLight, NoonSunlightOutweighsTheShadowSide) {
  install_village();
  state().world.camera.yaw = kLookingSouth;
  const SkyMask mask = sky_mask();
  const CapturedFrame noon = frame_at(kNoon);
  state().world.zone->environment.sun.intensity = 0.0f;
  const CapturedFrame sunless = frame_at(kNoon);
  const MeanColor lit = mean_color(noon, mask, false);
  const MeanColor shade = mean_color(sunless, mask, false);
  EXPECT_GT(lit.luminance(), kShadowContrast * shade.luminance()) << lit << " against " << shade;
}

}  // namespace
}  // namespace kestrove::renderer
