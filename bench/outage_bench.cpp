// How soon the world moves again after the network comes back: players signed in with the
// application's own connection worker, each through a UDP relay of its own to a whole game server
// (real PostgreSQL: scripts/with-services; skipped without KESTROVE_TEST_DATABASE_URL), lose the
// network all at once, and each gets it back after its outage (side by side, so the run takes the
// longest outage once).
//
//  Outage: heal_to_snapshot_ms_<N>s, the time from the heal to the next world snapshot the player
//    sees after an outage of N seconds, and beside it the baseline heal_to_snapshot_ms_0s, a cut
//    healed at once (the wait for the next tick's datagram, half a tick on average). Also
//    heal_to_chat_ms_<N>s (a chat line sent halfway through the outage, back at its sender),
//    server_quiet_s_<N>s and client_quiet_s_<N>s (how long before the heal each end had last sent
//    anything), lost_<N>s (1 when the session did not live through it) and goal_heal_to_snapshot_ms,
//    the longest of the outages' times (below 1,000: the world moves again within about a second).
//    held_heal_to_snapshot_ms (and held_lost): the same for a server whose thread is held still for
//    3.2 s, as a stopped process is, with an idle player; it counts in the goal too.
//    KESTROVE_BENCH_FULL=1 runs outages of 5, 15 and 25 s and one 2 s short of the 30 s idle
//    timeout; the default is a smoke pass with a 5 s outage.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_database.hpp"
#include "support/game_server_thread.hpp"
#include "support/outage_run.hpp"

namespace {

namespace ks = kestrove;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

bool full_scale() {
  const char* v = std::getenv("KESTROVE_BENCH_FULL");
  return v && *v && *v != '0';
}

std::vector<milliseconds> outages() {
  if (full_scale()) return {0ms, 5s, 15s, 25s, ks::quic::kIdleTimeout - 2s};
  return {0ms, 5s};
}

// How long the server is held still: past the 3 s after which a client shows the connection
// interrupted.
constexpr milliseconds kServerHeldStill{3200};

std::string seconds_name(milliseconds ms) { return std::to_string(ms.count() / 1000) + "s"; }

void Outage(benchmark::State& state) {
  auto db = ks::bench::BenchDatabase::create();
  if (!db) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return;
  }
  ks::test::GameServerSetup setup;
  setup.database_url = db->url();
  ks::test::GameServerThread server(std::move(setup));
  if (!server.started()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const std::vector<milliseconds> cases = outages();
  for (auto _ : state) {
    // One account more, for the player of the held server.
    std::vector<ks::protocol::GameTicket> tickets = ks::bench::sign_up(db->url(), cases.size() + 1);
    std::vector<ks::protocol::GameTicket> held_ticket(1, tickets.back());
    tickets.pop_back();
    const auto runs = ks::test::run_outages(server, std::move(tickets), cases);
    double longest = 0;
    for (const ks::test::OutageRun& run : runs) {
      std::fprintf(stderr, "outage_bench: %s\n", run.describe().c_str());
      const std::string n = seconds_name(run.outage);
      const bool lost = !run.setup_error.empty() || run.disconnected || !run.heal_to_snapshot;
      // A lost session counts as never moving again within the whole wait.
      const double ms = run.heal_to_snapshot ? static_cast<double>(run.heal_to_snapshot->count())
                                             : static_cast<double>(ks::test::OutageOptions{}.wait_after_heal.count());
      state.counters["heal_to_snapshot_ms_" + n] = ms;
      state.counters["heal_to_chat_ms_" + n] = run.heal_to_chat ? static_cast<double>(run.heal_to_chat->count()) : -1;
      state.counters["server_quiet_s_" + n] = static_cast<double>(run.server_quiet_before_heal.count()) / 1000.0;
      state.counters["client_quiet_s_" + n] = static_cast<double>(run.client_quiet_before_heal.count()) / 1000.0;
      state.counters["lost_" + n] = lost ? 1 : 0;
      if (run.outage > 0ms) longest = std::max(longest, ms);
    }
    // The server held still, its players idle meanwhile (as a stopped server process).
    const auto held = ks::test::run_outages(server, std::move(held_ticket), {kServerHeldStill},
                                            {.kind = ks::test::OutageKind::ServerHeldStill, .chat_during_outage = false});
    for (const ks::test::OutageRun& run : held) {
      std::fprintf(stderr, "outage_bench: server held still, %s\n", run.describe().c_str());
      const double ms = run.heal_to_snapshot ? static_cast<double>(run.heal_to_snapshot->count())
                                             : static_cast<double>(ks::test::OutageOptions{}.wait_after_heal.count());
      state.counters["held_heal_to_snapshot_ms"] = ms;
      state.counters["held_lost"] = !run.setup_error.empty() || run.disconnected || !run.heal_to_snapshot ? 1 : 0;
      longest = std::max(longest, ms);
    }
    state.counters["goal_heal_to_snapshot_ms"] = longest;
  }
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Outage", Outage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
