// Pictures of the in-world HUD as a player sees it, drawn by the software rasteriser from the
// vertices the frame would draw, with the bundled fonts: written below the build folder's
// test-artifacts, and checked at a few pixels.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <numbers>
#include <string>

#include "client/hud/element_vertices.hpp"
#include "client/hud/screens.hpp"
#include "hud_test_support.hpp"
#include "ui_raster.hpp"

namespace kestrove::hud {
namespace {

using protocol::WorldEntityKind;
using testing::entity_snapshot;

constexpr std::uint32_t kW = 1280;
constexpr std::uint32_t kH = 720;
// The world behind the HUD, a dusky green.
constexpr std::array<float, 3> kWorld{0.05f, 0.09f, 0.05f};

const text::GlyphAtlas& atlas() {
  static const text::GlyphAtlas loaded = [] {
    const std::string dir = KESTROVE_SOURCE_DIR;
    auto a = text::create_glyph_atlas_from(dir + "/" + text::kRegularFontPath, dir + "/" + text::kBoldFontPath);
    if (!a) throw std::runtime_error(a.error().chain());
    return std::move(*a);
  }();
  return loaded;
}

// A meadow with a pond, a path, trees and rocks; the player in the middle with neighbours.
struct Scene {
  testing::RecordingHooks hooks;
  UiState ui;

  Scene() {
    hooks.tables = atlas().glyphs;
    zone::ZoneDefinition zone;
    zone.tile_types["grass"] = {.color = {0.16f, 0.38f, 0.12f, 1.0f}};
    zone.tile_types["water"] = {.color = {0.05f, 0.16f, 0.42f, 1.0f}, .walkable = false};
    zone.tile_types["path"] = {.color = {0.45f, 0.33f, 0.18f, 1.0f}};
    zone.tiles.assign(48, std::vector<std::string>(48, "grass"));
    for (int y = 26; y < 32; ++y) {
      for (int x = 27; x < 34; ++x) zone.tiles[y][x] = "water";
    }
    for (int x = 0; x < 48; ++x) zone.tiles[22][x] = "path";
    for (int i = 0; i < 8; ++i) {
      zone.assets.push_back(testing::placement("models/trees/oak.glb", static_cast<std::uint32_t>(14 + 2 * i),
                                               static_cast<std::uint32_t>(18 + (i % 3))));
    }
    zone.assets.push_back(testing::placement("models/rocks/boulder.glb", 20, 28));
    zone.assets.push_back(testing::placement("models/bushes/berry.glb", 26, 20));
    hooks.blocked = {{20, 28}, {14, 18}, {16, 19}};
    hooks.zone = std::move(zone);
    hooks.player_position = std::array<float, 3>{0.5f, 0.0f, 0.5f};  // tile (24, 24)
    hooks.entities = {entity_snapshot(1, WorldEntityKind::Npc, "Fisher Maren", 27, 25),
                      entity_snapshot(2, WorldEntityKind::GroundDrop, "Coins", 22, 23),
                      entity_snapshot(3, WorldEntityKind::Player, "Bo", 25, 20),
                      entity_snapshot(4, WorldEntityKind::Object, "Old chest", 19, 26)};
    hooks.camera_yaw = std::numbers::pi_v<float> * 0.8f;
    hooks.player_facing = 0.6f;

    ui.start_game(hooks);
    ui.set_player_profile("Ada of the Marsh");
    ui.set_player_vitals(72, 100, 18, 40);
    ui.push_chat(ChatLine::system("Connected to the server."));
    ui.push_chat(ChatLine::zone("Bo", "anyone seen the fisher?", false));
    ui.push_chat(ChatLine::zone("Ada", "by the pond, east of the path", true));
    ui.push_chat(ChatLine::system("An old fisherman, patient as the reeds. He smells of smoke and river water."));
    ui.push_chat(ChatLine::zone("Fisher Maren", "The carp are biting early this year, if you have the patience for it.", false));
    ui.jukebox_view = JukeboxView{.current = 2,
                                  .tracks = {{"Morning over the marsh", 182}, {"Reed song", 140}, {"The long road", 215},
                                             {"Lanterns", std::nullopt}, {"Harbour at dusk", 199}, {"Night fishing", 230}},
                                  .position_seconds = 65,
                                  .playing = true};
    ui.inventory_view = InventoryView{.items = {{0}, {1}, {4}, {9}, {13}}, .capacity = 28};
  }

  testing::UiRaster draw(std::uint32_t w = kW, std::uint32_t h = kH) {
    std::vector<ui::UiVertex> vertices;
    ui.append_world_overlay(vertices, w, h, hooks, {});
    testing::UiRaster raster(w, h, kWorld);
    raster.set_glyph_atlas({atlas().width, atlas().height, atlas().pixels.data()});
    if (icons_) raster.set_icon_atlas({icon_w_, icon_h_, icons_});
    raster.draw(vertices);
    return raster;
  }

  // The current screen's menu (there is one) drawn over the world's colour.
  testing::UiRaster draw_menu(HudLayout& menu) {
    menu = *ui.screen_layout(kW, kH);
    const std::vector<ui::UiVertex> vertices = hud_render::build_element_vertices(
        menu.elements(), menu.size(), kW, kH, std::nullopt, std::nullopt, atlas().glyphs, {1, 1});
    testing::UiRaster raster(kW, kH, kWorld);
    raster.set_glyph_atlas({atlas().width, atlas().height, atlas().pixels.data()});
    raster.draw(vertices);
    return raster;
  }

  static std::string save(const testing::UiRaster& raster, const std::string& name) {
    const std::filesystem::path dir = KESTROVE_TEST_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(raster.save_png(path)) << path;
    return path;
  }

  ~Scene() {
    if (icons_) stbi_image_free(icons_);
  }
  // The icon atlas of the sample assets, when it has been generated.
  void load_icons() {
    const std::string path = std::string(KESTROVE_SOURCE_DIR) + "/assets/ui/hud_icons.png";
    int w = 0, h = 0, n = 0;
    icons_ = stbi_load(path.c_str(), &w, &h, &n, 4);
    icon_w_ = static_cast<std::uint32_t>(w);
    icon_h_ = static_cast<std::uint32_t>(h);
  }

 private:
  std::uint8_t* icons_ = nullptr;
  std::uint32_t icon_w_ = 0;
  std::uint32_t icon_h_ = 0;
};

float distance(std::array<float, 3> a, std::array<float, 3> b) {
  return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

TEST(HudScreenshot, JukeboxTabAndChat) {
  Scene scene;
  scene.load_icons();
  const testing::UiRaster raster = scene.draw();
  Scene::save(raster, "hud_jukebox_1280x720.png");

  const auto layout = scene.ui.cached_hud_layout(kW, kH, scene.hooks);
  const auto& cells = std::get<HudElement::MapCells>(layout->widget(0)[0]);
  const float cx = cells.rect.x + cells.rect.width / 2;
  const float cy = cells.rect.y + cells.rect.height / 2;
  // The camera looks north-north-west, so east lies to the left: the map disc, a little right of
  // the player's arrow, shows the grass south-west of the player, and left of it the pond to the
  // north-east.
  const auto beside = [&](float share) {
    return raster.at(static_cast<std::uint32_t>(cx + share * cells.rect.width), static_cast<std::uint32_t>(cy));
  };
  EXPECT_LT(distance(beside(0.3f), {0.16f, 0.38f, 0.12f}), 0.2f);
  EXPECT_LT(distance(beside(-0.3f), {0.05f, 0.16f, 0.42f}), 0.2f);
  // Outside the map, right of it, the world shows through.
  EXPECT_LT(distance(raster.at(kW - 2, 300), kWorld), 1e-3f);
  // The chat panel's fill over the world is far darker than the grass.
  const auto& chat = std::get<HudElement::Panel>(layout->widget(2)[0]);
  const auto fill = raster.at(static_cast<std::uint32_t>(chat.rect.x + 30), static_cast<std::uint32_t>(chat.rect.y + 100));
  EXPECT_LT(fill[1], 0.05f);
}

TEST(HudScreenshot, BackpackWithAContextMenu) {
  Scene scene;
  scene.load_icons();
  scene.ui.dock_tab = DockTab::Backpack;
  scene.hooks.ground_target = 0;
  ASSERT_TRUE(scene.ui.open_entity_menu(640, 330, kW, kH, scene.hooks));
  scene.ui.set_hovered_menu_button(HudAction::entity_menu_option(0));
  const testing::UiRaster raster = scene.draw();
  Scene::save(raster, "hud_backpack_menu_1280x720.png");
  const auto layout = scene.ui.cached_hud_layout(kW, kH, scene.hooks);
  const auto& panel = std::get<HudElement::Panel>(layout->widget(5)[0]);
  EXPECT_GE(panel.rect.x, 640.0f);
  // The hovered first option is highlighted: lighter than the panel's fill below the options.
  const auto& first = std::get<HudElement::ContextOption>(layout->widget(5)[2]);
  const auto lit = raster.at(static_cast<std::uint32_t>(first.rect.right() - 4), static_cast<std::uint32_t>(first.rect.y + 3));
  const auto plain = raster.at(static_cast<std::uint32_t>(first.rect.right() - 4),
                               static_cast<std::uint32_t>(first.rect.y + 2 * first.rect.height + 3));
  EXPECT_GT(lit[0], plain[0]);
}

TEST(HudScreenshot, MaximisedChatTypingAndTheSettingsTab) {
  Scene scene;
  for (int i = 0; i < 30; ++i) scene.ui.push_chat(ChatLine::zone("Bo", "line " + std::to_string(i) + " of a long evening", false));
  scene.ui.set_chat_focused(true);
  scene.ui.insert_chat_text("a draft long enough that the field has to show its end and not its beginning");
  scene.ui.apply_window_action(HudWindowOp::Maximize, HudWindow::Chat);
  Scene::save(scene.draw(), "hud_chat_maximised_1280x720.png");

  Scene settings;
  settings.ui.dock_tab = DockTab::Settings;
  settings.ui.windows.dock.size = std::array<std::uint16_t, 2>{420, 520};
  settings.ui.toggle_settings_dropdown();
  Scene::save(settings.draw(1920, 1080), "hud_settings_1920x1080.png");
}

// The player frame's panel fill, for telling the notice's wood from the world behind it.
float brightness(std::array<float, 3> c) { return c[0] + c[1] + c[2]; }

// The world when the connection is lost, when it is interrupted and when the account signed in
// elsewhere, and the pause menu over them: the notice's panel at the top between the player frame
// and the minimap, its heading drawn in the gold of emphasis, and the pause menu saying the same
// above its panel with the way back that fits (none in a world without a server).
TEST(HudScreenshot, TheConnectionLostAndInterrupted) {
  struct Case {
    ConnectionNotice notice;
    const char* picture;
  };
  for (const Case& c : {Case{ConnectionNotice::Lost, "hud_connection_lost_1280x720.png"},
                        Case{ConnectionNotice::Interrupted, "hud_connection_interrupted_1280x720.png"},
                        Case{ConnectionNotice::SignedInElsewhere, "hud_signed_in_elsewhere_1280x720.png"}}) {
    SCOPED_TRACE(c.picture);
    Scene scene;
    scene.load_icons();
    if (c.notice == ConnectionNotice::Lost) {
      scene.ui.push_chat(ChatLine::system("Disconnected from the server."));
      scene.ui.push_chat(ChatLine::system(
          "You are not connected to the server, so your walk was not sent. Press Escape and choose Reconnect to server."));
    }
    if (c.notice == ConnectionNotice::SignedInElsewhere) {
      scene.ui.push_chat(ChatLine::system("Your account was signed in elsewhere, so you were disconnected here."));
    }
    scene.ui.connection_notice = c.notice;
    const testing::UiRaster raster = scene.draw();
    Scene::save(raster, c.picture);

    const auto layout = scene.ui.cached_hud_layout(kW, kH, scene.hooks);
    const HudRect panel = std::get<HudElement::Panel>(layout->widget(4)[0]).rect;
    // The panel's dark wood covers the world inside its frame.
    const auto inside = raster.at(static_cast<std::uint32_t>(panel.x + 14), static_cast<std::uint32_t>(panel.y + panel.height / 2));
    EXPECT_LT(brightness(inside), brightness(kWorld));
    // Some pixel of the heading is the gold of emphasis (red well above blue).
    const HudRect heading = std::get<HudElement::Text>(layout->widget(4)[1]).rect;
    bool gold = false;
    for (std::uint32_t y = static_cast<std::uint32_t>(heading.y); y < heading.bottom() && !gold; ++y) {
      for (std::uint32_t x = static_cast<std::uint32_t>(heading.x); x < heading.right() && !gold; ++x) {
        const auto p = raster.at(x, y);
        gold = p[0] > 0.5f && p[2] < 0.2f;
      }
    }
    EXPECT_TRUE(gold);
    // Beside the panel the world shows through.
    EXPECT_LT(distance(raster.at(static_cast<std::uint32_t>(panel.right() + 20), static_cast<std::uint32_t>(panel.y + 10)), kWorld),
              1e-3f);
  }

  // The pause menu over the world with the connection lost, with the account signed in
  // elsewhere, and in a world without a server.
  struct PauseCase {
    std::optional<ConnectionNotice> notice;
    bool offline;
    const char* picture;
    std::optional<std::string_view> heading;
    std::vector<std::string_view> buttons;
  };
  const PauseCase pauses[] = {
      {ConnectionNotice::Lost, false, "hud_paused_connection_lost_1280x720.png", connection_notice::kLostHeading,
       {"Continue", "Reconnect to server", "Settings", "Return to Title"}},
      {ConnectionNotice::SignedInElsewhere, false, "hud_paused_signed_in_elsewhere_1280x720.png",
       connection_notice::kSignedInElsewhereHeading, {"Continue", "Play Here Instead", "Settings", "Return to Title"}},
      {std::nullopt, true, "hud_paused_offline_1280x720.png", std::nullopt, {"Continue", "Settings", "Return to Title"}},
  };
  for (const PauseCase& c : pauses) {
    SCOPED_TRACE(c.picture);
    Scene scene;
    scene.ui.connection_notice = c.notice;
    scene.ui.offline = c.offline;
    ASSERT_TRUE(scene.ui.toggle_pause(scene.hooks));
    HudLayout menu;
    const testing::UiRaster raster = scene.draw_menu(menu);
    Scene::save(raster, c.picture);
    std::optional<std::string_view> heading;
    std::vector<std::string_view> buttons;
    for (const HudElement& e : menu.elements()) {
      if (const auto* t = std::get_if<HudElement::Text>(&e); t && t->text.view() != "PAUSED") heading = t->text.view();
      if (const auto* b = std::get_if<HudElement::TextButton>(&e)) buttons.push_back(b->label.view());
    }
    EXPECT_EQ(heading, c.heading);
    EXPECT_EQ(buttons, c.buttons);
  }
}

// The title while a browser sign-in waits: the status above the panel, the hint under it.
TEST(HudScreenshot, TheTitleWhileABrowserSignInWaits) {
  Scene scene;
  scene.ui.show_menu_with_status("Finish sign-in in your browser, then return to Kestrove.", scene.hooks);
  scene.ui.menu_hint = "Press Escape to cancel, or choose Sign In to open the page again.";
  scene.ui.title_size = {800, 400};
  HudLayout menu;
  const testing::UiRaster raster = scene.draw_menu(menu);
  Scene::save(raster, "hud_title_browser_sign_in_1280x720.png");
  // The hint's line is lit by its text, below the panel.
  const auto& hint = std::get<HudElement::Text>(menu.elements().back());
  const HudRect& panel = std::get<HudElement::Panel>(menu.elements()[2]).rect;
  EXPECT_GT(hint.rect.y, panel.bottom());
  float brightest = 0.0f;
  for (std::uint32_t x = 0; x < kW; ++x) {
    brightest = std::max(brightest, brightness(raster.at(x, static_cast<std::uint32_t>(hint.rect.y + hint.rect.height / 2))));
  }
  EXPECT_GT(brightest, 1.5f);
}

}  // namespace
}  // namespace kestrove::hud
