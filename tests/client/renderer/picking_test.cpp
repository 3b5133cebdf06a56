// Picking and hover in the world state, without a GPU: the nearest candidate along a ray with
// ties and a ray from inside a box, the draw-distance limit, the context menu's by-tile choice,
// the hovered target's label, and the screen projection.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "client/renderer/renderer_state.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::renderer {
namespace {

using math::Vec3;

Uuid id(std::uint8_t n) {
  Uuid u{};
  u.bytes[0] = n;
  return u;
}

protocol::EntitySnapshot entity(std::uint8_t n, protocol::WorldEntityKind kind, std::int32_t x, std::int32_t y,
                                std::string name = "thing") {
  protocol::EntitySnapshot e;
  e.entity_id = id(n);
  e.kind = kind;
  e.tile_x = x;
  e.tile_y = y;
  e.display_name = std::move(name);
  return e;
}

class Picking : public ::testing::Test {
 protected:
  // A grass zone of `side` x `side` tiles of 2 m, centred on the origin, the player in the middle.
  void make_zone(std::uint32_t side) {
    r_.ui.screen = hud::UiScreen::InWorld;
    zone::ZoneDefinition z = test::sample_zone(side, side);
    r_.world.zone = std::move(z);
    r_.world.player_tile = zone::TilePosition{side / 2, side / 2};
    // Boxes without GPU buffers: picking reads only bounds and transforms.
    r_.world.player_mesh.emplace();
    r_.world.player_bounds = geometry::MeshBounds{{-0.15f, 0.0f, -0.15f}, {0.15f, 0.9f, 0.15f}};
    r_.world.npc_placeholder_mesh.emplace();
    r_.world.npc_placeholder_bounds = geometry::MeshBounds{{-0.3f, 0.0f, -0.06f}, {0.3f, 1.25f, 0.06f}};
    r_.world.entity_marker_mesh.emplace();
    r_.world.entity_marker_bounds = geometry::MeshBounds{{-0.4f, 0.0f, -0.4f}, {0.4f, 0.4f, 0.4f}};
  }
  // A zone asset model placed once at a world position with a uniform scale.
  void add_asset(std::size_t placement, Vec3 position, float scale, geometry::MeshBounds bounds) {
    GpuZoneAsset& a = r_.world.zone_assets.emplace_back();
    a.path = "models/thing.glb";
    a.bounds = bounds;
    a.instances.push_back({placement, position, {scale, scale, scale}, 0.0f});
    while (r_.world.zone->assets.size() <= placement) {
      zone::ZoneAssetPlacement p;
      p.path = a.path;
      r_.world.zone->assets.push_back(p);
    }
  }
  Vec3 player() const { return *player_render_position(r_); }

  RendererState r_;
};

using Target = HoveredWorldTarget;

TEST_F(Picking, TheNearestHitWinsAndATieKeepsTheEarlierCandidate) {
  make_zone(20);
  const Vec3 p = player();
  // A zone asset whose box is exactly the player's, scaled like the player (tile size 2).
  add_asset(0, p, 2.0f, *r_.world.player_bounds);
  const math::CursorRay down{{p[0], 10.0f, p[2]}, {0.0f, -1.0f, 0.0f}};
  EXPECT_EQ(pick_hovered_world_entity(r_, down), (Target{Target::ZoneAsset{0}}));
  r_.world.zone_assets.clear();
  EXPECT_EQ(pick_hovered_world_entity(r_, down), (Target{Target::LocalPlayer{}}));
  // An NPC snapshot a tile east is nearer to a ray coming from the east.
  r_.world.entities = {entity(7, protocol::WorldEntityKind::Npc, 11, 10)};
  const math::CursorRay from_east{{p[0] + 20.0f, 1.0f, p[2]}, {-1.0f, 0.0f, 0.0f}};
  EXPECT_EQ(pick_hovered_world_entity(r_, from_east), (Target{Target::Entity{id(7)}}));
  // The local player's own snapshot is never the target: the LocalPlayer case covers it.
  r_.world.local_player_id = id(7);
  EXPECT_EQ(pick_hovered_world_entity(r_, from_east), (Target{Target::LocalPlayer{}}));
  // Nothing along the ray, or no zone: none.
  EXPECT_EQ(pick_hovered_world_entity(r_, {{p[0], 10.0f, p[2]}, {0.0f, 1.0f, 0.0f}}), std::nullopt);
  r_.world.zone.reset();
  EXPECT_EQ(pick_hovered_world_entity(r_, down), std::nullopt);
}

TEST_F(Picking, ARayFromInsideABoxHitsItAtZero) {
  make_zone(20);
  const Vec3 p = player();
  // An NPC around the ray's origin, and a zone asset (earlier in the order) one metre ahead.
  r_.world.entities = {entity(3, protocol::WorldEntityKind::Npc, 10, 10)};
  add_asset(0, {p[0], 0.0f, p[2] - 3.0f}, 1.0f, {{-0.5f, 0.0f, -0.5f}, {0.5f, 2.0f, 0.5f}});
  r_.world.player_mesh.reset();
  const math::CursorRay inside{{p[0], 1.0f, p[2]}, {0.0f, 0.0f, -1.0f}};
  EXPECT_EQ(world_render::ray_model_bounds_distance(inside, snapshot_hover_model(r_, r_.world.entities[0])->transform,
                                                    *r_.world.npc_placeholder_bounds),
            0.0f);
  EXPECT_EQ(pick_hovered_world_entity(r_, inside), (Target{Target::Entity{id(3)}}));
}

TEST_F(Picking, OnlyCandidatesWithinTheDrawDistanceCount) {
  make_zone(256);  // 512 m across
  r_.ui.draw_distance = 200;
  const Vec3 p = player();
  const geometry::MeshBounds trunk{{-0.5f, 0.0f, -0.5f}, {0.5f, 8.0f, 0.5f}};
  add_asset(0, {p[0] + 250.0f, 0.0f, p[2]}, 1.0f, trunk);      // a tree 250 m away
  add_asset(1, {p[0] + 200.2f, 0.0f, p[2] + 3.0f}, 1.0f, trunk);  // its box straddles the 200 m sphere
  const math::CursorRay far{{p[0] + 250.0f, 4.0f, p[2] - 50.0f}, {0.0f, 0.0f, 1.0f}};
  EXPECT_EQ(pick_hovered_world_entity(r_, far), std::nullopt);
  const math::CursorRay edge{{p[0] + 200.2f, 4.0f, p[2] - 50.0f}, {0.0f, 0.0f, 1.0f}};
  EXPECT_EQ(pick_hovered_world_entity(r_, edge), (Target{Target::ZoneAsset{1}}));
}

TEST_F(Picking, TheByTileTargetPrefersDropsThenObjectsNpcsAndPlayers) {
  make_zone(20);
  using K = protocol::WorldEntityKind;
  constexpr std::uint32_t kW = 1280, kH = 720;
  // The window's centre looks at the camera target: the player's tile (10, 10).
  const double cx = kW / 2.0, cy = kH / 2.0;
  struct Case {
    std::vector<protocol::EntitySnapshot> entities;
    std::optional<std::uint8_t> want;
  };
  const Case cases[] = {
      {{entity(1, K::Player, 10, 10), entity(2, K::GroundDrop, 10, 10)}, 2},
      {{entity(1, K::Npc, 10, 10), entity(2, K::Object, 10, 10), entity(3, K::Player, 10, 10)}, 2},
      {{entity(1, K::Npc, 10, 10), entity(2, K::Npc, 10, 10)}, 1},  // equals: the first
      {{entity(1, K::GroundDrop, 11, 10), entity(2, K::Player, 10, 10)}, 2},
      {{entity(1, K::GroundDrop, -1, 10)}, std::nullopt},  // off the grid
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    r_.world.entities = c.entities;
    const protocol::EntitySnapshot* got = world_target_at_cursor(r_, cx, cy, kW, kH);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->entity_id, id(*c.want));
  }
  // The local player's own snapshot can be the target here.
  r_.world.entities = {entity(9, K::Player, 10, 10)};
  r_.world.local_player_id = id(9);
  ASSERT_NE(world_target_at_cursor(r_, cx, cy, kW, kH), nullptr);
  // Only on the in-world screen.
  r_.ui.screen = hud::UiScreen::Paused;
  EXPECT_EQ(world_target_at_cursor(r_, cx, cy, kW, kH), nullptr);
}

TEST_F(Picking, HoverIsNoneOffTheWorldScreenAndOverTheHud) {
  make_zone(20);
  constexpr std::uint32_t kW = 1280, kH = 720;
  EXPECT_TRUE(update_hovered_world_entity(r_, kW / 2.0, kH / 2.0, kW, kH, false));
  EXPECT_EQ(r_.world.hovered_entity, (Target{Target::LocalPlayer{}}));
  EXPECT_TRUE(update_hovered_tile(r_, kW / 2.0, kH / 2.0, kW, kH, false));
  EXPECT_EQ(r_.world.hovered_tile, (zone::TilePosition{10, 10}));
  EXPECT_FALSE(update_hovered_world_entity(r_, kW / 2.0, kH / 2.0, kW, kH, false));  // unchanged
  EXPECT_TRUE(update_hovered_world_entity(r_, kW / 2.0, kH / 2.0, kW, kH, true));    // over the HUD
  EXPECT_EQ(r_.world.hovered_entity, std::nullopt);
  EXPECT_TRUE(update_hovered_tile(r_, kW / 2.0, kH / 2.0, kW, kH, true));
  EXPECT_EQ(r_.world.hovered_tile, std::nullopt);
  update_hovered_world_entity(r_, kW / 2.0, kH / 2.0, kW, kH, false);
  r_.ui.screen = hud::UiScreen::Paused;
  EXPECT_TRUE(update_hovered_world_entity(r_, kW / 2.0, kH / 2.0, kW, kH, false));
  EXPECT_EQ(r_.world.hovered_entity, std::nullopt);
  // Outside the window there is no ray.
  r_.ui.screen = hud::UiScreen::InWorld;
  update_hovered_world_entity(r_, -1.0, 10.0, kW, kH, false);
  EXPECT_EQ(r_.world.hovered_entity, std::nullopt);
}

TEST_F(Picking, LabelsNameTheHoveredTarget) {
  make_zone(20);
  using K = protocol::WorldEntityKind;
  add_asset(0, player(), 1.0f, {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}});
  r_.world.zone->assets[0].path = "models/props/wooden_crate.glb";
  r_.world.zone->assets[0].display_name = "Supply crate";
  auto drop = entity(1, K::GroundDrop, 9, 9, "Mistcap mushroom");
  auto chest = entity(2, K::Object, 11, 11, "Mossy chest");
  chest.opened = true;
  r_.world.entities = {drop, chest};
  struct Case {
    Target target;
    std::uint16_t quantity;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{Target::ZoneAsset{0}}, 1, "Supply crate"},
      {{Target::ZoneAsset{5}}, 1, std::nullopt},  // no such placement
      {{Target::LocalPlayer{}}, 1, "You"},
      {{Target::Entity{id(1)}}, 1, "Mistcap mushroom"},
      {{Target::Entity{id(1)}}, 5, "Mistcap mushroom x5"},
      {{Target::Entity{id(2)}}, 1, "Mossy chest (opened)"},
      {{Target::Entity{id(3)}}, 1, std::nullopt},  // gone from the snapshots
  };
  for (const Case& c : cases) {
    r_.world.entities[0].quantity = c.quantity;
    r_.world.hovered_entity = c.target;
    const std::optional<std::string_view> got = hovered_label(r_);
    if (c.want) {
      ASSERT_TRUE(got) << *c.want;
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// World objects and ground drops are drawn, outlined and picked with their kind's own model when
// one was installed, and with the marker otherwise; the other kinds never change model.
TEST_F(Picking, EachKindTakesItsOwnModelAndTheMarkerStandsInForAMissingOne) {
  make_zone(20);
  using K = protocol::WorldEntityKind;
  const geometry::MeshBounds chest{{-0.36f, 0.0f, -0.25f}, {0.36f, 0.45f, 0.25f}};
  const geometry::MeshBounds bag{{-0.45f, -0.5f, -0.4f}, {0.45f, 0.45f, 0.4f}};
  WorldRenderer& w = r_.world;
  struct Case {
    const char* name;
    bool object_model, drop_model;
  };
  const Case cases[] = {{"both", true, true}, {"object only", true, false}, {"drop only", false, true},
                        {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.world_object_mesh.reset();
    w.world_object_bounds.reset();
    w.ground_drop_mesh.reset();
    w.ground_drop_bounds.reset();
    if (c.object_model) {
      w.world_object_mesh.emplace();
      w.world_object_bounds = chest;
    }
    if (c.drop_model) {
      w.ground_drop_mesh.emplace();
      w.ground_drop_bounds = bag;
    }
    const struct {
      K kind;
      const GpuMesh* mesh;
      geometry::MeshBounds bounds;
    } want[] = {
        {K::Object, c.object_model ? &*w.world_object_mesh : &*w.entity_marker_mesh,
         c.object_model ? chest : *w.entity_marker_bounds},
        {K::GroundDrop, c.drop_model ? &*w.ground_drop_mesh : &*w.entity_marker_mesh,
         c.drop_model ? bag : *w.entity_marker_bounds},
        {K::Npc, &*w.npc_placeholder_mesh, *w.npc_placeholder_bounds},
        {K::Player, &*w.player_mesh, *w.player_bounds},
    };
    for (const auto& k : want) {
      const std::optional<HoverModel> m = snapshot_hover_model(r_, entity(1, k.kind, 12, 10));
      ASSERT_TRUE(m) << static_cast<int>(k.kind);
      EXPECT_EQ(m->mesh, k.mesh) << static_cast<int>(k.kind);
      EXPECT_EQ(m->bounds.min, k.bounds.min) << static_cast<int>(k.kind);
      EXPECT_EQ(m->bounds.max, k.bounds.max) << static_cast<int>(k.kind);
    }
  }

  // Picking measures the chest's own box: at an object's scale of 0.7 tiles (1.4 m a unit) a level
  // ray 0.5 m up meets the 0.45-unit chest (0.63 m) and passes over a 0.2-unit marker (0.28 m).
  w.entity_marker_bounds = geometry::MeshBounds{{-0.4f, 0.0f, -0.4f}, {0.4f, 0.2f, 0.4f}};
  w.world_object_mesh.emplace();
  w.world_object_bounds = chest;
  w.entities = {entity(4, K::Object, 12, 10)};
  const Vec3 centre = w.zone->tile_center({12, 10});
  const math::CursorRay level{{centre[0], 0.5f, centre[2] + 10.0f}, {0.0f, 0.0f, -1.0f}};
  EXPECT_EQ(pick_hovered_world_entity(r_, level), (Target{Target::Entity{id(4)}}));
  w.world_object_mesh.reset();
  w.world_object_bounds.reset();
  EXPECT_EQ(pick_hovered_world_entity(r_, level), std::nullopt);
}

// The sample chest and sack where the renderer puts them: an unopened object at 0.7 tiles and a
// drop both stand on the ground, neither floating nor sunk, and the drops on the chest's tile lie
// beside it.
TEST_F(Picking, TheSampleChestAndBagStandOnTheGround) {
  make_zone(20);
  using K = protocol::WorldEntityKind;
  WorldRenderer& w = r_.world;
  const struct {
    std::string_view path;
    K kind;
    std::optional<GpuMesh>* mesh;
    std::optional<geometry::MeshBounds>* bounds;
  } models[] = {{kWorldObjectModel, K::Object, &w.world_object_mesh, &w.world_object_bounds},
                {kGroundDropModel, K::GroundDrop, &w.ground_drop_mesh, &w.ground_drop_bounds}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.path);
    auto model = geometry::MeshData::load_gltf(std::string(kAssetFolder) + "/" + std::string(m.path));
    ASSERT_TRUE(model) << model.error().chain();
    EXPECT_FALSE(model->animation);
    m.mesh->emplace();
    *m.bounds = model->bounds;
    const std::optional<HoverModel> drawn = snapshot_hover_model(r_, entity(1, m.kind, 12, 10));
    ASSERT_TRUE(drawn);
    const std::optional<geometry::MeshBounds> box = world_render::model_world_box(drawn->bounds, drawn->transform);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->min[1], 0.0f, 1e-4f);
    // Smaller than the tile it stands on, and no taller than a person.
    EXPECT_LT(box->max[0] - box->min[0], w.zone->tile_size);
    EXPECT_LT(box->max[2] - box->min[2], w.zone->tile_size);
    EXPECT_LT(box->max[1], 1.8f);
  }

  // Up to six drops on the chest's tile lie apart on the ground round it, each inside the tile:
  // none hides in the chest or behind another.
  const Vec3 centre = w.zone->tile_center({12, 10});
  const float half = w.zone->tile_size * 0.5f;
  for (std::uint8_t drops = 1; drops <= 6; ++drops) {
    SCOPED_TRACE(int{drops});
    w.entities = {entity(1, K::Object, 12, 10)};
    for (std::uint8_t i = 0; i < drops; ++i) w.entities.push_back(entity(2 + i, K::GroundDrop, 12, 10));
    std::vector<geometry::MeshBounds> boxes;
    for (const protocol::EntitySnapshot& e : w.entities) {
      const std::optional<HoverModel> drawn = snapshot_hover_model(r_, e);
      ASSERT_TRUE(drawn);
      boxes.push_back(*world_render::model_world_box(drawn->bounds, drawn->transform));
    }
    for (std::size_t a = 1; a < boxes.size(); ++a) {
      EXPECT_NEAR(boxes[a].min[1], 0.0f, 1e-4f) << a;
      for (int axis : {0, 2}) {
        EXPECT_GT(boxes[a].min[axis], centre[axis] - half) << a;
        EXPECT_LT(boxes[a].max[axis], centre[axis] + half) << a;
      }
      for (std::size_t b = 0; b < a; ++b) {
        const bool apart = boxes[a].max[0] < boxes[b].min[0] || boxes[b].max[0] < boxes[a].min[0] ||
                           boxes[a].max[2] < boxes[b].min[2] || boxes[b].max[2] < boxes[a].min[2];
        EXPECT_TRUE(apart) << a << " overlaps " << b;
      }
    }
  }
}

TEST(ScreenProjection, PointsBehindTheCameraOrBeyondTheFarPlaneHaveNoPixel) {
  math::OrbitCamera camera;
  const math::WorldCameraFrame f = math::make_world_camera_frame(camera, 1280, 720, {0, 0, 0}, 100.0f);
  const auto centre = world_render::project_world_position(f.view_projection, {0, 0, 0}, 1280, 720);
  ASSERT_TRUE(centre);
  EXPECT_NEAR((*centre)[0], 640.0f, 0.01f);
  EXPECT_NEAR((*centre)[1], 360.0f, 0.01f);
  // Behind the eye (the eye is 18 m from the target, on the far side from the view).
  const Vec3 behind{f.eye[0] + (f.eye[0] - f.target[0]), f.eye[1] + (f.eye[1] - f.target[1]),
                    f.eye[2] + (f.eye[2] - f.target[2])};
  EXPECT_FALSE(world_render::project_world_position(f.view_projection, behind, 1280, 720));
  // Far beyond the far plane (draw distance 100 + distance 18) along the view.
  const Vec3 view{f.target[0] - f.eye[0], f.target[1] - f.eye[1], f.target[2] - f.eye[2]};
  const float scale = 200.0f / std::sqrt(math::dot(view, view));
  const Vec3 beyond{f.eye[0] + view[0] * scale, f.eye[1] + view[1] * scale, f.eye[2] + view[2] * scale};
  EXPECT_FALSE(world_render::project_world_position(f.view_projection, beyond, 1280, 720));
  // Off to the side of the view.
  EXPECT_FALSE(world_render::project_world_position(f.view_projection, {500.0f, 0.0f, 0.0f}, 1280, 720));
}

// The world-box test that spares the exact one its matrix inverse must never turn away a ray the
// exact test accepts: rotated, scaled and far-placed boxes, rays grazing their edges and corners.
TEST(PickingPrefilter, NeverRejectsARayTheExactTestAccepts) {
  std::mt19937 random(20261216);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    const geometry::MeshBounds bounds{{-0.5f + 0.4f * unit(random), 0.0f, -0.5f + 0.4f * unit(random)},
                                      {0.5f + 0.4f * unit(random), 2.0f + unit(random), 0.5f + 0.4f * unit(random)}};
    const Vec3 position{300.0f * unit(random), 0.0f, 300.0f * unit(random)};
    const float scale = 1.0f + 0.8f * unit(random);
    const math::Mat4 transform =
        world_render::model_matrix(position, 3.14159265f * unit(random), {scale, scale, scale});
    // Aim at a point on the model's box surface (a corner or an edge often), from some way off.
    Vec3 aim{};
    for (int a = 0; a < 3; ++a) {
      const float t = unit(random) > 0.0f ? 1.0f : 0.5f + 0.5f * unit(random);
      aim[a] = bounds.min[a] + (bounds.max[a] - bounds.min[a]) * (unit(random) > 0.0f ? t : 1.0f - t);
    }
    const auto target = math::transform_point(transform, aim);
    ASSERT_TRUE(target);
    const Vec3 origin{(*target)[0] + 30.0f * unit(random), (*target)[1] + 20.0f + 10.0f * unit(random),
                      (*target)[2] + 30.0f * unit(random)};
    Vec3 d{(*target)[0] - origin[0], (*target)[1] - origin[1], (*target)[2] - origin[2]};
    const float length = std::sqrt(math::dot(d, d));
    d = {d[0] / length, d[1] / length, d[2] / length};
    const math::CursorRay ray{origin, d};
    if (!world_render::ray_model_bounds_distance(ray, transform, bounds)) continue;
    ++hits;
    const auto box = world_render::model_world_box(bounds, transform);
    ASSERT_TRUE(box);
    EXPECT_TRUE(world_render::ray_may_enter_world_box(ray, *box)) << "case " << i;
  }
  EXPECT_GT(hits, 5000);  // the aim points make most rays graze or enter their box
}

}  // namespace
}  // namespace kestrove::renderer
