// Administrator zone edits, scene saves and the day/night position over real QUIC, with an
// administrator and a watching player signed in: refusals with the zone sent again, applied edits
// reaching every session in revision order, edits that would strand a player or an entity, a
// resize through the position writer, saves to the zone file, and the time of day.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/file.hpp"
#include "server/session_fixture.hpp"
#include "server/session_messages.hpp"
#include "support/house_town.hpp"
#include "support/temp_dir.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using simulation::WorldSimulation;
using test::next_answer;
using test::read_zone;
using test::SessionFixture;
using zone::ZoneEdit;

constexpr const char* kSkipWithoutDatabase = "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";

// No tick runs after the start: every world snapshot a session receives was published by the
// operation under test, and the day/night position stands still.
test::GameServerSetup quiet_world(std::optional<std::string> zone_file = std::nullopt) {
  test::GameServerSetup setup;
  setup.simulation.tick_interval = std::chrono::hours(1);
  setup.simulation.zone_file = std::move(zone_file);
  return setup;
}

ZoneEdit paint(std::uint32_t x, std::uint32_t y) {
  return ZoneEdit::PaintTiles{{{x, y}}, zone::GroundTilePreset::Stone};
}

// The sample zone with the edits applied in order, as the server must hold it.
zone::ZoneDefinition edited_zone(std::initializer_list<ZoneEdit> edits) {
  zone::ZoneDefinition z = test::sample_zone(16, 16);
  for (const ZoneEdit& e : edits) EXPECT_TRUE(z.apply_edit(e));
  return z;
}

template <class M>
runtime::Task<std::optional<M>> next_as(BotConnection& bot, runtime::Duration timeout = test::kWaitDeadline) {
  auto m = co_await next_answer(bot, timeout);
  if (!m) {
    ADD_FAILURE() << "no message";
    co_return std::nullopt;
  }
  if (auto* typed = std::get_if<M>(&*m)) co_return std::move(*typed);
  ADD_FAILURE() << "unexpected message of kind " << m->index();
  co_return std::nullopt;
}

// Sends one message; false (and a failure) when it cannot.
runtime::Task<bool> send(BotConnection& bot, const ClientControlMessage& message) {
  Status sent = co_await bot.send(message);
  if (!sent) ADD_FAILURE() << sent.error().chain();
  co_return sent.has_value();
}

// Whether the next answer is the result of a RequestPlayerState with `request_id`: nothing (no
// zone transfer, no broadcast) came in between.
runtime::Task<bool> probe(BotConnection& bot, std::uint64_t request_id) {
  const ClientControlMessage ask = ClientControlMessage::ActionRequest{request_id, protocol::GameAction::RequestPlayerState{}};
  const bool sent = co_await send(bot, ask);
  if (!sent) co_return false;
  auto answer = co_await next_answer(bot);
  const auto* result = answer ? std::get_if<ServerControlMessage::ActionResult>(&*answer) : nullptr;
  co_return result != nullptr && result->request_id == request_id;
}

// Reads world snapshot datagrams until none comes for a while.
runtime::Task<void> drain_snapshots(BotConnection& bot) {
  for (;;) {
    auto s = co_await bot.next_snapshot(300ms);
    if (!s) co_return;
  }
}

// Moves a registered player to a tile, as if it had walked there.
void place_player(SessionFixture& f, Uuid player, zone::TilePosition tile) {
  f.server().call([player, tile](const WorldSimulation& sim) -> runtime::Task<void> {
    auto world = co_await sim.inner().world.lock();
    auto& character = world->players.at(player).character;
    character.tile_x = tile.tile_x;
    character.tile_y = tile.tile_y;
  });
}

// Two signed-in players, an administrator and a watcher, each after its first zone transfer.
struct Pair {
  std::unique_ptr<BotConnection> admin, watcher;
  ServerControlMessage::Welcome admin_welcome, watcher_welcome;
};

runtime::Task<std::optional<Pair>> sign_in_pair(quic::ClientEndpoint& endpoint, quic::SocketAddress server,
                                                protocol::GameTicket admin, protocol::GameTicket watcher) {
  Pair p;
  p.admin = co_await test::signed_in_bot(endpoint, server, std::move(admin), &p.admin_welcome);
  if (!p.admin) co_return std::nullopt;
  auto first = co_await read_zone(*p.admin);
  if (!first) co_return std::nullopt;
  p.watcher = co_await test::signed_in_bot(endpoint, server, std::move(watcher), &p.watcher_welcome);
  if (!p.watcher) co_return std::nullopt;
  auto second = co_await read_zone(*p.watcher);
  if (!second) co_return std::nullopt;
  co_return std::move(p);
}

TEST(ZoneEdits, RefusalsResendTheZoneAndAppliedEditsReachEverySessionInRevisionOrder) {
  SessionFixture f;
  if (!f.start(quiet_world())) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  auto watcher_ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto pair = co_await sign_in_pair(endpoint, server, admin_ticket, watcher_ticket);
    CO_ASSERT_TRUE(pair.has_value());
    BotConnection& admin = *pair->admin;
    BotConnection& watcher = *pair->watcher;
    EXPECT_TRUE(pair->admin_welcome.is_game_admin);
    EXPECT_FALSE(pair->watcher_welcome.is_game_admin);
    const Uuid admin_id = pair->admin_welcome.player_id;

    // A player without the right is refused at the current revision and gets the zone again.
    const ClientControlMessage by_watcher = ClientControlMessage::ZoneEditRequest{1, 0, paint(5, 5)};
    CO_ASSERT_TRUE(co_await send(watcher, by_watcher));
    auto refused = co_await next_as<ServerControlMessage::ZoneEditResult>(watcher);
    CO_ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, (ServerControlMessage::ZoneEditResult{
                            1, false, 0, "Game admin privileges are required to edit the scene."}));
    auto resent = co_await read_zone(watcher);
    CO_ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->first, 0u);
    EXPECT_EQ(resent->second, test::sample_zone(16, 16));

    // The administrator's edit becomes revision 1: the result, then the broadcast, to both.
    const ClientControlMessage first = ClientControlMessage::ZoneEditRequest{2, 0, paint(5, 5)};
    CO_ASSERT_TRUE(co_await send(admin, first));
    auto applied = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, (ServerControlMessage::ZoneEditResult{2, true, 1, "Scene edit applied."}));
    const ServerControlMessage::ZoneEditApplied broadcast{2, admin_id, 1, paint(5, 5)};
    for (BotConnection* bot : {&admin, &watcher}) {
      auto seen = co_await next_as<ServerControlMessage::ZoneEditApplied>(*bot);
      CO_ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(*seen, broadcast);
    }

    // A stale base revision: refused at revision 1, and the zone of revision 1 follows.
    const ClientControlMessage stale = ClientControlMessage::ZoneEditRequest{3, 0, paint(6, 6)};
    CO_ASSERT_TRUE(co_await send(admin, stale));
    auto stale_result = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(stale_result.has_value());
    EXPECT_EQ(*stale_result, (ServerControlMessage::ZoneEditResult{
                                 3, false, 1, "The scene changed elsewhere; synchronized the latest scene."}));
    auto current = co_await read_zone(admin);
    CO_ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->first, 1u);
    EXPECT_EQ(current->second, edited_zone({paint(5, 5)}));

    // Painting the same tile again changes nothing: accepted at the same revision, no zone
    // follows (the next answer is the next request's), and nobody is sent a broadcast (the next
    // broadcast each session sees is revision 2's).
    const ClientControlMessage same = ClientControlMessage::ZoneEditRequest{4, 1, paint(5, 5)};
    CO_ASSERT_TRUE(co_await send(admin, same));
    // Three edits in a row on the revisions they will find.
    const ClientControlMessage e5 = ClientControlMessage::ZoneEditRequest{5, 1, paint(6, 6)};
    const ClientControlMessage e6 = ClientControlMessage::ZoneEditRequest{6, 2, paint(7, 7)};
    const ClientControlMessage e7 = ClientControlMessage::ZoneEditRequest{7, 3, paint(8, 8)};
    for (const auto* m : {&e5, &e6, &e7}) CO_ASSERT_TRUE(co_await send(admin, *m));
    auto unchanged = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(*unchanged, (ServerControlMessage::ZoneEditResult{4, true, 1, "Scene already has the requested value."}));

    // The editor: results 5, 6, 7 at revisions 2, 3, 4, each before its own broadcast; the
    // broadcasts in revision order.
    std::vector<std::uint64_t> results, broadcasts;
    while (results.size() < 3 || broadcasts.size() < 3) {
      auto m = co_await next_answer(admin);
      CO_ASSERT_TRUE(m.has_value());
      if (const auto* r = std::get_if<ServerControlMessage::ZoneEditResult>(&*m)) {
        EXPECT_TRUE(r->accepted) << r->message;
        EXPECT_EQ(r->revision, r->request_id - 3);
        results.push_back(r->request_id);
      } else if (const auto* a = std::get_if<ServerControlMessage::ZoneEditApplied>(&*m)) {
        EXPECT_EQ(a->editor_id, admin_id);
        EXPECT_EQ(a->revision, a->request_id - 3);
        EXPECT_TRUE(std::find(results.begin(), results.end(), a->request_id) != results.end())
            << "broadcast of " << a->request_id << " before its result";
        broadcasts.push_back(a->request_id);
      } else {
        ADD_FAILURE() << "unexpected message of kind " << m->index();
        co_return;
      }
    }
    EXPECT_EQ(results, (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(broadcasts, (std::vector<std::uint64_t>{5, 6, 7}));
    // The watcher: the same three, and only those.
    for (std::uint64_t revision = 2; revision <= 4; ++revision) {
      auto seen = co_await next_as<ServerControlMessage::ZoneEditApplied>(watcher);
      CO_ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->revision, revision);
      EXPECT_EQ(seen->request_id, revision + 3);
    }
    EXPECT_TRUE(co_await probe(watcher, 100));
    EXPECT_TRUE(co_await probe(admin, 101));
  });
  auto zone = f.server().call([](const WorldSimulation& sim) { return sim.zone_snapshot(); });
  EXPECT_EQ(zone.revision, 4u);
  EXPECT_EQ(zone.definition, edited_zone({paint(5, 5), paint(6, 6), paint(7, 7), paint(8, 8)}));
}

TEST(ZoneEdits, AnEditThatWouldStrandAPlayerOrCutAnEntityOffIsRefusedAndTheZoneResent) {
  SessionFixture f;
  if (!f.start(quiet_world())) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  auto watcher_ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  const zone::ZoneDefinition initial = test::sample_zone(16, 16);
  constexpr std::string_view kPlayers = "The edit would leave a connected player outside walkable ground.";
  constexpr std::string_view kEntities = "The edit would remove a world entity from the scene.";
  const Uuid npc_id = random_uuid_v4(), drop_id = random_uuid_v4();
  // Both players join on the spawn tile (1, 1), which the zone itself keeps walkable; the crate
  // goes where one of them is moved.
  const std::array<float, 3> centre = initial.tile_center({4, 4});
  const ZoneEdit crate = ZoneEdit::PlaceAsset{"models/props/wooden_crate.glb", centre[0], centre[2], 0.0f};
  const ZoneEdit shrink_west = ZoneEdit::Resize{15, 16, zone::SceneResizeDirection::West};
  // An edit the zone itself refuses: its whole error follows the lead-in.
  const ZoneEdit remove_missing = ZoneEdit::RemoveAsset{5};
  zone::ZoneDefinition scratch = initial;
  auto refusal = scratch.apply_edit(remove_missing);
  ASSERT_FALSE(refusal);
  const std::string rejected = "Scene edit rejected: " + refusal.error().chain();

  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto pair = co_await sign_in_pair(endpoint, server, admin_ticket, watcher_ticket);
    CO_ASSERT_TRUE(pair.has_value());
    BotConnection& admin = *pair->admin;
    const Uuid watcher_id = pair->watcher_welcome.player_id;
    struct Case {
      const char* name;
      ZoneEdit edit;
      std::function<void(bool)> arrange;  // true: set the case up; false: take it down
      std::string_view message;
    };
    const Case cases[] = {
        {"an edit the zone refuses", remove_missing, [](bool) {}, rejected},
        {"a movement-blocking model on a player's tile", crate,
         [&](bool on) { place_player(f, watcher_id, on ? zone::TilePosition{4, 4} : zone::TilePosition{1, 1}); },
         kPlayers},
        {"a shrink from the west with a player in column 0", shrink_west,
         [&](bool on) { place_player(f, watcher_id, on ? zone::TilePosition{0, 3} : zone::TilePosition{1, 1}); },
         kPlayers},
        {"a shrink from the west with an NPC in column 0", shrink_west,
         [&](bool on) {
           f.server().call([on, npc_id](const WorldSimulation& sim) -> runtime::Task<void> {
             auto world = co_await sim.inner().world.lock();
             if (on) world->npcs[npc_id] = database::PersistedNpc{npc_id, "guard", "meadow", 0, 8, 10};
             else world->npcs.erase(npc_id);
           });
         },
         kEntities},
        {"a shrink from the west with a ground drop in column 0", shrink_west,
         [&](bool on) {
           f.server().call([on, drop_id](const WorldSimulation& sim) -> runtime::Task<void> {
             auto world = co_await sim.inner().world.lock();
             if (on) world->ground_drops[drop_id] = database::PersistedGroundDrop{drop_id, "coin", 1, "meadow", 0, 15};
             else world->ground_drops.erase(drop_id);
           });
         },
         kEntities},
    };
    std::uint64_t request = 10;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.arrange(true);
      const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{++request, 0, c.edit};
      CO_ASSERT_TRUE(co_await send(admin, edit));
      auto result = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->message, c.message);
      EXPECT_EQ(*result, (ServerControlMessage::ZoneEditResult{request, false, 0, std::string(c.message)}));
      auto resent = co_await read_zone(admin);
      CO_ASSERT_TRUE(resent.has_value());
      EXPECT_EQ(resent->first, 0u);
      EXPECT_EQ(resent->second, initial);
      c.arrange(false);
    }
    // With nobody and nothing in its way the same shrink goes through.
    const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{++request, 0, shrink_west};
    CO_ASSERT_TRUE(co_await send(admin, edit));
    auto result = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (ServerControlMessage::ZoneEditResult{request, true, 1, "Scene edit applied."}));
    // The players moved west with the zone.
    auto tiles = f.server().call([](const WorldSimulation& sim) -> runtime::Task<std::vector<std::uint32_t>> {
      auto world = co_await sim.inner().world.lock();
      std::vector<std::uint32_t> xs;
      for (const auto& [id, p] : world->players) xs.push_back(p.character.tile_x);
      co_return xs;
    });
    EXPECT_EQ(tiles, (std::vector<std::uint32_t>{0, 0}));
  });
}

// A town at the house budget: a house more is refused with the zone sent again and nobody else
// hears of it, and the zone stays as it was; an edit that takes a house away goes through.
// How long an applied edit of the budget's town may take to be answered: a bound against a hang,
// not a measure of speed. A sanitizer build installs such a town in some 10 s, and on 2 cores
// shared with other work in over a minute, while the server's thread answers nothing else.
constexpr runtime::Duration kTownEditBound = 300s;
// The connections' idle timeout, at both ends, outlasts that wait.
constexpr std::chrono::milliseconds kTownIdleTimeout = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(kTownEditBound);

TEST(ZoneEdits, AnEditPastTheHouseBudgetIsRefusedAndTheZoneResent) {
  const std::size_t fitting = test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes);
  const zone::ZoneDefinition town = test::house_town(fitting, 66);
  ASSERT_EQ(town.buildings.size(), fitting);
  test::GameServerSetup setup = quiet_world();
  setup.zone = town.clone();
  setup.transport.idle_timeout = kTownIdleTimeout;
  quic::TransportSettings bot_transport;
  bot_transport.idle_timeout = kTownIdleTimeout;
  SessionFixture f;
  if (!f.start(std::move(setup))) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  auto watcher_ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  constexpr std::string_view kHouses = "The edit would give the scene more houses than game clients can draw.";
  const ZoneEdit one_more = ZoneEdit::AddBuilding{test::town_house(fitting, 66)};
  {
    // The zone itself takes the house; the budget is what refuses it.
    zone::ZoneDefinition scratch = town.clone();
    ASSERT_TRUE(scratch.apply_edit(one_more));
    ASSERT_FALSE(building::check_house_budget(scratch.id, scratch.buildings));
  }
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto pair = co_await sign_in_pair(endpoint, server, admin_ticket, watcher_ticket);
    CO_ASSERT_TRUE(pair.has_value());
    BotConnection& admin = *pair->admin;
    BotConnection& watcher = *pair->watcher;
    const ClientControlMessage add = ClientControlMessage::ZoneEditRequest{11, 0, one_more};
    CO_ASSERT_TRUE(co_await send(admin, add));
    auto result = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (ServerControlMessage::ZoneEditResult{11, false, 0, std::string(kHouses)}));
    auto resent = co_await read_zone(admin);
    CO_ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->first, 0u);
    EXPECT_EQ(resent->second, town);
    EXPECT_TRUE(co_await probe(watcher, 100));

    // An applied edit installs the town anew, and a debug build checks the new walkability cache
    // against the zone's own rules: with some 150 houses that takes several seconds there.
    const ClientControlMessage remove = ClientControlMessage::ZoneEditRequest{12, 0, ZoneEdit::RemoveBuilding{0}};
    CO_ASSERT_TRUE(co_await send(admin, remove));
    auto removed = co_await next_as<ServerControlMessage::ZoneEditResult>(admin, kTownEditBound);
    CO_ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, (ServerControlMessage::ZoneEditResult{12, true, 1, "Scene edit applied."}));
    auto seen = co_await next_as<ServerControlMessage::ZoneEditApplied>(watcher);
    CO_ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->revision, 1u);
  }, 0, bot_transport);
  auto zone = f.server().call([](const WorldSimulation& sim) { return sim.zone_snapshot(); });
  EXPECT_EQ(zone.revision, 1u);
  EXPECT_EQ(zone.definition.buildings.size(), fitting - 1);
}

TEST(ZoneEdits, AResizeEastGoesThroughTheWriterAndSavesWriteTheFileOrSayWhyNot) {
  test::TempDir dir;
  const std::string zone_file = dir.path("meadow.json");
  SessionFixture f;
  if (!f.start(quiet_world(zone_file))) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  auto watcher_ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  const ZoneEdit grow_east = ZoneEdit::Resize{17, 16, zone::SceneResizeDirection::East};
  const zone::ZoneDefinition grown = edited_zone({grow_east});
  const std::string recovery_sql = "SELECT definition_json FROM zone_resize_recovery WHERE zone_id = 'meadow'";

  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto pair = co_await sign_in_pair(endpoint, server, admin_ticket, watcher_ticket);
    CO_ASSERT_TRUE(pair.has_value());
    BotConnection& admin = *pair->admin;
    BotConnection& watcher = *pair->watcher;
    co_await drain_snapshots(watcher);

    // Growing towards the east shifts nothing, yet the zone is kept for recovery by the writer
    // and a snapshot is published at once (no tick runs here).
    const ClientControlMessage grow = ClientControlMessage::ZoneEditRequest{1, 0, grow_east};
    CO_ASSERT_TRUE(co_await send(admin, grow));
    auto grew = co_await next_as<ServerControlMessage::ZoneEditResult>(admin);
    CO_ASSERT_TRUE(grew.has_value());
    EXPECT_EQ(*grew, (ServerControlMessage::ZoneEditResult{1, true, 1, "Scene edit applied."}));
    auto published = co_await watcher.next_snapshot();
    EXPECT_TRUE(published.has_value());
    auto stored = zone::parse_zone_json(f.db().session().scalar(recovery_sql));
    CO_ASSERT_OK(stored);
    EXPECT_EQ(stored->width(), 17u);
    EXPECT_EQ(stored->tiles, grown.tiles);
    for (BotConnection* bot : {&admin, &watcher}) {
      auto seen = co_await next_as<ServerControlMessage::ZoneEditApplied>(*bot);
      CO_ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->revision, 1u);
    }

    // Each refused save says why and sends the zone of the current revision.
    struct Refusal {
      const char* name;
      BotConnection* bot;
      std::uint64_t base;
      std::string message;
    };
    std::filesystem::create_directory(zone_file);  // the target is taken by a folder
    const Refusal refusals[] = {
        {"not an administrator", &watcher, 1, "Could not save scene: game admin privileges are required to save the scene"},
        {"a stale revision", &admin, 0, "Could not save scene: the scene changed elsewhere; reload it before saving"},
        {"a zone file that cannot be written", &admin, 1, "Could not save scene: save zone definition to " + zone_file},
    };
    std::uint64_t request = 10;
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      const ClientControlMessage save = ClientControlMessage::SaveSceneRequest{++request, r.base};
      CO_ASSERT_TRUE(co_await send(*r.bot, save));
      auto result = co_await next_as<ServerControlMessage::SaveSceneResult>(*r.bot);
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->request_id, request);
      EXPECT_FALSE(result->accepted);
      EXPECT_EQ(result->revision, 1u);
      EXPECT_EQ(result->message.substr(0, r.message.size()), r.message) << result->message;
      auto resent = co_await read_zone(*r.bot);
      CO_ASSERT_TRUE(resent.has_value());
      EXPECT_EQ(resent->first, 1u);
      EXPECT_EQ(resent->second, grown);
    }
    EXPECT_TRUE(std::filesystem::is_directory(zone_file));
    EXPECT_FALSE(f.db().session().scalar(recovery_sql).empty());

    // Saved: the file holds the zone, the recovery row is gone, and no zone follows.
    std::filesystem::remove(zone_file);
    const ClientControlMessage save = ClientControlMessage::SaveSceneRequest{20, 1};
    CO_ASSERT_TRUE(co_await send(admin, save));
    auto saved = co_await next_as<ServerControlMessage::SaveSceneResult>(admin);
    CO_ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, (ServerControlMessage::SaveSceneResult{20, true, 1, "Scene saved on the server."}));
    EXPECT_TRUE(co_await probe(admin, 21));
    EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM zone_resize_recovery"), "0");
    auto text = file::read_text(zone_file);
    CO_ASSERT_OK(text);
    auto written = zone::parse_zone_json(*text);
    CO_ASSERT_OK(written);
    EXPECT_EQ(*written, grown);
  });
}

TEST(ZoneEdits, AResizeWhoseStoredShiftFailsIsRefusedAndChangesNothing) {
  SessionFixture f;
  if (!f.start(quiet_world())) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  const quic::SocketAddress server = f.server().address();
  const ZoneEdit grow_west = ZoneEdit::Resize{17, 16, zone::SceneResizeDirection::West};
  const std::string position_sql = "SELECT tile_x FROM player_positions";
  auto tile_in_world = [&f] {
    return f.server().call([](const WorldSimulation& sim) -> runtime::Task<std::uint32_t> {
      auto world = co_await sim.inner().world.lock();
      co_return world->players.begin()->second.character.tile_x;
    });
  };
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto admin = co_await test::signed_in_bot(endpoint, server, admin_ticket, nullptr);
    CO_ASSERT_TRUE(admin != nullptr);
    auto joined = co_await read_zone(*admin);
    CO_ASSERT_TRUE(joined.has_value());
    CO_ASSERT_TRUE(f.wait_scalar(position_sql, "1"));
    // The writer shifts the stored positions, then cannot keep the zone for recovery.
    f.db().session().exec(R"sql(
CREATE FUNCTION refuse_recovery_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'recovery rows are frozen'; END $$;
CREATE TRIGGER frozen BEFORE INSERT OR UPDATE ON zone_resize_recovery FOR EACH ROW
  EXECUTE FUNCTION refuse_recovery_change();)sql");
    const ClientControlMessage grow = ClientControlMessage::ZoneEditRequest{1, 0, grow_west};
    CO_ASSERT_TRUE(co_await send(*admin, grow));
    auto refused = co_await next_as<ServerControlMessage::ZoneEditResult>(*admin);
    CO_ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->accepted);
    EXPECT_EQ(refused->revision, 0u);
    // The writer answers with the outermost message of its failure alone.
    EXPECT_EQ(refused->message,
              "Scene edit rejected: could not shift saved entity positions: persist resized zone recovery definition");
    auto resent = co_await read_zone(*admin);
    CO_ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->first, 0u);
    EXPECT_EQ(resent->second, test::sample_zone(16, 16));
    // Neither the stored position nor the live one moved.
    EXPECT_EQ(f.db().session().scalar(position_sql), "1");
    EXPECT_EQ(tile_in_world(), 1u);

    f.db().session().exec("DROP TRIGGER frozen ON zone_resize_recovery");
    const ClientControlMessage again = ClientControlMessage::ZoneEditRequest{2, 0, grow_west};
    CO_ASSERT_TRUE(co_await send(*admin, again));
    auto applied = co_await next_as<ServerControlMessage::ZoneEditResult>(*admin);
    CO_ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, (ServerControlMessage::ZoneEditResult{2, true, 1, "Scene edit applied."}));
    EXPECT_EQ(f.db().session().scalar(position_sql), "2");
    EXPECT_EQ(tile_in_world(), 2u);
  });
}

TEST(ZoneEdits, ASessionThatFellBehindTheBroadcastGetsTheWholeZoneThenTheEditsStillHeld) {
  SessionFixture f;
  if (!f.start(quiet_world())) GTEST_SKIP() << kSkipWithoutDatabase;
  auto ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  constexpr std::uint64_t kEdits = 300;  // 44 more than the channel holds
  std::optional<zone::ZoneDefinition> received;
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto watcher = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(watcher != nullptr);
    auto joined = co_await read_zone(*watcher);
    CO_ASSERT_TRUE(joined.has_value());
    // Every edit is applied and broadcast in one go on the server's thread, as the edit path does
    // under the zone write lock, before any session reads its receiver.
    f.server().call([](const WorldSimulation& sim) -> runtime::Task<void> {
      auto zone = co_await sim.inner().zone.write();
      const Uuid editor = random_uuid_v4();
      for (std::uint64_t i = 0; i < kEdits; ++i) {
        const ZoneEdit edit = ZoneEdit::PaintTiles{
            {{static_cast<std::uint32_t>(i % 16), 0}},
            i % 32 < 16 ? zone::GroundTilePreset::Stone : zone::GroundTilePreset::DirtPath};
        zone::ZoneDefinition next = zone->definition().clone();
        EXPECT_TRUE(next.apply_edit(edit));
        const std::uint64_t revision = zone->install_next(std::move(next));
        (void)sim.inner().zone_edits.send(simulation::ZoneEditBroadcast{i, editor, revision, edit});
      }
    });
    auto resent = co_await read_zone(*watcher);
    CO_ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->first, kEdits);
    received = std::move(resent->second);
    for (std::uint64_t revision = kEdits - 255; revision <= kEdits; ++revision) {
      auto applied = co_await next_as<ServerControlMessage::ZoneEditApplied>(*watcher);
      CO_ASSERT_TRUE(applied.has_value());
      EXPECT_EQ(applied->revision, revision);
      if (applied->revision != revision) co_return;
    }
    EXPECT_TRUE(co_await probe(*watcher, 1));
  });
  auto zone = f.server().call([](const WorldSimulation& sim) { return sim.zone_snapshot(); });
  EXPECT_EQ(zone.revision, kEdits);
  EXPECT_EQ(received, std::optional<zone::ZoneDefinition>(zone.definition));
}

TEST(DayNight, TheAdministratorSetsTheTimeOfDayForEveryoneAndBadValuesLeaveIt) {
  SessionFixture f;
  if (!f.start(quiet_world())) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  auto watcher_ticket = f.add_ticket(f.add_account("wat"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto pair = co_await sign_in_pair(endpoint, server, admin_ticket, watcher_ticket);
    CO_ASSERT_TRUE(pair.has_value());
    BotConnection& admin = *pair->admin;
    BotConnection& watcher = *pair->watcher;
    co_await drain_snapshots(watcher);

    struct Change {
      double seconds;
      double reported;
      std::uint32_t tick;  // the day/night tick of the watcher's next datagram
    };
    // 2400 s is the same moment as 0; 600.03 s is tick 12000.6, which rounds to 12001.
    const Change changes[] = {{1200.0, 1200.0, 24000}, {2400.0, 0.0, 0}, {600.03, 600.05, 12001}};
    std::uint64_t request = 0;
    for (const Change& c : changes) {
      SCOPED_TRACE(c.seconds);
      const ClientControlMessage set = ClientControlMessage::SetDayNightCyclePosition{++request, c.seconds};
      CO_ASSERT_TRUE(co_await send(admin, set));
      auto result = co_await next_as<ServerControlMessage::DayNightCyclePositionResult>(admin);
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, (ServerControlMessage::DayNightCyclePositionResult{
                             request, true, c.reported, "Day/night cycle position updated for all players."}));
      auto datagram = co_await watcher.next_snapshot();
      CO_ASSERT_TRUE(datagram.has_value());
      EXPECT_EQ(datagram->day_night_cycle_tick, c.tick);
    }

    struct Refusal {
      const char* name;
      BotConnection* bot;
      double seconds;
      const char* message;
    };
    constexpr const char* kRange = "Day/night cycle position is outside the supported range.";
    const Refusal refusals[] = {
        {"negative", &admin, -0.5, kRange},
        {"past the end of the day", &admin, 2400.001, kRange},
        {"not a number", &admin, std::numeric_limits<double>::quiet_NaN(), kRange},
        {"infinite", &admin, std::numeric_limits<double>::infinity(), kRange},
        {"not an administrator", &watcher, 100.0, "Game admin privileges are required to change the day/night cycle."},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      const ClientControlMessage set = ClientControlMessage::SetDayNightCyclePosition{++request, r.seconds};
      CO_ASSERT_TRUE(co_await send(*r.bot, set));
      auto result = co_await next_as<ServerControlMessage::DayNightCyclePositionResult>(*r.bot);
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, (ServerControlMessage::DayNightCyclePositionResult{request, false, 600.05, r.message}));
      // Nothing more: no zone transfer after a day/night answer.
      EXPECT_TRUE(co_await probe(*r.bot, 100 + request));
    }
  });
}

// Requests of a session that another join has replaced: the session loop closes such a
// connection before it reads on, so the simulation's own checks are driven directly here.
TEST(SupersededSessions, EveryAdministrativeRequestAndChatLineIsRefused) {
  test::TempDir dir;
  SessionFixture f;
  if (!f.start(quiet_world(dir.path("meadow.json")))) GTEST_SKIP() << kSkipWithoutDatabase;
  auto admin_ticket = f.add_ticket(f.add_account("ada", true));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto admin = co_await test::signed_in_bot(endpoint, server, admin_ticket, &welcome);
    CO_ASSERT_TRUE(admin != nullptr);
    const Uuid player = welcome.player_id;
    const Uuid stale = random_uuid_v4();
    auto edit = f.server().call([player, stale](const WorldSimulation& sim) {
      return sim.apply_zone_edit_for_session(player, stale, true, 1, 0, paint(2, 2));
    });
    EXPECT_FALSE(edit.accepted);
    EXPECT_EQ(edit.revision, 0u);
    EXPECT_EQ(edit.message, "This game session has been superseded.");
    auto saved = f.server().call([player, stale](const WorldSimulation& sim) -> runtime::Task<std::string> {
      Status s = co_await sim.save_zone_inner(player, stale, true, 0);
      co_return s ? std::string() : s.error().chain();
    });
    EXPECT_EQ(saved, "this game session has been superseded");
    auto day = f.server().call([player, stale](const WorldSimulation& sim) {
      return sim.set_day_night_cycle_position_for_session(player, stale, 300.0);
    });
    EXPECT_FALSE(day.accepted);
    const double now = f.server().call([](const WorldSimulation& sim) -> runtime::Task<double> {
      auto world = co_await sim.inner().world.lock();
      co_return world->day_night_seconds();
    });
    EXPECT_EQ(day.position_seconds, now);
    EXPECT_EQ(day.message, "The player session is no longer active.");
    auto chat = f.server().call([player, stale](const WorldSimulation& sim) {
      return sim.send_chat_for_session(player, stale, "hello");
    });
    EXPECT_EQ(chat, std::optional<std::string>("This game session has been superseded."));
    co_return;
  });
  EXPECT_FALSE(std::filesystem::exists(dir.path("meadow.json")));
}

}  // namespace
}  // namespace kestrove::server
