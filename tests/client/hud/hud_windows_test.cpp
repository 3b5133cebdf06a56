/*
 * Checks the chat and dock windows from the free functions that compose, resize and re-mode them
 * up to the UiState operations that change them. The composition tests build a layout in memory
 * through the Window and Dock fixtures and read its elements back by kind or by fixed position, so
 * the order in which elements are added is part of what they pin. The operation tests put a
 * UiState straight into a screen, call one operation after another and compare both the returned
 * flag and the state left behind. Many carry state from step to step, so their lines can't be
 * reordered.
 */
#include "client/hud/hud_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/hud/icon_numbers.hpp"
#include "client/hud/screens.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using settings::WindowMode;
using testing::click;
using testing::elements_of;

// Sets the modes only and leaves both stored sizes unset, so windows composed from the result take
// their default sizes.
WindowLayouts layouts(WindowMode chat, WindowMode dock = WindowMode::Normal) {
  WindowLayouts l;
  l.chat.mode = chat;
  l.dock.mode = dock;
  return l;
}

// Composes one window as it is constructed and keeps both results: the elements in `layout`, and
// the box left for the window's contents in `content`, which is empty when nothing was composed.
struct Window {
  HudLayout layout{1600, 900};
  std::optional<HudRect> content;
  // The title height goes in as pixels, so the metric is multiplied by the same `s` that scales
  // the rest. The default maximised area keeps 14 pixels from the edges of a 1600 x 900 layout:
  // 1600 - 2 * 14 = 1572 wide, and 300 + 586 = 886 = 900 - 14 at the bottom.
  Window(HudWindow which, const WindowLayouts& l, HudRect area, float s = 1.0f, HudRect maximized = {14, 300, 1572, 586}) {
    content = window::compose_window(layout, which, l, {area, maximized}, s, window::metrics(which).title_height * s, 0.5f);
  }
  // Relies on the panel being the first element added. It needs a window that composed something,
  // since element 0 doesn't exist otherwise.
  const HudElement::Panel& panel() const { return std::get<HudElement::Panel>(layout.elements()[0]); }
};

TEST(WindowCompose, NormalChatSitsAtTheBottomLeftOfItsArea) {
  const Window w(HudWindow::Chat, layouts(WindowMode::Normal), {14, 300, 600, 586});
  ASSERT_TRUE(w.content);
  // Default 500 x 250; the half grip above the panel stays inside the area.
  EXPECT_EQ(w.panel().rect, (HudRect{14, 300 + 7 + 579 - 250, 500, 250}));
  EXPECT_FLOAT_EQ(w.panel().opacity, 0.5f);
  // The content is the panel inset by 10 on each side: 14 + 10 = 24, 636 + 10 = 646, 500 - 20 =
  // 480 and 250 - 20 = 230.
  EXPECT_EQ(*w.content, (HudRect{24, 646, 480, 230}));
  const auto grips = elements_of<HudElement::ResizeGrip>(w.layout);
  ASSERT_EQ(grips.size(), 1u);
  // The panel's right edge is 14 + 500 = 514 and its top edge 886 - 250 = 636, so taking 7 off
  // both centres the 14-pixel square there.
  EXPECT_EQ(grips[0]->rect, (HudRect{514 - 7, 636 - 7, 14, 14}));  // on the top-right corner
  EXPECT_TRUE(grips[0]->right);
  EXPECT_EQ(grips[0]->anchor, (std::array<float, 2>{14, 886}));  // bottom-left stays
  // The bounds are the area without the 7 pixels kept free at its top: 300 + 7 = 307 and 586 - 7 =
  // 579. Their bottom is 886 again, the y of the anchor.
  EXPECT_EQ(grips[0]->bounds, (HudRect{14, 307, 600, 579}));
  EXPECT_EQ(grips[0]->min_size, (std::array<float, 2>{260, 120}));
  EXPECT_EQ(grips[0]->action, ActionSlot(HudAction::window(HudWindowOp::Resize, HudWindow::Chat)));
  // Maximise, then minimise, leftwards from 20 in (10 more for the grip's corner).
  const auto buttons = elements_of<HudElement::IconButton>(w.layout);
  ASSERT_EQ(buttons.size(), 2u);
  // The left edge comes to 480. The row starts at 636 - 7 = 629, so the 14-pixel buttons are
  // centred on the panel's top edge like the grip.
  EXPECT_EQ(buttons[0]->rect, (HudRect{514 - 20 - 14, 629, 14, 14}));
  EXPECT_EQ(buttons[0]->icon, vector_icons::kMaximize);
  // A gap of 3 separates the buttons: 480 - 3 - 14 = 463.
  EXPECT_EQ(buttons[1]->rect, (HudRect{514 - 20 - 14 - 3 - 14, 629, 14, 14}));
  EXPECT_EQ(buttons[1]->icon, vector_icons::kMinimize);
  EXPECT_TRUE(buttons[0]->vector);
  EXPECT_FALSE(buttons[0]->round);
  // Panel, grip and both buttons are opaque.
  EXPECT_EQ(w.layout.regions().size(), 4u);
}

TEST(WindowCompose, ModesAndAreas) {
  struct Case {
    std::string name;
    HudWindow window;
    WindowMode mode;
    HudRect area;
    HudRect panel;
    bool grip;
    std::uint8_t maximize_icon, minimize_icon;
  };
  // The dock keeps to the right of its area where the chat keeps to the left: 800 + 600 - 370 =
  // 1030. In the low area 107 - 7 = 100 pixels remain, less than the chat's minimum of 120, and
  // the room wins there too. A normal window shows icons 3 and 2. Maximising changes the first and
  // minimising the second, because that button then leads back to the normal mode.
  const Case cases[] = {
      // Narrower than the minimum: the area wins.
      {"narrow dock", HudWindow::Dock, WindowMode::Normal, {800, 300, 200, 586}, {800, 886 - 340, 200, 340}, true, 3, 2},
      // 44 + 20 high, the bottom edge where the normal window has it.
      {"minimised chat", HudWindow::Chat, WindowMode::Minimized, {14, 300, 600, 586}, {14, 886 - 64, 500, 64}, false, 3, 4},
      {"minimised dock", HudWindow::Dock, WindowMode::Minimized, {800, 300, 600, 586}, {1030, 886 - 53, 370, 53}, false, 3, 4},
      {"maximised chat", HudWindow::Chat, WindowMode::Maximized, {14, 300, 600, 586}, {14, 307, 1572, 579}, false, 4, 2},
      {"low area", HudWindow::Chat, WindowMode::Normal, {14, 300, 600, 107}, {14, 307, 500, 100}, true, 3, 2},
  };
  for (const Case& c : cases) {
    WindowLayouts l;
    // Only the window under test gets the mode. The other keeps its default, so a row says nothing
    // about how the two affect each other.
    l.of(c.window).mode = c.mode;
    const Window w(c.window, l, c.area);
    ASSERT_TRUE(w.content) << c.name;
    EXPECT_EQ(w.panel().rect, c.panel) << c.name;
    EXPECT_EQ(elements_of<HudElement::ResizeGrip>(w.layout).size(), c.grip ? 1u : 0u) << c.name;
    const auto buttons = elements_of<HudElement::IconButton>(w.layout);
    ASSERT_EQ(buttons.size(), 2u) << c.name;
    EXPECT_EQ(buttons[0]->icon, c.maximize_icon) << c.name;
    EXPECT_EQ(buttons[1]->icon, c.minimize_icon) << c.name;
  }
}

TEST(WindowCompose, ClosedOrRoomlessWindowsComposeNothing) {
  EXPECT_FALSE(Window(HudWindow::Chat, layouts(WindowMode::Closed), {14, 300, 600, 586}).content);
  // The half grip takes all 7 pixels of this height, which leaves 0 for the panel.
  const Window no_room(HudWindow::Chat, layouts(WindowMode::Normal), {14, 300, 600, 7});
  EXPECT_FALSE(no_room.content);
  // Not even the panel or its buttons may be left behind, or an invisible window would still take
  // clicks.
  EXPECT_TRUE(no_room.layout.elements().empty());
}

TEST(WindowCompose, StoredSizesScaleAndRaiseToTheMinimum) {
  WindowLayouts l;
  l.chat.size = std::array<std::uint16_t, 2>{100, 400};  // narrower than the minimum
  // At scale 2 the stored width of 100 is first raised to 260 units and gives 520 pixels, while
  // the height of 400 gives 800. The area is larger than both, so it doesn't clip either of them.
  const Window w(HudWindow::Chat, l, {14, 300, 1000, 1800}, 2.0f);
  EXPECT_FLOAT_EQ(w.panel().rect.width, 520.0f);
  EXPECT_FLOAT_EQ(w.panel().rect.height, 800.0f);
}

TEST(WindowResize, StoresInterfaceUnits) {
  struct Case {
    WindowMode mode;
    std::optional<std::array<std::uint16_t, 2>> stored;
    std::array<float, 2> pixels;
    float scale;
    std::array<std::uint16_t, 2> after;
    bool changed;
  };
  // Pixels are divided by the scale and rounded: 301 / 2 = 150.5 gives 151, and 199 / 2 = 99.5
  // gives 100. The last two rows hold the result between 1 and 65535, the largest value the stored
  // 16-bit type can keep.
  const Case cases[] = {
      {WindowMode::Normal, std::nullopt, {301, 199}, 2.0f, {151, 100}, true},  // 150.5 rounds away
      {WindowMode::Normal, std::array<std::uint16_t, 2>{151, 100}, {301, 199}, 2.0f, {151, 100}, false},
      {WindowMode::Minimized, std::array<std::uint16_t, 2>{151, 100}, {301, 199}, 2.0f, {151, 100}, true},
      {WindowMode::Normal, std::nullopt, {0, 0}, 1.0f, {1, 1}, true},
      {WindowMode::Normal, std::nullopt, {1e6f, 1e6f}, 1.0f, {65535, 65535}, true},
  };
  for (const Case& c : cases) {
    WindowLayouts l;
    l.dock.mode = c.mode;
    l.dock.size = c.stored;
    EXPECT_EQ(window::resize(l, HudWindow::Dock, c.pixels, c.scale), c.changed);
    // A resize also returns a minimised window to Normal. That is why the third row reports a
    // change although the size it stores is the one already there.
    EXPECT_EQ(l.dock.mode, WindowMode::Normal);
    EXPECT_EQ(l.dock.size, c.after);
    EXPECT_EQ(l.chat, WindowLayout{});  // the other window is left alone
  }
}

TEST(WindowGrip, SizeFollowsThePointerWithinTheBounds) {
  const HudRect bounds{0, 0, 1000, 600};
  const std::array<float, 2> anchor{100, 500};
  const std::array<float, 2> min{260, 120};
  // The anchor is the bottom-left corner, so width grows to the right and height upwards: 600 -
  // 100 = 500 and 500 - 100 = 400.
  EXPECT_EQ(window::size_for_grip(anchor, {600, 100}, bounds, min), (std::array<float, 2>{500, 400}));
  // The room runs from the anchor to the bounds: 1000 - 100 = 900 to the right and 500 - 0 = 500
  // upwards.
  EXPECT_EQ(window::size_for_grip(anchor, {5000, -900}, bounds, min), (std::array<float, 2>{900, 500}));  // bounds
  // The pointer is only 150 - 100 = 50 right of the anchor and 500 - 480 = 20 above it, so both
  // minimums apply.
  EXPECT_EQ(window::size_for_grip(anchor, {150, 480}, bounds, min), (std::array<float, 2>{260, 120}));  // minimum
  // Across the anchor: the distance, at least the minimum or the room when that is smaller.
  EXPECT_EQ(window::size_for_grip(anchor, {40, 540}, bounds, min), (std::array<float, 2>{100, 100}));
}

TEST(WindowModes, MaximiseTable) {
  struct Case {
    WindowMode before;
    HudWindowOp op;
    WindowMode after;
  };
  // Maximise and minimise are toggles: used on a window already in that mode, they go back to
  // Normal. From another mode they switch straight over without passing through Normal. Close has
  // no way back here, and Resize is no mode change at all.
  const Case cases[] = {
      {WindowMode::Normal, HudWindowOp::Maximize, WindowMode::Maximized},
      {WindowMode::Maximized, HudWindowOp::Maximize, WindowMode::Normal},
      {WindowMode::Minimized, HudWindowOp::Maximize, WindowMode::Maximized},
      {WindowMode::Closed, HudWindowOp::Maximize, WindowMode::Maximized},
      {WindowMode::Normal, HudWindowOp::Minimize, WindowMode::Minimized},
      {WindowMode::Minimized, HudWindowOp::Minimize, WindowMode::Normal},
      {WindowMode::Maximized, HudWindowOp::Minimize, WindowMode::Minimized},
      {WindowMode::Normal, HudWindowOp::Close, WindowMode::Closed},
      {WindowMode::Closed, HudWindowOp::Close, WindowMode::Closed},
      {WindowMode::Normal, HudWindowOp::Resize, WindowMode::Normal},
  };
  for (const Case& c : cases) {
    WindowLayouts l = layouts(c.before);
    // The return value says whether the mode changed, so closing a closed window and the Resize
    // row must both give false.
    EXPECT_EQ(window::apply_mode_action(l, c.op, HudWindow::Chat), c.before != c.after);
    EXPECT_EQ(l.chat.mode, c.after);
    EXPECT_EQ(l.dock.mode, WindowMode::Normal);
  }
}

TEST(WindowModes, BringForwardAndMaximized) {
  WindowLayouts l = layouts(WindowMode::Closed, WindowMode::Maximized);
  EXPECT_EQ(window::maximized(l), HudWindow::Dock);
  // Two things happen in one call: the closed chat opens as Normal, and the maximised dock drops
  // to Normal because it would otherwise cover the chat. The repeated call finds neither to do and
  // returns false.
  EXPECT_TRUE(window::bring_forward(l, HudWindow::Chat));
  EXPECT_EQ(l, layouts(WindowMode::Normal, WindowMode::Normal));
  EXPECT_FALSE(window::bring_forward(l, HudWindow::Chat));
  EXPECT_FALSE(window::maximized(l));
  l = layouts(WindowMode::Maximized, WindowMode::Maximized);
  // Both windows can be stored as maximised at once. The chat then counts as the maximised one.
  EXPECT_EQ(window::maximized(l), HudWindow::Chat);
}

// --- the dock ---

struct Dock {
  // dock::compose takes the views and states by pointer, so the fixture owns them as members. They
  // keep their defaults.
  InventoryView inventory;
  JukeboxView jukebox;
  SettingsView settings;
  InventoryState inventory_state;
  JukeboxState jukebox_state;
  SettingsTabState settings_state;
  HudLayout layout{1600, 900};

  // Composes straight into `content` at scale 1, without a window around it, so the expected
  // positions follow from this rectangle alone.
  Dock(DockTab tab, HudRect content, bool minimized = false) {
    dock::compose(layout, content, 1.0f, {.tab = tab, .inventory = &inventory, .jukebox = &jukebox, .settings = &settings},
                  {.inventory = &inventory_state, .jukebox = &jukebox_state, .settings = &settings_state}, minimized);
  }
  std::vector<std::string> tab_labels() const {
    std::vector<std::string> out;
    for (const auto* t : elements_of<HudElement::Tab>(layout)) out.push_back(t->label.str());
    return out;
  }
};

TEST(DockCompose, TabRowRunsRightToLeft) {
  const Dock d(DockTab::Jukebox, {100, 100, 350, 300});
  EXPECT_EQ(d.tab_labels(), (std::vector<std::string>{"Settings", "Jukebox", "Quests", "Character", "Backpack"}));
  const auto tabs = elements_of<HudElement::Tab>(d.layout);
  EXPECT_EQ(tabs[0]->rect, (HudRect{450 - 33, 100, 33, 33}));
  // Five tabs of 33 and the four gaps of 3 between them, 12 in all, lead back from the right edge
  // at 450 to x = 273.
  EXPECT_EQ(tabs[4]->rect, (HudRect{450 - 5 * 33 - 12, 100, 33, 33}));
  EXPECT_TRUE(tabs[1]->selected);
  EXPECT_FALSE(tabs[0]->selected);
  EXPECT_EQ(tabs[0]->icon, icon(HudIcon::Settings));
  EXPECT_EQ(tabs[1]->icon, icon(HudIcon::Jukebox));
  EXPECT_EQ(tabs[4]->icon, icon(HudIcon::Backpack));
  EXPECT_TRUE(tabs[2]->vector);
  EXPECT_EQ(tabs[2]->icon, vector_icons::kQuest);
  EXPECT_EQ(tabs[3]->icon, vector_icons::kCharacter);
  // The greyed quests tab is drawn like the others but carries no action.
  EXPECT_EQ(tabs[2]->action, ActionSlot::none());
  EXPECT_EQ(tabs[4]->action, ActionSlot(HudAction::dock_tab(DockTab::Backpack)));
  // The content box under the tabs, then the jukebox panel inset by 8.
  const auto boxes = elements_of<HudElement::Box>(d.layout);
  ASSERT_EQ(boxes.size(), 1u);
  // The box takes what the 33-pixel tab row leaves: 100 + 33 = 133 and 300 - 33 = 267.
  EXPECT_EQ(boxes[0]->rect, (HudRect{100, 133, 350, 267}));
  // Elements 0 to 4 are the tabs and 5 is the box, so 6 is the first element the jukebox page
  // adds.
  EXPECT_EQ(std::get<HudElement::Text>(d.layout.elements()[6]).text, "JUKEBOX");
}

TEST(DockCompose, NarrowRowsAndComingSoon) {
  // Room for two tabs only: 2 * 33 + 3 = 69 wide.
  const Dock narrow(DockTab::Settings, {0, 0, 70, 300});
  EXPECT_EQ(narrow.tab_labels(), (std::vector<std::string>{"Settings", "Jukebox"}));
  // A third tab would need 3 * 33 + 2 * 3 = 105 pixels. It is left out whole instead of running
  // past the left edge, and the second one starts at 70 - 69 = 1.
  for (const auto* t : elements_of<HudElement::Tab>(narrow.layout)) EXPECT_GE(t->rect.x, 0.0f);

  // The fixture composes the greyed tab's page directly. Through UiState it couldn't get there,
  // since select_dock_tab refuses that tab.
  const Dock quests(DockTab::Quests, {0, 0, 350, 300});
  const auto texts = elements_of<HudElement::Text>(quests.layout);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->text, "Coming soon");
  EXPECT_EQ(texts[0]->align, TextAlign::Center);
  EXPECT_EQ(texts[0]->style, TextStyle::Muted);
  // The greyed tab swallows a click: nothing beneath it gets it.
  const auto* tab = testing::find_element<HudElement::Tab>(quests.layout, [](const auto& t) { return t.label == "Quests"; });
  const auto [x, y] = testing::centre_of(tab->rect);
  EXPECT_FALSE(click(quests.layout, x, y));

  const Dock minimised(DockTab::Jukebox, {0, 0, 350, 300}, true);
  EXPECT_EQ(minimised.layout.elements().size(), 5u);  // the tabs only
  // No page is shown while the dock is minimised, so no tab may look selected, not even the stored
  // one.
  for (const auto* t : elements_of<HudElement::Tab>(minimised.layout)) EXPECT_FALSE(t->selected);
}

TEST(DockKeys, OnlyJOpensTheJukebox) {
  EXPECT_EQ(dock_tab_for_key(keys::kJ), DockTab::Jukebox);
  EXPECT_FALSE(dock_tab_for_key(keys::kDigit1));
  EXPECT_FALSE(dock_tab_for_key(14));  // K
}

// --- the operations the application calls ---

UiState in_world() {
  UiState ui;
  // The screen is set directly instead of through start_game, which would need renderer hooks.
  ui.screen = UiScreen::InWorld;
  return ui;
}

TEST(DockTabs, SelectTable) {
  struct Case {
    std::string name;
    WindowMode chat, dock;
    DockTab before, chosen;
    bool result;
    WindowMode chat_after, dock_after;
    DockTab after;
  };
  // Choosing the tab that is already selected still counts as a change when its page can't be
  // seen, because the dock is minimised or closed or lies behind a maximised chat. The call then
  // brings the dock forward. A greyed tab is refused.
  const Case cases[] = {
      {"another tab", WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox, DockTab::Settings, true,
       WindowMode::Normal, WindowMode::Normal, DockTab::Settings},
      {"the same tab", WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox, DockTab::Jukebox, false,
       WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox},
      {"greyed tab", WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox, DockTab::Quests, false,
       WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox},
      {"minimised dock comes back", WindowMode::Normal, WindowMode::Minimized, DockTab::Jukebox, DockTab::Jukebox, true,
       WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox},
      {"closed dock comes back", WindowMode::Normal, WindowMode::Closed, DockTab::Jukebox, DockTab::Backpack, true,
       WindowMode::Normal, WindowMode::Normal, DockTab::Backpack},
      {"maximised chat steps aside", WindowMode::Maximized, WindowMode::Normal, DockTab::Jukebox, DockTab::Jukebox, true,
       WindowMode::Normal, WindowMode::Normal, DockTab::Jukebox},
      {"maximised dock stays", WindowMode::Normal, WindowMode::Maximized, DockTab::Jukebox, DockTab::Settings, true,
       WindowMode::Normal, WindowMode::Maximized, DockTab::Settings},
  };
  for (const Case& c : cases) {
    UiState ui = in_world();
    ui.windows = layouts(c.chat, c.dock);
    ui.dock_tab = c.before;
    // An open list and a hovered control are planted before each call. A successful choice must
    // clear both, as they belong to controls that may no longer be there, and a refused one must
    // leave both alone.
    ui.hud.settings.display_dropdown_open = true;
    ui.hovered_control = HudAction::dock_tab(c.chosen);
    EXPECT_EQ(ui.select_dock_tab(c.chosen), c.result) << c.name;
    EXPECT_EQ(ui.windows, layouts(c.chat_after, c.dock_after)) << c.name;
    EXPECT_EQ(ui.dock_tab, c.after) << c.name;
    EXPECT_EQ(ui.hud.settings.display_dropdown_open, !c.result) << c.name;
    EXPECT_EQ(ui.hovered_control.has_value(), !c.result) << c.name;
  }
  UiState paused;
  paused.screen = UiScreen::Paused;
  EXPECT_FALSE(paused.select_dock_tab(DockTab::Settings));
}

TEST(DockTabs, JTwiceMinimisesThenRestores) {
  UiState ui = in_world();
  ui.dock_tab = DockTab::Jukebox;
  EXPECT_TRUE(ui.jukebox_visible());
  // Toggling the tab that is on screen minimises the dock. Toggling it when it can't be seen
  // selects it and brings the dock forward, so the same call undoes itself.
  EXPECT_TRUE(ui.toggle_dock_tab(DockTab::Jukebox));
  EXPECT_EQ(ui.windows.dock.mode, WindowMode::Minimized);
  EXPECT_FALSE(ui.jukebox_visible());
  EXPECT_TRUE(ui.toggle_dock_tab(DockTab::Jukebox));
  EXPECT_EQ(ui.windows.dock.mode, WindowMode::Normal);
  EXPECT_TRUE(ui.jukebox_visible());

  ui.dock_tab = DockTab::Backpack;
  EXPECT_TRUE(ui.toggle_dock_tab(DockTab::Jukebox));  // another tab: switch, stay open
  EXPECT_EQ(ui.dock_tab, DockTab::Jukebox);
  EXPECT_EQ(ui.windows.dock.mode, WindowMode::Normal);
  EXPECT_FALSE(ui.toggle_dock_tab(DockTab::Character));

  ui.windows.chat.mode = WindowMode::Maximized;  // the dock is hidden behind it
  EXPECT_FALSE(ui.jukebox_visible());
  // The dock's own mode is Normal here, yet it must not be minimised: what decides is whether the
  // page is visible, and the chat covers it.
  EXPECT_TRUE(ui.toggle_dock_tab(DockTab::Jukebox));
  EXPECT_EQ(ui.windows, layouts(WindowMode::Normal, WindowMode::Normal));
}

TEST(WindowActions, OnlyInTheWorldAndClearingHover) {
  UiState ui = in_world();
  // Stands for the mouse button still held on the control. The action must clear it, since the
  // button has moved by the next layout.
  ui.pressed_control = HudAction::window(HudWindowOp::Maximize, HudWindow::Chat);
  EXPECT_TRUE(ui.apply_window_action(HudWindowOp::Maximize, HudWindow::Chat));
  EXPECT_EQ(ui.windows.chat.mode, WindowMode::Maximized);
  EXPECT_FALSE(ui.pressed_control);
  EXPECT_FALSE(ui.apply_window_action(HudWindowOp::Resize, HudWindow::Chat));
  EXPECT_TRUE(ui.apply_window_action(HudWindowOp::Close, HudWindow::Dock));
  ui.screen = UiScreen::Paused;
  EXPECT_FALSE(ui.apply_window_action(HudWindowOp::Close, HudWindow::Chat));
  // The refused close left the mode of the earlier maximise in place.
  EXPECT_EQ(ui.windows.chat.mode, WindowMode::Maximized);
}

TEST(ChatFocus, ReopensTheChatAndStepsTheDockAside) {
  UiState ui;
  EXPECT_FALSE(ui.set_chat_focused(true));  // not in the world
  EXPECT_FALSE(ui.hud.chat_focused);
  ui.screen = UiScreen::InWorld;
  ui.windows = layouts(WindowMode::Closed, WindowMode::Maximized);
  EXPECT_TRUE(ui.set_chat_focused(true));
  EXPECT_TRUE(ui.hud.chat_focused);
  EXPECT_EQ(ui.windows, layouts(WindowMode::Normal, WindowMode::Normal));
  EXPECT_FALSE(ui.set_chat_focused(true));
  // The second character takes two bytes in UTF-8. The backspace below must remove both, or the
  // draft would end in half a character.
  EXPECT_TRUE(ui.insert_chat_text("h\u00e9"));
  EXPECT_TRUE(ui.chat_backspace());
  EXPECT_EQ(ui.hud.chat.draft, "h");
  ui.screen = UiScreen::Paused;
  EXPECT_FALSE(ui.insert_chat_text("x"));
  EXPECT_TRUE(ui.set_chat_focused(false));  // unfocusing works anywhere
  EXPECT_FALSE(ui.set_chat_focused(false));
  ui.screen = UiScreen::InWorld;
  EXPECT_FALSE(ui.insert_chat_text("x"));  // not focused
  // The draft outlives the pause and the loss of focus, and the two refused inserts added nothing
  // to it.
  EXPECT_EQ(ui.take_chat_draft(), "h");
}

TEST(HudSetters, ViewsReportWhetherTheyAreOnScreen) {
  UiState ui = in_world();
  JukeboxView view;
  view.tracks = {{"Marsh", 120}};
  // The setters store the view in any case. They return true only when it differs from the stored
  // one and its tab is on screen, which is when a redraw is worthwhile.
  EXPECT_TRUE(ui.set_jukebox_view(view));  // the jukebox tab shows
  EXPECT_FALSE(ui.set_jukebox_view(view));  // unchanged
  InventoryView bag{.items = {{3}}, .capacity = 28};
  EXPECT_FALSE(ui.set_player_inventory(bag));  // stored, but the backpack is not on screen
  EXPECT_EQ(ui.inventory_view, bag);
  ui.dock_tab = DockTab::Backpack;
  view.playing = true;
  EXPECT_FALSE(ui.set_jukebox_view(view));  // stored while the backpack tab is selected
  EXPECT_TRUE(ui.jukebox_view.playing);
  bag.capacity = 30;
  EXPECT_TRUE(ui.set_player_inventory(bag));

  EXPECT_TRUE(ui.set_player_vitals(10, 20, 5, 9));
  EXPECT_FALSE(ui.set_player_vitals(10, 20, 5, 9));
  // A new profile drops the vitals and the inventory of the previous player, so neither can show
  // under the new name.
  ui.set_player_profile("Ada");
  EXPECT_EQ(ui.player_name, "Ada");
  EXPECT_FALSE(ui.vitals);
  EXPECT_EQ(ui.inventory_view, InventoryView{});

  // The setters clamp instead of refusing: the draw distance stays between 25 and 200 metres and
  // the volume stops at 100.
  ui.set_draw_distance_meters(5);
  EXPECT_EQ(ui.draw_distance, 25);
  ui.set_draw_distance_meters(900);
  EXPECT_EQ(ui.draw_distance, 200);
  ui.set_music_volume_percent(180);
  EXPECT_EQ(ui.music_volume, 100);
}

TEST(SettingsToggles, OnlyInTheWorldAndTheSettingsMenu) {
  UiState ui;
  EXPECT_FALSE(ui.toggle_settings_dropdown());  // title screen
  ui.screen = UiScreen::Settings;
  ui.hovered_control = HudAction::settings(SettingsAction::ToggleDisplayModeDropdown);
  EXPECT_TRUE(ui.toggle_settings_dropdown());
  EXPECT_TRUE(ui.hud.settings.display_dropdown_open);
  EXPECT_FALSE(ui.hovered_control);
  EXPECT_TRUE(ui.toggle_resolution_dropdown());  // one list at a time
  EXPECT_FALSE(ui.hud.settings.display_dropdown_open);
  EXPECT_TRUE(ui.hud.settings.resolution_dropdown_open);
  EXPECT_TRUE(ui.close_settings_dropdown());
  EXPECT_FALSE(ui.close_settings_dropdown());
  ui.screen = UiScreen::InWorld;
  EXPECT_TRUE(ui.toggle_minimap_rotation());
  // One toggle leads to false, so the minimap rotates by default.
  EXPECT_FALSE(ui.rotate_minimap);
}

}  // namespace
}  // namespace kestrove::hud
