// Window input over fake ports, with the real menus and their hit tests: press and release
// pairing, the ground click, drags, the wheel, keys and the Escape priorities, resizes, focus
// and the frame of a redraw.

#include <gtest/gtest.h>

#include "client/hud/settings_tab.hpp"
#include "fakes.hpp"

namespace kestrove::app::testing {
namespace {

using window::KeyCode;
using window::MouseButton;
using E = window::WindowEvent;

// The centre of the first element carrying `action` in the layout.
std::optional<CursorPosition> centre_of(const hud::HudLayout& layout, const hud::HudAction& action) {
  for (const hud::HudElement& e : layout.elements()) {
    const hud::ActionSlot* slot = e.action_slot();
    if (slot == nullptr || !slot->holds(action)) continue;
    const hud::HudRect& r = *e.hit_rect();
    return CursorPosition{r.x + r.width / 2.0, r.y + r.height / 2.0};
  }
  return std::nullopt;
}

// The world view with an interface panel over its left quarter.
void enter_world_of(AppHarness& h) {
  h.renderer().installed_zone = "meadow";
  h.renderer().start_game();
  auto layout = std::make_shared<hud::HudLayout>(1920, 1080);
  layout->push(hud::HudElement::Panel{{0, 0, 480, 1080}, 2.0f, 1.0f});
  layout->push_region({0, 0, 480, 1080});
  h.renderer().in_world_layout = layout;
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  CursorPosition button(const hud::HudAction& action) {
    const auto layout = h.renderer().ui_layout(h.window().size);
    EXPECT_TRUE(layout);
    const auto c = layout ? centre_of(*layout, action) : std::nullopt;
    EXPECT_TRUE(c) << action.describe();
    return c.value_or(CursorPosition{});
  }
  void click_at(CursorPosition c) {
    h.move(c.x, c.y);
    h.press();
    h.release();
  }
  void enter_world() { enter_world_of(h); }

  AppHarness h;
};

const hud::HudAction kSettings = hud::HudAction::menu(hud::MenuAction::Settings);

TEST_F(Input, AClickNeedsPressAndReleaseOverTheSameControl) {
  const CursorPosition settings = button(kSettings);
  // Press on the button, move off, release: no click.
  h.move(settings.x, settings.y);
  h.press();
  EXPECT_EQ(h.renderer().ui_state.pressed_control, kSettings);
  h.move(5, 5);
  EXPECT_FALSE(h.renderer().ui_state.pressed_control);  // the pressed look follows the cursor
  h.release();
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::Title);

  // Press, move off and back on, release: one click.
  h.press();
  h.move(settings.x, settings.y);
  h.press();
  h.move(5, 5);
  h.move(settings.x + 1, settings.y);
  EXPECT_EQ(h.renderer().ui_state.pressed_control, kSettings);
  h.release();
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::Settings);
  EXPECT_FALSE(h.app->left_button_down);
  EXPECT_FALSE(h.app->pressed_control);
}

TEST_F(Input, ExitEndsTheLoop) {
  click_at(button(hud::HudAction::menu(hud::MenuAction::Exit)));
  EXPECT_TRUE(h.loop.exited);
}

TEST_F(Input, AReleaseWithoutAPressIsIgnored) {
  const CursorPosition exit = button(hud::HudAction::menu(hud::MenuAction::Exit));
  h.move(exit.x, exit.y);
  h.release();
  EXPECT_FALSE(h.loop.exited);
}

TEST_F(Input, FocusLossForgetsThePress) {
  const CursorPosition exit = button(hud::HudAction::menu(hud::MenuAction::Exit));
  h.move(exit.x, exit.y);
  h.press();
  h.event(E::Focused{false});
  EXPECT_FALSE(h.app->left_button_down);
  EXPECT_FALSE(h.renderer().ui_state.hovered_control);
  h.release();
  EXPECT_FALSE(h.loop.exited);
}

struct GroundCase {
  const char* label;
  bool connected;
  std::optional<std::string> send_error;
  double press_x, release_x;  // the panel covers x < 480
  bool sent;
  std::uint64_t counter;
  std::optional<std::uint64_t> pending;
};

TEST_F(Input, GroundReleases) {
  const std::vector<GroundCase> cases = {
      {"connected", true, {}, 1000, 1000, true, 1, 1},
      {"no connection", false, {}, 1000, 1000, false, 0, std::nullopt},
      {"send fails", true, "QUIC client is disconnected", 1000, 1000, false, 1, std::nullopt},
      {"press on ground, release over the panel", true, {}, 1000, 100, false, 0, std::nullopt},
      // The gesture belongs to the panel that took its press.
      {"press over the panel, release on ground", true, {}, 100, 1000, false, 0, std::nullopt},
  };
  for (const GroundCase& c : cases) {
    SCOPED_TRACE(c.label);
    AppHarness t;
    t.start();
    enter_world_of(t);
    FakeConnection* connection = c.connected ? &t.connect() : nullptr;
    if (connection && c.send_error) connection->send_error = c.send_error;
    t.move(c.press_x, 500);
    t.press();
    t.move(c.release_x, 500);
    t.release();
    EXPECT_EQ(t.app->request_counter, c.counter);
    EXPECT_EQ(t.app->pending_move_request, c.pending);
    if (connection) {
      ASSERT_EQ(connection->sent.size(), c.sent ? 1u : 0u);
      if (c.sent) {
        const auto& request = std::get<protocol::ClientControlMessage::ActionRequest>(connection->sent[0]);
        EXPECT_EQ(request.request_id, 1u);
        EXPECT_EQ(std::get<protocol::GameAction::MoveTo>(request.action).destination, (zone::TilePosition{3, 4}));
        EXPECT_EQ(t.renderer().move_target, (zone::TilePosition{3, 4}));
      } else {
        EXPECT_FALSE(t.renderer().move_target);
      }
    }
  }
}

// The world view with the display question over it, as the HUD composes it: a modal whose
// dimmed surround reverts the change.
std::shared_ptr<hud::HudLayout> world_with_question() {
  auto layout = std::make_shared<hud::HudLayout>(1920, 1080);
  layout->push(hud::HudElement::Panel{{0, 0, 480, 1080}, 2.0f, 1.0f});
  layout->push_region({0, 0, 480, 1080});
  hud::settings_tab::compose_display_confirmation(*layout, {0, 0, 1920, 1080}, 1.0f, 15);
  return layout;
}

// A pointer gesture belongs to what took its press. Only a press and a release on the ground
// walk; a press on the question, a menu or the HUD never becomes a move, also when the element
// has gone by the release (the question closed) or the window moved under the pointer (the
// cursor's place in the window changed without a move of the mouse); nor does a release on the
// question after a press on the ground, nor a release whose press the window never saw.
TEST_F(Input, AGestureBelongsToWhatTookItsPress) {
  const hud::HudAction revert = hud::HudAction::settings(hud::SettingsAction::RevertDisplay);
  const std::shared_ptr<hud::HudLayout> question = world_with_question();
  const CursorPosition on_revert = centre_of(*question, revert).value();
  const CursorPosition ground{1000, 900};     // below the question, beside the panel
  const CursorPosition surround{1800, 100};  // the question's dimmed surround
  const CursorPosition panel{100, 500};
  enum class Layout { world, question };
  struct Case {
    const char* label;
    std::optional<CursorPosition> press;  // none: the press went down before the window had the focus
    Layout at_press;
    Layout at_release;
    CursorPosition release;
    bool walks;
    bool reverted;
  };
  const std::vector<Case> cases = {
      {"press and release on the ground", ground, Layout::world, Layout::world, ground, true, false},
      {"press on Revert, the question closes, release over the ground", on_revert, Layout::question, Layout::world,
       on_revert, false, false},
      {"press on Revert, the question closes and the window moves, release over the ground", on_revert,
       Layout::question, Layout::world, ground, false, false},
      // While the question is up the whole window is its own: outside its panel is its surround.
      {"press on Revert, release on the surround", on_revert, Layout::question, Layout::question, ground, false, true},
      {"press on the panel, the window moves, release over the ground", panel, Layout::world, Layout::world, ground,
       false, false},
      {"press on the dimmed surround, release over the ground", surround, Layout::question, Layout::world, ground,
       false, false},
      {"press on the ground, the question opens, release on its surround", ground, Layout::world, Layout::question,
       surround, false, false},
      {"press on the ground, the question opens, release on Revert", ground, Layout::world, Layout::question, on_revert,
       false, false},
      {"press and release on Revert", on_revert, Layout::question, Layout::question, on_revert, false, true},
      {"a release without a press", std::nullopt, Layout::world, Layout::world, ground, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AppHarness t;
    t.start();
    enter_world_of(t);
    const std::shared_ptr<const hud::HudLayout> world = t.renderer().in_world_layout;
    auto show = [&](Layout l) { t.renderer().in_world_layout = l == Layout::question ? question : world; };
    t.display->pending = true;
    FakeConnection& connection = t.connect();
    show(c.at_press);
    if (c.press) {
      t.move(c.press->x, c.press->y);
      t.press();
    }
    show(c.at_release);
    t.move(c.release.x, c.release.y);
    t.release();
    EXPECT_EQ(connection.sent.size(), c.walks ? 1u : 0u);
    EXPECT_EQ(t.renderer().move_target.has_value(), c.walks);
    EXPECT_EQ(t.app->request_counter, c.walks ? 1u : 0u);
    EXPECT_EQ(journal_has(t.journal, "display reverted"), c.reverted);
    EXPECT_FALSE(t.app->left_button_down);
  }
}

TEST_F(Input, EachMoveTakesTheNextRequestId) {
  enter_world();
  FakeConnection& connection = h.connect();
  h.move(1000, 500);
  h.press();
  h.release();
  h.renderer().ground_tile = zone::TilePosition{9, 9};
  h.press();
  h.release();
  ASSERT_EQ(connection.sent.size(), 2u);
  EXPECT_EQ(std::get<protocol::ClientControlMessage::ActionRequest>(connection.sent[1]).request_id, 2u);
  EXPECT_EQ(h.app->pending_move_request, 2u);
}

TEST_F(Input, TheMusicSliderFollowsTheCursorAndIsSavedOnceAtTheEnd) {
  h.renderer().ui_state.apply_menu_navigation(hud::MenuAction::Settings, h.renderer().hooks);
  const auto layout = h.renderer().ui_layout(h.window().size);
  const hud::HudAction volume = hud::HudAction::settings(hud::SettingsAction::MusicVolume);
  const hud::HudElement::Slider* slider = nullptr;
  for (const hud::HudElement& e : layout->elements()) {
    if (auto* s = std::get_if<hud::HudElement::Slider>(&e); s && s->action.holds(volume)) slider = s;
  }
  ASSERT_NE(slider, nullptr);
  const double y = slider->rect.y + slider->rect.height / 2.0;
  const double left = slider->track.x;
  const double width = slider->track.width;

  h.move(left + width * 0.5, y);
  h.press();  // the press already moves the slider
  EXPECT_EQ(h.renderer().ui_state.music_volume, 50);
  h.move(left + width * 0.25, y);
  h.move(left - 300, y + 200);  // far off the row: still dragging, clamped
  EXPECT_EQ(h.music->volumes, (std::vector<std::uint8_t>{100, 50, 25, 0}));
  EXPECT_EQ(h.app->settings.music_volume_percent, 0);
  EXPECT_FALSE(h.config_home.settings_written());
  h.move(left + width * 0.8, y);
  h.release();
  ASSERT_TRUE(h.config_home.settings_written());
  EXPECT_EQ(h.config_home.saved().music_volume_percent, 80);
  EXPECT_FALSE(h.app->pressed_control);
  EXPECT_FALSE(h.renderer().ui_state.pressed_control);
  // No click came of it: still on the settings screen.
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::Settings);
}

// ---- Keys ----

struct EscapeCase {
  const char* label;
  bool display_pending;
  std::optional<AuthFlowKind> flow;
  hud::UiScreen screen;
  // After the key:
  bool display_reverted;
  bool flow_cancelled;
  std::optional<std::string> status;
  hud::UiScreen screen_after;
};

TEST_F(Input, EscapePriorities) {
  using S = hud::UiScreen;
  const std::vector<EscapeCase> cases = {
      {"pending display change, even during a sign-in", true, AuthFlowKind::browser(auth_client::AuthScreen::Login),
       S::InWorld, true, false, std::nullopt, S::InWorld},
      {"remembered sign-in check", false, AuthFlowKind::check_saved_session(), S::Title, false, true,
       "Remembered sign-in cancelled.", S::Title},
      {"playing the saved session", false, AuthFlowKind::play_saved_session(), S::Title, false, true,
       "Remembered sign-in cancelled.", S::Title},
      {"browser sign-in", false, AuthFlowKind::browser(auth_client::AuthScreen::Signup), S::Title, false, true,
       "Browser sign-in cancelled. Try again.", S::Title},
      {"signing out", false, AuthFlowKind::forget_session(), S::Title, false, false, std::nullopt, S::Title},
      {"no flow, in the world: pause", false, std::nullopt, S::InWorld, false, false, std::nullopt, S::Paused},
      {"no flow, paused: back to the world", false, std::nullopt, S::Paused, false, false, std::nullopt, S::InWorld},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    AppHarness t;
    t.start();
    t.app->cancel_authentication();
    t.journal.clear();
    t.display->pending = c.display_pending;
    if (c.flow) {
      ASSERT_TRUE(t.app->spawn_auth_flow(*c.flow));
    }
    t.renderer().ui_state.screen = c.screen;
    t.renderer().ui_state.menu_status.reset();
    t.app->left_button_down = true;
    t.key(KeyCode::Escape);
    EXPECT_EQ(journal_has(t.journal, "display reverted"), c.display_reverted);
    EXPECT_EQ(journal_has(t.journal, "sign-in cancelled"), c.flow_cancelled);
    EXPECT_EQ(t.app->auth_flow.has_value(), c.flow.has_value() && !c.flow_cancelled);
    EXPECT_EQ(t.renderer().ui_state.menu_status, c.status);
    EXPECT_EQ(t.renderer().ui_state.screen, c.screen_after);
    // Cancelling and pausing reset the pointer.
    EXPECT_EQ(t.app->left_button_down, !(c.flow_cancelled || c.screen != c.screen_after));
  }
}

TEST_F(Input, AFocusedChatInTheWorldTakesEveryPress) {
  enter_world();
  FakeConnection& connection = h.connect();
  h.renderer().ui_state.hud.chat_focused = true;
  h.key(KeyCode::KeyE);
  h.key(KeyCode::KeyI, /*repeat=*/true);
  // Escape leaves the chat input rather than pausing.
  h.key(KeyCode::Escape);
  EXPECT_FALSE(h.renderer().ui_state.hud.chat_focused);
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::InWorld);
  EXPECT_TRUE(connection.sent.empty());
  EXPECT_EQ(h.app->request_counter, 0u);
}

TEST_F(Input, GameActionKeysTakeARequestIdEvenWithoutAConnection) {
  h.key(KeyCode::KeyI);
  EXPECT_EQ(h.app->request_counter, 1u);
  FakeConnection& connection = h.connect();
  h.key(KeyCode::KeyE);
  h.key(KeyCode::KeyE, /*repeat=*/true);  // auto-repeats are ignored
  h.event(E::KeyboardInput{KeyCode::KeyI, window::ElementState::Released, false, {}});
  ASSERT_EQ(connection.sent.size(), 1u);
  const auto& request = std::get<protocol::ClientControlMessage::ActionRequest>(connection.sent[0]);
  EXPECT_EQ(request.request_id, 2u);
  EXPECT_TRUE(std::holds_alternative<protocol::GameAction::EquipBestAvailable>(request.action));
}

TEST_F(Input, EnterFocusesTheChatOnlyInTheWorld) {
  h.key(KeyCode::Enter);
  EXPECT_FALSE(h.renderer().ui_state.hud.chat_focused);
  enter_world();
  h.key(KeyCode::NumpadEnter);
  EXPECT_TRUE(h.renderer().ui_state.hud.chat_focused);
  // A click elsewhere takes the focus again.
  h.move(1000, 500);
  h.press();
  EXPECT_FALSE(h.renderer().ui_state.hud.chat_focused);
}

TEST(EntityMenuKeys, DigitsOneToNineTopRowOrKeypad) {
  EXPECT_EQ(entity_menu_option_for_key(KeyCode::Digit1), 0);
  EXPECT_EQ(entity_menu_option_for_key(KeyCode::Digit4), 3);
  EXPECT_EQ(entity_menu_option_for_key(KeyCode::Numpad4), 3);
  EXPECT_EQ(entity_menu_option_for_key(KeyCode::Digit9), 8);
  EXPECT_EQ(entity_menu_option_for_key(KeyCode::Numpad9), 8);
  for (KeyCode k : {KeyCode::Digit0, KeyCode::Numpad0, KeyCode::KeyJ, KeyCode::Enter, KeyCode::Unidentified}) {
    EXPECT_FALSE(entity_menu_option_for_key(k)) << window::key_name(k);
  }
}

// ---- Wheel ----

TEST_F(Input, WheelLinesAndPixelsZoomAlike) {
  enter_world();
  h.move(1000, 500);
  h.event(E::MouseWheel{window::ScrollUnit::Lines, 0, 1});
  h.event(E::MouseWheel{window::ScrollUnit::Pixels, 0, 120});
  h.event(E::MouseWheel{window::ScrollUnit::Lines, 0, -2.5});
  EXPECT_EQ(h.renderer().zooms, (std::vector<float>{1.0f, 1.0f, -2.5f}));
}

TEST_F(Input, TheHudKeepsTheWheelFromTheCamera) {
  enter_world();
  h.move(100, 500);  // over the panel
  h.renderer().hud_scroll_result = HudScroll::Unchanged;
  h.event(E::MouseWheel{window::ScrollUnit::Lines, 0, 1});
  h.renderer().hud_scroll_result = HudScroll::Scrolled;
  const int redraws = h.window().redraws;
  h.event(E::MouseWheel{window::ScrollUnit::Lines, 0, 1});
  EXPECT_TRUE(h.renderer().zooms.empty());
  EXPECT_EQ(h.window().redraws, redraws + 1);
}

// ---- Camera and menus of the world ----

TEST_F(Input, MiddleDragTurnsTheCameraInTheWorldOnly) {
  h.move(100, 100);
  h.press(MouseButton::Middle);
  h.move(120, 90);
  EXPECT_TRUE(h.renderer().rotations.empty());
  h.release(MouseButton::Middle);

  enter_world();
  h.press(MouseButton::Middle);
  h.move(130, 95);
  h.move(140, 95);
  h.event(E::CursorLeft{});
  h.move(500, 500);  // the drag ended with the cursor leaving
  EXPECT_EQ(h.renderer().rotations, (std::vector<std::array<double, 2>>{{10, 5}, {10, 0}}));
}

TEST_F(Input, ARightReleaseOpensTheEntityMenu) {
  enter_world();
  h.move(1000, 500);
  h.press(MouseButton::Right);
  EXPECT_EQ(h.renderer().entity_menu_opens, 0);
  h.release(MouseButton::Right);
  EXPECT_EQ(h.renderer().entity_menu_opens, 1);
}

// ---- Size ----

struct ResizeCase {
  const char* label;
  settings::DisplayMode mode;
  bool pending;
  window::InnerSize size;
  std::array<std::uint32_t, 2> saved;  // the settings' window size afterwards
  bool rebuild;
  hud::PixelSize current;  // the interface's current display size afterwards
};

TEST_F(Input, Resizes) {
  using M = settings::DisplayMode;
  const std::vector<ResizeCase> cases = {
      {"windowed", M::Windowed, false, {1000, 700}, {1000, 700}, true, {1000, 700}},
      {"minimised", M::Windowed, false, {0, 0}, {1920, 1080}, false, {0, 0}},
      {"too wide to store", M::Windowed, false, {20000, 700}, {1920, 1080}, true, {20000, 700}},
      {"display change pending", M::Windowed, true, {1000, 700}, {1920, 1080}, true, {1920, 1080}},
      {"borderless", M::WindowedBorderless, false, {2560, 1440}, {1920, 1080}, true, {2560, 1440}},
      {"exclusive", M::Fullscreen, false, {1280, 720}, {1920, 1080}, true, {1920, 1080}},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    AppHarness t;
    t.start();
    t.app->settings.display.mode = c.mode;
    t.display->pending = c.pending;
    const int redraws = t.window().redraws;
    t.event(E::Resized{c.size.width, c.size.height});
    EXPECT_EQ(t.app->settings.display.window_width, c.saved[0]);
    EXPECT_EQ(t.app->settings.display.window_height, c.saved[1]);
    EXPECT_EQ(t.renderer().swapchain_rebuild, c.rebuild);
    EXPECT_EQ(t.renderer().ui_state.current_size, c.current);
    EXPECT_EQ(t.window().redraws, redraws + 1);
    // Nothing is saved by a resize.
    EXPECT_FALSE(t.config_home.settings_written());
  }
}

// ---- Frames ----

TEST_F(Input, AFailedFrameEndsTheRunWithItsError) {
  h.renderer().frame_error = "device lost";
  h.event(E::RedrawRequested{});
  EXPECT_TRUE(h.loop.exited);
  ASSERT_TRUE(h.app->exit_error);
  EXPECT_EQ(h.app->exit_error->chain(), "device lost");
}

TEST_F(Input, TheFirstDrawnConnectingFrameIsStamped) {
  h.event(E::RedrawRequested{});
  EXPECT_FALSE(h.app->connecting_since);  // no connection attempt
  h.app->connection_phase = ConnectionPhase::Connecting;
  h.window().size = {0, 0};
  h.event(E::RedrawRequested{});
  EXPECT_FALSE(h.app->connecting_since);  // a minimised window draws nothing
  h.window().size = {800, 600};
  h.event(E::RedrawRequested{});
  EXPECT_EQ(h.app->connecting_since, h.clock->t);
  const Instant first = h.clock->t;
  h.clock->t += std::chrono::seconds(1);
  h.event(E::RedrawRequested{});
  EXPECT_EQ(h.app->connecting_since, first);
}

// The display check hears of the frames that reached the screen, and whether they asked the
// question; a draw that showed nothing (a swapchain rebuilt instead) is not one of them.
TEST_F(Input, FramesOnScreenReachTheDisplayCheck) {
  h.window().size = {1280, 720};
  h.event(E::RedrawRequested{});
  h.renderer().presents = false;
  h.event(E::RedrawRequested{});
  h.renderer().presents = true;
  h.renderer().ui_state.display_countdown = 15;
  h.clock->t += std::chrono::seconds(1);
  h.event(E::RedrawRequested{});
  const auto& frames = h.display->presented_frames;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size, (window::InnerSize{1280, 720}));
  EXPECT_FALSE(frames[0].confirmation_shown);
  EXPECT_TRUE(frames[1].confirmation_shown);
  EXPECT_EQ(frames[1].at, h.clock->t);
}

TEST_F(Input, EventsOfAnotherWindowAreDropped) {
  h.app->window_event(h.loop, FakeWindow::kId + 1, E::CloseRequested{});
  EXPECT_FALSE(h.loop.exited);
  h.app->window_event(h.loop, FakeWindow::kId, E::CloseRequested{});
  EXPECT_TRUE(h.loop.exited);
}

}  // namespace
}  // namespace kestrove::app::testing
