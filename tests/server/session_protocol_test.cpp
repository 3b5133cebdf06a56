// The session's protocol with bots: Hello's versions and repeats, what a connection is told before
// and after signing in, the control-stream reader's frames, takeover, revocation, the periodic
// checks and the input acknowledgement.

#include <gtest/gtest.h>

#include "net/protocol/control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "server/session/session.hpp"
#include "server/session_fixture.hpp"
#include "server/session_messages.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using simulation::WorldSimulation;
using test::SessionFixture;

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// never inside a bot coroutine. The extra arguments go to start(), usually a GameServerSetup.
// start() is also false when the server thread did not come up; the fixture has then already
// recorded a failure, and the skip only keeps the test from going on without a server.
#define SKIP_WITHOUT_SERVER(f, ...) \
  if (!(f).start(__VA_ARGS__)) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)"

using test::next_message;
using test::read_zone;

// The ticket is a good one, so the version is the only thing wrong with this Hello. The client
// must be able to read the ProtocolError before the connection goes, and the close itself must be
// an application close with code 0, not a transport error.
TEST(SessionProtocol, AnotherProtocolVersionGetsTheSupportedOneAndIsClosed) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(bot);
    // Versions 16 and 17 are written out here instead of being derived from PROTOCOL_VERSION, so
    // the test fails as soon as the server reports another supported version, and both numbers
    // then need a look.
    const ClientControlMessage hello = ClientControlMessage::Hello{16, ticket};
    Status sent = co_await (*bot)->send(hello);
    CO_ASSERT_OK(sent);
    auto refusal = co_await (*bot)->expect<ServerControlMessage::ProtocolError>();
    CO_ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->supported_version, 17u);
    auto why = co_await (*bot)->closed();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, quic::CloseReason::Kind::ClosedByPeer);
    EXPECT_TRUE(why->application);
    EXPECT_EQ(why->code, 0u);
    EXPECT_EQ(why->reason, "unsupported protocol version");
  });
  EXPECT_EQ(f.players_in_world(), 0u);
  // The ticket was never looked at.
  EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NULL"), "1");
  // A client with another version is an ordinary event for the server: it must not leave a single
  // warning line.
  EXPECT_TRUE(f.logs().starting("warning").empty()) << testing::PrintToString(f.logs().lines());
}

TEST(SessionProtocol, BeforeHelloEveryRequestIsRefusedAndAnUndecodableDatagramEndsTheSession) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto connected = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(connected);
    BotConnection& bot = **connected;
    const ClientControlMessage action = ClientControlMessage::ActionRequest{7, protocol::GameAction::RequestPlayerState{}};
    const ClientControlMessage zone_request = ClientControlMessage::RequestZoneSnapshot{};
    const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{8, 0, zone::ZoneEdit{}};
    const ClientControlMessage save = ClientControlMessage::SaveSceneRequest{9, 0};
    const ClientControlMessage day = ClientControlMessage::SetDayNightCyclePosition{10, 600.0};
    const ClientControlMessage chat = ClientControlMessage::ChatSend{"hello"};
    // All six requests go out before the first answer is read, so the reads below also check that
    // the session answers in the order of arrival. Adding a request here means adding its answer
    // at the same place below.
    for (const auto* m : {&action, &zone_request, &edit, &save, &day, &chat}) {
      Status sent = co_await bot.send(*m);
      CO_ASSERT_OK(sent);
    }
    // In order: the action's refusal; nothing for the zone request; the edit's refusal and the
    // zone; the save's and the zone; the day/night refusal with the position now; the chat line.
    auto first = co_await next_message(bot);
    CO_ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, ServerControlMessage(ServerControlMessage::ActionResult{
                          7, false, "Send Hello before requesting game actions."}));
    auto second = co_await next_message(bot);
    CO_ASSERT_TRUE(second.has_value());
    // The edit's refusal coming directly after the action's is what shows that the zone request
    // got no answer. Had it been served, a ZoneSnapshotChunk would stand here instead and the
    // comparison would fail.
    EXPECT_EQ(*second, ServerControlMessage(ServerControlMessage::ZoneEditResult{
                           8, false, 0, "Send Hello before editing the scene."}));
    // The transfer has to be read to its last chunk before next_message is used again; a chunk
    // left over would be taken for the answer to the save.
    auto zone = co_await read_zone(bot);
    CO_ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(zone->first, 0u);
    auto third = co_await next_message(bot);
    CO_ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, ServerControlMessage(ServerControlMessage::SaveSceneResult{
                          9, false, 0, "Could not save scene: Send Hello before saving the scene."}));
    auto again = co_await read_zone(bot);
    CO_ASSERT_TRUE(again.has_value());
    auto fourth = co_await next_message(bot);
    CO_ASSERT_TRUE(fourth.has_value());
    auto* day_result = std::get_if<ServerControlMessage::DayNightCyclePositionResult>(&*fourth);
    CO_ASSERT_TRUE(day_result != nullptr);
    EXPECT_EQ(day_result->request_id, 10u);
    EXPECT_FALSE(day_result->accepted);
    EXPECT_EQ(day_result->message, "Send Hello before changing the day/night cycle.");
    // The refusal carries the position the clock has at that moment, which the test cannot know,
    // so only its range is checked: 0 is allowed, 2400 is not.
    EXPECT_GE(day_result->position_seconds, 0.0);
    EXPECT_LT(day_result->position_seconds, 2400.0);
    auto fifth = co_await next_message(bot);
    CO_ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(*fifth, ServerControlMessage(ServerControlMessage::ChatMessage{
                          protocol::ChatChannel::System, std::nullopt, "", "Send Hello before chatting."}));

    // Input before Hello is read and ignored; a datagram that does not decode ends the session.
    Status input = bot.send_input(1);
    CO_ASSERT_OK(input);
    // Nothing answers an ignored input, so its effect is checked by absence: no snapshot within
    // 300 ms. The debug line awaited after the bots are done shows that the datagram did arrive
    // and was not merely lost.
    auto none = co_await bot.next_snapshot(300ms);
    EXPECT_FALSE(none.has_value());
    const std::uint8_t garbage[] = {9, 9, 9};
    Status sent = bot.send_datagram(garbage);
    CO_ASSERT_OK(sent);
    auto why = co_await bot.closed();
    EXPECT_TRUE(why.has_value());
  });
  // The server logs from its own thread, and the bot may see the close before the line is written,
  // so these lines are waited for and not just looked up.
  EXPECT_TRUE(f.wait_log("debug ignoring input datagram before protocol hello peer=127.0."));
  EXPECT_TRUE(f.wait_log("warning QUIC client connection ended error=\"decode game protocol message"));
  // Of the six requests only the ActionRequest is logged as a client action, and it is logged
  // although it was refused, with its request id and the outcome.
  EXPECT_EQ(f.logs().starting("debug processed client action request").size(), 1u);
  EXPECT_NE(f.logs().starting("debug processed client action request")[0].find("request_id=7 accepted=false"),
            std::string::npos);
}

TEST(SessionProtocol, ASignedInSessionGetsTheRefusalsOfWhatIsNotThereYetAndItsZoneOnRequest) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
    CO_ASSERT_TRUE(bot != nullptr);
    // The zone comes once after the Welcome without being asked for. It must be read first:
    // otherwise the read after the request would pick up this transfer and pass even if the
    // request were never answered.
    auto first_zone = co_await read_zone(*bot);
    CO_ASSERT_TRUE(first_zone.has_value());
    const ClientControlMessage zone_request = ClientControlMessage::RequestZoneSnapshot{};
    Status sent = co_await bot->send(zone_request);
    CO_ASSERT_OK(sent);
    auto requested = co_await read_zone(*bot);
    CO_ASSERT_TRUE(requested.has_value());
    EXPECT_EQ(requested->first, 0u);
    // Comparing the whole definition with the first transfer shows that a request sends the same
    // zone again, at revision 0, as long as nobody has edited it.
    EXPECT_EQ(requested->second, first_zone->second);

    const ClientControlMessage action = ClientControlMessage::ActionRequest{3, protocol::GameAction::EquipBestAvailable{}};
    sent = co_await bot->send(action);
    CO_ASSERT_OK(sent);
    auto result = co_await bot->expect<ServerControlMessage::ActionResult>();
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->request_id, 3u);
    EXPECT_FALSE(result->accepted);
    const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{4, 0, zone::ZoneEdit{}};
    sent = co_await bot->send(edit);
    CO_ASSERT_OK(sent);
    auto edited = co_await bot->expect<ServerControlMessage::ZoneEditResult>();
    CO_ASSERT_TRUE(edited.has_value());
    EXPECT_FALSE(edited->accepted);
    // As before Hello, a refused edit is followed by the whole zone, so the result message alone
    // is not the end of the answer.
    auto resent = co_await read_zone(*bot);
    EXPECT_TRUE(resent.has_value());
  });
}

TEST(SessionProtocol, ASecondHelloIsRejectedAndThePlayerStillLeavesTheWorld) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto account = f.add_account("alice");
  auto ticket = f.add_ticket(account);
  auto spare = f.add_ticket(account);
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(bot != nullptr);
    // The second Hello carries an unused, valid ticket of the same account. The rejection
    // therefore can only come from the connection already having a player, and the ticket must
    // still be unconsumed at the end.
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, spare};
    Status sent = co_await bot->send(hello);
    CO_ASSERT_OK(sent);
    auto rejected = co_await bot->expect<ServerControlMessage::SessionRejected>();
    CO_ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ(rejected->message, "This connection already has a player session.");
    auto why = co_await bot->closed();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->reason, "duplicate hello");
  });
  // The bot learns of the close before the server has necessarily finished taking the player out.
  // Both the saved position and the empty world are therefore polled for instead of being read
  // once.
  ASSERT_TRUE(f.wait_scalar("SELECT count(*) FROM player_positions", "1"));
  EXPECT_TRUE(test::wait_until("the player out of the world", [&] { return f.players_in_world() == 0; }));
  // The second ticket was never used.
  EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NULL"), "1");
}

TEST(SessionProtocol, ARefusedSignInIsToldOneTextAndClosed) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto account = f.add_account("alice");
  // One ticket that must be refused, with the name that SCOPED_TRACE shows when its round fails.
  struct Case {
    const char* name;
    protocol::GameTicket ticket;
  };
  auto used = f.add_ticket(account);
  auto disabled = test::AccountRow::named("dora");
  disabled.disabled = true;
  f.db().session().exec(disabled.insert_sql());
  // Each entry fails for another reason: the first ticket is issued but its row is never inserted,
  // the second has a lifetime that ended a minute ago, the third belongs to a disabled account,
  // and the fourth is consumed by the bot that signs in before the loop.
  std::vector<Case> cases = {
      {"unknown", test::issue_ticket(account.account_id).ticket()},
      {"expired", f.add_ticket(account, "-1 minute")},
      {"of a disabled account", f.add_ticket(disabled)},
      {"replayed while its session plays", used},
  };
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    // Consumed by a sign-in that stays.
    auto first = co_await test::signed_in_bot(endpoint, server, used, nullptr);
    CO_ASSERT_TRUE(first != nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto bot = co_await BotConnection::connect(endpoint, server);
      CO_ASSERT_OK(bot);
      const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, c.ticket};
      Status sent = co_await (*bot)->send(hello);
      CO_ASSERT_OK(sent);
      auto rejected = co_await (*bot)->expect<ServerControlMessage::SessionRejected>();
      CO_ASSERT_TRUE(rejected.has_value());
      // The client gets the same text and close reason for each of the four cases, so it cannot
      // tell an unknown ticket from an expired, disabled or replayed one.
      EXPECT_EQ(rejected->message, "Sign-in expired or was rejected. Please sign in again.");
      auto why = co_await (*bot)->closed();
      CO_ASSERT_TRUE(why.has_value());
      EXPECT_EQ(why->reason, "could not join world");
    }
    // Three of the cases concern alice or her tickets, yet none of them may disturb the session
    // she already has: a refused sign-in must not take the character over.
    auto still_playing = co_await first->next_snapshot();
    EXPECT_TRUE(still_playing.has_value());
  });
  auto rejected = f.logs().starting("warning QUIC authentication rejected error=");
  // One warning for each refused case, four in all; the sign-in that succeeded must not add one.
  EXPECT_EQ(rejected.size(), cases.size());
  for (const auto& line : rejected) {
    EXPECT_NE(line.find("game login ticket is invalid, expired, or already used"), std::string::npos) << line;
    EXPECT_NE(line.find("peer=127.0."), std::string::npos) << line;
  }
  // Tickets are credentials, so each captured line, whatever its level, is searched for the text
  // of each ticket, including the one that was accepted at first.
  for (const auto& line : f.logs().lines()) {
    for (const Case& c : cases) EXPECT_EQ(line.find(c.ticket.text()), std::string::npos) << line;
  }
}

// The value of one field of a log line ("name=value", a value with spaces in quotes); empty when
// the line has no such field.
std::string log_field(const std::string& line, const std::string& name) {
  // The leading space and the equals sign make the match exact: looking for player_session does
  // not stop at by_player_session, because an underscore and not a space comes before it there. A
  // field at the very start of a line is not found for the same reason.
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return {};
  // Skips the space, the name and the equals sign. In the line info a=7 b="x y" the field a is
  // found at 4, so its value begins at 4 + 1 + 2 = 7.
  std::size_t begin = at + name.size() + 2;
  // For b in that line begin is 11, the opening quote, and the closing one is at 15, so 15 - 11 -
  // 1 = 3 characters from 12 on give x y. The bounds check comes first because an empty value at
  // the end of the line leaves begin equal to the size.
  if (begin < line.size() && line[begin] == '"') return line.substr(begin + 1, line.find('"', begin + 1) - begin - 1);
  // For the last field there is no further space: find gives npos, the count becomes huge, and
  // substr cuts it off at the end of the line.
  return line.substr(begin, line.find(' ', begin) - begin);
}

// Two tickets of one account lead to one character, so the second sign-in is accepted and the
// first connection has to give way. The test follows this from both sides: the Welcomes and close
// reason the bots see, then the log lines that tie the two sessions together.
TEST(SessionProtocol, ALaterSignInTakesTheCharacterOverAndTheOlderSessionIsClosed) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto account = f.add_account("alice");
  auto first_ticket = f.add_ticket(account);
  auto second_ticket = f.add_ticket(account);
  const quic::SocketAddress server = f.server().address();
  ServerControlMessage::Welcome first_welcome, second_welcome;
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto first = co_await test::signed_in_bot(endpoint, server, first_ticket, &first_welcome);
    CO_ASSERT_TRUE(first != nullptr);
    auto second = co_await test::signed_in_bot(endpoint, server, second_ticket, &second_welcome);
    CO_ASSERT_TRUE(second != nullptr);
    EXPECT_EQ(second_welcome.player_id, first_welcome.player_id);
    // Session ids count up by one per sign-in. This holds exactly because the server is the test's
    // own and nobody else signs in between the two.
    EXPECT_EQ(second_welcome.session_id, first_welcome.session_id + 1);
    // At the periodic check, even without a message of its own.
    auto why = co_await first->closed();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->reason, "session superseded");
    auto snapshot = co_await second->next_snapshot();
    CO_ASSERT_TRUE(snapshot.has_value());
    // The character is still in the world after the older session has closed: the end of a
    // superseded session must not remove the player that the newer one now controls.
    EXPECT_EQ(snapshot->entities.at(0).entity_id, second_welcome.player_id);
  });
  // The older session's end is logged once, with both player sessions as their sign-ins named them.
  ASSERT_TRUE(test::wait_until("the superseded session's log line",
                               [&] { return !f.logs().starting("info QUIC session superseded").empty(); }));
  // The second sign-in starts only after the first bot has its Welcome, so index 0 is the older
  // session and index 1 the one that replaced it.
  const auto signed_in = f.logs().starting("info QUIC session initialized");
  ASSERT_EQ(signed_in.size(), 2u);
  const auto superseded = f.logs().starting("info QUIC session superseded");
  ASSERT_EQ(superseded.size(), 1u);
  const std::string& line = superseded.front();
  EXPECT_EQ(log_field(line, "session_id"), std::to_string(first_welcome.session_id)) << line;
  EXPECT_EQ(log_field(line, "character_id"), first_welcome.player_id.to_string()) << line;
  EXPECT_EQ(log_field(line, "player_session"), log_field(signed_in[0], "player_session")) << line;
  EXPECT_EQ(log_field(line, "by_player_session"), log_field(signed_in[1], "player_session")) << line;
  // Without this the two comparisons above could both hold with one and the same value. The peer
  // cannot serve to tell the sessions apart, as both bots share a client endpoint.
  EXPECT_NE(log_field(signed_in[0], "player_session"), log_field(signed_in[1], "player_session"));
  EXPECT_EQ(log_field(line, "peer"), log_field(signed_in[0], "peer")) << line;
}

// An account session can be revoked in two ways, by disabling the account or by raising its
// session version. Each gets a fixture of its own, hence a fresh database and server, so the first
// change cannot influence the second round.
TEST(SessionProtocol, ARevokedAccountSessionIsClosedAtTheNextCheck) {
  const char* changes[] = {"disabled_at = CURRENT_TIMESTAMP", "session_version = session_version + 1"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    SessionFixture f;
    test::GameServerSetup setup;
    setup.session.account_check_interval = 100ms;
    SKIP_WITHOUT_SERVER(f, std::move(setup));
    auto account = f.add_account("alice");
    auto ticket = f.add_ticket(account);
    const quic::SocketAddress server = f.server().address();
    f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
      auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
      CO_ASSERT_TRUE(bot != nullptr);
      // About three checks at 100 ms go by with the account unchanged. They must leave the
      // connection open, or the close after the update would prove nothing.
      auto early = co_await bot->closed(300ms);
      EXPECT_FALSE(early.has_value());
      // The update has no WHERE clause because the database holds only this one account.
      f.db().session().exec(std::string("UPDATE accounts SET ") + change);
      auto why = co_await bot->closed();
      CO_ASSERT_TRUE(why.has_value());
      EXPECT_EQ(why->reason, "account session revoked");
    });
    EXPECT_TRUE(f.wait_log("warning closing game connection after account session revocation peer=127.0."));
    EXPECT_NE(f.logs().starting("warning closing game connection")[0].find("account_id=" + account.account_id.to_string()),
              std::string::npos);
  }
}

TEST(SessionProtocol, ARevokedAdminRightEndsAtTheNextAccountCheck) {
  SessionFixture f;
  test::GameServerSetup setup;
  setup.session.account_check_interval = 100ms;
  SKIP_WITHOUT_SERVER(f, std::move(setup));
  auto account = f.add_account("ada", true);
  auto ticket = f.add_ticket(account);
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
    CO_ASSERT_TRUE(bot != nullptr);
    EXPECT_TRUE(welcome.is_game_admin);
    // Long enough for two checks at 100 ms, which must not report a right that is still there as
    // revoked.
    co_await runtime::sleep_for(250ms);
    EXPECT_TRUE(f.logs().starting("info game admin right revoked").empty());
    f.db().session().exec("UPDATE accounts SET is_game_admin = FALSE");
    // Awaited and not blocked on, so the runtime that drives the bot keeps running while the
    // server gets round to its next check.
    CO_ASSERT_TRUE(co_await test::co_wait_until("the server's line of the revoked right", [&] {
      return !f.logs().starting("info game admin right revoked").empty();
    }));
    // The session goes on without the right.
    auto snapshot = co_await bot->next_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    // Losing the admin right is not a revoked account session: about two more checks pass and the
    // connection must stay open.
    auto still_open = co_await bot->closed(200ms);
    EXPECT_FALSE(still_open.has_value());
  });
  // Further checks ran after the right was gone, so a count of one shows that the line is written
  // when the right changes and not at each check that finds it missing.
  EXPECT_EQ(f.logs().starting("info game admin right revoked for the session peer=127.0.").size(), 1u);
}

// An account check that gets no answer (here the accounts table is briefly away) is no revocation:
// the session plays on through the grace period, and ends only past it.
TEST(SessionProtocol, AnAccountCheckWithoutAnAnswerEndsTheSessionOnlyPastTheGrace) {
  // One length of the grace period: whether the session must outlive the failing checks, and the
  // start of the log line that shows a check has failed.
  struct Case {
    const char* name;
    std::chrono::milliseconds grace;
    bool stays;
    const char* logged;
  };
  // With checks every 50 ms, the table is away for far less than 60 s, so the first session gets
  // only the line about checking again. A grace of 0 ms leaves no room for a failed check, and the
  // session ends with an error.
  const Case cases[] = {
      {"within the grace", 60s, true, "warning could not check the account session; checking again"},
      {"past the grace", 0ms, false, "warning QUIC client connection ended error=\"validate active game account session"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    test::GameServerSetup setup;
    setup.session.account_check_interval = 50ms;
    setup.session.account_check_grace = c.grace;
    SKIP_WITHOUT_SERVER(f, std::move(setup));
    auto ticket = f.add_ticket(f.add_account("alice"));
    const quic::SocketAddress server = f.server().address();
    f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
      auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
      CO_ASSERT_TRUE(bot != nullptr);
      // Renaming the table makes the check's query fail while the account row stays as it is. The
      // check thus gets an error, which the server must keep apart from an answer that says the
      // account is revoked.
      f.db().session().exec("ALTER TABLE accounts RENAME TO accounts_away");
      // The result is kept and tested only after the table has its name back; asserting here would
      // leave the coroutine with the table still renamed. The wait blocks the bots' thread, but
      // the server checks on its own thread and goes on.
      const bool failed = f.wait_log(c.logged);
      // Watched a while where it must stay open, awaited where it must close.
      auto during = co_await bot->closed(c.stays ? runtime::Duration(300ms) : test::kWaitDeadline);
      f.db().session().exec("ALTER TABLE accounts_away RENAME TO accounts");
      EXPECT_TRUE(failed);
      if (c.stays) {
        EXPECT_FALSE(during.has_value()) << during->to_string();
        // Checks that answer again: the game goes on.
        co_await runtime::sleep_for(200ms);
        // By now about four checks have run against the restored table. A snapshot and a
        // connection that stays open show that the earlier failures left nothing behind that ends
        // the session later.
        auto snapshot = co_await bot->next_snapshot();
        EXPECT_TRUE(snapshot.has_value());
        auto after = co_await bot->closed(200ms);
        EXPECT_FALSE(after.has_value()) << after->to_string();
      } else {
        EXPECT_TRUE(during.has_value());
      }
    });
  }
}

// The acknowledgement names the input that arrived last, not the highest number seen: after 5 and
// then 3 the snapshots must say 3.
TEST(SessionProtocol, InputSequencesAreAcknowledgedAsTheyCome) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(bot != nullptr);
    auto before = co_await bot->next_snapshot();
    CO_ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->acknowledged_input, 0u);
    // 5, then 3: the latest wins.
    for (std::uint32_t seq : {5u, 3u}) {
      Status sent = bot->send_input(seq);
      CO_ASSERT_OK(sent);
      // Datagrams may overtake each other or arrive together. The pause lets 5 be taken in before
      // 3 is sent, so that 3 really is the later one.
      co_await runtime::sleep_for(30ms);
    }
    std::uint32_t acknowledged = 0;
    // Snapshots made before the input arrived still say 0 or 5, so they are read until one says 3.
    // The limit of 40, some two seconds of ticks, ends the loop if the server sticks to 5.
    for (int n = 0; n < 40 && acknowledged != 3; ++n) {
      auto s = co_await bot->next_snapshot();
      CO_ASSERT_TRUE(s.has_value());
      acknowledged = s->acknowledged_input;
    }
    EXPECT_EQ(acknowledged, 3u);
  });
}

TEST(SessionProtocol, TheConnectedPlayersAreSentOnlyWhenTheyChange) {
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
    CO_ASSERT_TRUE(bot != nullptr);
    // Ten ticks of snapshots with the same player list.
    co_await runtime::sleep_for(500ms);
    int lists = 0;
    // Empties what has piled up: the loop ends once nothing comes for 10 ms, which is shorter than
    // the gap between two ticks, so a running stream of snapshots does not keep it going. Items
    // with index 0 are control messages; the rest are passed over.
    while (auto item = co_await bot->next_item(10ms)) {
      if (item->index() == 0 && std::holds_alternative<ServerControlMessage::ConnectedPlayers>(std::get<0>(*item))) ++lists;
    }
    // The single list is the one that comes with signing in. A second would mean that the list is
    // sent again although nothing in it has changed.
    EXPECT_EQ(lists, 1);
    const Uuid id = welcome.player_id;
    // Renames the player directly in the server's world, under the world lock, as no client
    // request is used for it. The call runs on the server's thread, so the id is captured by
    // value.
    f.server().call([id](const WorldSimulation& sim) -> runtime::Task<void> {
      auto world = co_await sim.inner().world.lock();
      world->players.at(id).character.display_name = "Alicia";
    });
    auto renamed = co_await bot->expect<ServerControlMessage::ConnectedPlayers>();
    CO_ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->players, (std::vector<protocol::ConnectedPlayerSnapshot>{{id, "Alicia"}}));
  });
}

TEST(SessionProtocol, TheReaderTakesFramesUpToTheLimitAndEndsTheSessionOnABadLength) {
  // A frame length that the reader must refuse, and the error the session then ends with, which
  // repeats that length.
  struct Case {
    const char* name;
    std::uint32_t length;
    const char* error;
  };
  const Case cases[] = {{"empty frame", 0, "read client control message: invalid control message size: 0"},
                        {"one byte too long", 65537, "read client control message: invalid control message size: 65537"}};
  SessionFixture f;
  SKIP_WITHOUT_SERVER(f);
  auto account = f.add_account("alice");
  std::vector<protocol::GameTicket> tickets;
  // A ticket is good for one sign-in, so each case needs its own; they can all belong to the same
  // account.
  for (std::size_t i = 0; i < std::size(cases); ++i) tickets.push_back(f.add_ticket(account));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    // A frame of exactly 65,536 bytes is read and answered.
    {
      auto bot = co_await BotConnection::connect(endpoint, server);
      CO_ASSERT_OK(bot);
      // The encoding adds 12 bytes around the text, so 65,536 - 4 - 8 = 65,524 letters make a body
      // of exactly the limit. The size check below guards this sum: if the encoding changes, the
      // message would no longer test the edge.
      const ClientControlMessage big = ClientControlMessage::ChatSend{std::string(65536 - 4 - 8, 'a')};
      auto body = protocol::encode_control_body(big);
      CO_ASSERT_OK(body);
      EXPECT_EQ(body->size(), 65536u);
      Status sent = co_await (*bot)->send(big);
      CO_ASSERT_OK(sent);
      auto line = co_await (*bot)->expect<ServerControlMessage::ChatMessage>();
      CO_ASSERT_TRUE(line.has_value());
      // This bot never signed in, so the refusal is the expected answer, and it is proof enough:
      // the session had to read and decode the whole frame to know that it was a chat line.
      EXPECT_EQ(line->text, "Send Hello before chatting.");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      auto bot = co_await test::signed_in_bot(endpoint, server, tickets[i], nullptr);
      CO_ASSERT_TRUE(bot != nullptr);
      // Only the header is sent and no body ever follows. The reader therefore has to refuse the
      // length on its own; one that waited for 65,537 bytes first would hang and the bot would see
      // no close.
      const protocol::ControlFrameHeader header = protocol::control_frame_header(cases[i].length);
      Status sent = co_await bot->send_bytes(header);
      CO_ASSERT_OK(sent);
      auto why = co_await bot->closed();
      EXPECT_TRUE(why.has_value());
    }
  });
  // The world is read only once after these waits and not polled, so the test relies on the player
  // being gone by the time the end of the session is logged.
  for (const Case& c : cases) {
    EXPECT_TRUE(f.wait_log(std::string("warning QUIC client connection ended error=\"") + c.error + "\"")) << c.name;
  }
  // Each admitted player was taken out again.
  EXPECT_EQ(f.players_in_world(), 0u);
}

TEST(SessionProtocol, APlayerAdmittedWithoutAnAccountSessionIsStillTakenOutOfTheWorld) {
  // A join that registers the character but reports no account session: the session ends with
  // an error, and the connection task must still find the player to remove.
  SessionFixture f;
  test::GameServerSetup setup;
  // Replaces the server's sign-in step. The real sign-in runs first so that the ticket is consumed
  // and the character loaded; only then is the player registered again in the state the test
  // needs.
  setup.session.join = [](const WorldSimulation& sim, protocol::GameTicket ticket) -> runtime::Task<Result<simulation::JoinedPlayer>> {
    auto joined = co_await sim.connect_authenticated(std::move(ticket));
    if (!joined) co_return joined;
    // Taken out and put back at another tile, without its account.
    const std::optional<Uuid> session = joined->session_id;
    // The character has to leave before it can join anew without its account. The session id from
    // the first join says which session is leaving.
    Status left = co_await sim.disconnect_player(joined->player_id, session);
    if (!left) co_return fail(std::move(left.error()));
    simulation::PersistedCharacter character = joined->character;
    character.tile_x = 2;
    character.tile_y = 3;
    // An empty account session is the point of the test: the join succeeds, so the player is in
    // the world, but the session lacks what it needs to go on.
    const std::optional<database::AccountSession> none;
    co_return co_await sim.connect_character(none, std::move(character), false);
  };
  SKIP_WITHOUT_SERVER(f, std::move(setup));
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(bot);
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
    Status sent = co_await (*bot)->send(hello);
    CO_ASSERT_OK(sent);
    auto welcome = co_await (*bot)->expect<ServerControlMessage::Welcome>(1s);
    EXPECT_FALSE(welcome.has_value());
    auto why = co_await (*bot)->closed();
    EXPECT_TRUE(why.has_value());
  });
  EXPECT_TRUE(f.wait_log(
      "warning QUIC client connection ended error=\"authenticated player is missing account session metadata\""));
  // The tile tells which removal saved the position. The first disconnect happened at the original
  // tile, so 2,3 can only come from the connection task taking out the player that was put back.
  EXPECT_TRUE(f.wait_scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions", "2,3"));
  EXPECT_EQ(f.players_in_world(), 0u);
}


// The idle timeout of the server in the keep-alive test, and how long its sign-in is held back.
constexpr std::chrono::seconds kKeepAliveTestIdle{2};
// Three times the idle timeout of 2 s, so the sign-in waits 6 s, well past the point where a
// silent connection is dropped. Deriving it keeps that relation when the timeout changes.
constexpr std::chrono::seconds kKeepAliveTestHeldBack = 3 * kKeepAliveTestIdle;

TEST(SessionProtocol, ASignInHeldBackPastTheIdleTimeoutStillGetsInWhileAQuietConnectionExpires) {
  // The server's idle timeout is the one in force (the smaller end's). A sign-in that waits for
  // the database three times as long is kept alive meanwhile; a connection that sends no Hello
  // is not.
  SessionFixture f;
  test::GameServerSetup setup;
  setup.transport.idle_timeout = kKeepAliveTestIdle;
  setup.session.join = [](const WorldSimulation& sim, protocol::GameTicket ticket) -> runtime::Task<Result<simulation::JoinedPlayer>> {
    // The delay comes before the ticket is looked at, so the waiting client hears nothing from the
    // game protocol for 6 s. Whatever keeps its connection open has to come from below that
    // protocol.
    co_await runtime::sleep_for(kKeepAliveTestHeldBack);
    co_return co_await sim.connect_authenticated(std::move(ticket));
  };
  SKIP_WITHOUT_SERVER(f, std::move(setup));
  auto ticket = f.add_ticket(f.add_account("alice"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    // This connection is the control. It is opened first and sends nothing; if it stayed open too,
    // the waiting one surviving would say nothing about keeping a sign-in alive.
    auto quiet = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(quiet);
    auto waiting = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(waiting);
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
    Status sent = co_await (*waiting)->send(hello);
    CO_ASSERT_OK(sent);
    // The bound only catches a hang.
    auto welcome = co_await (*waiting)->expect<ServerControlMessage::Welcome>(kKeepAliveTestHeldBack + 30s);
    EXPECT_TRUE(welcome.has_value()) << "the waiting sign-in was dropped: "
                                     << (*waiting)->connection().close_reason().value_or(quic::CloseReason{}).to_string();
    EXPECT_FALSE((*waiting)->connection().is_closed());
    // The quiet one ended on its own by then, on the idle timeout.
    auto why = co_await (*quiet)->closed(30s);
    CO_ASSERT_TRUE(why.has_value());
    // The kind matters here: it shows that the connection ran out of time, and was not closed by
    // the server for some other reason.
    EXPECT_EQ(why->kind, quic::CloseReason::Kind::IdleTimeout) << why->to_string();
    // And the player plays on.
    auto snapshot = co_await (*waiting)->next_snapshot();
    EXPECT_TRUE(snapshot.has_value());
  });
}

// How long the busy-server test lets a sign-in wait for its turn.
constexpr std::chrono::seconds kBusyTestTurnWait{1};

TEST(SessionProtocol, ASignInThatGetsNoTurnInTimeIsRefusedAsBusyAndItsTicketStaysForTheNextTry) {
  // Every sign-in turn is taken (a saturated server), so a Hello can only wait: it must get the
  // refusal within the turn wait, never silence, and the same ticket signs in once turns free up.
  SessionFixture f;
  test::GameServerSetup setup;
  // Shortened so that the refusal comes after one second. The log text checked at the end names
  // this time, so the two have to change together.
  setup.simulation.sign_in_turn_wait = kBusyTestTurnWait;
  SKIP_WITHOUT_SERVER(f, std::move(setup));
  const auto alice = f.add_account("alice");
  auto ticket = f.add_ticket(alice);
  // Every turn is taken by a task of the server's, which hands them back once told to (or when
  // the server goes).
  auto [release_tx, release_rx] = runtime::oneshot_channel<std::monostate>();
  // Shared because both the function passed to the server and the task it spawns need the
  // receiver, and the task goes on after that function has returned.
  auto release = std::make_shared<runtime::OneshotReceiver<std::monostate>>(std::move(release_rx));
  f.server().call([release](const WorldSimulation& sim) -> runtime::Task<void> {
    runtime::Runtime& rt = co_await runtime::current_runtime();
    std::vector<simulation::SignInTurns::Turn> turns;
    for (;;) {
      // A deadline of now means take a turn only if one is free at once. The loop therefore
      // collects every turn, however many the server has, and stops at the first refusal. The call
      // returns after that, so no turn is left when the bot connects.
      auto turn = co_await sim.inner().sign_in_turns.take_until(runtime::Clock::now());
      if (!turn) break;
      turns.push_back(std::move(*turn));
    }
    // The turns and the receiver are passed as parameters and not captured: parameters live in the
    // coroutine's own frame, while captures would go with the temporary lambda at the end of this
    // statement. The turns are held merely by existing, until the task ends.
    rt.spawn([]([[maybe_unused]] std::vector<simulation::SignInTurns::Turn> held,
                std::shared_ptr<runtime::OneshotReceiver<std::monostate>> release) -> runtime::Task<void> {
      (void)co_await release->recv();
    }(std::move(turns), release));
  });
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(bot);
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
    Status sent = co_await (*bot)->send(hello);
    CO_ASSERT_OK(sent);
    // The refusal comes after the turn wait.
    auto rejected = co_await (*bot)->expect<ServerControlMessage::SessionRejected>();
    CO_ASSERT_TRUE(rejected.has_value());
    // The client is told the same as for a bad ticket; that the server was busy stands only in the
    // log.
    EXPECT_EQ(rejected->message, "Sign-in expired or was rejected. Please sign in again.");
    auto why = co_await (*bot)->closed();
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->reason, "could not join world");
    // The refusal came before the ticket was consumed. This is what makes a second try with the
    // same ticket possible.
    EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NULL"), "1");
    // Once the turns are handed back, the same ticket gets in.
    (void)release_tx.send(std::monostate{});
    // The send only wakes the task that holds the turns, so they may still be taken when this
    // Hello arrives. It then waits for one like any other sign-in, within its own turn wait.
    auto again = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(again != nullptr);
  });
  auto refused = f.logs().starting("warning QUIC authentication rejected error=");
  // Exactly one refusal: the second sign-in, made with the same ticket, must not have been turned
  // away.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("server too busy: no sign-in turn within 1 s"), std::string::npos) << refused[0];
}

}  // namespace
}  // namespace kestrove::server
