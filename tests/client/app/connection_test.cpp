// The connection phase over fake ports: what each network event does in each phase, entering the
// world no earlier than two seconds after the first connecting frame, the failure report, the
// world clock, and how the zone the server sends is held, installed and followed edit by edit.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "fakes.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "server/log_capture.hpp"
#include "support/house_town.hpp"
#include "support/sample_zone.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::app::testing {
namespace {

using namespace std::chrono_literals;
using M = protocol::ServerControlMessage;

constexpr std::string_view kFailedStatus = "Connection failed. Reconnect or sign in again.";
constexpr std::string_view kTooManyHouses = "This server's zone has more houses than the game can draw.";
constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();

const Uuid kPlayer = *Uuid::parse("6f1c2a3e-0b4d-4c8e-9a7f-1d2e3f405162");
const Uuid kOther = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

M::Welcome welcome(std::string zone_id = "meadow") {
  M::Welcome w;
  w.session_id = 9;
  w.player_id = kPlayer;
  w.server_tick_rate = 20;
  w.zone_id = std::move(zone_id);
  w.player_location = {2, 1};
  w.display_name = "Ada";
  return w;
}

std::vector<M> zone_chunks(std::uint64_t revision, zone::ZoneDefinition z = test::sample_zone()) {
  auto chunks = protocol::zone_snapshot_messages(revision, z);
  if (!chunks) throw std::runtime_error(chunks.error().chain());
  return *chunks;
}

M::ZoneEditApplied paint_edit(std::uint64_t revision, Uuid editor = kOther) {
  M::ZoneEditApplied e;
  e.request_id = 40;
  e.editor_id = editor;
  e.revision = revision;
  e.edit = zone::ZoneEdit::PaintTiles{{{0, 0}}, zone::GroundTilePreset::Default};
  return e;
}

protocol::ServerDatagram::WorldSnapshot world(std::uint64_t tick, std::uint32_t cycle_tick,
                                              std::int32_t x = 2, std::int32_t y = 1) {
  protocol::ServerDatagram::WorldSnapshot s;
  s.server_tick = tick;
  s.day_night_cycle_tick = cycle_tick;
  protocol::EntitySnapshot me;
  me.entity_id = kPlayer;
  me.kind = protocol::WorldEntityKind::Player;
  me.tile_x = x;
  me.tile_y = y;
  s.entities.push_back(me);
  return s;
}

// The app on the title menu, connected with a ticket, its connecting screen drawn once.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    h.connector->connect_error.reset();
    h.start();
    // The start-up check finds no remembered sign-in; a sign-in then gave this ticket.
    ASSERT_TRUE(h.app->auth_flow);
    h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{
                                  h.app->auth_flow->flow_id, AuthFlowCompletion{AuthFlowCompletion::NoSavedSession{}}});
    auto ticket = protocol::GameTicket::parse(std::string(42, 't') + "A");
    ASSERT_TRUE(ticket);
    h.app->connect_with_ticket(*ticket, false);
    ASSERT_EQ(h.connector->connections.size(), 1u);
    server = h.connector->connections[0];
  }
  void draw() { h.event(window::WindowEvent::RedrawRequested{}); }
  void later(std::chrono::milliseconds d) { h.clock->t += d; }
  void send(M m) { server->message(std::move(m)); }
  void send_all(std::vector<M> ms) {
    for (auto& m : ms) send(std::move(m));
  }
  // Welcome and the whole zone, drawn, two seconds on: in the world.
  void enter() {
    send(welcome());
    send_all(zone_chunks(5));
    draw();
    h.iterate();
    later(2s);
    h.iterate();
    ASSERT_EQ(h.renderer().ui_state.screen, hud::UiScreen::InWorld);
  }
  hud::UiScreen screen() { return h.renderer().ui_state.screen; }
  // The flow that runs now finishes with a ticket, and its connection becomes `server`.
  void flow_connects() {
    ASSERT_TRUE(h.app->auth_flow);
    auto ticket = protocol::GameTicket::parse(std::string(42, 'w') + "A");
    ASSERT_TRUE(ticket);
    h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{
                                  h.app->auth_flow->flow_id, AuthFlowCompletion{AuthFlowCompletion::Connect{*ticket, true}}});
    server = h.connector->connections.back();
  }
  // The texts the current screen's menu or the in-world HUD shows, and its buttons' labels.
  std::vector<std::string> texts() {
    hud::UiState& ui = h.renderer().ui_state;
    const std::shared_ptr<const hud::HudLayout> layout = ui.ui_layout(1280, 720, h.renderer().hooks);
    std::vector<std::string> out;
    if (!layout) return out;
    for (const hud::HudElement& e : layout->elements()) {
      if (const auto* t = std::get_if<hud::HudElement::Text>(&e)) out.push_back(std::string(t->text));
      if (const auto* b = std::get_if<hud::HudElement::TextButton>(&e)) out.push_back("[" + b->label.str() + "]");
    }
    return out;
  }
  bool shows(std::string_view text) {
    const std::vector<std::string> all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  AppHarness h;
  std::shared_ptr<ConnectionRecord> server;
};

TEST_F(Connection, EntersTheWorldNoEarlierThanTwoSecondsAfterTheFirstConnectingFrame) {
  EXPECT_EQ(screen(), hud::UiScreen::Connecting);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Connecting);
  server->events.push_back(network::NetworkEvent::Connected{*quic::SocketAddress::parse("127.0.0.1:4455")});
  send(welcome());
  send_all(zone_chunks(5));
  h.iterate();  // everything arrived, but no frame was drawn yet
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Welcomed);
  EXPECT_EQ(h.renderer().profiles, std::vector<std::string>{"Ada"});
  ASSERT_TRUE(h.app->held_zone);
  EXPECT_EQ(h.app->held_zone->first, 5u);
  later(10s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Connecting);

  draw();
  later(1999ms);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Connecting);
  later(1ms);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
  EXPECT_EQ(h.renderer().installed_zone, "meadow");
  EXPECT_EQ(h.renderer().installed_tile, (zone::TilePosition{2, 1}));
  EXPECT_EQ(h.app->zone_revision, 5u);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
  EXPECT_FALSE(h.app->connecting_since);
  EXPECT_FALSE(h.app->held_zone);
  EXPECT_FALSE(h.app->welcome_zone);
  EXPECT_EQ(h.renderer().chat_lines, std::vector<std::string>{"system: Connected to the server."});
  EXPECT_EQ(h.music->zones.back(), "meadow");
  EXPECT_TRUE(h.app->quic_client);
}

TEST_F(Connection, AMinimisedWindowNeverStampsTheFirstFrame) {
  send(welcome());
  send_all(zone_chunks(5));
  h.window().size = {0, 0};
  draw();
  later(5s);
  h.iterate();
  EXPECT_FALSE(h.app->connecting_since);
  EXPECT_EQ(screen(), hud::UiScreen::Connecting);
  h.window().size = {800, 600};
  draw();
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
}

TEST_F(Connection, WelcomeOutsideConnectingOnlyLogs) {
  enter();
  test::LogCapture logs{std::string(kLogTarget)};
  M::Welcome second = welcome("elsewhere");
  second.player_id = kOther;
  send(second);
  h.iterate();
  EXPECT_EQ(h.app->player_id, kPlayer);
  EXPECT_FALSE(h.app->welcome_zone);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
  EXPECT_EQ(h.renderer().profiles.size(), 1u);
  EXPECT_EQ(logs.starting("info received server welcome").size(), 1u);
}

TEST_F(Connection, ProtocolErrorFailsAnAttemptButNotTheWorld) {
  send(M::ProtocolError{3});
  draw();
  h.iterate();
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Failed);
  EXPECT_FALSE(h.app->quic_client);  // the cleanup ran
  EXPECT_TRUE(server->released);
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, kFailedStatus);
  EXPECT_TRUE(journal_has(h.journal, "music stopped"));
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
}

TEST_F(Connection, ProtocolErrorInTheWorldChangesNothing) {
  enter();
  send(M::ProtocolError{3});
  h.iterate();
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
  EXPECT_TRUE(h.app->quic_client);
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
}

TEST_F(Connection, ASessionRejectedInTheWorldReachesTheTitleTwoSecondsAfterTheNextFrame) {
  enter();
  test::LogCapture logs{std::string(kLogTarget)};
  send(M::SessionRejected{"signed in elsewhere"});
  h.iterate();
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Failed);
  EXPECT_FALSE(h.app->quic_client);
  EXPECT_FALSE(h.app->player_id);
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);  // until a frame is drawn and 2 s passed
  later(5s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
  draw();
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, kFailedStatus);
  // The server's text is logged, never shown.
  const auto warned = logs.starting("warning server rejected the player session");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("signed in elsewhere"), std::string::npos);
}

TEST_F(Connection, ADisconnectInTheWorldKeepsTheViewAndSaysSoInTheChat) {
  enter();
  h.app->pending_move_request = 3;
  h.renderer().move_target = zone::TilePosition{1, 1};
  server->events.push_back(network::NetworkEvent::Disconnected{"idle timeout"});
  send(M::ChatMessage{protocol::ChatChannel::System, std::nullopt, "", "after the end"});  // still handled
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
  EXPECT_FALSE(h.app->quic_client);
  EXPECT_FALSE(h.app->player_id);
  EXPECT_FALSE(h.app->pending_move_request);
  EXPECT_FALSE(h.renderer().move_target);
  EXPECT_EQ(h.renderer().chat_lines, (std::vector<std::string>{"system: Connected to the server.",
                                                               "system: Disconnected from the server.",
                                                               "system: after the end"}));
  later(5s);
  draw();
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
}

// The notice that stays: from the loss on, however long the player waits, also over the pause
// menu, until the world is left; a new session starts without it.
TEST_F(Connection, ALostConnectionInTheWorldShowsTheNoticeUntilTheWorldIsLeft) {
  enter();
  hud::UiState& ui = h.renderer().ui_state;
  EXPECT_FALSE(ui.connection_notice);
  server->events.push_back(network::NetworkEvent::Disconnected{"idle timeout"});
  const int before = h.window().redraws;
  h.iterate();
  EXPECT_EQ(ui.connection_notice, hud::ConnectionNotice::Lost);
  EXPECT_GT(h.window().redraws, before);
  for (int i = 0; i < 3; ++i) {
    later(1min);
    draw();
    h.iterate();
    EXPECT_EQ(ui.connection_notice, hud::ConnectionNotice::Lost);
  }
  ASSERT_TRUE(h.renderer().toggle_pause());  // Escape, with no sign-in flow left running
  ASSERT_EQ(screen(), hud::UiScreen::Paused);
  h.iterate();
  const hud::HudLayout paused = *ui.screen_layout(1280, 720);
  EXPECT_EQ(std::get<hud::HudElement::Text>(paused.elements().back()).text, hud::connection_notice::kLostHeading);

  h.app->return_to_title();
  h.iterate();
  EXPECT_FALSE(ui.connection_notice);
  EXPECT_FALSE(h.app->connection_lost);

  // Signed in again: the new world has a live connection and no notice.
  auto ticket = protocol::GameTicket::parse(std::string(42, 'v') + "A");
  ASSERT_TRUE(ticket);
  h.app->connect_with_ticket(*ticket, false);
  server = h.connector->connections.back();
  enter();
  EXPECT_FALSE(ui.connection_notice);
}

// Without a snapshot for a few seconds on a live connection the HUD says that the connection is
// interrupted, and the next snapshot takes it away; meanwhile what the player does still goes
// out, since the connection lives. A loss while interrupted is a loss.
TEST_F(Connection, NoSnapshotForAFewSecondsShowsTheConnectionInterruptedUntilOneComes) {
  test::LogCapture logs{std::string(kLogTarget)};
  enter();
  hud::UiState& ui = h.renderer().ui_state;
  // From the entry on, before any snapshot came.
  later(kSnapshotSilenceNotice - 1ms);
  h.iterate();
  EXPECT_FALSE(ui.connection_notice);
  server->snapshot = world(10, 0);
  h.iterate();
  later(kSnapshotSilenceNotice - 1ms);
  h.iterate();
  EXPECT_FALSE(ui.connection_notice);
  later(1ms);
  const int before = h.window().redraws;
  h.iterate();
  EXPECT_EQ(ui.connection_notice, hud::ConnectionNotice::Interrupted);
  EXPECT_GT(h.window().redraws, before);
  EXPECT_EQ(logs.starting("warning no world snapshot from the server for a while"),
            std::vector<std::string>{
                "warning no world snapshot from the server for a while; the connection is interrupted silent_ms=3000"});

  h.move(400, 300);
  h.press();
  h.release();
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<protocol::ClientControlMessage::ActionRequest>(server->sent[0]));
  EXPECT_EQ(h.renderer().chat_lines.back(), "system: Connected to the server.");

  later(10s);
  server->snapshot = world(11, 0);
  h.iterate();
  EXPECT_FALSE(ui.connection_notice);
  EXPECT_EQ(logs.starting("info world snapshots arrive again").size(), 1u);

  later(kSnapshotSilenceNotice);
  h.iterate();
  EXPECT_EQ(ui.connection_notice, hud::ConnectionNotice::Interrupted);
  server->events.push_back(network::NetworkEvent::Disconnected{"idle timeout"});
  h.iterate();
  EXPECT_EQ(ui.connection_notice, hud::ConnectionNotice::Lost);
}

// After the loss, whatever the player tries is answered in the chat and logged, and nothing is
// lost on the way: a chat line that could not go stays in the input. The same attempt again
// adds no second line while the first is the newest, but is logged again.
TEST_F(Connection, EverythingTriedAfterTheLossIsAnsweredAndLogged) {
  enter();
  server->events.push_back(network::NetworkEvent::Disconnected{"stateless reset by the peer"});
  h.iterate();
  ASSERT_FALSE(h.app->quic_client);
  hud::UiState& ui = h.renderer().ui_state;
  const Uuid npc = *Uuid::parse("6f1c2a9e-0b7d-4c1e-9a55-3d2e8f0a1b2c");
  const auto open_menu = [&] {
    using Kind = hud::EntityMenuOptionKind;
    ui.context_menu = hud::ContextMenuState{
        "Old Tom", {{"Talk to", Kind::Interact}, {"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}},
        {hud::ContextMenuTarget::Entity{npc}}, {0.5f, 0.5f}};
  };
  struct Case {
    const char* what;
    std::function<void()> attempt;
    std::string answer;  // what the chat says was not sent
    std::string logged;
  };
  const Case cases[] = {
      {"a walk",
       [&] {
         h.move(400, 300);
         h.press();
         h.release();
       },
       "your walk", "warning could not send the move request error=\"not connected to the game server\" description=\"move to a tile\""},
      {"a chat line",
       [&] {
         h.key(window::KeyCode::Enter);
         h.key(window::KeyCode::KeyH, false, "hello");
         h.key(window::KeyCode::Enter);
       },
       "your chat message", "warning could not send chat message error=\"not connected to the game server\" description=\"chat message\""},
      {"an interaction",
       [&] {
         open_menu();
         h.app->select_entity_menu_option(0);
       },
       "your interaction", "warning could not send game action error=\"not connected to the game server\" description=\"interact with world entity\""},
      {"an examine",
       [&] {
         open_menu();
         h.app->select_entity_menu_option(1);
       },
       "your examine request", "warning could not send game action error=\"not connected to the game server\" description=\"examine world entity\""},
      {"equipping", [&] { h.key(window::KeyCode::KeyE); }, "your equip request",
       "warning could not send game action error=\"not connected to the game server\" description=\"equip the available item\""},
      {"the character's state", [&] { h.key(window::KeyCode::KeyI); }, "your request for your character's state",
       "warning could not send game action error=\"not connected to the game server\" description=\"request player state\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture logs{std::string(kLogTarget)};
    const std::size_t lines_before = h.renderer().chat_lines.size();
    c.attempt();
    const std::string answer = "system: You are not connected to the server, so " + c.answer +
                               " was not sent. Press Escape and choose Reconnect to server.";
    ASSERT_EQ(h.renderer().chat_lines.size(), lines_before + 1);
    EXPECT_EQ(h.renderer().chat_lines.back(), answer);
    const std::string message = c.logged.substr(0, c.logged.find(" error="));
    EXPECT_EQ(logs.starting(message), std::vector<std::string>{c.logged});
    c.attempt();
    EXPECT_EQ(h.renderer().chat_lines.size(), lines_before + 1);
    EXPECT_EQ(logs.starting(message).size(), 2u);
  }
  // The chat line the player typed is still in the input; a walk took no request id.
  EXPECT_EQ(ui.hud.chat.draft, "hellohello");
  EXPECT_FALSE(h.renderer().move_target);
  EXPECT_EQ(h.app->request_counter, 8u);  // the two of each of the four game actions
}

// The server closes a connection whose account signed in on another one ("session superseded").
// The player reads that, in the chat, on the notice and in every answer, and the pause menu's
// way back says that it plays here instead, taking the game back from there.
TEST_F(Connection, AnAccountSignedInElsewhereIsToldSoAndOfferedToPlayHereInstead) {
  enter();
  h.renderer().ui_state.remembered_sign_in = true;
  server->events.push_back(network::NetworkEvent::Disconnected{
      "QUIC connection closed: closed by peer: session superseded (code 0)", "session superseded"});
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);
  EXPECT_FALSE(h.app->quic_client);
  EXPECT_EQ(h.renderer().chat_lines.back(),
            "system: Your account was signed in elsewhere, so you were disconnected here.");
  EXPECT_TRUE(shows("Your account was signed in elsewhere."));
  EXPECT_TRUE(shows("Press Escape and choose Play Here Instead to end the game there."));
  EXPECT_FALSE(shows("Press Escape and choose Reconnect to server."));
  h.key(window::KeyCode::KeyE);
  EXPECT_EQ(h.renderer().chat_lines.back(),
            "system: Your account was signed in elsewhere, so your equip request was not sent. "
            "Press Escape and choose Play Here Instead to end the game there.");

  h.key(window::KeyCode::Escape);
  ASSERT_EQ(screen(), hud::UiScreen::Paused);
  EXPECT_TRUE(shows("Your account was signed in elsewhere."));
  EXPECT_TRUE(shows("[Play Here Instead]"));
  EXPECT_FALSE(shows("[Reconnect to server]"));
  // Chosen, it signs in with the remembered session, as a reconnect does.
  h.app->handle_menu_action(h.loop, hud::MenuAction::Reconnect, 0);
  ASSERT_TRUE(h.app->auth_flow);
  EXPECT_EQ(h.app->auth_flow->kind.tag, AuthFlowKind::Tag::PlaySavedSession);
  flow_connects();
  enter();
  EXPECT_FALSE(h.renderer().ui_state.connection_notice);
  h.key(window::KeyCode::Escape);
  EXPECT_TRUE(shows("[Reconnect to server]"));
}

// Before the world was entered the title says what happened, and offers no reconnect that would
// take the game back unasked.
TEST_F(Connection, AnAccountSignedInElsewhereBeforeEntryIsNamedOnTheTitle) {
  send(welcome());
  server->events.push_back(network::NetworkEvent::Disconnected{"server control stream closed", "session superseded"});
  draw();
  h.iterate();
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, "Your account was signed in elsewhere, so this connection was closed.");
  EXPECT_FALSE(shows("[Reconnect to server]"));
  EXPECT_TRUE(shows("[Sign In]"));
}

TEST_F(Connection, ADisconnectBeforeEntryIsReportedAsAFailure) {
  send(welcome());
  server->events.push_back(network::NetworkEvent::Disconnected{"handshake"});
  draw();
  h.iterate();
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Failed);
  EXPECT_FALSE(h.app->welcome_zone);
  later(2s);
  h.iterate();
  EXPECT_EQ(h.renderer().ui_state.menu_status, kFailedStatus);
  EXPECT_TRUE(h.renderer().chat_lines.empty());
}

TEST_F(Connection, AZoneThatCannotBeInstalledReturnsToTheTitleWithoutStatus) {
  h.renderer().install_error = "no such model";
  send(welcome());
  send_all(zone_chunks(5));
  draw();
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_FALSE(h.renderer().ui_state.menu_status);
  EXPECT_TRUE(server->released);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
}

// A town of 66 x 66 tiles with one house more than the house budget lets in.
zone::ZoneDefinition town_past_the_house_budget() {
  const std::size_t fitting = test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes);
  zone::ZoneDefinition z = test::house_town(fitting + 1, 66);
  EXPECT_EQ(z.buildings.size(), fitting + 1);
  EXPECT_FALSE(building::check_house_budget(z.id, z.buildings));
  return z;
}

TEST_F(Connection, AZonePastTheHouseBudgetReturnsToTheTitleSayingSo) {
  test::LogCapture logs{std::string(kLogTarget)};
  send(welcome("house_town"));
  send_all(zone_chunks(5, town_past_the_house_budget()));
  draw();
  later(2s);
  h.iterate();
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, kTooManyHouses);
  EXPECT_FALSE(h.renderer().installed_zone);
  EXPECT_TRUE(server->released);
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::None);
  // The warning stays, with the reason.
  const auto warnings = logs.starting("warning could not load the server-assigned zone");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("has too many houses to draw"), std::string::npos) << warnings[0];
}

// In the world an edit the renderer refuses asks for the zone once; when the zone that comes is
// past the house budget the client says so on the title instead of keeping a world it cannot
// follow and asking again at every edit.
TEST_F(Connection, AZonePastTheHouseBudgetInTheWorldEndsItOnTheTitleAfterOneRequest) {
  enter();
  h.renderer().edit_error = "zone \"meadow\" has too many houses to draw";
  send(paint_edit(6));
  h.iterate();
  EXPECT_EQ(h.app->zone_revision, 5u);
  EXPECT_EQ(server->zone_requests(), 1);
  EXPECT_EQ(screen(), hud::UiScreen::InWorld);

  send_all(zone_chunks(7, town_past_the_house_budget()));
  h.iterate();
  EXPECT_EQ(h.renderer().replacements, 0);
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_EQ(h.renderer().ui_state.menu_status, kTooManyHouses);
  EXPECT_TRUE(server->released);
  EXPECT_EQ(h.app->zone_revision, 0u);
  EXPECT_FALSE(h.app->needs_fresh_zone);
  EXPECT_EQ(server->zone_requests(), 1);
}

TEST_F(Connection, WorldSnapshotsMoveTheClockForwardOnly) {
  h.iterate();
  server->snapshot = world(100, 400);  // no Welcome yet: no tick rate, no anchor
  h.iterate();
  EXPECT_FALSE(h.app->day_night_anchor);
  EXPECT_TRUE(h.renderer().entity_updates.empty());  // no player id yet

  send(welcome());
  h.iterate();
  server->snapshot = world(100, 400);
  h.iterate();
  ASSERT_TRUE(h.app->day_night_anchor);
  EXPECT_DOUBLE_EQ(h.app->day_night_anchor->cycle_seconds, 20.0);
  later(1500ms);
  server->snapshot = world(90, 0);  // older: ignored by the clock
  h.iterate();
  EXPECT_DOUBLE_EQ(h.app->day_night_anchor->cycle_seconds, 20.0);
  ASSERT_TRUE(h.renderer().world_time);
  EXPECT_DOUBLE_EQ(*h.renderer().world_time, 21.5);
  server->snapshot = world(100, 800);  // equal tick renews
  h.iterate();
  EXPECT_DOUBLE_EQ(h.app->day_night_anchor->cycle_seconds, 40.0);
  EXPECT_DOUBLE_EQ(*h.renderer().world_time, 40.0);
}

TEST_F(Connection, ANegativeOwnTileUpdatesEntitiesButNotThePlayer) {
  send(welcome());
  h.iterate();
  server->snapshot = world(1, 0, -1, 3);
  h.iterate();
  ASSERT_EQ(h.renderer().entity_updates.size(), 1u);
  EXPECT_EQ(h.renderer().entity_updates[0], (std::pair<std::size_t, Uuid>{1, kPlayer}));
  EXPECT_TRUE(h.renderer().player_locations.empty());
  server->snapshot = world(2, 0, 4, 3);
  h.iterate();
  EXPECT_EQ(h.renderer().player_locations, (std::vector<zone::TilePosition>{{4, 3}}));
}

TEST_F(Connection, ActionResultsFeedTheChatAndClearTheMoveRequest) {
  enter();
  h.app->pending_entity_requests = {7};
  h.app->pending_move_request = 7;
  h.renderer().move_target = zone::TilePosition{1, 1};
  send(M::ActionResult{7, false, "It is locked."});
  send(M::ActionResult{7, false, "again"});  // no longer pending: no line
  h.iterate();
  EXPECT_EQ(h.renderer().chat_lines.back(), "system: It is locked.");
  EXPECT_EQ(h.renderer().chat_lines.size(), 2u);
  EXPECT_FALSE(h.app->pending_move_request);
  EXPECT_FALSE(h.renderer().move_target);
  EXPECT_TRUE(h.app->pending_entity_requests.empty());
}

// Keys and context-menu options alike: the answer to what the player asked for is a chat line.
// A walk has its marker and the I key its backpack instead.
TEST_F(Connection, TheAnswersOfKeysAndContextMenuOptionsReachTheChat) {
  enter();
  hud::UiState& ui = h.renderer().ui_state;
  const Uuid npc = *Uuid::parse("6f1c2a9e-0b7d-4c1e-9a55-3d2e8f0a1b2c");
  struct Case {
    const char* what;
    std::function<void()> ask;
    std::string answer;
    bool in_chat;
    bool accepted = true;
  };
  const Case cases[] = {
      {"the E key", [&] { h.key(window::KeyCode::KeyE); }, "Equipped the available item.", true},
      {"the E key refused", [&] { h.key(window::KeyCode::KeyE); }, "There is no unequipped item to equip.", true, false},
      {"examine",
       [&] {
         ui.context_menu = hud::ContextMenuState{"Old Tom",
                                                 {{"Examine", hud::EntityMenuOptionKind::Examine}},
                                                 {hud::ContextMenuTarget::Entity{npc}},
                                                 {0.5f, 0.5f}};
         h.app->select_entity_menu_option(0);
       },
       "A weathered fisherman.", true},
      {"the I key", [&] { h.key(window::KeyCode::KeyI); }, "Current character state.", false},
      {"a walk",
       [&] {
         h.move(400, 300);
         h.press();
         h.release();
       },
       "Movement path accepted.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t sent = server->sent.size();
    c.ask();
    ASSERT_EQ(server->sent.size(), sent + 1);
    const auto* request = std::get_if<protocol::ClientControlMessage::ActionRequest>(&server->sent.back());
    ASSERT_NE(request, nullptr);
    const std::size_t lines = h.renderer().chat_lines.size();
    send(M::ActionResult{request->request_id, c.accepted, c.answer});
    h.iterate();
    if (c.in_chat) {
      ASSERT_EQ(h.renderer().chat_lines.size(), lines + 1);
      EXPECT_EQ(h.renderer().chat_lines.back(), "system: " + c.answer);
    } else {
      EXPECT_EQ(h.renderer().chat_lines.size(), lines);
    }
  }
  EXPECT_TRUE(h.app->pending_entity_requests.empty());
}

TEST_F(Connection, PlayerStateSetsVitalsOnlyWhenAllFourStatsExist) {
  enter();
  protocol::PlayerStateSnapshot s;
  s.inventory_capacity = 24;
  s.stats = {{"health", "HP", 7}, {"max_health", "", 10}, {"max_mana", "", 5}};
  send(M::PlayerState{s});
  h.iterate();
  EXPECT_EQ(h.renderer().inventories.size(), 1u);
  EXPECT_TRUE(h.renderer().vitals.empty());
  s.stats.push_back({"mana", "", 2});
  s.stats.push_back({"health", "", 99});  // only the first counts
  send(M::PlayerState{s});
  h.iterate();
  EXPECT_EQ(h.renderer().vitals, (std::vector<std::array<std::int64_t, 4>>{{7, 10, 2, 5}}));
}

// The info line of each sheet says in a few words what changed since the last one of the
// session; the whole sheet goes to the debug line.
TEST_F(Connection, EachPlayerStateIsLoggedAsWhatChanged) {
  enter();
  using Stat = protocol::PlayerStatSnapshot;
  using Slot = protocol::InventorySlotSnapshot;
  using Worn = protocol::EquipmentSlotSnapshot;
  protocol::PlayerStateSnapshot sheet;
  sheet.display_name = "Ada";
  sheet.inventory_capacity = 24;
  sheet.stats = {{"health", "Health", 10}, {"max_health", "Max health", 10}, {"mana", "Mana", 5}, {"max_mana", "Max mana", 5}};
  sheet.inventory = {{0, "mistcap_mushroom", "Mistcap mushroom", 2}, {1, "oak_staff", "Oak staff", 1}};
  sheet.equipment = {{"head", "leather_cap", "Leather cap"}};
  struct Step {
    const char* what;
    std::function<void(protocol::PlayerStateSnapshot&)> change;
    std::string changed;
  };
  const Step steps[] = {
      {"the first sheet", [](auto&) {}, "4 stats, 2 of 24 backpack slots used, 1 item equipped"},
      {"the same again", [](auto&) {}, "nothing changed"},
      {"an equip",
       [](auto& s) {
         s.inventory.pop_back();
         s.equipment.insert(s.equipment.begin(), Worn{"main_hand", "oak_staff", "Oak staff"});
       },
       "equipped Oak staff in main_hand; backpack -1 Oak staff"},
      {"a meal and a catch",
       [](auto& s) {
         s.inventory[0].quantity = 1;
         s.inventory.push_back(Slot{3, "river_trout", "River trout", 3});
         s.stats[0].value = 7;
       },
       "backpack Mistcap mushroom 2 -> 1; backpack +3 River trout; Health 10 -> 7"},
      {"a swap and a loss",
       [](auto& s) {
         s.equipment[0] = Worn{"main_hand", "iron_key", "Iron key"};
         s.equipment.pop_back();
         s.inventory.erase(s.inventory.begin());
       },
       "equipped Iron key in main_hand in place of Oak staff; took Leather cap off head; backpack -1 Mistcap mushroom"},
      {"more than a few words hold",
       [](auto& s) {
         s.display_name = "Ada the Bold";
         s.inventory_capacity = 28;
         for (Stat& stat : s.stats) stat.value += 1;
       },
       "name Ada -> Ada the Bold; backpack 24 -> 28 slots; Health 7 -> 8; Max health 10 -> 11; Mana 5 -> 6; and 1 more"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(sheet);
    test::LogCapture logs{std::string(kLogTarget)};
    send(M::PlayerState{sheet});
    h.iterate();
    const std::string name = sheet.display_name.find(' ') == std::string::npos ? sheet.display_name
                                                                               : "\"" + sheet.display_name + "\"";
    EXPECT_EQ(logs.starting("info received persisted character state"),
              std::vector<std::string>{"info received persisted character state display_name=" + name + " changed=\"" +
                                       step.changed + "\""});
    const auto full = logs.starting("debug persisted character state in full");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_NE(full[0].find(" stats=\"[PlayerStatSnapshot { stat_id: \\\"health\\\""), std::string::npos) << full[0];
  }
  // A new session starts over.
  h.app->return_to_title();
  auto ticket = protocol::GameTicket::parse(std::string(42, 'v') + "A");
  ASSERT_TRUE(ticket);
  h.app->connect_with_ticket(*ticket, false);
  server = h.connector->connections.back();
  enter();
  test::LogCapture logs{std::string(kLogTarget)};
  send(M::PlayerState{sheet});
  h.iterate();
  EXPECT_EQ(logs.starting("info received persisted character state"),
            std::vector<std::string>{"info received persisted character state display_name=\"Ada the Bold\" "
                                     "changed=\"4 stats, 1 of 28 backpack slots used, 1 item equipped\""});
}

TEST_F(Connection, ZoneChatMarksTheOwnLines) {
  enter();
  send(M::ChatMessage{protocol::ChatChannel::Zone, kPlayer, "Ada", "hi"});
  send(M::ChatMessage{protocol::ChatChannel::Zone, kOther, "Bo", "hello"});
  send(M::ChatMessage{protocol::ChatChannel::Zone, std::nullopt, "Cy", "yo"});
  h.iterate();
  const auto& lines = h.renderer().chat_lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "you: hi");
  EXPECT_EQ(lines[2], "Bo: hello");
  EXPECT_EQ(lines[3], "Cy: yo");
}

// ---- Zone following ----

TEST_F(Connection, HeldZoneKeepsTheNewestRevisionAndFailsOnAnotherZone) {
  send(welcome());
  send_all(zone_chunks(5));
  send_all(zone_chunks(4));
  h.iterate();
  ASSERT_TRUE(h.app->held_zone);
  EXPECT_EQ(h.app->held_zone->first, 5u);
  EXPECT_EQ(h.app->zone_revision, 5u);

  zone::ZoneDefinition other = test::sample_zone();
  other.id = "elsewhere";
  send_all(zone_chunks(6, other));
  h.iterate();
  EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Failed);
  EXPECT_TRUE(h.app->quic_client);  // no cleanup: reported after the connecting screen's time
  draw();
  later(2s);
  h.iterate();
  EXPECT_EQ(h.renderer().ui_state.menu_status, kFailedStatus);
  EXPECT_FALSE(h.app->quic_client);
}

TEST_F(Connection, HeldZoneEditsFollowTheRevisionAndAFailedOneLeavesItUnchanged) {
  send(welcome());
  send_all(zone_chunks(5));
  h.iterate();
  send(paint_edit(7));  // a gap: asks for the zone, once
  send(paint_edit(8));
  h.iterate();
  EXPECT_EQ(server->zone_requests(), 1);
  EXPECT_EQ(h.app->held_zone->first, 5u);
  EXPECT_FALSE(h.app->needs_fresh_zone);

  send(paint_edit(6));
  h.iterate();
  EXPECT_EQ(h.app->held_zone->first, 6u);
  EXPECT_EQ(h.app->zone_revision, 6u);
  EXPECT_EQ(h.app->held_zone->second.tiles[0][0], "default");

  // The first cell is painted before the second turns out to lie outside the zone.
  M::ZoneEditApplied bad = paint_edit(7);
  bad.edit = zone::ZoneEdit::PaintTiles{{{1, 0}, {50, 50}}, zone::GroundTilePreset::Default};
  send(bad);
  h.iterate();
  EXPECT_EQ(h.app->held_zone->first, 6u);
  EXPECT_EQ(h.app->held_zone->second.tiles[0][1], "grass");
  EXPECT_EQ(server->zone_requests(), 2);
}

TEST_F(Connection, WorldEditRevisionTable) {
  struct Case {
    std::uint64_t shown;
    std::uint64_t edit;
    Uuid editor;
    bool applied;
    int requests;
    std::uint64_t revision_after;
  };
  const Case cases[] = {
      {5, 6, kOther, true, 0, 6},
      {5, 7, kOther, false, 1, 5},
      {5, 5, kOther, false, 1, 5},
      {5, 9, kPlayer, false, 0, 9},  // the own edit: revision raised, never a gap
      {9, 6, kPlayer, false, 0, 9},
      {kMaxRevision, kMaxRevision, kOther, true, 0, kMaxRevision},
      {kMaxRevision - 1, kMaxRevision, kOther, true, 0, kMaxRevision},
  };
  enter();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shown) + " -> " + std::to_string(c.edit));
    h.app->zone_revision = c.shown;
    server->sent.clear();
    const int applied_before = h.renderer().edits_applied;
    send(paint_edit(c.edit, c.editor));
    h.iterate();
    EXPECT_EQ(h.renderer().edits_applied - applied_before, c.applied ? 1 : 0);
    EXPECT_EQ(server->zone_requests(), c.requests);
    EXPECT_EQ(h.app->zone_revision, c.revision_after);
  }
}

TEST_F(Connection, ManyGapsInOneIterationAskForTheZoneOnce) {
  enter();
  for (std::uint64_t r : {8, 9, 12, 30}) send(paint_edit(r));
  h.iterate();
  EXPECT_EQ(server->zone_requests(), 1);
  h.iterate();
  EXPECT_EQ(server->zone_requests(), 1);
}

TEST_F(Connection, AFailedWorldEditOrARefusedRequestAsksAgainNextIteration) {
  enter();
  h.renderer().edit_error = "no such placement";
  server->send_error = "QUIC client is disconnected";
  send(paint_edit(6));
  h.iterate();
  EXPECT_TRUE(h.app->needs_fresh_zone);
  EXPECT_EQ(h.app->zone_revision, 5u);
  server->send_error.reset();
  h.iterate();
  EXPECT_FALSE(h.app->needs_fresh_zone);
  EXPECT_EQ(server->zone_requests(), 1);

  // The zone that then arrives replaces the one shown, older or not.
  send_all(zone_chunks(3));
  h.iterate();
  EXPECT_EQ(h.renderer().replacements, 1);
  EXPECT_EQ(h.app->zone_revision, 3u);
}

TEST_F(Connection, ABadChunkAsksForTheZoneAndLeavesTheGatheredOnes) {
  send(welcome());
  zone::ZoneDefinition big = test::sample_zone(200, 200);
  std::vector<M> chunks = zone_chunks(5, big);
  ASSERT_GE(chunks.size(), 2u);
  send(chunks[0]);
  M::ZoneSnapshotChunk bad = std::get<M::ZoneSnapshotChunk>(chunks[0]);
  bad.chunk_count = 343;
  send(bad);
  for (std::size_t i = 1; i < chunks.size(); ++i) send(chunks[i]);
  h.iterate();
  EXPECT_EQ(server->zone_requests(), 1);
  ASSERT_TRUE(h.app->held_zone);
  EXPECT_EQ(h.app->held_zone->first, 5u);
}

// ---- What the warnings name ----

// Each warning of the connection names its failure by the outermost phrase alone; the causes
// under it (a reader's position in the JSON, a system message) stay out of the line.
class LoggedErrors;
struct LoggedErrorCase {
  const char* name;
  void (LoggedErrors::*trigger)();
  std::string line;  // the whole warning as logged
};

void PrintTo(const LoggedErrorCase& c, std::ostream* os) { *os << c.name; }

class LoggedErrors : public Connection, public ::testing::WithParamInterface<LoggedErrorCase> {
 public:
  void undecodable_zone_snapshot() {
    send(welcome());
    const std::string json = R"({"id": x})";
    send(M::ZoneSnapshotChunk{5, 0, 1, std::vector<std::uint8_t>(json.begin(), json.end())});
    h.iterate();
  }
  void welcome_zone_not_installed() {
    h.renderer().install_error = "install zone meadow: read model house.glb: No such file or directory";
    send(welcome());
    send_all(zone_chunks(5));
    draw();
    later(2s);
    h.iterate();
  }
  void world_zone_not_replaced() {
    enter();
    h.renderer().replace_error = "replace zone meadow: upload ground mesh: out of device memory";
    send_all(zone_chunks(6));
    h.iterate();
  }
  void held_zone_edit_refused() {
    send(welcome());
    send_all(zone_chunks(5));
    h.iterate();
    M::ZoneEditApplied outside = paint_edit(6);
    outside.edit = zone::ZoneEdit::PaintTiles{{{50, 50}}, zone::GroundTilePreset::Default};
    send(outside);
    h.iterate();
  }
  void world_zone_edit_refused() {
    enter();
    h.renderer().edit_error = "rebuild house 2: house 2 has no walls";
    send(paint_edit(6));
    h.iterate();
  }
  void connection_not_started() {
    h.connector->connect_error = "resolve client server address \"nowhere:4455\": Name or service not known";
    auto ticket = protocol::GameTicket::parse(std::string(42, 'u') + "A");
    ASSERT_TRUE(ticket);
    h.app->connect_with_ticket(*ticket, false);
  }
};

TEST_P(LoggedErrors, TheErrorFieldHoldsTheOutermostPhraseOnly) {
  const LoggedErrorCase& c = GetParam();
  test::LogCapture logs{std::string(kLogTarget)};
  (this->*c.trigger)();
  const std::string message = c.line.substr(0, c.line.find(" error="));
  EXPECT_EQ(logs.starting(message), std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, LoggedErrors,
    ::testing::Values(
        LoggedErrorCase{"Assembly", &LoggedErrors::undecodable_zone_snapshot,
                        "warning could not assemble the server scene snapshot "
                        "error=\"parse authoritative zone snapshot\""},
        LoggedErrorCase{"WelcomeZone", &LoggedErrors::welcome_zone_not_installed,
                        "warning could not load the server-assigned zone error=\"install zone meadow\" zone_id=meadow"},
        LoggedErrorCase{"Replacement", &LoggedErrors::world_zone_not_replaced,
                        "warning could not install the server scene snapshot error=\"replace zone meadow\""},
        LoggedErrorCase{"HeldEdit", &LoggedErrors::held_zone_edit_refused,
                        "warning could not apply scene edit before entering the world "
                        "error=\"ground tile (50, 50) is outside the scene\" revision=6"},
        LoggedErrorCase{"WorldEdit", &LoggedErrors::world_zone_edit_refused,
                        "warning could not apply server scene edit error=\"rebuild house 2\" revision=6"},
        LoggedErrorCase{"Connect", &LoggedErrors::connection_not_started,
                        "warning could not start authenticated QUIC connection "
                        "error=\"resolve client server address \\\"nowhere:4455\\\"\""}),
    [](const ::testing::TestParamInfo<LoggedErrorCase>& info) { return std::string(info.param.name); });

TEST_F(Connection, ReturnToTitleResetsTheSession) {
  enter();
  h.app->needs_fresh_zone = true;
  h.app->pending_entity_requests = {4};
  h.app->return_to_title();
  EXPECT_TRUE(server->released);
  EXPECT_EQ(screen(), hud::UiScreen::Title);
  EXPECT_FALSE(h.app->player_id);
  EXPECT_EQ(h.app->zone_revision, 0u);
  EXPECT_FALSE(h.app->needs_fresh_zone);
  EXPECT_EQ(h.app->server_tick_rate, 0);
  EXPECT_TRUE(h.app->pending_entity_requests.empty());
  // The renderer forgot the world's entities for the player.
  ASSERT_FALSE(h.renderer().entity_updates.empty());
  EXPECT_EQ(h.renderer().entity_updates.back(), (std::pair<std::size_t, Uuid>{0, kPlayer}));
}

// Over a Reconnect the chat goes on: its history stays, and so does the line the player typed
// while the connection was lost, which can now be sent. Entering the world afresh starts with an
// empty chat, and a reconnect too starts with the view on the newest line and the input unfocused.
TEST_F(Connection, AReconnectKeepsTheChatHistoryAndTheUnsentLine) {
  struct Case {
    const char* what;
    std::function<void()> back_in;
    bool kept;
  };
  const Case cases[] = {
      {"reconnect", [&] { h.app->handle_menu_action(h.loop, hud::MenuAction::Reconnect, 0); }, true},
      {"return to the title and play",
       [&] {
         h.app->handle_menu_action(h.loop, hud::MenuAction::ReturnToTitle, 0);
         h.app->handle_menu_action(h.loop, hud::MenuAction::Play, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hud::UiState& ui = h.renderer().ui_state;
    ui.remembered_sign_in = true;
    if (screen() != hud::UiScreen::InWorld) enter();
    send(M::ChatMessage{protocol::ChatChannel::Zone, kOther, "Bo", "meet at the well"});
    h.iterate();
    server->events.push_back(network::NetworkEvent::Disconnected{"idle timeout"});
    h.iterate();
    h.key(window::KeyCode::Enter);
    h.key(window::KeyCode::KeyO, false, "on my way");
    h.key(window::KeyCode::Enter);  // not sent: it stays in the input
    ASSERT_EQ(ui.hud.chat.draft, "on my way");
    ui.hud.chat.scroll_offset = 1;

    h.key(window::KeyCode::Escape);
    ASSERT_EQ(screen(), hud::UiScreen::Paused);
    c.back_in();
    flow_connects();
    enter();
    std::vector<std::string> history;
    for (const hud::ChatLine& line : ui.hud.chat.lines) history.push_back(line.text);
    if (c.kept) {
      EXPECT_EQ(ui.hud.chat.draft, "on my way");
      EXPECT_NE(std::find(history.begin(), history.end(), "meet at the well"), history.end());
      EXPECT_EQ(history.back(), "Connected to the server.");
    } else {
      EXPECT_EQ(ui.hud.chat.draft, "");
      EXPECT_EQ(history, std::vector<std::string>{"Connected to the server."});
    }
    EXPECT_EQ(ui.hud.chat.scroll_offset, 0u);
    EXPECT_FALSE(ui.hud.chat_focused);
    // Enter and Enter again: the kept line goes out now.
    h.key(window::KeyCode::Enter);
    h.key(window::KeyCode::Enter);
    const bool sent = !server->sent.empty() &&
                      server->sent.back() == protocol::ClientControlMessage(protocol::ClientControlMessage::ChatSend{"on my way"});
    EXPECT_EQ(sent, c.kept);
  }
}

TEST_F(Connection, TheWorldIsRedrawnTenTimesASecond) {
  enter();
  const int before = h.window().redraws;
  later(50ms);
  h.iterate();
  const int after_50 = h.window().redraws;
  later(60ms);
  h.iterate();
  EXPECT_EQ(after_50 - before, 0);
  EXPECT_EQ(h.window().redraws - after_50, 1);
}

}  // namespace
}  // namespace kestrove::app::testing
