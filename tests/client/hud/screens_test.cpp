/*
 * Exercises the client's menus at three levels. First compose_screen is called directly with a
 * window size, a ScreenKind, a HudState and a MenuView, and the resulting HudLayout is compared
 * element by element with worked-out coordinates, then probed with clicks and hovers. Next UiState
 * is driven through its screen switches, with RecordingHooks counting the calls it makes outward,
 * and its fields are read back. Last, the layout cache behind ui_layout is checked for when it
 * composes anew and when it hands out the same object. Elements are often fetched by index, so the
 * order in which a layout is built is part of what is checked.
 */
#include "client/hud/screens.hpp"

#include <gtest/gtest.h>

#include "client/hud/layout_dump.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using testing::centre_of;
using testing::click;
using testing::describe;
using testing::hover;
using testing::RecordingHooks;

// What a menu's controls are, in order, with their hit areas.
struct Control {
  // Copied out of the element, so a Control stays usable after the layout it came from is gone.
  std::string label;
  HudAction action;
  HudRect rect;
  ButtonTone tone = ButtonTone::Normal;
};

// Keeps element order, which lets tests speak of the first, second or last button. Other kinds of
// element are skipped, so sliders and dropdown options drawn as something else than a TextButton
// do not appear here. The action is dereferenced without a check, so the function suits layouts
// whose text buttons each carry one.
std::vector<Control> buttons_of(const HudLayout& layout) {
  std::vector<Control> out;
  for (const HudElement& e : layout.elements()) {
    if (const auto* b = std::get_if<HudElement::TextButton>(&e)) out.push_back({b->label.str(), *b->action.action(), b->rect, b->tone});
  }
  return out;
}

// Compares with a tolerance because coordinates scaled by 0.8 are not exact in float. The checks
// are non-fatal, so one wrong rectangle reports all of its differing sides at once, each tagged
// with `what`.
void expect_rect(const HudRect& got, const HudRect& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
  EXPECT_NEAR(got.width, want.width, 1e-3f) << what;
  EXPECT_NEAR(got.height, want.height, 1e-3f) << what;
}

// Default settings view shared by the tests. kMenuView stores its address, so it has to be an
// object that lives as long as kMenuView does, not a temporary.
const SettingsView kView;
// An aspect of 2 means a picture twice as wide as high; the expected picture rectangles below
// depend on it.
const MenuView kMenuView{.settings = &kView, .title_aspect = 2.0f};

// With the defaults this is the title menu of a player without a remembered sign-in: no status
// line, no failed connection. Tests override just the part they are about.
HudLayout title(std::uint32_t w, std::uint32_t h, ScreenKind::Title t = {}, const MenuView& view = kMenuView) {
  return compose_screen(w, h, ScreenKind{t}, HudState{}, view);
}

// The title menu at two window sizes, each at its own interface scale (1 and 0.8), with a
// title picture twice as wide as high.
TEST(TitleMenu, GeometryAtTwoSizesAndScales) {
  struct Case {
    std::uint32_t w, h;
    HudRect picture, panel;
    float button_x, button_w, button_h;
    std::array<float, 4> button_y;
    HudRect status;
  };
  // At 1600x900 the picture is 0.54 * 900 = 486 high and 2 * 486 = 972 wide, centred at (1600 -
  // 972) / 2 = 314. The panel is 26 + 4 * 46 + 3 * 10 + 26 = 266 high, so the buttons start at 543
  // + 26 = 569 and repeat every 56. The second row is the same arrangement times 0.8, with the
  // pieces centred in the narrower window.
  const Case cases[] = {
      {1600, 900, {314, 45, 972, 486}, {620, 543, 360, 266}, 646, 308, 46, {569, 625, 681, 737}, {0, 503, 1600, 32}},
      {1280, 720, {251.2f, 36, 777.6f, 388.8f}, {496, 434.4f, 288, 212.8f}, 516.8f, 246.4f, 36.8f,
       {455.2f, 500, 544.8f, 589.6f}, {0, 402.4f, 1280, 25.6f}},
  };
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    const HudLayout layout = title(c.w, c.h, {.status = "Signing in\u2026"});
    // Adds the whole layout to the message of a failing check in this scope, which shows what
    // moved when an index or a coordinate is off.
    SCOPED_TRACE(dump_layout(layout));
    // Backdrop, picture, panel, four buttons and the status line make eight. The assertion is
    // fatal because the reads below index up to element 7.
    ASSERT_EQ(layout.elements().size(), 8u);
    EXPECT_EQ(std::get<HudElement::Backdrop>(layout.elements()[0]).variant, 0);
    expect_rect(std::get<HudElement::TitleImage>(layout.elements()[1]).rect, c.picture, at + " picture");
    const auto& panel = std::get<HudElement::Panel>(layout.elements()[2]);
    expect_rect(panel.rect, c.panel, at + " panel");
    // The frame scales with the interface: 10 at 900 high, 10 * 720 / 900 = 8 at 720 high.
    EXPECT_FLOAT_EQ(panel.frame_width, 10.0f * static_cast<float>(c.h) / 900.0f);
    // The panel is the sole region; the picture and the full-width status line add none, although
    // they are elements too.
    EXPECT_EQ(layout.regions(), std::vector<HudRect>{panel.rect});
    const auto buttons = buttons_of(layout);
    ASSERT_EQ(buttons.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      expect_rect(buttons[i].rect, {c.button_x, c.button_y[i], c.button_w, c.button_h}, at + " button " + buttons[i].label);
    }
    // The status line comes last, after the buttons, though it is drawn above the panel: it starts
    // at 503, is 32 high, and ends 8 before the panel's top at 543.
    const auto& status = std::get<HudElement::Text>(layout.elements()[7]);
    expect_rect(status.rect, c.status, at + " status");
    EXPECT_EQ(status.text, "Signing in\u2026");
    EXPECT_EQ(status.style, TextStyle::Heading);
    EXPECT_EQ(status.align, TextAlign::Center);
    EXPECT_FLOAT_EQ(status.size, 19.0f * static_cast<float>(c.h) / 900.0f);
  }
}

// Two flags choose the first two buttons. A failed connection puts Reconnect first whether or not
// a sign-in is remembered; without a failure the remembered sign-in decides between Play and Sign
// In. The second button depends on the remembered sign-in alone. All four combinations are listed.
TEST(TitleMenu, ButtonsFollowTheSignInState) {
  struct Case {
    bool failed, remembered;
    std::string first, second;
    MenuAction first_action, second_action;
  };
  const Case cases[] = {
      {false, false, "Sign In", "Create Account", MenuAction::SignIn, MenuAction::CreateAccount},
      {false, true, "Play", "Forget Saved Login", MenuAction::Play, MenuAction::SignOut},
      {true, false, "Reconnect to server", "Create Account", MenuAction::Reconnect, MenuAction::CreateAccount},
      {true, true, "Reconnect to server", "Forget Saved Login", MenuAction::Reconnect, MenuAction::SignOut},
  };
  for (const Case& c : cases) {
    const auto buttons = buttons_of(title(1600, 900, {.status = std::nullopt, .remembered = c.remembered, .connection_failed = c.failed}));
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].label, c.first);
    // The label and the action are checked separately, because a button could show the right words
    // and still send the wrong action.
    EXPECT_EQ(buttons[0].action, HudAction::menu(c.first_action));
    EXPECT_EQ(buttons[0].tone, ButtonTone::Primary);
    EXPECT_EQ(buttons[1].label, c.second);
    EXPECT_EQ(buttons[1].action, HudAction::menu(c.second_action));
    EXPECT_EQ(buttons[2].label, "Settings");
    EXPECT_EQ(buttons[3].label, "Exit");
    EXPECT_EQ(buttons[3].tone, ButtonTone::Quit);
  }
}

TEST(TitleMenu, ClicksAndHovers) {
  const HudLayout layout = title(1600, 900);
  struct Case {
    double x, y;
    OptionalAction expected;
  };
  // The first four points are button centres, for example 569 + 46 / 2 = 592. Hit areas include
  // their top-left corner and exclude the far edge: the button spans x 646 up to, but not
  // including, 646 + 308 = 954. The gap at 620 lies between 615, where the first button ends, and
  // 625, where the second begins.
  const Case cases[] = {
      {800, 592, HudAction::menu(MenuAction::SignIn)},  {800, 648, HudAction::menu(MenuAction::CreateAccount)},
      {800, 704, HudAction::menu(MenuAction::Settings)}, {800, 760, HudAction::menu(MenuAction::Exit)},
      {646, 569, HudAction::menu(MenuAction::SignIn)},  // the button's top-left corner
      {954, 592, std::nullopt},                          // its right edge
      {800, 620, std::nullopt},                          // the gap between two buttons
      {630, 560, std::nullopt},                          // the panel's frame
      {800, 200, std::nullopt},                          // the title picture
      {10, 10, std::nullopt},                            // the background
  };
  // With no modal open, clicking and hovering must agree at each point, including the points that
  // hit nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(click(layout, c.x, c.y)), describe(c.expected)) << c.x << ", " << c.y;
    EXPECT_EQ(describe(hover(layout, c.x, c.y)), describe(c.expected)) << c.x << ", " << c.y;
  }
  // The same layout answers for a window twice its size.
  EXPECT_EQ(layout.action_at(1600, 1520, 3200, 1800), HudAction::menu(MenuAction::Exit));
}

TEST(TitleMenu, PictureOfAspectZeroKeepsItsHeightAndAWideOneFillsTheWidth) {
  SettingsView view;
  // Returns the rectangle by value, since the layout it is read from is a temporary that ends with
  // the statement.
  const auto picture = [&](float aspect, std::uint32_t w, std::uint32_t h) {
    return std::get<HudElement::TitleImage>(title(w, h, {}, {.settings = &view, .title_aspect = aspect}).elements()[1]).rect;
  };
  // Zero aspect gives zero width, not a division by zero or a missing element: the picture keeps
  // its height of 486 and sits at the window's middle, x 800.
  expect_rect(picture(0.0f, 1600, 900), {800, 45, 0, 486}, "aspect 0");
  // Wider than 0.54 * height allows: limited by the width, at most 2080 pixels.
  expect_rect(picture(8.0f, 1600, 900), {0, 45, 1600, 200}, "aspect 8");
  // By height alone the picture would be 8 * 486 = 3888 wide. It is cut to 2080, which makes it
  // 2080 / 8 = 260 high, and centred at (4000 - 2080) / 2 = 960.
  expect_rect(picture(8.0f, 4000, 900), {960, 45, 2080, 260}, "aspect 8, wide window");
}

TEST(TitleMenu, NarrowAndLowWindowsKeepThePanelInside) {
  // 250 wide: the panel is 0.84 of the width; 300 high: scale 0.65 and the panel at the bottom.
  const HudLayout layout = title(250, 300);
  // At scale 0.65 the usual panel width would be 360 * 0.65 = 234, more than 0.84 * 250 = 210, so
  // the share of the window wins. The plain ratio 300 / 900 would give a scale of about 0.33; the
  // expected height shows that the scale is held up at 0.65.
  const auto& panel = std::get<HudElement::Panel>(layout.elements()[2]).rect;
  EXPECT_FLOAT_EQ(panel.width, 210.0f);
  EXPECT_NEAR(panel.height, 266.0f * 0.65f, 1e-3f);
  // At this scale the panel is 172.9 high, so touching the bottom edge puts its top at about
  // 127.1.
  EXPECT_NEAR(panel.bottom(), 300.0f, 1e-3f);
}

// Builds a pause menu without a connection notice. The default `reconnect` is the variant with the
// "Reconnect to server" button.
HudLayout paused(std::uint32_t w, std::uint32_t h, bool remembered,
                 PauseReconnect reconnect = PauseReconnect::Reconnect) {
  return compose_screen(w, h, ScreenKind{ScreenKind::Paused{.remembered = remembered, .reconnect = reconnect}},
                        HudState{}, kMenuView);
}

TEST(PauseMenu, GeometryAndButtonsAtTwoScales) {
  struct Case {
    std::uint32_t w, h;
    bool remembered;
    HudRect panel, heading;
    std::vector<std::string> labels;
    float first_y, pitch;
    // Stands last with a default so that the rows with the ordinary way back can leave it out.
    PauseReconnect reconnect = PauseReconnect::Reconnect;
  };
  const std::vector<std::string> four = {"Continue", "Reconnect to server", "Settings", "Return to Title"};
  const std::vector<std::string> five = {"Continue", "Reconnect to server", "Settings", "Sign Out", "Return to Title"};
  // The panel stays centred on the window's height while its button count changes. Each button
  // more adds 56 to the height and moves the top up by 28: 302 high at 299 becomes 358 high at
  // 271, both with their middle at 450. The heading starts 26 below the panel's top and is 36
  // high, so the first button follows at 299 + 26 + 36 = 361.
  const Case cases[] = {
      {1600, 900, false, {620, 299, 360, 302}, {646, 325, 308, 36}, four, 361, 56},
      {1600, 900, true, {620, 271, 360, 358}, {646, 297, 308, 36}, five, 333, 56},
      {1280, 720, true, {496, 216.8f, 288, 286.4f}, {516.8f, 237.6f, 246.4f, 28.8f}, five, 266.4f, 44.8f},
      // The account plays elsewhere: the way back says it plays here instead.
      {1600, 900, true, {620, 271, 360, 358}, {646, 297, 308, 36},
       {"Continue", "Play Here Instead", "Settings", "Sign Out", "Return to Title"}, 333, 56, PauseReconnect::PlayHereInstead},
      // No server to go back to: one button less, the panel 56 lower.
      {1600, 900, false, {620, 327, 360, 246}, {646, 353, 308, 36}, {"Continue", "Settings", "Return to Title"}, 389, 56,
       PauseReconnect::None},
  };
  for (const Case& c : cases) {
    const HudLayout layout = paused(c.w, c.h, c.remembered, c.reconnect);
    SCOPED_TRACE(dump_layout(layout));
    // Variant 2 is the backdrop of the pause menu, as opposed to 0 on the title. Settings opened
    // from here keep it.
    EXPECT_EQ(std::get<HudElement::Backdrop>(layout.elements()[0]).variant, 2);
    expect_rect(std::get<HudElement::Panel>(layout.elements()[1]).rect, c.panel, "panel");
    const auto& heading = std::get<HudElement::Text>(layout.elements()[2]);
    expect_rect(heading.rect, c.heading, "heading");
    EXPECT_EQ(heading.text, "PAUSED");
    EXPECT_EQ(heading.style, TextStyle::Emphasis);
    const auto buttons = buttons_of(layout);
    // Fatal, because the loop below indexes the expected labels by the button's position.
    ASSERT_EQ(buttons.size(), c.labels.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i].label, c.labels[i]);
      // For the five-button menu at scale 1, the third button is expected at 333 + 2 * 56 = 445.
      EXPECT_NEAR(buttons[i].rect.y, c.first_y + static_cast<float>(i) * c.pitch, 1e-3f) << c.labels[i];
    }
    EXPECT_EQ(buttons.front().tone, ButtonTone::Primary);
    EXPECT_EQ(buttons.back().tone, ButtonTone::Quit);
    EXPECT_EQ(buttons.back().action, HudAction::menu(MenuAction::ReturnToTitle));
    // Without a way back to the server the second button is Settings, so the check would look at
    // the wrong button.
    if (c.reconnect != PauseReconnect::None) {
      EXPECT_EQ(buttons[1].action, HudAction::menu(MenuAction::Reconnect));
    }
    // Clicking each button's centre yields its action.
    for (const Control& b : buttons) {
      const auto [x, y] = centre_of(b.rect);
      EXPECT_EQ(click(layout, x, y), b.action) << b.label;
    }
  }
}

// Builds the settings screen for either origin. The view is passed on by address, so the caller's
// object must stay alive during the call. `state` carries what the view does not, such as which
// dropdown is open and how far the rows are scrolled.
HudLayout settings_menu(std::uint32_t w, std::uint32_t h, bool from_pause, const SettingsView& view = kView,
                        HudState state = {}) {
  return compose_screen(w, h, ScreenKind{ScreenKind::Settings{.from_pause = from_pause}}, state,
                        {.settings = &view, .title_aspect = 2.0f});
}

TEST(SettingsMenu, PanelBackButtonAndRowsAtTwoScales) {
  struct Case {
    std::uint32_t w, h;
    HudRect panel, back, first_row_label;
  };
  const Case cases[] = {
      {1600, 900, {570, 218, 460, 464}, {596, 610, 408, 46}, {596, 282, 150 - 8, 28}},
      {1280, 720, {456, 174.4f, 368, 371.2f}, {476.8f, 488, 326.4f, 36.8f}, {476.8f, 225.6f, 120 - 6.4f, 22.4f}},
  };
  for (const Case& c : cases) {
    // Where the settings were opened from changes the backdrop alone; panel, Back button and rows
    // must come out the same for both values.
    for (bool from_pause : {false, true}) {
      const HudLayout layout = settings_menu(c.w, c.h, from_pause);
      SCOPED_TRACE(dump_layout(layout));
      EXPECT_EQ(std::get<HudElement::Backdrop>(layout.elements()[0]).variant, from_pause ? 2 : 1);
      expect_rect(std::get<HudElement::Panel>(layout.elements()[1]).rect, c.panel, "panel");
      // Back is built right after the panel, before the heading and the rows, so it has a fixed
      // index however many elements the rows produce.
      const auto& back = std::get<HudElement::TextButton>(layout.elements()[2]);
      EXPECT_EQ(back.label, "Back");
      EXPECT_EQ(back.action, ActionSlot(HudAction::menu(MenuAction::Back)));
      expect_rect(back.rect, c.back, "back");
      // The rows fill the panel above the Back button and all eight fit.
      EXPECT_EQ(std::get<HudElement::Text>(layout.elements()[3]).text, "SETTINGS");
      const auto& display = std::get<HudElement::Text>(layout.elements()[4]);
      EXPECT_EQ(display.text, "Display");
      expect_rect(display.rect, c.first_row_label, "first row label");
      // Eight rows end at 282 + 7 * 40 + 28 = 590, above the Back button at 610, so no scroll area
      // is needed.
      EXPECT_TRUE(layout.scroll_areas().empty());
      EXPECT_FALSE(layout.modal());
    }
  }
}

TEST(SettingsMenu, ClicksReachTheRows) {
  HudState state;
  // The open list hangs below its row and covers the rows under it, which is the overlap these
  // points probe.
  state.settings.display_dropdown_open = true;
  const HudLayout layout = settings_menu(1600, 900, false, kView, state);
  struct Case {
    double x, y;
    OptionalAction expected;
  };
  // Rows at y 282 + 40k (28 high); controls from x 746 to 1004.
  const Case cases[] = {
      {800, 296, HudAction::settings(SettingsAction::ToggleDisplayModeDropdown)},
      {800, 310 + 13, HudAction::select_display_mode(0)},  // first option, over the Resolution row
      {800, 310 + 39, HudAction::select_display_mode(2)},
      {800, 310 + 65, HudAction::select_display_mode(1)},
      {800, 376, HudAction::select_display_mode(1)},  // over the slider row the option wins
      {800, 389, HudAction::settings(SettingsAction::MusicVolume)},  // below the list
      {800, 416, HudAction::settings(SettingsAction::ChatTransparency)},
      {900, 536, HudAction::settings(SettingsAction::FpsCounter)},
      {980, 416, std::nullopt},  // the value text beside a slider
      {650, 296, std::nullopt},  // a label
      {800, 633, HudAction::menu(MenuAction::Back)},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(click(layout, c.x, c.y)), describe(c.expected)) << c.x << ", " << c.y << "\n" << dump_layout(layout);
}

// A pending display change asks for confirmation over whichever menu is showing. The modal takes
// over all input: a click outside its buttons counts as Revert, whereas hovering there highlights
// nothing.
TEST(Menus, DisplayConfirmationIsAModalOverEveryMenu) {
  SettingsView view;
  // Having a number of seconds here is what brings up the modal; the layouts made from the default
  // view have none.
  view.confirmation_seconds = 7;
  const MenuView with_countdown{.settings = &view, .title_aspect = 2.0f};
  const HudLayout layouts[] = {
      title(1600, 900, {}, with_countdown),
      compose_screen(1600, 900, ScreenKind{ScreenKind::Paused{}}, HudState{}, with_countdown),
      settings_menu(1600, 900, true, view),
  };
  for (const HudLayout& layout : layouts) {
    SCOPED_TRACE(dump_layout(layout));
    ASSERT_TRUE(layout.modal());
    const auto buttons = buttons_of(layout);
    ASSERT_GE(buttons.size(), 2u);
    // The modal's elements are appended after the menu's, so its two buttons are the last ones in
    // the list, Keep before Revert.
    const Control& revert = buttons.back();
    EXPECT_EQ(revert.label, "Revert");
    // Beneath the modal: the click reverts, nothing highlights.
    EXPECT_EQ(click(layout, 5, 5), HudAction::settings(SettingsAction::RevertDisplay));
    EXPECT_FALSE(hover(layout, 5, 5));
    const auto [rx, ry] = centre_of(revert.rect);
    EXPECT_EQ(hover(layout, rx, ry), HudAction::settings(SettingsAction::RevertDisplay));
    // Takes x from the Keep button and y from Revert, which works because the two stand side by
    // side in one row.
    EXPECT_EQ(hover(layout, centre_of(buttons[buttons.size() - 2].rect)[0], ry),
              HudAction::settings(SettingsAction::KeepDisplay));
    // The menu's last button, which lies below the modal's panel.
    const auto [bx, by] = centre_of(buttons[buttons.size() - 3].rect);
    // A menu button under the modal must not receive the click, even where the modal's own panel
    // does not cover it.
    EXPECT_EQ(click(layout, bx, by), HudAction::settings(SettingsAction::RevertDisplay));
    // first_element marks where the modal's elements begin in the layout; the countdown text is
    // the third of them.
    const auto text = std::get<HudElement::Text>(layout.elements()[layout.modal()->first_element + 2]);
    EXPECT_EQ(text.text, "Reverting in 7 seconds");
  }
}

// While a browser sign-in waits, a hint under the title's panel says how to cancel and how to
// get the page back; while the connection is not as it should be, the pause menu says so above its
// panel. Neither moves a button.
TEST(Menus, TheTitlesHintAndThePauseMenusConnectionNotice) {
  // Reduces a layout to its button rectangles, so that two layouts can be compared for position
  // while texts and other elements differ.
  const auto rects = [](const HudLayout& layout) {
    std::vector<HudRect> out;
    for (const Control& b : buttons_of(layout)) out.push_back(b.rect);
    return out;
  };
  for (const auto& [w, h] : {std::pair{1600u, 900u}, std::pair{1280u, 720u}}) {
    // The expected offsets below are written for a height of 900 and multiplied by this: 1 for the
    // first window, 0.8 for the second.
    const float s = static_cast<float>(h) / 900.0f;
    const float width = static_cast<float>(w);
    const HudLayout hinted = title(w, h, {.status = "Finish sign-in", .hint = "Press Escape to cancel."});
    SCOPED_TRACE(dump_layout(hinted));
    const HudRect& panel = std::get<HudElement::Panel>(hinted.elements()[2]).rect;
    // The hint is appended after the status line, which keeps the indices of the other elements
    // unchanged.
    const auto& hint = std::get<HudElement::Text>(hinted.elements().back());
    EXPECT_EQ(hint.text, "Press Escape to cancel.");
    // At 1280x720 the panel ends at 434.4 + 212.8 = 647.2, so the hint starts at 647.2 + 6.4 =
    // 653.6 and is 22.4 high.
    expect_rect(hint.rect, {0, panel.bottom() + 8 * s, width, 28 * s}, "hint");
    EXPECT_EQ(hint.style, TextStyle::Body);
    EXPECT_EQ(hint.align, TextAlign::Center);
    EXPECT_FLOAT_EQ(hint.size, 16 * s);
    // The menu it is compared with has the same status line, so the hint is the single difference
    // between the two.
    EXPECT_EQ(rects(hinted), rects(title(w, h, {.status = "Finish sign-in"})));

    const std::string_view lost = connection_notice::kLostHeading;
    const HudLayout noticed =
        compose_screen(w, h, ScreenKind{ScreenKind::Paused{.remembered = false, .notice = lost}}, HudState{}, kMenuView);
    const HudRect& pause_panel = std::get<HudElement::Panel>(noticed.elements()[1]).rect;
    const auto& notice = std::get<HudElement::Text>(noticed.elements().back());
    EXPECT_EQ(notice.text, lost);
    // At 1600x900 the pause panel starts at 299, which puts the notice from 259 to 291, leaving a
    // gap of 8 above the panel.
    expect_rect(notice.rect, {0, pause_panel.y - 40 * s, width, 32 * s}, "notice");
    EXPECT_EQ(notice.style, TextStyle::Emphasis);
    EXPECT_EQ(rects(noticed), rects(paused(w, h, false)));
  }

  // The pause menu shows the notice the state holds, and the way back to the server that fits
  // it: none in a world without a server.
  struct PauseCase {
    std::optional<ConnectionNotice> notice;
    bool offline;
    std::optional<std::string_view> shown;
    std::optional<std::string_view> way_back;
  };
  // Lost and Interrupted differ in heading but offer the same button. A sign-in elsewhere changes
  // the button's label, not its action. Offline removes the button altogether, which is why the
  // last row expects neither text nor label.
  const PauseCase cases[] = {
      {ConnectionNotice::Lost, false, connection_notice::kLostHeading, "Reconnect to server"},
      {ConnectionNotice::Interrupted, false, connection_notice::kInterruptedHeading, "Reconnect to server"},
      {std::nullopt, false, std::nullopt, "Reconnect to server"},
      {ConnectionNotice::SignedInElsewhere, false, "Your account was signed in elsewhere.", "Play Here Instead"},
      {std::nullopt, true, std::nullopt, std::nullopt},
  };
  for (const PauseCase& c : cases) {
    UiState ui;
    ui.screen = UiScreen::Paused;
    ui.connection_notice = c.notice;
    ui.offline = c.offline;
    // Copies the layout out of the returned optional, since that temporary does not outlive the
    // statement.
    const HudLayout layout = *ui.screen_layout(1600, 900);
    SCOPED_TRACE(dump_layout(layout));
    // A notice would be the last element. Without one the menu ends with a button, get_if yields
    // null, and the comparison below sees nullopt.
    const auto* last = std::get_if<HudElement::Text>(&layout.elements().back());
    EXPECT_EQ(last ? std::optional<std::string_view>(last->text.view()) : std::nullopt, c.shown);
    std::optional<std::string> way_back;
    for (const Control& b : buttons_of(layout)) {
      // Finds the button by its action because its label is the very thing that varies between the
      // cases.
      if (b.action == HudAction::menu(MenuAction::Reconnect)) way_back = b.label;
    }
    EXPECT_EQ(way_back, c.way_back);
  }
}

// One side being zero is enough to leave a layout without elements or regions. It still records
// the size it was asked for, and a lookup against a zero-sized window answers with nothing.
TEST(Menus, ZeroSizedWindowsGiveEmptyLayouts) {
  for (const auto& [w, h] : {std::pair{0u, 900u}, std::pair{1600u, 0u}}) {
    const HudLayout layout = title(w, h);
    EXPECT_TRUE(layout.elements().empty());
    EXPECT_TRUE(layout.regions().empty());
    EXPECT_EQ(layout.size(), (std::array<std::uint32_t, 2>{w, h}));
    EXPECT_FALSE(layout.action_at(0, 0, w, h));
    EXPECT_FALSE(settings_menu(w, h, false).modal());
  }
}

// --- screen state ---

TEST(UiState, StatusScreensSetTheirTexts) {
  RecordingHooks hooks;
  UiState ui;
  ui.show_menu_with_status("Checking for a remembered sign-in\u2026", hooks);
  EXPECT_EQ(ui.screen, UiScreen::Title);
  EXPECT_EQ(ui.menu_status, "Checking for a remembered sign-in\u2026");
  ui.show_connection_failed(hooks);
  EXPECT_EQ(ui.menu_status, "Connection failed. Reconnect or sign in again.");
  EXPECT_TRUE(ui.connection_failed);
  EXPECT_EQ(buttons_of(*ui.screen_layout(1600, 900))[0].label, "Reconnect to server");
  ui.show_connecting_with_status("Connecting to the game server", hooks);
  EXPECT_EQ(ui.screen, UiScreen::Connecting);
  EXPECT_FALSE(ui.menu_status);
  EXPECT_FALSE(ui.connection_failed);
  EXPECT_EQ(ui.connecting_status, "Connecting to the game server");
  ui.show_menu(hooks);
  EXPECT_FALSE(ui.menu_status);
  EXPECT_EQ(ui.connecting_status, "Connecting to the game server");  // only show_connecting clears it
}

TEST(UiState, EverySwitchResetsHoverDropdownsAndTheWorld) {
  using Switch = void (*)(UiState&, RecordingHooks&);
  // Lambdas without captures convert to plain function pointers, so the three switches fit one
  // table and face the same checks.
  const Switch switches[] = {[](UiState& u, RecordingHooks& h) { u.show_menu(h); },
                             [](UiState& u, RecordingHooks& h) { u.show_connecting(h); },
                             [](UiState& u, RecordingHooks& h) { u.start_game(h); }};
  for (const Switch s : switches) {
    // Fresh hooks for each switch, so the expected count of 1 below means one call by this switch.
    RecordingHooks hooks;
    UiState ui;
    // Sets the fields to something other than their defaults first; a reset that did not happen
    // would otherwise go unnoticed.
    ui.context_menu = ContextMenuState{};
    ui.screen = UiScreen::Settings;
    ui.settings_return = UiScreen::Paused;
    ui.hud.settings.resolution_dropdown_open = true;
    ui.hovered_control = HudAction::menu(MenuAction::Back);
    ui.pressed_control = HudAction::menu(MenuAction::Back);
    ui.menu_hint = "Press Escape to cancel.";
    ui.connection_notice = ConnectionNotice::Lost;
    ui.offline = true;
    s(ui, hooks);
    EXPECT_FALSE(ui.menu_hint);
    EXPECT_FALSE(ui.connection_notice);
    EXPECT_FALSE(ui.offline);
    EXPECT_FALSE(ui.hud.settings.resolution_dropdown_open);
    EXPECT_FALSE(ui.context_menu);
    EXPECT_FALSE(ui.settings_return);
    EXPECT_FALSE(ui.hovered_control);
    EXPECT_FALSE(ui.pressed_control);
    // Leaving a screen also has to end what was going on in the world: the hovered target and the
    // movement are each cleared once.
    EXPECT_EQ(hooks.world_hover_cleared, 1);
    EXPECT_EQ(hooks.movement_cleared, 1);
  }
}

// Separates what belongs to one stay in the world from what outlives it. The whole of `hud` goes
// back to its defaults, along with the failed-connection flag, while preferences, window modes and
// the jukebox's track list live beside it in UiState and are kept.
TEST(UiState, StartGameResetsTheHudAndStartsIdle) {
  RecordingHooks hooks;
  UiState ui;
  ui.hud.settings.scroll = 4;
  ui.chat_transparency = 55;
  ui.windows.chat.mode = settings::WindowMode::Maximized;
  ui.hud.chat.push(ChatLine::system("Connected to the server."));
  ui.hud.chat_focused = true;
  ui.hud.jukebox.seek_preview = 0.5f;
  ui.jukebox_view.tracks = {{"Marsh", 200}};
  ui.connection_failed = true;
  ui.start_game(hooks);
  EXPECT_EQ(ui.screen, UiScreen::InWorld);
  // Compares the complete HudState, so a field added to it is covered as soon as its equality
  // includes it.
  EXPECT_EQ(ui.hud, HudState{});
  EXPECT_FALSE(ui.connection_failed);
  EXPECT_EQ(ui.chat_transparency, 55);  // preferences stay
  EXPECT_EQ(ui.windows.chat.mode, settings::WindowMode::Maximized);
  EXPECT_EQ(ui.jukebox_view.tracks.size(), 1u);  // views stay
  EXPECT_EQ(hooks.animation_cleared, 1);
  // One animation in all is requested, the idle one, so the character does not continue with
  // whatever played before.
  EXPECT_EQ(hooks.animations, std::vector<std::string>{"Idle"});
}

// Entering the world again after a reconnect, the chat goes on: its history and the line in its
// input stay, the rest of the HUD starts afresh as on every entry, and the entry after that
// starts with an empty chat again.
TEST(UiState, StartGameKeepsTheChatOnlyWhenAskedToOnce) {
  RecordingHooks hooks;
  UiState ui;
  ui.start_game(hooks);
  ui.push_chat(ChatLine::zone("Bo", "meet at the well", false));
  ui.push_chat(ChatLine::system("Disconnected from the server."));
  ui.hud.chat.draft = "on my way";
  // Set to a scrolled position to show that keeping the chat means its lines and draft, not the
  // view: the offset goes back to 0 and the focus is dropped.
  ui.hud.chat.scroll_offset = 1;
  ui.hud.chat_focused = true;
  ui.hud.inventory.scroll = 3;
  // Copied before the switches, since the original is what start_game may clear.
  const std::deque<ChatLine> history = ui.hud.chat.lines;

  ui.show_menu(hooks);
  // The request has to outlast the connecting screen, because start_game is what acts on it. It is
  // used up there: the flag is false afterwards, and the second start_game gives an empty chat.
  ui.keep_chat_on_entry = true;
  ui.show_connecting(hooks);
  ui.start_game(hooks);
  EXPECT_EQ(ui.hud.chat.lines, history);
  EXPECT_EQ(ui.hud.chat.draft, "on my way");
  EXPECT_EQ(ui.hud.chat.scroll_offset, 0u);
  EXPECT_FALSE(ui.hud.chat_focused);
  EXPECT_EQ(ui.hud.inventory, InventoryState{});
  EXPECT_FALSE(ui.keep_chat_on_entry);

  ui.start_game(hooks);
  EXPECT_EQ(ui.hud, HudState{});
}

// One press of Escape undoes one thing, in a fixed order: an open dropdown, then a context menu in
// the world, then the screen itself. The result says whether the press was used; on the title and
// while connecting it is not.
TEST(UiState, EscapeTable) {
  struct Case {
    std::string name;
    UiScreen screen;
    std::optional<UiScreen> settings_return;
    bool dropdown_open, context_menu;
    bool result;
    UiScreen after;
    bool dropdown_after, context_after;
  };
  // "world, dropdown" has both a dropdown and a context menu open: the press closes the dropdown
  // and leaves the menu for the next press. On the pause screen a leftover context menu does not
  // use up the press; the game resumes and the menu is gone as well.
  const Case cases[] = {
      {"title", UiScreen::Title, {}, false, false, false, UiScreen::Title, false, false},
      {"connecting", UiScreen::Connecting, {}, false, false, false, UiScreen::Connecting, false, false},
      {"world", UiScreen::InWorld, {}, false, false, true, UiScreen::Paused, false, false},
      {"world, dropdown", UiScreen::InWorld, {}, true, true, true, UiScreen::InWorld, false, true},
      {"world, context menu", UiScreen::InWorld, {}, false, true, true, UiScreen::InWorld, false, false},
      {"paused", UiScreen::Paused, {}, false, true, true, UiScreen::InWorld, false, false},
      {"settings from pause", UiScreen::Settings, UiScreen::Paused, false, false, true, UiScreen::Paused, false, false},
      {"settings from title", UiScreen::Settings, UiScreen::Title, false, false, true, UiScreen::Title, false, false},
      {"settings, dropdown", UiScreen::Settings, UiScreen::Paused, true, false, true, UiScreen::Settings, false, false},
  };
  for (const Case& c : cases) {
    RecordingHooks hooks;
    UiState ui;
    if (c.context_menu) ui.context_menu = ContextMenuState{};
    ui.screen = c.screen;
    ui.settings_return = c.settings_return;
    ui.hud.settings.display_dropdown_open = c.dropdown_open;
    ui.hovered_control = HudAction::menu(MenuAction::Continue);
    EXPECT_EQ(ui.toggle_pause(hooks), c.result) << c.name;
    EXPECT_EQ(ui.screen, c.after) << c.name;
    EXPECT_EQ(ui.hud.settings.display_dropdown_open, c.dropdown_after) << c.name;
    EXPECT_EQ(ui.context_menu.has_value(), c.context_after) << c.name;
    // The highlight is dropped exactly when the press was used, even if the screen stays the same
    // and just a dropdown closed.
    EXPECT_EQ(ui.hovered_control.has_value(), !c.result) << c.name;
    // The world's hover and the return target are tied to a change of screen. A press that closes
    // a list inside Settings has to keep settings_return, or Back would no longer know where to
    // go.
    if (c.result && c.after != c.screen) {
      EXPECT_EQ(hooks.world_hover_cleared, 1) << c.name;
      EXPECT_FALSE(ui.settings_return) << c.name;
    }
  }
}

// Settings can be opened from the title or from the pause menu, and Back returns to whichever it
// was. The return value tells the caller whether the action was handled here; false leaves it to
// the caller, as with Play, or means that it does not apply on the current screen.
TEST(UiState, MenuNavigationRemembersWhereSettingsReturnsTo) {
  RecordingHooks hooks;
  UiState ui;
  ui.hud.settings.display_dropdown_open = true;
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::Settings, hooks));
  EXPECT_EQ(ui.screen, UiScreen::Settings);
  EXPECT_EQ(ui.settings_return, UiScreen::Title);
  EXPECT_FALSE(ui.hud.settings.display_dropdown_open);
  EXPECT_EQ(std::get<HudElement::Backdrop>(ui.screen_layout(1600, 900)->elements()[0]).variant, 1);
  EXPECT_FALSE(ui.apply_menu_navigation(MenuAction::Settings, hooks));  // not from Settings
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::Back, hooks));
  EXPECT_EQ(ui.screen, UiScreen::Title);
  EXPECT_FALSE(ui.settings_return);

  // Sets the screen directly to reach the pause menu without going through the world first.
  ui.screen = UiScreen::Paused;
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::Settings, hooks));
  EXPECT_EQ(std::get<HudElement::Backdrop>(ui.screen_layout(1600, 900)->elements()[0]).variant, 2);
  ui.hovered_control = HudAction::menu(MenuAction::Back);
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::Back, hooks));
  EXPECT_EQ(ui.screen, UiScreen::Paused);
  EXPECT_FALSE(ui.hovered_control);
  EXPECT_FALSE(ui.apply_menu_navigation(MenuAction::Back, hooks));  // not on Paused
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::Continue, hooks));
  EXPECT_EQ(ui.screen, UiScreen::InWorld);
  EXPECT_FALSE(ui.apply_menu_navigation(MenuAction::Settings, hooks));  // not from the world
  EXPECT_FALSE(ui.apply_menu_navigation(MenuAction::Play, hooks));      // the application's to carry out

  ui.context_menu = ContextMenuState{};
  // A press on an entry of the entity menu must not survive the menu's closing, so both are
  // cleared together.
  ui.pressed_control = HudAction::entity_menu_option(1);
  EXPECT_TRUE(ui.apply_menu_navigation(MenuAction::CloseEntityMenu, hooks));
  EXPECT_FALSE(ui.context_menu);
  EXPECT_FALSE(ui.pressed_control);
  // With no entity menu open there is nothing to close, and the result is false.
  EXPECT_FALSE(ui.apply_menu_navigation(MenuAction::CloseEntityMenu, hooks));
}

// The setters return whether the stored control changed, so setting the same one twice reports
// true and then false.
TEST(UiState, HoverAndPressReportChanges) {
  UiState ui;
  const HudAction play = HudAction::menu(MenuAction::Play);
  EXPECT_TRUE(ui.set_hovered_menu_button(play));
  EXPECT_FALSE(ui.set_hovered_menu_button(play));
  EXPECT_TRUE(ui.set_hovered_menu_button(HudAction::entity_menu_option(1)));
  EXPECT_TRUE(ui.set_hovered_menu_button(HudAction::entity_menu_option(2)));  // the index counts
  EXPECT_TRUE(ui.set_hovered_menu_button(std::nullopt));
  EXPECT_FALSE(ui.set_hovered_menu_button(std::nullopt));
  EXPECT_TRUE(ui.set_pressed_menu_button(play));
  ui.screen = UiScreen::Connecting;
  // While connecting, the given control is replaced by none before the comparison. The stored
  // press was Play, so going to none is a change and gives true. The stored hover was already
  // none, so the same call for the hover gives false.
  EXPECT_TRUE(ui.set_pressed_menu_button(play));  // any control counts as none while connecting
  EXPECT_FALSE(ui.pressed_control);
  EXPECT_FALSE(ui.set_hovered_menu_button(play));
}

TEST(UiState, LayoutsAndQueriesPerScreen) {
  RecordingHooks hooks;
  UiState ui;
  // 800 by 400 gives the aspect 2 that the composition tests use, so the same coordinates apply: 2
  // * 486 = 972 wide.
  ui.title_size = {800, 400};
  EXPECT_EQ(ui.menu_action_at(800, 592, 1600, 900, hooks), HudAction::menu(MenuAction::SignIn));
  EXPECT_EQ(ui.menu_hover_action_at(800, 592, 1600, 900, hooks), HudAction::menu(MenuAction::SignIn));
  // The aspect of the loaded title picture places the picture.
  EXPECT_FLOAT_EQ(std::get<HudElement::TitleImage>(ui.screen_layout(1600, 900)->elements()[1]).rect.width, 972.0f);
  ui.remembered_sign_in = true;
  EXPECT_EQ(ui.menu_action_at(800, 592, 1600, 900, hooks), HudAction::menu(MenuAction::Play));

  ui.screen = UiScreen::Connecting;
  // screen_layout covers the menus alone and has nothing for the connecting screen or the world;
  // ui_layout adds the world's HUD, but is empty while connecting too.
  EXPECT_FALSE(ui.screen_layout(1600, 900));
  EXPECT_FALSE(ui.ui_layout(1600, 900, hooks));
  EXPECT_FALSE(ui.menu_action_at(800, 592, 1600, 900, hooks));

  // In the world the layout is the cached HUD: the same handle while nothing changes.
  ui.screen = UiScreen::InWorld;
  EXPECT_FALSE(ui.screen_layout(1600, 900));
  const auto world = ui.ui_layout(1600, 900, hooks);
  ASSERT_TRUE(world);
  // Compares the handles, not the contents: an unchanged query must return the very same layout.
  EXPECT_EQ(ui.ui_layout(1600, 900, hooks), world);
  // Looks the button up in the HUD instead of using fixed coordinates, so a change in the HUD's
  // arrangement does not break this check.
  const auto* send = testing::find_element<HudElement::TextButton>(*world, [](const auto& b) { return b.label == "SEND"; });
  ASSERT_NE(send, nullptr);
  const auto [sx, sy] = centre_of(send->rect);
  EXPECT_EQ(ui.menu_action_at(sx, sy, 1600, 900, hooks), HudAction::chat(ChatControl::Send));
  EXPECT_EQ(ui.menu_hover_action_at(sx, sy, 1600, 900, hooks), HudAction::chat(ChatControl::Send));

  ui.screen = UiScreen::Paused;
  EXPECT_EQ(buttons_of(*ui.screen_layout(1600, 900)).size(), 5u);  // "Sign Out" with a remembered sign-in
}

TEST(UiState, SettingsViewCopiesTheDisplayState) {
  UiState ui;
  // UiState and SettingsView each define their own defaults. This keeps them in step: changing a
  // default on one side means changing it on the other.
  EXPECT_EQ(ui.settings_view(), SettingsView{});  // the defaults agree
  ui.display_resolutions = {{1280, 720}};
  ui.current_size = {2560, 1440};
  ui.display_mode = settings::DisplayMode::WindowedBorderless;
  ui.display_countdown = 9;
  ui.draw_distance = 150;
  ui.music_volume = 30;
  ui.chat_transparency = 0;
  ui.rotate_minimap = false;
  ui.show_fps = true;
  ui.show_roofs = false;
  SettingsView expected;
  expected.resolutions = {{1280, 720}};
  expected.current_size = {2560, 1440};
  expected.display_mode = settings::DisplayMode::WindowedBorderless;
  // Derived, not copied: the borderless window mode set above makes the resolution unavailable for
  // choosing.
  expected.resolution_selectable = false;
  expected.confirmation_seconds = 9;
  expected.draw_distance_meters = 150;
  expected.music_volume_percent = 30;
  expected.chat_transparency_percent = 0;
  expected.rotate_minimap = false;
  expected.show_fps_counter = true;
  expected.show_roofs = false;
  EXPECT_EQ(ui.settings_view(), expected);
  // The countdown puts the confirmation over the title menu.
  EXPECT_TRUE(ui.screen_layout(1600, 900)->modal());
}

}  // namespace
}  // namespace kestrove::hud

namespace kestrove::hud {
namespace {

// Every value a menu shows recomposes it, and the cached layout then equals a fresh composition;
// an unchanged query, a hover or a press hands back the same layout.
TEST(MenuCache, EachShownValueRecomposesAndUnchangedQueriesShareOneLayout) {
  struct Case {
    const char* what;
    void (*change)(UiState&, std::uint32_t& width);
  };
  // The changes add up: each case starts from the state the previous ones left. Order therefore
  // matters, and a new case belongs where its value is on show. The notices come after the switch
  // to the pause menu, the volume and the dropdown after the switch to Settings, since a value the
  // current screen does not show is not what this test is about.
  const Case cases[] = {
      {"window width", [](UiState&, std::uint32_t& w) { w = 1280; }},
      {"status line", [](UiState& ui, std::uint32_t&) { ui.menu_status = "Signing in\u2026"; }},
      {"longer status line", [](UiState& ui, std::uint32_t&) { ui.menu_status = std::string(80, 'x'); }},
      {"status line gone", [](UiState& ui, std::uint32_t&) { ui.menu_status.reset(); }},
      {"hint under the panel", [](UiState& ui, std::uint32_t&) { ui.menu_hint = "Press Escape to cancel."; }},
      {"another hint", [](UiState& ui, std::uint32_t&) { ui.menu_hint = "Press Escape."; }},
      {"remembered sign-in", [](UiState& ui, std::uint32_t&) { ui.remembered_sign_in = true; }},
      {"connection failed", [](UiState& ui, std::uint32_t&) { ui.connection_failed = true; }},
      {"title picture aspect", [](UiState& ui, std::uint32_t&) { ui.title_size = {900, 300}; }},
      {"pause menu", [](UiState& ui, std::uint32_t&) { ui.screen = UiScreen::Paused; }},
      {"connection lost", [](UiState& ui, std::uint32_t&) { ui.connection_notice = ConnectionNotice::Lost; }},
      {"connection interrupted", [](UiState& ui, std::uint32_t&) { ui.connection_notice = ConnectionNotice::Interrupted; }},
      {"signed in elsewhere", [](UiState& ui, std::uint32_t&) { ui.connection_notice = ConnectionNotice::SignedInElsewhere; }},
      {"no server", [](UiState& ui, std::uint32_t&) { ui.offline = true; }},
      {"settings from the pause menu",
       [](UiState& ui, std::uint32_t&) {
         ui.screen = UiScreen::Settings;
         ui.settings_return = UiScreen::Paused;
       }},
      {"settings from the title", [](UiState& ui, std::uint32_t&) { ui.settings_return = UiScreen::Title; }},
      {"music volume", [](UiState& ui, std::uint32_t&) { ui.music_volume = 40; }},
      {"display list open", [](UiState& ui, std::uint32_t&) { ui.hud.settings.display_dropdown_open = true; }},
      {"settings rows scrolled", [](UiState& ui, std::uint32_t&) { ui.hud.settings.scroll = 2; }},
      {"offered resolutions", [](UiState& ui, std::uint32_t&) { ui.display_resolutions = {{1280, 720}, {2560, 1440}}; }},
      {"display countdown", [](UiState& ui, std::uint32_t&) { ui.display_countdown = 9; }},
      {"countdown ticks", [](UiState& ui, std::uint32_t&) { ui.display_countdown = 8; }},
  };
  RecordingHooks hooks;
  UiState ui;
  ui.title_size = {800, 400};
  std::uint32_t width = 1600;
  constexpr std::uint32_t kHeight = 900;
  auto last = ui.ui_layout(width, kHeight, hooks);
  ASSERT_TRUE(last);
  for (const Case& c : cases) {
    // Counted afresh for each case, so that exactly one composition is attributed to this change.
    const std::uint64_t before = ui.menu_cache().compositions();
    c.change(ui, width);
    const auto now = ui.ui_layout(width, kHeight, hooks);
    ASSERT_TRUE(now) << c.what;
    EXPECT_EQ(ui.menu_cache().compositions(), before + 1) << c.what;
    // `last` is still held here, so the new layout must be a different object; the comparison is
    // between handles.
    EXPECT_NE(now, last) << c.what;
    // Guards against a stale cache. screen_layout composes separately without adding to the
    // cache's count, which the repeated count check further down relies on.
    EXPECT_TRUE(*now == *ui.screen_layout(width, kHeight)) << c.what;

    // Hover and press are not part of the layout, so changing them must neither compose again nor
    // yield another handle. The hover query at (10, 10) shares the cached layout as well.
    ui.hovered_control = HudAction::menu(MenuAction::Back);
    ui.pressed_control = HudAction::menu(MenuAction::Back);
    EXPECT_EQ(ui.ui_layout(width, kHeight, hooks), now) << c.what;
    EXPECT_EQ(ui.menu_hover_action_at(10, 10, width, kHeight, hooks), std::nullopt) << c.what;
    EXPECT_EQ(ui.menu_cache().compositions(), before + 1) << c.what;
    // Passes the hold on to the newest layout and lets the older one go, so the cache may reuse
    // that one in a later round.
    last = now;
  }
}

// A layout a caller still holds is never composed over; one nobody holds is reused.
TEST(MenuCache, AHeldLayoutKeepsItsContentAndAReleasedOneIsReused) {
  RecordingHooks hooks;
  UiState ui;
  const auto held = ui.ui_layout(1600, 900, hooks);
  // A full copy of the contents, taken to show later that the held layout was not written to.
  const HudLayout copy = *held;
  ui.remembered_sign_in = true;
  // Keeps a bare address on purpose: the returned handle ends with the statement, so nobody but
  // the cache holds this layout. The pointer is used for comparing addresses, not for reading.
  const HudLayout* second = ui.ui_layout(1600, 900, hooks).get();
  ui.remembered_sign_in = false;
  // The state is back to what `held` was composed from, yet a new object is expected: the cache
  // compares with its latest layout and does not search earlier ones. That latest layout is not
  // overwritten either, hence the difference from `second`.
  const auto third = ui.ui_layout(1600, 900, hooks);
  EXPECT_NE(third.get(), held.get());  // `held` is still held: not overwritten
  EXPECT_NE(third.get(), second);
  EXPECT_TRUE(*held == copy);
  EXPECT_EQ(buttons_of(*held).front().label, "Sign In");

  // Nobody holds the second layout any more: the next change composes into it.
  ui.remembered_sign_in = true;
  // `third` is now the latest layout and held here, and `held` is still held, so the second one is
  // free to be composed into. The equal address shows the reuse, and the label that follows shows
  // that its contents are new.
  EXPECT_EQ(ui.ui_layout(1600, 900, hooks).get(), second);
  EXPECT_EQ(buttons_of(*ui.ui_layout(1600, 900, hooks)).front().label, "Play");
}

}  // namespace
}  // namespace kestrove::hud
