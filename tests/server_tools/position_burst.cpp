// A server process for the kill -9 test: the server's own start-up (pool, migrations, seeding,
// world, position writer, tick) with PLAYERS characters walking east in step along their rows of
// a wide zone, one batch of PLAYERS positions every five ticks, until the process is killed.
//
//   position_burst DATABASE_URL PLAYERS TICK_MS
//
// Prints "walking" once the players are in the world. Player i (from 0) is the UUID
// 03000000-0000-4000-8000-{i as 12 hexadecimal digits}, in zone "meadow" on row i.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/database/game_database.hpp"
#include "server/simulation/world_simulation.hpp"
#include "support/sample_zone.hpp"

namespace ks = kestrove;
namespace sim = kestrove::server::simulation;

namespace {

constexpr std::uint32_t kZoneWidth = 250;

ks::runtime::Task<int> run(std::string url, int players, int tick_ms) {
  auto db = co_await ks::server::database::GameDatabase::connect(url);
  if (!db) {
    std::fprintf(stderr, "position_burst: %s\n", db.error().chain().c_str());
    co_return 2;
  }
  auto zone = std::make_shared<const ks::zone::ZoneDefinition>(
      ks::test::sample_zone(kZoneWidth, static_cast<std::uint32_t>(players)));
  sim::SimulationOptions options;
  options.tick_interval = std::chrono::milliseconds(tick_ms);
  auto world = co_await sim::WorldSimulation::start(*db, zone, std::make_shared<const ks::game_content::GameContent>(),
                                                    options);
  if (!world) {
    std::fprintf(stderr, "position_burst: %s\n", world.error().chain().c_str());
    co_return 2;
  }
  {
    auto w = co_await world->inner().world.lock();
    for (int i = 0; i < players; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "03000000-0000-4000-8000-%012x", i);
      sim::ActivePlayer p;
      p.character.player_id = *ks::Uuid::parse(id);
      p.character.zone_id = "meadow";
      p.character.tile_y = static_cast<std::uint32_t>(i);
      for (std::uint32_t x = 1; x < kZoneWidth; ++x) p.path.push_back({x, static_cast<std::uint32_t>(i)});
      w->players.emplace(p.character.player_id, std::move(p));
    }
  }
  std::printf("walking\n");
  std::fflush(stdout);
  for (;;) co_await ks::runtime::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: position_burst DATABASE_URL PLAYERS TICK_MS\n");
    return 2;
  }
  auto rt = ks::runtime::Runtime::create();
  if (!rt) return 2;
  return (*rt)->block_on(run(argv[1], std::atoi(argv[2]), std::atoi(argv[3])));
}
