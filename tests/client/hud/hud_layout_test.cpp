#include "client/hud/hud_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/hud/layout_dump.hpp"
#include "client/hud/settings_tab.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using testing::click;
using testing::describe;
using testing::hover;

const HudAction kPlay = HudAction::menu(MenuAction::Play);
const HudAction kExit = HudAction::menu(MenuAction::Exit);
const HudAction kSettings = HudAction::menu(MenuAction::Settings);
const HudAction kClose = HudAction::menu(MenuAction::CloseEntityMenu);

HudElement button(HudRect rect, ActionSlot action) {
  return HudElement::TextButton{.rect = rect, .label = "b", .tone = ButtonTone::Normal, .action = action};
}

TEST(HudRect, LeftAndTopEdgesBelongRightAndBottomDoNot) {
  const HudRect r{10.0f, 20.0f, 30.0f, 40.0f};
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {{10.0f, 20.0f, true},  {39.999f, 59.999f, true}, {40.0f, 30.0f, false},
                        {20.0f, 60.0f, false}, {9.999f, 30.0f, false},   {20.0f, 19.999f, false},
                        {std::nanf(""), 30.0f, false}};
  for (const Case& c : cases) EXPECT_EQ(r.contains(c.x, c.y), c.inside) << c.x << ", " << c.y;
}

// Buttons: A (0,0)-(100,50) Play; B overlapping A at (50,0)-(150,50) Exit; C (0,100) a button with
// no action; D pass-through over A's left half; a Text over C (not interactive).
HudLayout overlapping_layout() {
  HudLayout layout(400, 300);
  layout.push(button({0, 0, 100, 50}, kPlay));
  layout.push(button({50, 0, 100, 50}, kExit));
  layout.push(button({0, 100, 100, 50}, kSettings));
  layout.push(button({0, 100, 100, 50}, ActionSlot::none()));
  layout.push(button({0, 0, 40, 50}, ActionSlot::pass_through()));
  layout.push(HudElement::Text{.size = 10, .rect = {0, 0, 400, 300}, .text = "over everything"});
  return layout;
}

TEST(HudLayout, ClickTableWithoutModal) {
  const HudLayout layout = overlapping_layout();
  struct Case {
    double x, y;
    OptionalAction expected;
  };
  const Case cases[] = {
      {10, 10, kPlay},          // under a pass-through element and a text: the scan goes beneath
      {60, 10, kExit},          // both buttons: the one pushed later wins
      {49.9, 10, kPlay},        // left of B's left edge
      {50, 10, kExit},          // on B's left edge
      {149.99, 49.99, kExit},   // just inside B's bottom-right corner
      {150, 10, std::nullopt},  // on B's right edge
      {50, 120, std::nullopt},  // a slot of none swallows the click: Settings beneath never gets it
      {300, 200, std::nullopt}, // nothing interactive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(click(layout, c.x, c.y)), describe(c.expected)) << c.x << ", " << c.y;
    EXPECT_EQ(describe(hover(layout, c.x, c.y)), describe(c.expected)) << c.x << ", " << c.y;
  }
}

TEST(HudLayout, CursorOutsideTheWindowOrAZeroWindowAnswersNothing) {
  HudLayout layout(100, 100);
  layout.push(button({0, 0, 100, 100}, kPlay));
  layout.push_region({0, 0, 100, 100});
  layout.push_scroll_area({.rect = {0, 0, 100, 100}, .limit = 3, .target = ScrollTarget::Chat});
  struct Case {
    double x, y;
    std::uint32_t w, h;
  };
  const Case cases[] = {{-0.5, 10, 100, 100}, {10, -0.5, 100, 100}, {100, 10, 100, 100},
                        {10, 100, 100, 100},  {10, 10, 0, 100},     {10, 10, 100, 0}};
  for (const Case& c : cases) {
    EXPECT_FALSE(layout.action_at(c.x, c.y, c.w, c.h)) << c.x << ", " << c.y << " in " << c.w << "x" << c.h;
    EXPECT_FALSE(layout.control_at(c.x, c.y, c.w, c.h));
    EXPECT_FALSE(layout.contains(c.x, c.y, c.w, c.h));
    EXPECT_FALSE(layout.scroll_area_at(c.x, c.y, c.w, c.h));
  }
  EXPECT_EQ(layout.action_at(99.99, 0, 100, 100), kPlay);
}

TEST(HudLayout, CursorIsMappedFromTheWindowIntoLayoutPixels) {
  HudLayout layout(1920, 1080);
  layout.push(button({959, 539, 2, 2}, kPlay));  // covers (960, 540)
  layout.push(button({0, 0, 2, 2}, kExit));
  EXPECT_EQ(layout.action_at(480, 270, 960, 540), kPlay);
  EXPECT_FALSE(layout.action_at(480, 270, 1920, 1080));
  // A window twice as large halves every layout coordinate.
  EXPECT_EQ(layout.action_at(1920, 1080, 3840, 2160), kPlay);
  EXPECT_EQ(layout.action_at(0, 0, 3840, 2160), kExit);
}

// A layout with a button before the modal and the display confirmation as the modal.
HudLayout modal_layout() {
  HudLayout layout(1000, 600);
  layout.push(button({0, 0, 1000, 600}, kPlay));
  settings_tab::compose_display_confirmation(layout, {0, 0, 1000, 600}, 1.0f, 9);
  return layout;
}

TEST(HudLayout, ModalTakesThePointerAndDismissesOutsideItsPanel) {
  const HudLayout layout = modal_layout();
  ASSERT_TRUE(layout.modal());
  // Panel 380 x 156 centred: (310, 222); buttons 168 wide at y 330, Keep at x 326, Revert at 506.
  const HudAction revert = HudAction::settings(SettingsAction::RevertDisplay);
  const HudAction keep = HudAction::settings(SettingsAction::KeepDisplay);
  struct Case {
    double x, y;
    OptionalAction click, hover;
  };
  const Case cases[] = {
      {50, 50, revert, std::nullopt},              // the Play button before the modal: dismiss, no highlight
      {320, 232, std::nullopt, std::nullopt},      // inside the panel on no control
      {326 + 84, 347, keep, keep},                 // Keep
      {506 + 84, 347, revert, revert},             // Revert carries the dismiss action and still highlights
      {309.9, 300, revert, std::nullopt},          // just left of the panel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(click(layout, c.x, c.y)), describe(c.click)) << c.x << ", " << c.y << "\n" << dump_layout(layout);
    EXPECT_EQ(describe(hover(layout, c.x, c.y)), describe(c.hover)) << c.x << ", " << c.y;
  }
}

TEST(HudLayout, ModalOpenedAfterTheLastElementScansNothing) {
  HudLayout layout(100, 100);
  layout.push(button({0, 0, 100, 100}, kPlay));
  layout.open_modal(kClose);
  EXPECT_EQ(layout.modal()->first_element, 1u);
  EXPECT_EQ(click(layout, 50, 50), kClose);
  EXPECT_FALSE(hover(layout, 50, 50));
}

TEST(HudLayout, ContainsAndScrollAreaFollowRegionsAndOrder) {
  HudLayout layout(200, 200);
  layout.push_region({0, 0, 50, 50});
  layout.push_region({100, 100, 50, 50});
  const ScrollArea first{.rect = {0, 0, 200, 100}, .limit = 4, .target = ScrollTarget::Jukebox};
  const ScrollArea second{.rect = {0, 0, 100, 200}, .limit = 9, .target = ScrollTarget::Settings};
  layout.push_scroll_area(first);
  layout.push_scroll_area(second);
  EXPECT_TRUE(layout.contains(120, 120, 200, 200));
  EXPECT_FALSE(layout.contains(75, 75, 200, 200));
  EXPECT_EQ(layout.scroll_area_at(10, 10, 200, 200), first);  // both contain it: the first added
  EXPECT_EQ(layout.scroll_area_at(10, 150, 200, 200), second);
  EXPECT_FALSE(layout.scroll_area_at(150, 150, 200, 200));
}

TEST(HudLayout, SliderValueFollowsTheTrackAndIgnoresTheRow) {
  HudLayout layout(400, 100);
  const HudAction volume = HudAction::settings(SettingsAction::MusicVolume);
  const HudAction distance = HudAction::settings(SettingsAction::DrawDistance);
  layout.push(HudElement::Slider{.rect = {0, 0, 400, 20}, .track = {100, 5, 200, 6}, .value = 0.5f, .action = volume});
  layout.push(HudElement::Slider{.rect = {0, 0, 400, 20}, .track = {0, 5, 400, 6}, .value = 0, .action = volume});
  layout.push(HudElement::Slider{.rect = {0, 50, 400, 20}, .track = {200, 55, 0.25f, 6}, .value = 0, .action = distance});
  struct Case {
    double x;
    float expected;
  };
  const Case cases[] = {{150, 0.25f}, {50, 0.0f}, {-40, 0.0f}, {390, 1.0f}, {1000, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(*layout.slider_value_at(volume, c.x, 400, 100), c.expected) << c.x;  // first slider only
  }
  // Half a window wide: the cursor maps to twice its value.
  EXPECT_FLOAT_EQ(*layout.slider_value_at(volume, 100, 200, 50), 0.5f);
  // A track narrower than a pixel counts as one pixel wide.
  EXPECT_FLOAT_EQ(*layout.slider_value_at(distance, 200.5, 400, 100), 0.5f);
  EXPECT_FALSE(layout.slider_value_at(HudAction::settings(SettingsAction::ChatTransparency), 150, 400, 100));
  EXPECT_FALSE(layout.slider_value_at(volume, 150, 0, 100));
}

TEST(HudLayout, ResizedWindowSizeStaysInBoundsAndAboveItsMinimum) {
  HudLayout layout(1000, 800);
  const HudAction resize = HudAction::window(HudWindowOp::Resize, HudWindow::Chat);
  // The chat window's grip on its top-right corner; the anchor is its bottom-left corner.
  layout.push(HudElement::ResizeGrip{.rect = {390, 490, 20, 20},
                                     .right = true,
                                     .anchor = {100, 700},
                                     .bounds = {50, 100, 600, 650},
                                     .min_size = {200, 150},
                                     .action = resize});
  struct Case {
    double x, y;
    float w, h;
  };
  const Case cases[] = {
      {400, 500, 300, 200},  // follows the pointer
      {900, 20, 550, 600},   // past the bounds: stops at them (right room 550, up room 600)
      {150, 650, 200, 150},  // closer than the minimum: the minimum
      {60, 680, 50, 150},    // across the anchor to the left: the room there (50) is under the minimum
      {20, 760, 50, 50},     // left of and below the bounds: both rooms are 50
  };
  for (const Case& c : cases) {
    const auto size = layout.resized_window_size(resize, c.x, c.y, 1000, 800);
    ASSERT_TRUE(size) << c.x << ", " << c.y;
    EXPECT_FLOAT_EQ((*size)[0], c.w) << c.x << ", " << c.y;
    EXPECT_FLOAT_EQ((*size)[1], c.h) << c.x << ", " << c.y;
  }
  EXPECT_FALSE(layout.resized_window_size(HudAction::window(HudWindowOp::Resize, HudWindow::Dock), 400, 500, 1000, 800));
}

TEST(HudLayout, WidgetsAreTheSlicesBetweenRecordedEnds) {
  HudLayout layout(10, 10);
  EXPECT_EQ(layout.widget_count(), 1u);  // no end recorded: everything (nothing) is one widget
  EXPECT_TRUE(layout.widget(0).empty());
  for (int i = 0; i < 2; ++i) layout.push(HudElement::Box{});
  layout.end_widget();
  layout.push(HudElement::Box{});
  layout.end_widget();
  EXPECT_EQ(layout.widget_count(), 2u);  // nothing after the last end
  layout.push(HudElement::Box{});
  layout.push(HudElement::Box{});
  layout.push(HudElement::Box{});
  ASSERT_EQ(layout.widget_count(), 3u);
  EXPECT_EQ(layout.widget(0).size(), 2u);
  EXPECT_EQ(layout.widget(1).size(), 1u);
  EXPECT_EQ(layout.widget(2).size(), 3u);
  EXPECT_EQ(&layout.widget(2)[0], &layout.elements()[3]);
}

TEST(HudElement, TagsAndInteractiveKinds) {
  EXPECT_EQ(HudElement(HudElement::Panel{}).tag(), 0);
  EXPECT_EQ(HudElement(HudElement::Text{}).tag(), 11);
  EXPECT_EQ(HudElement(HudElement::TextButton{}).tag(), 14);
  EXPECT_EQ(HudElement(HudElement::Scrollbar{}).tag(), 23);
  int interactive = 0;
  const HudElement every[] = {
      HudElement::Panel{},      HudElement::ResizeGrip{}, HudElement::Dropdown{},      HudElement::DropdownOption{},
      HudElement::Box{},        HudElement::Portrait{},   HudElement::StatBar{},       HudElement::MapCells{},
      HudElement::MapMarkers{}, HudElement::ViewCone{},   HudElement::MapRing{},       HudElement::Text{},
      HudElement::RichText{},   HudElement::IconButton{}, HudElement::TextButton{},    HudElement::Backdrop{},
      HudElement::TitleImage{}, HudElement::ContextOption{}, HudElement::Tab{},        HudElement::TextInput{},
      HudElement::ListRow{},    HudElement::InventorySlot{}, HudElement::Slider{},     HudElement::Scrollbar{}};
  for (std::size_t i = 0; i < std::size(every); ++i) {
    EXPECT_EQ(every[i].tag(), i);
    EXPECT_EQ(every[i].action_slot() != nullptr, every[i].hit_rect() != nullptr);
    interactive += every[i].action_slot() != nullptr;
  }
  EXPECT_EQ(interactive, 10);
}

TEST(HudElement, EqualityIsFieldByFieldAndNanNeverEqualsItself) {
  const HudElement a = HudElement::Text{.size = 12, .rect = {1, 2, 3, 4}, .text = "Hi", .style = TextStyle::Muted};
  HudElement b = a;
  EXPECT_EQ(a, b);
  std::get<HudElement::Text>(b).text = "Ho";
  EXPECT_NE(a, b);
  EXPECT_NE(a, HudElement(HudElement::Box{.rect = {1, 2, 3, 4}}));
  const HudElement nan = HudElement::Panel{.rect = {std::nanf(""), 0, 1, 1}};
  EXPECT_NE(nan, nan);
  // A long label lives on the heap and still compares and copies by content.
  const std::string long_label(200, 'x');
  HudElement c = HudElement::TextButton{.rect = {}, .label = long_label};
  HudElement d = c;
  EXPECT_EQ(c, d);
  EXPECT_EQ(std::get<HudElement::TextButton>(d).label.view(), long_label);
}

TEST(LayoutDump, NamesKindRectTextAndAction) {
  HudLayout layout(320, 200);
  layout.push(button({10, 20, 100, 30}, kPlay));
  layout.end_widget();
  layout.push_region({10, 20, 100, 30});
  layout.open_modal(kClose);
  EXPECT_EQ(dump_layout(layout),
            "layout 320x200\n"
            "[0] TextButton rect=(10, 20, 100, 30) \"b\" tone=Normal action=Menu(Play)\n"
            "-- end of widget\n"
            "region (10, 20, 100, 30)\n"
            "modal from 1 dismiss=Menu(CloseEntityMenu)\n");
}

}  // namespace
}  // namespace kestrove::hud
