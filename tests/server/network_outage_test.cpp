// Players whose network goes away and comes back, each through a relay of its own to one server,
// signed in with the application's own connection worker: the world moves again soon after the
// network returns, whatever the outage was short of the idle timeout, and nothing the player did
// meanwhile is lost; the same for a server that holds still for a few seconds; and a network that
// fails one way for good, which each end gives up on as on one that fails both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/log_capture.hpp"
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


// A network that fails for good, one way or both. An end whose own packets go unanswered has lost
// the other, whatever it still hears from it: the end that hears nothing gives up at the idle
// timeout, and so does the end that still hears, counted from its first packet left unanswered
// (before, its peer's packets kept it waiting: until the other end had gone quiet, or for good with
// a client that keeps sending). The server warns of each lost client with the reason and takes the
// character out of the world; the worker stops with the reason under its own phrase. The server's
// idle timeout is short here, and the smaller of the two ends' is the one in force.
constexpr auto kShortIdleTimeout = 4s;

struct LastingCutCase {
  test::CutWay cut;
  const char* client_reason;  // the connection's reason, in the worker's "QUIC client stopped"
  const char* server_reason;  // the `reason` of the server's warning "QUIC client disconnected"
};

// "peer lost" or "idle timeout": which of the two a log line of a lost connection names.
std::string lost_by(const std::string& line) {
  for (const char* reason : {"peer lost", "idle timeout"})
    if (line.find(reason) != std::string::npos) return reason;
  return line;
}

TEST(NetworkOutage, EachEndGivesUpOnANetworkThatFailedOneWayOrBothAndSaysWhy) {
  SessionFixture f;
  test::LogCapture worker_logs("kestrove_online::network", 4096);
  test::GameServerSetup setup;
  setup.transport.idle_timeout = kShortIdleTimeout;
  if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  const LastingCutCase cases[] = {
      // The uplink failed: the client hears the server but is not heard.
      {test::UdpRelay::Way::ToServer, "peer lost", "idle timeout"},
      // The downlink failed: the server hears the client's inputs but is not heard.
      {test::UdpRelay::Way::ToClient, "idle timeout", "peer lost"},
      {std::nullopt, "idle timeout", "idle timeout"},
  };
  std::vector<protocol::GameTicket> tickets;
  std::vector<test::CutWay> cuts;
  std::vector<std::string> client_reasons, server_reasons;
  for (const LastingCutCase& c : cases) {
    tickets.push_back(f.add_ticket(f.add_account(fmt::format("c{}", tickets.size()))));
    cuts.push_back(c.cut);
    client_reasons.push_back(c.client_reason);
    server_reasons.push_back(std::string("warning ") + c.server_reason);
  }
  // Long enough for an end that only gives up once the other has gone quiet (twice the idle
  // timeout), so a failure shows what each end did.
  const test::LastingCutOptions options{.wait_after_cut = 4 * kShortIdleTimeout};
  const std::vector<test::GiveUpRun> runs = test::run_lasting_cuts(f.server(), std::move(tickets), cuts, options);
  for (const test::GiveUpRun& run : runs) {
    SCOPED_TRACE(run.describe());
    ASSERT_TRUE(run.setup_error.empty());
    EXPECT_TRUE(run.client_gave_up);
    EXPECT_TRUE(run.server_gave_up);  // the character is out of the world
  }
  // The log lines name no player (the relays differ by port alone), so each end's reasons are
  // compared as a whole: the server's with the level of its line.
  auto server_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : f.logs().lines())
      if (line.find(" QUIC client disconnected ") != std::string::npos) lines.push_back(line);
    return lines;
  };
  ASSERT_TRUE(test::wait_until("the server's line for each lost client", [&] { return server_lines().size() >= runs.size(); }))
      << testing::PrintToString(f.logs().starting("warning"));
  std::vector<std::string> client_said, server_said;
  for (const std::string& line : worker_logs.starting("warning QUIC client stopped")) client_said.push_back(lost_by(line));
  for (const std::string& line : server_lines()) server_said.push_back(line.substr(0, line.find(' ')) + " " + lost_by(line));
  for (auto* reasons : {&client_reasons, &server_reasons, &client_said, &server_said}) std::ranges::sort(*reasons);
  EXPECT_EQ(client_said, client_reasons) << testing::PrintToString(worker_logs.lines());
  EXPECT_EQ(server_said, server_reasons) << testing::PrintToString(server_lines());
}

}  // namespace
}  // namespace kestrove::server
