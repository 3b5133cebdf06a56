/*
 * Checks the settings tab by composing it into a layout and reading the elements back. The tab
 * tests fill a SettingsView and a SettingsTabState, compose them through one helper at scale 1,
 * and pick out the elements of one type in the order they were added, so an index such as
 * sliders[2] depends on the row order. The expected geometry rests on a 38 pixel header and eight
 * rows set 40 pixels apart. Scroll arithmetic is tested on the state alone, and the display
 * confirmation by comparing its whole text dump.
 */
#include "client/hud/settings_tab.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "client/hud/layout_dump.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using settings::DisplayMode;

// The pointers lead to the layout's elements, so the layout has to stay alive while they are used.
// They keep the order of composition, which the index checks in the tests depend on.
template <class T>
std::vector<const T*> all_of(const HudLayout& layout) {
  std::vector<const T*> out;
  for (const HudElement& e : layout.elements()) {
    if (const auto* t = std::get_if<T>(&e)) out.push_back(t);
  }
  return out;
}

// Copies the strings, so a temporary layout can be passed. Labels of dropdowns and buttons are not
// Text elements, which is why "Windowed" or "On" is absent from the expected lists.
std::vector<std::string> tab_texts(const HudLayout& layout) {
  std::vector<std::string> out;
  for (const auto* t : all_of<HudElement::Text>(layout)) out.push_back(t->text.str());
  return out;
}

// The layout height is separate from the content rectangle, so a test can take away the room below
// an open list without moving the rows.
HudLayout compose_tab(HudRect content, const SettingsView& view, const SettingsTabState& state,
                      std::uint32_t layout_height = 1000) {
  HudLayout layout(1000, layout_height);
  settings_tab::compose(layout, content, 1.0f, view, state);
  return layout;
}

TEST(SettingsTab, AllEightRowsFitWithoutScrollingAndUseTheFullWidth) {
  // 346 is the exact fit: the header, then eight rows of which the last needs no 12 pixel gap, 38
  // + 8 * 40 - 12 = 346.
  const HudLayout layout = compose_tab({100, 50, 400, 346}, SettingsView{}, SettingsTabState{});
  EXPECT_TRUE(layout.scroll_areas().empty());
  EXPECT_TRUE(all_of<HudElement::Scrollbar>(layout).empty());
  EXPECT_EQ(tab_texts(layout), (std::vector<std::string>{"SETTINGS", "Display", "Resolution", "Music volume", "100%",
                                                      "Chat transparency", "20%", "Draw distance", "100m",
                                                      "Rotate minimap", "FPS counter", "Roofs"}))
      << dump_layout(layout);
  // Label column min(0.42 * 400, 150) = 150; controls fill the rest: 400 - 150 = 250.
  const auto dropdowns = all_of<HudElement::Dropdown>(layout);
  ASSERT_EQ(dropdowns.size(), 2u);
  // The content starts at (100, 50): x is 100 + 150, the first row lies at 50 + 38 = 88 and the
  // second 40 lower.
  EXPECT_EQ(dropdowns[0]->rect, (HudRect{250, 88, 250, 28}));
  EXPECT_EQ(dropdowns[0]->label, "Windowed");
  EXPECT_EQ(dropdowns[1]->rect, (HudRect{250, 128, 250, 28}));
  EXPECT_EQ(dropdowns[1]->label, "1920 x 1080");
  const auto toggles = all_of<HudElement::TextButton>(layout);
  ASSERT_EQ(toggles.size(), 3u);
  EXPECT_EQ(toggles[0]->label, "On");   // rotate minimap
  EXPECT_EQ(toggles[1]->label, "Off");  // FPS counter
  // Roofs is row 7. Its bottom, 88 + 280 + 28 = 396, meets the bottom of the content, 50 + 346.
  EXPECT_EQ(toggles[2]->rect, (HudRect{250, 88 + 7 * 40, 250, 28}));
  EXPECT_EQ(toggles[2]->action, ActionSlot(HudAction::settings(SettingsAction::Roofs)));
  const auto sliders = all_of<HudElement::Slider>(layout);
  ASSERT_EQ(sliders.size(), 3u);
  EXPECT_EQ(sliders[0]->rect, (HudRect{250, 168, 202, 28}));  // 250 - 44 - 4
  // The track is inset by 8 at both ends, 202 - 16 = 186, and centred in the row: 168 + (28 - 6) /
  // 2 = 179.
  EXPECT_EQ(sliders[0]->track, (HudRect{258, 179, 186, 6}));
  EXPECT_FLOAT_EQ(sliders[0]->value, 1.0f);
  EXPECT_FLOAT_EQ(sliders[1]->value, 0.2f);
}

TEST(SettingsTab, ScrolledListShowsOnlyTheRowsInView) {
  // Both lists are marked open, yet rows 0 and 1 are scrolled out of view, so neither their
  // dropdowns nor their options may appear.
  SettingsTabState state{.scroll = 2, .display_dropdown_open = true, .resolution_dropdown_open = true};
  // 120 pixels of list hold three rows: floor((12 + 120) / 40).
  const HudLayout layout = compose_tab({0, 0, 300, 158}, SettingsView{}, state);
  EXPECT_EQ(tab_texts(layout), (std::vector<std::string>{"SETTINGS", "Music volume", "100%", "Chat transparency", "20%",
                                                      "Draw distance", "100m"}));
  EXPECT_TRUE(all_of<HudElement::Dropdown>(layout).empty());
  EXPECT_TRUE(all_of<HudElement::DropdownOption>(layout).empty());
  ASSERT_EQ(layout.scroll_areas().size(), 1u);
  // Eight rows less the three in view leave 5 as the largest offset. The area excludes the header,
  // so it starts at y 38.
  EXPECT_EQ(layout.scroll_areas()[0],
            (ScrollArea{.rect = {0, 38, 300, 120}, .limit = 5, .target = ScrollTarget::Settings}));
  // The scrollbar takes 12 pixels: label column min(0.42 * 288, 150).
  const auto sliders = all_of<HudElement::Slider>(layout);
  ASSERT_EQ(sliders.size(), 3u);
  // 0.42 * 288 = 120.96 is below the cap of 150, so here the share decides. Row 2 takes the first
  // place in the list, at y 38.
  EXPECT_FLOAT_EQ(sliders[0]->rect.x, 0.42f * 288.0f);
  EXPECT_FLOAT_EQ(sliders[0]->rect.y, 38.0f);
  const auto bars = all_of<HudElement::Scrollbar>(layout);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->track, (HudRect{293, 38, 7, 120}));
  // 120 * 3 / 8 = 45 leaves 75 pixels of travel, so offset 2 of 5 puts the thumb 30 pixels down,
  // at y 68.
  EXPECT_FLOAT_EQ(bars[0]->thumb.height, 45.0f);                    // 3 of 8 rows
  EXPECT_FLOAT_EQ(bars[0]->thumb.y, 38.0f + 2.0f * 75.0f / 5.0f);  // offset 2 of 5
  // An offset beyond the last page shows the last page.
  state.scroll = 99;
  // The state is passed as const, so the clamping applies to what is shown: 99 acts as 5 and rows
  // 5 to 7 appear.
  EXPECT_EQ(tab_texts(compose_tab({0, 0, 300, 158}, SettingsView{}, state)).back(), "Roofs");
}

TEST(SettingsTab, BorderlessFullscreenShowsTheNativeSizeAndNoList) {
  SettingsView view;
  view.display_mode = DisplayMode::WindowedBorderless;
  view.resolution_selectable = false;
  view.current_size = {2560, 1440};
  // The open flag is set on purpose: while the resolution cannot be selected it must have no
  // effect, and the one dropdown left is the display mode.
  const HudLayout layout = compose_tab({0, 0, 400, 346}, view, {.resolution_dropdown_open = true});
  const auto text = all_of<HudElement::Text>(layout);
  const auto native = std::find_if(text.begin(), text.end(), [](auto* t) { return t->text == "Native: 2560 x 1440"; });
  ASSERT_NE(native, text.end()) << dump_layout(layout);
  EXPECT_EQ((*native)->align, TextAlign::Right);
  EXPECT_EQ((*native)->style, TextStyle::Muted);
  EXPECT_EQ(all_of<HudElement::Dropdown>(layout).size(), 1u);
  EXPECT_EQ(all_of<HudElement::Dropdown>(layout)[0]->label, "Borderless Fullscreen");
  EXPECT_TRUE(all_of<HudElement::DropdownOption>(layout).empty());
}

TEST(SettingsTab, DisplayOptionsOfferExclusiveBeforeBorderless) {
  SettingsView view;
  view.display_mode = DisplayMode::Fullscreen;
  const HudLayout layout = compose_tab({0, 0, 400, 346}, view, {.display_dropdown_open = true});
  const auto options = all_of<HudElement::DropdownOption>(layout);
  ASSERT_EQ(options.size(), 3u);
  const char* names[] = {"Windowed", "Exclusive Fullscreen", "Borderless Fullscreen"};
  // The order on screen differs from the mode numbers. Fullscreen is mode 2 but stands at index 1,
  // so the action has to carry the mode, not the index.
  const std::uint8_t modes[] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(options[i]->label, names[i]);
    EXPECT_EQ(options[i]->action, ActionSlot(HudAction::select_display_mode(modes[i])));
    EXPECT_EQ(options[i]->selected, i == 1);
    // The list hangs from the bottom of row 0, 38 + 28 = 66, with further options at 92 and 118.
    // It shares the column of the control: 0.42 * 400 = 168 is capped to 150.
    EXPECT_EQ(options[i]->rect, (HudRect{150, 38 + 28 + 26.0f * static_cast<float>(i), 250, 26}));
  }
  // The options come after every row, so they lie over the rows below.
  EXPECT_TRUE(std::holds_alternative<HudElement::DropdownOption>(layout.elements().back()));
}

TEST(SettingsTab, ResolutionListOpensUpwardsWhenItWouldLeaveTheLayout) {
  SettingsView view;
  view.resolutions = {{1280, 720}, {1920, 1080}, {2560, 1440}};
  const SettingsTabState open{.resolution_dropdown_open = true};
  // Row 1 at y 78 (+28 = 106): 78 pixels of list fit below in a layout 200 high, not in 150.
  const HudLayout tall = compose_tab({0, 0, 400, 346}, view, open, 200);
  const auto below = all_of<HudElement::DropdownOption>(tall);
  ASSERT_EQ(below.size(), 3u);
  EXPECT_FLOAT_EQ(below[0]->rect.y, 106.0f);
  const HudLayout low = compose_tab({0, 0, 400, 346}, view, open, 150);
  const auto above = all_of<HudElement::DropdownOption>(low);
  ASSERT_EQ(above.size(), 3u);
  EXPECT_FLOAT_EQ(above[0]->rect.y, 0.0f);  // ends at the row's top: 78 - 3 * 26
  EXPECT_FLOAT_EQ(above[2]->rect.bottom(), 78.0f);
  // Opening upwards moves the list without reversing it: the smallest size stays on top and the
  // last option touches the row.
  EXPECT_EQ(above[1]->label, "1920 x 1080");
  EXPECT_TRUE(above[1]->selected);
  EXPECT_EQ(above[2]->action, ActionSlot(HudAction::select_resolution(2560, 1440)));
  view.resolutions.clear();
  EXPECT_TRUE(all_of<HudElement::DropdownOption>(compose_tab({0, 0, 400, 346}, view, open)).empty());
}

TEST(SettingsTab, SlidersClampTheirValueButPrintTheStoredNumber) {
  struct Case {
    std::uint16_t distance;
    std::uint8_t volume;
    float distance_value, volume_value;
    std::string distance_text, volume_text;
  };
  // The distances fit a slider from 25 to 200 metres: (100 - 25) / (200 - 25) = 75 / 175. 300 and
  // 0 lie outside and land on the ends, while the text keeps the stored number.
  const Case cases[] = {{100, 50, 75.0f / 175.0f, 0.5f, "100m", "50%"},
                        {300, 250, 1.0f, 1.0f, "300m", "250%"},
                        {0, 0, 0.0f, 0.0f, "0m", "0%"}};
  for (const Case& c : cases) {
    SettingsView view;
    view.draw_distance_meters = c.distance;
    view.music_volume_percent = c.volume;
    const HudLayout layout = compose_tab({0, 0, 400, 346}, view, {});
    const auto sliders = all_of<HudElement::Slider>(layout);
    // Sliders follow the row order: 0 is music volume, 1 chat transparency, 2 draw distance.
    EXPECT_NEAR(sliders[2]->value, c.distance_value, 1e-6f);
    EXPECT_NEAR(sliders[0]->value, c.volume_value, 1e-6f);
    const auto t = tab_texts(layout);
    EXPECT_NE(std::find(t.begin(), t.end(), c.distance_text), t.end()) << c.distance_text;
    EXPECT_NE(std::find(t.begin(), t.end(), c.volume_text), t.end()) << c.volume_text;
  }
}

TEST(SettingsTab, ScrollSaturatesAndClampsToTheLimit) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t scroll;
    std::int32_t delta;
    std::size_t max, after;
    bool changed;
  };
  // The offset is limited to max before the delta is added and again afterwards: 5 with max 3
  // starts at 3 and ends at 2. The last two cases guard the arithmetic: the smallest int32 has no
  // positive counterpart in 32 bits, and kMax + 1 would wrap round to 0.
  const Case cases[] = {{0, 1, 5, 1, true},
                        {5, -1, 3, 2, true},  // starts from the clamped offset
                        {3, 10, 3, 3, false},
                        {9, 0, 3, 3, false},  // clamping alone is no change: the offset shown was 3
                        {0, std::numeric_limits<std::int32_t>::min(), 5, 0, false},
                        {kMax, 1, kMax, kMax, false}};
  for (const Case& c : cases) {
    SettingsTabState state{.scroll = c.scroll};
    const bool changed = state.scroll_by(c.delta, c.max);
    EXPECT_EQ(state.scroll, c.after) << c.scroll << " + " << c.delta;
    EXPECT_EQ(changed, c.changed) << c.scroll << " + " << c.delta;
  }
}

TEST(DisplayConfirmation, ModalGeometryAtScaleOne) {
  HudLayout layout(1000, 600);
  settings_tab::compose_display_confirmation(layout, {0, 0, 1000, 600}, 1.0f, 12);
  ASSERT_TRUE(layout.modal());
  EXPECT_EQ(layout.modal()->first_element, 0u);
  // Dismissing the dialog sends the same action as its Revert button, so the new display settings
  // stay only if Keep is chosen.
  EXPECT_EQ(layout.modal()->dismiss, HudAction::settings(SettingsAction::RevertDisplay));
  // The panel is centred: (1000 - 380) / 2 = 310 and (600 - 156) / 2 = 222. The buttons share its
  // width less 16 at each side and 12 between them: (380 - 32 - 12) / 2 = 168, so the second
  // starts at 326 + 168 + 12 = 506.
  EXPECT_EQ(dump_layout(layout),
            "layout 1000x600\n"
            "[0] Panel rect=(310, 222, 380, 156) frame=10 opacity=1\n"
            "[1] Text rect=(310, 238, 380, 28) \"Keep display settings?\" size=19 style=Emphasis align=center\n"
            "[2] Text rect=(310, 271, 380, 24) \"Reverting in 12 seconds\" size=15 style=Body align=center\n"
            "[3] TextButton rect=(326, 330, 168, 34) \"Keep\" tone=Normal action=Settings(KeepDisplay)\n"
            "[4] TextButton rect=(506, 330, 168, 34) \"Revert\" tone=Normal action=Settings(RevertDisplay)\n"
            "region (310, 222, 380, 156)\n"
            "modal from 0 dismiss=Settings(RevertDisplay)\n");
}

}  // namespace
}  // namespace kestrove::hud
