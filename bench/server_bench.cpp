// Game server benchmarks.
//
//  PositionWrites/N: batches of N position updates (1, 10, 100, 1,000) through
//    GameDatabase::save_player_positions (one pipelined round trip: BEGIN, one UPDATE ... FROM
//    unnest(...) of the whole batch, COMMIT), beside in the same run the same rows as one
//    UPDATE ... FROM unnest(...) statement issued directly on a connection, and as one UPDATE per
//    row pipelined in one transaction. rows_per_second_* for each; for N = 1,000
//    goal_rows_per_second (>= 50,000) and goal_save_vs_direct (time ratio, <= 1.5). Needs the
//    PostgreSQL server of scripts/with-services (KESTROVE_TEST_DATABASE_URL); skipped without.
//  Tick/N: one world tick with N players walking (1,000 and 5,000): the step, the moved
//    positions with their batch queued (and drained; no database), and the world snapshot.
//    goal_tick_ms (< 2 for 1,000 players, < 10 for 5,000).
//  Snapshot/1000: WorldState::snapshot of a world of 1,000 players; snapshot_us.
//  MoveTo/N: the routing a MoveTo does under the world lock (WorldState::route_player on the
//    running zone's walkability cache), on a zone of the largest size, from (0, 0) to the far
//    corner: N = 0 the corner is walled off (no path), N = 1 the same search on the zone's grid
//    without its region labels (the baseline: the search floods every reachable tile before it
//    gives up), N = 2 the corner is reachable only along a way winding through every row (the
//    search floods nearly the whole zone and the path is some 33,000 tiles). move_us per call.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/position_writer.hpp"
#include "server/simulation/versioned_zone.hpp"
#include "server/simulation/world_state.hpp"
#include "support/sample_zone.hpp"
#include "world/zone/walkability.hpp"

namespace {

namespace ks = kestrove;
namespace db = kestrove::server::database;
namespace sim = kestrove::server::simulation;
namespace rt = kestrove::runtime;
using Clock = std::chrono::steady_clock;

constexpr int kCharacters = 1000;

ks::Uuid player_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "05000000-0000-4000-8000-%012x", n);
  return *ks::Uuid::parse(text);
}

// ---- the database --------------------------------------------------------------------------

void exec_blocking(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "server_bench: %s\n", PQresultErrorMessage(r));
  }
  PQclear(r);
  PQfinish(c);
}

// A database of this run's own with kCharacters characters, and a runtime with the server's pool
// on it; dropped at exit.
struct Bench {
  std::string base, name, url;
  std::unique_ptr<rt::Runtime> runtime;
  std::optional<db::GameDatabase> game;
  std::optional<db::PooledConnection> direct;

  static Bench* get() {
    static std::unique_ptr<Bench> b = make();
    return b.get();
  }
  ~Bench() {
    direct.reset();
    game.reset();
    runtime.reset();
    exec_blocking(base, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }

 private:
  static std::unique_ptr<Bench> make() {
    const char* base = std::getenv("KESTROVE_TEST_DATABASE_URL");
    if (!base || !*base) return nullptr;
    auto b = std::make_unique<Bench>();
    b->base = base;
    b->name = "kestrove_bench_" + std::to_string(::getpid());
    exec_blocking(b->base, "CREATE DATABASE " + b->name);
    b->url = b->base.substr(0, b->base.rfind('/') + 1) + b->name;
    b->runtime = std::move(*rt::Runtime::create());
    auto game = b->runtime->block_on(db::GameDatabase::connect(b->url));
    if (!game) {
      std::fprintf(stderr, "server_bench: %s\n", game.error().chain().c_str());
      return nullptr;
    }
    b->game.emplace(std::move(*game));
    exec_blocking(b->url, "INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) "
                          "SELECT ('05000000-0000-4000-8000-' || lpad(to_hex(n), 12, '0'))::uuid, 'meadow', 0, 0 "
                          "FROM generate_series(0, " + std::to_string(kCharacters - 1) + ") n");
    auto conn = b->runtime->block_on(b->game->pool().acquire());
    if (!conn) return nullptr;
    b->direct.emplace(std::move(*conn));
    return b;
  }
};

std::vector<db::PositionUpdate> batch_of(int n, int round) {
  std::vector<db::PositionUpdate> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back({player_id(i), "meadow", static_cast<std::uint32_t>(round % 200), 1});
  return out;
}

// The same rows as one statement of its own, straight on a connection.
rt::Task<ks::Status> direct_unnest(db::Connection& conn, const std::vector<db::PositionUpdate>& rows) {
  auto ids = db::ArrayParam::uuids(rows.size());
  auto zones = db::ArrayParam::texts(rows.size());
  auto xs = db::ArrayParam::int4s(rows.size());
  auto ys = db::ArrayParam::int4s(rows.size());
  for (const auto& r : rows) {
    ids.add(r.player_id);
    zones.add(std::string_view(r.zone_id));
    xs.add(static_cast<std::int32_t>(r.tile_x));
    ys.add(static_cast<std::int32_t>(r.tile_y));
  }
  auto done = co_await conn.query(
      "UPDATE player_positions AS p SET zone_id = u.zone_id, tile_x = u.tile_x, tile_y = u.tile_y, "
      "updated_at = CURRENT_TIMESTAMP FROM unnest($1::UUID[], $2::TEXT[], $3::INTEGER[], $4::INTEGER[]) "
      "AS u (player_id, zone_id, tile_x, tile_y) WHERE p.player_id = u.player_id",
      db::params(std::move(ids).finish(), std::move(zones).finish(), std::move(xs).finish(), std::move(ys).finish()));
  if (!done) co_return ks::fail(std::move(done.error()));
  co_return ks::ok();
}

// One UPDATE per row, the whole transaction pipelined in one round trip.
rt::Task<ks::Status> pipelined_rows(db::Connection& conn, const std::vector<db::PositionUpdate>& rows) {
  std::vector<db::Statement> batch;
  batch.reserve(rows.size() + 2);
  batch.push_back({"BEGIN", {}});
  for (const auto& r : rows) {
    batch.push_back({"UPDATE player_positions SET zone_id = $2, tile_x = $3, tile_y = $4, "
                     "updated_at = CURRENT_TIMESTAMP WHERE player_id = $1",
                     db::params(db::Param::uuid(r.player_id), db::Param::text(r.zone_id),
                                db::Param::int4(static_cast<std::int32_t>(r.tile_x)),
                                db::Param::int4(static_cast<std::int32_t>(r.tile_y)))});
  }
  batch.push_back({"COMMIT", {}});
  auto results = co_await conn.pipeline(std::move(batch));
  if (!results) co_return ks::fail(std::move(results.error()));
  for (auto& r : *results) {
    if (!r) co_return ks::fail(std::move(r.error()));
  }
  co_return ks::ok();
}

void BM_PositionWrites(benchmark::State& state) {
  Bench* b = Bench::get();
  if (!b) {
    state.SkipWithError("KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  double save_s = 0, direct_s = 0, piped_s = 0;
  int round = 0;
  for (auto _ : state) {
    auto rows = batch_of(n, ++round);
    auto t0 = Clock::now();
    auto saved = b->runtime->block_on(b->game->save_player_positions(rows));
    auto t1 = Clock::now();
    auto direct = b->runtime->block_on(direct_unnest(**b->direct, rows));
    auto t2 = Clock::now();
    auto piped = b->runtime->block_on(pipelined_rows(**b->direct, rows));
    auto t3 = Clock::now();
    if (!saved || !direct || !piped) {
      state.SkipWithError("a position write failed");
      return;
    }
    save_s += std::chrono::duration<double>(t1 - t0).count();
    direct_s += std::chrono::duration<double>(t2 - t1).count();
    piped_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const double rows = static_cast<double>(state.iterations()) * n;
  state.counters["rows_per_second_save"] = rows / save_s;
  state.counters["rows_per_second_direct"] = rows / direct_s;
  state.counters["rows_per_second_pipelined"] = rows / piped_s;
  state.counters["save_vs_direct"] = save_s / direct_s;
  if (n == 1000) {
    state.counters["goal_rows_per_second"] = rows / save_s;
    state.counters["goal_save_vs_direct"] = save_s / direct_s;
  }
}
BENCHMARK(BM_PositionWrites)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- the tick ------------------------------------------------------------------------------

// A 256 x 256 meadow with `players` players walking east and west along their rows.
struct World {
  sim::VersionedZone zone{ks::test::sample_zone(256, 256)};
  sim::WorldState state;
  ks::game_content::GameContent content;

  explicit World(int players) {
    std::mt19937 rng(7);
    for (int i = 0; i < players; ++i) {
      sim::ActivePlayer p;
      p.character.player_id = player_id(i);
      p.character.display_name = "Walker " + std::to_string(i);
      p.character.zone_id = "meadow";
      p.character.tile_x = rng() % 256;
      p.character.tile_y = rng() % 256;
      p.step_ticks = static_cast<std::uint16_t>(i % sim::TICKS_PER_STEP);  // steps spread over the ticks
      state.players.emplace(p.character.player_id, std::move(p));
    }
  }
  // A path to the far end of its row for every player standing still.
  void keep_walking() {
    for (auto& [id, p] : state.players) {
      if (!p.path.empty()) continue;
      const std::uint32_t y = p.character.tile_y;
      if (p.character.tile_x < 128) {
        for (std::uint32_t x = p.character.tile_x + 1; x < 256; ++x) p.path.push_back({x, y});
      } else {
        for (std::uint32_t x = p.character.tile_x; x-- > 0;) p.path.push_back({x, y});
      }
    }
  }
};

void BM_Tick(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  world.keep_walking();
  auto [tx, rx] = rt::bounded_channel<sim::PositionWriteBatch>(sim::kPositionWriteQueueCapacity);
  std::vector<db::PositionUpdate> moved;
  double total_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    world.state.advance_tick(world.zone);
    world.state.moved_positions(moved);
    if (!moved.empty()) {
      auto queued = tx.try_send(sim::PositionWriteBatch{sim::SavePositions{moved}, std::nullopt});
      benchmark::DoNotOptimize(queued);
    }
    auto snapshot = std::make_shared<const sim::WorldSnapshot>(world.state.snapshot(world.content));
    benchmark::DoNotOptimize(snapshot);
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
    // Outside the tick: the writer's side of the queue, and new paths for those who arrived.
    while (rx.try_recv()) {
    }
    world.keep_walking();
  }
  state.counters["goal_tick_ms"] = total_s / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_Tick)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  double total_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto s = world.state.snapshot(world.content);
    benchmark::DoNotOptimize(s);
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["snapshot_us"] = total_s / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_Snapshot)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- a MoveTo under the world lock ----------------------------------------------------------

enum MoveCase : int { kWalledOff = 0, kWalledOffWithoutRegions = 1, kWinding = 2 };

// The largest zone, all grass but for rocks: three around the far corner (walled off), or rock
// rows on every odd row, each open only at its east or west end in turn (winding).
ks::zone::ZoneDefinition path_zone(bool winding) {
  constexpr std::uint32_t n = ks::zone::kMaxZoneDimension;
  ks::zone::ZoneDefinition z = ks::test::sample_zone(n, n);
  z.tile_types["rock"] = ks::zone::ZoneTileType{{0.4f, 0.4f, 0.4f, 1.0f}, false};
  if (winding) {
    for (std::uint32_t y = 1; y + 1 < n; y += 2) {
      const std::uint32_t gap = (y / 2) % 2 == 0 ? n - 1 : 0;
      for (std::uint32_t x = 0; x < n; ++x) {
        if (x != gap) z.tiles[y][x] = "rock";
      }
    }
  } else {
    z.tiles[n - 1][n - 2] = "rock";
    z.tiles[n - 2][n - 2] = "rock";
    z.tiles[n - 2][n - 1] = "rock";
  }
  return z;
}

void BM_MoveTo(benchmark::State& state) {
  constexpr std::uint32_t n = ks::zone::kMaxZoneDimension;
  const auto which = static_cast<MoveCase>(state.range(0));
  const sim::VersionedZone zone{path_zone(which == kWinding)};
  const ks::zone::detail::WalkGrid unlabelled = ks::zone::detail::WalkGrid::build(zone.definition(), {});
  sim::WorldState world;
  sim::ActivePlayer walker;
  walker.character.player_id = player_id(0);
  walker.character.zone_id = "meadow";
  walker.session_id = player_id(1);
  world.players.emplace(walker.character.player_id, walker);
  const ks::zone::TilePosition start{0, 0};
  const ks::zone::TilePosition corner{n - 1, n - 1};
  const bool reachable = which == kWinding;
  double total_s = 0;
  std::size_t path_tiles = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool routed = false;
    if (which == kWalledOffWithoutRegions) {
      auto path = unlabelled.find_path(start, corner);
      routed = path.has_value();
      benchmark::DoNotOptimize(path);
    } else {
      routed = world.route_player(zone.walkability(), walker.character.player_id, walker.session_id, corner);
    }
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
    if (routed != reachable) {
      state.SkipWithError("the corner's reachability is not what the zone was built for");
      break;
    }
  }
  if (reachable) path_tiles = world.players.at(walker.character.player_id).path.size();
  state.counters["move_us"] = total_s / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * 1e6;
  if (reachable) state.counters["path_tiles"] = static_cast<double>(path_tiles);
}
BENCHMARK(BM_MoveTo)->Arg(kWalledOff)->Arg(kWalledOffWithoutRegions)->Arg(kWinding)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
