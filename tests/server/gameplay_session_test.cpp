// Game actions over real QUIC: a signed-in bot's ActionRequest gets its ActionResult with the
// request's id, then the new sheet when the action produced one, and a MoveTo walks the player in
// the world snapshots that follow.

#include <gtest/gtest.h>

#include <set>

#include "server/session_fixture.hpp"
#include "server/world_fixture.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::GameAction;
using protocol::ServerControlMessage;
using test::SessionFixture;

// Plays one signed-in bot against a running server and follows its actions from request to reply
// to stored rows. next_reply filters the control messages down to action results and sheets, and
// request and sheet_next build on it by accepting just one of the two kinds. A reply of the wrong
// kind is consumed and comes back as an empty value, so the test has to read the sheets exactly
// where the server sends them: one after joining and one after an accepted action that produces
// it.
constexpr const char* kAlice = "51111111-1111-4111-8111-111111111111";

// The next ActionResult or PlayerState, passing over the zone, chat and player-list messages a
// session also sends.
runtime::Task<std::optional<ServerControlMessage>> next_reply(BotConnection& bot) {
  for (;;) {
    auto item = co_await bot.next_item();
    // Index 0 of the item is a control message. A missing item and an item of another kind both
    // end the wait with an empty result, so callers have to check for it.
    if (!item || item->index() != 0) co_return std::nullopt;
    ServerControlMessage& m = std::get<0>(*item);
    if (std::holds_alternative<ServerControlMessage::ActionResult>(m) ||
        std::holds_alternative<ServerControlMessage::PlayerState>(m)) {
      co_return std::move(m);
    }
  }
}

// Sends one action and insists that the next reply is an ActionResult. A sheet arriving first
// counts as a failure, which is how the order of result before sheet gets checked. Comparing the
// request id is left to the caller.
runtime::Task<std::optional<ServerControlMessage::ActionResult>> request(BotConnection& bot, std::uint64_t id,
                                                                         const GameAction& action) {
  const ClientControlMessage message = ClientControlMessage::ActionRequest{id, action};
  Status sent = co_await bot.send(message);
  if (!sent) {
    ADD_FAILURE() << sent.error().chain();
    co_return std::nullopt;
  }
  auto reply = co_await next_reply(bot);
  if (!reply || !std::holds_alternative<ServerControlMessage::ActionResult>(*reply)) {
    ADD_FAILURE() << "no ActionResult came next";
    co_return std::nullopt;
  }
  co_return std::get<ServerControlMessage::ActionResult>(std::move(*reply));
}

// Unlike request, this reports no failure by itself; the caller has to check for the empty value.
runtime::Task<std::optional<protocol::PlayerStateSnapshot>> sheet_next(BotConnection& bot) {
  auto reply = co_await next_reply(bot);
  if (!reply || !std::holds_alternative<ServerControlMessage::PlayerState>(*reply)) co_return std::nullopt;
  co_return std::get<ServerControlMessage::PlayerState>(std::move(*reply)).snapshot;
}

TEST(GameplaySession, ActionsAreAnsweredInOrderWithTheSheetAfterThemAndMoveToWalks) {
  SessionFixture f;
  test::GameServerSetup setup;
  setup.zone = test::gameplay_zone();
  setup.content = test::gameplay_content();
  if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  const test::AccountRow account = f.add_account("alice");
  // The account's character exists already, with a sword in its backpack.
  const test::CharacterRows alice{kAlice, "Alice", 1, 1, {{"strength", 3}}, {{3, "iron_sword", 1}}};
  // The character is linked to the account before the bot signs in, so that the welcome can be
  // checked against kAlice.
  f.db().session().exec(alice.insert_sql() +
                        fmt::format("INSERT INTO account_characters (account_id, player_id) VALUES ('{}', '{}')",
                                    account.account_id.to_string(), kAlice));
  auto ticket = f.add_ticket(account);
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
    CO_ASSERT_TRUE(bot != nullptr);
    CO_ASSERT_TRUE(welcome.player_id == *Uuid::parse(kAlice));
    // The sheet every join sends.
    auto joined = co_await sheet_next(*bot);
    // Reading this sheet also clears the way: left in the queue, it would be the next reply to
    // request 11 and fail it.
    CO_ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->inventory.size(), 1u);

    auto equipped = co_await request(*bot, 11, GameAction::EquipBestAvailable{});
    CO_ASSERT_TRUE(equipped.has_value());
    EXPECT_EQ(equipped->request_id, 11u);
    EXPECT_TRUE(equipped->accepted);
    EXPECT_EQ(equipped->message, "Equipped the available item.");
    auto after_equip = co_await sheet_next(*bot);
    CO_ASSERT_TRUE(after_equip.has_value());
    EXPECT_TRUE(after_equip->inventory.empty());
    EXPECT_EQ(after_equip->equipment,
              (std::vector<protocol::EquipmentSlotSnapshot>{{"main_hand", "iron_sword", "Iron sword"}}));

    // A refusal carries no sheet: the next reply is already the next request's.
    auto nothing = co_await request(*bot, 12, GameAction::EquipBestAvailable{});
    CO_ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->request_id, 12u);
    EXPECT_FALSE(nothing->accepted);
    EXPECT_EQ(nothing->message, "There is no unequipped item to equip.");
    auto state = co_await request(*bot, 13, GameAction::RequestPlayerState{});
    CO_ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->request_id, 13u);
    EXPECT_TRUE(state->accepted);
    EXPECT_EQ(state->message, "Current character state.");
    auto current = co_await sheet_next(*bot);
    CO_ASSERT_TRUE(current.has_value());
    // Asking for the state changes nothing, so the sheet equals the one sent after equipping.
    EXPECT_EQ(*current, *after_equip);

    auto moved = co_await request(*bot, 14, GameAction::MoveTo{{4, 1}});
    CO_ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->request_id, 14u);
    EXPECT_TRUE(moved->accepted);
    EXPECT_EQ(moved->message, "Movement path accepted.");
    // Three steps along the row, one every five ticks.
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    bool arrived = false;
    // Gives up after 200 snapshots, so a player who does not arrive ends in a failed expectation.
    for (int i = 0; i < 200 && !arrived; ++i) {
      auto snapshot = co_await bot->next_snapshot();
      CO_ASSERT_TRUE(snapshot.has_value());
      for (const auto& e : snapshot->entities) {
        if (e.entity_id != welcome.player_id) continue;
        seen.insert({e.tile_x, e.tile_y});
        arrived = e.tile_x == 4 && e.tile_y == 1;
      }
    }
    EXPECT_TRUE(arrived);
    for (const auto& [x, y] : seen) {
      EXPECT_EQ(y, 1);
      EXPECT_TRUE(x >= 1 && x <= 4) << x;
    }
    // Two different tiles are enough, so the test does not depend on receiving a snapshot for each
    // step.
    EXPECT_GE(seen.size(), 2u);
  });
  // The position row is polled for, as it may be written after the snapshots show the arrival; the
  // equipment row is read once.
  EXPECT_TRUE(f.wait_scalar(fmt::format("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE player_id = '{}'",
                                        kAlice),
                            "4,1"));
  EXPECT_EQ(f.db().session().scalar(
                fmt::format("SELECT item_id FROM player_equipment WHERE player_id = '{}' AND equipment_slot = 'main_hand'",
                            kAlice)),
            "iron_sword");
}

}  // namespace
}  // namespace kestrove::server
