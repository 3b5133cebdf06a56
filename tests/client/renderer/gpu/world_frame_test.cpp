// The installed zone on screen (lavapipe under Xvfb, validation on): installation and its
// failures, lit frames at two times of day, the see-through pipeline without a cut, in-place
// ground edits, replacing and clearing a zone many times, the tonemap against a reference, and a
// screenshot of the glade.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "world/building/house_budget.hpp"
#include "client/renderer/world_render.hpp"
#include "core/file.hpp"
#include "content/day_night/day_night.hpp"
#include "support/glade_zone.hpp"
#include "support/house_town.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

using test::GpuTest;

TEST_F(WorldFrame, NoonLightsTheGroundMoreThanMidnightAndNothingIsBlack) {
  // 40 x 40 tiles of 2 m: the ground fills the whole view, top rows included.
  install(meadow(40, 40), 20, 20);
  renderer_->set_world_time_seconds(kNoon);
  const CapturedFrame noon = draw_world();
  renderer_->set_world_time_seconds(kMidnight);
  const CapturedFrame midnight = draw_world();
  ASSERT_EQ(noon.width, kWidth);

  auto top_rows = [](const CapturedFrame& f) {
    double sum = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) sum += pixel(f, x, y).sum();
    }
    return sum / (16.0 * f.width);
  };
  EXPECT_GT(top_rows(noon), 1.5 * top_rows(midnight)) << top_rows(noon) << " vs " << top_rows(midnight);
  // A NaN anywhere in the shading would come out black; so would an unlit, undrawn pixel.
  for (const CapturedFrame* f : {&noon, &midnight}) {
    std::size_t black = 0;
    for (std::uint32_t y = 0; y < f->height; ++y) {
      for (std::uint32_t x = 0; x < f->width; ++x) black += pixel(*f, x, y) == Rgb{};
    }
    EXPECT_EQ(black, 0u) << (f == &noon ? "noon" : "midnight");
  }
  // The player's tile is drawn (the swapchain's clear colour would be about (53, 67, 75) in sRGB).
  const Rgb player = tile_pixel(noon, {20, 20});
  const Rgb clear{53, 67, 75};
  EXPECT_GT(std::abs(player.r - clear.r) + std::abs(player.g - clear.g) + std::abs(player.b - clear.b), 30);
}

TEST_F(WorldFrame, SeeThroughPipelineWithoutACutDrawsLikeTheNormalOne) {
  zone::ZoneDefinition z = meadow(12, 12);
  // Models between the camera (south of the player, on +Z) and the player, and beside it.
  place(z, kRock, 6, 7);
  place(z, kCrate, 5, 6);
  place(z, kRock, 7, 8);
  install(std::move(z), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  RendererState& r = state();

  // A still player and one instant for every frame (fog drifts with the clock), so that the
  // frames differ only by their pipelines.
  r.world.player_playback.reset();
  const auto instant = clock_.t;
  r.see_through_occluders = false;
  const CapturedFrame without_cut = draw_world();
  const VkPipeline see_through = r.world_pipelines.see_through;
  r.world_pipelines.see_through = r.world_pipelines.normal;
  clock_.t = instant;
  const CapturedFrame normal = draw_world();
  r.world_pipelines.see_through = see_through;
  EXPECT_TRUE(without_cut.pixels == normal.pixels);

  // With the cut on, the models in front of the player lose pixels: the frames differ.
  r.see_through_occluders = true;
  clock_.t = instant;
  const CapturedFrame cut = draw_world();
  std::size_t changed = 0;
  for (std::size_t i = 0; i < cut.pixels.size(); ++i) changed += cut.pixels[i] != without_cut.pixels[i];
  EXPECT_GT(changed, 100u);
}

TEST_F(WorldFrame, PaintedTileIsRewrittenInPlaceByTheNextFrame) {
  install(meadow(12, 12), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  const zone::TilePosition painted{4, 6}, far{8, 5};
  const CapturedFrame before = draw_world();
  const Rgb painted_before = tile_pixel(before, painted);
  const Rgb far_before = tile_pixel(before, far);

  RendererState& r = state();
  auto outcome = r.world.zone->apply_edit(
      zone::ZoneEdit{zone::ZoneEdit::PaintTiles{{painted}, zone::GroundTilePreset::Stone}});
  ASSERT_TRUE(outcome) << outcome.error().chain();
  ASSERT_EQ(outcome->ground_tiles, std::vector<zone::TilePosition>{painted});
  mark_ground_tiles_dirty(r, outcome->ground_tiles);
  EXPECT_EQ(r.world.dirty_ground_tiles, (DirtyGroundTiles{6 * 12 + 4}));

  const std::uint64_t objects = context().vk.objects_created;
  const CapturedFrame after = draw_world();
  // Written inside the frame's own command buffer: no new buffer, no staging.
  EXPECT_EQ(context().vk.objects_created, objects);
  EXPECT_TRUE(r.world.dirty_ground_tiles.empty());
  const Rgb painted_after = tile_pixel(after, painted);
  EXPECT_GT(std::abs(painted_after.r - painted_before.r) + std::abs(painted_after.g - painted_before.g) +
                std::abs(painted_after.b - painted_before.b),
            20);
  EXPECT_EQ(tile_pixel(after, far), far_before);
}

TEST_F(WorldFrame, InstallationRulesAndFailures) {
  RendererState& r = state();
  const std::uint64_t live = ledger().live_allocations;
  const VkDeviceSize bytes = ledger().live_bytes;

  // A broken installation leaves nothing: no zone, no zone memory.
  struct Failure {
    const char* name;
    zone::ZoneDefinition zone;
    std::uint32_t x, y;
    std::string error_start;
  };
  zone::ZoneDefinition missing_player = meadow(4, 4);
  missing_player.player_asset = "models/characters/missing.glb";
  zone::ZoneDefinition bad_path = meadow(4, 4);
  bad_path.player_asset = "../player.glb";
  zone::ZoneDefinition missing_asset = meadow(4, 4);
  place(missing_asset, kRock, 1, 1);
  place(missing_asset, "models/rocks/no_such_rock.glb", 2, 2);
  // One house more than the house budget lets in: refused before any house is built.
  const std::size_t past_house_limit =
      test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes) + 1;
  const Failure failures[] = {
      {"missing player model", missing_player, 1, 1, "load player asset assets/models/characters/missing.glb: "},
      {"player path leaving the assets", bad_path, 1, 1,
       "asset path must not escape the assets directory: \"../player.glb\""},
      {"missing placed model", missing_asset, 1, 1, "load zone asset assets/models/rocks/no_such_rock.glb: "},
      {"too large to draw", meadow(200, 1000), 1, 1, "zone \"meadow\" is too large to draw"},
      {"too many houses to draw", test::house_town(past_house_limit), 0, 0,
       "zone \"house_town\" has too many houses to draw"},
      {"tile off the grid", meadow(4, 4), 4, 0, "player tile (4, 0) is outside zone \"meadow\""},
  };
  for (const Failure& f : failures) {
    auto installed = renderer_->install_zone(f.zone, f.x, f.y);
    ASSERT_FALSE(installed) << f.name;
    EXPECT_EQ(installed.error().chain().rfind(f.error_start, 0), 0u) << f.name << ": " << installed.error().chain();
    EXPECT_FALSE(r.world.zone) << f.name;
    EXPECT_FALSE(r.world.ground_mesh) << f.name;
    EXPECT_TRUE(r.world.zone_assets.empty()) << f.name;
    EXPECT_EQ(ledger().live_allocations, live) << f.name;
    EXPECT_EQ(ledger().live_bytes, bytes) << f.name;
  }
  EXPECT_TRUE(r.world.blocked_tiles()->empty());

  // Placements of one path share one model; models in path order, instances in placement order.
  zone::ZoneDefinition z = meadow(6, 6);
  place(z, kRock, 1, 1);
  place(z, kCrate, 2, 2);
  place(z, kRock, 3, 3);
  install(z, 2, 3);
  ASSERT_EQ(r.world.zone_assets.size(), 2u);
  EXPECT_EQ(r.world.zone_assets[0].path, kCrate);
  EXPECT_EQ(r.world.zone_assets[1].path, kRock);
  ASSERT_EQ(r.world.zone_assets[1].instances.size(), 2u);
  EXPECT_EQ(r.world.zone_assets[1].instances[0].placement_index, 0u);
  EXPECT_EQ(r.world.zone_assets[1].instances[1].placement_index, 2u);
  ASSERT_TRUE(r.world.zone_assets[0].metadata);
  EXPECT_EQ(r.world.zone_assets[0].metadata->name, "Wooden crate");
  EXPECT_TRUE(r.world.player_mesh && r.world.entity_marker_mesh && r.world.npc_placeholder_mesh);
  // The sample player is skinned and stands in its "Idle" clip.
  ASSERT_TRUE(r.world.player_animation);
  ASSERT_TRUE(r.world.player_playback);
  EXPECT_EQ(r.world.player_animation->clips[r.world.player_playback->clip].name, "Idle");
  // The blocked-tile set is built once per zone state and shared.
  const auto blocked = r.world.blocked_tiles();
  EXPECT_EQ(r.world.blocked_tiles().get(), blocked.get());

  // The same zone again: no GPU work, the player moves, hover and target are forgotten.
  const std::uint64_t generation = r.world.zone_generation;
  const std::uint64_t objects = context().vk.objects_created;
  r.world.move_target = zone::TilePosition{1, 1};
  r.world.hovered_tile = zone::TilePosition{0, 0};
  ASSERT_TRUE(renderer_->play_player_animation("walk", false));
  install(z, 4, 4);
  EXPECT_EQ(r.world.zone_generation, generation);
  EXPECT_EQ(context().vk.objects_created, objects);
  EXPECT_EQ(r.world.player_tile, (zone::TilePosition{4, 4}));
  EXPECT_FALSE(r.world.move_target);
  EXPECT_FALSE(r.world.hovered_tile);
  ASSERT_TRUE(r.world.player_playback);
  EXPECT_EQ(r.world.player_animation->clips[r.world.player_playback->clip].name, "Idle");
  EXPECT_TRUE(r.world.player_playback->looping);

  // An off-grid tile leaves the installed zone as it was.
  EXPECT_FALSE(renderer_->install_zone(z, 6, 0));
  EXPECT_TRUE(r.world.zone);
  EXPECT_EQ(r.world.player_tile, (zone::TilePosition{4, 4}));

  // A zone from the server: the player keeps a walkable tile, else goes to the new spawn.
  zone::ZoneDefinition flooded = meadow(6, 6);
  flooded.tile_types["water"] = {{0.1f, 0.2f, 0.5f, 1.0f}, false};
  flooded.tiles[4][4] = "water";
  flooded.spawn = {1, 2};
  ASSERT_TRUE(renderer_->replace_server_zone(flooded));
  EXPECT_EQ(r.world.player_tile, (zone::TilePosition{1, 2}));
  EXPECT_GT(r.world.zone_generation, generation);
  EXPECT_NE(r.world.blocked_tiles().get(), blocked.get());
  flooded.id = "meadow-2";
  r.world.player_tile = zone::TilePosition{3, 3};
  ASSERT_TRUE(renderer_->replace_server_zone(flooded));
  EXPECT_EQ(r.world.player_tile, (zone::TilePosition{3, 3}));

  // A player model without a skin installs without animation and plays nothing.
  zone::ZoneDefinition still = meadow(4, 4);
  still.player_asset = kRock;
  install(still, 1, 1);
  EXPECT_FALSE(r.world.player_animation);
  EXPECT_FALSE(r.world.player_playback);

  renderer_->clear_world_resources();
  EXPECT_FALSE(r.world.zone);
  EXPECT_TRUE(r.materials.cache.empty());
  EXPECT_EQ(ledger().live_allocations, live);
}

TEST_F(WorldFrame, ReplacingAndClearingAHundredTimesReturnsEveryAllocation) {
  const std::uint64_t live = ledger().live_allocations;
  const VkDeviceSize bytes = ledger().live_bytes;
  zone::ZoneDefinition a = meadow(10, 8);
  place(a, kRock, 2, 2);
  place(a, kRock, 3, 2);
  place(a, kCrate, 4, 4);
  zone::ZoneDefinition b = meadow(7, 9);
  b.id = "meadow-east";
  place(b, kCrate, 1, 1);
  for (int i = 0; i < 100; ++i) {
    install(a, 5, 4);
    ASSERT_TRUE(renderer_->replace_server_zone(b)) << i;
    // Now and then a frame uses the zone before it is replaced again.
    if (i % 25 == 0) draw_world();
    renderer_->clear_world_resources();
    ASSERT_EQ(ledger().live_allocations, live) << "after round " << i;
  }
  EXPECT_EQ(ledger().live_bytes, bytes);
  EXPECT_TRUE(state().materials.cache.empty());
}

// The tonemap shader's formula, written again in C++ for one pixel.
std::array<float, 3> tonemap_reference(std::array<float, 3> lit, std::array<float, 3> bloom, const SceneUniform& s,
                                       float u, float v, float frag_x, float frag_y) {
  auto luma = [](const std::array<float, 3>& c) { return c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f; };
  std::array<float, 3> c{};
  for (int i = 0; i < 3; ++i) {
    c[i] = std::max(lit[i] + bloom[i] * s.post_bloom[0], 0.0f) * s.post_tone[0] * s.post_white_balance[i];
    c[i] = std::pow(c[i] / 0.18f, s.post_tone[1]) * 0.18f;
  }
  // Fitted ACES: M1 and M2 given by columns.
  const float m1[3][3] = {{0.59719f, 0.076f, 0.0284f}, {0.35458f, 0.90834f, 0.13383f}, {0.04823f, 0.01566f, 0.83777f}};
  const float m2[3][3] = {{1.60475f, -0.10208f, -0.00327f}, {-0.53108f, 1.10813f, -0.07276f}, {-0.07367f, -0.00605f, 1.07602f}};
  std::array<float, 3> a{}, b{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) a[r] += m1[k][r] * c[k] / 0.6f;
  }
  for (float& x : a) x = (x * (x + 0.0245786f) - 0.000090537f) / (x * (0.983729f * x + 0.432951f) + 0.238081f);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) b[r] += m2[k][r] * a[k];
    b[r] = std::clamp(b[r], 0.0f, 1.0f);
  }
  const float l = luma(b);
  const float du = u - 0.5f, dv = v - 0.5f;
  const float d = std::sqrt(du * du + dv * dv) * 1.4142135f;
  const float t = std::clamp((d - 0.35f) / (1.1f - 0.35f), 0.0f, 1.0f);
  const float vignette = 1.0f - s.post_tone[3] * t * t * (3.0f - 2.0f * t);
  const float noise = [&] {
    const float q = frag_x * 0.06711056f + frag_y * 0.00583715f;
    const float f = 52.982918f * (q - std::floor(q));
    return f - std::floor(f);
  }();
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    float x = std::max(l + (b[i] - l) * s.post_tone[2], 0.0f) * vignette;
    x = std::clamp(x, 0.0f, 1.0f);
    x = x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
    out[i] = std::clamp(x + (noise - 0.5f) / 255.0f, 0.0f, 1.0f);
  }
  return out;
}

TEST_F(WorldFrame, TonemapOfAFlatColourMatchesTheReference) {
  RendererState& r = state();
  const VulkanContext& c = context();
  // The Scene block the tonemap reads (slot 0), at a fixed time of day.
  renderer_->set_world_time_seconds(kNoon);
  ASSERT_TRUE(update_scene_uniform(r, 0, std::nullopt));
  const SceneUniform scene = SceneUniform::create(day_night::environment_at_time(environment::ZoneEnvironment{}, kNoon),
                                                  std::nullopt, {}, r.fog_march_steps, false, 1.0f, 0.0f, {});
  const VkExtent2D extent = r.swapchain.extent;
  const PostTarget& target = r.post.targets.at(0);

  // A render pass that only clears, compatible with the bloom images' framebuffers; and an
  // output image in the swapchain's format with a pass compatible with the tonemap pipeline.
  auto clear_pass = post::create_post_render_pass(c, r.swapchain.scene_color_format, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                  VK_IMAGE_LAYOUT_UNDEFINED, "test clear pass");
  ASSERT_TRUE(clear_pass);
  // A pass of the swapchain's kind, so that the tonemap pipeline accepts it; the copy afterwards
  // waits through a barrier of its own.
  auto output_pass = create_swapchain_render_pass(c, r.swapchain.swapchain_format, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                                  "test output pass");
  ASSERT_TRUE(output_pass);
  const ColorTarget& out = make_color_target_on(r.swapchain.swapchain_format, extent.width, extent.height, *output_pass);
  ASSERT_NE(out.framebuffer, VK_NULL_HANDLE);

  struct Case {
    std::array<float, 3> lit, bloom;
  };
  for (const Case& k : {Case{{0.5f, 0.3f, 0.1f}, {1.0f, 0.75f, 0.5f}}, Case{{4.0f, 3.5f, 3.0f}, {0, 0, 0}},
                        Case{{0.02f, 0.01f, 0.005f}, {0.0f, 0.0f, 0.0f}}}) {
    const std::vector<std::uint8_t> pixels =
        read_back(VkDeviceSize{extent.width} * extent.height * 4, [&](VkCommandBuffer cmd, VkBuffer host) {
          auto clear_to = [&](const PostImage& image, const std::array<float, 3>& colour) {
            VkClearValue v{};
            v.color = {{colour[0], colour[1], colour[2], 1.0f}};
            VkRenderPassBeginInfo rbi{};
            rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rbi.renderPass = *clear_pass;
            rbi.framebuffer = image.framebuffer;
            rbi.renderArea = {{0, 0}, {image.width, image.height}};
            rbi.clearValueCount = 1;
            rbi.pClearValues = &v;
            c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
            c.vk.CmdEndRenderPass(cmd);
          };
          // The tonemap reads the lit image the fog pass writes.
          clear_to(target.lit, k.lit);
          clear_to(target.bloom.front(), k.bloom);
          VkClearValue black{};
          VkRenderPassBeginInfo rbi{};
          rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
          rbi.renderPass = out.pass;
          rbi.framebuffer = out.framebuffer;
          rbi.renderArea = {{0, 0}, extent};
          rbi.clearValueCount = 1;
          rbi.pClearValues = &black;
          c.vk.CmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
          const VkViewport viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
          const VkRect2D scissor{{0, 0}, extent};
          c.vk.CmdSetViewport(cmd, 0, 1, &viewport);
          c.vk.CmdSetScissor(cmd, 0, 1, &scissor);
          record_tonemap(r, cmd, 0, 0);
          c.vk.CmdEndRenderPass(cmd);
          VkImageMemoryBarrier written{};
          written.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
          written.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
          written.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
          written.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
          written.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
          written.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
          written.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
          written.image = out.image.image;
          written.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
          c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                  0, nullptr, 0, nullptr, 1, &written);
          VkBufferImageCopy region{};
          region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
          region.imageExtent = {extent.width, extent.height, 1};
          c.vk.CmdCopyImageToBuffer(cmd, out.image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host, 1, &region);
        });
    ASSERT_EQ(pixels.size(), std::size_t{extent.width} * extent.height * 4);
    const bool bgra = r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_SRGB ||
                      r.swapchain.swapchain_format == VK_FORMAT_B8G8R8A8_UNORM;
    int worst = 0;
    for (std::uint32_t y = 0; y < extent.height; ++y) {
      for (std::uint32_t x = 0; x < extent.width; ++x) {
        const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
        const auto want = tonemap_reference(k.lit, k.bloom, scene, fx / static_cast<float>(extent.width),
                                            fy / static_cast<float>(extent.height), fx, fy);
        const std::uint8_t* p = &pixels[(std::size_t{y} * extent.width + x) * 4];
        const int got[3] = {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2]};
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(got[i] - static_cast<int>(std::lround(want[i] * 255.0f))));
      }
    }
    // Half-float storage of the inputs and the driver's pow and exp2 cost at most a step or two.
    EXPECT_LE(worst, 2) << "lit " << k.lit[0] << ", " << k.lit[1] << ", " << k.lit[2];
  }
  c.vk.DestroyRenderPass(c.device, *clear_pass, nullptr);
}

TEST_F(WorldFrame, SampleZoneScreenshotAt1280x720) {
  ASSERT_NO_FATAL_FAILURE(glade_at_spawn(1280, 720));
  EXPECT_EQ(state().world.zone_assets.size(), 3u);
  renderer_->set_world_time_seconds(400.0);  // mid-morning
  CapturedFrame frame = draw_world();
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 720u);

  // Neither blank nor one flat colour: many distinct colours, and a real spread of brightness.
  std::set<std::uint32_t> colours;
  int darkest = 765, brightest = 0;
  for (std::uint32_t y = 0; y < frame.height; y += 3) {
    for (std::uint32_t x = 0; x < frame.width; x += 3) {
      const Rgb p = pixel(frame, x, y);
      colours.insert(static_cast<std::uint32_t>(p.r << 16 | p.g << 8 | p.b));
      darkest = std::min(darkest, p.sum());
      brightest = std::max(brightest, p.sum());
    }
  }
  EXPECT_GT(colours.size(), 200u);
  EXPECT_GT(brightest - darkest, 120);

  // The picture, for a person to look at; written below the build folder only.
  const std::string file = test::write_screenshot(frame, "mistwood_glade_1280x720");
  EXPECT_GT(std::filesystem::file_size(file), 10000u);
}

class TimedFrame : public WorldFrame {
 protected:
  void customize(RendererOptions& o) override { o.pass_timestamps = true; }
};

TEST_F(TimedFrame, PassTimesAddUpFromTheFramesBefore) {
  install(meadow(8, 8), 4, 4);
  const PassTimestamps& t = state().timestamps;
  ASSERT_TRUE(t.enabled) << "the software driver counts time on its graphics queue";
  ASSERT_NE(t.pool, VK_NULL_HANDLE);
  for (int i = 0; i < 6; ++i) draw_world();
  // Each image's times are read when the image is drawn again, so the last frames are not in yet.
  EXPECT_GE(t.frames, 1u);
  EXPECT_LT(t.frames, 6u);
  EXPECT_GT(t.total_ms[static_cast<std::size_t>(FramePass::World)], 0.0);
  EXPECT_GT(t.total_ms[static_cast<std::size_t>(FramePass::Swapchain)], 0.0);
}

// Menu frames record the swapchain pass alone (and each slot's portrait clear, once); the first
// world frame after them finds every image it reads in the layout it expects (the layer watches)
// and draws the world as it does later on.
TEST_F(TimedFrame, MenuFramesRecordNoWorldPassAndTheWorldAfterThemIsDrawnWhole) {
  install(meadow(8, 8), 4, 4);
  renderer_->set_world_time_seconds(kNoon);
  RendererState& r = state();
  // The clock stands still, so the frames differ only by what their screen draws.
  auto draw_screen = [&](hud::UiScreen screen) {
    r.ui.screen = screen;
    auto drawn = renderer_->draw(*window_);
    EXPECT_TRUE(drawn) << drawn.error().chain();
    auto frame = renderer_->captured_frame();
    EXPECT_TRUE(frame) << frame.error().chain();
    return frame ? std::move(*frame) : CapturedFrame{};
  };
  CapturedFrame title;
  for (int i = 0; i < 5; ++i) title = draw_screen(hud::UiScreen::Title);
  const PassTimestamps& t = r.timestamps;
  ASSERT_GE(t.frames, 1u);
  for (const FramePass pass : {FramePass::GroundUpdates, FramePass::Shadows, FramePass::World, FramePass::SelectionMask,
                               FramePass::Fog, FramePass::Bloom}) {
    EXPECT_EQ(t.total_ms[static_cast<std::size_t>(pass)], 0.0) << "pass " << static_cast<int>(pass);
  }
  EXPECT_GT(t.total_ms[static_cast<std::size_t>(FramePass::Swapchain)], 0.0);

  const CapturedFrame first_world = draw_screen(hud::UiScreen::InWorld);
  for (int i = 0; i < 3; ++i) draw_screen(hud::UiScreen::InWorld);
  draw_screen(hud::UiScreen::Title);
  const CapturedFrame later_world = draw_screen(hud::UiScreen::InWorld);
  ASSERT_EQ(first_world.width, kWidth);
  EXPECT_TRUE(first_world.pixels == later_world.pixels);
  // The world replaced the menu: most pixels changed.
  std::size_t same = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) same += pixel(first_world, x, y) == pixel(title, x, y);
  }
  EXPECT_LT(same, std::size_t{kWidth} * kHeight / 4);
}

}  // namespace
}  // namespace kestrove::renderer
