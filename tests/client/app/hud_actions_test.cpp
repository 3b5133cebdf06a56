// What the application does with the HUD's and the menus' actions, over the fake ports and the
// real interface state: menu navigation, window and dock actions with what they save, chat keys
// and sending, the jukebox, the settings rows and the ends of drags, the entity menu's options
// with their request ids, and the music step. Saves go to a settings file under a temporary
// XDG_CONFIG_HOME and are read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes.hpp"
#include "server/log_capture.hpp"

namespace kestrove::app::testing {
namespace {

using hud::ChatControl;
using hud::DockTab;
using hud::HudAction;
using hud::HudWindow;
using hud::HudWindowOp;
using hud::JukeboxControl;
using hud::MenuAction;
using hud::SettingsAction;
using hud::UiScreen;
using settings::WindowMode;
using window::KeyCode;
using ActionRequest = protocol::ClientControlMessage::ActionRequest;

// The dereference needs a text that parses, because it runs while the program's globals are set
// up, before any test can report a failure. A replacement must be a well-formed UUID too.
const Uuid kInnkeeper = *Uuid::parse("6f1c2a9e-0b7d-4c1e-9a55-3d2e8f0a1b2c");

// GoogleTest builds a new fixture object for every test, so each one begins with its own harness
// and nothing set through `h` carries over. Tests that must configure the harness first, or want a
// new one per table row, use plain TEST and build their own.
class HudActions : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so no test runs on top of a
  // settings file that was already there.
  void SetUp() override {
    h.start();
    // Nothing at start-up writes the settings, so a file on disk means an action saved.
    ASSERT_FALSE(h.config_home.settings_written());
  }

  // A reference to the live state, not a copy: tests plant values through it and read back what
  // the application did to them.
  hud::UiState& ui() { return h.renderer().ui_state; }
  // Tests compare this count before and after an action instead of expecting a fixed total, so
  // they don't depend on how many redraws one action asks for.
  int redraws() const { return h.platform->window->redraws; }
  // No connection is made here. A test that needs one calls h.connect() itself, before or after
  // entering the world.
  void enter_world() {
    h.renderer().installed_zone = "meadow";
    h.renderer().start_game();
  }
  // Focus is taken through the real action, so the draft tests start in the state a click would
  // give. The ASSERT returns from this helper alone; a calling test still runs on after a failure.
  void focus_chat() {
    enter_world();
    h.app->handle_hud_action(HudAction::chat(ChatControl::Focus));
    ASSERT_TRUE(ui().hud.chat_focused);
  }
  // A key while the chat has the focus, as window input routes it.
  void type(KeyCode key, std::string text = {}) {
    // Key and text are independent: the draft grows from the text, so one call can deliver a whole
    // string under any printable key. Enter and Backspace act by their key code, with the text
    // left empty.
    h.app->handle_chat_key({key, window::ElementState::Pressed, false, std::move(text)});
  }
  // Asks whether the file exists, not whether the last action wrote it. Once something has saved,
  // this stays true until forget_saved_file() is called.
  bool saved() { return h.config_home.settings_written(); }
  // Lets one test check several saves in turn: with the file gone, the next saved() speaks of
  // later actions alone. Settings held in memory are untouched.
  void forget_saved_file() { std::filesystem::remove(h.config_home.settings_file()); }

  AppHarness h;
};

// ---- Menus ----

TEST_F(HudActions, MenuNavigationRedrawsEveryTimeAndRehoversTheCursor) {
  // Steps run in sequence on one interface state, so each row starts from the screen the row
  // before it left. Inserting or moving a row changes what the later ones test.
  struct Step {
    MenuAction action;
    UiScreen after;
  };
  // From the title, the world and the pause menu; the ignored steps redraw all the same.
  const Step from_title[] = {{MenuAction::Settings, UiScreen::Settings},
                             {MenuAction::Settings, UiScreen::Settings},
                             {MenuAction::Back, UiScreen::Title},
                             {MenuAction::Back, UiScreen::Title},
                             {MenuAction::Continue, UiScreen::Title}};
  // Back from the settings returns to the screen they were opened from: Paused here, Title in the
  // table above. After Continue the player is in the world, where the last two actions leave the
  // screen as it is.
  const Step from_pause[] = {{MenuAction::Settings, UiScreen::Settings},
                             {MenuAction::Back, UiScreen::Paused},
                             {MenuAction::Continue, UiScreen::InWorld},
                             {MenuAction::Settings, UiScreen::InWorld},
                             {MenuAction::CloseEntityMenu, UiScreen::InWorld}};
  // Puts the cursor inside the window first, so that the hover lookups counted below have a
  // position to work from.
  h.move(10, 10);
  auto run = [&](std::span<const Step> steps) {
    for (const Step& s : steps) {
      // Both baselines are retaken for each step, so a step that does no redraw or hover lookup
      // can't hide behind an earlier one.
      const int before_redraws = redraws();
      const int before_hover = h.renderer().tile_hover_updates;
      h.app->handle_menu_action(h.loop, s.action, 0);
      EXPECT_EQ(ui().screen, s.after) << static_cast<int>(s.action);
      EXPECT_GT(redraws(), before_redraws) << static_cast<int>(s.action);
      EXPECT_GT(h.renderer().tile_hover_updates, before_hover) << static_cast<int>(s.action);
    }
  };
  // This run must end on Title and the pause must come after entering the world, since the second
  // table's first row expects to open the settings from Paused.
  run(from_title);
  enter_world();
  ASSERT_TRUE(h.renderer().toggle_pause());
  ASSERT_EQ(ui().screen, UiScreen::Paused);
  run(from_pause);
  EXPECT_FALSE(h.loop.exited);
  // Exit goes last because it ends the loop. The check before it shows that none of the navigation
  // steps had asked for that.
  h.app->handle_menu_action(h.loop, MenuAction::Exit, 0);
  EXPECT_TRUE(h.loop.exited);
  EXPECT_FALSE(saved());
}

// Started in the world without a server (the client's start straight into the world): there is
// no server to reconnect to, so the pause menu does not offer to, and nothing can send the player
// to a sign-in page of an account service that is not there. A world of a server offers it again.
TEST(OfflineWorld, ThePauseMenuOffersNoReconnect) {
  // The option has to be given when the harness is built, before start(), which is why this test
  // doesn't use the fixture.
  runtime_config::ClientRuntimeSettings offline;
  offline.start_in_world = true;
  AppHarness h(offline);
  h.start();
  hud::UiState& ui = h.renderer().ui_state;
  // Collects the text buttons in layout order, so the comparisons fix the order of the entries as
  // well as their wording. The layout is dereferenced unchecked: call this on a screen that has
  // one, as the pause menu does.
  const auto labels = [&] {
    std::vector<std::string> out;
    const std::optional<hud::HudLayout> layout = ui.screen_layout(1280, 720);
    for (const hud::HudElement& e : layout->elements()) {
      if (const auto* b = std::get_if<hud::HudElement::TextButton>(&e)) out.push_back(b->label.str());
    }
    return out;
  };
  // The first pause goes through the real key handling; the second one below calls the renderer
  // directly.
  h.key(KeyCode::Escape);
  ASSERT_EQ(ui.screen, UiScreen::Paused);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Continue", "Settings", "Return to Title"}));
  EXPECT_TRUE(h.auth->workers.empty());

  // Leaving for the title and starting again gives a world that did not come from the offline
  // start, so the same harness now shows four entries where it showed three.
  h.app->handle_menu_action(h.loop, MenuAction::ReturnToTitle, 0);
  h.renderer().start_game();
  ASSERT_TRUE(h.renderer().toggle_pause());
  EXPECT_EQ(labels(), (std::vector<std::string>{"Continue", "Reconnect to server", "Settings", "Return to Title"}));
}

// ---- Windows and the dock ----

TEST(HudWindowActions, ModesFollowTheButtonAndAreSavedOnlyWhenTheyChange) {
  // The dock has no starting mode of its own here: it is Normal in every case, so dock_after shows
  // whether an action on one window spilled over to the other.
  struct Case {
    WindowMode chat_before;
    HudWindowOp op;
    HudWindow window;
    WindowMode chat_after;
    WindowMode dock_after;
    bool saves;
  };
  // Maximize and Minimize work as toggles, while Close does not. Minimizing a maximized chat gives
  // Minimized, and minimizing again gives Normal, not the earlier Maximized. Closing a closed
  // window is no change, so nothing is written.
  const Case cases[] = {
      {WindowMode::Maximized, HudWindowOp::Maximize, HudWindow::Chat, WindowMode::Normal, WindowMode::Normal, true},
      {WindowMode::Maximized, HudWindowOp::Minimize, HudWindow::Chat, WindowMode::Minimized, WindowMode::Normal, true},
      {WindowMode::Minimized, HudWindowOp::Minimize, HudWindow::Chat, WindowMode::Normal, WindowMode::Normal, true},
      {WindowMode::Normal, HudWindowOp::Close, HudWindow::Chat, WindowMode::Closed, WindowMode::Normal, true},
      {WindowMode::Closed, HudWindowOp::Close, HudWindow::Chat, WindowMode::Closed, WindowMode::Normal, false},
      // Maximising the dock leaves the chat window as it is.
      {WindowMode::Minimized, HudWindowOp::Maximize, HudWindow::Dock, WindowMode::Minimized, WindowMode::Maximized,
       true},
      // A resize is saved at the end of its drag, not here.
      {WindowMode::Normal, HudWindowOp::Resize, HudWindow::Chat, WindowMode::Normal, WindowMode::Normal, false},
  };
  for (const Case& c : cases) {
    // A new harness per case: a settings file or a window mode left by one row would decide the
    // result of the next.
    AppHarness h;
    h.start();
    h.renderer().start_game();
    hud::UiState& ui = h.renderer().ui_state;
    // As loaded from the settings at start-up.
    ui.windows.chat.mode = c.chat_before;
    // Both copies of the mode must agree before the action. With the interface at Closed and the
    // settings still at Normal, the fifth case would start with a difference that its Close did
    // not make.
    h.app->settings.hud.chat_window.mode = c.chat_before;
    // Planted so that the later check for an empty hover proves that the action cleared it.
    ui.hovered_control = HudAction::window(c.op, c.window);
    const int redraws = h.window().redraws;
    h.app->handle_hud_action(HudAction::window(c.op, c.window));
    const std::string name = HudAction::window(c.op, c.window).describe();
    EXPECT_EQ(ui.windows.chat.mode, c.chat_after) << name;
    EXPECT_EQ(ui.windows.dock.mode, c.dock_after) << name;
    // Fatal, because the code below reads the file back and needs it to be there.
    ASSERT_EQ(h.config_home.settings_written(), c.saves) << name;
    // A change refreshes the layout (hover looked up again, redraw); no change does nothing.
    EXPECT_EQ(h.window().redraws > redraws, c.saves) << name;
    if (!c.saves) continue;
    EXPECT_FALSE(ui.hovered_control) << name;
    const settings::GameSettings s = h.config_home.saved();
    EXPECT_EQ(s.hud.chat_window.mode, c.chat_after) << name;
    EXPECT_EQ(s.hud.dock_window.mode, c.dock_after) << name;
    // The same values must now be in three places: the interface, the file and the settings in
    // memory. Later saves compare against the last of these, so a stale copy there would cause a
    // needless write or miss a real one.
    EXPECT_EQ(h.app->settings.hud, s.hud) << name;
  }
}

// There is no enter_world() here, so the action arrives while the title is showing.
TEST_F(HudActions, WindowActionsOutsideTheWorldDoNothing) {
  h.app->handle_hud_action(HudAction::window(HudWindowOp::Close, HudWindow::Chat));
  EXPECT_EQ(ui().windows.chat.mode, WindowMode::Normal);
  EXPECT_FALSE(saved());
}

TEST_F(HudActions, DockTabClicksRefreshOnlyOnAChangeAndSaveNothing) {
  enter_world();
  ASSERT_EQ(ui().dock_tab, DockTab::Jukebox);
  int before = redraws();
  h.app->handle_hud_action(HudAction::dock_tab(DockTab::Jukebox));
  EXPECT_EQ(redraws(), before);  // the tab that shows already
  h.app->handle_hud_action(HudAction::dock_tab(DockTab::Quests));
  EXPECT_EQ(redraws(), before);  // "Coming soon" tabs are ignored
  EXPECT_EQ(ui().dock_tab, DockTab::Jukebox);

  // Clicking the tab that already shows counts as a change when the dock is minimized, because the
  // click brings the dock back to Normal.
  ui().windows.dock.mode = WindowMode::Minimized;
  h.app->handle_hud_action(HudAction::dock_tab(DockTab::Jukebox));
  EXPECT_EQ(ui().windows.dock.mode, WindowMode::Normal);
  EXPECT_GT(redraws(), before);
  before = redraws();
  h.app->handle_hud_action(HudAction::dock_tab(DockTab::Settings));
  EXPECT_EQ(ui().dock_tab, DockTab::Settings);
  EXPECT_GT(redraws(), before);
  // The new modes wait for the next HUD save.
  EXPECT_FALSE(saved());
}

// Toggling the shown tab minimizes the dock, and toggling it again restores it. The tab itself
// stays selected throughout.
TEST_F(HudActions, TheJKeyMinimisesTheShownJukeboxAndBringsItBackWithAFreshView) {
  h.music->view.tracks = {{"Beneath the Leafy Canopy", 19u}};
  h.music->view.current = 0;
  h.music->view.playing = true;
  enter_world();
  h.app->toggle_dock_tab(DockTab::Jukebox);
  EXPECT_EQ(ui().windows.dock.mode, WindowMode::Minimized);
  EXPECT_EQ(ui().jukebox_view, h.music->view);
  const int views = h.music->views;
  // Moves the position while the dock is down, so the equality check after restoring fails if the
  // interface kept the view from before.
  h.music->view.position_seconds = 7;
  h.app->toggle_dock_tab(DockTab::Jukebox);
  EXPECT_EQ(ui().windows.dock.mode, WindowMode::Normal);
  EXPECT_GT(h.music->views, views);
  EXPECT_EQ(ui().jukebox_view, h.music->view);
  EXPECT_FALSE(saved());
}

// ---- Chat ----

TEST_F(HudActions, FocusOpensAClosedChatWindowAndRefreshesOnlyOnAChange) {
  h.app->handle_hud_action(HudAction::chat(ChatControl::Focus));
  EXPECT_FALSE(ui().hud.chat_focused);  // only in the world
  enter_world();
  // Both windows are put in modes that focusing has to change: a closed chat opens, and a
  // maximized dock goes back to Normal along with it.
  ui().windows.chat.mode = WindowMode::Closed;
  ui().windows.dock.mode = WindowMode::Maximized;
  int before = redraws();
  h.app->handle_hud_action(HudAction::chat(ChatControl::Focus));
  EXPECT_TRUE(ui().hud.chat_focused);
  EXPECT_EQ(ui().windows.chat.mode, WindowMode::Normal);
  EXPECT_EQ(ui().windows.dock.mode, WindowMode::Normal);
  EXPECT_GT(redraws(), before);
  before = redraws();
  h.app->handle_hud_action(HudAction::chat(ChatControl::Focus));
  EXPECT_EQ(redraws(), before);
}

TEST_F(HudActions, TypingKeepsTheDraftWithinItsLimitAndRedrawsOnlyWhenItGrew) {
  focus_chat();
  // With a limit of 200 bytes, 195 letters leave room for exactly five more.
  ui().hud.chat.draft = std::string(195, 'a');
  // The literal below is split because a hex escape swallows every hex digit that follows: without
  // the breaks, the "d" and "e" would become part of the control characters. Eight of its ten
  // characters pass the filter, "bcdefghi", and the five that fit are "bcdef".
  int before = redraws();
  // Ten characters, two of them controls the filter drops: the first five that pass are taken.
  type(KeyCode::KeyV, "bc\x01" "d\x7f" "efghi");
  EXPECT_EQ(ui().hud.chat.draft, std::string(195, 'a') + "bcdef");
  EXPECT_GT(redraws(), before);
  before = redraws();
  // The draft is full at 200, so the key is refused and, with nothing new to show, no redraw is
  // asked for.
  type(KeyCode::KeyX, "x");
  EXPECT_EQ(ui().hud.chat.draft.size(), 200u);
  EXPECT_EQ(redraws(), before);
  type(KeyCode::ShiftLeft);  // no text
  EXPECT_EQ(redraws(), before);
}

TEST_F(HudActions, BackspaceRemovesOneWholeCharacter) {
  focus_chat();
  // The accented letter takes two bytes in UTF-8, so the draft is three bytes long. Backspace has
  // to remove both at once; taking one would leave a broken sequence behind the "a".
  type(KeyCode::KeyA, "a\xc3\xa9");  // "aé"
  int before = redraws();
  type(KeyCode::Backspace);
  EXPECT_EQ(ui().hud.chat.draft, "a");
  EXPECT_GT(redraws(), before);
  type(KeyCode::Backspace);
  // The baseline is taken after the draft became empty, so it covers just the Backspace that has
  // nothing to remove.
  before = redraws();
  type(KeyCode::Backspace);
  EXPECT_EQ(ui().hud.chat.draft, "");
  EXPECT_EQ(redraws(), before);
}

TEST_F(HudActions, EnterSendsTheCleanDraftAndLeavesTheInput) {
  FakeConnection& connection = h.connect();
  focus_chat();
  // Two leading spaces and one trailing space, to show that the sent text is trimmed at both ends
  // while the inner space stays.
  type(KeyCode::KeyH, "  hello there ");
  ui().hud.chat.scroll_offset = 0;
  // The keypad's Enter sends just as the main one does, which a later test uses.
  type(KeyCode::NumpadEnter);
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(std::get<protocol::ClientControlMessage::ChatSend>(connection.sent[0]).text, "hello there");
  EXPECT_EQ(ui().hud.chat.draft, "");
  EXPECT_FALSE(ui().hud.chat_focused);
  // The sent line is not added here: the server relays it back.
  EXPECT_TRUE(ui().hud.chat.lines.empty());
  // Chat messages take no request id.
  EXPECT_EQ(h.app->request_counter, 0u);
}

TEST_F(HudActions, BlankDraftsAreDroppedAndSendFailuresAreLogged) {
  // Has to exist before the first action that may warn, since the test counts the captured lines.
  test::LogCapture log{std::string(kLogTarget)};
  FakeConnection& connection = h.connect();
  focus_chat();
  type(KeyCode::Space, "    ");
  h.app->handle_hud_action(HudAction::chat(ChatControl::Send));
  EXPECT_TRUE(connection.sent.empty());
  EXPECT_EQ(ui().hud.chat.draft, "");
  EXPECT_TRUE(ui().hud.chat_focused);  // the Send button keeps the focus; Enter gives it up

  // Makes the fake's sends fail from here on. The draft is cleared all the same, so the failure
  // shows up in the log and not in the input.
  connection.send_error = "the connection is closed";
  type(KeyCode::KeyH, "hi");
  h.app->handle_hud_action(HudAction::chat(ChatControl::Send));
  EXPECT_EQ(ui().hud.chat.draft, "");  // the text is lost
  const auto lines = log.starting("warning could not send chat message");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=\"the connection is closed\""), std::string::npos) << lines[0];

  // Without a connection the text goes silently.
  h.app->quic_client.reset();
  type(KeyCode::KeyH, "hi");
  type(KeyCode::Enter);
  EXPECT_EQ(ui().hud.chat.draft, "");
  // Counts warnings of all kinds. The one line is still that of the failed send, so dropping text
  // without a connection added none.
  EXPECT_EQ(log.starting("warning").size(), 1u);
}

// ---- The jukebox ----

TEST_F(HudActions, JukeboxControlsReachThePlayerWithTheirFullTrackIndex) {
  enter_world();
  // Index 300 needs 301 tracks and doesn't fit in eight bits: cut to a byte it would arrive as 300
  // - 256 = 44, and the comparison below would catch it.
  h.music->view.tracks.assign(301, {"track", std::nullopt});
  h.music->view.current = 300;
  const int before = redraws();
  h.app->handle_hud_action(HudAction::play_track(300));
  h.app->handle_hud_action(HudAction::jukebox(JukeboxControl::Next));
  h.app->handle_hud_action(HudAction::jukebox(JukeboxControl::Seek));  // at the end of its drag
  using Applied = std::pair<JukeboxControl, std::uint32_t>;
  // Seek is missing from the list because its click applies nothing. Controls that name no track
  // arrive with index 0, as Next does.
  EXPECT_EQ(h.music->applied, (std::vector<Applied>{{JukeboxControl::PlayTrack, 300}, {JukeboxControl::Next, 0}}));
  EXPECT_EQ(ui().jukebox_view, h.music->view);
  EXPECT_GT(redraws(), before);
}

TEST_F(HudActions, ASeekIsAppliedWhenItsDragEndsWithAPreview) {
  enter_world();
  const HudAction seek = HudAction::jukebox(JukeboxControl::Seek);
  // Without a preview there is no position to go to, so the end of the drag applies nothing.
  h.app->finish_hud_drag(seek);
  EXPECT_TRUE(h.music->seeks.empty());
  ui().hud.jukebox.seek_preview = 0.25f;
  // Changed before the drag ends, so the last check can tell a view fetched after the seek from
  // the one already held.
  h.music->view.position_seconds = 5;
  h.app->finish_hud_drag(seek);
  EXPECT_EQ(h.music->seeks, std::vector<float>{0.25f});
  // The preview has to be cleared, or the end of another drag without movement would apply the old
  // position again.
  EXPECT_FALSE(ui().hud.jukebox.seek_preview);
  EXPECT_EQ(ui().jukebox_view.position_seconds, 5u);
}

TEST_F(HudActions, TheMusicStepRebuildsTheViewWhileTheJukeboxShowsOrATrackEnded) {
  h.music->view.tracks = {{"Dawn", 95u}};
  // Later counts are relative to this one, which leaves out the views built at start-up.
  const int at_start = h.music->views;  // the one built when the window opened
  // On the title menu: no view is built unless a track ended.
  EXPECT_FALSE(h.app->service_music());
  EXPECT_EQ(h.music->views, at_start);
  h.music->track_ended = true;
  // The result says whether the visible jukebox changed, not whether a view was built: here one is
  // built and stored, yet the answer is false.
  EXPECT_FALSE(h.app->service_music());  // handed over, not on screen
  EXPECT_EQ(h.music->views, at_start + 1);
  EXPECT_EQ(ui().jukebox_view, h.music->view);

  enter_world();
  h.music->view.position_seconds = 1;
  EXPECT_TRUE(h.app->service_music());
  // In the world with the jukebox showing, each call builds a view, and an equal one gives false.
  // That is what keeps an idle player from causing a redraw on every step.
  EXPECT_FALSE(h.app->service_music());  // unchanged
  h.music->view.position_seconds = 2;
  EXPECT_TRUE(h.app->service_music());
  // One view for the ended track plus one for each of the three calls in the world makes four. The
  // ended track is therefore reported once, not again on later calls.
  EXPECT_EQ(h.music->views, at_start + 4);
  // Another tab: no view per iteration.
  ui().dock_tab = DockTab::Backpack;
  EXPECT_FALSE(h.app->service_music());
  EXPECT_EQ(h.music->views, at_start + 4);
}

// ---- Settings rows ----

TEST(HudSettingsActions, TogglesFlipOnTheSettingsScreensAndSaveTheirTable) {
  struct Case {
    UiScreen screen;
    SettingsAction action;
    bool changes;
  };
  // Rows respond on the settings screen and in the world, where the dock has a settings tab. On
  // the title and the pause menu the same actions must leave every flag and the file alone.
  const Case cases[] = {
      {UiScreen::Settings, SettingsAction::FpsCounter, true}, {UiScreen::InWorld, SettingsAction::Roofs, true},
      {UiScreen::InWorld, SettingsAction::RotateMinimap, true}, {UiScreen::Title, SettingsAction::FpsCounter, false},
      {UiScreen::Paused, SettingsAction::RotateMinimap, false}, {UiScreen::Title, SettingsAction::Roofs, false},
  };
  for (const Case& c : cases) {
    AppHarness h;
    h.start();
    hud::UiState& ui = h.renderer().ui_state;
    ui.screen = c.screen;
    ui.hovered_control = HudAction::settings(c.action);
    struct Flags {
      bool show_fps, show_roofs, rotate_minimap;
    };
    // Copied before the action, since `ui` refers to the live state and would already show the
    // flipped values afterwards.
    const Flags before{ui.show_fps, ui.show_roofs, ui.rotate_minimap};
    h.app->handle_hud_action(HudAction::settings(c.action));
    const std::string name = HudAction::settings(c.action).describe() + " on " + std::to_string(int(c.screen));
    ASSERT_EQ(h.config_home.settings_written(), c.changes) << name;
    if (!c.changes) {
      EXPECT_EQ(ui.show_fps, before.show_fps) << name;
      EXPECT_EQ(ui.show_roofs, before.show_roofs) << name;
      EXPECT_EQ(ui.rotate_minimap, before.rotate_minimap) << name;
      continue;
    }
    EXPECT_FALSE(ui.hovered_control) << name;
    const settings::GameSettings s = h.config_home.saved();
    // The inequality works as an exclusive or: the flag the action names must be flipped, and the
    // other two must equal what they were. If FPS was off, its own action gives true != false,
    // which is true; the Roofs action gives false != false, which is false.
    EXPECT_EQ(s.show_fps_counter, (c.action == SettingsAction::FpsCounter) != before.show_fps) << name;
    EXPECT_EQ(s.show_roofs, (c.action == SettingsAction::Roofs) != before.show_roofs) << name;
    EXPECT_EQ(s.hud.rotate_minimap_with_camera, (c.action == SettingsAction::RotateMinimap) != before.rotate_minimap)
        << name;
    EXPECT_EQ(ui.show_fps, s.show_fps_counter) << name;
    EXPECT_EQ(ui.show_roofs, s.show_roofs) << name;
    EXPECT_EQ(ui.rotate_minimap, s.hud.rotate_minimap_with_camera) << name;
  }
}

TEST_F(HudActions, DisplayRowsGoToTheDisplayModesAndDropdownsSaveNothing) {
  ui().screen = UiScreen::Settings;
  // Tells the fake that a display change awaits an answer before Keep and Revert are sent.
  h.display->pending = true;
  h.app->handle_hud_action(HudAction::select_display_mode(2));
  h.app->handle_hud_action(HudAction::select_resolution(1280, 720));
  h.app->handle_hud_action(HudAction::settings(SettingsAction::KeepDisplay));
  h.app->handle_hud_action(HudAction::settings(SettingsAction::RevertDisplay));
  // The calls leave entries in the shared journal, and comparing their positions shows that each
  // row reached the display modes in the order it was clicked.
  EXPECT_LT(journal_index(h.journal, "display mode 2"), journal_index(h.journal, "display resolution 1280x720"));
  EXPECT_LT(journal_index(h.journal, "display resolution 1280x720"), journal_index(h.journal, "display kept"));
  EXPECT_LT(journal_index(h.journal, "display kept"), journal_index(h.journal, "display reverted"));

  h.app->handle_hud_action(HudAction::settings(SettingsAction::ToggleDisplayModeDropdown));
  EXPECT_TRUE(ui().hud.settings.display_dropdown_open);
  // At most one list is open at a time here: opening the resolutions closes the display modes.
  h.app->handle_hud_action(HudAction::settings(SettingsAction::ToggleResolutionDropdown));
  EXPECT_FALSE(ui().hud.settings.display_dropdown_open);
  EXPECT_TRUE(ui().hud.settings.resolution_dropdown_open);
  // The sliders act while dragged, not on their click.
  const std::uint16_t draw_distance = ui().draw_distance;
  for (SettingsAction a : {SettingsAction::MusicVolume, SettingsAction::ChatTransparency, SettingsAction::DrawDistance}) {
    h.app->handle_hud_action(HudAction::settings(a));
  }
  EXPECT_EQ(ui().draw_distance, draw_distance);
  EXPECT_FALSE(saved());
}

TEST_F(HudActions, TheEndOfADragSavesWhatItChangedAndNothingWhenEqual) {
  enter_world();
  // Stands in for the drag, which changes the interface state as it goes. Only its end compares
  // that state with the settings in memory and writes the file.
  ui().draw_distance = 150;
  h.app->finish_hud_drag(HudAction::settings(SettingsAction::DrawDistance));
  ASSERT_TRUE(saved());
  EXPECT_EQ(h.config_home.saved().draw_distance_meters, 150);

  // Without this, the next saved() would be true because of the draw distance and prove nothing
  // about the transparency.
  forget_saved_file();
  ui().chat_transparency = 55;
  h.app->finish_hud_drag(HudAction::settings(SettingsAction::ChatTransparency));
  ASSERT_TRUE(saved());
  EXPECT_EQ(h.config_home.saved().hud.chat_transparency_percent, 55);

  forget_saved_file();
  ui().windows.chat.size = std::array<std::uint16_t, 2>{420, 260};
  h.app->finish_hud_drag(HudAction::window(HudWindowOp::Resize, HudWindow::Chat));
  ASSERT_TRUE(saved());
  EXPECT_EQ(h.config_home.saved().hud.chat_window.size, (std::array<std::uint16_t, 2>{420, 260}));

  // Nothing differs from the settings in memory now: no write.
  forget_saved_file();
  h.app->finish_hud_drag(HudAction::window(HudWindowOp::Resize, HudWindow::Chat));
  h.app->finish_hud_drag(HudAction::settings(SettingsAction::DrawDistance));
  h.app->finish_hud_drag(HudAction::settings(SettingsAction::ChatTransparency));
  // The music volume is the caller's to save.
  ui().music_volume = 10;
  h.app->finish_hud_drag(HudAction::settings(SettingsAction::MusicVolume));
  EXPECT_FALSE(saved());
}

// ---- The entity menu ----

class EntityMenu : public HudActions {
 protected:
  // Sets the menu directly, without a click on the world. The option order matters to the tests,
  // which select by index: 0 interacts, 1 examines, 2 cancels.
  void open_on(hud::ContextMenuTarget target) {
    using Kind = hud::EntityMenuOptionKind;
    ui().context_menu = hud::ContextMenuState{
        "Old Tom", {{"Talk to", Kind::Interact}, {"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}, target, {0.5f, 0.5f}};
  }
  void open_on_innkeeper() { open_on({hud::ContextMenuTarget::Entity{kInnkeeper}}); }
};

TEST_F(EntityMenu, OptionsOfAWorldEntitySendTheirActionWithTheNextRequestId) {
  FakeConnection& connection = h.connect();
  enter_world();
  h.move(300, 200);
  struct Case {
    std::uint8_t index;
    std::optional<protocol::GameAction> sent;
  };
  const Case cases[] = {{0, protocol::GameAction::Interact{kInnkeeper}},
                        {1, protocol::GameAction::Examine{kInnkeeper}},
                        {2, std::nullopt}};
  std::uint64_t expected_id = 0;
  for (const Case& c : cases) {
    // Choosing an option closes the menu, so it has to be opened again for each case.
    open_on_innkeeper();
    ui().hovered_control = HudAction::entity_menu_option(c.index);
    const std::size_t sent_before = connection.sent.size();
    const int before = redraws();
    h.app->handle_menu_action(h.loop, MenuAction::EntityMenuOption, c.index);
    EXPECT_FALSE(ui().context_menu) << int(c.index);
    EXPECT_FALSE(ui().hovered_control) << int(c.index);
    EXPECT_GT(redraws(), before) << int(c.index);
    if (!c.sent) {
      EXPECT_EQ(connection.sent.size(), sent_before);
      continue;
    }
    ASSERT_EQ(connection.sent.size(), sent_before + 1);
    const auto& request = std::get<ActionRequest>(connection.sent.back());
    // The expected id goes up only for cases that send: the first request carries 1 and the second
    // 2. Cancel has already left the loop body above.
    EXPECT_EQ(request.request_id, ++expected_id);
    EXPECT_EQ(request.action, *c.sent);
    // A request that was sent is remembered under its id.
    EXPECT_TRUE(h.app->pending_entity_requests.contains(expected_id));
  }
  EXPECT_EQ(h.app->request_counter, 2u);  // Cancel takes no id
}

TEST_F(EntityMenu, AnIndexPastTheOptionsLeavesTheMenuOpenAndDrawsNothing) {
  enter_world();
  open_on_innkeeper();
  const int before = redraws();
  // The menu has options 0 to 2, so 3 is the first index past the end.
  h.app->select_entity_menu_option(3);
  EXPECT_TRUE(ui().context_menu);
  EXPECT_EQ(redraws(), before);
  EXPECT_EQ(h.app->request_counter, 0u);
}

TEST_F(EntityMenu, ExaminingAZoneAssetIsAnsweredHereWithoutARequestId) {
  FakeConnection& connection = h.connect();
  enter_world();
  open_on({hud::ContextMenuTarget::ZoneAsset{4}});
  h.app->select_entity_menu_option(0);  // the primary option of an asset does nothing
  EXPECT_TRUE(h.renderer().examined_assets.empty());
  // Opened again because the choice above used up the menu, even though that option did nothing
  // for an asset.
  open_on({hud::ContextMenuTarget::ZoneAsset{4}});
  h.app->select_entity_menu_option(1);
  EXPECT_EQ(h.renderer().examined_assets, std::vector<std::size_t>{4});
  EXPECT_TRUE(connection.sent.empty());
  EXPECT_EQ(h.app->request_counter, 0u);
}

TEST_F(EntityMenu, RequestIdsAdvanceWithoutAConnectionAndOnAFailedSend) {
  test::LogCapture log{std::string(kLogTarget)};
  enter_world();
  open_on_innkeeper();
  // With no connection the request goes nowhere, yet it still takes id 1.
  h.app->select_entity_menu_option(0);
  EXPECT_EQ(h.app->request_counter, 1u);
  FakeConnection& connection = h.connect();
  connection.send_error = "the send queue is full";
  open_on_innkeeper();
  h.app->select_entity_menu_option(1);
  EXPECT_EQ(h.app->request_counter, 2u);
  // Neither the unconnected attempt nor the failed send may stay here, since no answer can come
  // for a request that never left.
  EXPECT_TRUE(h.app->pending_entity_requests.empty());
  const auto lines = log.starting("warning could not send game action");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=\"the send queue is full\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("description=\"examine world entity\""), std::string::npos) << lines[0];
  connection.send_error.reset();
  open_on_innkeeper();
  h.app->select_entity_menu_option(0);
  // The failed send left no entry in the fake's list, so this is the first message there. Its id
  // is 3, as 1 and 2 were used up by the two attempts before it and are not given out again.
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(std::get<ActionRequest>(connection.sent[0]).request_id, 3u);
}

}  // namespace
}  // namespace kestrove::app::testing
