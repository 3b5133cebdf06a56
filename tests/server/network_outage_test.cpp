// Players whose network goes away and comes back, each through a relay of its own to one server,
// signed in with the application's own connection worker: the world moves again soon after the
// network returns, whatever the outage was short of the idle timeout, and nothing the player did
// meanwhile is lost.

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
// How soon after the heal the world must move again: a few of the longest silence either end
// keeps while its packets go unanswered, which a machine under load stays well inside. Before,
// the probe timeout's doubling left the world still for 5 to 20 s after outages of 15 to 25 s.
constexpr auto kMovesAgainWithin = 4 * quic::kMaxProbeInterval;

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
    ASSERT_TRUE(run.heal_to_snapshot);
    EXPECT_LE(*run.heal_to_snapshot, kMovesAgainWithin);
    // The line sent into the outage arrives once the network is back: the session lived on.
    EXPECT_TRUE(run.heal_to_chat);
  }
}

}  // namespace
}  // namespace kestrove::server
