// The in-world HUD as a whole: its assembly, the layout cache, per-widget vertex reuse, the
// wheel, drags and the per-screen interface vertices.

#include "client/hud/in_world_hud.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_metrics.hpp"
#include "client/hud/screens.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using settings::WindowMode;
using testing::centre_of;
using testing::elements_of;
using testing::find_element;
using testing::RecordingHooks;

// A player in the middle of a small grass zone, in the world on a 1600 x 900 window (s = 1).
struct Hud {
  // Declared here so that each test can change the world behind the HUD, such as the camera or the
  // entities, between two queries.
  RecordingHooks hooks;
  UiState ui;
  static constexpr std::uint32_t kW = 1600;
  static constexpr std::uint32_t kH = 900;

  // The zone and the player's position are in the hooks before start_game receives them. The tile
  // names must match a key of `tile_types`, hence the one "grass" entry for all 40 x 40 tiles.
  Hud() {
    zone::ZoneDefinition zone;
    zone.tile_types["grass"] = {.color = {0.2f, 0.5f, 0.2f, 1.0f}};
    zone.tiles.assign(40, std::vector<std::string>(40, "grass"));
    hooks.zone = std::move(zone);
    hooks.player_position = std::array<float, 3>{0.5f, 0.0f, 0.5f};
    ui.start_game(hooks);
    ui.set_player_profile("Ada");
  }
  // The returned pointer shares ownership, so a test that holds it can still read an old layout
  // after the cache has moved on to a new one.
  std::shared_ptr<const HudLayout> layout() { return ui.cached_hud_layout(kW, kH, hooks); }
  template <class K, class Pred>
  std::array<double, 2> centre(Pred pred) {
    const K* k = find_element<K>(*layout(), pred);
    EXPECT_NE(k, nullptr);
    return k ? centre_of(k->rect) : std::array<double, 2>{-1, -1};
  }
};

TEST(HudMetrics, ScaleFollowsTheWindowHeight) {
  // The scale is height / 900, held between 0.65 and 2.2: 1080 gives 1.2, 300 would give 0.33 and
  // 3000 would give 3.33. A height of 0 ends at the lower limit too.
  const std::pair<std::uint32_t, float> cases[] = {{900, 1.0f}, {300, 0.65f}, {3000, 2.2f}, {0, 0.65f}, {1080, 1.2f}};
  for (const auto& [height, scale] : cases) EXPECT_FLOAT_EQ(HudMetrics::for_height(height), scale) << height;
}

TEST(HudAssembly, WidgetsInOrderWithThePlayerFrame) {
  Hud hud;
  hud.ui.vitals = PlayerVitals{40, 50, 3, 10};
  const auto layout = hud.layout();
  // Minimap, player frame, chat window, dock window, connection notice (empty), context menu
  // (empty), and nothing after.
  ASSERT_EQ(layout->widget_ends().size(), 6u);
  // The map ends at 1386 + 190 = 1576, which is 10 inside the margin of 14 that the HUD keeps from
  // the window's right edge (1600 - 14 = 1586).
  EXPECT_EQ(std::get<HudElement::MapCells>(layout->widget(0)[0]).rect, (HudRect{1376 + 10, 24, 190, 190}));
  const auto frame = layout->widget(1);
  ASSERT_EQ(frame.size(), 5u);
  // Portrait 112 across beside the minimap; the panel from its middle.
  EXPECT_EQ(std::get<HudElement::Panel>(frame[0]).rect, (HudRect{14 + 56, 14 + 26, 300, 78}));
  const auto& hp = std::get<HudElement::StatBar>(frame[1]);
  // The bar starts at 130, 4 past the portrait's right edge at 126, and is 226 wide. It ends at
  // 356, 14 before the panel's right edge at 370.
  EXPECT_EQ(hp.rect, (HudRect{14 + 112 + 4, 40 + 12, 370 - 14 - 130, 24}));
  EXPECT_EQ(hp.value, (std::array<std::int64_t, 2>{40, 50}));
  EXPECT_EQ(std::get<HudElement::StatBar>(frame[2]).value, (std::array<std::int64_t, 2>{3, 10}));
  EXPECT_EQ(std::get<HudElement::StatBar>(frame[2]).stat, 1);
  EXPECT_EQ(std::get<HudElement::Text>(frame[3]).text, "Ada");
  // The portrait comes last in the widget because elements are drawn in order and it has to cover
  // the left end of the panel.
  EXPECT_EQ(std::get<HudElement::Portrait>(frame[4]).rect, (HudRect{14, 14, 112, 112}));
  EXPECT_TRUE(layout->widget(4).empty());
  EXPECT_TRUE(layout->widget(5).empty());
  // The windows start 12 below the minimap: chat at the left, dock at the right.
  const auto& chat_panel = std::get<HudElement::Panel>(layout->widget(2)[0]);
  const auto& dock_panel = std::get<HudElement::Panel>(layout->widget(3)[0]);
  EXPECT_FLOAT_EQ(chat_panel.rect.x, 14.0f);
  EXPECT_FLOAT_EQ(chat_panel.rect.bottom(), 886.0f);
  EXPECT_FLOAT_EQ(dock_panel.rect.right(), 1586.0f);
  EXPECT_FLOAT_EQ(chat_panel.opacity, 0.8f);  // 20 % transparency
}

// The right edge of the widget's furthest element and the left edge of its nearest one.
std::pair<float, float> horizontal_extent(std::span<const HudElement> widget) {
  // The start values are the identities of min and max. An empty widget would return them
  // unchanged, so callers pass widgets that have elements.
  float left = std::numeric_limits<float>::max();
  float right = 0.0f;
  for (const HudElement& e : widget) {
    // Element kinds have no common base with a rectangle, so the visitor tests each kind at
    // compile time and skips those without a `rect` member.
    std::visit(
        [&](const auto& k) {
          if constexpr (requires { k.rect; }) {
            left = std::min(left, k.rect.x);
            right = std::max(right, k.rect.right());
          }
        },
        static_cast<const HudElement::variant&>(e));
  }
  return {left, right};
}

// While the connection is not as it should be, the notice stays at the top between the player
// frame and the minimap, centred on the window, with its two lines inside it; where a narrow
// window leaves no room there it goes under them. Over it the world takes no click. It goes with
// the state, and a new game starts without it.
TEST(HudAssembly, TheConnectionNoticeSitsBetweenThePlayerFrameAndTheMinimap) {
  struct Case {
    std::uint32_t w, h;
    ConnectionNotice notice;
    bool at_top;
  };
  // The scales are 1 for a height of 900 and 0.8 for 720. In the last row the window's centre is
  // at 380, only 10 past the 370 where the player frame ends on the wide window at the same scale,
  // so a centred notice can't fit beside it.
  const Case cases[] = {{1600, 900, ConnectionNotice::Lost, true},
                        {1600, 900, ConnectionNotice::Interrupted, true},
                        {1280, 720, ConnectionNotice::Lost, true},
                        {760, 900, ConnectionNotice::Lost, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.notice == ConnectionNotice::Lost ? " lost" : " interrupted"));
    Hud hud;
    hud.ui.connection_notice = c.notice;
    const auto layout = hud.ui.cached_hud_layout(c.w, c.h, hud.hooks);
    const float s = HudMetrics::for_height(c.h);
    const auto notice = layout->widget(4);
    ASSERT_EQ(notice.size(), 3u);
    const HudRect panel = std::get<HudElement::Panel>(notice[0]).rect;
    const auto& heading = std::get<HudElement::Text>(notice[1]);
    const auto& detail = std::get<HudElement::Text>(notice[2]);
    EXPECT_EQ(heading.text, connection_notice::heading(c.notice));
    EXPECT_EQ(heading.style, TextStyle::Emphasis);
    EXPECT_EQ(detail.text, connection_notice::detail(c.notice));
    EXPECT_EQ(detail.style, TextStyle::Body);
    // Measures with the same glyph tables the HUD is given. Bold glyphs are wider in the fixture,
    // so the heading has to be measured in its own weight for the check to mean anything.
    const auto measure = hud_render::text_measure(hud.hooks.glyphs());
    for (const auto* line : {&heading, &detail}) {
      // Two steps together prove that no text leaves the panel: the line's rectangle lies inside
      // the panel, and the measured text is no wider than that rectangle.
      EXPECT_TRUE(panel.contains(line->rect.x, line->rect.y) && line->rect.right() <= panel.right() &&
                  line->rect.bottom() <= panel.bottom());
      const auto weight = line == &heading ? text::FontWeight::Bold : text::FontWeight::Regular;
      EXPECT_LE(measure(line->text.view(), line->size, weight), line->rect.width) << line->text.view();
    }
    const auto [frame_left, frame_right] = horizontal_extent(layout->widget(1));
    const auto [minimap_left, minimap_right] = horizontal_extent(layout->widget(0));
    const float frame_bottom = std::get<HudElement::Portrait>(layout->widget(1)[4]).rect.bottom();
    if (c.at_top) {
      // Level with the top of the player frame's panel: 40 pixels at scale 1, 32 at 0.8.
      EXPECT_FLOAT_EQ(panel.y, (14 + 26) * s);
      EXPECT_GE(panel.x, frame_right);
      EXPECT_LE(panel.right(), minimap_left);
      EXPECT_NEAR(panel.x + panel.width / 2, c.w / 2.0f, 1e-3f);
    } else {
      EXPECT_GT(panel.y, frame_bottom);
      EXPECT_NEAR(panel.x + panel.width / 2, c.w / 2.0f, 1e-3f);
    }
    const auto [x, y] = centre_of(panel);
    // The two checks belong together: the notice counts as HUD, so the world behind it gets no
    // click, but it offers no action of its own.
    EXPECT_TRUE(hud.ui.cursor_over_hud(x, y, c.w, c.h, hud.hooks));
    EXPECT_FALSE(layout->action_at(x, y, c.w, c.h));

    hud.ui.connection_notice.reset();
    EXPECT_TRUE(hud.ui.cached_hud_layout(c.w, c.h, hud.hooks)->widget(4).empty());
    // Set once more so that start_game is what removes it, not the reset above.
    hud.ui.connection_notice = c.notice;
    hud.ui.start_game(hud.hooks);
    EXPECT_TRUE(hud.ui.cached_hud_layout(c.w, c.h, hud.hooks)->widget(4).empty());
  }
}

TEST(HudAssembly, ChatTransparencyTable) {
  // Opacity is 1 - percent / 100. The percentage is capped at 100, otherwise 255 would give a
  // negative opacity.
  const std::pair<std::uint8_t, float> cases[] = {{0, 1.0f}, {20, 0.8f}, {100, 0.0f}, {255, 0.0f}};
  for (const auto& [percent, opacity] : cases) {
    Hud hud;
    hud.ui.chat_transparency = percent;
    // The cast prints the percentage as a number, since a std::uint8_t would be streamed as a
    // character.
    EXPECT_FLOAT_EQ(std::get<HudElement::Panel>(hud.layout()->widget(2)[0]).opacity, opacity) << int(percent);
  }
}

TEST(HudAssembly, AMaximisedWindowHidesTheOther) {
  struct Case {
    WindowMode chat, dock;
    bool chat_shown, dock_shown;
  };
  // With both windows maximised the chat is the one shown, the same choice window::maximized
  // makes. A hidden window leaves its widget empty but in place, so the indices 2 and 3 hold in
  // every row.
  const Case cases[] = {{WindowMode::Maximized, WindowMode::Normal, true, false},
                        {WindowMode::Normal, WindowMode::Maximized, false, true},
                        {WindowMode::Maximized, WindowMode::Maximized, true, false},
                        {WindowMode::Closed, WindowMode::Normal, false, true}};
  for (const Case& c : cases) {
    Hud hud;
    hud.ui.windows.chat.mode = c.chat;
    hud.ui.windows.dock.mode = c.dock;
    const auto layout = hud.layout();
    EXPECT_EQ(!layout->widget(2).empty(), c.chat_shown);
    EXPECT_EQ(!layout->widget(3).empty(), c.dock_shown);
    if (c.chat == WindowMode::Maximized && c.chat_shown) {
      EXPECT_FLOAT_EQ(std::get<HudElement::Panel>(layout->widget(2)[0]).rect.width, 1600 - 28);
    }
  }
}

TEST(HudAssembly, OneModalWhenAMenuAndAConfirmationMeet) {
  Hud hud;
  hud.ui.context_menu = ContextMenuState::for_entity(testing::entity_snapshot(1, protocol::WorldEntityKind::Npc, "Fisher"),
                                                     {0.5f, 0.3f});
  EXPECT_FALSE(hud.layout()->widget(5).empty());
  EXPECT_EQ(hud.layout()->modal()->dismiss, HudAction::menu(MenuAction::CloseEntityMenu));
  // Written directly, as an older caller might: the confirmation's modal still wins.
  hud.ui.display_countdown = 9;
  const auto layout = hud.layout();
  EXPECT_TRUE(layout->widget(5).empty());
  // Dismissing the confirmation reverts the display, so clicking past it can't keep a mode the
  // player hasn't confirmed.
  EXPECT_EQ(layout->modal()->dismiss, HudAction::settings(SettingsAction::RevertDisplay));
  const auto* keep = find_element<HudElement::TextButton>(*layout, [](const auto& b) { return b.label == "Keep"; });
  ASSERT_NE(keep, nullptr);
  const auto [x, y] = centre_of(keep->rect);
  // The button answers with its own action although a modal is open, because it belongs to that
  // modal.
  EXPECT_EQ(layout->action_at(x, y, Hud::kW, Hud::kH), HudAction::settings(SettingsAction::KeepDisplay));
}

TEST(HudCache, UnchangedQueriesShareOneLayout) {
  Hud hud;
  const auto first = hud.layout();
  // Compares the pointers, not the contents: the second query must hand out the very same layout.
  EXPECT_EQ(hud.layout(), first);
  EXPECT_EQ(hud.ui.hud_cache().compositions(), 1u);
  // Cursor movement and hover change nothing the layout shows.
  hud.ui.set_hovered_menu_button(HudAction::chat(ChatControl::Send));
  EXPECT_EQ(hud.layout(), first);
  // Each thing the HUD shows recomposes it.
  using Change = void (*)(Hud&);
  // Each entry alters a single input, some in the interface state and some in what the hooks
  // report. The changes pile up on one Hud, so each has to differ from the state its predecessors
  // left.
  const Change changes[] = {
      [](Hud& h) { h.ui.push_chat(ChatLine::system("hello")); },
      [](Hud& h) { h.ui.hud.chat.draft = "x"; },
      [](Hud& h) { h.ui.dock_tab = DockTab::Settings; },
      [](Hud& h) { h.ui.music_volume = 10; },
      [](Hud& h) { h.hooks.player_position = std::array<float, 3>{1.5f, 0.0f, 0.5f}; },
      [](Hud& h) { h.hooks.camera_yaw = 1.0f; },
      [](Hud& h) { h.hooks.zone_version = 2; },
      [](Hud& h) { h.hooks.entities.push_back(testing::entity_snapshot(4, protocol::WorldEntityKind::Npc, "Fisher")); },
      [](Hud& h) { h.ui.set_player_vitals(1, 2, 3, 4); },
      [](Hud& h) { h.ui.hud.jukebox.seek_preview = 0.25f; },
  };
  std::uint64_t expected = 1;
  for (const Change change : changes) {
    // This query is answered from the cache and adds no composition. Holding the result also keeps
    // the old layout alive, so a new one can't be allocated at the same address and pass for it.
    const auto before = hud.layout();
    change(hud);
    EXPECT_NE(hud.layout(), before);
    EXPECT_EQ(hud.ui.hud_cache().compositions(), ++expected);
  }
  // The window size is part of what the cache compares, so another size gives another layout even
  // when nothing else has changed.
  EXPECT_NE(hud.ui.cached_hud_layout(1280, 720, hud.hooks)->size(), first->size());
}

TEST(HudCache, HoverBetweenTwoChatButtonsRebuildsOnlyTheChat) {
  Hud hud;
  const text::GlyphTables& glyphs = hud.hooks.glyphs();
  std::vector<ui::UiVertex> out;
  const auto draw = [&] {
    // append_world_overlay adds to the end of `out`, so it is emptied first to make the frames
    // comparable.
    out.clear();
    hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, {});
  };
  draw();
  EXPECT_EQ(hud.ui.hud_cache().rebuilt_widgets().size(), 6u);  // every widget, the first time
  draw();
  EXPECT_TRUE(hud.ui.hud_cache().rebuilt_widgets().empty());
  const std::vector<ui::UiVertex> idle = out;

  // Hovering changes colours and not the layout, so the cache keeps the layout and rebuilds the
  // vertices of the widget that holds the control. Widget 2 is the chat.
  hud.ui.set_hovered_menu_button(HudAction::chat(ChatControl::Send));
  draw();
  EXPECT_EQ(std::vector<std::size_t>(hud.ui.hud_cache().rebuilt_widgets().begin(), hud.ui.hud_cache().rebuilt_widgets().end()),
            std::vector<std::size_t>{2});
  EXPECT_NE(out, idle);
  hud.ui.set_hovered_menu_button(HudAction::chat(ChatControl::Focus));
  draw();
  EXPECT_EQ(hud.ui.hud_cache().rebuilt_widgets().size(), 1u);
  EXPECT_EQ(hud.ui.hud_cache().rebuilt_widgets()[0], 2u);
  // From the chat to the dock: both widgets.
  hud.ui.set_hovered_menu_button(HudAction::dock_tab(DockTab::Settings));
  draw();
  EXPECT_EQ(hud.ui.hud_cache().rebuilt_widgets().size(), 2u);
  // The reused vertices are what a fresh build of the whole HUD gives.
  hud.ui.set_hovered_menu_button(std::nullopt);
  draw();
  const auto layout = hud.layout();
  // Builds each widget without hover or press and joins them in widget order. Equality with `out`
  // shows that stitching reused pieces together loses, repeats or reorders nothing.
  std::vector<ui::UiVertex> fresh;
  for (std::size_t i = 0; i < layout->widget_count(); ++i) {
    const auto v = hud_render::build_element_vertices(layout->widget(i), layout->size(), Hud::kW, Hud::kH, std::nullopt,
                                                      std::nullopt, glyphs, {1, 1});
    fresh.insert(fresh.end(), v.begin(), v.end());
  }
  EXPECT_EQ(out, idle);
  EXPECT_EQ(out, fresh);
}

TEST(HudCache, AChangedChatRebuildsTheChatAlone) {
  Hud hud;
  std::vector<ui::UiVertex> out;
  hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, {});
  // The new line forces a new layout, unlike a hover. The vertices of the other five widgets are
  // still reused, so reuse depends on a widget's own elements and not on the layout being the same
  // object.
  hud.ui.push_chat(ChatLine::zone("Bo", "hi there", false));
  hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, {});
  EXPECT_EQ(std::vector<std::size_t>(hud.ui.hud_cache().rebuilt_widgets().begin(), hud.ui.hud_cache().rebuilt_widgets().end()),
            std::vector<std::size_t>{2});
}

TEST(HudWheel, OneStepPerEventAndOnlyOverTheHud) {
  Hud hud;
  // More lines than the chat window can show, so that there is something to scroll.
  for (int i = 0; i < 40; ++i) hud.ui.push_chat(ChatLine::system("line " + std::to_string(i)));
  const auto layout = hud.layout();
  const ScrollArea chat_area = layout->scroll_areas().at(0);
  ASSERT_EQ(chat_area.target, ScrollTarget::Chat);
  const auto [x, y] = centre_of(chat_area.rect);
  // Only the sign of the wheel's movement counts: 3.0 here and -0.1 below both move by a single
  // line, so a fast wheel or a touchpad doesn't skip lines.
  EXPECT_EQ(hud.ui.scroll_hud_at(x, y, Hud::kW, Hud::kH, 3.0, hud.hooks), true);
  EXPECT_EQ(hud.ui.hud.chat.scroll_offset, 1u);  // one line towards older lines
  EXPECT_EQ(hud.ui.scroll_hud_at(x, y, Hud::kW, Hud::kH, -0.1, hud.hooks), true);
  EXPECT_EQ(hud.ui.hud.chat.scroll_offset, 0u);
  // False means the HUD took the event but nothing moved. An empty result means the cursor isn't
  // over the HUD and the event is left to the camera, so callers must tell the two apart.
  EXPECT_EQ(hud.ui.scroll_hud_at(x, y, Hud::kW, Hud::kH, -1.0, hud.hooks), false);  // already at the newest
  EXPECT_EQ(hud.ui.scroll_hud_at(x, y, Hud::kW, Hud::kH, 0.0, hud.hooks), false);
  // Over the player frame: the HUD, but no list.
  EXPECT_EQ(hud.ui.scroll_hud_at(200, 60, Hud::kW, Hud::kH, 1.0, hud.hooks), false);
  // Over the world: the camera's.
  EXPECT_EQ(hud.ui.scroll_hud_at(800, 300, Hud::kW, Hud::kH, 1.0, hud.hooks), std::nullopt);
  EXPECT_FALSE(hud.ui.cursor_over_hud(800, 300, Hud::kW, Hud::kH, hud.hooks));
  EXPECT_TRUE(hud.ui.cursor_over_hud(x, y, Hud::kW, Hud::kH, hud.hooks));

  // The jukebox list scrolls by one row per event too.
  for (int i = 0; i < 30; ++i) hud.ui.jukebox_view.tracks.push_back({"Song " + std::to_string(i), 100});
  // The layout has to be queried again, since the one above was composed before the tracks were
  // added.
  const auto with_tracks = hud.layout();
  const auto* jukebox = &with_tracks->scroll_areas().back();
  ASSERT_EQ(jukebox->target, ScrollTarget::Jukebox);
  const auto [jx, jy] = centre_of(jukebox->rect);
  // The sign runs the other way from the chat's: a negative movement goes down the list and raises
  // `scroll`, while the chat's offset counts up from the newest line at the bottom.
  EXPECT_EQ(hud.ui.scroll_hud_at(jx, jy, Hud::kW, Hud::kH, -5.0, hud.hooks), true);
  EXPECT_EQ(hud.ui.hud.jukebox.scroll, 1u);
  hud.ui.screen = UiScreen::Paused;
  EXPECT_EQ(hud.ui.scroll_hud_at(jx, jy, Hud::kW, Hud::kH, -5.0, hud.hooks), std::nullopt);
}

TEST(HudDrag, ResizeStoresInterfaceUnitsAndNeedsAGrip) {
  Hud hud;
  const HudAction resize = HudAction::window(HudWindowOp::Resize, HudWindow::Chat);
  // On a window 1350 pixels high, s = 1.5: the grip dragged to 600 x 350 pixels from the fixed
  // corner stores 400 x 233 interface units.
  const auto layout = hud.ui.cached_hud_layout(1800, 1350, hud.hooks);
  const auto* grip = find_element<HudElement::ResizeGrip>(
      *layout, [&](const auto& g) { return g.action == ActionSlot(resize); });
  ASSERT_NE(grip, nullptr);
  const double x = grip->anchor[0] + 600.0;
  // The fixed corner is at the bottom left and y grows downwards, so a height of 350 lies at a
  // smaller y.
  const double y = grip->anchor[1] - 350.0;
  EXPECT_TRUE(hud.ui.drag_menu_slider(resize, x, y, 1800, 1350, hud.hooks));
  // The height is 350 / 1.5 = 233.3, stored as 233.
  EXPECT_EQ(hud.ui.windows.chat.size, (std::array<std::uint16_t, 2>{400, 233}));  // 600 / 1.5, 350 / 1.5
  EXPECT_FALSE(hud.ui.drag_menu_slider(resize, x, y, 1800, 1350, hud.hooks));  // the same size again

  // A window that is not Normal has no grip: nothing changes.
  hud.ui.windows.dock.mode = WindowMode::Minimized;
  // The size must stay unset as well, or the dock would open at an unexpected size when it is
  // restored.
  EXPECT_FALSE(hud.ui.drag_menu_slider(HudAction::window(HudWindowOp::Resize, HudWindow::Dock), 900, 600, Hud::kW,
                                       Hud::kH, hud.hooks));
  EXPECT_FALSE(hud.ui.windows.dock.size);
}

TEST(HudDrag, SlidersAndTheSeekBar) {
  Hud hud;
  hud.ui.dock_tab = DockTab::Settings;
  hud.ui.windows.dock.mode = WindowMode::Maximized;  // room for every settings row
  const HudAction volume = HudAction::settings(SettingsAction::MusicVolume);
  const auto* slider = find_element<HudElement::Slider>(*hud.layout(), [&](const auto& s) { return s.action == ActionSlot(volume); });
  ASSERT_NE(slider, nullptr);
  // A drag reads only the x position. The y of 0 passed below lies far off the track and still
  // moves the slider, so a drag goes on when the pointer strays up or down.
  const double quarter = slider->track.x + 0.25 * slider->track.width;
  EXPECT_TRUE(hud.ui.drag_menu_slider(volume, quarter, 0, Hud::kW, Hud::kH, hud.hooks));
  EXPECT_EQ(hud.ui.music_volume, 25);
  EXPECT_FALSE(hud.ui.drag_menu_slider(volume, quarter, 0, Hud::kW, Hud::kH, hud.hooks));
  const HudAction distance = HudAction::settings(SettingsAction::DrawDistance);
  const auto* ds = find_element<HudElement::Slider>(*hud.layout(), [&](const auto& s) { return s.action == ActionSlot(distance); });
  // Past the end of the track the value stops at its maximum.
  EXPECT_TRUE(hud.ui.drag_menu_slider(distance, ds->track.right() + 50, 0, Hud::kW, Hud::kH, hud.hooks));
  EXPECT_EQ(hud.ui.draw_distance, 200);
  // The range starts at 25, not 0: 0.6 * (200 - 25) = 105 is added to it, which gives 130.
  EXPECT_TRUE(hud.ui.drag_menu_slider(distance, ds->track.x + 0.6 * ds->track.width, 0, Hud::kW, Hud::kH, hud.hooks));
  EXPECT_EQ(hud.ui.draw_distance, 25 + 105);

  hud.ui.dock_tab = DockTab::Jukebox;
  hud.ui.jukebox_view = JukeboxView{.current = 0, .tracks = {{"Marsh", 200}}, .position_seconds = 20};
  const HudAction seek = HudAction::jukebox(JukeboxControl::Seek);
  const auto* bar = find_element<HudElement::Slider>(*hud.layout(), [&](const auto& s) { return s.action == ActionSlot(seek); });
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(hud.ui.drag_menu_slider(seek, bar->track.x + 0.5 * bar->track.width, 0, Hud::kW, Hud::kH, hud.hooks));
  // Dragging the seek bar sets a preview and leaves the playing position to whoever takes it.
  // Taking it also clears it, so one drag can't seek twice.
  ASSERT_TRUE(hud.ui.hud.jukebox.seek_preview);
  EXPECT_NEAR(*hud.ui.hud.jukebox.seek_preview, 0.5f, 1e-5);
  // The fallback of -1 makes a missing preview fail the comparison instead of throwing.
  EXPECT_NEAR(hud.ui.take_seek_preview().value_or(-1.0f), 0.5f, 1e-5);
  EXPECT_FALSE(hud.ui.hud.jukebox.seek_preview);
  // A control that is not a slider, seek bar or grip ignores the drag.
  EXPECT_FALSE(hud.ui.drag_menu_slider(HudAction::chat(ChatControl::Send), 10, 10, Hud::kW, Hud::kH, hud.hooks));
}

TEST(WorldOverlay, LabelFirstThenTheHud) {
  Hud hud;
  std::vector<ui::UiVertex> out;
  const ui::UiVertex label_vertex{{0.1f, 0.2f}, {1, 0.88f, 0.16f, 1}, {0, 0}, 1};
  const std::vector<ui::UiVertex> label(12, label_vertex);
  hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, label);
  ASSERT_GT(out.size(), 12u);
  // The label's 12 vertices come first, so the HUD is drawn over the label where they overlap.
  EXPECT_EQ(out[0], label_vertex);
  EXPECT_EQ(out[11], label_vertex);
  EXPECT_NE(out[12], label_vertex);
  // Not while a context menu is open; nothing for an empty target or off the world screen.
  hud.ui.context_menu = ContextMenuState{};
  out.clear();
  hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, label);
  // The HUD itself is still appended while the menu is open. Only the label is left out.
  EXPECT_NE(out.at(0), label_vertex);
  out.clear();
  hud.ui.append_world_overlay(out, 0, Hud::kH, hud.hooks, label);
  EXPECT_TRUE(out.empty());
  hud.ui.screen = UiScreen::Paused;
  // `out` is still empty from the check above, so anything appended on the paused screen would
  // show.
  hud.ui.append_world_overlay(out, Hud::kW, Hud::kH, hud.hooks, label);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kestrove::hud
