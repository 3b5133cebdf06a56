// Game server sessions under load, over real QUIC on loopback against a real PostgreSQL server
// (scripts/with-services; skipped without KESTROVE_TEST_DATABASE_URL).
//
//  BotLoad/N: N bots sign in with tickets from SQL rows and play as clients do (an input datagram
//    every 50 ms, every snapshot datagram and control message read) against a whole server on a
//    thread of its own (the shipped zone and content, its tick, writer, sessions). Over the window:
//    tick_rate_hz and goal_tick_rate_hz (>= 19.5 at N = 1,000 and 2,000), tick_ms_p50 / tick_ms_p99,
//    goal_server_cpu_share (the server thread's CPU time over the window: < 0.35 at N = 1,000, < 0.8
//    at N = 2,000, with every sign-in through and 20 datagrams a second for each player),
//    snapshot_bytes_p50 / _max, datagrams_per_player_per_s and datagrams_missed (one per player per
//    tick expected), packets_in_per_player_per_s / packets_out_per_player_per_s (UDP packets the
//    server's endpoint took in and sent; control_packets_out_per_player_per_s: of those sent, the
//    ones without a datagram or stream data), sign_in_failures and sign_ins_unfinished (still signing
//    in at the deadline).
//    KESTROVE_BENCH_FULL=1 runs N = 100, 500, 1,000, 2,000 and 5,000 (no goal: what one thread
//    does) for 10 s each; the default is a smoke pass with N = 20 for 1 s.
//  BotActive/N/chat_s:C: the same server and figures with N bots that play: every 0.5 to 1.5 s
//    one action (MoveTo a random tile or the nearest closed object or ground drop in sight,
//    Interact with it once in reach, Examine something in sight, EquipBestAvailable,
//    RequestPlayerState), one request at a time, and a chat line every 0.5 C to 1.5 C seconds
//    (C = 0: no chat). Full scale: N = 100, 500, 1,000, 2,000 with C = 10, and N = 1,000 with C = 60
//    and C = 0; the smoke pass N = 20, C = 10. Adds each ActionRequest's time to its
//    ActionResult as the bot sees it: action_ms_p50, goal_action_ms_p99 (< 50 ms at N = 1,000, with
//    the tick held at 20 Hz),
//    action_ms_max, actions_per_s, actions_unanswered (none expected), interacts, and
//    control_messages_per_player_per_s (results, sheets, chat lines). The shipped village holds
//    four world objects (three chests and a basket) whose loot is gone after the first pickups;
//    walking, examining and the rest go on.
//  VanishedPeers: bots that sign in and then vanish without a close (their process is killed) while
//    others chat and yet others sign in and leave again, so that chat lines, player lists and
//    snapshots keep coming for the vanished: what the server's heap holds for each of them until
//    the idle timeout reaps it (held_kib_per_vanished_peer, goal_held_kib_per_vanished_peer below
//    256), and what the heap and the process hold once every bot has gone (heap_*_mib, rss_*_mib,
//    before the crowd came and after it left). The server's idle timeout is cut to a few seconds to
//    keep the run short. Full scale: 1,000 chatting, 1,000 vanishing, 300 passing through; else
//    10, 10 and 5.
//  IdleConnections: the server's heap in use per connection that holds a session but never signs
//    in (handshake done, control stream open, no Hello): idle_kib_per_connection; and per client
//    that sent only its first Initial (a half-open handshake, answered with a Retry once 64 such
//    are pending): half_open_kib_per_client. The clients run in a child process, so only the
//    server's memory is counted. N = 1,000 with KESTROVE_BENCH_FULL=1, else 50.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <dirent.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.hpp"
#include "content/game_content/game_content.hpp"
#include "support/account_rows.hpp"
#include "support/bots/fleet.hpp"
#include "server/session/connection.hpp"
#include "support/game_server_thread.hpp"
#include "world/zone/zone.hpp"

namespace {

namespace ks = kestrove;
namespace rt = kestrove::runtime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ks::bench::BenchDatabase;
using ks::bench::sign_up;

bool full_scale() {
  const char* v = std::getenv("KESTROVE_BENCH_FULL");
  return v && *v && *v != '0';
}

double thread_cpu_seconds(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Time a thread of this process spent on a CPU and waiting for one (runnable, on a run queue),
// from the scheduler's own counts: on a shared machine the wait is what others took from it.
struct ScheduledTime {
  double running = 0, waiting = 0;
};

// The first thread of this process with this name (at most 15 bytes), or 0.
pid_t thread_named(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 0;
  pid_t found = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r");
    if (!f) continue;
    char comm[32] = {};
    const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
    std::fclose(f);
    if (read && std::string(comm) == name + "\n") {
      found = static_cast<pid_t>(std::atol(e->d_name));
      break;
    }
  }
  ::closedir(dir);
  return found;
}

ScheduledTime scheduled_time(pid_t tid) {
  ScheduledTime t;
  if (tid == 0) return t;
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/schedstat").c_str(), "r");
  if (!f) return t;
  unsigned long long run = 0, wait = 0;
  if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
    t.running = static_cast<double>(run) * 1e-9;
    t.waiting = static_cast<double>(wait) * 1e-9;
  }
  std::fclose(f);
  return t;
}

// The durations of the ticks since the last reset.
struct TickLog {
  std::mutex m;
  std::vector<double> ms;
  void add(rt::Duration d) {
    std::lock_guard lock(m);
    ms.push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  std::vector<double> take() {
    std::lock_guard lock(m);
    return std::exchange(ms, {});
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The shipped zone (the village new players start in) and content; the bench runs from the
// repository root.
bool shipped_world(ks::test::GameServerSetup& setup, std::string& error) {
  auto zone = ks::zone::ZoneDefinition::load_by_id("mistwood_start");
  if (!zone) {
    error = zone.error().chain();
    return false;
  }
  auto content = ks::game_content::GameContent::load_for_zone(*zone);
  if (!content) {
    error = content.error().chain();
    return false;
  }
  setup.zone = std::move(*zone);
  setup.content = std::move(*content);
  return true;
}

// What a load run adds to the bots that only send input and read: a script and its hooks, its own
// counters once the window is over (after the bots have stopped).
struct Behaviour {
  std::function<void(ks::bots::FleetSetup&, const ks::zone::ZoneDefinition&)> prepare;
  std::function<void(bool)> recording;  // true as the window opens, false as it closes
  std::function<void(benchmark::State&, double seconds)> report;
};

// Requests sent late in the window get this long to be answered before the bots stop.
constexpr auto kAnswerGrace = 500ms;

// Why bots failed, on stderr beside the counters: one line per reason.
void report_failures(const benchmark::State& state, const ks::bots::FleetFigures& figures) {
  const long players = state.range(0);
  for (const auto& [reason, n] : figures.failure_reasons) {
    std::fprintf(stderr, "session_load_bench: %ld players: %zu bots: %s\n", players, n, reason.c_str());
  }
}

void run_load(benchmark::State& state, Behaviour* behaviour) {
  const std::size_t players = static_cast<std::size_t>(state.range(0));
  const auto window = full_scale() ? 10s : 1s;
  auto db = BenchDatabase::create();
  if (!db) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return;
  }
  for (auto _ : state) {
    auto ticks = std::make_shared<TickLog>();
    ks::test::GameServerSetup setup;
    setup.database_url = db->url();
    std::string error;
    if (!shipped_world(setup, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const ks::zone::ZoneDefinition zone = setup.zone;
    setup.simulation.on_tick = [ticks](rt::Duration d) { ticks->add(d); };
    ks::test::GameServerThread server(std::move(setup));
    if (!server.started()) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    const auto tickets = sign_up(db->url(), players);
    ks::bots::FleetSetup fleet_setup;
    fleet_setup.server = server.address();
    fleet_setup.tickets = tickets;
    fleet_setup.threads = std::min<std::size_t>(4, 1 + players / 250);
    if (behaviour) behaviour->prepare(fleet_setup, zone);
    const pid_t server_tid = thread_named("game-server");
    const ScheduledTime sign_in_sched0 = scheduled_time(server_tid);
    const double sign_in_cpu0 = thread_cpu_seconds(server.native_handle());
    const auto sign_in_start = Clock::now();
    ks::bots::BotFleet fleet(std::move(fleet_setup));
    // Those still signing in at the deadline are counted, and the window runs with the others.
    const bool all_in = fleet.wait_signed_in(full_scale() ? 180s : 30s);
    const double sign_in_seconds = std::chrono::duration<double>(Clock::now() - sign_in_start).count();
    const double sign_in_cpu = thread_cpu_seconds(server.native_handle()) - sign_in_cpu0;
    const double sign_in_wait = scheduled_time(server_tid).waiting - sign_in_sched0.waiting;
    std::this_thread::sleep_for(500ms);  // the last sign-ins' zone transfers settle
    const double cpu0 = thread_cpu_seconds(server.native_handle());
    const ScheduledTime sched0 = scheduled_time(server_tid);
    const std::uint64_t tick0 = server.call([](const ks::server::simulation::WorldSimulation& sim) -> rt::Task<std::uint64_t> {
      auto world = co_await sim.inner().world.lock();
      co_return world->tick;
    });
    (void)ticks->take();
    const ks::quic::EndpointStats packets0 = server.endpoint_stats();
    fleet.start_window();
    if (behaviour) behaviour->recording(true);
    std::this_thread::sleep_for(window);
    if (behaviour) behaviour->recording(false);
    const ks::bots::FleetFigures figures = fleet.figures();
    const double cpu = thread_cpu_seconds(server.native_handle()) - cpu0;
    const double waited = scheduled_time(server_tid).waiting - sched0.waiting;
    const ks::quic::EndpointStats packets1 = server.endpoint_stats();
    report_failures(state, figures);
    const std::vector<double> durations = ticks->take();
    const std::uint64_t tick1 = server.call([](const ks::server::simulation::WorldSimulation& sim) -> rt::Task<std::uint64_t> {
      auto world = co_await sim.inner().world.lock();
      co_return world->tick;
    });
    const double seconds = figures.seconds;
    const double tick_rate = static_cast<double>(tick1 - tick0) / seconds;
    const double expected = tick_rate * seconds * static_cast<double>(figures.signed_in);
    state.counters["players"] = static_cast<double>(figures.signed_in);
    state.counters["sign_in_failures"] = static_cast<double>(figures.failed);
    state.counters["sign_in_failures_handshake"] = static_cast<double>(figures.failed_connect);
    state.counters["sign_in_failures_welcome"] = static_cast<double>(figures.failed_welcome);
    state.counters["sign_ins_unfinished"] =
        all_in ? 0.0 : static_cast<double>(players - std::min(players, figures.signed_in + figures.failed));
    state.counters["sign_in_s"] = sign_in_seconds;
    state.counters["sign_in_server_cpu_share"] = sign_in_seconds > 0 ? sign_in_cpu / sign_in_seconds : 0;
    // Runnable but not running: the share of the time the machine's other work kept it waiting.
    state.counters["sign_in_server_wait_share"] = sign_in_seconds > 0 ? sign_in_wait / sign_in_seconds : 0;
    state.counters["server_wait_share"] = waited / figures.seconds;
    state.counters["tick_rate_hz"] = tick_rate;
    state.counters["goal_tick_rate_hz"] = tick_rate;
    state.counters["tick_ms_p50"] = percentile(durations, 0.5);
    state.counters["tick_ms_p99"] = percentile(durations, 0.99);
    state.counters["goal_server_cpu_share"] = cpu / seconds;
    state.counters["snapshot_bytes_p50"] = static_cast<double>(figures.size_p50);
    state.counters["snapshot_bytes_max"] = static_cast<double>(figures.size_max);
    state.counters["datagrams_per_player_per_s"] =
        figures.signed_in ? static_cast<double>(figures.datagrams) / seconds / static_cast<double>(figures.signed_in) : 0;
    state.counters["datagrams_missed"] = std::max(0.0, expected - static_cast<double>(figures.datagrams));
    // UDP packets the server's endpoint took in and sent, per player and second: a steady session
    // exchanges one each way per tick (20), its acknowledgements riding on them.
    const double per_player_second = figures.signed_in ? seconds * static_cast<double>(figures.signed_in) : 1;
    state.counters["packets_in_per_player_per_s"] =
        static_cast<double>(packets1.packets_received - packets0.packets_received) / per_player_second;
    state.counters["packets_out_per_player_per_s"] =
        static_cast<double>(packets1.packets_sent - packets0.packets_sent) / per_player_second;
    state.counters["control_packets_out_per_player_per_s"] =
        static_cast<double>(packets1.control_packets_sent - packets0.control_packets_sent) / per_player_second;
    if (behaviour) {
      state.counters["control_messages_per_player_per_s"] =
          figures.signed_in ? static_cast<double>(figures.messages) / seconds / static_cast<double>(figures.signed_in) : 0;
      std::this_thread::sleep_for(kAnswerGrace);
    }
    fleet.stop();
    if (behaviour) behaviour->report(state, seconds);
    server.stop();
  }
}

void BotLoad(benchmark::State& state) { run_load(state, nullptr); }

// ---- active players ---------------------------------------------------------------------------

// How often an active bot acts: a click about every second.
constexpr auto kActionEveryMin = 500ms;
constexpr auto kActionEveryMax = 1500ms;
// A request unanswered this long is given up (and counted).
constexpr auto kActionTimeout = 5s;

using ServerMessage = ks::protocol::ServerControlMessage;
using ks::protocol::ClientControlMessage;
using ks::protocol::GameAction;
using ks::protocol::WorldEntityKind;

// One active bot's own state; only its client thread touches it while the fleet runs.
struct ActiveBot {
  std::mt19937 rng;
  std::uint64_t pending = 0;  // request in flight, 0 for none
  Clock::time_point sent_at;
  bool sent_while_recording = false;
  std::optional<ks::Uuid> target;  // the entity of the pending Interact
  Clock::time_point next_action;
  Clock::time_point next_chat;
  std::uint64_t chat_lines = 0;
  // Objects and drops this bot was refused: opened or taken by someone else.
  std::vector<ks::Uuid> refused;
  std::vector<double> latencies_ms;
  std::uint64_t timed_out = 0;
  std::uint64_t by_kind[5] = {};
};

Clock::duration between(std::mt19937& rng, Clock::duration lo, Clock::duration hi) {
  return Clock::duration(std::uniform_int_distribution<Clock::rep>(lo.count(), hi.count())(rng));
}

std::uint32_t tile_distance(std::int32_t a, std::int32_t b) { return static_cast<std::uint32_t>(a > b ? a - b : b - a); }

// Bots that walk to random tiles with MoveTo, walk to the nearest closed object or ground drop they
// see and open or pick it up, examine what is around them, equip what they carry, ask for their
// sheet, and chat now and then; one request at a time, each answer timed by its request ID.
class ActivePlayers {
 public:
  // Each bot chats every 0.5 to 1.5 times `chat_every` (well inside the chat limiter's line per
  // second); never when it is zero.
  explicit ActivePlayers(std::chrono::seconds chat_every) : chat_every_(chat_every) {}

  Behaviour behaviour() {
    Behaviour b;
    b.prepare = [this](ks::bots::FleetSetup& setup, const ks::zone::ZoneDefinition& zone) { prepare(setup, zone); };
    b.recording = [this](bool on) { recording_.store(on); };
    b.report = [this](benchmark::State& state, double seconds) { report(state, seconds); };
    return b;
  }

 private:
  void prepare(ks::bots::FleetSetup& setup, const ks::zone::ZoneDefinition& zone) {
    width_ = zone.tiles.empty() ? 1 : static_cast<std::uint32_t>(zone.tiles[0].size());
    height_ = static_cast<std::uint32_t>(zone.tiles.size());
    bots_ = std::vector<ActiveBot>(setup.tickets.size());
    const auto now = Clock::now();
    for (std::size_t i = 0; i < bots_.size(); ++i) {
      ActiveBot& b = bots_[i];
      b.rng.seed(static_cast<std::uint32_t>(i * 7919 + 17));
      b.latencies_ms.reserve(64);
      // Spread the first actions and lines over their periods.
      b.next_action = now + between(b.rng, 0ms, kActionEveryMax);
      b.next_chat = chat_every_.count() ? now + between(b.rng, 0ms, chat_every_ * 3 / 2) : Clock::time_point::max();
    }
    setup.script = [this](ks::bots::BotConnection& bot, ks::bots::BotState& state) -> rt::Task<ks::Status> {
      return act(bot, state);
    };
    setup.on_message = [this](ks::bots::BotState& state, const ServerMessage& message) { answered(state, message); };
  }

  rt::Task<ks::Status> act(ks::bots::BotConnection& bot, ks::bots::BotState& state) {
    ActiveBot& me = bots_[state.index];
    const auto now = Clock::now();
    if (now >= me.next_chat) {
      me.next_chat = now + between(me.rng, chat_every_ / 2, chat_every_ * 3 / 2);
      const ClientControlMessage line = ClientControlMessage::ChatSend{"line " + std::to_string(++me.chat_lines) +
                                                                       " from bot " + std::to_string(state.index)};
      ks::Status sent = co_await bot.send(line);
      if (!sent) co_return sent;
    }
    if (me.pending != 0) {
      if (now - me.sent_at < kActionTimeout) co_return ks::ok();
      ++me.timed_out;
      me.pending = 0;
    }
    if (now < me.next_action || !state.latest) co_return ks::ok();
    me.next_action = now + between(me.rng, kActionEveryMin, kActionEveryMax);
    const ClientControlMessage request = ClientControlMessage::ActionRequest{state.next_request_id, choose(me, state)};
    me.pending = state.next_request_id++;
    me.sent_at = now;
    me.sent_while_recording = recording_.load(std::memory_order_relaxed);
    co_return co_await bot.send(request);
  }

  GameAction choose(ActiveBot& me, const ks::bots::BotState& state) {
    const auto& entities = state.latest->entities;
    const ks::Uuid self = state.welcome.player_id;
    me.target.reset();
    const ks::protocol::EntitySnapshot* own = nullptr;
    const ks::protocol::EntitySnapshot* nearest = nullptr;
    for (const auto& e : entities) {
      if (e.entity_id == self && e.kind == WorldEntityKind::Player) own = &e;
    }
    if (own) {
      std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
      for (const auto& e : entities) {
        const bool wanted = (e.kind == WorldEntityKind::Object && !e.opened) || e.kind == WorldEntityKind::GroundDrop;
        if (!wanted || std::find(me.refused.begin(), me.refused.end(), e.entity_id) != me.refused.end()) continue;
        const std::uint32_t d = std::max(tile_distance(e.tile_x, own->tile_x), tile_distance(e.tile_y, own->tile_y));
        if (d < best) {
          best = d;
          nearest = &e;
        }
      }
      if (nearest && best <= 1) {
        me.target = nearest->entity_id;
        ++me.by_kind[1];
        return GameAction::Interact{nearest->entity_id};
      }
    }
    const int roll = std::uniform_int_distribution<int>(0, 99)(me.rng);
    if (nearest && roll < 70) {
      ++me.by_kind[0];
      return GameAction::MoveTo{{static_cast<std::uint32_t>(nearest->tile_x), static_cast<std::uint32_t>(nearest->tile_y)}};
    }
    if (roll < 45 || entities.empty()) {
      ++me.by_kind[0];
      return GameAction::MoveTo{{std::uniform_int_distribution<std::uint32_t>(0, width_ - 1)(me.rng),
                                 std::uniform_int_distribution<std::uint32_t>(0, height_ - 1)(me.rng)}};
    }
    if (roll < 70) {
      ++me.by_kind[2];
      return GameAction::Examine{entities[std::uniform_int_distribution<std::size_t>(0, entities.size() - 1)(me.rng)].entity_id};
    }
    if (roll < 85) {
      ++me.by_kind[3];
      return GameAction::EquipBestAvailable{};
    }
    ++me.by_kind[4];
    return GameAction::RequestPlayerState{};
  }

  void answered(ks::bots::BotState& state, const ServerMessage& message) {
    const auto* result = std::get_if<ServerMessage::ActionResult>(&message);
    ActiveBot& me = bots_[state.index];
    if (!result || result->request_id != me.pending) return;
    if (me.sent_while_recording) {
      me.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - me.sent_at).count());
    }
    if (me.target && !result->accepted) me.refused.push_back(*me.target);
    me.pending = 0;
  }

  void report(benchmark::State& state, double seconds) {
    std::vector<double> all;
    std::uint64_t timed_out = 0, unanswered = 0, kinds[5] = {};
    for (const ActiveBot& b : bots_) {
      all.insert(all.end(), b.latencies_ms.begin(), b.latencies_ms.end());
      timed_out += b.timed_out;
      if (b.pending != 0 && b.sent_while_recording) ++unanswered;
      for (int k = 0; k < 5; ++k) kinds[k] += b.by_kind[k];
    }
    state.counters["actions_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["action_ms_p50"] = percentile(all, 0.5);
    state.counters["goal_action_ms_p99"] = percentile(all, 0.99);
    state.counters["action_ms_max"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    state.counters["actions_unanswered"] = static_cast<double>(timed_out + unanswered);
    state.counters["interacts"] = static_cast<double>(kinds[1]);
  }

  const std::chrono::seconds chat_every_;
  std::atomic<bool> recording_{false};
  std::uint32_t width_ = 1, height_ = 1;
  std::vector<ActiveBot> bots_;
};

void BotActive(benchmark::State& state) {
  ActivePlayers players(std::chrono::seconds(state.range(1)));
  Behaviour behaviour = players.behaviour();
  run_load(state, &behaviour);
}

// ---- idle and half-open connections -----------------------------------------------------------

std::size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The child's side: `n` clients that stop short of signing in, from distinct sources. Writes one
// byte to `ready` once they are all there, then waits for the parent to close `done`.
[[noreturn]] void run_idle_clients(ks::quic::SocketAddress server, std::size_t n, bool half_open, int ready, int done) {
  auto runtime = std::move(*rt::Runtime::create());
  std::vector<ks::quic::ClientEndpoint> endpoints;
  std::vector<std::unique_ptr<ks::bots::BotConnection>> bots;
  std::vector<int> sockets;
  if (half_open) {
    // Each client's first Initial, caught on a socket of ours, then sent on from a source address
    // of its own; whatever the server answers goes unread.
    auto endpoint = ks::quic::ClientEndpoint::bind(*runtime, ks::test::GameServerThread::client_config());
    sockaddr_storage to{};
    const auto to_len = static_cast<socklen_t>(server.to_sockaddr(&to));
    for (std::size_t i = 0; i < n; ++i) {
      // A catcher of its own per client: nothing else ever reaches it.
      int catcher = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(catcher, reinterpret_cast<sockaddr*>(&local), sizeof local);
      socklen_t len = sizeof local;
      ::getsockname(catcher, reinterpret_cast<sockaddr*>(&local), &len);
      auto catcher_address = ks::quic::SocketAddress::ipv4(127, 0, 0, 1, ntohs(local.sin_port));
      auto conn = endpoint->connect(catcher_address, "localhost");
      runtime->block_on([](ks::quic::Connection c) -> rt::Task<void> {
        co_await rt::sleep_for(2ms);  // the Initial leaves
        (void)c;
      }(*conn));
      std::vector<std::uint8_t> initial(2048);
      const ssize_t got = ::recv(catcher, initial.data(), initial.size(), 0);
      ::close(catcher);
      int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_storage from{};
      const auto from_len = static_cast<socklen_t>(ks::bots::bot_source(i / 10).to_sockaddr(&from));
      ::bind(s, reinterpret_cast<sockaddr*>(&from), from_len);
      if (got > 0) (void)::sendto(s, initial.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&to), to_len);
      sockets.push_back(s);
    }
  } else {
    runtime->block_on([](ks::quic::SocketAddress server, std::size_t n, std::vector<ks::quic::ClientEndpoint>& endpoints,
                         std::vector<std::unique_ptr<ks::bots::BotConnection>>& bots) -> rt::Task<void> {
      auto& runtime = co_await rt::current_runtime();
      for (std::size_t i = 0; i < n; ++i) {
        if (i % 10 == 0) {
          endpoints.push_back(*ks::quic::ClientEndpoint::bind(runtime, ks::test::GameServerThread::client_config(),
                                                              ks::bots::bot_source(i / 10)));
        }
        auto bot = co_await ks::bots::BotConnection::connect(endpoints.back(), server);
        if (bot) bots.push_back(std::move(*bot));
      }
    }(server, n, endpoints, bots));
  }
  const char one = 1;
  (void)::write(ready, &one, 1);
  // Kept open (the connections answer the server's packets) until the parent is done.
  runtime->block_on([](int done) -> rt::Task<void> {
    for (;;) {
      char c;
      if (::recv(done, &c, 1, MSG_DONTWAIT) == 0) co_return;
      co_await rt::sleep_for(20ms);
    }
  }(done));
  std::_Exit(0);
}

// ---- peers that vanish ----------------------------------------------------------------------------

std::size_t rss_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The server's idle timeout for the run: long enough for a measurement while the vanished are
// still held, short enough for a quick run; and when the heap is read after the vanishing, well
// before the idle timeout reaps them.
std::chrono::milliseconds vanish_idle_timeout() { return full_scale() ? 6000ms : 2000ms; }
std::chrono::milliseconds vanish_held() { return full_scale() ? 4000ms : 1000ms; }

// A child process of bots: signs in, writes one byte to `ready` once every bot is in (or gave up),
// then waits for `go` (one byte) and starts `then` fleet, and runs until killed.
[[noreturn]] void run_child_fleet(ks::bots::FleetSetup first, std::optional<ks::bots::FleetSetup> then, int ready,
                                  int go) {
  ks::bots::BotFleet fleet(std::move(first));
  (void)fleet.wait_signed_in(120s);
  const char one = 1;
  (void)::write(ready, &one, 1);
  char c;
  if (then && ::read(go, &c, 1) == 1) {
    ks::bots::BotFleet passing(std::move(*then));
    (void)passing.wait_signed_in(120s);
    (void)::write(ready, &one, 1);
    for (;;) ::pause();
  }
  for (;;) ::pause();
}

pid_t fork_fleet(ks::bots::FleetSetup first, std::optional<ks::bots::FleetSetup> then, int& ready, int& go) {
  int r[2], g[2];
  if (::pipe(r) != 0 || ::pipe(g) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(r[0]);
    ::close(g[1]);
    run_child_fleet(std::move(first), std::move(then), r[1], g[0]);
  }
  ::close(r[1]);
  ::close(g[0]);
  ready = r[0];
  go = g[1];
  return pid;
}

void VanishedPeers(benchmark::State& state) {
  const std::size_t chatting = full_scale() ? 1000 : 10;
  const std::size_t vanishing = full_scale() ? 1000 : 10;
  const std::size_t passing = full_scale() ? 300 : 5;
  auto db = BenchDatabase::create();
  if (!db) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return;
  }
  for (auto _ : state) {
    ks::test::GameServerSetup setup;
    setup.database_url = db->url();
    std::string error;
    if (!shipped_world(setup, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    setup.transport.idle_timeout = vanish_idle_timeout();
    ks::test::GameServerThread server(std::move(setup));
    if (!server.started()) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    std::this_thread::sleep_for(300ms);
    malloc_trim(0);
    const std::size_t heap_before = heap_in_use(), rss_before = rss_bytes();
    const auto tickets = sign_up(db->url(), chatting + vanishing + passing);
    auto fleet_of = [&](std::size_t from, std::size_t n, std::size_t first_source) {
      ks::bots::FleetSetup f;
      f.server = server.address();
      f.tickets.assign(tickets.begin() + static_cast<std::ptrdiff_t>(from),
                       tickets.begin() + static_cast<std::ptrdiff_t>(from + n));
      f.threads = std::min<std::size_t>(4, 1 + n / 250);
      f.first_source = first_source;
      return f;
    };
    // Every chatting bot says a line every 5 to 15 s (about 100 lines a second at full scale).
    ks::bots::FleetSetup talkers = fleet_of(0, chatting, 0);
    auto next_line = std::make_shared<std::vector<Clock::time_point>>(chatting, Clock::now());
    talkers.script = [next_line](ks::bots::BotConnection& bot, ks::bots::BotState& st) -> rt::Task<ks::Status> {
      auto& at = (*next_line)[st.index];
      const auto now = Clock::now();
      if (now < at) co_return ks::ok();
      at = now + 5s + std::chrono::milliseconds(st.index * 7919 % 10000);
      const ks::protocol::ClientControlMessage line = ks::protocol::ClientControlMessage::ChatSend{"hello from " + std::to_string(st.index)};
      co_return co_await bot.send(line);
    };
    // Passing bots leave again at their first input tick: each changes the list twice.
    ks::bots::FleetSetup passers = fleet_of(chatting + vanishing, passing, 200);
    passers.script = [](ks::bots::BotConnection&, ks::bots::BotState&) -> rt::Task<ks::Status> {
      co_return ks::fail("passing through");
    };
    int talk_ready = -1, talk_go = -1, gone_ready = -1, gone_go = -1;
    const pid_t talking = fork_fleet(std::move(talkers), std::move(passers), talk_ready, talk_go);
    const pid_t doomed = fork_fleet(fleet_of(chatting, vanishing, 100), std::nullopt, gone_ready, gone_go);
    char c;
    (void)::read(talk_ready, &c, 1);
    (void)::read(gone_ready, &c, 1);
    std::this_thread::sleep_for(full_scale() ? 1000ms : 200ms);  // the last sign-ins settle
    const std::size_t heap_in = heap_in_use();
    ::kill(doomed, SIGKILL);
    ::waitpid(doomed, nullptr, 0);
    const char one = 1;
    (void)::write(talk_go, &one, 1);
    std::this_thread::sleep_for(vanish_held());
    const std::size_t heap_held = heap_in_use();
    // Everyone goes; the vanished are reaped by their idle timeout, the rest close.
    ::kill(talking, SIGKILL);
    ::waitpid(talking, nullptr, 0);
    // At full scale the sessions that ended are enough for the heap to be trimmed meanwhile.
    std::this_thread::sleep_for(vanish_idle_timeout() + (full_scale() ? ks::server::kTrimDelay + 1s : 500ms));
    const std::size_t heap_after = heap_in_use(), rss_after = rss_bytes();
    const double mib = 1024.0 * 1024.0;
    const double held = heap_held > heap_in ? static_cast<double>(heap_held - heap_in) : 0.0;
    state.counters["held_kib_per_vanished_peer"] = held / 1024.0 / static_cast<double>(vanishing);
    state.counters["goal_held_kib_per_vanished_peer"] = held / 1024.0 / static_cast<double>(vanishing);
    state.counters["heap_before_mib"] = static_cast<double>(heap_before) / mib;
    state.counters["heap_with_crowd_mib"] = static_cast<double>(heap_in) / mib;
    state.counters["heap_after_leave_mib"] = static_cast<double>(heap_after) / mib;
    state.counters["rss_before_mib"] = static_cast<double>(rss_before) / mib;
    state.counters["rss_after_leave_mib"] = static_cast<double>(rss_after) / mib;
    ::close(talk_ready);
    ::close(talk_go);
    ::close(gone_ready);
    ::close(gone_go);
    server.stop();
  }
}

void IdleConnections(benchmark::State& state) {
  const std::size_t n = full_scale() ? 1000 : 50;
  auto db = BenchDatabase::create();
  if (!db) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return;
  }
  for (auto _ : state) {
    ks::test::GameServerSetup setup;
    setup.database_url = db->url();
    ks::test::GameServerThread server(std::move(setup));
    if (!server.started()) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    for (bool half_open : {false, true}) {
      std::this_thread::sleep_for(300ms);
      malloc_trim(0);
      const std::size_t before = heap_in_use();
      int ready[2], done[2];
      if (::pipe(ready) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, done) != 0) {
        state.SkipWithError("no pipe");
        return;
      }
      // The child has only the forking thread: it builds its own runtime and never returns here.
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(ready[0]);
        ::close(done[0]);
        run_idle_clients(server.address(), n, half_open, ready[1], done[1]);
      }
      ::close(ready[1]);
      ::close(done[1]);
      char c;
      (void)::read(ready[0], &c, 1);
      std::this_thread::sleep_for(500ms);  // the server has taken every packet in
      const std::size_t after = heap_in_use();
      ::close(done[0]);
      ::close(ready[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      const double kib = static_cast<double>(after > before ? after - before : 0) / 1024.0 / static_cast<double>(n);
      state.counters[half_open ? "half_open_kib_per_client" : "idle_kib_per_connection"] = kib;
      state.counters["connections"] = static_cast<double>(n);
      // The idle clients' connections close as the child goes: the server lets go of them before
      // the half-open round measures again.
      if (!half_open) std::this_thread::sleep_for(500ms);
    }
    server.stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Thousands of sign-ins and leaves: only errors reach the console.
  spdlog::set_level(std::getenv("KESTROVE_BENCH_WARN") ? spdlog::level::warn : spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  auto* load = benchmark::RegisterBenchmark("BotLoad", BotLoad);
  load->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  if (full_scale()) {
    // 5,000 without a goal: what one thread does with them.
    for (int n : {100, 500, 1000, 2000, 5000}) load->Arg(n);
  } else {
    load->Arg(20);
  }
  auto* active = benchmark::RegisterBenchmark("BotActive", BotActive);
  active->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ArgNames({"", "chat_s"});
  if (full_scale()) {
    for (int n : {100, 500, 1000, 2000}) active->Args({n, 10});
    // Every zone line goes to every player: the same crowd with less chat, and none.
    active->Args({1000, 60})->Args({1000, 0});
  } else {
    active->Args({20, 10});
  }
  benchmark::RegisterBenchmark("VanishedPeers", VanishedPeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RegisterBenchmark("IdleConnections", IdleConnections)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
