// The position writer against a real PostgreSQL server: order, retries, answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/database/game_database.hpp"
#include "server/log_capture.hpp"
#include "server/simulation/position_writer.hpp"
#include "server/test_database.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::server::simulation {
namespace {

using namespace std::chrono_literals;
using database::GameDatabase;
using test::make_runtime;

constexpr const char* kAlice = "11111111-1111-4111-8111-111111111111";

void add_character(test::PgSession& s, const char* id, int x, int y) {
  s.exec(std::string("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ('") + id +
         "', 'meadow', " + std::to_string(x) + ", " + std::to_string(y) + ")");
}

struct Answers {
  std::vector<PositionWriteResult> results;
};

// Sends the batches to a writer of its own, each with an answer channel, and collects the
// answers in order; the writer ends when the queue closes.
Answers run_writer(test::TestDatabase& db, std::vector<PositionWriteOperation> ops, bool drop_first_answer = false) {
  auto rt = make_runtime();
  return rt->block_on([](test::TestDatabase& db, std::vector<PositionWriteOperation> ops,
                         bool drop_first) -> runtime::Task<Answers> {
    Answers out;
    auto game = co_await GameDatabase::connect(db.url());
    if (!game) {
      ADD_FAILURE() << game.error().chain();
      co_return out;
    }
    auto& runtime = co_await runtime::current_runtime();
    auto [tx, rx] = runtime::bounded_channel<PositionWriteBatch>(kPositionWriteQueueCapacity);
    auto [done_tx, done_rx] = runtime::oneshot_channel<std::monostate>();
    runtime.spawn([](GameDatabase g, PositionWriteReceiver rx, runtime::OneshotSender<std::monostate> done) -> runtime::Task<void> {
      co_await persist_player_positions(std::move(g), std::move(rx), 1ms);
      (void)done.send(std::monostate{});
    }(*game, std::move(rx), std::move(done_tx)));
    std::vector<runtime::OneshotReceiver<PositionWriteResult>> answers;
    for (auto& op : ops) {
      auto [ack_tx, ack_rx] = runtime::oneshot_channel<PositionWriteResult>();
      PositionWriteBatch batch{std::move(op), std::move(ack_tx)};
      auto sent = co_await tx.send(std::move(batch));
      EXPECT_TRUE(sent.has_value());
      answers.push_back(std::move(ack_rx));
    }
    if (drop_first && !answers.empty()) answers.front() = runtime::OneshotReceiver<PositionWriteResult>();
    for (auto& a : answers) {
      if (!a.valid()) continue;
      auto r = co_await a.recv();
      out.results.push_back(r ? *r : PositionWriteResult(tl::unexpected(std::string("no answer"))));
    }
    { auto closing = std::move(tx); }
    co_await done_rx.recv();  // the writer ends once its queue is closed and drained
    co_return out;
  }(db, std::move(ops), drop_first_answer));
}

TEST(PositionWriter, AppliesBatchesInQueueOrderSoEarlierPositionsAreShiftedToo) {
  KS_REQUIRE_DATABASE(db);
  { auto rt = make_runtime(); (void)rt->block_on(GameDatabase::connect(db.url())); }
  add_character(db.session(), kAlice, 0, 0);
  std::vector<PositionWriteOperation> ops;
  ops.push_back(SavePositions{});  // nothing to store: answered at once
  ops.push_back(SavePositions{{{*Uuid::parse(kAlice), "meadow", 1, 1}}});
  ops.push_back(ShiftZone{test::sample_zone(4, 2), {1, 0}});
  // The first answer's receiver is gone: the writer carries on.
  auto answers = run_writer(db, std::move(ops), /*drop_first_answer=*/true);
  ASSERT_EQ(answers.results.size(), 2u);
  EXPECT_TRUE(answers.results[0]);
  EXPECT_TRUE(answers.results[1]);
  EXPECT_EQ(db.session().scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions"), "2,1");
}

TEST(PositionWriter, RetriesAFailingSaveThreeTimesThenGivesUpWithItsOutermostMessage) {
  KS_REQUIRE_DATABASE(db);
  { auto rt = make_runtime(); (void)rt->block_on(GameDatabase::connect(db.url())); }
  db.session().exec("ALTER TABLE player_positions RENAME TO gone");
  test::LogCapture logs("kestrove_online::simulation");
  std::vector<PositionWriteOperation> ops;
  ops.push_back(SavePositions{{{*Uuid::parse(kAlice), "meadow", 1, 1}}});
  auto answers = run_writer(db, std::move(ops));
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_EQ(answers.results[0].error(), "persist player movement");
  auto warnings = logs.starting("warning");
  ASSERT_EQ(warnings.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(warnings[i].rfind("warning retrying world-position persistence operation error=", 0), 0u) << warnings[i];
    EXPECT_NE(warnings[i].find("relation \\\"player_positions\\\" does not exist"), std::string::npos) << warnings[i];
    EXPECT_NE(warnings[i].find(" attempt=" + std::to_string(i + 1)), std::string::npos) << warnings[i];
  }
  EXPECT_EQ(warnings[3].rfind("warning could not persist world-position operation error=\"persist player movement: ", 0), 0u)
      << warnings[3];
}

TEST(PositionWriter, AFailedShiftIsAnsweredAtOnceWithoutRetry) {
  KS_REQUIRE_DATABASE(db);
  { auto rt = make_runtime(); (void)rt->block_on(GameDatabase::connect(db.url())); }
  db.session().exec("INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
                    "VALUES (gen_random_uuid(), 'stone', 1, 'meadow', 0, 0)");
  test::LogCapture logs("kestrove_online::simulation");
  std::vector<PositionWriteOperation> ops;
  ops.push_back(ShiftZone{test::sample_zone(2, 2), {-1, 0}});
  auto answers = run_writer(db, std::move(ops));
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_EQ(answers.results[0].error(), "cannot adjust scene: a saved ground_drops entity would be outside the new bounds");
  EXPECT_TRUE(logs.starting("warning retrying").empty());
  EXPECT_EQ(logs.starting("warning could not persist").size(), 1u);
}

}  // namespace
}  // namespace kestrove::server::simulation
