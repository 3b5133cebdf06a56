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
//
//  LastingCut: a player's network fails one way for good (its uplink: the relay drops what goes
//    to the server; its downlink: what goes to the client) and, as the baseline, both ways.
//    client_gives_up_s_<way> is the time from the cut to the worker's Disconnected,
//    server_gives_up_s_<way> the time to the player's leave of the world on the server, and
//    goal_give_up_over_idle the longest of them over the idle timeout in force (about 1: whatever
//    way the network failed, each end gives up once its own packets have gone unanswered for the
//    idle timeout, as it does when it hears nothing at all). Each way is run by two players side
//    by side. KESTROVE_BENCH_FULL=1 runs the transport's own 30 s idle timeout; the default, a
//    smoke pass, cuts the server's (and so the connection's) to 4 s.
//
//  HeavyLoss: players lose half the datagrams each way (the relay drops them at random) while
//    they ask for their state every 2 s and chat every 10 s. longest_snapshot_gap_s is the longest
//    time any of them went without a world snapshot, snapshots_per_s how many reached each a
//    second, prompt_answers the share of state requests answered within 2 s and lost_answers the
//    requests and lines that never came back; goal_longest_snapshot_gap_s (below 3) is the first.
//    Beside them, the same with 30 % loss (_30) and without loss (_0, the baseline: a tick).
//    KESTROVE_BENCH_FULL=1 runs four players for 90 s; the default, two for 10 s.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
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

// The benchmarks' database and a whole game server on it; none, and the benchmark skipped with
// why, without a database server or when the game server does not start.
struct Served {
  std::unique_ptr<ks::bench::BenchDatabase> db;
  std::unique_ptr<ks::test::GameServerThread> server;  // goes first, before its database
};

std::optional<Served> serve(benchmark::State& state, ks::test::GameServerSetup setup = {}) {
  Served served;
  served.db = ks::bench::BenchDatabase::create();
  if (!served.db) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return std::nullopt;
  }
  setup.database_url = served.db->url();
  served.server = std::make_unique<ks::test::GameServerThread>(std::move(setup));
  if (!served.server->started()) {
    state.SkipWithError(served.server->error().c_str());
    return std::nullopt;
  }
  return served;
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
  std::optional<Served> served = serve(state);
  if (!served) return;
  const auto& db = served->db;
  ks::test::GameServerThread& server = *served->server;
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

// ---- lasting cuts ----

// The server's idle timeout in a smoke pass: short, so that the pass takes seconds, and far above
// a round trip, so that nothing else changes.
constexpr milliseconds kSmokeIdleTimeout{4000};
constexpr std::size_t kPlayersPerCut = 2;

std::string way_name(const ks::test::CutWay& way) {
  if (!way) return "both";
  return *way == ks::test::UdpRelay::Way::ToServer ? "uplink" : "downlink";
}

void LastingCut(benchmark::State& state) {
  const milliseconds idle = full_scale() ? ks::quic::kIdleTimeout : kSmokeIdleTimeout;
  ks::test::GameServerSetup setup;
  setup.transport.idle_timeout = idle;
  std::optional<Served> served = serve(state, std::move(setup));
  if (!served) return;
  const auto& db = served->db;
  ks::test::GameServerThread& server = *served->server;
  const std::vector<ks::test::CutWay> ways = {ks::test::UdpRelay::Way::ToServer, ks::test::UdpRelay::Way::ToClient,
                                              std::nullopt};
  std::vector<ks::test::CutWay> cuts;
  for (const ks::test::CutWay& way : ways)
    for (std::size_t i = 0; i < kPlayersPerCut; ++i) cuts.push_back(way);
  for (auto _ : state) {
    // Within the wait a run that does not give up counts as three idle timeouts.
    const ks::test::LastingCutOptions options{.wait_after_cut = 3 * idle};
    const auto runs = ks::test::run_lasting_cuts(server, ks::bench::sign_up(db->url(), cuts.size()), cuts, options);
    double longest = 0;
    for (const ks::test::GiveUpRun& run : runs) {
      std::fprintf(stderr, "outage_bench: %s\n", run.describe().c_str());
      const double client = run.client_gave_up ? static_cast<double>(run.client_gave_up->count()) / 1000.0
                                               : 3 * static_cast<double>(idle.count()) / 1000.0;
      const double server_side = run.server_gave_up ? static_cast<double>(run.server_gave_up->count()) / 1000.0
                                                    : 3 * static_cast<double>(idle.count()) / 1000.0;
      const std::string n = way_name(run.cut);
      state.counters["client_gives_up_s_" + n] = std::max(state.counters["client_gives_up_s_" + n].value, client);
      state.counters["server_gives_up_s_" + n] = std::max(state.counters["server_gives_up_s_" + n].value, server_side);
      if (!run.setup_error.empty()) state.counters["not_played"] += 1;
      longest = std::max({longest, client, server_side});
    }
    state.counters["idle_timeout_s"] = static_cast<double>(idle.count()) / 1000.0;
    state.counters["goal_give_up_over_idle"] = longest / (static_cast<double>(idle.count()) / 1000.0);
  }
}

// ---- heavy loss ----

struct LossCase {
  double loss;
  const char* suffix;
};

void HeavyLoss(benchmark::State& state) {
  std::optional<Served> served = serve(state);
  if (!served) return;
  const auto& db = served->db;
  ks::test::GameServerThread& server = *served->server;
  const std::size_t players = full_scale() ? 4 : 2;
  const milliseconds duration = full_scale() ? milliseconds{90'000} : milliseconds{10'000};
  const LossCase cases[] = {{0.5, ""}, {0.3, "_30"}, {0.0, "_0"}};
  for (auto _ : state) {
    // Every case's players at once, each through its own relay: one run's time.
    std::vector<ks::protocol::GameTicket> tickets = ks::bench::sign_up(db->url(), players * std::size(cases));
    std::vector<std::future<std::vector<ks::test::LossyRun>>> running;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      std::vector<ks::protocol::GameTicket> own(tickets.begin() + static_cast<std::ptrdiff_t>(c * players),
                                                tickets.begin() + static_cast<std::ptrdiff_t>((c + 1) * players));
      const ks::test::LossyOptions options{
          .loss_to_server = cases[c].loss, .loss_to_client = cases[c].loss, .duration = duration};
      running.push_back(std::async(std::launch::async, [&server, own = std::move(own), options]() mutable {
        return ks::test::run_lossy_play(server, std::move(own), options);
      }));
    }
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      const std::string suffix = cases[c].suffix;
      double gap = 0, snapshots = 0, requests = 0, prompt = 0, lost = 0;
      for (const ks::test::LossyRun& run : running[c].get()) {
        std::fprintf(stderr, "outage_bench: %.0f %% loss: %s\n", cases[c].loss * 100, run.describe().c_str());
        if (!run.setup_error.empty() || run.disconnected) lost += 1;
        gap = std::max(gap, static_cast<double>(run.longest_snapshot_gap.count()) / 1000.0);
        snapshots += static_cast<double>(run.snapshots);
        requests += static_cast<double>(run.requests);
        prompt += static_cast<double>(run.answered_within);
        lost += static_cast<double>((run.requests - run.answered) + (run.chat_sent - run.chat_back));
      }
      const double seconds = static_cast<double>(duration.count()) / 1000.0;
      state.counters["longest_snapshot_gap_s" + suffix] = gap;
      state.counters["snapshots_per_s" + suffix] = snapshots / static_cast<double>(players) / seconds;
      state.counters["prompt_answers" + suffix] = requests > 0 ? prompt / requests : 0;
      state.counters["lost_answers" + suffix] = lost;
      if (suffix.empty()) state.counters["goal_longest_snapshot_gap_s"] = gap;
    }
  }
}

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Outage", Outage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RegisterBenchmark("LastingCut", LastingCut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RegisterBenchmark("HeavyLoss", HeavyLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
