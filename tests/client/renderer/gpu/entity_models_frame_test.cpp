// The models drawn for world objects and ground drops on a real device: installation with and
// without each kind's own model file in the asset tree, a kind model that is there but broken or
// skinned leaving the marker in its place with one warning, an opened chest at its full size but
// darker, and a picture of chests and a drop beside the same scene drawn with the marker they
// replace.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "server/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "world_fixture.hpp"

namespace kestrove::renderer {
namespace {

namespace fs = std::filesystem;
using protocol::WorldEntityKind;

constexpr std::string_view kPlayerModel = "models/characters/player.glb";

protocol::EntitySnapshot entity(std::uint8_t n, WorldEntityKind kind, std::int32_t x, std::int32_t y) {
  protocol::EntitySnapshot e;
  e.entity_id.bytes[0] = n;
  e.kind = kind;
  e.tile_x = x;
  e.tile_y = y;
  e.display_name = "thing";
  e.quantity = 1;
  return e;
}

class EntityModels : public WorldFrame {
 protected:
  // An asset tree of its own with the sample player and the marker, and with the kind models
  // named; installations then read it as the working directory's "assets".
  void make_tree(bool chest, bool bag) {
    fs::remove_all(tree_.root() / "assets");
    std::vector<std::string_view> files{kPlayerModel, kEntityMarkerModel};
    if (chest) files.push_back(kWorldObjectModel);
    if (bag) files.push_back(kGroundDropModel);
    for (std::string_view f : files) {
      const fs::path to = tree_.root() / kAssetFolder / f;
      fs::create_directories(to.parent_path());
      fs::copy_file(fs::path(kAssetFolder) / f, to);
    }
  }

  // Installs `zone` with the player on (x, y) from the tree; the working directory is the
  // source folder again afterwards.
  Status install_from_tree(const zone::ZoneDefinition& z, std::uint32_t x, std::uint32_t y) {
    test::ScopedChdir in_tree(tree_.root());
    return renderer_->install_zone(z, x, y);
  }

  // The entities round the player at noon, seen from close behind it, without the HUD.
  CapturedFrame draw_entities(const std::vector<protocol::EntitySnapshot>& shown) {
    renderer_->update_world_entities(shown, Uuid{});
    state().draw_in_world_hud = false;
    state().world.camera.distance = 4.5f;
    state().world.camera.pitch = 0.9f;
    renderer_->set_world_time_seconds(kNoon);
    clock_.t = std::chrono::seconds(100);
    return draw_world();
  }

  test::TempDir tree_;
};

TEST_F(EntityModels, EachKindModelIsLoadedWhereTheTreeHasIt) {
  RendererState& r = state();
  const std::uint64_t live = ledger().live_allocations;
  struct Case {
    const char* name;
    bool chest, bag;
  };
  const Case cases[] = {{"both", true, true}, {"chest only", true, false}, {"bag only", false, true},
                        {"neither", false, false}};
  const zone::ZoneDefinition z = meadow(7, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(c.chest, c.bag);
    renderer_->clear_world_resources();
    const Status installed = install_from_tree(z, 3, 3);
    ASSERT_TRUE(installed) << installed.error().chain();
    ASSERT_TRUE(r.world.entity_marker_mesh && r.world.entity_marker_bounds);
    EXPECT_EQ(r.world.world_object_mesh.has_value(), c.chest);
    EXPECT_EQ(r.world.opened_world_object_mesh.has_value(), c.chest);
    EXPECT_EQ(r.world.world_object_bounds.has_value(), c.chest);
    EXPECT_EQ(r.world.ground_drop_mesh.has_value(), c.bag);
    EXPECT_EQ(r.world.ground_drop_bounds.has_value(), c.bag);
    // Each kind is drawn with its own model, or with the marker.
    renderer_->update_world_entities({entity(1, WorldEntityKind::Object, 4, 3), entity(2, WorldEntityKind::GroundDrop, 2, 3)},
                                     Uuid{});
    const std::optional<HoverModel> object = snapshot_hover_model(r, r.world.entities[0]);
    const std::optional<HoverModel> drop = snapshot_hover_model(r, r.world.entities[1]);
    ASSERT_TRUE(object && drop);
    EXPECT_EQ(object->mesh, c.chest ? &*r.world.world_object_mesh : &*r.world.entity_marker_mesh);
    EXPECT_EQ(drop->mesh, c.bag ? &*r.world.ground_drop_mesh : &*r.world.entity_marker_mesh);
    renderer_->set_world_time_seconds(kNoon);
    draw_world();
  }
  renderer_->clear_world_resources();
  EXPECT_FALSE(r.world.world_object_mesh || r.world.opened_world_object_mesh || r.world.world_object_bounds);
  EXPECT_FALSE(r.world.ground_drop_mesh || r.world.ground_drop_bounds);
  EXPECT_EQ(ledger().live_allocations, live);
}

// A kind model that is there but does not load (not a model, or a skinned one) fails no
// installation: the kind is drawn with the marker, and the fault is a warning logged once over
// every installation that meets it.
TEST_F(EntityModels, AKindModelThatIsThereButDoesNotLoadLeavesTheMarkerWithOneWarning) {
  RendererState& r = state();
  struct Case {
    const char* name;
    std::string_view path;
    bool skinned;  // else not a model at all
    std::string error_start;
  };
  const Case cases[] = {
      {"chest not a model", kWorldObjectModel, false, "load world object model assets/models/props/chest.glb: "},
      {"skinned chest", kWorldObjectModel, true, "world object model cannot be animated"},
      {"bag not a model", kGroundDropModel, false, "load ground drop model assets/models/props/item_bag.glb: "},
      {"skinned bag", kGroundDropModel, true, "ground drop model cannot be animated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(true, true);
    const fs::path target = tree_.root() / kAssetFolder / c.path;
    fs::remove(target);
    if (c.skinned) {
      fs::copy_file(fs::path(kAssetFolder) / kPlayerModel, target);
    } else {
      tree_.write((fs::path(kAssetFolder) / c.path).string(), "not a model");
    }
    // A renderer that has not met the broken file yet.
    r.world.world_object_model_failure_logged = false;
    r.world.ground_drop_model_failure_logged = false;
    test::LogCapture logs{"kestrove_online::renderer"};
    for (int installation = 0; installation < 2; ++installation) {
      renderer_->clear_world_resources();
      const Status installed = install_from_tree(meadow(5, 5), 2, 2);
      ASSERT_TRUE(installed) << installed.error().chain();
      ASSERT_TRUE(r.world.zone && r.world.entity_marker_mesh);
      const bool chest = c.path == kWorldObjectModel;
      // The broken kind falls back to the marker; the other keeps its model.
      EXPECT_EQ(r.world.world_object_mesh.has_value(), !chest);
      EXPECT_EQ(r.world.opened_world_object_mesh.has_value(), !chest);
      EXPECT_EQ(r.world.ground_drop_mesh.has_value(), chest);
      renderer_->update_world_entities({entity(1, chest ? WorldEntityKind::Object : WorldEntityKind::GroundDrop, 3, 2)},
                                       Uuid{});
      const std::optional<HoverModel> drawn = snapshot_hover_model(r, r.world.entities[0]);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(drawn->mesh, &*r.world.entity_marker_mesh);
      renderer_->set_world_time_seconds(kNoon);
      draw_world();
    }
    const std::vector<std::string> warnings = logs.starting("warning an entity model did not load");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("path=assets/" + std::string(c.path)), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("error=\"" + c.error_start), std::string::npos) << warnings[0];
  }
}

// Two chests (one opened) and a drop before the player at noon, with the sample models and then with
// only the marker: the models are what is drawn on their tiles, and nothing else changes.
TEST_F(EntityModels, ChestsAndADropInThePicture) {
  window_->set_inner_size(640, 360);
  ASSERT_TRUE(wait_for_resize(640, 360));
  renderer_->set_swapchain_needs_rebuild(true);
  const zone::ZoneDefinition z = meadow(9, 9);
  // Round the player, clear of it: a chest ahead on the left, a drop ahead on the right and an
  // opened chest (drawn darker; the marker at half size) beside it on the right.
  std::vector<protocol::EntitySnapshot> shown{entity(1, WorldEntityKind::Object, 1, 4),
                                              entity(2, WorldEntityKind::Object, 3, 5),
                                              entity(3, WorldEntityKind::GroundDrop, 3, 4)};
  shown[1].opened = true;
  auto picture = [&](bool kind_models, const char* name) {
    make_tree(kind_models, kind_models);
    renderer_->clear_world_resources();
    const Status installed = install_from_tree(z, 2, 5);
    EXPECT_TRUE(installed) << installed.error().chain();
    const CapturedFrame f = draw_entities(shown);
    test::write_screenshot(f, name);
    return f;
  };
  const CapturedFrame models = picture(true, "entity_models_chests_and_drop");
  const CapturedFrame markers = picture(false, "entity_models_marker_stand_in");
  ASSERT_EQ(models.width, 640u);
  ASSERT_EQ(markers.pixels.size(), models.pixels.size());

  // The pixels round where each entity is drawn (a drop lies off its tile's centre) differ between
  // the two pictures.
  auto patch_difference = [&](const protocol::EntitySnapshot& e) {
    const std::optional<HoverModel> drawn = snapshot_hover_model(state(), e);
    EXPECT_TRUE(drawn);
    if (!drawn) return 0;
    const auto box = world_render::model_world_box(drawn->bounds, drawn->transform);
    EXPECT_TRUE(box);
    if (!box) return 0;
    const auto at = project({(box->min[0] + box->max[0]) * 0.5f, 0.15f, (box->min[2] + box->max[2]) * 0.5f});
    EXPECT_TRUE(at);
    if (!at) return 0;
    int sum = 0;
    for (int dy = -6; dy <= 6; ++dy) {
      for (int dx = -6; dx <= 6; ++dx) {
        const Rgb a = pixel(models, at->first + dx, at->second + dy);
        const Rgb b = pixel(markers, at->first + dx, at->second + dy);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    }
    return sum;
  };
  for (const protocol::EntitySnapshot& e : shown) {
    EXPECT_GT(patch_difference(e), 13 * 13 * 20) << "entity " << int(e.entity_id.bytes[0]);
  }
  // Far from them (the top corners: grass away from every entity and its shadow) nothing changed.
  for (const std::uint32_t x : {4u, 635u}) EXPECT_EQ(pixel(models, x, 4), pixel(markers, x, 4)) << x;
}

// Whether two pixels differ by more than the lighting's noise.
bool differs(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30; }

// The box of the pixels in which two frames of one scene differ: what an entity (and its
// shadow) covers, against the scene without it.
struct Covered {
  std::uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
  std::size_t pixels = 0;
};

Covered covered(const CapturedFrame& with, const CapturedFrame& without) {
  Covered c;
  for (std::uint32_t y = 0; y < with.height; ++y) {
    for (std::uint32_t x = 0; x < with.width; ++x) {
      if (!differs(pixel(with, x, y), pixel(without, x, y))) continue;
      c.x0 = std::min(c.x0, x);
      c.y0 = std::min(c.y0, y);
      c.x1 = std::max(c.x1, x);
      c.y1 = std::max(c.y1, y);
      ++c.pixels;
    }
  }
  return c;
}

// The mean brightness (r + g + b) of `frame` over the pixels in which `a` and `b` differ.
double brightness_where_they_differ(const CapturedFrame& frame, const CapturedFrame& a, const CapturedFrame& b) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      if (!differs(pixel(a, x, y), pixel(b, x, y))) continue;
      const Rgb p = pixel(frame, x, y);
      sum += p.r + p.g + p.b;
      ++n;
    }
  }
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// An opened chest keeps the chest model's size and is told apart by a darker look; only the
// marker, standing in without the model, shows an opened object at half its size.
TEST_F(EntityModels, AnOpenedChestKeepsItsSizeAndIsDrawnDarker) {
  window_->set_inner_size(640, 360);
  ASSERT_TRUE(wait_for_resize(640, 360));
  renderer_->set_swapchain_needs_rebuild(true);
  const zone::ZoneDefinition z = meadow(9, 9);
  // Ahead of the player on the left, clear of its figure.
  const protocol::EntitySnapshot closed = entity(1, WorldEntityKind::Object, 1, 4);
  protocol::EntitySnapshot opened = closed;
  opened.opened = true;
  for (const bool model : {true, false}) {
    SCOPED_TRACE(model ? "chest model" : "marker");
    make_tree(model, true);
    renderer_->clear_world_resources();
    const Status installed = install_from_tree(z, 2, 5);
    ASSERT_TRUE(installed) << installed.error().chain();
    const CapturedFrame empty = draw_entities({});
    const CapturedFrame shut_frame = draw_entities({closed});
    const CapturedFrame open_frame = draw_entities({opened});
    const Covered shut = covered(shut_frame, empty);
    const Covered open = covered(open_frame, empty);
    ASSERT_GT(shut.pixels, 100u);
    ASSERT_GT(open.pixels, 0u);
    const double width_ratio = double(open.x1 - open.x0 + 1) / double(shut.x1 - shut.x0 + 1);
    const double height_ratio = double(open.y1 - open.y0 + 1) / double(shut.y1 - shut.y0 + 1);
    if (model) {
      // The same box on screen, within a pixel's rounding; visibly darker.
      EXPECT_NEAR(width_ratio, 1.0, 0.05);
      EXPECT_NEAR(height_ratio, 1.0, 0.05);
      const double open_light = brightness_where_they_differ(open_frame, shut_frame, open_frame);
      const double shut_light = brightness_where_they_differ(shut_frame, shut_frame, open_frame);
      EXPECT_LT(open_light, shut_light * 0.9) << open_light << " vs " << shut_light;
    } else {
      EXPECT_LT(width_ratio, 0.7);
      EXPECT_LT(height_ratio, 0.7);
    }
  }
  // Side by side, to look at: a closed chest on the left, an opened one on the right.
  make_tree(true, true);
  renderer_->clear_world_resources();
  ASSERT_TRUE(install_from_tree(z, 2, 5));
  protocol::EntitySnapshot left = entity(1, WorldEntityKind::Object, 1, 4);
  protocol::EntitySnapshot right = entity(2, WorldEntityKind::Object, 3, 4);
  right.opened = true;
  test::write_screenshot(draw_entities({left, right}), "entity_models_opened_beside_closed_chest");
}

}  // namespace
}  // namespace kestrove::renderer
