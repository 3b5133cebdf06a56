#pragma once
// A running world simulation on a database of the test's own, for the game-action tests:
// characters are written as rows first, the simulation starts on a small zone and content (its
// tick far away, so nothing walks unless a test asks), and each test signs its characters in
// through the real join.
//
//   run_world(db, {alice}, [&](WorldRun& w) -> runtime::Task<void> {
//     auto joined = co_await w.join(kAlice);
//     auto outcome = co_await server::process_action(w.sim, joined->player_id, joined->session_id, action);
//   });

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "content/game_content/game_content.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/world_simulation.hpp"
#include "server/test_database.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server::database {
// Readable failures for the records the tests compare.
inline void PrintTo(const PersistedCharacter& c, std::ostream* os) {
  *os << "{" << c.display_name << " at " << c.tile_x << "," << c.tile_y << " stats[";
  for (const auto& s : c.stats) *os << " " << s.stat_id << "=" << s.value;
  *os << " ] inventory[";
  for (const auto& i : c.inventory) *os << " " << i.slot << ":" << i.item_id << "x" << i.quantity;
  *os << " ] equipment[";
  for (const auto& e : c.equipment) *os << " " << e.equipment_slot << ":" << e.item_id;
  *os << " ]}";
}
}  // namespace kestrove::server::database

namespace kestrove::protocol {
inline void PrintTo(const PlayerStateSnapshot& p, std::ostream* os) {
  *os << "{" << p.display_name << " capacity " << p.inventory_capacity << " stats[";
  for (const auto& s : p.stats) *os << " " << s.stat_id << "(" << s.display_name << ")=" << s.value;
  *os << " ] inventory[";
  for (const auto& i : p.inventory) *os << " " << i.slot << ":" << i.item_id << "(" << i.display_name << ")x" << i.quantity;
  *os << " ] equipment[";
  for (const auto& e : p.equipment) *os << " " << e.slot << ":" << e.item_id << "(" << e.display_name << ")";
  *os << " ]}";
}
}  // namespace kestrove::protocol

namespace kestrove::test {

using server::simulation::JoinedPlayer;
using server::simulation::WorldSimulation;

// A 10 x 10 grass meadow with a rock at (8, 8) and a grass tile at (0, 9) walled off by three
// rocks; players spawn at (1, 1).
inline zone::ZoneDefinition gameplay_zone() {
  zone::ZoneDefinition z;
  z.id = "meadow";
  z.tile_size = 2.0f;
  z.spawn = {.tile_x = 1, .tile_y = 1};
  z.player_asset = "models/characters/player.glb";
  z.tile_types["grass"] = zone::ZoneTileType{{0.2f, 0.6f, 0.2f, 1.0f}, true};
  z.tile_types["rock"] = zone::ZoneTileType{{0.4f, 0.4f, 0.4f, 1.0f}, false};
  z.tiles.assign(10, std::vector<std::string>(10, "grass"));
  z.tiles[8][8] = "rock";
  z.tiles[8][0] = "rock";
  z.tiles[8][1] = "rock";
  z.tiles[9][1] = "rock";
  return z;
}

// Eight backpack slots; three swords for the main hand, a cap, a stackable herb, a plain stone;
// the ferryman at (5, 5) and a supply cache at (2, 6) with three loot entries.
inline game_content::GameContent gameplay_content() {
  game_content::GameContent c;
  c.inventory_capacity = 8;
  c.stats = {{"exploration", "Exploration", 0}, {"strength", "Strength", 3}};
  c.items = {
      {"iron_sword", "Iron sword", "A plain iron blade.", false, 1, "main_hand"},
      {"bronze_sword", "Bronze sword", "Green at the edges.", false, 1, "main_hand"},
      {"old_blade", "Old blade", "Nicked and dull.", false, 1, "main_hand"},
      {"leather_cap", "Leather cap", "Smells of rain.", false, 1, "head"},
      {"herb", "Marsh herb", "Bitter leaves from the bog.", true, 10, std::nullopt},
      {"stone", "Smooth stone", "Worn round by water.", false, 1, std::nullopt},
  };
  c.npcs = {{"ferryman", "Ferryman", "He watches the water.", "meadow", {5, 5}, 20, "Mind the reeds, traveller."}};
  c.objects = {{"supply_cache", "Supply cache", "A crate lashed shut.", "meadow", {2, 6},
                {{"herb", 3}, {"stone", 1}, {"iron_sword", 1}}, {"exploration", 10}}};
  return c;
}

inline Uuid ferryman_id() { return game_content::stable_entity_id("npc", "ferryman"); }
inline Uuid supply_cache_id() { return game_content::stable_entity_id("object", "supply_cache"); }

// A character as rows: profile, position, stats, backpack and worn equipment. The world's start
// adds the content's stats it lacks, at their starting values.
struct CharacterRows {
  struct Slot {
    int slot = 0;
    std::string item_id;
    int quantity = 1;
  };
  std::string player_id;
  std::string name;
  std::uint32_t tile_x = 1;
  std::uint32_t tile_y = 1;
  std::vector<std::pair<std::string, std::int64_t>> stats = {};
  std::vector<Slot> inventory = {};
  std::vector<std::pair<std::string, std::string>> equipment = {};  // equipment slot, item

  std::string insert_sql() const {
    // Test values are plain identifiers without quotes.
    std::string sql = fmt::format(
        "INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ('{0}', 'meadow', {1}, {2});"
        "INSERT INTO character_profiles (player_id, display_name) VALUES ('{0}', '{3}');",
        player_id, tile_x, tile_y, name);
    for (const auto& [stat, value] : stats) {
      sql += fmt::format("INSERT INTO character_stats (player_id, stat_id, value) VALUES ('{}', '{}', {});", player_id,
                         stat, value);
    }
    for (const auto& s : inventory) {
      sql += fmt::format("INSERT INTO player_inventory (player_id, slot, item_id, quantity) VALUES ('{}', {}, '{}', {});",
                         player_id, s.slot, s.item_id, s.quantity);
    }
    for (const auto& [slot, item] : equipment) {
      sql += fmt::format("INSERT INTO player_equipment (player_id, equipment_slot, item_id) VALUES ('{}', '{}', '{}');",
                         player_id, slot, item);
    }
    return sql;
  }
};

// What a test body works with: the running simulation, its database and the test's own SQL
// connection to the same database.
struct WorldRun {
  WorldSimulation& sim;
  TestDatabase& db;

  const server::database::GameDatabase& game() const { return sim.inner().database; }

  // Loads the stored character and registers it (a takeover when `account` matches the one that
  // joined before).
  runtime::Task<Result<JoinedPlayer>> join(std::string_view player_id,
                                           std::optional<server::database::AccountSession> account = {}) const {
    auto character = co_await sim.inner().database.load_character(*Uuid::parse(player_id));
    if (!character) co_return fail(std::move(character.error()));
    co_return co_await sim.connect_character(std::move(account), std::move(*character), false);
  }
  // The character as stored now.
  runtime::Task<Result<server::database::PersistedCharacter>> stored(const Uuid& player_id) const {
    co_return co_await sim.inner().database.load_character(player_id);
  }
  // The character as the world holds it now (none when not in the world).
  runtime::Task<std::optional<server::database::PersistedCharacter>> in_world(const Uuid& player_id) const {
    auto world = co_await sim.inner().world.lock();
    auto it = world->players.find(player_id);
    if (it == world->players.end()) co_return std::nullopt;
    co_return it->second.character;
  }
};

using WorldBody = std::function<runtime::Task<void>(WorldRun&)>;

inline runtime::Task<void> run_world_task(TestDatabase& db, std::shared_ptr<const game_content::GameContent> content,
                                          std::shared_ptr<const zone::ZoneDefinition> zone,
                                          std::vector<CharacterRows> characters, WorldBody body) {
  auto game = co_await server::database::GameDatabase::connect(db.url());
  CO_ASSERT_OK(game);
  // Blocking writes on the test's own connection: nothing else runs yet.
  for (const auto& c : characters) db.session().exec(c.insert_sql());
  auto sim = co_await WorldSimulation::start(*game, zone, content,
                                             server::simulation::SimulationOptions{.tick_interval = std::chrono::hours(1)});
  CO_ASSERT_OK(sim);
  WorldRun run{*sim, db};
  co_await body(run);
}

// Starts the world on the gameplay zone and content (or those given) with the characters, and
// runs the body on a runtime of this thread.
inline void run_world(TestDatabase& db, std::vector<CharacterRows> characters, WorldBody body,
                      game_content::GameContent content = gameplay_content(),
                      zone::ZoneDefinition zone = gameplay_zone()) {
  auto rt = make_runtime();
  rt->block_on(run_world_task(db, std::make_shared<const game_content::GameContent>(std::move(content)),
                              std::make_shared<const zone::ZoneDefinition>(std::move(zone)), std::move(characters),
                              std::move(body)));
}

}  // namespace kestrove::test
