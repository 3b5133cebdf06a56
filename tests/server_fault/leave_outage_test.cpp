// A player leaves while the database is down: it is out of the world at once, the writer's
// retries fail, and the connection task says the final position could not be stored.

#include <gtest/gtest.h>

#include "server/log_capture.hpp"
#include "server/session_fixture.hpp"
#include "server/test_database.hpp"
#include "server_fault/private_cluster.hpp"
#include "support/co_wait_until.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using simulation::WorldSimulation;

TEST(LeaveDuringOutage, ThePlayerIsRemovedAndTheLostPositionIsReported) {
  auto cluster = test::PrivateCluster::create();
  if (!cluster) GTEST_SKIP() << "KESTROVE_TEST_PG_BIN is unset (run under scripts/with-services)";
  test::LogCapture logs("kestrove_online::server", 4096);
  test::GameServerSetup setup;
  setup.database_url = cluster->url();
  setup.content = test::session_content();
  setup.simulation.retry_step = 10ms;
  test::GameServerThread server(std::move(setup));
  ASSERT_TRUE(server.started()) << server.error();
  auto account = test::AccountRow::named("alice");
  auto ticket = test::issue_ticket(account.account_id);
  {
    test::PgSession rows(cluster->url());
    rows.exec(account.insert_sql());
    rows.exec(ticket.insert_sql);
  }
  auto players = [&] {
    return server.call([](const WorldSimulation& sim) -> runtime::Task<std::size_t> {
      auto world = co_await sim.inner().world.lock();
      co_return world->players.size();
    });
  };

  auto rt = test::make_runtime();
  auto endpoint = quic::ClientEndpoint::bind(*rt, test::GameServerThread::client_config(), bots::bot_source(0));
  ASSERT_TRUE(endpoint);
  const quic::SocketAddress address = server.address();
  const protocol::GameTicket game_ticket = ticket.ticket();
  rt->block_on([&]() -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(*endpoint, address, game_ticket, nullptr);
    CO_ASSERT_TRUE(bot != nullptr);
    cluster->stop();
    bot->close("leaving");
    // The close leaves with the runtime's next flush, so the runtime turns until the server has
    // ended the session on it (not on an account check: those fail meanwhile, and a session
    // outlives them for a while).
    const ::testing::AssertionResult warned = co_await test::co_wait_until(
        "the warning that the position on disconnect was not stored",
        [&] { return !logs.starting("warning could not persist player position on disconnect").empty(); });
    EXPECT_TRUE(warned);
  }());
  auto warned = logs.starting("warning could not persist player position on disconnect error=");
  ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(logs.lines());
  EXPECT_NE(warned[0].find("peer=127.0."), std::string::npos);
  EXPECT_EQ(players(), 0u);
  *endpoint = quic::ClientEndpoint();
  server.stop();
}

}  // namespace
}  // namespace kestrove::server
