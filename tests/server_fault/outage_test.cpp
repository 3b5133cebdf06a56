// The database goes away for ten seconds while players walk: the world keeps ticking, the writer
// retries and says so, and once the database is back every batch reported stored is there and
// the world's positions reach it again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/database/game_database.hpp"
#include "server/log_capture.hpp"
#include "server/simulation/world_simulation.hpp"
#include "server/test_database.hpp"
#include "server_fault/private_cluster.hpp"
#include "support/co_wait_until.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::server::simulation {
namespace {

using namespace std::chrono_literals;
using database::GameDatabase;
using test::make_runtime;

constexpr int kWalkers = 20;
constexpr int kProbes = 60;
constexpr auto kOutage = 10s;

Uuid player_uuid(int group, int n) {
  Uuid u;
  u.bytes[0] = static_cast<std::uint8_t>(group);
  u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(n);
  u.bytes[6] = 0x40;  // version 4, variant 1: a well-formed id
  u.bytes[8] = 0x80;
  return u;
}

// Runs a blocking call on a thread of its own and waits for it without stopping the world.
template <class F>
runtime::Task<void> off_thread(F f) {
  auto [tx, rx] = runtime::oneshot_channel<std::monostate>();
  std::thread t([f = std::move(f), tx = std::move(tx)]() mutable {
    f();
    (void)tx.send(std::monostate{});
  });
  co_await rx.recv();
  t.join();
}

struct Observed {
  std::uint64_t ticks_during_outage = 0;
  std::vector<int> probe_stored;  // per probe: 1 stored, 0 reported failed, -1 no answer
  std::chrono::milliseconds first_store_after_restart{-1};  // after the database accepts again
  std::chrono::milliseconds restart_took{0};
  bool positions_match = false;
};

TEST(DatabaseOutage, TheWorldKeepsTickingAndEveryStoredBatchIsKept) {
  auto cluster = test::PrivateCluster::create();
  if (!cluster) GTEST_SKIP() << "KESTROVE_TEST_PG_BIN is unset (run under scripts/with-services)";
  test::LogCapture logs("kestrove_online::simulation", 4096);
  Observed seen;
  {
    // Migrations, then every character the test moves.
    auto rt = make_runtime();
    ASSERT_TRUE(rt->block_on([](std::string url) -> runtime::Task<Status> {
      KS_CO_AWAIT_LET(db, GameDatabase::connect(url));
      co_return ok();
    }(cluster->url())));
    test::PgSession s(cluster->url());
    s.exec("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) "
           "SELECT ('0' || g || '000000-0000-4000-8000-' || lpad(to_hex(n), 12, '0'))::uuid, 'meadow', 0, n "
           "FROM generate_series(1, 2) g, generate_series(0, 99) n");
  }
  auto rt = make_runtime();
  rt->block_on([](test::PrivateCluster& cluster, Observed& seen) -> runtime::Task<void> {
    auto& runtime = co_await runtime::current_runtime();
    auto game = co_await GameDatabase::connect(cluster.url());
    CO_ASSERT_OK(game);
    auto zone = std::make_shared<const zone::ZoneDefinition>(test::sample_zone(250, kWalkers));
    auto sim = co_await WorldSimulation::start(*game, zone, std::make_shared<const game_content::GameContent>());
    CO_ASSERT_OK(sim);
    {
      auto w = co_await sim->inner().world.lock();
      for (int i = 0; i < kWalkers; ++i) {
        ActivePlayer p;
        p.character.player_id = player_uuid(0x01, i);
        p.character.zone_id = "meadow";
        p.character.tile_y = static_cast<std::uint32_t>(i);
        for (std::uint32_t x = 1; x < 250; ++x) p.path.push_back({x, static_cast<std::uint32_t>(i)});
        w->players.emplace(p.character.player_id, std::move(p));
      }
    }
    // Probes: one batch per probe character, each with its answer, like a player's leave.
    auto [answers_tx, answers_rx] = runtime::unbounded_channel<std::pair<int, int>>();
    runtime.spawn([](WorldSimulation sim, runtime::UnboundedSender<std::pair<int, int>> answers) -> runtime::Task<void> {
      for (int k = 0; k < kProbes; ++k) {
        co_await runtime::sleep_for(250ms);
        auto [ack_tx, ack_rx] = runtime::oneshot_channel<PositionWriteResult>();
        PositionWriteBatch batch{SavePositions{{{player_uuid(0x02, k), "meadow", static_cast<std::uint32_t>(k + 1), 0}}},
                                 std::move(ack_tx)};
        auto sent = co_await sim.inner().position_writes.send(std::move(batch));
        if (!sent) co_return;
        // The answer is awaited elsewhere so that probes keep their pace.
        auto& rt = co_await runtime::current_runtime();
        rt.spawn([](int k, runtime::OneshotReceiver<PositionWriteResult> rx,
                    runtime::UnboundedSender<std::pair<int, int>> answers) -> runtime::Task<void> {
          auto r = co_await rx.recv();
          (void)answers.send({k, !r ? -1 : (*r ? 1 : 0)});
        }(k, std::move(ack_rx), answers));
      }
    }(*sim, answers_tx));

    co_await runtime::sleep_for(2s);
    std::uint64_t before = 0;
    {
      auto w = co_await sim->inner().world.lock();
      before = w->tick;
    }
    co_await off_thread([&cluster] { cluster.stop(); });
    co_await runtime::sleep_for(kOutage);
    std::uint64_t after = 0;
    {
      auto w = co_await sim->inner().world.lock();
      after = w->tick;
    }
    seen.ticks_during_outage = after - before;
    const auto restarting = runtime::Clock::now();
    co_await off_thread([&cluster] { cluster.start(); });
    const auto restarted = runtime::Clock::now();
    seen.restart_took = std::chrono::duration_cast<std::chrono::milliseconds>(restarted - restarting);

    // The first answer after the restart that says stored.
    seen.probe_stored.assign(kProbes, -1);
    for (int answered = 0; answered < kProbes; ++answered) {
      auto a = co_await answers_rx.recv();
      if (!a) break;
      seen.probe_stored[a->first] = a->second;
      if (a->second == 1 && seen.first_store_after_restart.count() < 0) {
        seen.first_store_after_restart =
            std::chrono::duration_cast<std::chrono::milliseconds>(runtime::Clock::now() - restarted);
      }
    }
    // Stop the walkers, let their last batch through (queue order: an answered probe after it).
    std::vector<std::pair<Uuid, std::uint32_t>> where;
    std::uint64_t stopped_at = 0;
    {
      auto w = co_await sim->inner().world.lock();
      for (auto& [id, p] : w->players) {
        p.path.clear();
        where.emplace_back(id, p.character.tile_x);
      }
      stopped_at = w->tick;
    }
    // The next tick, which queues any moves under the same lock: no step is pending after it.
    const ::testing::AssertionResult ticked = co_await test::co_wait_until(
        "a world tick after the walkers stopped", [&]() -> runtime::Task<bool> {
          auto w = co_await sim->inner().world.lock();
          co_return w->tick > stopped_at;
        });
    EXPECT_TRUE(ticked);
    auto [ack_tx, ack_rx] = runtime::oneshot_channel<PositionWriteResult>();
    PositionWriteBatch marker{SavePositions{}, std::move(ack_tx)};
    auto queued = co_await sim->inner().position_writes.send(std::move(marker));
    EXPECT_TRUE(queued.has_value());
    auto drained = co_await ack_rx.recv();
    EXPECT_TRUE(drained.has_value());
    test::PgSession s(cluster.url());
    bool all = true;
    for (auto& [id, x] : where) {
      std::string stored = s.scalar("SELECT tile_x FROM player_positions WHERE player_id = '" + id.to_string() + "'");
      all = all && stored == std::to_string(x);
    }
    seen.positions_match = all;
  }(*cluster, seen));

  // The world went on ticking without the database (20 ticks a second; half of that at the least).
  EXPECT_GE(seen.ticks_during_outage, 100u);
  // The writer said what happened.
  EXPECT_GE(logs.starting("warning retrying world-position persistence operation").size(), 3u);
  EXPECT_GE(logs.starting("warning could not persist world-position operation").size(), 1u);
  // Every probe reported stored is in the database; the walkers' positions are all there again.
  test::PgSession s(cluster->url());
  int stored = 0, failed = 0;
  for (int k = 0; k < kProbes; ++k) {
    if (seen.probe_stored[k] != 1) {
      failed += seen.probe_stored[k] == 0;
      continue;
    }
    ++stored;
    EXPECT_EQ(s.scalar("SELECT tile_x FROM player_positions WHERE player_id = '" + player_uuid(0x02, k).to_string() + "'"),
              std::to_string(k + 1))
        << "probe " << k;
  }
  EXPECT_GT(stored, 0);
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(seen.positions_match);
  std::printf("outage: %llu ticks in %lld s without the database; probes stored %d, lost %d; the restart took "
              "%lld ms, the first batch stored after it %lld ms later\n",
              static_cast<unsigned long long>(seen.ticks_during_outage), static_cast<long long>(kOutage.count()),
              stored, failed, static_cast<long long>(seen.restart_took.count()),
              static_cast<long long>(seen.first_store_after_restart.count()));
}

}  // namespace
}  // namespace kestrove::server::simulation
