// Houses and placed models on a real device, and zone edits followed by the renderer: the village
// drawn with its houses, paint edits through the frame's ground update, placement edits on the
// instance records, house rebuilds that return their memory, a failed upload that leaves nothing,
// and frames after refused edits.
#include <filesystem>

#include <fmt/format.h>

#include "client/geometry/house/building_mesh.hpp"
#include "world/building/house_budget.hpp"
#include "client/renderer/world_shading.hpp"
#include "client/renderer/zone_objects.hpp"
#include "support/house_town.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

using building::BuildingStyle;
using building::EdgeSide;
using zone::TilePosition;
using zone::ZoneEdit;

building::ZoneBuilding square_house(BuildingStyle style, std::uint32_t x, std::uint32_t y) {
  std::vector<TilePosition> tiles;
  for (std::uint32_t i = x; i < x + 4; ++i) {
    for (std::uint32_t j = y; j < y + 4; ++j) tiles.push_back({i, j});
  }
  auto house = building::ZoneBuilding::create(style, std::move(tiles), {{x + 1, y}, EdgeSide::South});
  house.openings.push_back({{{x + 3, y + 1}, EdgeSide::East}, building::OpeningKind::Window});
  return house;
}

// A meadow with houses of three styles side by side in its southern half.
zone::ZoneDefinition hamlet(std::size_t houses) {
  zone::ZoneDefinition z = meadow(24, 12);
  const BuildingStyle styles[] = {BuildingStyle::WoodThatch, BuildingStyle::StoneTiled, BuildingStyle::StoneCastle,
                                  BuildingStyle::WoodThatch};
  for (std::size_t i = 0; i < houses; ++i) {
    z.buildings.push_back(square_house(styles[i % 4], 1 + 6 * static_cast<std::uint32_t>(i), 1));
  }
  z.spawn = {12, 9};
  return z;
}

class ZoneObjectsFrame : public WorldFrame {
 protected:
  Result<bool> edit(ZoneEdit e) { return renderer_->apply_server_zone_edit(e); }
};

TEST_F(ZoneObjectsFrame, TheVillageShowsItsHouses) {
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(village) << village.error().chain();
  zone::ZoneDefinition bare = village->clone();
  bare.buildings.clear();
  const zone::ZoneDefinition houses = village->clone();
  const TilePosition spawn = village->spawn;
  install(std::move(*village), spawn.tile_x, spawn.tile_y);
  ASSERT_EQ(state().world.buildings.size(), houses.buildings.size());
  renderer_->set_world_time_seconds(400.0);  // mid-morning
  // What a player sees first, for a person to look at.
  EXPECT_FALSE(save_frame_png(draw_world(), "mistwood_start_1280x720.png").empty());

  // Zoomed out and tilted, most of the village is in view: every roof whose middle is on screen
  // covers the ground drawn there without the houses.
  state().world.camera.distance = 60.0f;
  state().world.camera.pitch = 0.9f;
  const CapturedFrame with_houses = draw_world();
  EXPECT_FALSE(save_frame_png(with_houses, "mistwood_start_overview_1280x720.png").empty());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> roofs;
  const float ts = houses.tile_size;
  for (const building::ZoneBuilding& h : houses.buildings) {
    math::Vec3 middle{};
    if (h.style == BuildingStyle::StoneCastle) {
      // The flat roof, just below the wall top.
      const auto f = building_footprint(houses, h);
      const float wall_top = static_cast<float>(h.storeys) * 2.6f;
      middle = {(f[0] + f[2]) * 0.5f, (wall_top - 0.03f) * ts, (f[1] + f[3]) * 0.5f};
    } else {
      // The ridge of the last roof block: the top of its top see-through slab.
      const geometry::MeshBounds top = building_occluder_boxes(houses, h).back();
      middle = {(top.min[0] + top.max[0]) * 0.5f, top.max[1], (top.min[2] + top.max[2]) * 0.5f};
    }
    if (auto at = project(middle)) roofs.push_back(*at);
  }
  ASSERT_GE(roofs.size(), 3u);
  ASSERT_TRUE(renderer_->replace_server_zone(std::move(bare)));
  const CapturedFrame without = draw_world();
  for (const auto& [x, y] : roofs) {
    EXPECT_GT(difference(pixel(with_houses, x, y), pixel(without, x, y)), 30) << x << "," << y;
  }
}

// The cascades draw their casters by position only and placed models instanced, one draw per
// model and level; the frame must be the one drawn with the world vertex program and a draw per
// caster, close up and zoomed out (where far models drop a level).
TEST_F(ZoneObjectsFrame, BatchedShadowCastersDrawTheSameFrameAsOneDrawPerCaster) {
  auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(village) << village.error().chain();
  const TilePosition spawn = village->spawn;
  install(std::move(*village), spawn.tile_x, spawn.tile_y);
  renderer_->set_world_time_seconds(150.0);  // early morning: long shadows (the sun 17 degrees up)
  for (const float distance : {state().world.camera.distance, 60.0f}) {
    SCOPED_TRACE(distance);
    state().world.camera.distance = distance;
    const auto start = clock_.t;
    state().instanced_shadow_casters = true;
    const CapturedFrame instanced = draw_world();
    const InstanceBatcher& casters = state().shadow_casters;
    ASSERT_FALSE(casters.batches().empty());
    EXPECT_LT(casters.batches().size() * 4, casters.transforms().size());
    clock_.t = start;  // the same instant: fog and sky do not move between the two frames
    state().instanced_shadow_casters = false;
    const CapturedFrame one_by_one = draw_world();
    EXPECT_TRUE(casters.batches().empty());
    ASSERT_EQ(instanced.pixels.size(), one_by_one.pixels.size());
    EXPECT_TRUE(instanced.pixels == one_by_one.pixels);
  }
}

// Each draw of the lit world pass takes the cheapest shading variant for its box (no far cascade
// near the player, no near one far away, no cut behind the player, no window light outside the
// player's house); the frame must be the one drawn with the full shading everywhere: at the spawn,
// zoomed out, and with the player inside a house (window lights on, the house cut open).
TEST_F(ZoneObjectsFrame, ShadingVariantsDrawTheSameFrameAsTheFullShading) {
  auto village = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(village) << village.error().chain();
  ASSERT_FALSE(village->buildings.empty());
  const TilePosition spawn = village->spawn;
  const TilePosition in_house = village->buildings.front().tiles.front();
  const zone::ZoneDefinition copy = village->clone();
  struct Scene {
    TilePosition player;
    std::optional<float> distance;
  };
  for (const Scene& scene : {Scene{spawn, std::nullopt}, Scene{spawn, 60.0f}, Scene{in_house, std::nullopt}}) {
    SCOPED_TRACE(testing::Message() << scene.player.tile_x << "," << scene.player.tile_y << " "
                                    << scene.distance.value_or(0.0f));
    install(copy.clone(), scene.player.tile_x, scene.player.tile_y);
    renderer_->set_world_time_seconds(400.0);  // mid-morning: long shadows
    if (scene.distance) state().world.camera.distance = *scene.distance;
    const auto start = clock_.t;
    state().world_shading_variants = true;
    const CapturedFrame variants = draw_world();
    // The frame had placed models that left out each cascade and the cut.
    const SceneUniform& block = state().scene_uniform.last_block;
    int near_only = 0, far_only = 0, uncut = 0;
    for (const GpuZoneAsset& a : state().world.zone_assets) {
      for (const ZoneAssetInstance& i : a.instances) {
        const math::Mat4 model = world_render::model_matrix(i.position, i.rotation, i.scale);
        const auto box = world_render::model_world_box(a.bounds, model);
        if (!box) continue;
        const WorldShading s = world_render::world_shading_for_box(block, *box, true, false);
        near_only += !s.far_cascade;
        far_only += !s.near_cascade;
        uncut += !s.see_through;
      }
    }
    EXPECT_GT(near_only, 0);
    EXPECT_GT(far_only, 0);
    EXPECT_GT(uncut, 0);
    clock_.t = start;  // the same instant: fog and sky do not move between the two frames
    state().world_shading_variants = false;
    const CapturedFrame full = draw_world();
    state().world_shading_variants = true;
    ASSERT_EQ(variants.pixels.size(), full.pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < full.pixels.size(); ++i) differing += variants.pixels[i] != full.pixels[i];
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(ZoneObjectsFrame, PaintEditsGoThroughTheFramesGroundUpdate) {
  install(meadow(12, 12), 6, 6);
  renderer_->set_world_time_seconds(kNoon);
  const TilePosition painted{4, 6}, other{8, 5};
  const CapturedFrame before = draw_world();

  const std::uint64_t objects = context().vk.objects_created;
  ASSERT_EQ(edit(ZoneEdit::PaintTiles{{painted}, zone::GroundTilePreset::Stone}), true);
  // The same tile painted again before the frame is queued once; an edit that changes nothing
  // reports false and queues nothing.
  ASSERT_EQ(edit(ZoneEdit::PaintTiles{{painted}, zone::GroundTilePreset::StonePath}), true);
  ASSERT_EQ(edit(ZoneEdit::PaintTiles{{painted}, zone::GroundTilePreset::StonePath}), false);
  EXPECT_EQ(state().world.dirty_ground_tiles, (DirtyGroundTiles{6 * 12 + 4}));
  const CapturedFrame after = draw_world();
  EXPECT_EQ(context().vk.objects_created, objects);
  EXPECT_GT(difference(tile_pixel(after, painted), tile_pixel(before, painted)), 20);
  EXPECT_EQ(tile_pixel(after, other), tile_pixel(before, other));

  ASSERT_EQ(edit(ZoneEdit::PaintTiles{{{1, 1}, {2, 2}, {3, 3}}, zone::GroundTilePreset::DirtPath}), true);
  EXPECT_EQ(state().world.dirty_ground_tiles.size(), 3u);
}

TEST_F(ZoneObjectsFrame, PlacementEditsFollowTheZonesNumbering) {
  zone::ZoneDefinition z = meadow(12, 12);
  for (std::uint32_t i = 0; i < 5; ++i) place(z, kRock, 1 + 2 * i, 2);
  install(z, 6, 6);
  WorldRenderer& w = state().world;
  ASSERT_EQ(w.zone_assets.size(), 1u);

  ASSERT_EQ(edit(ZoneEdit::RemoveAsset{3}), true);
  std::vector<std::size_t> indices;
  for (const auto& i : w.zone_assets[0].instances) indices.push_back(i.placement_index);
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(w.zone_assets[0].instances[3], *world_render::zone_asset_instance(*w.zone, 3));
  EXPECT_EQ(w.zone->assets[3].tile_x, 9u);  // the old placement 4

  const float x = w.zone->tile_center({5, 8})[0];
  const float z8 = w.zone->tile_center({5, 8})[2];
  ASSERT_EQ(edit(ZoneEdit::MoveAsset{1, x, z8}), true);
  EXPECT_NEAR(w.zone_assets[0].instances[1].position[0], x, 1e-4f);

  // A model under a new path is loaded before the zone changes.
  const std::size_t objects_before = w.zone_assets.size();
  ASSERT_EQ(edit(ZoneEdit::PlaceAsset{kCrate, x, z8, 90.0f}), true);
  ASSERT_EQ(w.zone_assets.size(), objects_before + 1);
  EXPECT_EQ(w.zone_assets.back().path, kCrate);
  ASSERT_EQ(w.zone_assets.back().instances.size(), 1u);
  EXPECT_EQ(w.zone_assets.back().instances[0].placement_index, 4u);

  // A model that cannot be loaded leaves the zone as it was.
  const zone::ZoneDefinition kept = w.zone->clone();
  auto missing = edit(ZoneEdit::PlaceAsset{"models/props/no_such_model.glb", x, z8, 0.0f});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("load zone asset"), std::string::npos) << missing.error().chain();
  EXPECT_EQ(*w.zone, kept);
  EXPECT_EQ(w.zone_assets.size(), objects_before + 1);
  auto escaping = edit(ZoneEdit::PlaceAsset{"../secrets.glb", x, z8, 0.0f});
  ASSERT_FALSE(escaping);
  EXPECT_EQ(*w.zone, kept);
  draw_world();
}

TEST_F(ZoneObjectsFrame, ResizeRebuildsTheGroundAndClearsWhatBelongedToTheOldGrid) {
  install(hamlet(1), 12, 9);
  WorldRenderer& w = state().world;
  w.hovered_tile = TilePosition{3, 3};
  w.move_target = TilePosition{4, 4};
  mark_ground_tiles_dirty(state(), std::vector<TilePosition>{{2, 2}});
  const VkBuffer old_ground = w.ground_mesh->vertices.buffer;
  const VkBuffer walls = w.buildings[0].walls.vertices.buffer;
  const math::Vec3 spawn_world = w.zone->tile_center({12, 9});
  ASSERT_EQ(edit(ZoneEdit::Resize{28, 12, zone::SceneResizeDirection::West}), true);
  EXPECT_NE(w.ground_mesh->vertices.buffer, old_ground);
  EXPECT_FALSE(w.hovered_tile);
  EXPECT_FALSE(w.move_target);
  EXPECT_TRUE(w.dirty_ground_tiles.empty());
  EXPECT_EQ(w.buildings[0].walls.vertices.buffer, walls);  // the houses keep their place in the world
  EXPECT_EQ(w.zone->width(), 28u);
  EXPECT_EQ(w.zone->tile_center({16, 9}), spawn_world);
  draw_world();
}

TEST_F(ZoneObjectsFrame, HouseEditsRebuildTheHousesAndReturnTheirMemory) {
  install(hamlet(2), 12, 9);
  WorldRenderer& w = state().world;
  ASSERT_EQ(w.buildings.size(), 2u);
  EXPECT_TRUE(w.buildings[0].wall_windows.has_value());
  EXPECT_FALSE(w.buildings[0].upper_windows.has_value());  // one storey
  const std::uint64_t live = ledger().live_allocations;
  const VkDeviceSize bytes = ledger().live_bytes;
  for (int round = 0; round < 100; ++round) {
    const BuildingStyle style = round % 2 == 0 ? BuildingStyle::StoneCastle : BuildingStyle::WoodThatch;
    ASSERT_EQ(edit(ZoneEdit::SetBuildingStyle{0, style}), true) << round;
    if (round % 25 == 0) draw_world();
    if (round % 2 == 1) {
      ASSERT_EQ(ledger().live_allocations, live) << "after round " << round;
    }
  }
  EXPECT_EQ(ledger().live_bytes, bytes);
  ASSERT_EQ(edit(ZoneEdit::SetBuildingStoreys{1, 2}), true);
  EXPECT_TRUE(w.buildings[1].upper_windows.has_value());
  ASSERT_EQ(edit(ZoneEdit::RemoveBuilding{0}), true);
  EXPECT_EQ(w.buildings.size(), 1u);
  draw_world();
}

// The three house textures are uploaded once for the zone and every house's meshes draw with them:
// a house adds its own vertex and index buffers and nothing else, the same six houses or twelve.
TEST_F(ZoneObjectsFrame, HousesAddOnlyTheirOwnBuffersBesideThreeSharedTextures) {
  window_->set_inner_size(1280, 720);
  ASSERT_TRUE(wait_for_resize(1280, 720));
  renderer_->set_swapchain_needs_rebuild(true);
  RendererState& r = state();
  const vk::MemoryLedger& l = ledger();
  struct Cost {
    std::uint64_t allocations = 0;
    std::uint64_t meshes = 0;
    VkDeviceSize house_buffers = 0;
    VkDeviceSize house_textures = 0;
    VkDeviceSize rest = 0;
  };
  // Six houses to a row; the player stands in the lane between the first two rows.
  constexpr std::uint32_t kSide = 32;
  const auto installed_cost = [&](std::size_t houses) {
    const zone::ZoneDefinition town = test::house_town(houses, kSide);
    install(town.clone(), 15, 5);
    Cost cost;
    cost.allocations = l.live_allocations;
    EXPECT_EQ(r.world.buildings.size(), houses);
    for (std::size_t i = 0; i < r.world.buildings.size(); ++i) {
      const GpuBuilding& b = r.world.buildings[i];
      namespace bm = geometry::building_mesh;
      const bm::BuildingMeshes cpu = bm::building_meshes(town, town.buildings[i]);
      const std::pair<const GpuMesh*, const geometry::MeshData*> meshes[] = {
          {&b.floor, &cpu.floor},
          {&b.walls, &cpu.walls},
          {&b.roof, &cpu.roof},
          {b.wall_windows ? &*b.wall_windows : nullptr, &cpu.wall_windows},
          {b.upper_windows ? &*b.upper_windows : nullptr, &cpu.upper_windows}};
      for (const auto& [gpu, mesh] : meshes) {
        if (gpu == nullptr) continue;
        const VkDeviceSize vertex = l.sizes.at(gpu->vertices.memory);
        const VkDeviceSize index = l.sizes.at(gpu->indices.memory);
        // Each buffer holds its own mesh's bytes, rounded up to the device's alignment at most.
        EXPECT_GE(vertex, mesh->vertices.size() * geometry::kMeshVertexBytes);
        EXPECT_LT(vertex, mesh->vertices.size() * geometry::kMeshVertexBytes + 4096);
        EXPECT_GE(index, mesh->indices.size() * 4);
        EXPECT_LT(index, mesh->indices.size() * 4 + 4096);
        cost.house_buffers += vertex + index;
        ++cost.meshes;
      }
    }
    std::size_t house_textures = 0;
    for (const auto& [name, texture] : r.materials.cache) {
      if (name.rfind("building:", 0) != 0) continue;
      ++house_textures;
      cost.house_textures += l.sizes.at(texture.memory);
    }
    EXPECT_EQ(house_textures, 3u);
    // The shadow passes' instance buffers hold a few transforms per house (64 bytes each).
    VkDeviceSize instances = 0;
    for (const HostVisibleBuffer& b : r.shadow.instance_buffers) instances += l.sizes.at(b.memory);
    cost.rest = l.live_bytes - cost.house_buffers - cost.house_textures - instances;
    return cost;
  };
  const Cost six = installed_cost(6);
  const Cost twelve = installed_cost(12);
  // What is not a house buffer stays as it was: the same three textures, ground and models; six
  // more houses are two more allocations for each of their meshes and none besides.
  EXPECT_EQ(twelve.house_textures, six.house_textures);
  EXPECT_EQ(twelve.rest, six.rest);
  EXPECT_GT(twelve.house_buffers, six.house_buffers);
  EXPECT_EQ(twelve.allocations - six.allocations, 2 * (twelve.meshes - six.meshes));
  // The twelve houses of all three styles, one and two storeys, from above the lane.
  state().world.camera.distance = 36.0f;
  state().world.camera.pitch = 0.6f;
  renderer_->set_world_time_seconds(400.0);
  EXPECT_FALSE(save_frame_png(draw_world(), "house_town_12_houses.png").empty());
}

// A zone whose houses are past the house budget is refused before any house is built, and
// the zone on screen stays with its houses. (An edit's houses are weighed on the edit's trial
// copy, below, before they reach a rebuild.)
TEST_F(ZoneObjectsFrame, HousesPastTheMemoryLimitAreRefusedAndTheZoneOnScreenStays) {
  install(hamlet(2), 12, 9);
  WorldRenderer& w = state().world;
  renderer_->set_world_time_seconds(400.0);
  draw_world();
  const std::uint64_t live = ledger().live_allocations;
  const VkDeviceSize bytes = ledger().live_bytes;
  const std::uint64_t objects = context().vk.objects_created;
  const std::size_t past =
      test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes) + 1;
  const std::string refusal = fmt::format("zone \"house_town\" has too many houses to draw: its {} houses need", past);
  auto installed = renderer_->install_zone(test::house_town(past), 0, 0);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().chain().rfind(refusal, 0), 0u) << installed.error().chain();
  auto replaced = renderer_->replace_server_zone(test::house_town(past));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().chain().rfind(refusal, 0), 0u) << replaced.error().chain();
  // Nothing was built, waited for or released.
  EXPECT_EQ(context().vk.objects_created, objects);
  EXPECT_EQ(ledger().live_allocations, live);
  EXPECT_EQ(ledger().live_bytes, bytes);
  ASSERT_TRUE(w.zone);
  EXPECT_EQ(w.zone->id, "meadow");
  EXPECT_EQ(w.buildings.size(), 2u);
  draw_world();
  // The refusal is the house budget's, as the application tells it apart.
  EXPECT_TRUE(building::is_past_house_budget(installed.error()));
  EXPECT_TRUE(building::is_past_house_budget(replaced.error()));
}

// A house edit that the house budget refuses leaves the renderer's zone copy as it was, at the
// revision the application shows, so the edits after it still apply to the zone they were made
// on. The copy stands at the budget without the houses being built (they would take seconds).
TEST_F(ZoneObjectsFrame, AHouseEditPastTheBudgetLeavesTheZoneCopyAsItWas) {
  const std::size_t fitting = test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes);
  install(test::house_town(0, 66), 0, 0);
  WorldRenderer& w = state().world;
  w.zone->buildings = test::house_town(fitting, 66).buildings;
  ASSERT_EQ(w.zone->buildings.size(), fitting);
  const zone::ZoneDefinition before = w.zone->clone();
  const std::uint64_t objects = context().vk.objects_created;
  struct Case {
    const char* name;
    ZoneEdit edit;
  };
  ASSERT_EQ(w.zone->buildings[0].storeys, 1);
  const Case cases[] = {
      {"a house more", ZoneEdit::AddBuilding{test::town_house(fitting, 66)}},
      {"a storey more on the first house", ZoneEdit::SetBuildingStoreys{0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone itself takes the edit; the budget is what refuses it.
    zone::ZoneDefinition scratch = before.clone();
    ASSERT_TRUE(scratch.apply_edit(c.edit));
    ASSERT_FALSE(building::check_house_budget(scratch.id, scratch.buildings));
    auto applied = edit(c.edit);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().chain().rfind("zone \"house_town\" has too many houses to draw", 0), 0u)
        << applied.error().chain();
    EXPECT_EQ(*w.zone, before);
    EXPECT_TRUE(w.buildings.empty());
    EXPECT_EQ(context().vk.objects_created, objects);
  }
  // The next edit applies to that same zone.
  auto painted = edit(ZoneEdit::PaintTiles{{{0, 0}}, zone::GroundTilePreset::Stone});
  ASSERT_TRUE(painted) << painted.error().chain();
  EXPECT_TRUE(*painted);
  EXPECT_EQ(w.zone->buildings, before.buildings);
}

// An allocation of device memory that fails once a countdown runs out, for the upload test.
PFN_vkAllocateMemory g_real_allocate = nullptr;
long g_allocations_left = -1;  // below 0: never fail
long g_allocations_made = 0;
VKAPI_ATTR VkResult VKAPI_CALL allocate_with_countdown(VkDevice device, const VkMemoryAllocateInfo* info,
                                                       const VkAllocationCallbacks* callbacks, VkDeviceMemory* memory) {
  if (g_allocations_left == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (g_allocations_left > 0) --g_allocations_left;
  ++g_allocations_made;
  return g_real_allocate(device, info, callbacks, memory);
}

TEST_F(ZoneObjectsFrame, AFailedUploadOfTheThirdHouseLeavesNoHouseOfTheCall) {
  install(meadow(8, 8), 4, 4);
  RendererState& r = state();
  auto& allocate = r.context->vk.AllocateMemory;
  g_real_allocate = allocate.fn;
  allocate.fn = allocate_with_countdown;
  const zone::ZoneDefinition two = hamlet(2);
  const zone::ZoneDefinition four = hamlet(4);
  // Once to put the house textures in the material cache, once to count what two houses take.
  auto warm = create_buildings(r, two);
  ASSERT_TRUE(warm) << warm.error().chain();
  for (GpuBuilding& b : *warm) b.destroy(context());
  g_allocations_made = 0;
  auto counted = create_buildings(r, two);
  ASSERT_TRUE(counted) << counted.error().chain();
  for (GpuBuilding& b : *counted) b.destroy(context());
  const long per_two_houses = g_allocations_made;

  const std::uint64_t live = ledger().live_allocations;
  g_allocations_left = per_two_houses;
  auto failed = create_buildings(r, four);
  g_allocations_left = -1;
  allocate.fn = g_real_allocate;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "upload the floor of house 3") << failed.error().chain();
  EXPECT_EQ(ledger().live_allocations, live);
}

TEST_F(ZoneObjectsFrame, FramesAfterRefusedEditsDrawWithoutFault) {
  zone::ZoneDefinition z = hamlet(2);
  place(z, kRock, 20, 8);
  place(z, kCrate, 21, 9);
  install(z, 12, 9);
  WorldRenderer& w = state().world;
  const std::uint64_t generation = w.zone_generation;
  EXPECT_FALSE(edit(ZoneEdit::RemoveAsset{99}));
  EXPECT_FALSE(edit(ZoneEdit::RemoveBuilding{7}));
  EXPECT_FALSE(edit(ZoneEdit::SetBuildingStoreys{0, 9}));
  EXPECT_EQ(w.zone_generation, generation + 3);
  draw_world();
  // What a refused edit may leave: a zone copy that no longer matches the GPU objects (fewer
  // houses and placements than drawn, the player on a tile that was a house).
  w.zone->buildings.resize(1);
  w.zone->assets.resize(1);
  w.player_tile = TilePosition{8, 2};
  draw_world();
  w.zone->buildings.clear();
  draw_world();
}

TEST_F(ZoneObjectsFrame, EditsWithoutAZone) {
  auto paint = edit(ZoneEdit::PaintTiles{{{0, 0}}, zone::GroundTilePreset::Grass});
  ASSERT_FALSE(paint);
  EXPECT_EQ(paint.error().chain(), "no server scene is loaded");
  auto placed = edit(ZoneEdit::PlaceAsset{kRock, 0.0f, 0.0f, 0.0f});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().chain(), "no zone is loaded");
  auto rebuilt = rebuild_buildings(state());
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().chain(), "no scene is loaded");
  auto appended = append_zone_asset_instance(state(), 0);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().chain(), "no zone is loaded");
}

}  // namespace
}  // namespace kestrove::renderer
