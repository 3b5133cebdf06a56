// Players whose network goes away and comes back, each through a relay of its own to one server,
// signed in with the application's own connection worker: the world moves again soon after the
// network returns, whatever the outage was short of the idle timeout, and nothing the player did
// meanwhile is lost; and the same for a server that holds still for a few seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "server/session_fixture.hpp"
#include "support/outage_run.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using test::SessionFixture;

// The outages, side by side: short, long, longer, and the last two seconds before the idle
// timeout (which the connection worker and the server leave at the transport's default).
const std::vector<std::chrono::milliseconds> kOutages = {5s, 15s, 25s, quic::kIdleTimeout - 2s};
// What is judged here is what was kept: the session, a world that moves again within the run's
// wait after the heal (OutageOptions::wait_after_heal), and the chat line sent into the outage.
// How soon it moves is outage_bench's figure, not a bound here: a loaded sanitizer machine may
// take seconds for what takes milliseconds elsewhere.

TEST(NetworkOutage, TheWorldMovesAgainSoonAfterTheNetworkReturnsAndNothingSentMeanwhileIsLost) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  std::vector<protocol::GameTicket> tickets;
  for (std::size_t i = 0; i < kOutages.size(); ++i) tickets.push_back(f.add_ticket(f.add_account(fmt::format("p{}", i))));
  const std::vector<test::OutageRun> runs = test::run_outages(f.server(), std::move(tickets), kOutages);
  for (const test::OutageRun& run : runs) {
    SCOPED_TRACE(run.describe());
    ASSERT_TRUE(run.setup_error.empty());
    EXPECT_FALSE(run.disconnected);
    EXPECT_TRUE(run.heal_to_snapshot);
    // The line sent into the outage arrives once the network is back: the session lived on.
    EXPECT_TRUE(run.heal_to_chat);
  }
}

// A server that stops answering for a few seconds (a stopped process, a machine that hangs for a
// moment): the clients hear nothing, long enough for them to show the connection interrupted,
// while what they send waits in the server's socket buffer. The players stand idle meanwhile.
constexpr auto kServerHeldStill = 3200ms;
constexpr std::size_t kHeldStillPlayers = 3;

TEST(NetworkOutage, AServerHeldStillForAFewSecondsMovesTheWorldAgainWhenItRunsAgain) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  std::vector<protocol::GameTicket> tickets;
  std::vector<std::chrono::milliseconds> holds;
  for (std::size_t i = 0; i < kHeldStillPlayers; ++i) {
    tickets.push_back(f.add_ticket(f.add_account(fmt::format("h{}", i))));
    holds.push_back(kServerHeldStill);
  }
  const test::OutageOptions held{.kind = test::OutageKind::ServerHeldStill, .chat_during_outage = false};
  const std::vector<test::OutageRun> runs = test::run_outages(f.server(), std::move(tickets), holds, held);
  for (const test::OutageRun& run : runs) {
    SCOPED_TRACE(run.describe());
    ASSERT_TRUE(run.setup_error.empty());
    EXPECT_FALSE(run.disconnected);
    EXPECT_TRUE(run.heal_to_snapshot);
  }
}

}  // namespace
}  // namespace kestrove::server
