// Display modes and the confirmation of a change, over a window that takes a change, refuses it
// or takes it late, and a clock the test moves.

#include "client/app/display_modes.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "display_window.hpp"
#include "fakes.hpp"
#include "server/log_capture.hpp"

namespace kestrove::app::testing {
namespace {

using namespace std::chrono_literals;
using settings::DisplayMode;
using settings::DisplaySettings;
using Response = DisplayWindow::Response;

TEST(VideoModes, PreferredTakesTheExactSizeWithTheBestRateThenDepthLastListedWinning) {
  const std::vector<window::VideoMode> modes = {
      video_mode(1920, 1080, 60, 24), video_mode(1920, 1080, 144, 16), video_mode(1920, 1080, 144, 32),
      {1920, 1080, 32, 144000, 1},    video_mode(2560, 1440, 240, 32), video_mode(1280, 720, 60, 32)};
  EXPECT_EQ(preferred_video_mode(modes, 1920, 1080), (window::VideoMode{1920, 1080, 32, 144000, 1}));
  EXPECT_EQ(preferred_video_mode(modes, 1280, 720), video_mode(1280, 720, 60, 32));
  EXPECT_EQ(preferred_video_mode(modes, 1600, 900), std::nullopt);
  EXPECT_EQ(preferred_video_mode({}, 1920, 1080), std::nullopt);

  EXPECT_EQ(fallback_video_mode(modes), video_mode(2560, 1440, 240, 32));
  const std::vector<window::VideoMode> same_area = {video_mode(1600, 900, 60, 32), video_mode(1440, 1000, 60, 32),
                                                    video_mode(1200, 1200, 75, 16), {1200, 1200, 16, 75000, 1}};
  EXPECT_EQ(fallback_video_mode(same_area), (window::VideoMode{1200, 1200, 16, 75000, 1}))
      << "equal areas: the refresh rate, then the last listed";
  EXPECT_EQ(fallback_video_mode({}), std::nullopt);
}

TEST(VideoModes, OfferedResolutionsAreDistinctSortedByAreaAndHoldTheCurrentSize) {
  DisplayWindow window;
  window.monitor->modes = {video_mode(1280, 1024, 60), video_mode(1920, 1080, 60), video_mode(1440, 900, 60),
                           video_mode(1920, 1080, 144), video_mode(1280, 1024, 75)};
  EXPECT_EQ(display_resolutions(window, {1600, 900}),
            (std::vector<hud::PixelSize>{{1440, 900}, {1280, 1024}, {1600, 900}, {1920, 1080}}));
  EXPECT_EQ(display_resolutions(window, {1920, 1080}),
            (std::vector<hud::PixelSize>{{1440, 900}, {1280, 1024}, {1920, 1080}}));
  window.monitor.reset();
  EXPECT_EQ(display_resolutions(window, {800, 600}), (std::vector<hud::PixelSize>{{800, 600}}));
}

TEST(ApplyDisplayMode, EachModeDoesItsStepsAndReportsWhatItApplied) {
  DisplayWindow windowed;
  EXPECT_EQ(apply_display_mode_to_window(windowed, {DisplayMode::Windowed, 1600, 900}, window::Position{5, 6}).size,
            (window::InnerSize{1600, 900}));
  EXPECT_EQ(windowed.calls,
            (std::vector<std::string>{"leave fullscreen", "decorations on", "unmaximize", "position 5,6", "size 1600x900"}));

  DisplayWindow borderless;
  const AppliedDisplay b =
      apply_display_mode_to_window(borderless, {DisplayMode::WindowedBorderless, 1600, 900}, std::nullopt);
  EXPECT_EQ(b.mode, DisplayMode::WindowedBorderless);
  EXPECT_EQ(b.size, (window::InnerSize{2560, 1440}));
  EXPECT_EQ(borderless.calls, (std::vector<std::string>{"unmaximize", "decorations off", "borderless"}));

  // The wanted size, else the monitor's own size, else the largest mode, else borderless.
  struct Case {
    const char* name;
    std::vector<window::VideoMode> modes;
    DisplayMode mode;
    window::InnerSize size;
    std::string entered;
  };
  const Case cases[] = {
      {"the wanted size", {video_mode(1600, 900, 60), video_mode(2560, 1440, 60)}, DisplayMode::Fullscreen, {1600, 900},
       "exclusive 1600x900@60000"},
      {"the monitor's size", {video_mode(1280, 720, 60), video_mode(2560, 1440, 60), video_mode(3840, 2160, 30)},
       DisplayMode::Fullscreen, {2560, 1440}, "exclusive 2560x1440@60000"},
      {"the largest", {video_mode(1280, 720, 60), video_mode(1024, 768, 60)}, DisplayMode::Fullscreen, {1280, 720},
       "exclusive 1280x720@60000"},
      {"no mode at all", {}, DisplayMode::WindowedBorderless, {2560, 1440}, "borderless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayWindow w;
    w.monitor->modes = c.modes;
    const AppliedDisplay a = apply_display_mode_to_window(w, {DisplayMode::Fullscreen, 1600, 900}, std::nullopt);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.size, c.size);
    EXPECT_EQ(w.calls.back(), c.entered);
  }

  DisplaySettings stored{DisplayMode::Windowed, 1600, 900};
  store_applied(stored, {DisplayMode::WindowedBorderless, {2560, 1440}});
  EXPECT_EQ(stored, (DisplaySettings{DisplayMode::WindowedBorderless, 1600, 900}))
      << "borderless keeps the size asked for";
  store_applied(stored, {DisplayMode::Fullscreen, {1920, 1080}});
  EXPECT_EQ(stored, (DisplaySettings{DisplayMode::Fullscreen, 1920, 1080}));
}

// A display change with the window, the clock, the renderer's interface state and the settings
// saves faked. Saved settings start as windowed 1920x1080; the window shows 1280x720.
struct Rig {
  Journal journal;
  DisplayWindow window;
  FakeRenderer renderer{journal};
  settings::GameSettings settings;
  std::optional<window::Position> windowed_position;
  std::vector<DisplaySettings> saved;  // what each save wrote
  DisplayContext context{window, &renderer, settings, windowed_position, [this] { saved.push_back(settings.display); }};
  DisplayModeController display;
  Instant t0 = Instant{} + 1000s;

  Rig() {
    window.monitor->modes = {video_mode(1280, 720, 60), video_mode(1920, 1080, 60), video_mode(2560, 1440, 60)};
    renderer.ui_state.screen = hud::UiScreen::Settings;
  }
  hud::UiState& ui() { return renderer.ui_state; }
  // A frame of the window's size reaches the screen, with the question on it while the
  // countdown is set.
  void frame(Instant::duration t) {
    display.frame_presented(window.inner, ui().display_countdown.has_value(), t0 + t);
  }
  // A loop iteration every 10 ms from `from` to `to`, both included: a frame (unless `frames`
  // is off), then the check step. How many steps changed something.
  bool frames = true;
  int run(Instant::duration from, Instant::duration to) {
    int changes = 0;
    for (auto t = from; t <= to; t += 10ms) {
      if (frames) frame(t);
      changes += display.service(context, t0 + t) ? 1 : 0;
    }
    return changes;
  }
  // The monitor and its usable area are `size`, which lists these video modes too.
  void display_of(window::InnerSize size) {
    window.monitor = window::Monitor{0, size.width, size.height, {video_mode(size.width, size.height, 60)},
                                     window::Rect{0, 0, size.width, size.height}};
  }
  // Borderless at `saved` on a 1280x720 display, under a window manager with openbox's frame.
  void borderless_under_a_window_manager(window::InnerSize saved) {
    display_of({1280, 720});
    window.manager_frame = window::FrameExtents{1, 1, 22, 5};
    settings.display = {DisplayMode::WindowedBorderless, saved.width, saved.height};
    window.decorated = false;
    window.state = {window::FullscreenKind::Borderless, std::nullopt};
  }
  // The first start's window on a 1280x720 display under xfwm4, which frames a window as large as
  // the screen as if maximised (0, 0, 24, 0), applied and looked at for 0.1 s.
  void opened_under_xfwm4() {
    display_of({1280, 720});
    window.manager_frame = window::FrameExtents{0, 0, 24, 0};
    windowed_at({1280, 720}, {0, 24});
    store_applied(settings.display, display.apply_to_window(window, settings.display, window::Position{0, 24}));
    run(0ms, 100ms);
  }
  void windowed_at(window::InnerSize size, window::Position at) {
    settings.display = {DisplayMode::Windowed, size.width, size.height};
    window.inner = size;
    window.position = at;
  }
};

TEST(DisplayChange, KeepWorksOnlyAfterTheCheckAndSavesTheNewSettings) {
  Rig rig;
  rig.display.select_mode(rig.context, 1, rig.t0);
  ASSERT_TRUE(rig.display.pending());
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::WindowedBorderless, 1280, 720}))
      << "the windowed size is kept for the way back";
  EXPECT_EQ(rig.windowed_position, (window::Position{40, 30}));
  EXPECT_TRUE(rig.saved.empty()) << "nothing is saved before Keep";

  rig.run(0ms, 200ms);
  rig.display.confirm_change(rig.context);  // 0.2 s: not checked yet
  EXPECT_TRUE(rig.display.pending());
  EXPECT_TRUE(rig.saved.empty());

  rig.run(210ms, 500ms);
  ASSERT_TRUE(rig.display.pending()->verified);
  EXPECT_EQ(rig.ui().display_countdown, 15);
  rig.display.confirm_change(rig.context);
  EXPECT_FALSE(rig.display.pending());
  EXPECT_EQ(rig.ui().display_countdown, std::nullopt);
  EXPECT_EQ(rig.saved, (std::vector<DisplaySettings>{{DisplayMode::WindowedBorderless, 1280, 720}}));
  EXPECT_EQ(rig.display.next_deadline(), std::nullopt);
}

// The count runs from the first frame after the check, the first to ask: here 10 ms after it.
TEST(DisplayChange, UnconfirmedChangeIsUndoneFifteenSecondsAfterTheFirstFrameThatAsks) {
  Rig rig;
  rig.window.position = window::Position{300, 200};
  rig.display.select_mode(rig.context, 2, rig.t0);  // exclusive at the saved 1280x720
  EXPECT_EQ(rig.window.calls.back(), "exclusive 1280x720@60000");
  rig.window.position = window::Position{0, 0};  // fullscreen moved the window
  rig.run(0ms, 500ms);
  ASSERT_TRUE(rig.display.pending()->verified);
  EXPECT_EQ(rig.display.next_deadline(), rig.t0 + 600ms) << "the question asks for its frame";
  rig.run(510ms, 15500ms);
  EXPECT_TRUE(rig.display.pending());
  EXPECT_EQ(rig.display.next_deadline(), rig.t0 + 15510ms);
  rig.run(15510ms, 15510ms);
  EXPECT_FALSE(rig.display.pending());
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));
  EXPECT_EQ(rig.window.state.kind, window::FullscreenKind::None);
  EXPECT_EQ(rig.window.position, (window::Position{300, 200})) << "back at the remembered position";
  EXPECT_TRUE(rig.saved.empty());
  EXPECT_EQ(rig.ui().display_countdown, std::nullopt);
}

// The question is on screen only once the check held, when Keep keeps: from 15 down to 1.
TEST(DisplayChange, CountdownFollowsTheRevertDeadlineRoundedUp) {
  Rig rig;
  rig.window.response = Response::Late;
  rig.display.select_mode(rig.context, 1, rig.t0);
  std::vector<std::uint8_t> shown;
  for (auto t = 0ms; t <= 40000ms && rig.display.pending(); t += 10ms) {
    if (t == 2500ms) rig.window.take_late();
    rig.frame(t);
    rig.display.service(rig.context, rig.t0 + t);
    const auto c = rig.ui().display_countdown;
    if (c && (shown.empty() || shown.back() != *c)) shown.push_back(*c);
  }
  const std::vector<std::uint8_t> expected = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(shown, expected);
  EXPECT_FALSE(rig.display.pending());
  EXPECT_EQ(rig.ui().display_countdown, std::nullopt);
}

TEST(DisplayChange, WindowThatTakesTheChangeLateIsVerifiedAtTheNextCheck) {
  Rig rig;
  rig.window.response = Response::Late;
  rig.display.select_mode(rig.context, 1, rig.t0);
  rig.run(0ms, 3000ms);
  EXPECT_FALSE(rig.display.pending()->verified);
  EXPECT_EQ(rig.display.next_deadline(), rig.t0 + 3100ms) << "failed checks repeat every 0.1 s";
  rig.window.take_late();
  rig.run(3010ms, 3100ms);
  ASSERT_TRUE(rig.display.pending()->verified);
  EXPECT_EQ(rig.display.pending()->revert_at, rig.t0 + 18100ms);
}

TEST(DisplayChange, WindowedOrBorderlessChangeThatNeverShowsIsUndoneAtFiveSeconds) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig;
  rig.window.response = Response::Refuse;
  rig.display.select_mode(rig.context, 1, rig.t0);
  rig.run(0ms, 4990ms);
  EXPECT_TRUE(rig.display.pending());
  rig.run(5000ms, 5000ms);
  EXPECT_FALSE(rig.display.pending());
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));
  EXPECT_TRUE(rig.saved.empty());
  const auto lines = log.starting("warning display change was not applied; reverting it");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("requested_mode=WindowedBorderless requested_resolution=\"[2560, 1440]\" "
                          "actual_resolution=\"[1280, 720]\""),
            std::string::npos)
      << lines[0];
}

// An exclusive mode that does not come up (or a monitor without video modes) falls back to
// borderless fullscreen without a question; the fallback is saved only once it shows, and one that
// does not show either is undone with the warning, the previous settings back and nothing saved.
TEST(DisplayChange, TheBorderlessFallbackIsSavedOnlyOnceItShowsAndUndoneWhenItDoesNot) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> start;  // the exclusive mode asked for, at 0 s
    bool borderless_shows;
    DisplaySettings previous;
  };
  const DisplaySettings windowed{DisplayMode::Windowed, 1280, 720};
  const DisplaySettings loaded{DisplayMode::Fullscreen, 1920, 1080};
  const auto chosen = [](Rig& rig) { rig.display.select_mode(rig.context, 2, rig.t0); };
  const auto at_startup = [](Rig& rig) {
    rig.settings.display = {DisplayMode::Fullscreen, 1920, 1080};
    rig.display.apply_to_window(rig.window, rig.settings.display, std::nullopt);
    rig.display.arm_startup_fullscreen_check(rig.t0 + 1s, {1920, 1080});
  };
  const auto no_modes = [](Rig& rig) {
    rig.window.monitor->modes.clear();
    rig.display.select_mode(rig.context, 2, rig.t0);
  };
  const Case cases[] = {
      {"chosen, borderless shows", chosen, true, windowed},
      {"chosen, nothing shows", chosen, false, windowed},
      {"no video modes, borderless shows", no_modes, true, windowed},
      {"no video modes, nothing shows", no_modes, false, windowed},
      {"at start-up, borderless shows", at_startup, true, loaded},
      {"at start-up, nothing shows", at_startup, false, loaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log{std::string(kLogTarget)};
    Rig rig;
    rig.window.refuses_exclusive = true;
    if (!c.borderless_shows) rig.window.response = Response::Refuse;
    c.start(rig);
    bool asked = false;
    bool saved_unseen = false;
    std::optional<Instant> fell_back;
    for (auto t = 0ms; t <= 12000ms; t += 10ms) {
      rig.frame(t);
      rig.display.service(rig.context, rig.t0 + t);
      asked = asked || rig.ui().display_countdown.has_value();
      if (!fell_back && rig.settings.display.mode == DisplayMode::WindowedBorderless) fell_back = rig.t0 + t;
      saved_unseen = saved_unseen || (fell_back && rig.t0 + t < *fell_back + kFirstDisplayCheck && !rig.saved.empty());
    }
    EXPECT_FALSE(saved_unseen) << "saved before the fallback was checked";
    EXPECT_FALSE(asked) << "no question is asked for the fallback";
    EXPECT_FALSE(rig.display.pending());
    EXPECT_EQ(log.starting("warning exclusive fullscreen is unavailable; using borderless fullscreen").size(), 1u);
    const auto undone = log.starting("warning display change was not applied; reverting it");
    if (c.borderless_shows) {
      EXPECT_EQ(rig.saved, (std::vector<DisplaySettings>{{DisplayMode::WindowedBorderless, c.previous.window_width,
                                                          c.previous.window_height}}));
      EXPECT_EQ(rig.ui().display_mode, DisplayMode::WindowedBorderless);
      EXPECT_TRUE(undone.empty());
    } else {
      EXPECT_TRUE(rig.saved.empty()) << "a mode never seen is not saved";
      EXPECT_EQ(rig.settings.display, c.previous);
      ASSERT_EQ(undone.size(), 1u);
      EXPECT_NE(undone[0].find("requested_mode=WindowedBorderless"), std::string::npos) << undone[0];
    }
  }
}

TEST(DisplayChange, ChoicesThatChangeNothingOnlyRedraw) {
  Rig rig;
  rig.ui().hud.settings.display_dropdown_open = true;
  rig.ui().hovered_control = hud::HudAction::select_display_mode(0);
  rig.display.select_mode(rig.context, 0, rig.t0);  // already windowed
  EXPECT_FALSE(rig.display.pending());
  EXPECT_FALSE(rig.ui().hud.settings.display_dropdown_open);
  EXPECT_EQ(rig.ui().hovered_control, std::nullopt);
  EXPECT_EQ(rig.window.redraws, 1);
  EXPECT_TRUE(rig.window.calls.empty());

  rig.display.select_resolution(rig.context, 1920, 1080, rig.t0);  // the saved size
  rig.display.select_mode(rig.context, 7, rig.t0);                 // no such mode
  rig.display.select_resolution(rig.context, 0, 1080, rig.t0);     // no such size
  EXPECT_TRUE(rig.window.calls.empty());
  EXPECT_EQ(rig.window.redraws, 4);

  rig.settings.display = {DisplayMode::WindowedBorderless, 1920, 1080};
  rig.display.select_resolution(rig.context, 1280, 720, rig.t0);
  EXPECT_TRUE(rig.window.calls.empty()) << "borderless keeps the native resolution";
}

TEST(DisplayChange, SecondChangeWhilePendingIsIgnored) {
  Rig rig;
  rig.display.select_mode(rig.context, 1, rig.t0);
  const auto calls = rig.window.calls.size();
  rig.display.select_mode(rig.context, 2, rig.t0 + 1s);
  rig.display.select_resolution(rig.context, 1920, 1080, rig.t0 + 1s);
  EXPECT_EQ(rig.window.calls.size(), calls);
  EXPECT_EQ(rig.display.pending()->mode, DisplayMode::WindowedBorderless);
  EXPECT_EQ(rig.display.pending()->previous, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));
}

TEST(DisplayChange, RevertBeforeTheCheckBringsThePreviousSettingsBack) {
  Rig rig;
  rig.display.select_resolution(rig.context, 2560, 1440, rig.t0);  // resizes the window
  EXPECT_EQ(rig.window.inner, (window::InnerSize{2560, 1440}));
  EXPECT_TRUE(rig.display.revert_change(rig.context));
  EXPECT_FALSE(rig.display.pending());
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1920, 1080}));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1920, 1080}));
  EXPECT_TRUE(rig.saved.empty());
  const int redraws = rig.window.redraws;
  EXPECT_FALSE(rig.display.revert_change(rig.context));
  EXPECT_EQ(rig.window.redraws, redraws) << "nothing pending: no redraw";
}

// Windowed 1600x900 to exclusive asks the monitor for 1600x900 first; back to windowed the size
// and the position come back.
TEST(DisplayChange, FullscreenAndBackRestoresTheWindowedSizeAndPosition) {
  Rig rig;
  rig.window.inner = {1600, 900};
  rig.window.position = window::Position{120, 80};
  rig.window.monitor->modes.push_back(video_mode(1600, 900, 75));
  rig.display.select_mode(rig.context, 2, rig.t0);
  EXPECT_EQ(rig.window.calls.back(), "exclusive 1600x900@75000");
  rig.run(0ms, 500ms);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved.back(), (DisplaySettings{DisplayMode::Fullscreen, 1600, 900}));

  rig.window.position = window::Position{0, 0};
  rig.display.select_mode(rig.context, 0, rig.t0 + 10s);
  rig.run(10s, 10500ms);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved.back(), (DisplaySettings{DisplayMode::Windowed, 1600, 900}));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1600, 900}));
  EXPECT_EQ(rig.window.position, (window::Position{120, 80}));
  EXPECT_TRUE(rig.window.decorated);
}

TEST(DisplayChange, BorderlessKeptSavesTheModeWithThePreviousSize) {
  Rig rig;
  rig.settings.display = {DisplayMode::Fullscreen, 1920, 1080};
  rig.display.select_mode(rig.context, 1, rig.t0);
  rig.run(0ms, 500ms);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved, (std::vector<DisplaySettings>{{DisplayMode::WindowedBorderless, 1920, 1080}}));
  EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{2560, 1440}));
}

TEST(DisplayChange, InterfaceFollowsEveryApply) {
  Rig rig;
  rig.ui().hud.settings.resolution_dropdown_open = true;
  rig.ui().pressed_control = hud::HudAction::select_resolution(2560, 1440);
  rig.display.select_resolution(rig.context, 2560, 1440, rig.t0);
  EXPECT_FALSE(rig.ui().hud.settings.resolution_dropdown_open);
  EXPECT_EQ(rig.ui().pressed_control, std::nullopt);
  EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{2560, 1440}));
  EXPECT_EQ(rig.ui().display_resolutions, (std::vector<hud::PixelSize>{{1280, 720}, {1920, 1080}, {2560, 1440}}));

  // Undone on the title screen: the settings rows must not go on naming the undone mode.
  Rig title;
  title.display.select_mode(title.context, 1, title.t0);
  title.ui().screen = hud::UiScreen::Title;
  title.display.revert_change(title.context);
  EXPECT_EQ(title.ui().display_mode, DisplayMode::Windowed);

  // Without a renderer the settings still change.
  Rig bare;
  bare.context.renderer = nullptr;
  bare.display.select_mode(bare.context, 1, bare.t0);
  bare.run(0ms, 500ms);
  bare.display.confirm_change(bare.context);
  EXPECT_EQ(bare.saved.back().mode, DisplayMode::WindowedBorderless);
}

// On a 1280x720 display a windowed size beyond it becomes the largest of its shape that fits,
// and the window moves as far as it must to lie on the display.
TEST(DisplayChange, AWindowedSizeLargerThanTheDisplayIsFittedBeforeItIsApplied) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> choose;
    window::InnerSize shown;
    window::Position at;
  };
  const Case cases[] = {
      {"1920x1080", [](Rig& r) { r.display.select_resolution(r.context, 1920, 1080, r.t0); }, {1280, 720}, {0, 0}},
      {"2560x1440", [](Rig& r) { r.display.select_resolution(r.context, 2560, 1440, r.t0); }, {1280, 720}, {0, 0}},
      {"1280x1024", [](Rig& r) { r.display.select_resolution(r.context, 1280, 1024, r.t0); }, {900, 720}, {380, 0}},
      {"windowed again from borderless with 1920x1080 kept",
       [](Rig& r) {
         r.settings.display = {DisplayMode::WindowedBorderless, 1920, 1080};
         r.display.select_mode(r.context, 0, r.t0);
       },
       {1280, 720}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.display_of({1280, 720});
    rig.windowed_at({640, 360}, {600, 300});
    rig.windowed_position = window::Position{600, 300};
    c.choose(rig);
    ASSERT_TRUE(rig.display.pending());
    EXPECT_EQ(rig.display.pending()->size, c.shown);
    EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, c.shown.width, c.shown.height}));
    EXPECT_EQ(rig.window.inner, c.shown);
    EXPECT_EQ(rig.window.position, c.at);
    EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{c.shown.width, c.shown.height}));
    rig.run(0ms, 500ms);
    EXPECT_TRUE(rig.display.pending()->verified);
  }

  // Already as large as the display holds: nothing to change.
  Rig full;
  full.display_of({1280, 720});
  full.windowed_at({1280, 720}, {0, 0});
  full.display.select_resolution(full.context, 1920, 1080, full.t0);
  EXPECT_FALSE(full.display.pending());
  EXPECT_TRUE(full.window.calls.empty());
  EXPECT_EQ(full.window.redraws, 1);
}

// A windowed change counts as shown only with its drawable area on the display; one that is not
// by the fifth second is undone, with the warning. One that shows but whose question never
// reaches the screen cannot be kept either: it is undone when the question has waited 15 s.
TEST(DisplayChange, AWindowedChangeTheWindowDoesNotShowIsUndoneWithTheWarning) {
  struct Case {
    const char* name;
    window::InnerSize display;
    window::InnerSize before;
    window::Position at;
    std::function<void(Rig&)> spoil;
    window::InnerSize chosen;
    bool verified;
    Instant::duration undone_at;
    std::string fields;
  };
  const Case cases[] = {
      {"the window stays off the display", {1280, 720}, {640, 360}, {900, 500}, [](Rig& r) { r.window.moves = false; },
       {1280, 720}, false, 5000ms,
       "requested_mode=Windowed requested_resolution=\"[1280, 720]\" actual_resolution=\"[1280, 720]\""},
      {"its drawable area reaches past the display", {1280, 720}, {640, 360}, {900, 500},
       [](Rig& r) {
         r.window.moves = false;
         r.window.manager_frame = window::FrameExtents{1, 1, 22, 5};
         r.window.position = window::Position{1, 40};  // the title bar fits, the drawable part does not
       },
       {1280, 720}, false, 5000ms,
       "requested_mode=Windowed requested_resolution=\"[1232, 693]\" actual_resolution=\"[1232, 693]\""},
      {"no frame of it reaches the screen", {2560, 1440}, {1280, 720}, {40, 30}, [](Rig& r) { r.frames = false; },
       {1920, 1080}, true, 15500ms,
       "requested_mode=Windowed requested_resolution=\"[1920, 1080]\" actual_resolution=\"[1920, 1080]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log{std::string(kLogTarget)};
    Rig rig;
    rig.display_of(c.display);
    rig.windowed_at(c.before, c.at);
    c.spoil(rig);
    rig.display.select_resolution(rig.context, c.chosen.width, c.chosen.height, rig.t0);
    ASSERT_TRUE(rig.display.pending());
    rig.run(0ms, c.undone_at - 10ms);
    ASSERT_TRUE(rig.display.pending());
    EXPECT_EQ(rig.display.pending()->verified, c.verified);
    EXPECT_EQ(rig.ui().display_countdown.has_value(), c.verified) << "the question is up only when Keep keeps";
    rig.run(c.undone_at, c.undone_at);
    EXPECT_FALSE(rig.display.pending());
    EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, c.before.width, c.before.height}));
    const auto lines = log.starting("warning display change was not applied; reverting it");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.fields), std::string::npos) << lines[0];
  }
}

// At a frame or so a second the question must still be on screen for all of its 15 seconds: the
// count waits for the first frame after the check, which is the first to ask.
TEST(DisplayChange, TheCountdownRunsFromTheFirstFrameThatAsksAfterTheCheck) {
  Rig rig;
  rig.windowed_at({1280, 720}, {40, 30});
  rig.display.select_resolution(rig.context, 1920, 1080, rig.t0);
  // The loop wakes every 0.1 s; a frame takes 1.2 s, so the first of the new size is there at 1.2 s.
  std::vector<std::uint8_t> on_screen;  // the countdown on each frame after the check
  std::optional<Instant::duration> verified_at;
  std::optional<Instant::duration> undone_at;
  for (auto t = 100ms; t <= 30000ms && !undone_at; t += 100ms) {
    if (t % 1200ms == 0ms) {
      if (verified_at) on_screen.push_back(rig.ui().display_countdown.value_or(0));
      rig.frame(t);
    }
    rig.display.service(rig.context, rig.t0 + t);
    if (!rig.display.pending()) {
      undone_at = t;
    } else if (!verified_at && rig.display.pending()->verified) {
      verified_at = t;
    }
  }
  EXPECT_EQ(verified_at, 500ms) << "the window shows the change at the first check";
  EXPECT_EQ(undone_at, 16200ms) << "15 s after the frame of 1.2 s, the first to ask";
  ASSERT_FALSE(on_screen.empty());
  EXPECT_EQ(on_screen.front(), 15);
  EXPECT_EQ(on_screen.back(), 1);
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));
}

// The window was moved after it opened: undoing a change puts it back at its size and place
// then, not where it first opened.
TEST(DisplayChange, RevertPutsTheWindowBackWhereItWas) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.windowed_at({640, 360}, {600, 300});
  rig.windowed_position = window::Position{40, 30};  // where it opened
  rig.display.select_resolution(rig.context, 1280, 720, rig.t0);
  EXPECT_EQ(rig.window.position, (window::Position{0, 0}));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1280, 720}));
  rig.run(0ms, 500ms);
  EXPECT_TRUE(rig.display.revert_change(rig.context));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{640, 360}));
  EXPECT_EQ(rig.window.position, (window::Position{600, 300}));
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 640, 360}));
}

// The frame of openbox's stock theme round a window on a 1280x720 display: every fit, place and
// centring counts the whole window.
TEST(WindowFit, TheWholeWindowFrameIncludedFitsTheArea) {
  const window::Rect screen{0, 0, 1280, 720};
  const window::Rect panel_left{100, 0, 1180, 720};
  const window::FrameExtents openbox{1, 1, 22, 5};
  const window::FrameExtents none{};
  struct Case {
    const char* name;
    window::Rect area;
    window::FrameExtents frame;
    window::InnerSize wanted;
    window::Position at;
    window::InnerSize fitted;
    window::Position kept;
    window::Position centred;
  };
  const Case cases[] = {
      {"no frame: the screen's own size", screen, none, {1280, 720}, {0, 0}, {1280, 720}, {0, 0}, {0, 0}},
      {"16:9 under a title bar", screen, openbox, {1280, 720}, {0, 0}, {1232, 693}, {1, 22}, {24, 22}},
      {"1920x1080 under a title bar", screen, openbox, {1920, 1080}, {300, 200}, {1232, 693}, {47, 22}, {24, 22}},
      {"fits, pushed up off the bottom", screen, openbox, {640, 360}, {600, 500}, {640, 360}, {600, 355}, {320, 188}},
      {"fits, pulled in from the left", screen, openbox, {640, 360}, {-50, 100}, {640, 360}, {1, 100}, {320, 188}},
      {"an area beside a panel", panel_left, openbox, {1280, 720}, {0, 0}, {1178, 662}, {101, 22}, {101, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const window::InnerSize fitted = fit_window_size(c.wanted, c.area, c.frame);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_TRUE(fits_within(fitted, c.area, c.frame));
    EXPECT_EQ(fits_within(c.wanted, c.area, c.frame), c.wanted == c.fitted);
    const window::Position kept = kept_inside(c.at, fitted, c.area, c.frame);
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(lies_inside(whole_window(kept, fitted, c.frame), c.area));
    const window::Position centred = centred_in(c.area, fitted, c.frame);
    EXPECT_EQ(centred, c.centred);
    EXPECT_TRUE(lies_inside(whole_window(centred, fitted, c.frame), c.area));
  }
  EXPECT_EQ(whole_window({1, 22}, {1232, 693}, openbox), (window::Rect{0, 0, 1234, 720}));
  EXPECT_FALSE(lies_inside(whole_window({1, 22}, {1280, 720}, openbox), screen)) << "the bottom 27 rows off screen";
}

// Under a window manager whose frame comes some frames after the window leaves fullscreen: the
// windowed place and size wait for it, so the window lands where it was with its whole frame on
// the display, and the check passes.
TEST(DisplayChange, UnderAWindowManagerTheWindowedPlaceWaitsForTheFrame) {
  struct Case {
    const char* name;
    DisplayMode from;
    window::InnerSize saved;
    window::Position remembered;
    window::InnerSize shown;
    window::Position at;
  };
  const Case cases[] = {
      {"borderless to windowed 640x360", DisplayMode::WindowedBorderless, {640, 360}, {300, 200}, {640, 360}, {300, 200}},
      {"exclusive to windowed 1280x720", DisplayMode::Fullscreen, {1280, 720}, {1, 22}, {1232, 693}, {1, 22}},
      {"borderless to windowed 1280x720 at the corner", DisplayMode::WindowedBorderless, {1280, 720}, {0, 0},
       {1232, 693}, {1, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log{std::string(kLogTarget)};
    Rig rig;
    rig.display_of({1280, 720});
    rig.window.manager_frame = window::FrameExtents{1, 1, 22, 5};
    rig.settings.display = {c.from, c.saved.width, c.saved.height};
    rig.window.decorated = false;
    rig.window.state = {c.from == DisplayMode::Fullscreen ? window::FullscreenKind::Exclusive
                                                         : window::FullscreenKind::Borderless,
                        video_mode(1280, 720, 60)};
    rig.window.inner = {1280, 720};
    rig.window.position = window::Position{0, 0};
    rig.windowed_position = c.remembered;
    rig.display.select_mode(rig.context, 0, rig.t0);
    ASSERT_TRUE(rig.display.pending());
    EXPECT_TRUE(rig.display.placement()) << "no place asked for before the frame";
    rig.run(0ms, 300ms);
    rig.window.frame_arrives();
    rig.run(310ms, 1000ms);
    ASSERT_TRUE(rig.display.pending());
    EXPECT_TRUE(rig.display.pending()->verified);
    EXPECT_EQ(rig.window.inner, c.shown);
    EXPECT_EQ(rig.window.position, c.at);
    EXPECT_EQ(rig.display.pending()->size, c.shown);
    EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{c.shown.width, c.shown.height}));
    rig.display.confirm_change(rig.context);
    EXPECT_EQ(rig.saved, (std::vector<DisplaySettings>{{DisplayMode::Windowed, c.shown.width, c.shown.height}}));
    EXPECT_TRUE(log.starting("warning").empty());
  }

  // A window manager that never announces a frame: the place is asked for after a second.
  Rig rig;
  rig.borderless_under_a_window_manager({640, 360});
  rig.windowed_position = window::Position{300, 200};
  rig.display.select_mode(rig.context, 0, rig.t0);
  rig.run(0ms, 990ms);
  EXPECT_TRUE(rig.display.placement());
  rig.run(1000ms, 1000ms);
  EXPECT_FALSE(rig.display.placement());
  EXPECT_EQ(rig.window.calls.back(), "size 640x360");
}

// At a frame every 4 s (a software renderer on a busy machine) the frame wait and the settle time
// pass before the loop has looked twice, and a busy window manager carries each request out
// between the loop's turns: the frame comes after two looks, the place two turns after the look
// that asks for it. The change is judged once the manager had its turns: the window lands framed
// where it was, and the question comes up.
TEST(DisplayChange, AtAFrameEveryFewSecondsAWindowedChangeIsJudgedAfterTheWindowManagerHadItsTurns) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig;
  rig.borderless_under_a_window_manager({1280, 720});
  rig.window.inner = {1280, 720};
  rig.window.position = window::Position{0, 0};
  rig.windowed_position = window::Position{1, 22};
  // The window leaves fullscreen at once, as the window library tells; the place and size it asks
  // for next wait for the manager.
  rig.display.select_mode(rig.context, 0, rig.t0);
  ASSERT_TRUE(rig.display.pending());
  ASSERT_TRUE(rig.display.placement());
  rig.window.response = DisplayWindow::Response::Late;
  // What the window manager does between the loop's turns, at these times.
  const auto manager = [&](Instant::duration t) {
    if (t == 6s) rig.window.frame_arrives();
    if (t == 14s) rig.window.take_late();
  };
  for (auto t = 0s; t <= 20s; t += 1s) {
    manager(t);
    if (t.count() % 4 != 0) continue;
    rig.frame(t);
    rig.display.service(rig.context, rig.t0 + t);
    ASSERT_TRUE(rig.display.pending()) << "undone at " << t.count() << " s";
  }
  EXPECT_TRUE(rig.display.pending()->verified);
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1232, 693}));
  EXPECT_EQ(rig.window.position, (window::Position{1, 22})) << "placed for the frame it has";
  EXPECT_TRUE(log.starting("warning").empty());
}

// At a frame every few seconds an exclusive mode that came up at once is asked about, not taken
// for one that failed: the question waits for its frame, asking for redraws meanwhile.
TEST(DisplayChange, AChangeThatShowsWaitsForItsFirstFrameAskingForIt) {
  Rig rig;
  rig.frames = false;
  rig.display.select_mode(rig.context, 2, rig.t0);
  rig.run(0ms, 500ms);
  ASSERT_TRUE(rig.display.pending()->verified);
  const int asked = rig.run(510ms, 6000ms);
  EXPECT_GE(asked, 50) << "a redraw asked for every 0.1 s";
  EXPECT_EQ(rig.display.next_deadline(), rig.t0 + 6100ms) << "the loop wakes for the next one";
  ASSERT_TRUE(rig.display.pending()) << "no fallback while the question waits";
  EXPECT_EQ(rig.ui().display_countdown, 15);
  EXPECT_TRUE(rig.saved.empty());
  rig.frame(6500ms);
  rig.run(6510ms, 21490ms);
  EXPECT_TRUE(rig.display.pending()) << "15 s from the first frame with the question";
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved, (std::vector<DisplaySettings>{{DisplayMode::Fullscreen, 1280, 720}}));
}

// A mode chosen while a resolution change waits is ignored, and so is the window's place then:
// undone, the change puts the window back where it was before it.
TEST(DisplayChange, AModeChosenWhileAChangeIsPendingLeavesThePlaceToComeBackTo) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.windowed_at({640, 360}, {600, 300});
  rig.display.select_resolution(rig.context, 1280, 720, rig.t0);
  EXPECT_EQ(rig.window.position, (window::Position{0, 0}));
  rig.display.select_mode(rig.context, 1, rig.t0 + 100ms);
  EXPECT_EQ(rig.windowed_position, (window::Position{600, 300}));
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));
  EXPECT_TRUE(rig.display.revert_change(rig.context));
  EXPECT_EQ(rig.window.position, (window::Position{600, 300}));
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 640, 360}));
}

// Under openbox's frame on a 1280x720 display a window of 1280x720 is 1232x693: choosing 1280 x 720
// (or anything larger of that shape) changes nothing and asks nothing; a smaller size does.
TEST(DisplayChange, AResolutionFittedWithTheFrameToTheWindowsSizeChangesNothing) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.window.manager_frame = window::FrameExtents{1, 1, 22, 5};
  rig.windowed_at({1232, 693}, {1, 22});
  for (const window::InnerSize chosen : {window::InnerSize{1280, 720}, window::InnerSize{1920, 1080}}) {
    rig.display.select_resolution(rig.context, chosen.width, chosen.height, rig.t0);
    EXPECT_FALSE(rig.display.pending()) << chosen.width << "x" << chosen.height;
  }
  EXPECT_TRUE(rig.window.calls.empty());
  rig.display.select_resolution(rig.context, 1000, 563, rig.t0);
  EXPECT_TRUE(rig.display.pending());
}

// Windowed 900x600, then an exclusive mode of the monitor's own size (it lists no 900x600), kept,
// then windowed again, kept: the window comes back at 900x600 where it was, not at the exclusive
// mode's size.
TEST(DisplayChange, BackFromAnExclusiveModeOfAnotherSizeTheWindowHasItsWindowedSize) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.windowed_at({900, 600}, {100, 60});
  rig.display.select_mode(rig.context, 2, rig.t0);
  rig.run(0ms, 500ms);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved.back(), (DisplaySettings{DisplayMode::Fullscreen, 1280, 720}));
  rig.display.select_mode(rig.context, 0, rig.t0 + 10s);
  rig.run(10s, 10500ms);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.saved.back(), (DisplaySettings{DisplayMode::Windowed, 900, 600}));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{900, 600}));
  EXPECT_EQ(rig.window.position, (window::Position{100, 60}));
}

// A window manager that frames the window again after its place was asked for (xfwm4 frames a
// window as large as the screen as if maximised, 0, 0, 24, 0, then, once it has a size of its
// own, for real, 5, 5, 29, 5): the window is placed again for the frame it ends with, whole on
// the display, unless the player has moved or sized it meanwhile.
TEST(DisplayChange, AFrameThatChangesAfterTheWindowedPlaceGetsTheWindowPlacedAgain) {
  struct Case {
    const char* name;
    std::function<void(DisplayWindow&)> player;
    bool placed_again;
  };
  const Case cases[] = {
      {"left alone", [](DisplayWindow&) {}, true},
      {"moved by the player", [](DisplayWindow& w) { w.position = window::Position{200, 100}; }, false},
      {"sized by the player", [](DisplayWindow& w) { w.inner = {800, 450}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.opened_under_xfwm4();
    EXPECT_EQ(rig.window.inner, (window::InnerSize{1237, 696}));
    c.player(rig.window);
    const window::InnerSize left = rig.window.inner;
    const std::optional<window::Position> left_at = rig.window.position;
    rig.window.manager_frame = window::FrameExtents{5, 5, 29, 5};
    rig.run(110ms, 300ms);
    if (c.placed_again) {
      EXPECT_EQ(rig.window.inner, (window::InnerSize{1219, 686}));
      ASSERT_TRUE(rig.window.position);
      EXPECT_TRUE(lies_inside(whole_window(*rig.window.position, rig.window.inner, *rig.window.manager_frame),
                              window::Rect{0, 0, 1280, 720}));
      EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1219, 686}));
      EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{1219, 686}));
    } else {
      EXPECT_EQ(rig.window.inner, left);
      EXPECT_EQ(rig.window.position, left_at);
    }
  }
}

// A frame that changes sends no event: while the frame is followed the loop is asked to wake for
// each look at it, and once the follow is over for none.
TEST(DisplayChange, WhileTheFrameIsFollowedTheLoopWakesToLookAtIt) {
  Rig rig;
  rig.opened_under_xfwm4();
  ASSERT_TRUE(rig.display.placed());
  const std::optional<Instant> look = rig.display.next_deadline();
  ASSERT_TRUE(look) << "no wake for the next look at the frame";
  EXPECT_EQ(*look, rig.t0 + 100ms + kFrameFollowPoll);
  // The late frame is seen at the look the loop woke for.
  rig.window.manager_frame = window::FrameExtents{5, 5, 29, 5};
  EXPECT_TRUE(rig.display.service(rig.context, *look));
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1219, 686}));
  rig.run(200ms, kFrameFollow + 200ms);
  EXPECT_FALSE(rig.display.placed());
  EXPECT_EQ(rig.display.next_deadline(), std::nullopt);
}

// Weston frames the window in a window of its own with a shadow of 32 pixels round title bar and
// borders, announces no frame and puts the window where it likes: back from borderless it may
// leave the drawable area's edge off the screen. The change holds while the middle of the
// drawable area, where the question shows, is on the screen; with the same frame announced the
// whole window must be.
TEST(DisplayChange, WithAFrameMeasuredFromTheXTreeTheMiddleOfTheDrawableAreaMustBeOnTheDisplay) {
  struct Case {
    const char* name;
    window::FrameSource source;
    window::Position at;  // where the manager keeps the window
    bool holds;
  };
  const Case cases[] = {
      {"measured, whole on the screen, frame window past its edge", window::FrameSource::Measured, {6, 16}, true},
      {"measured, its left edge off the screen", window::FrameSource::Measured, {-26, 27}, true},
      {"measured, its middle off the screen", window::FrameSource::Measured, {-600, 27}, false},
      {"announced, frame window past the screen's edge", window::FrameSource::Announced, {6, 16}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log{std::string(kLogTarget)};
    Rig rig;
    rig.borderless_under_a_window_manager({1000, 560});
    rig.window.manager_frame = window::FrameExtents{38, 38, 59, 38, c.source};
    rig.window.inner = {1280, 720};
    rig.window.position = c.at;
    rig.window.moves = false;
    rig.windowed_position = window::Position{100, 100};
    rig.display.select_mode(rig.context, 0, rig.t0);
    rig.window.frame_arrives();
    rig.run(0ms, 6000ms);
    if (c.holds) {
      EXPECT_EQ(rig.window.inner, (window::InnerSize{1000, 560}));
      ASSERT_TRUE(rig.display.pending());
      EXPECT_TRUE(rig.display.pending()->verified);
      EXPECT_TRUE(log.starting("warning").empty());
    } else {
      EXPECT_FALSE(rig.display.pending());
      EXPECT_EQ(rig.settings.display.mode, DisplayMode::WindowedBorderless) << "undone";
    }
  }
}

TEST(DisplayStartup, AnExclusiveModeOnScreenAfterOneSecondIsLeftAlone) {
  Rig rig;
  rig.settings.display = {DisplayMode::Fullscreen, 1920, 1080};
  rig.display.apply_to_window(rig.window, rig.settings.display, std::nullopt);
  rig.display.arm_startup_fullscreen_check(rig.t0 + 1s, {1920, 1080});
  EXPECT_EQ(rig.display.next_deadline(), rig.t0 + 1s);
  EXPECT_EQ(rig.run(0ms, 990ms), 0);
  EXPECT_EQ(rig.run(1000ms, 2000ms), 0);
  EXPECT_EQ(rig.display.startup_check(), std::nullopt);
  EXPECT_FALSE(rig.display.pending());
  EXPECT_TRUE(rig.saved.empty());
}

// kwin opens a window as large as the screen maximised below its 41-pixel title bar, and keeps it
// so whatever size is asked for, without a word back; and a player may maximise the window while
// its frame is still followed. A window kept over the whole usable area is not asked for another
// size or place while it stays so, and the size it shows is the windowed size.
TEST(DisplayChange, AWindowKeptOverTheWholeUsableAreaIsNotAskedForAnotherSize) {
  struct Case {
    const char* name;
    std::optional<window::FrameExtents> first_frame;  // the frame read when the window opens
    std::chrono::milliseconds maximised_at;
  };
  const Case cases[] = {
      {"maximised as it is framed, no frame read", window::FrameExtents{}, 0ms},
      {"maximised before its frame is read", std::nullopt, 0ms},
      {"maximised by the player once placed", window::FrameExtents{0, 0, 41, 0}, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.display_of({1280, 720});
    rig.window.manager_frame = c.first_frame.value_or(window::FrameExtents{0, 0, 41, 0});
    rig.window.framed = c.first_frame.has_value();
    rig.windowed_at({1280, 720}, {0, 0});
    store_applied(rig.settings.display, rig.display.apply_to_window(rig.window, rig.settings.display, std::nullopt));
    rig.run(0ms, c.maximised_at - 10ms);
    rig.window.manager_frame = window::FrameExtents{0, 0, 41, 0};
    rig.window.inner = {1280, 679};
    rig.window.position = window::Position{0, 41};
    rig.window.sizes = false;
    rig.window.moves = false;
    rig.window.frame_arrives();
    rig.window.calls.clear();
    rig.run(c.maximised_at, 12000ms);
    EXPECT_EQ(rig.window.calls, std::vector<std::string>{});
    EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1280, 679}));
    EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{1280, 679}));
    // Borderless and back: the window comes back to the size it shows.
    rig.window.sizes = true;
    rig.display.select_mode(rig.context, 1, rig.t0 + 13s);
    rig.run(13s, 14s);
    rig.display.confirm_change(rig.context);
    rig.display.select_mode(rig.context, 0, rig.t0 + 15s);
    rig.window.frame_arrives();
    rig.run(15s, 16s);
    ASSERT_TRUE(rig.display.pending());
    EXPECT_TRUE(rig.display.pending()->verified);
    EXPECT_EQ(rig.window.inner, (window::InnerSize{1280, 679}));
  }
}

// mutter maximises a window as large as the screen as it frames it, and lets it go a moment later
// (for the unmaximise the game asked at start): the place waits while the window is kept so, and
// is asked for once it is let go.
TEST(DisplayChange, APlaceHeldBackForAMaximisedWindowIsAskedForOnceTheManagerLetsItGo) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.window.manager_frame = window::FrameExtents{0, 0, 37, 0};
  rig.window.framed = false;
  rig.windowed_at({1280, 720}, {0, 0});
  store_applied(rig.settings.display, rig.display.apply_to_window(rig.window, rig.settings.display, std::nullopt));
  rig.window.inner = {1280, 683};
  rig.window.position = window::Position{0, 37};
  rig.window.frame_arrives();
  rig.window.calls.clear();
  rig.run(0ms, 300ms);
  EXPECT_EQ(rig.window.calls, std::vector<std::string>{});
  rig.window.inner = {960, 503};
  rig.window.position = window::Position{160, 96};
  rig.run(310ms, 2000ms);
  EXPECT_EQ(rig.window.calls, (std::vector<std::string>{"position 66,37", "size 1214x683"}));
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1214, 683}));
}

// A tiling compositor with the game on its Xwayland (sway) shows the window in its tile, and
// draws its title bar itself: the X window has no frame. Back from fullscreen it leaves the X
// window over the whole screen, as fullscreen had it, and does not hear the first place asked;
// asked again, it lays the window out in the tile. Not a window the manager keeps maximised: the
// place is asked again, and the tile's size is the windowed size.
TEST(DisplayChange, BackFromFullscreenAWindowLeftUnframedOverTheWholeScreenIsPlacedAgain) {
  Rig rig;
  rig.display_of({1280, 720});
  rig.window.manager_frame = window::FrameExtents{0, 0, 0, 0, window::FrameSource::Measured};
  rig.window.tile = window::Rect{2, 25, 1276, 693};
  rig.windowed_at({1276, 693}, {2, 25});
  rig.window.state = {window::FullscreenKind::Borderless, std::nullopt};
  rig.window.inner = {1280, 720};
  rig.window.position = window::Position{0, 0};
  rig.window.decorated = false;
  rig.settings.display = {DisplayMode::WindowedBorderless, 1276, 693};
  rig.window.tile_asks_unheard = 2;  // the place asked as the window leaves fullscreen: a position and a size
  rig.display.select_mode(rig.context, 0, rig.t0);
  rig.window.frame_arrives();  // none, and none announced: the X window stands alone
  rig.run(0ms, 3000ms);
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1276, 693})) << ::testing::PrintToString(rig.window.calls);
  EXPECT_EQ(rig.window.position, (window::Position{2, 25}));
  ASSERT_TRUE(rig.display.pending());
  EXPECT_TRUE(rig.display.pending()->verified);
  rig.display.confirm_change(rig.context);
  EXPECT_EQ(rig.settings.display, (DisplaySettings{DisplayMode::Windowed, 1276, 693}));
  EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{1276, 693}));
}

// The frame's follow is no choice of the player's: a dropdown the player opened in the first
// seconds stays open, with its hover look, when the window is placed again for a later frame.
TEST(DisplayChange, APlaceForALaterFrameLeavesAnOpenDropdownOpen) {
  Rig rig;
  rig.opened_under_xfwm4();
  const hud::HudAction toggle = hud::HudAction::settings(hud::SettingsAction::ToggleDisplayModeDropdown);
  rig.ui().hud.settings.display_dropdown_open = true;
  rig.ui().hovered_control = toggle;
  rig.window.manager_frame = window::FrameExtents{5, 5, 29, 5};
  rig.run(110ms, 300ms);
  EXPECT_EQ(rig.window.inner, (window::InnerSize{1219, 686})) << "placed again";
  EXPECT_TRUE(rig.ui().hud.settings.display_dropdown_open);
  EXPECT_EQ(rig.ui().hovered_control, toggle);
  EXPECT_EQ(rig.ui().current_size, (hud::PixelSize{1219, 686}));
}

// A window the manager puts with its frame partly above the screen: with only the frame's border
// there (xfwm4's 5 pixels above a title bar on the screen) the player can see and use it, and
// the change holds as shown; with the title bar out of sight, or the drawable area partly off the
// screen, the window is placed again with its whole frame on the screen. A manager that keeps it
// there whatever is asked has the change undone.
TEST(DisplayChange, AWindowedChangeHoldsWhileTheWindowCanBeSeenAndUsedAndIsPlacedAgainWhenNot) {
  struct Case {
    const char* name;
    window::FrameExtents frame;
    window::Position at;  // where the manager puts the window first
    bool moves;           // whether it takes a place asked for after that
    bool holds;
    std::optional<window::Position> ends_at;
  };
  const Case cases[] = {
      {"the border above the screen", {5, 5, 29, 5}, {5, 24}, false, true, window::Position{5, 24}},
      {"the title bar above the screen", {1, 1, 22, 5}, {1, 0}, true, true, window::Position{100, 100}},
      {"the bottom below the screen", {1, 1, 22, 5}, {1, 200}, true, true, window::Position{100, 100}},
      {"the title bar kept above the screen", {1, 1, 22, 5}, {1, 0}, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log{std::string(kLogTarget)};
    Rig rig;
    rig.borderless_under_a_window_manager({1000, 560});
    rig.window.manager_frame = c.frame;
    rig.windowed_position = window::Position{100, 100};
    rig.display.select_mode(rig.context, 0, rig.t0);
    rig.window.frame_arrives();
    // The manager puts the window where it likes and ignores the place asked for meanwhile.
    rig.window.moves = false;
    rig.run(0ms, 100ms);
    rig.window.inner = {1000, 560};
    rig.window.position = c.at;
    rig.window.moves = c.moves;
    rig.run(110ms, 7000ms);
    if (c.holds) {
      EXPECT_TRUE(rig.display.pending() && rig.display.pending()->verified);
      EXPECT_EQ(rig.window.position, c.ends_at);
      EXPECT_TRUE(log.starting("warning").empty());
    } else {
      EXPECT_FALSE(rig.display.pending());
      EXPECT_EQ(rig.settings.display.mode, DisplayMode::WindowedBorderless) << "undone";
      EXPECT_EQ(log.starting("warning display change was not applied; reverting it").size(), 1u);
    }
  }
}

}  // namespace
}  // namespace kestrove::app::testing
