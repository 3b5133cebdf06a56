// KestroveApp's start-up and exit over fake ports: what resumed builds and shows, what a failed
// start leaves behind, the exit order and the settings file it writes, and the iteration's
// wake-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/app/run.hpp"
#include "client/music/music_player.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "config/settings/config_test_support.hpp"
#include "fakes.hpp"

namespace kestrove::app::testing {
namespace {

// Leaves the other runtime settings at their defaults. A harness built with these goes straight
// into the world, so no sign-in worker is started.
runtime_config::ClientRuntimeSettings in_world() {
  runtime_config::ClientRuntimeSettings s;
  s.start_in_world = true;
  return s;
}

// The settings file is written before the start, and the checks then follow its values to each
// place that takes them: the window attributes, the music player, the interface state and the
// renderer's config.
TEST(AppStart, OpensTheWindowFromTheSettingsAndCopiesThemIntoTheInterface) {
  AppHarness h;
  settings::GameSettings saved;
  saved.display.window_width = 1600;
  saved.display.window_height = 900;
  saved.music_volume_percent = 35;
  saved.draw_distance_meters = 150;
  saved.show_fps_counter = true;
  saved.show_roofs = false;
  saved.hud.chat_transparency_percent = 55;
  saved.hud.rotate_minimap_with_camera = false;
  saved.hud.dock_window.mode = settings::WindowMode::Minimized;
  h.config_home.write_settings(saved);
  h.start();

  // Stops the test when no window was asked for, since the lines below dereference the attributes.
  ASSERT_TRUE(h.platform->attributes);
  EXPECT_EQ(h.platform->attributes->title, "Kestrove Online");
  EXPECT_EQ(h.platform->attributes->size, (window::InnerSize{1600, 900}));
  EXPECT_TRUE(h.platform->attributes->decorated);
  EXPECT_EQ(h.app->windowed_position, (window::Position{40, 30}));
  EXPECT_EQ(h.music->volumes, std::vector<std::uint8_t>{35});
  const hud::UiState& ui = h.renderer().ui_state;
  EXPECT_EQ(ui.current_size, (hud::PixelSize{1600, 900}));
  EXPECT_EQ(ui.music_volume, 35);
  EXPECT_EQ(ui.draw_distance, 150);
  EXPECT_TRUE(ui.show_fps);
  EXPECT_FALSE(ui.show_roofs);
  EXPECT_EQ(ui.chat_transparency, 55);
  EXPECT_FALSE(ui.rotate_minimap);
  EXPECT_EQ(ui.windows.dock.mode, settings::WindowMode::Minimized);
  EXPECT_EQ(ui.display_resolutions, (std::vector<hud::PixelSize>{{1280, 720}, {1600, 900}}));
  EXPECT_EQ(h.platform->config->fog_march_steps, 16u);
  // A lower bound, so that further redraw requests during the start do not fail the test.
  EXPECT_GE(h.window().redraws, 1);
}

// A saved size (or, without a file, the default 1920x1080) that the display's usable area cannot
// hold opens as the default size shrunk to fit, keeping its 16:9, centred in that area; a size
// that fits opens as it is, where the window library puts it.
TEST(AppStart, AWindowTooLargeForTheDisplayOpensAtTheDefaultSizeShrunkToFitAndCentred) {
  using settings::DisplayMode;
  // opened and at are the size and position asked of the window, with at empty when the position
  // is left to the window library. kept is what the app's display settings hold afterwards; it
  // differs from opened only in the exclusive fullscreen case.
  struct Case {
    const char* name;
    std::optional<settings::DisplaySettings> saved;  // none: no settings file
    std::optional<window::Rect> usable;
    window::InnerSize opened;
    std::optional<window::Position> at;
    settings::DisplaySettings kept;
  };
  // The expected numbers follow from the usable height. Under the top panel, 693 * 16 / 9 = 1232
  // wide, and half of the 48 left over gives x = 24. For the saved size too large, 1040 * 16 / 9
  // is cut down to 1848, and x = 1920 + (1920 - 1848) / 2 = 1956, because the area itself starts
  // at 1920.
  const Case cases[] = {
      {"first start on 1280x720", std::nullopt, window::Rect{0, 0, 1280, 720}, {1280, 720}, window::Position{0, 0},
       {DisplayMode::Windowed, 1280, 720}},
      {"below a top panel", std::nullopt, window::Rect{0, 27, 1280, 693}, {1232, 693}, window::Position{24, 27},
       {DisplayMode::Windowed, 1232, 693}},
      {"a saved size too large", settings::DisplaySettings{DisplayMode::Windowed, 2560, 1440},
       window::Rect{1920, 40, 1920, 1040}, {1848, 1040}, window::Position{1956, 40},
       {DisplayMode::Windowed, 1848, 1040}},
      {"a saved square too tall", settings::DisplaySettings{DisplayMode::Windowed, 1000, 1000},
       window::Rect{0, 0, 1280, 720}, {1280, 720}, window::Position{0, 0}, {DisplayMode::Windowed, 1280, 720}},
      {"a saved size that fits", settings::DisplaySettings{DisplayMode::Windowed, 1600, 900},
       window::Rect{0, 0, 1920, 1040}, {1600, 900}, std::nullopt, {DisplayMode::Windowed, 1600, 900}},
      {"a saved size that just fits", settings::DisplaySettings{DisplayMode::Windowed, 1280, 720},
       window::Rect{0, 0, 1280, 720}, {1280, 720}, std::nullopt, {DisplayMode::Windowed, 1280, 720}},
      {"a display that cannot tell", std::nullopt, std::nullopt, {1920, 1080}, std::nullopt,
       {DisplayMode::Windowed, 1920, 1080}},
      // Exclusive fullscreen asks the monitor for the saved resolution, whatever the desktop holds.
      {"exclusive fullscreen", settings::DisplaySettings{DisplayMode::Fullscreen, 1920, 1080},
       window::Rect{0, 40, 1920, 1040}, {1848, 1040}, window::Position{36, 40}, {DisplayMode::Fullscreen, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // Without a saved value no file is written, so the start works from the default 1920x1080.
    if (c.saved) h.config_home.write_display(*c.saved);
    h.platform->usable_area = c.usable;
    h.start();
    ASSERT_TRUE(h.platform->attributes);
    EXPECT_EQ(h.platform->attributes->size, c.opened);
    EXPECT_EQ(h.platform->attributes->position, c.at);
    EXPECT_EQ(h.app->settings.display, c.kept);
    if (c.at) {
      EXPECT_EQ(h.app->windowed_position, c.at) << "the window comes back here from full screen";
    }
  }
}

// The first flow of a run has ID 1. AStaleFlowResultChangesNothing relies on this when it sends a
// result that matches.
TEST(AppStart, ChecksForARememberedSignInOnTheTitleMenu) {
  AppHarness h;
  h.start();
  ASSERT_EQ(h.auth->workers.size(), 1u);
  const AuthFlowRequest& request = h.auth->workers[0]->request;
  EXPECT_EQ(request.flow_id, 1u);
  EXPECT_EQ(request.kind, AuthFlowKind::check_saved_session());
  EXPECT_EQ(request.auth_url, "https://localhost:8443");
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, "Checking for a remembered sign-in…");
}

// The jukebox panel knows the catalogue from the first frame on, on the title menu and when the
// world (whose dock opens on the Jukebox tab) is shown straight away, before any iteration.
TEST(AppStart, HandsTheJukeboxViewToTheRendererWithTheWindow) {
  for (const bool world : {false, true}) {
    SCOPED_TRACE(world ? "in the world" : "title menu");
    AppHarness h(world ? in_world() : runtime_config::ClientRuntimeSettings{});
    // Set before the start, and no iteration runs before the check, so the interface can only have
    // got the view from the start itself.
    h.music->view.tracks = {{"Beneath the Leafy Canopy", 19}, {"Night Watch", std::nullopt}};
    h.start();
    EXPECT_EQ(h.renderer().ui_state.jukebox_view, h.music->view);
  }
}

// A sign-in check that cannot start is not a start-up failure: the title menu still opens. The
// status must be empty, because with no flow running no result would arrive to replace the
// "Checking" text.
TEST(AppStart, AWorkerThatCannotStartLeavesTheTitleWithoutStatus) {
  AppHarness h;
  h.auth->start_error = "no threads";
  h.start();
  EXPECT_FALSE(h.app->auth_flow);
  EXPECT_EQ(h.app->last_flow_id, 1u);  // the attempt used up an id
  EXPECT_FALSE(h.renderer().ui_state.menu_status);
}

TEST(AppStart, StartInWorldInstallsTheServersDefaultZoneAtItsSpawnWithoutSigningIn) {
  AppHarness h(in_world());
  h.start();
  const std::string zone_id = runtime_config::ServerRuntimeSettings{}.default_zone;
  // Reads the zone with the real loader as the reference for the spawn. The loader looks below the
  // assets folder of the working directory, so the test must run from the directory that holds it.
  auto zone = zone::ZoneDefinition::load_by_id(zone_id);
  ASSERT_TRUE(zone) << zone.error().chain();
  EXPECT_EQ(h.renderer().installed_zone, zone_id);
  EXPECT_EQ(h.renderer().installed_tile, zone->spawn);
  EXPECT_EQ(h.renderer().ui_state.screen, hud::UiScreen::InWorld);
  // The whole list is compared, so the music player must be told of the zone exactly once.
  EXPECT_EQ(h.music->zones, (std::vector<std::optional<std::string>>{zone_id}));
  // That zone has music, and the file ships: the player hears it from the first frame.
  const auto track = music::zone_track(zone_id);
  ASSERT_TRUE(track) << zone_id << " plays nothing";
  EXPECT_TRUE(std::filesystem::is_regular_file(*track)) << *track;
  EXPECT_TRUE(h.auth->workers.empty());
  EXPECT_FALSE(h.renderer().ui_state.menu_status);
}

// An install error ends the run as a window or renderer error does: the loop exits, neither the
// renderer nor the window is kept, and exit_error holds the cause behind the name of the step that
// failed.
TEST(AppStart, AZoneThatCannotBeInstalledIsAStartupFailure) {
  AppHarness h(in_world());
  h.platform->install_error = "out of device memory";
  h.app->resumed(h.loop);
  EXPECT_TRUE(h.loop.exited);
  EXPECT_FALSE(h.app->renderer);
  EXPECT_FALSE(h.app->window);
  ASSERT_TRUE(h.app->exit_error);
  EXPECT_EQ(h.app->exit_error->chain(), "load the start zone: out of device memory");
}

// A repeated resumed must find the start already done. The window pointer, the number of workers
// and the journal each show that nothing was built twice.
TEST(AppStart, ASecondResumedCreatesNothing) {
  AppHarness h;
  h.start();
  FakeWindow* first = h.platform->window;
  h.app->resumed(h.loop);
  EXPECT_EQ(h.platform->window, first);
  EXPECT_EQ(h.auth->workers.size(), 1u);
  EXPECT_EQ(std::count(h.journal.begin(), h.journal.end(), "renderer created"), 1);
}

// The fallback is settled by the time the window and the renderer are set up: the window has no
// decoration and the renderer's config already says borderless. No start-up check is armed, since
// no exclusive mode was applied.
TEST(AppStart, ExclusiveFullscreenTheDisplayCannotGiveIsStoredAsBorderlessKeepingTheWindowedSize) {
  AppHarness h;
  h.config_home.write_display({settings::DisplayMode::Fullscreen, 1600, 900});
  h.display->exclusive_available = false;
  h.start();
  EXPECT_FALSE(h.platform->attributes->decorated);
  EXPECT_EQ(h.app->settings.display, (settings::DisplaySettings{settings::DisplayMode::WindowedBorderless, 1600, 900}));
  EXPECT_EQ(h.platform->config->display_mode, settings::DisplayMode::WindowedBorderless);
  EXPECT_FALSE(h.display->startup_check);
}

TEST(AppStart, ExclusiveFullscreenThatWasAppliedArmsTheStartupCheck) {
  AppHarness h;
  h.config_home.write_display({settings::DisplayMode::Fullscreen, 1600, 900});
  h.start();
  ASSERT_TRUE(h.display->startup_check);
  // The pair holds the time the check is due, one second on from the fake clock, and the
  // resolution that was asked for.
  EXPECT_EQ(h.display->startup_check->first, h.clock->t + std::chrono::seconds(1));
  EXPECT_EQ(h.display->startup_check->second, (window::InnerSize{1600, 900}));
  EXPECT_EQ(h.app->settings.display.mode, settings::DisplayMode::Fullscreen);
}

// window_fails picks which of the two fake errors is set. expected_chain is the whole error,
// outermost context first, joined with ": ".
struct StartFailure {
  const char* label;
  bool window_fails;
  std::string expected_chain;
};

// The two cases fail at different depths. In the first no window ever exists; in the second the
// window is already open and has to be released. Both fail before a sign-in worker is started.
TEST(AppStart, FailuresEndTheRunInOrderWithTheirChainAndWriteNoSettings) {
  const std::vector<StartFailure> cases = {
      {"window", true, "create the Kestrove window: no display"},
      {"renderer", false, "initialize Vulkan: create the Vulkan instance: no device"},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.label);
    AppHarness h;
    if (c.window_fails) {
      h.platform->window_error = "no display";
    } else {
      h.platform->renderer_error = "no device";
    }
    h.app->resumed(h.loop);
    EXPECT_TRUE(h.loop.exited);
    EXPECT_FALSE(h.app->window);
    EXPECT_FALSE(h.app->renderer);
    EXPECT_TRUE(h.auth->workers.empty());
    // exiting also runs after a failed start. It must not write then, or a run that never got
    // going would replace the player's settings file.
    h.app->exiting(h.loop);
    EXPECT_FALSE(h.config_home.settings_written());
    std::optional<Error> error = h.app->take_exit_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->chain(), c.expected_chain);
    // The entry prints it and ends with status 1.
    EXPECT_EQ(exit_status(fail(*error), stderr), 1);
    // The report splits the chain checked above: the outermost context stands on the Error line,
    // and the two below it are numbered from 0.
    if (!c.window_fails) {
      EXPECT_EQ(error_report(*error),
                "Error: initialize Vulkan\n\nCaused by:\n    0: create the Vulkan instance\n    1: no device");
      EXPECT_TRUE(journal_has(h.journal, "window released"));
    }
  }
}

// ---- Exit ----

TEST(AppExit, RunsInOrderAndSavesTheMaximisedSize) {
  AppHarness h;
  h.start();
  // The player maximised the window; the close request arrives.
  h.window().size = {2560, 1387};
  h.event(window::WindowEvent::CloseRequested{});
  EXPECT_TRUE(h.loop.exited);
  // Drops the entries of the start. The journal is then compared as a whole, so an extra, missing
  // or reordered exit step fails the test.
  h.journal.clear();
  h.app->exiting(h.loop);

  ASSERT_TRUE(h.config_home.settings_written());
  // The window's size was changed without a resize event, so 2560x1387 can only be saved if the
  // exit asks the window itself.
  EXPECT_EQ(h.config_home.saved().display, (settings::DisplaySettings{settings::DisplayMode::Windowed, 2560, 1387}));
  // The check's worker is cancelled first, then the music, then the renderer before its window.
  const Journal expected = {"sign-in cancelled", "music stopped", "renderer released", "window released"};
  EXPECT_EQ(h.journal, expected);
  EXPECT_FALSE(h.app->renderer);
  EXPECT_FALSE(h.app->window);
}

TEST(AppExit, DuringASignInTheWorkerIsCancelledAndNotWaitedFor) {
  AppHarness h;
  h.start();
  // Sharing the record keeps it readable after the app has let go of its worker.
  std::shared_ptr<WorkerRecord> worker = h.auth->workers.at(0);
  h.app->exiting(h.loop);
  EXPECT_TRUE(worker->cancelled);
  EXPECT_TRUE(worker->released);
  // A worker whose result has arrived is joined instead, as AStaleFlowResultChangesNothing checks.
  // At exit that could mean waiting for a sign-in still under way.
  EXPECT_FALSE(worker->joined);
  EXPECT_FALSE(h.app->auth_flow);
}

// In borderless mode the window's size is that of the screen. Storing 2560x1440 would lose the
// 1600x900 that the player returns to when leaving full screen.
TEST(AppExit, InFullscreenTheSavedWindowedSizeStays) {
  AppHarness h;
  h.config_home.write_display({settings::DisplayMode::WindowedBorderless, 1600, 900});
  h.start();
  h.window().size = {2560, 1440};
  h.app->exiting(h.loop);
  EXPECT_EQ(h.config_home.saved().display,
            (settings::DisplaySettings{settings::DisplayMode::WindowedBorderless, 1600, 900}));
}

// The 800x600 belongs to a change that is still pending, so the exit goes back to the earlier
// display state and the file keeps the default width of 1920.
TEST(AppExit, APendingDisplayChangeIsRevertedInsteadOfStoringTheSize) {
  AppHarness h;
  h.start();
  h.display->pending = true;
  h.window().size = {800, 600};
  h.journal.clear();
  h.app->exiting(h.loop);
  EXPECT_EQ(journal_index(h.journal, "display reverted"), 2);  // after the sign-in and the music
  // The revert has to come while the renderer still exists.
  EXPECT_LT(journal_index(h.journal, "display reverted"), journal_index(h.journal, "renderer released"));
  EXPECT_EQ(h.config_home.saved().display.window_width, 1920u);
}

// A minimised window reports 0x0, which is no size to open with next time, so the default
// 1920x1080 from the start stays in the file.
TEST(AppExit, AMinimisedWindowKeepsTheSavedSize) {
  AppHarness h;
  h.start();
  h.window().size = {0, 0};
  h.app->exiting(h.loop);
  EXPECT_EQ(h.config_home.saved().display, (settings::DisplaySettings{settings::DisplayMode::Windowed, 1920, 1080}));
}

TEST(AppExit, ASettingsFileThatDidNotLoadIsKeptBesideTheOneWrittenAtExit) {
  AppHarness h;
  // The player's own file, with one value out of range: the start falls back to the defaults.
  const std::string broken = "music_volume_percent = 101\nshow_roofs = false\n\n[display]\nwindow_width = 1280\n";
  std::filesystem::create_directories(std::filesystem::path(h.config_home.settings_file()).parent_path());
  {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the start reads it.
    std::ofstream(h.config_home.settings_file()) << broken;
  }
  h.start();
  // One bad value rejects the whole file: show_roofs = false was valid in itself, yet the default
  // true is in force because the volume of 101 was refused.
  EXPECT_TRUE(h.renderer().ui_state.show_roofs);
  h.app->exiting(h.loop);

  EXPECT_EQ(h.config_home.saved(), settings::GameSettings{});
  std::ifstream kept(h.config_home.settings_file() + ".invalid");
  // The copy must match byte for byte, so that the player can mend the one wrong value and put the
  // file back.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), broken);
}

// A settings file the player may not read (written by a run as another user, say): the start
// uses the defaults, and the save at exit still writes what the player did in this run.
TEST(AppExit, AnUnreadableSettingsFileDoesNotStopTheSaveAtExit) {
  AppHarness h;
  const std::string path = h.config_home.settings_file();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream(path) << "show_roofs = false\n";
  }
  ::kestrove::testing::UnreadableFile unreadable(path);
  // A process with root rights can read a file whatever its mode. The situation cannot be set up
  // there, so the test is skipped rather than failed.
  if (!unreadable.reads_fail()) GTEST_SKIP() << "this system lets the test read a file of mode 000";
  h.start();
  EXPECT_TRUE(h.renderer().ui_state.show_roofs);
  h.window().size = {2560, 1387};
  h.app->exiting(h.loop);

  EXPECT_EQ(h.config_home.saved().display, (settings::DisplaySettings{settings::DisplayMode::Windowed, 2560, 1387}));
  EXPECT_TRUE(std::filesystem::exists(path + ".invalid"));
}

// ---- Iteration ----

TEST(AppIteration, WakesEvery50msIdleAnd16msWhileThePlayerAnimates) {
  AppHarness h(in_world());
  h.start();
  h.app->last_world_redraw = h.clock->t;  // the periodic world redraw is not due
  // The start has already asked for redraws, so the checks count from this number.
  const int redraws = h.window().redraws;
  h.app->about_to_wait(h.loop);
  // The fake clock does not advance during the call, so the deadline can be compared exactly.
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(50));
  EXPECT_EQ(h.window().redraws, redraws);

  h.renderer().animating = true;
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(16));
  EXPECT_EQ(h.window().redraws, redraws + 1);
  // Each of the two iterations serviced the display once, whether it asked for a frame or not.
  EXPECT_EQ(h.display->services, 2);
}

// Minimised (X11 reports 0 x 0), an animating player asks for no frame that cannot be shown and
// the loop keeps the idle pace: the network, the clock and the music are still serviced.
TEST(AppIteration, AMinimisedWindowKeepsTheIdlePaceWhileThePlayerAnimates) {
  AppHarness h(in_world());
  h.start();
  h.app->last_world_redraw = h.clock->t;
  h.renderer().animating = true;
  h.window().size = {0, 0};
  const int redraws = h.window().redraws;
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(50));
  EXPECT_EQ(h.window().redraws, redraws);
  // The iteration still services the display although it asks for no frame.
  EXPECT_EQ(h.display->services, 1);

  // Restored: the animation is drawn again at its own pace.
  h.window().size = {1920, 1080};
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(16));
  EXPECT_EQ(h.window().redraws, redraws + 1);
}

// The loop wakes at the nearer of the display's deadline and its own idle pace: 7 ms comes before
// 50 ms and is used, while 70 ms comes after it and the 50 ms stand.
TEST(AppIteration, AnEarlierDisplayDeadlineWins) {
  AppHarness h;
  h.start();
  h.display->deadline = h.clock->t + std::chrono::milliseconds(7);
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(7));
  h.display->deadline = h.clock->t + std::chrono::milliseconds(70);
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.loop.deadline, h.clock->t + std::chrono::milliseconds(50));
}

TEST(AppIteration, AnAnimatingPlayerMovesTheHoverUnderAStillCursor) {
  AppHarness h(in_world());
  h.start();
  // Places the cursor once, before the counts are taken. No further mouse event follows, so later
  // hover updates must come from the iteration.
  h.move(100, 100);
  const int tiles = h.renderer().tile_hover_updates;
  const int entities = h.renderer().entity_hover_updates;
  h.renderer().animating = true;
  // Animating without moving refreshes the tile hover but not the entity hover. The second pass,
  // with moving set, refreshes the entity hover as well.
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.renderer().tile_hover_updates, tiles + 1);
  EXPECT_EQ(h.renderer().entity_hover_updates, entities);  // only while moving between tiles
  h.renderer().moving = true;
  h.app->about_to_wait(h.loop);
  EXPECT_EQ(h.renderer().entity_hover_updates, entities + 1);
}

TEST(AppUserEvents, AStaleFlowResultChangesNothing) {
  AppHarness h;
  h.start();
  // The running flow has ID 1, so a result for flow 99 is dropped: the flow goes on and the
  // interface does not change.
  h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{99, AuthFlowCompletion{AuthFlowCompletion::SavedSessionFound{}}});
  EXPECT_TRUE(h.app->auth_flow);
  EXPECT_FALSE(h.renderer().ui_state.remembered_sign_in);
  // The same result under the matching ID ends the flow, joins its worker, marks the remembered
  // sign-in and clears the status text.
  h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{1, AuthFlowCompletion{AuthFlowCompletion::SavedSessionFound{}}});
  EXPECT_FALSE(h.app->auth_flow);
  EXPECT_TRUE(h.auth->workers[0]->joined);
  EXPECT_TRUE(h.renderer().ui_state.remembered_sign_in);
  EXPECT_FALSE(h.renderer().ui_state.menu_status);
}

}  // namespace
}  // namespace kestrove::app::testing
