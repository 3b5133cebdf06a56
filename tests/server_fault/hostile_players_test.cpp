// Hostile signed-in players over real QUIC: a chat flood, zone edits without the right or on a
// stale revision, a scene save racing another administrator's edit, a walk to a tile outside the
// zone and an interaction with a made-up entity. Each is answered with its own text, and another
// player's snapshot datagrams keep coming all the while (tick_watch.hpp).

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "core/file.hpp"
#include "server/session_fixture.hpp"
#include "server/session_messages.hpp"
#include "server_fault/tick_watch.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ChatChannel;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using test::SessionFixture;
using zone::ZoneEdit;

ZoneEdit paint(std::uint32_t x, std::uint32_t y) { return ZoneEdit::PaintTiles{{{x, y}}, zone::GroundTilePreset::Stone}; }

// The zone's revision now, from a fresh zone transfer.
runtime::Task<std::optional<std::uint64_t>> revision_now(BotConnection& bot) {
  const ClientControlMessage ask = ClientControlMessage::RequestZoneSnapshot{};
  Status sent = co_await bot.send(ask);
  if (!sent) co_return std::nullopt;
  auto zone = co_await test::read_zone(bot);
  if (!zone) co_return std::nullopt;
  co_return zone->first;
}

// Sends `count` copies of the edit request and checks that each is refused with `message` at
// `revision` and followed by the zone of that revision.
runtime::Task<bool> refused_edits(BotConnection& bot, int count, std::uint64_t base, std::uint64_t revision,
                                  std::string_view message) {
  for (int i = 0; i < count; ++i) {
    const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{static_cast<std::uint64_t>(i), base, paint(9, 9)};
    Status sent = co_await bot.send(edit);
    if (!sent) co_return false;
  }
  bool all = true;
  for (int i = 0; i < count; ++i) {
    auto result = co_await bot.expect<ServerControlMessage::ZoneEditResult>();
    if (!result) co_return false;
    all = all && !result->accepted && result->revision == revision && result->message == message &&
          result->request_id == static_cast<std::uint64_t>(i);
    auto zone = co_await test::read_zone(bot);
    all = all && zone && zone->first == revision;
  }
  co_return all;
}

runtime::Task<std::optional<ServerControlMessage::ActionResult>> act(BotConnection& bot, std::uint64_t id,
                                                                      const protocol::GameAction& action) {
  const ClientControlMessage request = ClientControlMessage::ActionRequest{id, action};
  Status sent = co_await bot.send(request);
  if (!sent) co_return std::nullopt;
  co_return co_await bot.expect<ServerControlMessage::ActionResult>();
}

TEST(HostilePlayers, EachIsAnsweredWithItsTextAndNoneStopsAnotherPlayersSnapshots) {
  test::TempDir dir;
  const std::string zone_file = dir.path("meadow.json");
  SessionFixture f;
  test::GameServerSetup setup;
  setup.simulation.zone_file = zone_file;
  if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  auto watcher_ticket = f.add_ticket(f.add_account("watcher"));
  auto mallory_ticket = f.add_ticket(f.add_account("mallory"));
  auto chatter_ticket = f.add_ticket(f.add_account("chatter"));
  auto ada_ticket = f.add_ticket(f.add_account("ada", true));
  auto bea_ticket = f.add_ticket(f.add_account("bea", true));
  const quic::SocketAddress server = f.server().address();
  test::TickWatch w;
  // Per racing round: whether the save was accepted, and whether the file then held that round's edit.
  std::vector<std::pair<bool, bool>> races;

  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    runtime::Runtime& rt = co_await runtime::current_runtime();
    auto watcher = co_await test::signed_in_bot(endpoint, server, watcher_ticket, nullptr);
    CO_ASSERT_TRUE(watcher != nullptr);
    rt.spawn(test::watch_ticks(watcher.get(), &w));
    // Every player connects from an endpoint (a source address) of its own.
    std::deque<quic::ClientEndpoint> endpoints;
    auto fresh = [&]() -> quic::ClientEndpoint& {
      endpoints.push_back(*quic::ClientEndpoint::bind(rt, test::GameServerThread::client_config(),
                                                      bots::bot_source(10 + endpoints.size())));
      return endpoints.back();
    };
    ServerControlMessage::Welcome mallory_welcome, chatter_welcome;
    auto mallory = co_await test::signed_in_bot(fresh(), server, mallory_ticket, &mallory_welcome);
    auto chatter = co_await test::signed_in_bot(fresh(), server, chatter_ticket, &chatter_welcome);
    auto ada = co_await test::signed_in_bot(fresh(), server, ada_ticket, nullptr);
    auto bea = co_await test::signed_in_bot(fresh(), server, bea_ticket, nullptr);
    CO_ASSERT_TRUE(mallory && chatter && ada && bea);
    for (BotConnection* bot : {mallory.get(), chatter.get(), ada.get(), bea.get()}) {
      auto joined = co_await test::read_zone(*bot);  // the zone every join sends
      CO_ASSERT_TRUE(joined.has_value());
    }
    CO_ASSERT_TRUE(co_await w.watching());

    // Cases are named lambdas passed by reference: no temporary is handed to a coroutine here.
    auto chat_flood = [&]() -> runtime::Task<bool> {
      constexpr int kLines = 60;
      for (int i = 0; i < kLines; ++i) {
        const ClientControlMessage chat = ClientControlMessage::ChatSend{"spam " + std::to_string(i)};
        Status sent = co_await mallory->send(chat);
        if (!sent) co_return false;
      }
      int own = 0, refused = 0;
      while (own + refused < kLines) {
        auto line = co_await mallory->expect<ServerControlMessage::ChatMessage>();
        if (!line) co_return false;
        if (line->channel == ChatChannel::System && line->text == "You are sending messages too quickly.") ++refused;
        else if (line->sender_id == mallory_welcome.player_id) ++own;
      }
      // Another player still chats: its line comes back to it after the flooder's five.
      const ClientControlMessage chat = ClientControlMessage::ChatSend{"still here"};
      Status sent = co_await chatter->send(chat);
      if (!sent) co_return false;
      int heard_spam = 0;
      for (;;) {
        auto line = co_await chatter->expect<ServerControlMessage::ChatMessage>();
        if (!line) co_return false;
        if (line->sender_id == chatter_welcome.player_id) break;
        ++heard_spam;
      }
      co_return own == 5 && refused == kLines - 5 && heard_spam == 5;
    };
    co_await w.run_case("a chat flood", chat_flood);

    auto not_admin = [&]() -> runtime::Task<bool> {
      co_return co_await refused_edits(*mallory, 20, 0, 0, "Game admin privileges are required to edit the scene.");
    };
    co_await w.run_case("edits from a player without the right", not_admin);

    auto stale = [&]() -> runtime::Task<bool> {
      const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{100, 0, paint(1, 2)};
      Status sent = co_await ada->send(edit);
      if (!sent) co_return false;
      auto applied = co_await ada->expect<ServerControlMessage::ZoneEditResult>();
      if (!applied || !applied->accepted) co_return false;
      co_return co_await refused_edits(*ada, 20, 0, 1, "The scene changed elsewhere; synchronized the latest scene.");
    };
    co_await w.run_case("edits on a stale revision", stale);

    // Bea saves while Ada edits, both on the same revision: the save either comes first (saved,
    // and the file lacks the edit) or second (refused as stale at the revision after the edit).
    auto save_race = [&]() -> runtime::Task<bool> {
      bool consistent = true;
      for (std::uint32_t round = 0; round < 8; ++round) {
        auto base = co_await revision_now(*bea);
        if (!base) co_return false;
        const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{200 + round, *base, paint(round + 2, 5)};
        const ClientControlMessage save = ClientControlMessage::SaveSceneRequest{300 + round, *base};
        // Sent in turn edit first and save first.
        BotConnection& first_bot = round % 2 == 0 ? *ada : *bea;
        BotConnection& second_bot = round % 2 == 0 ? *bea : *ada;
        const ClientControlMessage& first_message = round % 2 == 0 ? edit : save;
        const ClientControlMessage& second_message = round % 2 == 0 ? save : edit;
        Status first = co_await first_bot.send(first_message);
        Status second = co_await second_bot.send(second_message);
        const bool edit_sent = first.has_value(), save_sent = second.has_value();
        if (!edit_sent || !save_sent) co_return false;
        auto edited = co_await ada->expect<ServerControlMessage::ZoneEditResult>();
        auto saved = co_await bea->expect<ServerControlMessage::SaveSceneResult>();
        if (!edited || !saved) co_return false;
        consistent = consistent && edited->accepted && edited->revision == *base + 1;
        bool file_has_edit = false;
        if (saved->accepted) {
          auto text = file::read_text(zone_file);
          auto in_file = text ? zone::parse_zone_json(*text) : Result<zone::ZoneDefinition>(fail("unreadable"));
          if (!in_file) co_return false;
          zone::ZoneDefinition with_edit = *in_file;
          auto outcome = with_edit.apply_edit(paint(round + 2, 5));
          file_has_edit = !outcome || !outcome->changed;
          // The revision the file holds, even when the racing edit has been applied since.
          consistent = consistent && saved->message == "Scene saved on the server." && saved->revision == *base;
        } else {
          consistent = consistent &&
                       saved->message == "Could not save scene: the scene changed elsewhere; reload it before saving" &&
                       saved->revision == *base + 1;
          auto zone = co_await test::read_zone(*bea);
          consistent = consistent && zone && zone->first == *base + 1;
        }
        races.emplace_back(saved->accepted, file_has_edit);
      }
      co_return consistent;
    };
    co_await w.run_case("a scene save racing an edit", save_race, test::CaseWindow::after_it);

    auto walk_off = [&]() -> runtime::Task<bool> {
      const zone::TilePosition outside[] = {{16, 0}, {0, 16}, {1000, 1000},
                                            {std::numeric_limits<std::uint32_t>::max(), 3}};
      bool all = true;
      std::uint64_t id = 400;
      for (const zone::TilePosition& tile : outside) {
        const protocol::GameAction move = protocol::GameAction::MoveTo{tile};
        auto result = co_await act(*mallory, ++id, move);
        all = all && result && result->request_id == id && !result->accepted &&
              result->message == "That tile cannot be reached.";
      }
      co_return all;
    };
    co_await w.run_case("a walk to tiles outside the zone", walk_off);

    auto made_up = [&]() -> runtime::Task<bool> {
      bool all = true;
      for (std::uint64_t id = 500; id < 520; ++id) {
        const protocol::GameAction interact = protocol::GameAction::Interact{random_uuid_v4()};
        auto result = co_await act(*mallory, id, interact);
        all = all && result && !result->accepted && result->message == "There is nothing here to interact with.";
      }
      co_return all;
    };
    co_await w.run_case("interactions with made-up entities", made_up);

    // Everyone is still in the world and answered.
    auto after = [&]() -> runtime::Task<bool> {
      for (BotConnection* bot : {mallory.get(), chatter.get(), ada.get(), bea.get()}) {
        auto revision = co_await revision_now(*bot);
        if (!revision) co_return false;
      }
      co_return true;
    };
    co_await w.run_case("every player still answered", after);
    EXPECT_TRUE(co_await w.stop_watching());
  });

  test::expect_watcher_kept_up(w.outcomes);
  ASSERT_EQ(races.size(), 8u);
  for (const auto& [accepted, file_has_edit] : races) {
    if (accepted) {
      EXPECT_FALSE(file_has_edit) << "a save accepted on the earlier revision wrote the later zone";
    }
  }
}

}  // namespace
}  // namespace kestrove::server
