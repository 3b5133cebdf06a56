// What a right-click on the world offers round a chest that has spilled its loot: the context
// menu as the interface builds it from the renderer's own picking (the cursor ray against the
// models' boxes, the preference for a drop, the by-tile fallback), in the glade with an old oak
// beside it, with the real models' bounds and from the camera a player starts with. The cursor
// aims at the middle of what is drawn for the thing a player means, as the world pass places it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/hud/context_menu.hpp"
#include "client/renderer/interface_state.hpp"
#include "client/renderer/renderer_state.hpp"
#include "support/glade_zone.hpp"

namespace kestrove::renderer {
namespace {
namespace loot_picking {

using math::Vec3;
using protocol::WorldEntityKind;

constexpr std::uint32_t kW = 1280;
constexpr std::uint32_t kH = 720;
// An old oak two tiles south-east of the player, turned square to the grid and set a little to
// the west, so that its box (far wider than its trunk) reaches over the tile west of it and the
// tile north of it.
constexpr zone::TilePosition kOakTile{4, 7};
constexpr zone::TilePosition kPlayerTile{2, 4};

protocol::EntitySnapshot thing(std::uint8_t n, WorldEntityKind kind, zone::TilePosition tile, std::string name,
                               bool opened = false, std::uint16_t quantity = 1) {
  protocol::EntitySnapshot e;
  e.entity_id.bytes[0] = n;
  e.kind = kind;
  e.tile_x = static_cast<std::int32_t>(tile.tile_x);
  e.tile_y = static_cast<std::int32_t>(tile.tile_y);
  e.display_name = std::move(name);
  e.opened = opened;
  e.quantity = quantity;
  return e;
}

std::optional<geometry::MeshBounds> bounds_of(std::string_view path) {
  const auto model = geometry::MeshData::load_gltf(std::string(kAssetFolder) + "/" + std::string(path));
  EXPECT_TRUE(model) << path << ": " << model.error().chain();
  return model ? model->bounds : std::nullopt;
}

using Options = std::vector<std::string>;

struct Offered {
  std::string title;
  Options options;
};

class LootPicking : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<zone::ZoneDefinition> z = test::glade_zone_loaded();
    ASSERT_TRUE(z) << z.error().chain();
    zone::ZoneAssetPlacement oak;
    oak.path = "models/trees/oak_tree.glb";
    oak.tile_x = kOakTile.tile_x;
    oak.tile_y = kOakTile.tile_y;
    oak.offset = {-0.3f, 0.0f, 0.0f};
    oak.scale = {1.2f, 1.2f, 1.2f};
    oak.display_name = "Old oak";
    z->assets.push_back(oak);

    WorldRenderer& w = r_.world;
    r_.ui.screen = hud::UiScreen::InWorld;
    w.zone = std::move(*z);
    w.player_tile = kPlayerTile;
    // Boxes without GPU buffers: picking reads only bounds and transforms.
    const auto model = [](std::optional<GpuMesh>& mesh, std::optional<geometry::MeshBounds>& bounds,
                          std::optional<geometry::MeshBounds> from) {
      mesh.emplace();
      bounds = from;
      ASSERT_TRUE(bounds);
    };
    model(w.player_mesh, w.player_bounds, bounds_of(w.zone->player_asset));
    model(w.npc_placeholder_mesh, w.npc_placeholder_bounds, world_render::npc_placeholder_mesh_data().bounds);
    model(w.entity_marker_mesh, w.entity_marker_bounds, bounds_of(kEntityMarkerModel));
    model(w.world_object_mesh, w.world_object_bounds, bounds_of(kWorldObjectModel));
    w.opened_world_object_mesh.emplace();
    model(w.ground_drop_mesh, w.ground_drop_bounds, bounds_of(kGroundDropModel));
    // The zone's models as an installation groups them: one per path, its placements in order.
    std::map<std::string, std::vector<ZoneAssetInstance>> by_path;
    for (std::size_t i = 0; i < w.zone->assets.size(); ++i) {
      by_path[w.zone->assets[i].path].push_back(*world_render::zone_asset_instance(*w.zone, i));
    }
    for (auto& [path, instances] : by_path) {
      GpuZoneAsset& a = w.zone_assets.emplace_back();
      a.path = path;
      a.bounds = *bounds_of(path);
      a.instances = std::move(instances);
    }
  }

  // The middle of the box of what the world pass draws for `e`.
  Vec3 drawn_middle(const protocol::EntitySnapshot& e) {
    const std::optional<HoverModel> m = snapshot_hover_model(r_, e);
    EXPECT_TRUE(m) << e.display_name;
    if (!m) return {};
    const auto box = world_render::model_world_box(m->bounds, m->transform);
    EXPECT_TRUE(box);
    if (!box) return {};
    return {(box->min[0] + box->max[0]) * 0.5f, (box->min[1] + box->max[1]) * 0.5f, (box->min[2] + box->max[2]) * 0.5f};
  }

  // The window pixel of a world point, from the camera round the player.
  std::array<float, 2> pixel(const Vec3& p) {
    const math::WorldCameraFrame f = math::make_world_camera_frame(
        r_.world.camera, kW, kH, *player_render_position(r_), static_cast<float>(r_.ui.draw_distance));
    const auto at = world_render::project_world_position(f.view_projection, p, kW, kH);
    EXPECT_TRUE(at);
    return at.value_or(std::array<float, 2>{-1.0f, -1.0f});
  }

  // What a right-click there offers (nothing: an empty title), and what the hover names there.
  Offered offered(std::array<float, 2> at) {
    InterfaceHooks hooks(r_);
    hud::ContextMenuState menu;
    Offered out;
    if (hud::context_menu::menu_for_cursor(menu, hooks, at[0], at[1], kW, kH)) {
      out.title = menu.title;
      for (const hud::EntityMenuOption& o : menu.options) out.options.push_back(o.label);
    }
    update_hovered_world_entity(r_, at[0], at[1], kW, kH, false);
    hover_ = hovered_label(r_).value_or("");
    return out;
  }

  RendererState r_;
  std::string hover_;
};

TEST_F(LootPicking, TheMenuOffersWhatThePlayerPointsAt) {
  const zone::TilePosition chest_tile{1, 5};
  const protocol::EntitySnapshot opened_chest = thing(1, WorldEntityKind::Object, chest_tile, "Cottage chest", true);
  const protocol::EntitySnapshot mushrooms = thing(2, WorldEntityKind::GroundDrop, chest_tile, "Mistcap mushroom", false, 2);
  const protocol::EntitySnapshot cap = thing(3, WorldEntityKind::GroundDrop, chest_tile, "Leather cap");
  const protocol::EntitySnapshot lone_drop = thing(4, WorldEntityKind::GroundDrop, {1, 7}, "River trout");
  // North of the oak, under its box.
  const protocol::EntitySnapshot drop_by_oak = thing(5, WorldEntityKind::GroundDrop, {4, 6}, "Iron key");
  // West of the oak: its box covers the chest's east half.
  const protocol::EntitySnapshot chest_by_oak = thing(6, WorldEntityKind::Object, {3, 7}, "Mossy chest");
  // On the tile between the chest and the camera.
  const protocol::EntitySnapshot fisher = thing(7, WorldEntityKind::Npc, {1, 6}, "Fisher");

  const Options take{"Take", "Examine", "Cancel"};
  const Options examine{"Examine", "Cancel"};
  struct Case {
    const char* name;
    std::vector<protocol::EntitySnapshot> entities;
    const protocol::EntitySnapshot* aim;  // the middle of its drawn box; else `ground`
    Vec3 ground;
    std::string title;
    Options options;
    std::string label;  // what the hover names there; the ground fallback has no hover
  };
  // The north-west quarter of the drop's tile, clear of the drop.
  const Vec3 lone_tile_corner = [&] {
    const Vec3 c = r_.world.zone->tile_center({1, 7});
    return Vec3{c[0] - 0.6f, 0.0f, c[2] - 0.6f};
  }();
  const Case cases[] = {
      {"the chest whose tile holds a drop", {opened_chest, mushrooms}, &opened_chest, {}, "Mistcap mushroom", take,
       "Mistcap mushroom x2"},
      {"the chest with two drops", {opened_chest, mushrooms, cap}, &opened_chest, {}, "Mistcap mushroom", take,
       "Mistcap mushroom x2"},
      {"the second of two drops", {opened_chest, mushrooms, cap}, &cap, {}, "Leather cap", take, "Leather cap"},
      {"the first of two drops", {opened_chest, cap, mushrooms}, &mushrooms, {}, "Mistcap mushroom", take,
       "Mistcap mushroom x2"},
      {"the chest once its loot is taken", {opened_chest}, &opened_chest, {}, "Cottage chest", examine,
       "Cottage chest (opened)"},
      {"a drop on an empty tile", {lone_drop}, &lone_drop, {}, "River trout", take, "River trout"},
      {"the ground of that tile", {lone_drop}, nullptr, lone_tile_corner, "River trout", take, ""},
      {"a drop under the oak's box", {drop_by_oak}, &drop_by_oak, {}, "Iron key", take, "Iron key"},
      {"a chest in full view inside the oak's box", {chest_by_oak}, &chest_by_oak, {}, "Mossy chest",
       {"Open", "Examine", "Cancel"}, "Mossy chest"},
      {"an NPC in front of the chest and its loot", {opened_chest, mushrooms, fisher}, &fisher, {}, "Fisher",
       {"Talk to", "Examine", "Cancel"}, "Fisher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r_.world.entities = c.entities;
    const Vec3 aim = c.aim != nullptr ? drawn_middle(*c.aim) : c.ground;
    const Offered got = offered(pixel(aim));
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.options, c.options);
    // The hover outline and label stand on what the click takes.
    EXPECT_EQ(hover_, c.label);
  }
  // The oak itself still offers what a placed model offers.
  r_.world.entities = {};
  const Vec3 crown = world_render::zone_asset_instance(*r_.world.zone, r_.world.zone->assets.size() - 1)->position;
  const Offered oak = offered(pixel({crown[0], 4.0f, crown[2]}));
  EXPECT_EQ(oak.title, "Old oak");
  EXPECT_EQ(oak.options, examine);
}

}  // namespace loot_picking
}  // namespace
}  // namespace kestrove::renderer
