// The hovered target's outline and name label and the player portrait on screen (lavapipe under
// Xvfb, validation with synchronisation checks on: the mask pass stores the scene depth that fog
// and the composite read afterwards).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

// A zone drawn in the world view, and the portrait target of a frame slot read back: four half
// floats per texel, rows of 256.
class Hover : public WorldFrame {
 protected:
  static constexpr std::size_t kPixel = 8;

  std::vector<std::uint8_t> read_portrait(std::uint32_t slot) {
    const VulkanContext& c = context();
    EXPECT_TRUE(c.vk.DeviceWaitIdle(c.device) == VK_SUCCESS);
    const OffscreenSceneTarget& portrait = state().swapchain.portrait;
    const VkImage image = portrait.color_images.at(slot);
    EXPECT_EQ(state().swapchain.scene_color_format, VK_FORMAT_R16G16B16A16_SFLOAT) << "the software driver's HDR format";
    std::vector<std::uint8_t> pixels = read_back(
        VkDeviceSize{kPortraitSize} * kPortraitSize * kPixel, [&](VkCommandBuffer cmd, VkBuffer host) {
          VkImageMemoryBarrier b{};
          b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
          b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
          b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
          b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
          b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
          b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
          b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
          b.image = image;
          b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
          c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                  nullptr, 0, nullptr, 1, &b);
          VkBufferImageCopy region{};
          region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
          region.imageExtent = {kPortraitSize, kPortraitSize, 1};
          c.vk.CmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host, 1, &region);
          b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
          b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
          b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
          b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
          c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                                  nullptr, 0, nullptr, 1, &b);
        });
    EXPECT_EQ(pixels.size(), std::size_t{kPortraitSize} * kPortraitSize * kPixel);
    return pixels;
  }

  // Whether a texel is covered (alpha non-zero).
  static bool covered(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) {
    std::uint16_t alpha = 0;
    std::memcpy(&alpha, &pixels[(std::size_t{y} * kPortraitSize + x) * kPixel + 6], 2);
    return alpha != 0;
  }

  // Covered texels in the square [from, to) on both axes.
  static std::size_t covered_in(const std::vector<std::uint8_t>& pixels, std::uint32_t from, std::uint32_t to) {
    std::size_t n = 0;
    for (std::uint32_t y = from; y < to; ++y) {
      for (std::uint32_t x = from; x < to; ++x) n += covered(pixels, x, y);
    }
    return n;
  }
};

bool outline_coloured(Rgb p) { return p.r > 225 && p.g > 190 && p.g < 245 && p.b < 110; }

// Pixels of the outline's colour (1.0, 0.82, 0.08) blended at 0.95 over the world that a frame has
// and the same view without a hover has not, from row `from_row` down: the in-world HUD draws
// yellow text of its own, and the name label sits above the figure.
std::size_t outline_pixels(const CapturedFrame& without, const CapturedFrame& f, std::uint32_t from_row = 0) {
  std::size_t n = 0;
  for (std::uint32_t y = from_row; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      n += outline_coloured(pixel(f, x, y)) && !outline_coloured(pixel(without, x, y));
    }
  }
  return n;
}

TEST_F(Hover, HoveringThePlayerOutlinesItAndClearingTheHoverRemovesIt) {
  install(meadow(12, 12), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  state().ui.screen = hud::UiScreen::InWorld;
  const CapturedFrame plain = draw_world();
  // The window's centre looks at the camera target, the player.
  ASSERT_TRUE(renderer_->update_hovered_world_entity(kWidth / 2.0, kHeight / 2.0, kWidth, kHeight));
  ASSERT_EQ(state().world.hovered_entity, (HoveredWorldTarget{HoveredWorldTarget::LocalPlayer{}}));
  const CapturedFrame hovered = draw_world();
  test::write_screenshot(hovered, "hover_outline_player");
  const auto top = project({state().world.zone->tile_center({6, 6})[0], 1.9f, state().world.zone->tile_center({6, 6})[2]});
  ASSERT_TRUE(top);
  // A ring two pixels wide around a figure some 30 pixels tall, below its label.
  EXPECT_GT(outline_pixels(plain, hovered, top->second), 40u);
  // Its name label, "You", in the label's yellow above the figure.
  std::size_t label = 0;
  for (std::uint32_t y = top->second > 40 ? top->second - 40 : 0; y < top->second; ++y) {
    for (std::uint32_t x = top->first > 30 ? top->first - 30 : 0; x < std::min(top->first + 30, kWidth); ++x) {
      const Rgb p = pixel(hovered, x, y);
      label += p.r > 230 && p.g > 200 && p.b < 90;
    }
  }
  EXPECT_GT(label, 10u);
  // The mask is cleared every frame: without a hover the outline goes.
  EXPECT_TRUE(renderer_->update_hovered_world_entity(0.0, 0.0, kWidth, kHeight));
  EXPECT_EQ(outline_pixels(plain, draw_world()), 0u);
}

// Outline-coloured pixels inside the square of `radius` around a point.
std::size_t outline_pixels_around(const CapturedFrame& f, std::pair<std::uint32_t, std::uint32_t> at, int radius) {
  std::size_t n = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int x = static_cast<int>(at.first) + dx, y = static_cast<int>(at.second) + dy;
      if (x < 0 || y < 0 || x >= static_cast<int>(f.width) || y >= static_cast<int>(f.height)) continue;
      const Rgb p = pixel(f, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      n += outline_coloured(p);
    }
  }
  return n;
}

TEST_F(Hover, ThePauseScreenDrawsNoOutline) {
  install(meadow(12, 12), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  RendererState& r = state();
  r.draw_in_world_hud = false;
  // The pause panel covers the middle of this small window, and the player with it: the hovered
  // target is an NPC five tiles to the player's left, in the strip the panel leaves open.
  protocol::EntitySnapshot npc;
  npc.entity_id.bytes[0] = 7;
  npc.kind = protocol::WorldEntityKind::Npc;
  npc.display_name = "Warden";
  npc.tile_x = 1;
  npc.tile_y = 6;
  Uuid local;
  local.bytes[0] = 1;
  renderer_->update_world_entities({npc}, local);
  math::Vec3 middle = r.world.zone->tile_center({1, 6});
  middle[1] = 0.5f * r.world.zone->tile_size;
  const auto at = project(middle);
  ASSERT_TRUE(at);
  ASSERT_LT(at->first, 36u) << "the NPC must stand left of the pause panel";
  const HoveredWorldTarget target{HoveredWorldTarget::Entity{npc.entity_id}};
  const auto frame_at = [&](hud::UiScreen screen, bool hovered) {
    r.ui.screen = screen;
    if (hovered) {
      r.world.hovered_entity = target;
    } else {
      r.world.hovered_entity.reset();
    }
    clock_.t = std::chrono::seconds(5);  // the same instant for every frame
    const auto drawn = renderer_->draw(*window_);
    EXPECT_TRUE(drawn) << drawn.error().chain();
    auto frame = renderer_->captured_frame();
    EXPECT_TRUE(frame) << frame.error().chain();
    return frame ? std::move(*frame) : CapturedFrame{};
  };
  // In the world the NPC gets its outline; paused, the same stored target gets none.
  const CapturedFrame in_world = frame_at(hud::UiScreen::InWorld, true);
  test::write_screenshot(in_world, "hover_outline_npc");
  EXPECT_GT(outline_pixels_around(in_world, *at, 24), 20u);
  const CapturedFrame paused = frame_at(hud::UiScreen::Paused, true);
  test::write_screenshot(paused, "hover_paused");
  EXPECT_EQ(outline_pixels_around(paused, *at, 24), 0u);
  const CapturedFrame paused_plain = frame_at(hud::UiScreen::Paused, false);
  EXPECT_EQ(paused.pixels, paused_plain.pixels) << "a stored hover changes nothing on the pause screen";
}

// A 16-bit float's value (no infinities or NaNs come out of the world pass).
float half_value(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const float mantissa = static_cast<float>(h & 0x3ff);
  const float magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0f + mantissa, exponent - 25);
  return (h & 0x8000) != 0 ? -magnitude : magnitude;
}

// The portrait's linear HDR texels as a picture to look at: clamped, sRGB-encoded, transparent
// texels shown black.
CapturedFrame portrait_picture(const std::vector<std::uint8_t>& texels) {
  CapturedFrame f;
  f.width = f.height = kPortraitSize;
  f.bgra = false;
  f.pixels.resize(std::size_t{kPortraitSize} * kPortraitSize * 4);
  for (std::size_t i = 0; i < std::size_t{kPortraitSize} * kPortraitSize; ++i) {
    for (std::size_t ch = 0; ch < 4; ++ch) {
      std::uint16_t h = 0;
      std::memcpy(&h, &texels[i * 8 + ch * 2], 2);
      const float v = std::clamp(half_value(h), 0.0f, 1.0f);
      const float encoded = ch == 3 ? v : (v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f);
      f.pixels[i * 4 + ch] = static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
    }
  }
  return f;
}

TEST_F(Hover, ThePortraitShowsThePlayerAfterAFrame) {
  install(meadow(12, 12), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  const std::uint32_t slot = state().frame.current_slot;
  draw_world();
  const std::vector<std::uint8_t> pixels = read_portrait(slot);
  ASSERT_EQ(pixels.size(), std::size_t{kPortraitSize} * kPortraitSize * kPixel);
  // The face fills the middle: most centre pixels are covered (alpha non-zero), the corners not.
  EXPECT_GT(covered_in(pixels, 96, 160), 64u * 64u / 2);
  test::write_screenshot(portrait_picture(pixels), "player_portrait");
  EXPECT_FALSE(covered(pixels, 0, 0));
  EXPECT_FALSE(covered(pixels, kPortraitSize - 1, kPortraitSize - 1));
}

// Once the zone is gone the player frame shows no face: the frames after a failed installation
// (the in-world screen without a zone) and the title screen clear both slots' portraits that the
// world frames before them drew the player into.
TEST_F(Hover, NoSlotKeepsThePlayersFaceOnceTheZoneIsGone) {
  struct Case {
    const char* name;
    std::function<void()> zone_goes;
    std::function<void()> next_frame;
  };
  const Case cases[] = {
      {"failed_installation",
       [&] {
         zone::ZoneDefinition broken = meadow(12, 12);
         broken.player_asset = "models/characters/no_such_player.glb";
         EXPECT_FALSE(renderer_->install_zone(std::move(broken), 6, 6));
         EXPECT_FALSE(state().world.zone.has_value());
       },
       [&] { draw_world(); }},
      {"back_at_the_title",
       [] {},
       [&] {
         state().ui.screen = hud::UiScreen::Title;
         clock_.t += std::chrono::milliseconds(16);
         const auto drawn = renderer_->draw(*window_);
         EXPECT_TRUE(drawn) << drawn.error().chain();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(meadow(12, 12), 6, 6);
    renderer_->set_world_time_seconds(kNoon);
    for (std::uint32_t i = 0; i < kFrameSlots; ++i) draw_world();
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      EXPECT_GT(covered_in(read_portrait(slot), 96, 160), 64u * 64u / 2) << "slot " << slot << " before";
    }
    c.zone_goes();
    CapturedFrame last;
    for (std::uint32_t i = 0; i < kFrameSlots; ++i) {
      c.next_frame();
      auto frame = renderer_->captured_frame();
      ASSERT_TRUE(frame) << frame.error().chain();
      last = std::move(*frame);
    }
    test::write_screenshot(last, std::string("portrait_zone_gone_") + c.name);
    for (std::uint32_t slot = 0; slot < kFrameSlots; ++slot) {
      const std::vector<std::uint8_t> pixels = read_portrait(slot);
      EXPECT_EQ(covered_in(pixels, 0, kPortraitSize), 0u) << "slot " << slot << " after";
      if (slot == 0) test::write_screenshot(portrait_picture(pixels), std::string("portrait_after_") + c.name);
    }
  }
}

}  // namespace
}  // namespace kestrove::renderer
